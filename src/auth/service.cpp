#include "auth/service.h"

#include <optional>

#include "build_config.h"
#include "common/url.h"

namespace tarvo {
namespace {
constexpr std::size_t REPLY_LIMIT = 1024 * 1024;

// The scheme the text names ("ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ':'"), lower-cased,
// or nothing.
std::optional<std::string> named_scheme(std::string_view text) {
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    std::string scheme;
    for (std::size_t i = 0; i < colon; ++i) {
        char c = text[i];
        bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!alpha && (i == 0 || !other)) return std::nullopt;
        scheme += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    }
    return scheme;
}

}  // namespace

Result<void> check_origin(std::string_view origin) {
    // The URL parser knows only http and https; any other scheme is simply not HTTPS.
    if (auto scheme = named_scheme(origin); scheme && *scheme != "http" && *scheme != "https")
        return fail("O servidor deve usar HTTPS");
    auto url = Url::parse(origin);
    if (!url) return std::unexpected(url.error());
    if (!url->username().empty() || !url->password().empty() || url->query() || url->fragment() ||
        url->pathname() != "/")
        return fail("Servidor inválido");
    if (url->scheme() == "https") return {};
    if (url->scheme() == "http" && url->hostname() == "127.0.0.1") return {};
    return fail("O servidor deve usar HTTPS");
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
    if (!client) return fail("Falha ao iniciar HTTP", client.error());
    return client;
}

Result<SecretBytes> read_reply_body(HttpResponse& response) {
    return read_body_up_to(response, REPLY_LIMIT);
}

bool is_error_status(int status) {
    return status >= 400 && status <= 599;
}

}  // namespace tarvo
