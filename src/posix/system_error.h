#pragma once

#include "common/user_error.h"

namespace tarvo {

// The system's text for an errno value, a space and "(os error N)".
UserError posix_error(int code);
// posix_error of the current errno.
UserError last_posix_error();

}  // namespace tarvo
