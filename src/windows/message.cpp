/*
 * Shows modal message boxes: plain or error notices, and a Yes/No question whose default button
 * the caller chooses.
 */
#include "platform/message.h"

#include <windows.h>

#include <string>

#include "windows/message_box.h"
#include "windows/text.h"

namespace tarvo {
namespace {

int show_box(std::string_view text, UINT style) {
    std::string without_nul;
    // An embedded NUL would end the wide text early, so each one is dropped.
    for (char c : text)
        if (c != '\0') without_nul += c;
    auto wide = to_wide(without_nul);
    // If conversion fails, the box shows empty text.
    return MessageBoxW(nullptr, wide ? wide->c_str() : L"", L"Tarvo Drive", style);
}

}  // namespace

void show_message(std::string_view text, MessageKind kind) {
    show_box(text, kind == MessageKind::Error ? MB_OK | MB_ICONERROR : MB_OK);
}

bool ask_yes_no(std::string_view text, bool yes_by_default) {
    const UINT default_button = yes_by_default ? MB_DEFBUTTON1 : MB_DEFBUTTON2;
    return show_box(text, MB_YESNO | MB_ICONWARNING | MB_SETFOREGROUND | default_button) == IDYES;
}

}  // namespace tarvo
