#pragma once
// Reading what a window shows: the texts of a message box's controls.

#include <windows.h>

#include <string>
#include <vector>

namespace tarvo::test {

// For EnumChildWindows: appends each child's non-empty text to the std::vector<std::wstring>
// that `into` points to. A child that hangs is given up after two seconds.
inline BOOL CALLBACK collect_text(HWND child, LPARAM into) {
    wchar_t text[2048] = {};
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(child, WM_GETTEXT, 2048, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG,
                        2000, &ignored);
    if (text[0] != L'\0') reinterpret_cast<std::vector<std::wstring>*>(into)->push_back(text);
    return TRUE;
}

}  // namespace tarvo::test
