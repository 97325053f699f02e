#pragma once

#include "common/user_error.h"

namespace tarvo {

// The system's message text for a Windows error code, a space and "(os error N)".
UserError windows_error(unsigned long code);
// windows_error of GetLastError().
UserError last_windows_error();
// The same for a code whose message lives in a loaded module's own table (winhttp.dll's, for
// example); the system's table when the module has none for it.
UserError windows_module_error(const wchar_t* module, unsigned long code);

}  // namespace tarvo
