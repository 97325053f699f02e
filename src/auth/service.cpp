#include "auth/service.h"

#include <optional>

#include "build_config.h"
#include "common/ascii.h"
#include "common/url.h"
#include "log/log.h"
#include "log/logged.h"
#include "texts/net.h"
#include "texts/signin.h"

namespace tarvo {
namespace {
constexpr std::size_t REPLY_LIMIT = 1024 * 1024;

// The URL parser knows only http and https. A URL of another scheme is read with "http" in
// its place: for ftp, ws and wss (special schemes like http) that reads user, host, port,
// path, query and fragment exactly as for the scheme itself, which is all the check looks at.
// Nothing when the text names no scheme, or names http or https.
std::optional<std::string> read_as_http(std::string_view origin) {
    std::size_t colon = origin.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    std::string_view scheme = origin.substr(0, colon);
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        char c = scheme[i];
        bool other = is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
        if (!is_ascii_alpha(c) && (i == 0 || !other)) return std::nullopt;
    }
    if (equal_ignoring_ascii_case(scheme, "http") || equal_ignoring_ascii_case(scheme, "https"))
        return std::nullopt;
    return "http" + std::string(origin.substr(colon));
}

}  // namespace

// In this order: a URL at all, then nothing beside scheme and host, then the scheme.
Result<void> check_origin(std::string_view origin) {
    auto url = Url::parse(origin);
    bool other_scheme = false;
    if (!url) {
        if (auto as_http = read_as_http(origin)) {
            url = Url::parse(*as_http);
            other_scheme = true;
        }
    }
    if (!url) return std::unexpected(url.error());
    if (!url->username().empty() || !url->password().empty() || url->query() || url->fragment() ||
        url->pathname() != "/")
        return fail(texts::signin::SERVER_INVALID);
    if (other_scheme) return fail(texts::signin::SERVER_NOT_HTTPS);
    if (url->scheme() == "https") return {};
    if (url->scheme() == "http" && url->hostname() == "127.0.0.1") return {};
    return fail(texts::signin::SERVER_NOT_HTTPS);
}

const Service& built_in_service() {
    static const Service service{std::string(SERVICE_ORIGIN)};
    return service;
}

std::string service_url(std::string_view path) {
    return built_in_service().service_url(path);
}

Result<std::unique_ptr<HttpClient>> new_http_client() {
    HttpClientSettings settings;
    settings.user_agent = "TarvoDrive/" + std::string(APP_VERSION);
    settings.max_redirects = 0;
    settings.connect_timeout = std::chrono::seconds(10);
    settings.total_timeout = std::chrono::seconds(30);
    settings.proxy = ProxyMode::FromEnvironment;
    auto client = make_http_client(settings);
    if (!client) return fail(texts::net::HTTP_START_FAILED, client.error());
    return client;
}

Result<SecretBytes> read_reply_body(HttpResponse& response) {
    return read_body_up_to(response, REPLY_LIMIT);
}

bool is_error_status(int status) {
    return status >= 400 && status <= 599;
}

void log_refused_reply(std::string_view what, HttpResponse& response) {
    auto body = read_reply_body(response);
    log_warning("auth", std::string(what) + ": " +
                            (body ? logged_reply(response.status, *body)
                                  : "estado " + std::to_string(response.status) +
                                        ", corpo não lido: " + body.error().full_form()));
}

}  // namespace tarvo
