#pragma once
// The folder name rclone gives the remote inside its cache, kept in line with what rclone
// will look for: a rename through a one-entry journal, finished at the next start when a
// crash cut it short.

#include <cstdint>
#include <filesystem>
#include <optional>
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

// What the name rclone reports depends on: a digest (64 hex digits) of the identification's
// command line and environment, apart from the bridge's per-start secret header, and of the
// rclone file's size and version. The same inputs give rclone the same name.
Result<std::string> cache_name_inputs(const Credential& credential, const Ponte& bridge);

// The last identification of an account's cache: which name rclone gave for which inputs, and
// the bridge port they held, which the next start asks for again so that the name can be known
// without starting rclone.
struct KnownCacheName {
    std::uint16_t port = 0;
    std::string inputs;
    std::string name;
    bool operator==(const KnownCacheName&) const = default;
};

// Nothing when there is no record, or one that is unreadable or not of this form; such a
// record is only a missed shortcut.
std::optional<KnownCacheName> read_known_cache_name(const std::filesystem::path& cache_root);
Result<void> save_known_cache_name(const std::filesystem::path& cache_root,
                                   const KnownCacheName& known);

}  // namespace tarvo
