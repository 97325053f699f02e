#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/user_error.h"

namespace tarvo {

// UTF-8 to NUL-terminated UTF-16 for Windows calls; a text holding U+0000 is refused.
Result<std::wstring> to_wide(std::string_view text);

// UTF-16 from Windows to UTF-8; unpaired surrogates become U+FFFD.
std::string from_wide(std::wstring_view text);

// `text` as it goes into a fixed field of `units` UTF-16 units and its NUL: whole when it fits,
// else cut with "…" as its last unit, never between the two halves of a surrogate pair.
std::wstring fit_field(std::wstring_view text, std::size_t units);

}  // namespace tarvo
