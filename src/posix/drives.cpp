#include "platform/drives.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/environment.h"
#include "platform/session.h"
#include "posix/system_error.h"

extern char** environ;

namespace tarvo {
namespace {

std::filesystem::path drives_folder() {
    if (auto configured = environment_text("TARVO_DRIVES_DIR"); configured && !configured->empty())
        return *configured;
    auto base = local_app_data();
    return (base ? *base : std::filesystem::path("/tmp")) / "Tarvo" / "Drive" / "drives";
}

// Runs a helper program found on PATH and waits for it; whether it ended with 0.
bool run_quietly(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A killed rclone leaves its FUSE mount behind, answering ENOTCONN; detaching it frees the
// folder as WinFsp frees the letter of a dead drive.
void detach_mount(const std::filesystem::path& folder) {
    if (!run_quietly({"fusermount3", "-u", folder.string()}))
        run_quietly({"fusermount3", "-uz", folder.string()});
}

enum class FolderState { Absent, Plain, MountPoint, Stale };

FolderState folder_state(const std::filesystem::path& folder) {
    // The kernel answers stat from its attribute cache for a while after the daemon died;
    // statvfs always asks the daemon, so a dead mount shows at once.
    struct statvfs volume {};
    if (::statvfs(folder.c_str(), &volume) != 0 && errno == ENOTCONN) return FolderState::Stale;
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0)
        return errno == ENOTCONN ? FolderState::Stale : FolderState::Absent;
    struct stat parent {};
    if (::stat(folder.parent_path().c_str(), &parent) != 0) return FolderState::Plain;
    return info.st_dev != parent.st_dev ? FolderState::MountPoint : FolderState::Plain;
}

}  // namespace

std::uint32_t logical_drives() {
    std::uint32_t mask = 0b111;  // A, B and C stand for the system's own drives
    const auto folder = drives_folder();
    for (char letter = 'D'; letter <= 'Z'; ++letter) {
        const auto drive = folder / std::string(1, letter);
        FolderState state = folder_state(drive);
        if (state == FolderState::Stale) {
            detach_mount(drive);
            state = folder_state(drive);
        }
        if (state == FolderState::MountPoint || state == FolderState::Stale)
            mask |= 1u << (letter - 'A');
    }
    return mask;
}

Result<std::string> drive_mount_target(char letter) {
    const auto drive = drive_root(letter);
    std::error_code error;
    std::filesystem::create_directories(drive, error);
    if (error) return std::unexpected(posix_error(error.value()));
    return drive.string();
}

std::filesystem::path drive_root(char letter) {
    return drives_folder() / std::string(1, letter);
}

bool mount_visible(const std::filesystem::path& mount_path) {
    return folder_state(mount_path) == FolderState::MountPoint;
}

std::string_view rclone_file_name() {
    return "rclone";
}

// FUSE has no file security descriptor and no network drive type.
PlatformMountFlags platform_mount_flags() {
    return {};
}

std::string_view null_device() {
    return "/dev/null";
}

Result<void> prepare_folder_mount_point(const std::filesystem::path& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0) return std::unexpected(last_posix_error());
    return {};
}

void release_folder_mount_point(const std::filesystem::path& folder) {
    FolderState state = folder_state(folder);
    if (state == FolderState::Stale || state == FolderState::MountPoint) detach_mount(folder);
    // Only an empty folder goes: the mount point never holds anything of its own.
    ::rmdir(folder.c_str());
}

}  // namespace tarvo
