#pragma once

#include <string_view>

namespace tarvo {

// A modal box captioned "Tarvo Drive" with Yes and No; true for Yes. Enter gives Yes only when
// `yes_by_default`, else No. It waits for the user, so the tray calls it on a thread of its own.
// NUL characters of the text are dropped.
bool ask_yes_no(std::string_view text, bool yes_by_default);

}  // namespace tarvo
