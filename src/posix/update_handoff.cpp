/*
 * Provides the POSIX parts of the update handoff: a per-user update event kept as a small file,
 * processes watched through pidfds, and spawning of the updater, the installer and the relaunched
 * program. UpdateEvent::create makes and locks the event file, UpdateEvent::open attaches to it
 * from another process, signal writes one byte, and wait polls the file size. HandoffProcess
 * either spawns a child (start_updater, start_installer) or attaches to an existing process by id.
 * Its wait polls the pidfd and, for a child, reaps it to keep the status that exit_code reads.
 * Both classes keep their descriptors in a State behind a unique_ptr, so moving them moves
 * ownership.
 */
#include "platform/update_handoff.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <system_error>
#include <thread>

#include "posix/private_folder.h"
#include "posix/system_error.h"
#include "posix/unique_fd.h"

// Passed to posix_spawn so every child gets this process's environment.
extern char** environ;

namespace tarvo {
namespace {

// For program id 42 this is "TarvoDriveUpdate-42" in the private runtime folder, so each id has
// its own event.
Result<std::filesystem::path> event_file(std::uint32_t program_id) {
    auto folder = private_runtime_folder();
    if (!folder) return std::unexpected(folder.error());
    return *folder / ("TarvoDriveUpdate-" + std::to_string(program_id));
}

void close_fd(std::intptr_t fd) {
    ::close(static_cast<int>(fd));
}

// A descriptor that becomes readable when the process ends (Linux 5.3 and later).
Result<int> open_pidfd(pid_t pid) {
    // pidfd_open is called through the raw syscall, which returns -1 and sets errno on failure.
    long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd < 0) return std::unexpected(last_posix_error());
    return static_cast<int>(fd);
}

Result<pid_t> spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
                    bool quiet) {
    std::vector<char*> argv;
    std::string path = program.string();
    argv.push_back(path.data());
    // posix_spawn takes non-const char pointers, so the arguments are copied. The copies and path
    // must outlive the spawn call, which they do as locals.
    std::vector<std::string> copies = args;
    for (auto& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only the standard descriptors go to the updater, the installer or the program.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // A quiet child has its standard input, output and error on /dev/null; otherwise it shares
    // ours.
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = 0;
    // posix_spawn does no PATH search, so program must be a path. It returns an error number
    // instead of setting errno.
    int error = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return std::unexpected(posix_error(error));
    return pid;
}

}  // namespace

Result<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
    // With a null buffer, realpath allocates the result, which is copied and freed. It resolves
    // every link and fails if the path does not exist.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return std::unexpected(last_posix_error());
    std::filesystem::path out(resolved);
    std::free(resolved);
    return out;
}

Result<std::filesystem::path> temporary_folder() {
    std::error_code error;
    auto folder = std::filesystem::temp_directory_path(error);
    if (error) return std::unexpected(posix_error(error.value()));
    return folder;
}

Result<void> copy_new_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code error;
    // With copy_options::none an existing target is an error, so no file is overwritten; a false
    // result without an error code is reported as EEXIST.
    if (!std::filesystem::copy_file(from, to, std::filesystem::copy_options::none, error))
        return std::unexpected(posix_error(error ? error.value() : EEXIST));
    return {};
}

// ---- the update event: a file in the user's private folder, which no other user can plant
// (a named semaphore lives in /dev/shm, where anyone may create the name first). The creator
// holds a lock on it for as long as it lives, so a file left by a program that died is taken
// over; a signal is one byte written into it, and it stays signalled like a manual-reset event.

struct UpdateEvent::State {
    UniqueFd fd;
    std::filesystem::path file;
    // Only the creator unlinks the file when it goes, so an opener closing its side leaves the
    // event in place.
    bool owner = false;
    ~State() {
        if (owner) ::unlink(file.c_str());
    }
};

UpdateEvent::UpdateEvent(std::unique_ptr<State> state) : state_(std::move(state)) {}
UpdateEvent::UpdateEvent(UpdateEvent&&) noexcept = default;
UpdateEvent& UpdateEvent::operator=(UpdateEvent&&) noexcept = default;
UpdateEvent::~UpdateEvent() = default;

