#pragma once
// The folder name rclone gives the remote inside its cache, kept in line with what rclone
// will look for: a rename through a one-entry journal, finished at the next start when a
// crash cut it short.

#include <filesystem>
#include <string>
#include <string_view>

#include "account/account.h"
#include "common/user_error.h"
#include "ponte/ponte.h"

namespace tarvo {

// "tarvo", or "tarvo{…}" with one or more ASCII letters, digits, "-" or "_" between the braces.
bool is_cache_name(std::string_view name);

// Finishes a rename that migration.json in `cache_root` records; nothing to do without one.
Result<void> apply_cache_migration(const std::filesystem::path& cache_root);

// Makes the folders below vfs and vfsMeta carry `reported_name`, moving the one old name there
// may be; refuses anything it cannot move without guessing.
Result<void> align_cache_name(const std::filesystem::path& cache_root,
                              std::string_view reported_name);

// The cache name rclone will use for the remote behind `bridge`.
Result<std::string> identify_cache_name(const Credential& credential, const Ponte& bridge);

}  // namespace tarvo
