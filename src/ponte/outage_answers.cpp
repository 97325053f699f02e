/*
 * Answers rclone when the service cannot be reached. A listing kept for the exact request target
 * is sent again. For an object listing, entries this computer knows are gone are dropped, and on a
 * first page the objects and folders it knows are present below the prefix are added. A HEAD is
 * answered from the last version shown for the key. Every other request gets 503 or 424 at once,
 * with an XML error body except for HEAD.
 */
#include "ponte/outage_answers.h"

#include <chrono>
#include <cstdio>
#include <set>

#include "common/percent_encoding.h"
#include "common/url.h"
#include "ponte/bucket_answers.h"

#include "ponte/listing_store.h"
#include "ponte/version_guard.h"

namespace tarvo {
namespace {

constexpr std::string_view UNAVAILABLE_BODY =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>ServiceUnavailable</Code>"
    "<Message>service unreachable</Message></Error>";

// Replaces the five XML special characters so that a key like "a&b" becomes "a&amp;b" and cannot
// break the listing XML it is placed in.
std::string xml_escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Gives the LastModified form with milliseconds always ".000". floor<days> keeps the time of day
// non-negative, so 86461 gives "1970-01-02T00:01:01.000Z".
std::string iso_text(std::int64_t seconds) {
    using namespace std::chrono;
    const sys_seconds time{std::chrono::seconds(seconds)};
    const sys_days day_point = floor<days>(time);
    const year_month_day date(day_point);
    const hh_mm_ss clock(time - day_point);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.000Z",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                  static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text;
}

}  // namespace

std::string listing_with_what_was_seen(std::string_view kept, std::string_view bucket,
                                       std::string_view query, const SeenVersions& seen) {
    std::string prefix, delimiter;
    bool url_encoded = false, later_page = false;
    // The query is decoded here, so the prefix and delimiter are compared as plain text. A
    // repeated parameter keeps its last value.
    for (const auto& [name, value] : form_urldecode(query)) {
        if (name == "prefix") prefix = value;
        if (name == "delimiter") delimiter = value;
        if (name == "encoding-type") url_encoded = value == "url";
        // A continuation token or start-after marks a later page. Such a page is only filtered, so
        // the additions are not repeated on every page.
        if (name == "continuation-token" || name == "start-after") later_page = true;
    }
    // Keys in SeenVersions are looked up as "bucket/key", so each name is joined to this prefix
    // before every query.
    const std::string below = std::string(bucket) + "/";
    // The kept page, less what this computer knows is gone.
    std::string out;
    std::set<std::string> listed;
    std::string_view rest = kept;
    // Copies the text between the <Contents> blocks unchanged and judges each complete block.
    // After the loop, `rest` holds everything after the last block, including the closing tag.
    for (;;) {
        const std::size_t open = rest.find("<Contents>");
        const std::size_t close =
            open == std::string_view::npos ? open : rest.find("</Contents>", open);
        if (close == std::string_view::npos) break;
        const std::size_t end = close + std::string_view("</Contents>").size();
        out.append(rest.substr(0, open));
        const std::string_view entry = rest.substr(open, end - open);
        auto objects = listed_objects(entry);
        // With encoding-type=url the listed key is percent-encoded, so it is decoded to match the
        // plain keys in SeenVersions.
        const std::string name = objects.empty() ? std::string()
                                 : url_encoded   ? percent_decode(objects.front().key)
                                                 : objects.front().key;
        // A block whose key cannot be read is kept as it stands. Kept names are recorded so that
        // the additions below do not list them twice.
        if (objects.empty() || !seen.known_absent(below + name)) {
            out.append(entry);
            if (!objects.empty()) listed.insert(name);
        }
        rest.remove_prefix(end);
    }
    if (later_page) return out + std::string(rest);
    // What this computer uploaded or saw below the prefix since, on the first page.
    std::set<std::string> folders;
    // Collects the folders already on the page, so a folder rolled up from a seen key is not added
    // a second time.
    for (std::string_view scan = kept;;) {
        const std::size_t open = scan.find("<CommonPrefixes><Prefix>");
        if (open == std::string_view::npos) break;
        scan.remove_prefix(open + std::string_view("<CommonPrefixes><Prefix>").size());
        auto folder = xml_text(scan.substr(0, scan.find('<')));
        if (folder) folders.insert(url_encoded ? percent_decode(*folder) : *folder);
    }
    std::string added;
    for (const auto& [key, version] : seen.present_below(below + prefix)) {
        const std::string name = key.substr(below.size());
        if (listed.contains(name)) continue;
        // The delimiter is searched for only after the prefix. With prefix "a/", delimiter "/" and
        // name "a/b/c.txt", the cut falls at 3 and the folder shown is "a/b/".
        const std::size_t cut =
            delimiter.empty() ? std::string::npos : name.find(delimiter, prefix.size());
        auto shown = [&](std::string_view text) {
            // When the page is URL-encoded, the name is given in the form target_of_key returns,
            // without its first character, and then XML-escaped.
            return xml_escaped(url_encoded ? target_of_key(text).substr(1) : std::string(text));
        };
        if (cut != std::string::npos) {
            const std::string folder = name.substr(0, cut + delimiter.size());
            if (folders.insert(folder).second)
                added += "<CommonPrefixes><Prefix>" + shown(folder) + "</Prefix></CommonPrefixes>";
            continue;
        }
        added += "<Contents><Key>" + shown(name) + "</Key><LastModified>" +
                 iso_text(version.modified) + "</LastModified><ETag>" + xml_escaped(version.etag) +
                 "</ETag><Size>" + std::to_string(version.size) +
                 "</Size><StorageClass>STANDARD</StorageClass></Contents>";
    }
    // The additions go just before the closing tag. Without that tag the filtered page is returned
    // with nothing added.
    const std::size_t end = rest.rfind("</ListBucketResult>");
    if (end == std::string_view::npos) return out + std::string(rest);
    return out + std::string(rest.substr(0, end)) + added + std::string(rest.substr(end));
}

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
    // Only a page kept for the same target, query included, is replayed. Anything else falls
    // through to the 503/424 answer.
    if ((what.kind == Kind::Listing || what.kind == Kind::BucketList) && context.listings) {
        if (auto kept = context.listings->find(exchange.request().target)) {
            const std::string_view target = exchange.request().target;
            const std::size_t mark = target.find('?');
            // A bucket list is sent exactly as kept. An object listing is brought up to date only
            // when there is a query to read its prefix from.
            if (what.kind == Kind::Listing && context.versions && mark != std::string_view::npos)
                *kept = listing_with_what_was_seen(*kept, what.bucket, target.substr(mark + 1),
                                                   *context.versions->seen);
            return exchange.respond(200, {{"Content-Type", "application/xml"}}, *kept);
        }
    }
    if (what.kind == Kind::Head && context.versions) {
        const auto shown = context.versions->seen->last_shown(what.key);
        // A key never shown, or shown without an ETag, is answered as absent with an empty 404.
        if (!shown || shown->etag.empty()) return exchange.respond(404, {}, "");
        LoopbackResponse answer;
        answer.status = 200;
        // The length is announced and no body follows, as a HEAD answer requires.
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
    // A HEAD answer carries no body, so the XML is sent only for other methods.
    return exchange.respond(background_write ? 503 : 424, {{"Content-Type", "application/xml"}},
                            exchange.request().method == "HEAD" ? "" : UNAVAILABLE_BODY);
}

}  // namespace tarvo
