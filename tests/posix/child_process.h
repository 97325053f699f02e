/*
 * Starts a program with its standard input and output on pipes, so a test can write lines to it
 * and read its replies line by line within time limits. The constructor spawns the child and keeps
 * the parent's pipe ends. read_line buffers output and hands out whole lines, and the read_until
 * helpers build on it. wait_exit reaps the child and caches its code, and the destructor kills any
 * child that has not been reaped.
 */
#pragma once
// A child program with its standard input and output on pipes, for driving the console tray.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace tarvo::test {

class ChildProcess {
  public:
    ChildProcess(const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env_changes) {
        int in[2], out[2];
        // Both pipes are close-on-exec, so the child keeps only the ends duplicated onto its
        // standard input and output, because dup2 targets do not inherit that flag.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);

        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string entry(*e);
            // An inherited entry is dropped when its name is a key in env_changes, so a change
            // replaces it rather than duplicating it, e.g. HOME=/a with change HOME=/b leaves only
            // HOME=/b.
            if (!env_changes.contains(entry.substr(0, entry.find('=')))) env.push_back(entry);
        }
        for (const auto& [key, value] : env_changes) env.push_back(key + "=" + value);
        std::vector<char*> argv, envp;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        // posix_spawn does no PATH search, so args[0] must be a path to the program.
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
    }
    ~ChildProcess() {
        // Closing input first lets a child that waits for end of input finish before stdout is
        // closed.
        close_input();
        if (stdout_ >= 0) ::close(stdout_);
        // A child already reaped by wait_exit is not signalled, since its pid may have been
        // reused.
        if (pid_ > 0 && !exit_code_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    void write_line(const std::string& line) {
        std::string data = line + "\n";
        [[maybe_unused]] ssize_t ignored = ::write(stdin_, data.data(), data.size());
    }
    void close_input() {
        if (stdin_ >= 0) ::close(stdin_);
        stdin_ = -1;
    }

    // The next line, or nothing at the end of output or after `patience`.
    std::optional<std::string> read_line(
        std::chrono::milliseconds patience = std::chrono::seconds(10)) {
        auto deadline = std::chrono::steady_clock::now() + patience;
        for (;;) {
            auto end = buffer_.find('\n');
            if (end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                // The newline is consumed but not returned, and the line is also recorded in
                // `lines`.
                buffer_.erase(0, end + 1);
                lines.push_back(line);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd wait{stdout_, POLLIN, 0};
            // A poll timeout loops back, where the spent deadline then returns nothing.
            if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[4096];
            ssize_t got = ::read(stdout_, chunk, sizeof chunk);
            // End of file or a read error returns nothing, and any unterminated text stays in
            // buffer_.
            if (got <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
    }

    // Reads until a line equal to `wanted`; false when it never came.
    bool read_until(const std::string& wanted,
                    std::chrono::milliseconds patience = std::chrono::seconds(10)) {
        return read_until_line([&](const std::string& line) { return line == wanted; }, patience);
    }

    // Reads until a line that begins with `prefix`; false when none came.
    bool read_until_prefix(const std::string& prefix,
                           std::chrono::milliseconds patience = std::chrono::seconds(10)) {
        return read_until_line([&](const std::string& line) { return line.starts_with(prefix); },
                               patience);
    }

    template <class Match>
    bool read_until_line(Match matches, std::chrono::milliseconds patience) {
        // One deadline covers all lines, and each read_line gets only the time that is left.
        auto deadline = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < deadline) {
            auto line = read_line(std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now()));
            if (!line) return false;
            if (matches(*line)) return true;
        }
        return false;
    }

    // The exit code, or nothing when it has not ended within `patience`.
    std::optional<int> wait_exit(std::chrono::milliseconds patience = std::chrono::seconds(10)) {
        auto deadline = std::chrono::steady_clock::now() + patience;
        while (!exit_code_) {
            int status = 0;
            pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                // A child ended by a signal is reported as 128 plus the signal, e.g. SIGKILL (9)
                // gives 137.
                exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) break;
            ::usleep(10000);
        }
        return exit_code_;
    }

    // Every line that read_line returned, in order, including lines skipped by the read_until
    // helpers.
    std::vector<std::string> lines;

  private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    std::string buffer_;
    std::optional<int> exit_code_;
};

}  // namespace tarvo::test
