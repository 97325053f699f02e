/*
 * Stateless helpers for the platform HTTP transports. They check a request before it is sent and
 * parse an answer's status line and header lines. They also work out the body length the answer
 * declares, read a body under a size cap, and word a status for failure texts.
 */
#include "net/http_client.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "net/http_internal.h"
#include "texts/net.h"

namespace tarvo {
namespace {

// Only spaces and tabs are stripped, the whitespace HTTP allows around a header value.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Returns nullptr for any code not listed, and status_text puts its own placeholder there.
const char* reason_phrase(int status) {
    switch (status) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 102:
            return "Processing";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 203:
            return "Non Authoritative Information";
        case 204:
            return "No Content";
        case 205:
            return "Reset Content";
        case 206:
            return "Partial Content";
        case 207:
            return "Multi-Status";
        case 208:
            return "Already Reported";
        case 226:
            return "IM Used";
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 305:
            return "Use Proxy";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Range Not Satisfiable";
        case 417:
            return "Expectation Failed";
        case 418:
            return "I'm a teapot";
        case 421:
            return "Misdirected Request";
        case 422:
            return "Unprocessable Entity";
        case 423:
            return "Locked";
        case 424:
            return "Failed Dependency";
        case 426:
            return "Upgrade Required";
        case 428:
            return "Precondition Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 451:
            return "Unavailable For Legal Reasons";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        case 506:
            return "Variant Also Negotiates";
        case 507:
            return "Insufficient Storage";
        case 508:
            return "Loop Detected";
        case 510:
            return "Not Extended";
        case 511:
            return "Network Authentication Required";
        default:
            return nullptr;
    }
}

}  // namespace

// Linear scan, so with repeated headers the first one received wins.
std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equal_ignoring_ascii_case(key, name)) return std::string_view(value);
    }
    return std::nullopt;
}

// The three-character view is needed because a plain literal would end at the NUL. A CR or LF in a
// value would start a new header line of its own, so it is refused.
Result<void> check_request(const HttpRequest& request) {
    if (!is_http_token(request.method)) return fail(texts::net::method_invalid(request.method));
    for (const auto& [name, value] : request.headers) {
        if (!is_http_token(name)) return fail(texts::net::header_name_invalid(name));
        if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
            return fail(texts::net::header_value_invalid(name));
    }
    return {};
}

// These methods always carry Content-Length, even 0 for an empty body.
bool method_sends_length(std::string_view method) {
    return method == "POST" || method == "PUT" || method == "PATCH";
}

bool has_header(const HttpRequest& request, std::string_view name) {
    return std::any_of(request.headers.begin(), request.headers.end(), [&](const HttpHeader& h) {
        return equal_ignoring_ascii_case(h.first, name);
    });
}

// 3000 ms gives "3 s", 1500 ms gives "1500 ms" and 0 gives "0 s".
std::string duration_text(std::chrono::milliseconds limit) {
    if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
    return std::to_string(limit.count()) + " ms";
}

// "HTTP/1.1 404 Not Found" gives status 404 and reason "Not Found". "HTTP/1.1 200" gives 200 with
// an empty reason. "HTTP/1.1 2000" fails because the fourth character is not a space. The version
// after "HTTP/" is not checked.
std::optional<StatusLine> parse_status_line(std::string_view line) {
    if (!line.starts_with("HTTP/")) return std::nullopt;
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const std::string_view rest = line.substr(space + 1);
    if (rest.size() < 3 || (rest.size() > 3 && rest[3] != ' ')) return std::nullopt;
    StatusLine parsed;
    for (char c : rest.substr(0, 3)) {
        if (c < '0' || c > '9') return std::nullopt;
        parsed.status = parsed.status * 10 + (c - '0');
    }
    if (rest.size() > 4) parsed.reason = rest.substr(4);
    return parsed;
}

void add_header_line(std::vector<HttpHeader>& headers, std::string_view line) {
    if (line.empty()) return;
    // A line starting with a space or tab continues the previous header's value, joined by one
    // space. With no previous header it falls through and is parsed as an ordinary line.
    if ((line.front() == ' ' || line.front() == '\t') && !headers.empty()) {
        headers.back().second += ' ';
        headers.back().second += trim(line);
        return;
    }
    const std::size_t colon = line.find(':');
    // A line without a colon is dropped silently. The name keeps any surrounding whitespace.
    if (colon == std::string_view::npos) return;
    headers.emplace_back(std::string(line.substr(0, colon)),
                         std::string(trim(line.substr(colon + 1))));
}

// Any Transfer-Encoding header makes the length unknown, wherever it stands. Repeated
// Content-Length headers must agree: "10" twice gives 10, while "10" and "12" give nothing. An
// empty value, "+5" or "5x" also gives nothing, as does an answer with no Content-Length at all.
std::optional<std::uint64_t> declared_length(const std::vector<HttpHeader>& headers) {
    std::optional<std::uint64_t> length;
    for (const auto& [name, raw] : headers) {
        if (equal_ignoring_ascii_case(name, "transfer-encoding")) return std::nullopt;
        if (!equal_ignoring_ascii_case(name, "content-length")) continue;
        std::string_view value = trim(raw);
        std::uint64_t parsed = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), parsed);
        if (value.empty() || ec != std::errc() || end != value.data() + value.size())
            return std::nullopt;
        if (length && *length != parsed) return std::nullopt;
        length = parsed;
    }
    return length;
}

Result<SecretBytes> read_body_up_to(HttpResponse& response, std::size_t limit) {
    SecretBytes body;
    std::uint8_t piece[16384];
    while (true) {
        // Cannot underflow, because the loop fails as soon as the body passes the limit.
        std::size_t left = limit - body.size();
        // One byte more than the limit tells "too large".
        std::size_t room = left == SIZE_MAX ? left : left + 1;
        auto got = response.read(std::span(piece, std::min(sizeof piece, room)));
        if (!got) {
            // The stack buffer may hold token bytes, so it is wiped on every way out.
            secure_wipe(piece, sizeof piece);
            return std::unexpected(got.error());
        }
        if (*got == 0) {
            secure_wipe(piece, sizeof piece);
            return body;
        }
        body.insert(body.end(), piece, piece + *got);
        // With limit 100, the first read may take 101 bytes; a server that sends them all fails
        // here, one byte past the limit.
        if (body.size() > limit) {
            secure_wipe(piece, sizeof piece);
            return fail(texts::net::reply_too_large(limit));
        }
    }
}

std::string status_text(int status) {
    const char* phrase = reason_phrase(status);
    return std::to_string(status) + " " + (phrase ? phrase : "<unknown status code>");
}

UserError status_error(int status) {
    return UserError("HTTP status " + status_text(status));
}

}  // namespace tarvo
