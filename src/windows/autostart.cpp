#include <windows.h>

#include "platform/autostart.h"
#include "platform/instance.h"
#include "windows/system_error.h"
#include "windows/text.h"

namespace tarvo {
namespace {

constexpr const wchar_t* RUN_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* VALUE_NAME = L"TarvoDrive";

Result<std::wstring> own_executable() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return std::unexpected(last_windows_error());
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

}  // namespace

Result<void> set_autostart(bool on) {
    if (!on) {
        LSTATUS status = RegDeleteKeyValueW(HKEY_CURRENT_USER, RUN_KEY, VALUE_NAME);
        if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) return {};
        return fail(AUTOSTART_FAILED, windows_error(static_cast<unsigned long>(status)));
    }
    auto executable = own_executable();
    if (!executable) return std::unexpected(executable.error());
    auto command =
        to_wide("\"" + from_wide(*executable) + "\" " + std::string(BACKGROUND_ARGUMENT));
    if (!command) return std::unexpected(command.error());
    const DWORD bytes = static_cast<DWORD>((command->size() + 1) * sizeof(wchar_t));
    LSTATUS status =
        RegSetKeyValueW(HKEY_CURRENT_USER, RUN_KEY, VALUE_NAME, REG_SZ, command->c_str(), bytes);
    if (status != ERROR_SUCCESS)
        return fail(AUTOSTART_FAILED, windows_error(static_cast<unsigned long>(status)));
    return {};
}

}  // namespace tarvo
