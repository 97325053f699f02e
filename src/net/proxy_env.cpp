/*
 * Chooses a proxy for a request from the proxy environment variables, and splits a proxy URL into
 * host, port and credentials. proxy_for takes the scheme's variable or all_proxy, then tests the
 * host against NO_PROXY entry by entry through entry_matches, which parses dotted IPv4 for CIDR
 * entries. parse_http_proxy quotes the text in its errors through shown, so credentials stay out
 * of messages.
 */
#include "net/proxy_env.h"

#include "common/ascii.h"
#include "platform/environment.h"
#include "texts/net.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>

namespace tarvo {
namespace {

// The lower-case name is tried first, so it wins when both are set; an empty value counts as unset
// and falls through to the other name.
std::optional<std::string> read_variable(const char* lower, const char* upper) {
    for (const char* name : {lower, upper}) {
        if (auto value = non_empty_environment_text(name)) return value;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> parse_ipv4(std::string_view text) {
    std::uint32_t value = 0;
    int parts = 0;
    while (true) {
        unsigned part = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), part);
        if (ec != std::errc() || end == text.data() || part > 255) return std::nullopt;
        value = (value << 8) | part;
        ++parts;
        text.remove_prefix(static_cast<std::size_t>(end - text.data()));
        if (text.empty()) break;
        if (text.front() != '.' || parts == 4) return std::nullopt;
        text.remove_prefix(1);
    }
    if (parts != 4) return std::nullopt;
    return value;
}

bool entry_matches(std::string_view entry, std::string_view host) {
    if (entry == "*") return true;
    // With the dot removed, ".example.com" and "example.com" behave alike: each matches the domain
    // itself and its subdomains.
    if (entry.starts_with('.')) entry.remove_prefix(1);
    if (entry.size() >= 2 && entry.front() == '[' && entry.back() == ']')
        entry = entry.substr(1, entry.size() - 2);
    if (entry.empty()) return false;
    if (std::size_t slash = entry.find('/'); slash != std::string_view::npos) {
        auto network = parse_ipv4(entry.substr(0, slash));
        auto address = parse_ipv4(host);
        unsigned bits = 0;
        std::string_view bits_text = entry.substr(slash + 1);
        auto [end, ec] =
            std::from_chars(bits_text.data(), bits_text.data() + bits_text.size(), bits);
        if (!network || !address || ec != std::errc() ||
            end != bits_text.data() + bits_text.size() || bits > 32)
            return false;
        // A prefix length of 0 is handled apart because shifting a 32-bit value by 32 is
        // undefined; "/0" matches every IPv4 host.
        std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
        return (*network & mask) == (*address & mask);
    }
    if (equal_ignoring_ascii_case(entry, host)) return true;
    // The suffix must start at a label boundary: "example.com" matches "a.example.com" but not
    // "badexample.com".
    return host.size() > entry.size() && host[host.size() - entry.size() - 1] == '.' &&
           equal_ignoring_ascii_case(host.substr(host.size() - entry.size()), entry);
}

// The proxy text as it may appear in a message: without the user name and password.
std::string shown(std::string_view proxy) {
    std::size_t start = proxy.find("://");
    start = start == std::string_view::npos ? 0 : start + 3;
    std::size_t end = proxy.find_first_of("/?#", start);
    std::string_view authority =
        proxy.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    std::size_t at = authority.rfind('@');
    if (at == std::string_view::npos) return std::string(proxy);
    return std::string(proxy.substr(0, start)) + std::string(proxy.substr(start + at + 1));
}

}  // namespace

ProxyEnvironment ProxyEnvironment::from_process() {
    return {read_variable("http_proxy", "HTTP_PROXY"), read_variable("https_proxy", "HTTPS_PROXY"),
            read_variable("all_proxy", "ALL_PROXY"), read_variable("no_proxy", "NO_PROXY")};
}

bool no_proxy_matches(std::string_view no_proxy, std::string_view host) {
    while (!no_proxy.empty()) {
        // Commas, spaces and tabs all separate entries; repeated separators yield empty entries,
        // which never match.
        std::size_t cut = no_proxy.find_first_of(", \t");
        std::string_view entry = no_proxy.substr(0, cut);
        if (entry_matches(entry, host)) return true;
        if (cut == std::string_view::npos) break;
        no_proxy.remove_prefix(cut + 1);
    }
    return false;
}

std::optional<std::string> proxy_for(const ProxyEnvironment& env, const RequestUrl& url) {
    const auto& chosen = url.https ? env.https_proxy : env.http_proxy;
    std::optional<std::string> proxy = chosen ? chosen : env.all_proxy;
    if (!proxy) return std::nullopt;
    if (env.no_proxy && no_proxy_matches(*env.no_proxy, url.bare_host())) return std::nullopt;
    return proxy;
}

Result<ProxyAddress> parse_http_proxy(std::string_view proxy) {
    // Messages below name the proxy, never its user information.
    ProxyAddress out;
    // Without "://" the whole text is read as host and port; any scheme but http, in any letter
    // case, is refused.
    if (std::size_t scheme_end = proxy.find("://"); scheme_end != std::string_view::npos) {
        if (!equal_ignoring_ascii_case(proxy.substr(0, scheme_end), "http"))
            return fail(texts::net::proxy_unsupported(shown(proxy)));
        proxy.remove_prefix(scheme_end + 3);
    }
    proxy = proxy.substr(0, proxy.find_first_of("/?#"));
    // The last "@" ends the user information, so a password may contain "@". The first ":" splits
    // name from password, so a name cannot contain ":".
    if (std::size_t at = proxy.rfind('@'); at != std::string_view::npos) {
        std::string_view userinfo = proxy.substr(0, at);
        std::size_t colon = userinfo.find(':');
        out.username = userinfo.substr(0, colon);
        if (colon != std::string_view::npos) out.password = userinfo.substr(colon + 1);
        proxy.remove_prefix(at + 1);
    }
    std::string_view port_text;
    if (proxy.starts_with('[')) {
        std::size_t close = proxy.find(']');
        if (close == std::string_view::npos) return fail(texts::net::proxy_invalid(proxy));
        out.host = proxy.substr(1, close - 1);
        std::string_view after = proxy.substr(close + 1);
        if (after.starts_with(':'))
            port_text = after.substr(1);
        else if (!after.empty())
            return fail(texts::net::proxy_invalid(proxy));
    } else {
        // The last ":" splits off the port; with no ":" the default 1080 stands, and so it does
        // for "host:", where the port text is empty.
        std::size_t colon = proxy.rfind(':');
        out.host = proxy.substr(0, colon);
        if (colon != std::string_view::npos) port_text = proxy.substr(colon + 1);
    }
    if (out.host.empty()) return fail(texts::net::proxy_invalid(proxy));
    if (!port_text.empty()) {
        unsigned value = 0;
        auto [end, ec] =
            std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
        if (ec != std::errc() || end != port_text.data() + port_text.size() || value == 0 ||
            value > 65535)
            return fail(texts::net::proxy_port_invalid(proxy));
        out.port = static_cast<std::uint16_t>(value);
    }
    return out;
}

}  // namespace tarvo
