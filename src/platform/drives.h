#pragma once
// Drive letters and mount points. On Windows a drive is a letter that WinFsp serves; in the
// Linux stand-in the drive for letter L is the folder drives/L, taken while it is a mount point.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/user_error.h"

namespace tarvo {

// Bit 0 = A … bit 25 = Z, set for every letter in use; 0 when the system cannot say. The Linux
// stand-in detaches stale mounts of a killed rclone first, so their letters come back.
std::uint32_t logical_drives();

// The mount point rclone is given for `letter` ("K:" on Windows, the drive folder on Linux,
// created when missing).
Result<std::string> drive_mount_target(char letter);

// The drive's root as a path ("K:\" on Windows, the drive folder on Linux).
std::filesystem::path drive_root(char letter);

// Whether rclone's file system shows at `mount_path` (a drive root or a folder mount point):
// on Windows the path exists once WinFsp serves it; the Linux folder exists before rclone
// mounts, so there it must be a mount point (its device differs from its parent's).
bool mount_visible(const std::filesystem::path& mount_path);

// The file name of rclone beside the program's executable.
std::string_view rclone_file_name();

// rclone's flags that only this platform's mount takes, each list given at its place in the
// mount's arguments; every other flag is common to both. WinFsp on Windows: the drive's file
// security (its owner has full access) and, for a drive letter, the network drive type. The
// Linux stand-in's FUSE mount takes none of them.
struct PlatformMountFlags {
    std::vector<std::string> file_security;
    std::vector<std::string> drive_letter;
};
PlatformMountFlags platform_mount_flags();

// The null device as rclone is given it ("NUL", "/dev/null").
std::string_view null_device();

// A folder mount point before rclone mounts on it and after it has ended: WinFsp makes and
// removes the folder itself; FUSE needs an existing empty folder, removed again afterwards.
Result<void> prepare_folder_mount_point(const std::filesystem::path& folder);
void release_folder_mount_point(const std::filesystem::path& folder);

}  // namespace tarvo
