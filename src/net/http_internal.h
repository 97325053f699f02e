#pragma once
// Pieces both transports share.

#include <cstdint>
#include <optional>
#include <vector>

#include "common/ascii.h"
#include "net/http_client.h"

namespace tarvo {

// Refuses what would change the meaning of the request on the wire: a method that is not a
// token, a header name that is not a token, a header value with CR, LF or NUL.
Result<void> check_request(const HttpRequest& request);

// The exact body length an answer declares: one Content-Length value (repeats must agree) and
// no Transfer-Encoding.
std::optional<std::uint64_t> declared_length(const std::vector<HttpHeader>& headers);

// Whether a body is sent with a Content-Length even when it is empty.
bool method_sends_length(std::string_view method);

}  // namespace tarvo
