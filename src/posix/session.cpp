#include "platform/session.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <ctime>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/environment.h"
#include "posix/system_error.h"
#include "texts/system.h"

namespace tarvo {

Result<std::filesystem::path> local_app_data() {
    if (auto value = non_empty_environment_text("LOCALAPPDATA"))
        return std::filesystem::path(*value);
    if (auto value = non_empty_environment_text("XDG_DATA_HOME"))
        return std::filesystem::path(*value);
    if (auto home = non_empty_environment_text("HOME"))
        return std::filesystem::path(*home) / ".local" / "share";
    return fail(texts::system::PROFILE_UNAVAILABLE);
}

// Each folder made here is the user's alone (0700), as a private LOCALAPPDATA would be: other
// users cannot list account ids or file names. Folders that exist already are left as they are.
Result<void> create_folders(const std::filesystem::path& folder) {
    std::filesystem::path made;
    for (const auto& part : folder) {
        made /= part;
        if (part.empty() || part == made.root_path() || part == "." || part == "..") continue;
        if (::mkdir(made.c_str(), 0700) == 0) continue;
        const int error = errno;
        struct stat info {};
        if (::stat(made.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
        return std::unexpected(posix_error(error == EEXIST ? ENOTDIR : error));
    }
    return {};
}

Result<std::filesystem::path> recovered_files_root(const std::filesystem::path& data_dir) {
    return data_dir / texts::system::RECOVERED_FOLDER;
}

std::string local_time_folder_name() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char name[32];
    std::strftime(name, sizeof name, "%Y-%m-%d %Hh%Mm%Ss", &local);
    return name;
}

namespace {

// A lock file another process of the user can unlink (deleting the data folder removes it),
// after which a second copy would take a new one and mount the same account on the same cache.
// On Windows a file held without sharing cannot be deleted; here a watcher puts the lock back
// at once, so it does not silently vanish.
class HeldSessionLock {
  public:
    HeldSessionLock(int fd, std::filesystem::path data_dir)
        : fd_(fd), data_dir_(std::move(data_dir)) {
        watcher_ = std::thread([this] { watch(); });
    }
    ~HeldSessionLock() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        watcher_.join();
        ::close(fd_);
    }

  private:
    static constexpr auto LOOK_EVERY = std::chrono::milliseconds(100);

    bool still_in_place() const {
        struct stat held {};
        struct stat named {};
        return ::fstat(fd_, &held) == 0 &&
               ::stat((data_dir_ / "session.lock").c_str(), &named) == 0 &&
               held.st_dev == named.st_dev && held.st_ino == named.st_ino;
    }

    // The lock is taken again on a new file; the old descriptor's number keeps naming it.
    void take_again() {
        if (!create_folders(data_dir_)) return;
        int fd = ::open((data_dir_ / "session.lock").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::dup3(fd, fd_, O_CLOEXEC);
        ::close(fd);
    }

    void watch() {
        std::unique_lock lock(mutex_);
        while (!changed_.wait_for(lock, LOOK_EVERY, [this] { return stopping_; }))
            if (!still_in_place()) take_again();
    }

    int fd_;
    std::filesystem::path data_dir_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::thread watcher_;
};

void release_session_lock(std::intptr_t held) {
    delete reinterpret_cast<HeldSessionLock*>(held);
}

}  // namespace

Result<OwnedHandle> open_session_lock(const std::filesystem::path& data_dir) {
    const auto file = data_dir / "session.lock";
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(last_posix_error());
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        UserError error = last_posix_error();
        ::close(fd);
        return std::unexpected(std::move(error));
    }
    try {
        auto* held = new HeldSessionLock(fd, data_dir);
        return OwnedHandle(reinterpret_cast<std::intptr_t>(held), release_session_lock);
    } catch (const std::exception&) {
        ::close(fd);
        return std::unexpected(posix_error(ENOMEM));
    }
}

}  // namespace tarvo
