#pragma once
// Bringing the user's storage up as a drive: the cache made safe first, then rclone.

#include <filesystem>
#include <memory>
#include <optional>

#include "account/account.h"
#include "common/user_error.h"
#include "mount/cache_inspection.h"
#include "mount/drive_mount.h"
#include "mount/mount_limits.h"
#include "ponte/ponte.h"

namespace tarvo {

// The first free letter of K…Z, then D…J, in a mask of letters in use (bit 0 = A).
Result<char> letter_from_mask(std::uint32_t drives_in_use);
Result<char> choose_drive_letter();

// Lets rclone upload what an earlier run left dirty in the cache through a folder mount of
// its own, then stops it. Never touches a cache file itself.
Result<void> recover_pending_uploads(const Credential& credential, std::shared_ptr<Ponte> bridge,
                                     const std::filesystem::path& data_dir,
                                     const std::filesystem::path& cache_root,
                                     const MountLimits& limits = {});

// Where the user's files are cached: data_dir/cache/userId.
// Whether the cache folder of an account other than `user_id` holds files not yet uploaded:
// they wait for that account's next sign-in and are never sent to another. A cache that cannot
// be read counts as holding some.
Result<bool> other_accounts_pending(const std::filesystem::path& data_dir,
                                    std::string_view user_id);

std::filesystem::path cache_root_of(const std::filesystem::path& data_dir,
                                    const Credential& credential);

// A file the cache check refused by name: its path below "vfs" and "vfsMeta" of the cache and
// what is wrong with it (see inspect_cache_naming_refusal).
struct RefusedCacheEntry {
    std::filesystem::path relative;
    CacheRefusal why;
    bool operator==(const RefusedCacheEntry&) const = default;
};

// When the cache check refuses one file, `refused_file` (if given) names it.
Result<std::unique_ptr<DriveMount>> connect_drive(
    const std::filesystem::path& data_dir, const Credential& credential,
    const MountLimits& limits = {}, std::optional<RefusedCacheEntry>* refused_file = nullptr);

}  // namespace tarvo
