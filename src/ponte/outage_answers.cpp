#include "ponte/outage_answers.h"

#include <chrono>
#include <cstdio>

#include "ponte/listing_store.h"
#include "ponte/version_guard.h"

namespace tarvo {
namespace {

constexpr std::string_view UNAVAILABLE_BODY =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>ServiceUnavailable</Code>"
    "<Message>service unreachable</Message></Error>";

}  // namespace

std::string http_date(std::int64_t seconds) {
    using namespace std::chrono;
    static constexpr const char* DAYS[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
    static constexpr const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const sys_seconds time{std::chrono::seconds(seconds)};
    const sys_days day_point = floor<days>(time);
    const year_month_day date(day_point);
    const hh_mm_ss clock(time - day_point);
    // 1970-01-01 was a Thursday.
    const auto weekday_index = ((day_point.time_since_epoch().count() % 7) + 7) % 7;
    char text[40];
    std::snprintf(
        text, sizeof text, "%s, %02u %s %04d %02d:%02d:%02d GMT", DAYS[weekday_index],
        static_cast<unsigned>(date.day()), MONTHS[static_cast<unsigned>(date.month()) - 1],
        static_cast<int>(date.year()), static_cast<int>(clock.hours().count()),
        static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()));
    return text;
}

Result<void> answer_without_service(const PonteContext& context, LoopbackExchange& exchange,
                                    const BucketRequest& what) {
    using Kind = BucketRequest::Kind;
    if ((what.kind == Kind::Listing || what.kind == Kind::BucketList) && context.listings) {
        if (auto kept = context.listings->find(exchange.request().target))
            return exchange.respond(200, {{"Content-Type", "application/xml"}}, *kept);
    }
    if (what.kind == Kind::Head && context.versions) {
        const auto shown = context.versions->seen->last_shown(what.key);
        if (!shown || shown->etag.empty()) return exchange.respond(404, {}, "");
        LoopbackResponse answer;
        answer.status = 200;
        answer.content_length = shown->size;
        answer.headers.push_back({"ETag", shown->etag});
        if (shown->modified != 0)
            answer.headers.push_back({"Last-Modified", http_date(shown->modified)});
        TRY(exchange.start_response(answer));
        return exchange.finish();
    }
    // rclone tries a 503 ten times over two minutes (measured): right for the uploads it sends
    // in the background and keeps queued, not for a read, a listing or a delete someone waits
    // on. Those get 424 (the service they depend on failed), which rclone takes at once.
    const bool background_write = what.kind == Kind::Upload ||
                                  what.kind == Kind::MultipartInitiate ||
                                  what.kind == Kind::MultipartComplete ||
                                  (what.kind == Kind::Other && exchange.request().method == "PUT");
    return exchange.respond(background_write ? 503 : 424, {{"Content-Type", "application/xml"}},
                            exchange.request().method == "HEAD" ? "" : UNAVAILABLE_BODY);
}

}  // namespace tarvo
