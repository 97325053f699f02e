#pragma once

#include <string>
#include <string_view>

#include "common/user_error.h"

namespace tarvo {

// UTF-8 to NUL-terminated UTF-16 for Windows calls; a text holding U+0000 is refused.
Result<std::wstring> to_wide(std::string_view text);

// UTF-16 from Windows to UTF-8; unpaired surrogates become U+FFFD.
std::string from_wide(std::wstring_view text);

}  // namespace tarvo
