/*
 * Opens a file, folder or link with the shell's default action for it.
 */
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "platform/shell.h"
#include "texts/system.h"
#include "windows/text.h"

namespace tarvo {

Result<void> shell_open(std::string_view target) {
    const std::wstring wide = TRY(to_wide(target));
    auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, nullptr, wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecuteW reports success by a value above 32; smaller values are error codes and go
    // into the message.
    if (result > 32) return {};
    return fail(texts::system::shell_open_failed(static_cast<long>(result)));
}

}  // namespace tarvo
