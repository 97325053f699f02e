/*
 * Splits an http or https URL into a scheme flag, host, port and request target. The scheme is
 * checked first, then the bytes, the authority, the port and the target. The host keeps IPv6
 * brackets, which bare_host strips when the plain address is needed.
 */
#include "net/request_url.h"
#include "texts/net.h"

#include <charconv>

namespace tarvo {

std::string_view RequestUrl::bare_host() const {
    std::string_view h = host;
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') return h.substr(1, h.size() - 2);
    return h;
}

Result<RequestUrl> split_request_url(std::string_view url) {
    RequestUrl out;
    std::string_view rest;
    if (url.starts_with("https://")) {
        out.https = true;
        rest = url.substr(8);
    } else if (url.starts_with("http://")) {
        rest = url.substr(7);
    } else {
        // Only the scheme: the rest of a URL (a redirect's, say) may carry a signature.
        const std::size_t colon = url.find(':');
        // The message quotes the scheme only when a colon sits within the first 33 characters;
        // otherwise the general message is used.
        if (colon == std::string_view::npos || colon > 32) return fail(texts::net::URL_UNSUPPORTED);
        return fail(texts::net::url_unsupported(std::string(url.substr(0, colon)) + ":"));
    }
    // Only reached once the scheme is accepted; a space, control byte or non-ASCII byte anywhere
    // in the URL fails it.
    for (unsigned char c : url) {
        if (c <= 0x20 || c >= 0x7f) return fail(texts::net::URL_BAD_CHARACTERS);
    }
    std::size_t authority_end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authority_end);
    std::string_view tail =
        authority_end == std::string_view::npos ? "" : rest.substr(authority_end);
    if (authority.find('@') != std::string_view::npos)
        return fail(texts::net::URL_WITH_CREDENTIALS);

    std::string_view port_text;
    if (authority.starts_with('[')) {
        std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return fail(texts::net::URL_IPV6_INVALID);
        // The brackets stay in host: "[::1]:8080" gives host "[::1]" and port 8080.
        out.host = authority.substr(0, close + 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return fail(texts::net::URL_IPV6_INVALID);
            port_text = after.substr(1);
        }
    } else {
        std::size_t colon = authority.rfind(':');
        out.host = authority.substr(0, colon);
        if (colon != std::string_view::npos) port_text = authority.substr(colon + 1);
    }
    // "[]" is a bracketed literal with no address inside, so it counts as a missing server.
    if (out.host.empty() || out.host == "[]") return fail(texts::net::URL_WITHOUT_SERVER);

    out.port = out.https ? 443 : 80;
    if (!port_text.empty()) {
        unsigned value = 0;
        auto [end, ec] =
            std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
        // Port 0 passes here. An empty port text, as in "host:", keeps the default and leaves
        // explicit_port false.
        if (ec != std::errc() || end != port_text.data() + port_text.size() || value > 65535)
            return fail(texts::net::URL_PORT_INVALID);
        out.port = static_cast<std::uint16_t>(value);
        out.explicit_port = true;
    }

    std::size_t hash = tail.find('#');
    if (hash != std::string_view::npos) tail = tail.substr(0, hash);
    if (tail.empty())
        out.target = "/";
    else if (tail.front() == '?')
        out.target = "/" + std::string(tail);
    else
        out.target = tail;
    return out;
}

}  // namespace tarvo
