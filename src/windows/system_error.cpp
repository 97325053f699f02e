#include "windows/system_error.h"

#include <windows.h>

#include <string>

#include "texts/system.h"
#include "windows/text.h"

namespace tarvo {
namespace {

// The message text without its line end; empty when the table has none.
std::wstring message_text(DWORD source, HMODULE module, unsigned long code) {
    wchar_t* buffer = nullptr;
    DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | source | FORMAT_MESSAGE_IGNORE_INSERTS,
                       module, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring message = length ? std::wstring(buffer, length) : std::wstring();
    if (buffer) LocalFree(buffer);
    while (!message.empty() &&
           (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
        message.pop_back();
    return message;
}

UserError with_code(const std::wstring& message, unsigned long code) {
    std::string text = message.empty() ? texts::system::SYSTEM_ERROR : from_wide(message);
    return UserError(text + " (os error " + std::to_string(code) + ")");
}

}  // namespace

UserError windows_error(unsigned long code) {
    return with_code(message_text(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code), code);
}

UserError windows_module_error(const wchar_t* module, unsigned long code) {
    std::wstring message =
        message_text(FORMAT_MESSAGE_FROM_HMODULE, GetModuleHandleW(module), code);
    if (message.empty()) return windows_error(code);
    return with_code(message, code);
}

UserError last_windows_error() {
    return windows_error(GetLastError());
}

}  // namespace tarvo
