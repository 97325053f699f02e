#include "posix/private_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/environment.h"
#include "platform/session.h"
#include "posix/system_error.h"
#include "posix/unique_fd.h"

namespace tarvo {
namespace {

bool usable_runtime_folder(const std::filesystem::path& folder) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 022) == 0;
}

}  // namespace

Result<std::filesystem::path> private_runtime_folder() {
    if (auto runtime = non_empty_environment_text("XDG_RUNTIME_DIR"))
        if (usable_runtime_folder(*runtime)) return std::filesystem::path(*runtime);
    auto base = local_app_data();
    if (!base) return std::unexpected(base.error());
    const auto folder = *base / "Tarvo" / "run";
    if (auto made = create_folders(folder); !made) return std::unexpected(made.error());
    // Opened without following a link, so the checks below are about the folder itself.
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(last_posix_error());
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(last_posix_error());
    if (info.st_uid != ::getuid()) return std::unexpected(posix_error(EPERM));
    // A folder of ours made by an older version, or by hand, is closed to others now.
    if ((info.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0)
        return std::unexpected(last_posix_error());
    return folder;
}

}  // namespace tarvo
