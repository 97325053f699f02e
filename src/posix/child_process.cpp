/*
 * Starts child programs on Linux with fork and execve and tracks them by process id. spawn builds
 * the whole exec image before forking, wires the child's standard input and error to /dev/null and
 * its output to either /dev/null or a pipe, and learns whether execve succeeded through a
 * close-on-exec report pipe. ChildProcess caches the exit code once waitpid reaps the child, so
 * poll, wait and terminate do not touch the id with waitpid or kill after that. run_child_to_end
 * reads captured output to its end before reaping, and supervise_child returns a handle whose
 * closing kills the child's process group.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "posix/system_error.h"
#include "posix/unique_fd.h"

extern char** environ;

namespace tarvo {
namespace {

// Both ends are close-on-exec; first is the read end, second the write end. A child keeps an end
// past execve only where dup2 copies it onto descriptor 0, 1 or 2.
Result<std::pair<UniqueFd, UniqueFd>> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(last_posix_error());
    return std::pair<UniqueFd, UniqueFd>(UniqueFd(fds[0]), UniqueFd(fds[1]));
}

// A text without '=' is all name: find gives npos, and substr then keeps the whole text.
std::string_view variable_name(std::string_view entry) {
    return entry.substr(0, entry.find('='));
}

// Everything execve needs, made before fork: the child may only make async-signal-safe calls.
struct ExecImage {
    std::string program;
    std::vector<std::string> arguments;
    std::vector<SecretString> environment;  // "NAME=VALUE"; the values may be secrets
    std::vector<char*> argv;
    std::vector<char*> envp;
};

// Inherited variables come first, minus those the command removes or sets itself; then the
// command's own, where a name set twice keeps only its last value (A=1 then A=2 gives just "A=2").
// argv and envp are filled last, once the string vectors stop growing, because they point into
// those strings.
ExecImage exec_image(const ChildCommand& command) {
    ExecImage image;
    image.program = command.program.string();
    image.arguments.push_back(image.program);
    image.arguments.insert(image.arguments.end(), command.arguments.begin(),
                           command.arguments.end());
    auto set_later = [&](std::string_view name) {
        for (const auto& [set_name, value] : command.variables)
            if (set_name == name) return true;
        return false;
    };
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        std::string_view name = variable_name(text);
        if (removes_inherited_variable(command, name) || set_later(name)) continue;
        image.environment.emplace_back(text);
    }
    for (std::size_t i = 0; i < command.variables.size(); ++i) {
        const auto& [name, value] = command.variables[i];
        bool replaced_later = false;
        for (std::size_t k = i + 1; k < command.variables.size(); ++k)
            replaced_later = replaced_later || command.variables[k].first == name;
        if (replaced_later) continue;
        SecretString entry;
        entry.reserve(name.size() + 1 + value.size());
        entry.append(name).append("=").append(value.view());
        image.environment.push_back(std::move(entry));
    }
    for (auto& argument : image.arguments) image.argv.push_back(argument.data());
    image.argv.push_back(nullptr);
    for (auto& entry : image.environment) image.envp.push_back(entry.data());
    image.envp.push_back(nullptr);
    return image;
}

struct Spawned {
    pid_t pid;
    UniqueFd output;  // read end of the child's standard output, when captured
};

// Starts the child in a process group of its own that dies with this program. The exec
// failure comes back through a close-on-exec pipe, so a missing program fails here.
Result<Spawned> spawn(const ChildCommand& command, bool capture_output) {
    ExecImage image = exec_image(command);
    UniqueFd null_device(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (null_device.get() < 0) return std::unexpected(last_posix_error());
    auto report = make_pipe();
    if (!report) return std::unexpected(report.error());
    std::pair<UniqueFd, UniqueFd> output;
    if (capture_output) {
        auto made = make_pipe();
        if (!made) return std::unexpected(made.error());
        output = std::move(*made);
    }
    // The parent's id and the descriptor limit are read here, before fork, where any call is
    // allowed; the limit caps the fallback loop at 65536 descriptors when sysconf fails or reports
    // more.
    const pid_t parent = ::getpid();
    const int stdout_fd = capture_output ? output.second.get() : null_device.get();
    const int report_fd = report->second.get();
    const long open_max = ::sysconf(_SC_OPEN_MAX);
    const int descriptor_limit =
        open_max > 0 && open_max < 65536 ? static_cast<int>(open_max) : 65536;

    pid_t pid = ::fork();
    if (pid < 0) return std::unexpected(last_posix_error());
    if (pid == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal will ever come, so the
        // child quits at once.
        if (::getppid() != parent) ::_exit(127);
        // The signal mask survives fork and execve; the program starts with nothing blocked.
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // dup2 leaves descriptors 0, 1 and 2 without close-on-exec, so these copies outlive execve
        // while the original pipe ends do not.
        if (::dup2(null_device.get(), 0) < 0 || ::dup2(stdout_fd, 1) < 0 ||
            ::dup2(null_device.get(), 2) < 0) {
            int error = errno;
            (void)!::write(report_fd, &error, sizeof error);
            ::_exit(127);
        }
        // The child gets its three standard descriptors and nothing else of this program
        // (listeners, connections, files), whatever another thread opened without
        // close-on-exec; the report pipe stays open until the exec itself.
        if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
            for (int fd = 3; fd < descriptor_limit; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::execve(image.program.c_str(), image.argv.data(), image.envp.data());
        // Reached only when execve failed: its errno goes to the parent, which then reaps exit
        // status 127.
        int error = errno;
        (void)!::write(report_fd, &error, sizeof error);
        ::_exit(127);
    }
    ::setpgid(pid, pid);  // also here, so the group exists before anyone signals it
    // The parent's copy of the environment, secrets included, is no longer needed once the child
    // has its own.
    image.environment.clear();
    // The parent's write ends must close, or the reads would never see end of file: the report
    // pipe ends at the child's exec, the output pipe when the child and its descendants close it.
    report->second.reset();
    output.second.reset();
    int error = 0;
    ssize_t got;
    do {
        got = ::read(report->first.get(), &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    // A whole int means dup2 or execve failed; the child has exited, so it is reaped before the
    // error returns. Zero bytes mean the exec closed the pipe and succeeded.
    if (got == static_cast<ssize_t>(sizeof error)) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return std::unexpected(posix_error(error));
    }
    return Spawned{pid, std::move(output.first)};
}

// As a shell reports it: exit 3 gives 3, death by signal 9 gives 137; anything else gives -1.
long exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// The pid handle has nothing to close.
void no_close(std::intptr_t) {}

// A negative id signals every process in the group that the child leads.
void kill_group(std::intptr_t group) {
    ::kill(-static_cast<pid_t>(group), SIGKILL);
}

}  // namespace

Result<ChildProcess> ChildProcess::start(const ChildCommand& command) {
    auto spawned = spawn(command, false);
    if (!spawned) return std::unexpected(spawned.error());
    ChildProcess child;
    child.process_ = OwnedHandle(spawned->pid, no_close);
    child.id_ = spawned->pid;
    return child;
}

Result<ChildProcess> ChildProcess::start_suspended(const ChildCommand& command) {
    return start(command);
}

Result<void> ChildProcess::resume() {
    return {};
}

// Cached once reaped; with WNOHANG, waitpid returns 0 while the child still runs, which becomes an
// empty optional.
Result<std::optional<long>> ChildProcess::poll() {
    if (exit_code_) return exit_code_;
    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(static_cast<pid_t>(id_), &status, WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return std::unexpected(last_posix_error());
    if (got == 0) return std::optional<long>();
    exit_code_ = exit_code_of(status);
    return exit_code_;
}

Result<long> ChildProcess::wait() {
    if (exit_code_) return *exit_code_;
    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(static_cast<pid_t>(id_), &status, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return std::unexpected(last_posix_error());
    exit_code_ = exit_code_of(status);
    return *exit_code_;
}

void ChildProcess::terminate() {
    // Once reaped, the id may belong to another process.
    if (!exit_code_) ::kill(static_cast<pid_t>(id_), SIGKILL);
}

Result<OwnedHandle> supervise_child(const ChildProcess& child) {
    // The child leads its own group (made before exec), and the parent-death signal ends it
    // with the program; closing the handle ends the whole group.
    return OwnedHandle(child.id(), kill_group);
}

// Output is read until end of file, which comes once every holder of the pipe's write end has
// closed it; only then is the child reaped. A read error still waits for the child, and an error
// from waitpid wins over it.
Result<ChildRun> run_child_to_end(const ChildCommand& command) {
    auto spawned = spawn(command, true);
    if (!spawned) return std::unexpected(spawned.error());
    ChildRun run;
    std::uint8_t buffer[65536];
    std::optional<UserError> read_error;
    for (;;) {
        ssize_t got = ::read(spawned->output.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            read_error = last_posix_error();
            break;
        }
        if (got == 0) break;
        run.output.insert(run.output.end(), buffer, buffer + got);
    }
    spawned->output.reset();
    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(spawned->pid, &status, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return std::unexpected(last_posix_error());
    if (read_error) return std::unexpected(*read_error);
    run.exit_code = exit_code_of(status);
    return run;
}

// On Linux this /proc link names the running executable.
Result<std::filesystem::path> own_executable_path() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::unexpected(posix_error(error.value()));
    return path;
}

std::uint32_t current_process_id() {
    return static_cast<std::uint32_t>(::getpid());
}

}  // namespace tarvo
