#include "platform/message.h"

#include <windows.h>

#include <string>

#include "windows/text.h"

namespace tarvo {

void show_message(std::string_view text, MessageKind kind) {
    std::string without_nul;
    for (char c : text)
        if (c != '\0') without_nul += c;
    auto wide = to_wide(without_nul);
    const UINT style = kind == MessageKind::Error ? MB_OK | MB_ICONERROR : MB_OK;
    MessageBoxW(nullptr, wide ? wide->c_str() : L"", L"Tarvo Drive", style);
}

}  // namespace tarvo
