#pragma once
// Where this user's transient names live (the instance lock, the activation FIFO, the update
// event, the sign-in page): names that another local user must neither plant nor read.

#include <filesystem>

#include "common/user_error.h"

namespace tarvo {

// $XDG_RUNTIME_DIR when it is a folder of this user that nobody else may write to; otherwise
// "run" in the "Tarvo" folder of the user's data (never the shared /tmp, where another user's
// file of the same name cannot be removed). The folder is checked to be the user's own and
// without access for others.
Result<std::filesystem::path> private_runtime_folder();

}  // namespace tarvo
