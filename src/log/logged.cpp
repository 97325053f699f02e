#include "log/logged.h"

#include "common/ascii.h"
#include "common/bytes.h"
#include "common/json.h"
#include "common/url.h"
#include "log/log.h"
#include "log/secret_names.h"

namespace tarvo {
namespace {

// A field of an error shape is a short sentence; a longer one is cut.
constexpr std::size_t MAX_FIELD = 200;

std::string field_text(std::string_view text) {
    std::string out;
    for (char c : text.substr(0, MAX_FIELD))
        out.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? ' ' : c);
    if (text.size() > MAX_FIELD) out += "…";
    return out;
}

// "Code: Message" of an XML error document, or nothing.
std::string storage_error(std::string_view body) {
    std::size_t at = body.find_first_not_of(" \t\r\n");
    if (at == std::string_view::npos) return {};
    body.remove_prefix(at);
    if (!body.starts_with("<?xml") && !body.starts_with("<Error>")) return {};
    const std::size_t root = body.find("<Error>");
    if (root == std::string_view::npos) return {};
    body.remove_prefix(root);
    auto element = [body](std::string_view name) -> std::string_view {
        const std::string open = "<" + std::string(name) + ">";
        const std::string close = "</" + std::string(name) + ">";
        std::size_t start = body.find(open);
        if (start == std::string_view::npos) return {};
        start += open.size();
        std::size_t end = body.find(close, start);
        if (end == std::string_view::npos) return {};
        return body.substr(start, end - start);
    };
    const std::string_view code = element("Code");
    if (code.empty()) return {};
    std::string out = field_text(code);
    if (auto message = element("Message"); !message.empty()) out += ": " + field_text(message);
    return out;
}

// "error: error_description" of an OAuth error reply, or nothing. Read as a document that may
// hold secrets: its other members are never shown, and never left in memory either.
std::string oauth_error(std::string_view body) {
    if (body.find('{') == std::string_view::npos) return {};
    auto json = parse_json_strict<SecretJson>(body);
    if (!json) return {};
    auto error = json_string(*json, "error");
    if (!error || error->empty()) return {};
    std::string out = field_text(*error);
    if (auto description = json_string(*json, "error_description"); description)
        out += ": " + field_text(*description);
    return out;
}

// A header name with one of these words anywhere carries a credential ("X-Api-Key",
// "X-Auth-Token", "Ocp-Apim-Subscription-Key").
bool names_a_credential(std::string_view name) {
    for (std::string_view word : {"key", "auth", "session"})
        for (std::size_t at = 0; at + word.size() <= name.size(); ++at)
            if (equal_ignoring_ascii_case(name.substr(at, word.size()), word)) return true;
    return false;
}

}  // namespace

std::string logged_url(std::string_view text) {
    auto url = Url::parse(text);
    if (!url) return std::string(NOT_A_URL);
    std::string out = url->scheme() + "://" + url->hostname();
    if (url->explicit_port()) out += ":" + std::to_string(*url->explicit_port());
    out += url->pathname();
    return out;
}

std::string logged_header(std::string_view name, std::string_view value) {
    const bool secret = is_secret_header(name) || is_secret_name(name) ||
                        starts_with_ignoring_ascii_case(name, "x-amz-") || names_a_credential(name);
    return std::string(name) + ": " + (secret ? std::string(REDACTED) : std::string(value));
}

std::string logged_reply(int status, std::span<const std::uint8_t> body) {
    std::string out =
        "estado " + std::to_string(status) + ", " + std::to_string(body.size()) + " bytes";
    std::string shape = storage_error(as_text(body));
    if (shape.empty()) shape = oauth_error(as_text(body));
    if (!shape.empty()) out += ": " + shape;
    return out;
}

}  // namespace tarvo
