#pragma once
// The data folder and the per-user session lock inside it.

#include <filesystem>

#include "common/user_error.h"
#include "platform/handle.h"

namespace tarvo {

// The folder the data folder is built under ("LOCALAPPDATA"); "Perfil do Windows indisponível"
// when the profile does not say.
Result<std::filesystem::path> local_app_data();

Result<void> create_folders(const std::filesystem::path& folder);

// "session.lock" in `data_dir`, held without sharing until the handle is closed.
Result<OwnedHandle> open_session_lock(const std::filesystem::path& data_dir);

}  // namespace tarvo
