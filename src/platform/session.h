#pragma once
// The data folder and the per-user session lock inside it.

#include <filesystem>
#include <string>

#include "common/user_error.h"
#include "platform/handle.h"

namespace tarvo {

// The folder the data folder is built under ("LOCALAPPDATA"); "Perfil do Windows indisponível"
// when the profile does not say.
Result<std::filesystem::path> local_app_data();

Result<void> create_folders(const std::filesystem::path& folder);

// Where cache files the user chose to move out go: "Tarvo Drive – Recuperados" in the user's
// Documents folder on Windows, "Recuperados" in `data_dir` in the Linux stand-in. Not created.
Result<std::filesystem::path> recovered_files_root(const std::filesystem::path& data_dir);

// The computer's local date and time as a folder name: "2026-12-17 11h40m05s".
std::string local_time_folder_name();

// "session.lock" in `data_dir`, held without sharing until the handle is closed.
Result<OwnedHandle> open_session_lock(const std::filesystem::path& data_dir);

}  // namespace tarvo
