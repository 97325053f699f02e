#include "windows/system_error.h"

#include <windows.h>

#include <string>

#include "windows/text.h"

namespace tarvo {

UserError windows_error(unsigned long code) {
    wchar_t* buffer = nullptr;
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring message = length ? std::wstring(buffer, length) : std::wstring();
    if (buffer) LocalFree(buffer);
    while (!message.empty() &&
           (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
        message.pop_back();
    std::string text = message.empty() ? "Erro do sistema" : from_wide(message);
    return UserError(text + " (os error " + std::to_string(code) + ")");
}

UserError last_windows_error() {
    return windows_error(GetLastError());
}

}  // namespace tarvo