std::expected<UpdateEvent, UpdateEvent::CreateFailure> UpdateEvent::create(
    std::uint32_t program_id) {
    auto file = event_file(program_id);
    // A runtime folder that cannot be had is reported as EPERM, with the first field false.
    if (!file) return std::unexpected(CreateFailure{false, static_cast<unsigned long>(EPERM)});
    auto state = std::make_unique<State>();
    state->file = *file;
    state->fd =
        UniqueFd(::open(file->c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    // The name exists. It is reopened and the lock tried: busy means a living creator and yields a
    // CreateFailure with first field true and EEXIST; a lock obtained means a file left by a dead
    // program, which is taken over.
    if (state->fd.get() < 0 && errno == EEXIST) {
        // Held by a living program: an update is under way. Not held: left by one that died.
        state->fd = UniqueFd(::open(file->c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
        if (state->fd.get() >= 0 && ::flock(state->fd.get(), LOCK_EX | LOCK_NB) != 0)
            return std::unexpected(CreateFailure{true, static_cast<unsigned long>(EEXIST)});
        // Truncating clears a signal byte left in the file taken over, so the new event starts
        // unsignalled.
        if (state->fd.get() >= 0 && ::ftruncate(state->fd.get(), 0) != 0)
            return std::unexpected(CreateFailure{false, static_cast<unsigned long>(errno)});
    }
    if (state->fd.get() < 0)
        return std::unexpected(CreateFailure{false, static_cast<unsigned long>(errno)});
    // For a file taken over above, the lock is already held through this descriptor and flock
    // succeeds again. For a new file, EWOULDBLOCK means another process locked it in between.
    if (::flock(state->fd.get(), LOCK_EX | LOCK_NB) != 0)
        return std::unexpected(
            CreateFailure{errno == EWOULDBLOCK, static_cast<unsigned long>(errno)});
    state->owner = true;
    return UpdateEvent(std::move(state));
}

Result<UpdateEvent> UpdateEvent::open(std::uint32_t program_id) {
    auto file = event_file(program_id);
    if (!file) return std::unexpected(file.error());
    auto state = std::make_unique<State>();
    state->file = *file;
    // The opener only needs to signal; it takes no lock, so it never blocks a creator.
    state->fd = UniqueFd(::open(file->c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (state->fd.get() < 0) return std::unexpected(last_posix_error());
    struct stat info {};
    if (::fstat(state->fd.get(), &info) != 0) return std::unexpected(last_posix_error());
    // Only a regular file of this user is accepted, so a planted file of another kind or owner is
    // refused.
    if (!S_ISREG(info.st_mode) || info.st_uid != ::getuid())
        return std::unexpected(posix_error(EPERM));
    return UpdateEvent(std::move(state));
}

bool UpdateEvent::wait(std::chrono::milliseconds limit) {
    // The size is checked every 10 ms until the limit; a zero limit checks once. A nonzero size
    // means signalled, and because nothing truncates it afterwards the event stays signalled. A
    // failing fstat counts as not signalled.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        struct stat info {};
        if (::fstat(state_->fd.get(), &info) != 0) return false;
        if (info.st_size > 0) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

Result<void> UpdateEvent::signal() {
    const char signalled = '1';
    // Writing at offset 0 keeps the file at one byte however many times it is signalled.
    if (::pwrite(state_->fd.get(), &signalled, 1, 0) != 1)
        return std::unexpected(last_posix_error());
    return {};
}

// ---- processes: a pidfd for waiting; a child is also reaped for its exit status

struct HandoffProcess::State {
    pid_t pid = 0;
    OwnedHandle pidfd;
    // True only for processes spawned here, the only ones waitpid can reap for a status.
    bool child = false;
    // The raw waitpid status, set once the child is reaped.
    std::optional<int> status;
    ~State() {
        // A child that was never waited for is reaped here rather than left as a zombie.
        if (child && !status) ::waitpid(pid, nullptr, WNOHANG);
    }
};

HandoffProcess::HandoffProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}
HandoffProcess::HandoffProcess(HandoffProcess&&) noexcept = default;
HandoffProcess& HandoffProcess::operator=(HandoffProcess&&) noexcept = default;
HandoffProcess::~HandoffProcess() = default;

namespace {

Result<HandoffProcess> watch_child(pid_t pid) {
    auto state = std::make_unique<HandoffProcess::State>();
    state->pid = pid;
    state->child = true;
    auto fd = open_pidfd(pid);
    // Without a pidfd the child could not be watched, so it is killed and reaped before the error
    // is returned.
    if (!fd) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return std::unexpected(fd.error());
    }
    state->pidfd = OwnedHandle(*fd, close_fd);
    return HandoffProcess(std::move(state));
}

}  // namespace

Result<HandoffProcess> HandoffProcess::start_updater(const std::filesystem::path& program,
                                                     const std::vector<std::string>& args) {
    auto pid = spawn(program, args, true);
    if (!pid) return std::unexpected(pid.error());
    return watch_child(*pid);
}

Result<HandoffProcess> HandoffProcess::open(std::uint32_t id) {
    // 0 and ids above INT_MAX cannot name a process. They are refused as ESRCH before the cast to
    // pid_t.
    if (id == 0 || id > static_cast<std::uint32_t>(INT_MAX))
        return std::unexpected(posix_error(ESRCH));
    auto fd = open_pidfd(static_cast<pid_t>(id));
    if (!fd) return std::unexpected(fd.error());
    auto state = std::make_unique<State>();
    state->pid = static_cast<pid_t>(id);
    // This process is not our child, so it is never reaped and exit_code stays empty.
    state->pidfd = OwnedHandle(*fd, close_fd);
    return HandoffProcess(std::move(state));
}

Result<std::filesystem::path> HandoffProcess::image_path() const {
    std::error_code error;
    auto path =
        std::filesystem::read_symlink("/proc/" + std::to_string(state_->pid) + "/exe", error);
    if (error) return std::unexpected(posix_error(error.value()));
    return path;
}

bool HandoffProcess::wait(std::chrono::milliseconds limit) {
    pollfd watched{static_cast<int>(state_->pidfd.value()), POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The remaining time is recomputed on each pass, so a poll retried after EINTR still ends
        // at the deadline. For example, with a 100 ms limit and an interruption at 60 ms, the next
        // poll waits about 40 ms; a negative remainder is clamped to 0.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        int ready = ::poll(&watched, 1, static_cast<int>(std::max<long long>(0, left.count())));
        if (ready > 0) break;
        if (ready == 0) return false;
        if (errno != EINTR) return false;
    }
    // The pidfd became readable, so the child has ended and this waitpid returns at once with its
    // status.
    if (state_->child && !state_->status) {
        int status = 0;
        if (::waitpid(state_->pid, &status, 0) == state_->pid) state_->status = status;
    }
    return true;
}

void HandoffProcess::terminate_and_wait() {
    ::syscall(SYS_pidfd_send_signal, static_cast<int>(state_->pidfd.value()), SIGKILL, nullptr, 0);
    wait(std::chrono::hours(1));
}

std::optional<std::uint32_t> HandoffProcess::exit_code() {
    // Empty while not reaped, for a process that is not our child, or when the process was ended
    // by a signal, as after terminate_and_wait.
    if (!state_->status || !WIFEXITED(*state_->status)) return std::nullopt;
    return static_cast<std::uint32_t>(WEXITSTATUS(*state_->status));
}

Result<void> start_program(const std::filesystem::path& program,
                           const std::vector<std::string>& args) {
    // The program runs with our standard descriptors; its pid is not kept.
    auto pid = spawn(program, args, false);
    if (!pid) return std::unexpected(pid.error());
    return {};
}

InstallerStart start_installer(const std::filesystem::path& installer,
                               const std::string& switches) {
    // The stand-in's installer is a shell script; the switches go to it one by one.
    std::vector<std::string> args{installer.string()};
    std::size_t start = 0;
    // The switches are split on single spaces, with no quoting. Runs of spaces give no empty
    // arguments, so "/S  /D=x" becomes "/S" and "/D=x".
    while (start < switches.size()) {
        std::size_t space = switches.find(' ', start);
        if (space == std::string::npos) space = switches.size();
        if (space > start) args.push_back(switches.substr(start, space - start));
        start = space + 1;
    }
    InstallerStart outcome;
    // spawn puts "/bin/sh" as argv[0], followed by the installer path and the switches.
    auto pid = spawn("/bin/sh", args, false);
    if (!pid) {
        outcome.outcome = InstallerStart::Outcome::StartFailed;
        outcome.cause = pid.error();
        return outcome;
    }
    auto process = watch_child(*pid);
    if (!process) {
        // watch_child has already killed and reaped the child, and no cause is set in this case.
        outcome.outcome = InstallerStart::Outcome::NoProcess;
        return outcome;
    }
    outcome.outcome = InstallerStart::Outcome::Started;
    outcome.process.emplace(std::move(*process));
    return outcome;
}

Result<OwnedHandle> hold_for_reading(const std::filesystem::path& file) {
    // Linux has no sharing modes; the descriptor is kept so the file stays the one checked.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_posix_error());
    return OwnedHandle(fd, close_fd);
}

}  // namespace tarvo
