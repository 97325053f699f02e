#pragma once
// Read-only checks of rclone's write cache before anything is mounted over it.

#include <filesystem>
#include <vector>

#include "common/user_error.h"

namespace tarvo {

// Every regular file below `folder`, depth first in listing order. A missing folder holds
// nothing; a link anywhere below it is refused, as rclone never makes one.
Result<std::vector<std::filesystem::path>> list_cache_files(const std::filesystem::path& folder);

// Whether the cache below `cache_root` holds changes not yet uploaded. Fails, touching
// nothing, when any data or metadata file is not what rclone would have left.
Result<bool> inspect_cache(const std::filesystem::path& cache_root);

}  // namespace tarvo
