#pragma once
// Read-only checks of rclone's write cache before anything is mounted over it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "common/user_error.h"

namespace tarvo {

// Every regular file below `folder`, depth first in listing order. A missing folder holds
// nothing; a link anywhere below it is refused, as rclone never makes one.
Result<std::vector<std::filesystem::path>> list_cache_files(const std::filesystem::path& folder);

// Whether the cache below `cache_root` holds changes not yet uploaded. Fails, touching
// nothing, when any data or metadata file is not what rclone would have left.
Result<bool> inspect_cache(const std::filesystem::path& cache_root);

// The answer of inspect_cache, and with a refusal that names one file (its metadata is invalid,
// its dates are missing, its data file differs from the record, is incomplete or without an
// identification, or has no record) that file's path below both "vfs" and "vfsMeta", so that
// the caller can move it out whole. Other failures (the system's errors, a link, a range that
// does not fit in 64 bits) name none.
// What is wrong with the file named, as the user is told it: the data file is cut short or
// differs from its record, the record cannot be read or lacks what it must hold, or there is no
// record.
enum class CacheRefusal : std::uint8_t { CopyIncomplete, RecordDamaged, RecordMissing };
struct CacheInspection {
    Result<bool> dirty;
    std::optional<std::filesystem::path> refused;
    CacheRefusal why = CacheRefusal::RecordDamaged;
};
CacheInspection inspect_cache_naming_refusal(const std::filesystem::path& cache_root);

// The words for `why`, to follow a file's name in one sentence ("a cópia guardada neste
// computador ficou incompleta…").
std::string_view refusal_words(CacheRefusal why);

}  // namespace tarvo
