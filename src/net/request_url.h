#pragma once
// The pieces of a serialized http/https URL that a transport needs.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/user_error.h"

namespace tarvo {

struct RequestUrl {
    bool https = false;
    // As serialized: a domain, dotted IPv4, or IPv6 in brackets.
    std::string host;
    // The port to connect to (the scheme's default when the URL names none).
    std::uint16_t port = 0;
    bool explicit_port = false;
    // Path and query exactly as written; the fragment is never sent.
    std::string target;

    // The host without IPv6 brackets.
    std::string_view bare_host() const;
};

// Takes apart a URL the URL serializer wrote ("https://host[:port]/path[?query][#fragment]").
// Refuses other schemes, user info, and bytes a serializer never writes.
Result<RequestUrl> split_request_url(std::string_view url);

}  // namespace tarvo
