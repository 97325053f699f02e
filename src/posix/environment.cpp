/*
 * Reads an environment variable, treating unset values and values that are not valid UTF-8 alike
 * as absent.
 */
#include "platform/environment.h"

#include <cstdlib>

#include "common/utf8.h"

namespace tarvo {

std::optional<std::string> environment_text(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

}  // namespace tarvo
