#pragma once
// The way out of a cache file the check refuses: the file and its record leave the cache whole,
// into a folder of the user's, and the drive can be connected without them.

#include <filesystem>
#include <string_view>

#include "common/user_error.h"

namespace tarvo {

// Inside a recovery folder: where the records go, at the same paths as their files.

// The path on the drive of a cache path below "vfs" or "vfsMeta": without the remote's folder
// ("tarvo/arquivos/a.txt" is "arquivos/a.txt"). A path of one part is kept as it is.
std::filesystem::path drive_path_of(const std::filesystem::path& relative);

// Moves the data file and the record at `relative` below "vfs" and "vfsMeta" of `cache_root`
// into `folder`: the data file at its path on the drive, the record at the same path inside
// RECORDS_FOLDER. Either may be missing, not both. Nothing is replaced or deleted: a name
// already taken in `folder` refuses the move before anything moves, and a data file that cannot
// follow its record brings the record back. `relative` must be a plain relative path.
Result<void> move_refused_file(const std::filesystem::path& cache_root,
                               const std::filesystem::path& relative,
                               const std::filesystem::path& folder);

}  // namespace tarvo
