#include "platform/drives.h"

#include <windows.h>

#include "windows/long_path.h"

namespace tarvo {

std::uint32_t logical_drives() {
    return GetLogicalDrives();
}

Result<std::string> drive_mount_target(char letter) {
    return std::string{letter, ':'};
}

std::filesystem::path drive_root(char letter) {
    return std::filesystem::path(std::wstring{static_cast<wchar_t>(letter), L':', L'\\'});
}

bool mount_visible(const std::filesystem::path& mount_path) {
    return GetFileAttributesW(extended_path(mount_path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string_view rclone_file_name() {
    return "rclone.exe";
}

PlatformMountFlags platform_mount_flags() {
    return {{"-o", "FileSecurity=D:P(A;;FA;;;OW)"}, {"--network-mode"}};
}

std::string_view null_device() {
    return "NUL";
}

// WinFsp creates the mount folder itself and removes it when the mount ends; it refuses a
// folder that already exists.
Result<void> prepare_folder_mount_point(const std::filesystem::path&) {
    return {};
}

void release_folder_mount_point(const std::filesystem::path&) {}

}  // namespace tarvo
