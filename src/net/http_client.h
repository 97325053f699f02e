#pragma once
// Blocking HTTP/1.1 client over HTTPS and HTTP: libcurl on Linux, WinHTTP on Windows. Server
// certificates are checked only against the root set built into the program.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/secret.h"
#include "common/user_error.h"

namespace tarvo {

enum class ProxyMode {
    // HTTP_PROXY, HTTPS_PROXY, ALL_PROXY and NO_PROXY, either letter case (lower case wins).
    FromEnvironment,
    None,
};

struct HttpClientSettings {
    // Nothing: no User-Agent header at all.
    std::optional<std::string> user_agent;
    // 0: a redirect answer is handed back as it came. N > 0: up to N redirects in a row are
    // followed; one more is a failure.
    int max_redirects = 0;
    std::chrono::milliseconds connect_timeout{10'000};
    // Deadline for a whole request, from sending to the last byte of the body. Nothing: none.
    std::optional<std::chrono::milliseconds> total_timeout;
    // Longest wait for the server while a request waits on it (for the answer's head, the next
    // piece of its body, or room for the request body); a transfer that keeps moving has no
    // deadline. Nothing: no limit.
    std::optional<std::chrono::milliseconds> idle_timeout;
    ProxyMode proxy = ProxyMode::FromEnvironment;
};

using HttpHeader = std::pair<std::string, std::string>;

// A request body read piece by piece while it goes out. `read` fills as much of the buffer as
// it can and returns how many bytes it put there; it is never asked for more than `length`
// bytes in all, and must give exactly that many. A failure of `read` ends the request with it.
struct HttpBodySource {
    std::uint64_t length = 0;
    std::function<Result<std::size_t>(std::span<std::uint8_t>)> read;
};

struct HttpRequest {
    std::string method = "GET";
    // An absolute http or https URL as the URL serializer wrote it; sent exactly as it stands.
    std::string url;
    // Sent in this order. The transport adds only Host, User-Agent (when set) and
    // Content-Length, and never a header the caller named itself.
    std::vector<HttpHeader> headers;
    // Sent with its exact length. It must stay valid until send() returns; should the server
    // answer before taking all of it, the client keeps the rest in wiping memory. POST, PUT
    // and PATCH always carry a Content-Length, 0 for an empty body.
    std::span<const std::uint8_t> body;
    // Replaces the client's whole-request deadline for this request only.
    std::optional<std::chrono::milliseconds> total_timeout;
    // Instead of `body`: a body streamed from elsewhere, with its exact length. Its `read` is
    // called while `send` runs and, should the server answer before taking all of it, while
    // the answer is read; it must outlive the response. Not resent on a redirect that keeps
    // the body (such a redirect fails).
    std::optional<HttpBodySource> body_source;
    // Asked every few hundred milliseconds while the request waits on the server; true gives
    // up the request (for a caller whose own client went away). Called on the thread that
    // called `send` or `read`, or on a watchdog thread while that thread waits on the server.
    std::function<bool()> abandoned;
    // true: the answer's body is bulk data (the user's files), not a secret of the program,
    // so the client's buffers that held it are not wiped.
    bool bulk_body = false;
};

// A 2xx answer: the server did what the request asked.
constexpr bool is_success_status(int status) {
    return status >= 200 && status <= 299;
}

class HttpResponse {
  public:
    virtual ~HttpResponse() = default;

    int status = 0;
    // The reason phrase as the server sent it (may be empty).
    std::string reason;
    // Every header of the final answer, in the order received.
    std::vector<HttpHeader> headers;
    // The body length when the answer declares it exactly (Content-Length without a transfer
    // coding). A HEAD answer reports the length of the body it would have had.
    std::optional<std::uint64_t> content_length;

    // The next piece of the body into `buffer`; 0 at the end of the body. Destroying the
    // response before the end abandons the transfer.
    virtual Result<std::size_t> read(std::span<std::uint8_t> buffer) = 0;

    // The first header of that name, ASCII case ignored.
    std::optional<std::string_view> header(std::string_view name) const;
};

class HttpClient {
  public:
    virtual ~HttpClient() = default;
    // Sends the request and waits for the head of the final answer. Safe to call from several
    // threads at once. Transport failures (connection, name resolution, TLS, time limits) carry
    // the library's own text.
    virtual Result<std::unique_ptr<HttpResponse>> send(const HttpRequest& request) = 0;
};

Result<std::unique_ptr<HttpClient>> make_http_client(const HttpClientSettings& settings);

// The whole body, failing when it holds more than `limit` bytes (reading stops at limit + 1).
// Bodies may carry tokens: the bytes are kept in wiping memory.
Result<SecretBytes> read_body_up_to(HttpResponse& response, std::size_t limit);

// "404 Not Found": the code, a space and its standard reason phrase, or "<unknown status code>".
std::string status_text(int status);
// A failure describing an answer's status, for callers that refuse it.
UserError status_error(int status);

}  // namespace tarvo
