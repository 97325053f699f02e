/*
 * Turns Windows error codes into UserError text. The message comes from the system's table, or for
 * WinHTTP's range from winhttp.dll when it is loaded, with the system's table as fallback.
 * Trailing line ends are trimmed and " (os error N)" is appended. The check_win32 functions turn a
 * Win32 result into Result<void>, reading GetLastError only on failure.
 */
#include "windows/system_error.h"

#include <windows.h>

#include <string>
#include <utility>

#include "windows/handles.h"
#include "windows/text.h"
#include "texts/system.h"

namespace tarvo {
namespace {

// The message text without its line end; empty when the table has none.
std::wstring message_text(DWORD source, HMODULE module, unsigned long code) {
    // FormatMessageW allocates the buffer itself because of FORMAT_MESSAGE_ALLOCATE_BUFFER;
    // OwnedLocal frees it.
    OwnedLocal<wchar_t*> buffer;
    DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | source | FORMAT_MESSAGE_IGNORE_INSERTS,
                       module, code, 0, reinterpret_cast<wchar_t*>(buffer.put()), 0, nullptr);
    std::wstring message = length ? std::wstring(buffer.get(), length) : std::wstring();
    // Table texts end in "\r\n", sometimes after a space; all of these are trimmed from the end.
    while (!message.empty() &&
           (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
        message.pop_back();
    return message;
}

UserError with_code(const std::wstring& message, unsigned long code) {
    // With no text found, the generic system error text stands in, so the code alone still shows:
    // code 5 with no text becomes that text and " (os error 5)".
    std::string text = message.empty() ? texts::system::SYSTEM_ERROR : from_wide(message);
    return UserError(text + " (os error " + std::to_string(code) + ")");
}

// WinHTTP's codes (12000 to 12999); their texts live in winhttp.dll, not in the system's table.
constexpr unsigned long WINHTTP_CODES_FIRST = 12000;
constexpr unsigned long WINHTTP_CODES_LAST = 12999;

UserError system_table_error(unsigned long code) {
    return with_code(message_text(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code), code);
}

}  // namespace

UserError windows_error(unsigned long code) {
    if (code >= WINHTTP_CODES_FIRST && code <= WINHTTP_CODES_LAST)
        return windows_module_error(L"winhttp.dll", code);
    return system_table_error(code);
}

UserError windows_module_error(const wchar_t* module, unsigned long code) {
    // Only a module this process has loaded: a null one would name the program itself.
    HMODULE loaded = GetModuleHandleW(module);
    std::wstring message =
        loaded ? message_text(FORMAT_MESSAGE_FROM_HMODULE, loaded, code) : std::wstring();
    // The module having no text for the code falls back to the system's table.
    if (message.empty()) return system_table_error(code);
    return with_code(message, code);
}

UserError last_windows_error() {
    return windows_error(GetLastError());
}

Result<void> check_win32(bool succeeded) {
    if (succeeded) return {};
    return std::unexpected(last_windows_error());
}

Result<void> check_win32(bool succeeded, std::string_view message) {
    if (succeeded) return {};
    // Read before the message string is built, so nothing in between can change GetLastError's
    // code.
    UserError cause = last_windows_error();
    return fail(std::string(message), std::move(cause));
}

Result<void> check_win32_status(long status, std::string_view message) {
    if (status == ERROR_SUCCESS) return {};
    // The status is the error code itself; GetLastError plays no part.
    return fail(std::string(message), windows_error(static_cast<unsigned long>(status)));
}

}  // namespace tarvo
