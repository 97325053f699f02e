/*
 * Formats tray state, menus and messages as console protocol lines and writes them to standard
 * output one whole line at a time. Each builder starts with a keyword and joins fields with TAB,
 * passing free text through escape_console_text so it cannot break a line or a field.
 */
#include "posix/console.h"

#include <cstdio>
#include <mutex>

#include "platform/message.h"

namespace tarvo {
namespace {
// Serializes writers so that lines from different threads never interleave.
std::mutex console_mutex;
}

// Backslash is escaped too so that a reader can undo the escaping: a text holding a backslash
// followed by n stays distinct from one holding a line feed.
std::string escape_console_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string status_line(const Status& status) {
    auto flag = [](bool value) { return value ? "1" : "0"; };
    std::string line = std::string("status\t") + flag(status.mounted) + "\t" +
                       flag(status.signed_in) + "\t" + flag(status.busy) + "\t" +
                       escape_console_text(status.text);
    // The console has no tooltip: the stuck file, when there is one, is a field of its own.
    if (!status.stuck_file.empty()) line += "\t" + escape_console_text(status.stuck_file);
    return line;
}

std::string update_line(const UpdateText& update) {
    return "update\t" + escape_console_text(update.text);
}

// NUL bytes are dropped first; an Error gives code 16 and any other kind 0, so the line is
// "message", the code and the text, separated by TABs.
std::string message_line(std::string_view text, MessageKind kind) {
    std::string without_nul;
    for (char c : text)
        if (c != '\0') without_nul += c;
    // The console protocol numbers the kinds as a Windows message box's style does.
    const int code = kind == MessageKind::Error ? 16 : 0;
    return "message\t" + std::to_string(code) + "\t" + escape_console_text(without_nul);
}

std::string notify_line(std::string_view text) {
    return "notify\t" + escape_console_text(text);
}

std::string ask_line(std::string_view text) {
    return "ask\t" + escape_console_text(text);
}

// Each entry is one field: "---" for a separator, otherwise "+" for enabled or "-" for disabled,
// followed by its text, as in menu, +Connect, ---, -Exit.
std::string menu_line(const TrayMenu& menu) {
    std::string line = "menu";
    for (const auto& entry : menu.entries()) {
        line += '\t';
        if (entry.separator)
            line += "---";
        else
            line += (entry.enabled ? "+" : "-") + escape_console_text(entry.text);
    }
    return line;
}

// Flushed at once so that a reader on the pipe sees each line as soon as it is written.
void write_console_line(std::string_view line) {
    std::lock_guard lock(console_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void show_message(std::string_view text, MessageKind kind) {
    write_console_line(message_line(text, kind));
}

}  // namespace tarvo
