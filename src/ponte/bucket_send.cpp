#include "ponte/bucket_send.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

#include "common/ascii.h"
#include "common/url.h"
#include "ponte/signing.h"

namespace tarvo {
namespace {

// S3 error bodies are a few hundred bytes; more than this is not looked at.
constexpr std::size_t ERROR_PEEK_LIMIT = 64 * 1024;

constexpr std::string_view CLOCK_REFUSAL = "RequestTimeTooSkewed";

// An answer whose first bytes were read ahead: they come first, then the rest as it arrives.
class PeekedResponse final : public HttpResponse {
  public:
    PeekedResponse(std::unique_ptr<HttpResponse> inner, std::vector<std::uint8_t> head)
        : inner_(std::move(inner)), head_(std::move(head)) {
        status = inner_->status;
        reason = inner_->reason;
        headers = inner_->headers;
        content_length = inner_->content_length;
    }

    Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
        if (given_ < head_.size()) {
            const std::size_t n = std::min(buffer.size(), head_.size() - given_);
            std::memcpy(buffer.data(), head_.data() + given_, n);
            given_ += n;
            return n;
        }
        return inner_->read(buffer);
    }

  private:
    std::unique_ptr<HttpResponse> inner_;
    std::vector<std::uint8_t> head_;
    std::size_t given_ = 0;
};

// Up to the limit; a failure mid-way keeps what arrived and leaves the failure to the relay.
std::vector<std::uint8_t> read_ahead(HttpResponse& response) {
    std::vector<std::uint8_t> head;
    std::uint8_t piece[4096];
    while (head.size() < ERROR_PEEK_LIMIT) {
        const std::size_t room = std::min(sizeof piece, ERROR_PEEK_LIMIT - head.size());
        auto got = response.read({piece, room});
        if (!got || *got == 0) break;
        head.insert(head.end(), piece, piece + *got);
    }
    return head;
}

// The time an x-amz-date value ("20250301T091502Z") names.
std::optional<std::chrono::sys_seconds> amz_time(std::string_view text) {
    using namespace std::chrono;
    if (text.size() != 16 || text[8] != 'T' || text[15] != 'Z') return std::nullopt;
    int numbers[6] = {};
    const std::size_t starts[6] = {0, 4, 6, 9, 11, 13};
    const std::size_t widths[6] = {4, 2, 2, 2, 2, 2};
    for (int i = 0; i < 6; ++i)
        for (std::size_t j = 0; j < widths[i]; ++j) {
            const char c = text[starts[i] + j];
            if (c < '0' || c > '9') return std::nullopt;
            numbers[i] = numbers[i] * 10 + (c - '0');
        }
    const year_month_day date{year(numbers[0]), month(static_cast<unsigned>(numbers[1])),
                              day(static_cast<unsigned>(numbers[2]))};
    if (!date.ok()) return std::nullopt;
    return sys_days(date) + hours(numbers[3]) + minutes(numbers[4]) + seconds(numbers[5]);
}

std::optional<std::string_view> header_of(const HttpRequest& request, std::string_view name) {
    for (const auto& [header, value] : request.headers)
        if (equal_ignoring_ascii_case(header, name)) return value;
    return std::nullopt;
}

// Whether the answer's Date is more than the tolerated minute from the time the request was
// signed with: what a refusal without a body (the answer to HEAD) says of a clock that is off.
bool signed_off_the_bucket_clock(const HttpRequest& request, const HttpResponse& answer) {
    const auto date = answer.header("date");
    const auto sent = header_of(request, "x-amz-date");
    if (!date || !sent) return false;
    const auto bucket = parse_http_date(*date);
    const auto signed_at = amz_time(*sent);
    return bucket && signed_at && std::chrono::abs(*bucket - *signed_at) > ServerClock::TOLERATED;
}

bool has_body(const HttpRequest& request) {
    return !request.body.empty() || (request.body_source && request.body_source->length > 0);
}

// The object key of a request to the bucket, when its URL lies below the endpoint.
std::optional<std::string> key_below_endpoint(const PonteContext& context,
                                              const HttpRequest& request) {
    if (!request.url.starts_with(context.endpoint + "/")) return std::nullopt;
    return object_key(std::string_view(request.url).substr(context.endpoint.size()));
}

// What the answer to an upload says of its object: gone up, or why not.
void note_upload(const PonteContext& context, const HttpRequest& request, int status,
                 const std::optional<std::string>& code) {
    if (!is_upload_method(request.method)) return;
    auto key = key_below_endpoint(context, request);
    if (!key) return;
    if (is_success_status(status))
        context.failures->clear(*key);
    else if (status >= 400)
        context.failures->record(*key, {status, code.value_or("")});
}

// What the answer says of the credential the request was signed with.
void note_credential(const PonteContext& context, const HttpRequest& request, int status,
                     const std::optional<std::string>& code) {
    const std::string below = context.endpoint + "/";
    const bool root_listing =
        request.url.starts_with(below) &&
        is_root_listing(request.method,
                        std::string_view(request.url).substr(context.endpoint.size()));
    context.credential->answer(status, code.value_or(""), root_listing);
}

}  // namespace

