#pragma once
// The line protocol of the console tray on standard output: one item a line, fields separated
// by one TAB, texts escaped so that they stay on their line and in their field.

#include <string>
#include <string_view>

#include "tray_model/messages.h"
#include "tray_model/tray_menu.h"

namespace tarvo {

// Backslash, line feed and TAB become "\\", "\n" and "\t".
std::string escape_console_text(std::string_view text);

std::string status_line(const Status& status);
std::string update_line(const UpdateText& update);
std::string message_line(std::string_view text, MessageKind kind);
std::string notify_line(std::string_view text);
// A Yes/No question, answered by a "yes" or "no" line on standard input.
std::string ask_line(std::string_view text);
std::string menu_line(const TrayMenu& menu);

// Writes one line and flushes it; safe from any thread.
void write_console_line(std::string_view line);

}  // namespace tarvo
