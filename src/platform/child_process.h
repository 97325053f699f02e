#pragma once
// Child programs the drive runs (rclone), started without a window and with an environment of
// our own making, so secrets travel only in the child's environment.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/secret.h"
#include "common/user_error.h"
#include "platform/handle.h"
#include "platform/own_process.h"

namespace tarvo {

struct ChildCommand {
    std::filesystem::path program;
    // Each one a separate argument of its own, quoted as the platform needs.
    std::vector<std::string> arguments;
    // Inherited variables whose name, with its ASCII letters in upper case, begins with this
    // prefix are not passed on. Empty: every inherited variable is passed on.
    std::string removed_prefix;
    // Set after the removal, in this order (a later one replaces an earlier one of that name).
    std::vector<std::pair<std::string, SecretString>> variables;
};

// Whether an inherited variable named `name` stays out of a child started with `command`.
bool removes_inherited_variable(const ChildCommand& command, std::string_view name);

class ChildProcess {
  public:
    // Started without a window, standard input, output and error on the null device. On Linux
    // it leads a process group of its own and dies with the program.
    static Result<ChildProcess> start(const ChildCommand& command);
    // Like `start`, but on Windows the child runs no instruction until `resume`, so that
    // `supervise_child` puts it in its job before it can start anything of its own. The Linux
    // child leads its own group from before exec already, and runs at once.
    static Result<ChildProcess> start_suspended(const ChildCommand& command);

    ChildProcess(ChildProcess&&) noexcept = default;
    ChildProcess& operator=(ChildProcess&&) noexcept = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Does not end the child: its owner terminates and waits first.
    ~ChildProcess() = default;

    // Without waiting: the exit code once the child has ended, nothing while it runs.
    Result<std::optional<long>> poll();
    // Waits without a time limit for the child to end; its exit code.
    Result<long> wait();
    // Asks the system to end the child at once; a refusal for a child that has already ended
    // is no failure, any other one is what the next `wait` returns.
    void terminate();
    // Lets a child started suspended run.
    Result<void> resume();

    // The system's handle of the process (a HANDLE on Windows, the process id on Linux).
    std::intptr_t native_handle() const { return process_.value(); }
    long id() const { return id_; }

  private:
    ChildProcess() = default;

    OwnedHandle process_;
    OwnedHandle thread_;
    long id_ = 0;
    std::optional<long> exit_code_;
    // Why the system refused to end the child; `wait` answers with it rather than waiting for
    // a child that may never end.
    std::optional<UserError> terminate_failure_;
};

// Puts a child started suspended in a job whose processes end when its last handle is closed:
// the child (and anything it starts) cannot outlive the returned handle or the program.
Result<OwnedHandle> supervise_child(const ChildProcess& child);

struct ChildRun {
    long exit_code = 0;
    // Everything the child wrote to its standard output.
    std::vector<std::uint8_t> output;
};

// Runs `command` to its end without a time limit, standard output captured, standard input
// and error on the null device; on Windows inside a job of its own from its first
// instruction, so nothing it starts outlives the run or the program.
Result<ChildRun> run_child_to_end(const ChildCommand& command);

}  // namespace tarvo
