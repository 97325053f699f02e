// Stand-in for the session's named mutex and activation event: a lock file held with flock marks
// the running copy, and a FIFO carries activation signals (bytes) to it.

#include "platform/instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "posix/private_folder.h"
#include "posix/system_error.h"
#include "texts/system.h"

namespace tarvo {
namespace {

// Deleter handed to OwnedHandle; it narrows the stored value back to the int descriptor and closes
// it.
void close_fd(std::intptr_t fd) {
    ::close(static_cast<int>(fd));
}

// The name carries the user id, so users sharing a folder never collide: for uid 1000 and ".lock"
// the result is "tarvo-drive-1000.lock" in the private runtime folder.
Result<std::filesystem::path> instance_file(std::string_view suffix) {
    auto folder = private_runtime_folder();
    if (!folder) return std::unexpected(folder.error());
    return *folder / ("tarvo-drive-" + std::to_string(::getuid()) + std::string(suffix));
}

// Refuses a link, a file of another kind or of another owner in the lock's place.
bool ours(int fd, bool fifo) {
    struct stat info {};
    // fstat works on the descriptor already opened, so the check applies to the file actually in
    // hand and not to whatever the name points at by now.
    if (::fstat(fd, &info) != 0) return false;
    return info.st_uid == ::getuid() && (fifo ? S_ISFIFO(info.st_mode) : S_ISREG(info.st_mode));
}

Result<void> ensure_fifo(const std::filesystem::path& fifo) {
    // EEXIST is accepted so a FIFO left by an earlier run, or made by the other side, is reused;
    // that it really is our FIFO is checked later by open_owned.
    if (::mkfifo(fifo.c_str(), 0600) != 0 && errno != EEXIST)
        return std::unexpected(last_posix_error());
    return {};
}

Result<int> open_owned(const std::filesystem::path& file, int flags, bool fifo) {
    // O_NOFOLLOW makes a symbolic link at the name fail the open instead of being followed; the
    // 0600 mode only matters when O_CREAT is passed, as for the lock file.
    int fd = ::open(file.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(last_posix_error());
    if (!ours(fd, fifo)) {
        ::close(fd);
        return std::unexpected(posix_error(EPERM));
    }
    return fd;
}

// Signals the running copy; it may not have opened its end yet when it is still starting.
Result<void> signal_running_copy() {
    auto named = instance_file(".activate");
    if (!named) return fail(texts::system::ACTIVATE_FAILED, named.error());
    const auto& fifo = *named;
    if (auto made = ensure_fifo(fifo); !made)
        return fail(texts::system::ACTIVATE_FAILED, made.error());
    // Two seconds at 20 ms a try gives the starting copy about 100 attempts to open its read end.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        // A nonblocking write-only open of a FIFO fails with ENXIO while no reader has it open;
        // this is the case the loop waits out.
        auto fd = open_owned(fifo, O_WRONLY | O_NONBLOCK, true);
        if (fd) {
            const char signal = '1';
            ssize_t put = ::write(*fd, &signal, 1);
            // errno is saved before close, which may overwrite it.
            int write_errno = errno;
            ::close(*fd);
            if (put == 1 || write_errno == EAGAIN) return {};  // a full pipe is signalled already
            return fail(texts::system::SHOW_FAILED, posix_error(write_errno));
        }
        // Only ENXIO, meaning no reader yet, is retried, and only until the deadline; any other
        // failure is reported at once.
        if (errno != ENXIO || std::chrono::steady_clock::now() >= deadline)
            return fail(texts::system::SHOW_FAILED, fd.error());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

// The read end is opened nonblocking, so the open does not wait for a writer and later reads
// return EAGAIN instead of blocking when nothing is pending.
Result<OwnedHandle> open_activation_event() {
    auto named = instance_file(".activate");
    if (!named) return fail(texts::system::ACTIVATE_FAILED, named.error());
    const auto& fifo = *named;
    if (auto made = ensure_fifo(fifo); !made)
        return fail(texts::system::ACTIVATE_FAILED, made.error());
    auto fd = open_owned(fifo, O_RDONLY | O_NONBLOCK, true);
    if (!fd) return fail(texts::system::ACTIVATE_FAILED, fd.error());
    return OwnedHandle(*fd, close_fd);
}

// Drains every pending byte in 64-byte reads, so several signals collapse into one true. For
// example, three pending bytes come back in one read, and the next read ends the loop with true. A
// read of 0 (no writer open) or EAGAIN ends the drain; EINTR retries.
Result<bool> take_activation(const OwnedHandle& event) {
    bool signalled = false;
    char buffer[64];
    for (;;) {
        ssize_t got = ::read(static_cast<int>(event.value()), buffer, sizeof buffer);
        if (got > 0) {
            signalled = true;
            continue;
        }
        if (got == 0 || errno == EAGAIN) return signalled;
        if (errno != EINTR) return std::unexpected(last_posix_error());
    }
}

// The exclusive nonblocking flock marks the running copy for as long as its descriptor stays open.
// A busy lock (EWOULDBLOCK) means another copy runs: a background start just returns
// AlreadyRunning, any other start signals that copy first. Any other flock error is reported.
Result<InstanceRole> acquire_instance(const std::vector<std::string>& args) {
    auto lock_file = instance_file(".lock");
    if (!lock_file) return fail(texts::system::session_lock_failed(lock_file.error().full_form()));
    auto lock = open_owned(*lock_file, O_RDWR | O_CREAT, false);
    if (!lock) return fail(texts::system::session_lock_failed(lock.error().full_form()));
    if (::flock(*lock, LOCK_EX | LOCK_NB) != 0) {
        int lock_errno = errno;
        ::close(*lock);
        if (lock_errno != EWOULDBLOCK)
            return fail(texts::system::session_lock_failed(posix_error(lock_errno).full_form()));
        if (has_background_argument(args)) return AlreadyRunning{};
        if (auto signalled = signal_running_copy(); !signalled)
            return std::unexpected(signalled.error());
        return AlreadyRunning{};
    }
    // The lock descriptor is owned only after flock succeeded; closing it releases the lock.
    OwnedHandle mutex(*lock, close_fd);
    // The FIFO's read end is opened only once the lock is held. If this fails, the mutex handle
    // goes out of scope and releases the lock again.
    auto event = open_activation_event();
    if (!event) return std::unexpected(event.error());
    return Primary{std::move(mutex), std::move(*event)};
}

}  // namespace tarvo
