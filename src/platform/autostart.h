#pragma once

#include "common/user_error.h"

namespace tarvo {

// On: the running program starts with "--background" at the user's logon; off: it does not.
// Switching on rewrites the entry, so it names the executable that last connected.
Result<void> set_autostart(bool on);

}  // namespace tarvo
