#pragma once

#include "common/user_error.h"

namespace tarvo {

// The system's message text for a Windows error code, a space and "(os error N)".
UserError windows_error(unsigned long code);
// windows_error of GetLastError().
UserError last_windows_error();

}  // namespace tarvo