void sign_again(const PonteContext& context, HttpRequest& request) {
    auto url = Url::parse(request.url);
    if (!url) return;
    for (auto& [name, value] : sign_request(request.method, *url, context.access_key_id,
                                            context.secret_access_key, context.clock->now())) {
        for (auto& header : request.headers)
            if (equal_ignoring_ascii_case(header.first, name)) header.second = value;
    }
}

std::optional<std::string> s3_error_code(std::string_view body) {
    constexpr std::string_view OPEN = "<Code>";
    constexpr std::string_view CLOSE = "</Code>";
    const std::size_t start = body.find(OPEN);
    if (start == std::string_view::npos) return std::nullopt;
    const std::size_t from = start + OPEN.size();
    const std::size_t end = body.find(CLOSE, from);
    if (end == std::string_view::npos || end == from) return std::nullopt;
    std::string_view code = body.substr(from, end - from);
    // A code is a plain word; anything else is not one.
    for (char c : code)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-'))
            return std::nullopt;
    return std::string(code);
}

Result<std::unique_ptr<HttpResponse>> send_to_bucket(const PonteContext& context,
                                                     HttpRequest& request) {
    for (int attempt = 0;; ++attempt) {
        const auto sent = context.clock->local_now();
        auto response = context.client->send(request);
        if (!response) {
            // A streamed body's caller tells a failure of rclone's body from one of the bucket.
            if (!request.body_source) note_unanswered(context, response.error());
            return std::unexpected(upstream_failure(response.error()));
        }
        context.reach->answered();
        context.clock->learn(**response, sent, context.clock->local_now());
        if ((*response)->status < 400) {
            note_upload(context, request, (*response)->status, std::nullopt);
            note_credential(context, request, (*response)->status, std::nullopt);
            return response;
        }
        const bool may_retry = attempt == 0 && (*response)->status == 403 && !has_body(request);
        if (request.method == "HEAD") {
            // No body to name the refusal: the time is judged by the answer's Date.
            if (may_retry && signed_off_the_bucket_clock(request, **response)) {
                sign_again(context, request);
                continue;
            }
            note_credential(context, request, (*response)->status, std::nullopt);
            return response;
        }

        auto head = read_ahead(**response);
        const auto code = s3_error_code(
            std::string_view(reinterpret_cast<const char*>(head.data()), head.size()));
        if (may_retry && code == CLOCK_REFUSAL) {
            sign_again(context, request);
            continue;
        }
        note_upload(context, request, (*response)->status, code);
        note_credential(context, request, (*response)->status, code);
        return std::unique_ptr<HttpResponse>(
            std::make_unique<PeekedResponse>(std::move(*response), std::move(head)));
    }
}

}  // namespace tarvo
