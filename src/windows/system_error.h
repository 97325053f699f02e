#pragma once

#include <string_view>

#include "common/user_error.h"

namespace tarvo {

// The system's message text for a Windows error code, a space and "(os error N)". WinHTTP's
// codes take their text from winhttp.dll's own table.
UserError windows_error(unsigned long code);
// windows_error of GetLastError().
UserError last_windows_error();
// The same for a code whose message lives in a loaded module's own table (winhttp.dll's, for
// example); the system's table when the module has none for it.
UserError windows_module_error(const wchar_t* module, unsigned long code);

// The one check of a Win32 call that reports failure by FALSE or a null value and the reason by
// GetLastError: nothing when `succeeded`, else last_windows_error(), behind `message` when one
// is given. Pass the call's result straight in, so that no other call overwrites the code.
Result<void> check_win32(bool succeeded);
Result<void> check_win32(bool succeeded, std::string_view message);
// The same for a call that returns its error code (the registry's LSTATUS): ERROR_SUCCESS is
// success.
Result<void> check_win32_status(long status, std::string_view message);

}  // namespace tarvo
