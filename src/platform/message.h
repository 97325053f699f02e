#pragma once

#include <string_view>

#include "tray_model/messages.h"

namespace tarvo {

// A modal message box captioned "Tarvo Drive" (a console line in the Linux stand-in). NUL
// characters of the text are dropped.
void show_message(std::string_view text, MessageKind kind);

}  // namespace tarvo
