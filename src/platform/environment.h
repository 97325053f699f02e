#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarvo {

// The variable's value as UTF-8; nothing when it is unset or not valid Unicode.
std::optional<std::string> environment_text(std::string_view name);

// The same, and nothing for an empty value either.
inline std::optional<std::string> non_empty_environment_text(std::string_view name) {
    auto value = environment_text(name);
    if (value && value->empty()) return std::nullopt;
    return value;
}

}  // namespace tarvo
