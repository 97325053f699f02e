/*
 * Adds or removes the per-user Run registry value that starts the program in the background at
 * logon. autostart_command builds that value, and set_autostart either writes it under
 * HKEY_CURRENT_USER with the path of the running executable or deletes it.
 */
#include <windows.h>

#include "windows/autostart.h"

#include "platform/autostart.h"
#include "platform/instance.h"
#include "platform/own_process.h"
#include "texts/system.h"
#include "windows/long_path.h"
#include "windows/system_error.h"

namespace tarvo {
namespace {

constexpr const wchar_t* RUN_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* VALUE_NAME = L"TarvoDrive";

}  // namespace

std::wstring autostart_command(const std::filesystem::path& program) {
    // The quotes keep a path with spaces as one argument: C:\Program Files\Tarvo\app.exe becomes
    // "C:\Program Files\Tarvo\app.exe" followed by a space and the background argument.
    std::wstring command = L"\"" + plain_path(program.native()) + L"\" ";
    for (char c : BACKGROUND_ARGUMENT) command += static_cast<wchar_t>(c);
    return command;
}

Result<void> set_autostart(bool on) {
    if (!on) {
        LSTATUS status = RegDeleteKeyValueW(HKEY_CURRENT_USER, RUN_KEY, VALUE_NAME);
        // Turning autostart off when the value is already absent counts as success, so repeated
        // calls are harmless.
        if (status == ERROR_FILE_NOT_FOUND) return {};
        return check_win32_status(status, texts::system::AUTOSTART_FAILED);
    }
    const std::wstring command = autostart_command(TRY(own_executable_path()));
    // REG_SZ takes its size in bytes, including the closing null: a 40-character command gives 41
    // × 2 = 82 bytes.
    const DWORD bytes = static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t));
    return check_win32_status(
        RegSetKeyValueW(HKEY_CURRENT_USER, RUN_KEY, VALUE_NAME, REG_SZ, command.c_str(), bytes),
        texts::system::AUTOSTART_FAILED);
}

}  // namespace tarvo
