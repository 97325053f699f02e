#pragma once
// Pieces both transports share.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

bool has_header(const HttpRequest& request, std::string_view name);

// "30 s" for whole seconds, "250 ms" otherwise: for messages about time limits.
std::string duration_text(std::chrono::milliseconds limit);

struct StatusLine {
    int status = 0;
    std::string reason;
};

// "HTTP/<version> <three digits>[ <reason>]", without its line end; nothing for any other line.
std::optional<StatusLine> parse_status_line(std::string_view line);

// One header line of an answer, without its line end: "Name: value" is added with the value's
// surrounding blanks trimmed; a line that starts with a blank continues the previous value
// (obsolete folding); an empty line or one without a colon adds nothing.
void add_header_line(std::vector<HttpHeader>& headers, std::string_view line);

}  // namespace tarvo
