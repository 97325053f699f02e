#pragma once
// The one service the program talks to: its origin, the endpoint URLs below
// it, and the HTTP client that the sign-in and sign-out use.

#include <memory>
#include <string>
#include <string_view>

#include "common/user_error.h"
#include "net/http_client.h"

namespace tarvo {

// Accepts https with a host and nothing else, or http on 127.0.0.1 with any port.
Result<void> check_origin(std::string_view origin);

// Endpoint URLs are the origin, "/api/" and the path, joined as plain text.
class Service {
  public:
    explicit Service(std::string origin) : origin_(std::move(origin)) {}
    const std::string& origin() const { return origin_; }
    std::string service_url(std::string_view path) const {
        return origin_ + "/api/" + std::string(path);
    }

  private:
    std::string origin_;
};

// The built-in service.
const Service& built_in_service();
std::string service_url(std::string_view path);

// User agent "TarvoDrive/<version>", no redirects, 10 s to connect, 30 s per
// request, proxy from the environment.
Result<std::unique_ptr<HttpClient>> new_http_client();

// What decoding a JSON answer gives: the body, refused when it is too large.
Result<SecretBytes> read_reply_body(HttpResponse& response);

bool is_error_status(int status);

// Logs a refused answer for support: "what: " and its status, size and the safe fields of a
// known error shape (logged_reply). The user's text keeps only the status.
void log_refused_reply(std::string_view what, HttpResponse& response);

}  // namespace tarvo
