#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarvo {

// The variable's value as UTF-8; nothing when it is unset or not valid Unicode.
std::optional<std::string> environment_text(std::string_view name);

}  // namespace tarvo
