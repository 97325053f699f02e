#pragma once
// Proxy choice from the environment, with curl's rules: <scheme>_proxy, then ALL_PROXY; the
// lower-case variable wins over the upper-case one; NO_PROXY lists hosts reached directly.

#include <optional>
#include <string>
#include <string_view>

#include "net/request_url.h"

namespace tarvo {

struct ProxyEnvironment {
    std::optional<std::string> http_proxy;
    std::optional<std::string> https_proxy;
    std::optional<std::string> all_proxy;
    std::optional<std::string> no_proxy;

    // The process environment now; an empty variable counts as unset.
    static ProxyEnvironment from_process();
};

// The proxy URL text for a request to `url`, or nothing for a direct connection.
std::optional<std::string> proxy_for(const ProxyEnvironment& env, const RequestUrl& url);

// Whether a NO_PROXY list names `host` (without IPv6 brackets): "*"; a name equal to the host
// or a parent domain of it (a leading "." is ignored); an IP address; an IPv4 CIDR block.
bool no_proxy_matches(std::string_view no_proxy, std::string_view host);

struct ProxyAddress {
    std::string host;  // without IPv6 brackets
    std::uint16_t port = 1080;
    std::string username;
    std::string password;
};

// An http:// proxy (or one written without a scheme), as curl reads it; other schemes are
// refused.
Result<ProxyAddress> parse_http_proxy(std::string_view proxy);

}  // namespace tarvo
