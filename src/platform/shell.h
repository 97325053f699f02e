#pragma once

#include <string>
#include <string_view>

#include "common/user_error.h"

namespace tarvo {

// Opens a URL in the user's browser or a folder in the file manager, without waiting.
Result<void> shell_open(std::string_view target);

}  // namespace tarvo
