#pragma once
// The names whose values the log never shows, shared by the redaction and the typed pieces.

#include <string_view>

namespace tarvo {

// Header names whose whole value is a credential (ASCII case ignored).
bool is_secret_header(std::string_view name);

// Names of headers, name=value pairs and JSON members whose value is (or may be) a secret.
bool is_secret_name(std::string_view name);

}  // namespace tarvo
