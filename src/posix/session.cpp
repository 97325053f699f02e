#include "platform/session.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "platform/environment.h"
#include "posix/system_error.h"

namespace tarvo {
namespace {

void close_fd(std::intptr_t fd) {
    ::close(static_cast<int>(fd));
}

}  // namespace

Result<std::filesystem::path> local_app_data() {
    if (auto value = non_empty_environment_text("LOCALAPPDATA"))
        return std::filesystem::path(*value);
    if (auto value = non_empty_environment_text("XDG_DATA_HOME"))
        return std::filesystem::path(*value);
    if (auto home = non_empty_environment_text("HOME"))
        return std::filesystem::path(*home) / ".local" / "share";
    return fail("Perfil do Windows indisponível");
}

Result<void> create_folders(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return std::unexpected(posix_error(error.value()));
    return {};
}

Result<OwnedHandle> open_session_lock(const std::filesystem::path& data_dir) {
    const auto file = data_dir / "session.lock";
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(last_posix_error());
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        UserError error = last_posix_error();
        ::close(fd);
        return std::unexpected(std::move(error));
    }
    return OwnedHandle(fd, close_fd);
}

}  // namespace tarvo
