#pragma once
// The one way this program starts another on Windows: rclone, the updater copy and the program
// itself all go through launch_process, with one quoting of their arguments.

#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/user_error.h"
#include "platform/handle.h"

namespace tarvo {

enum class LaunchConsole {
    // No window; standard input and error on the null device, standard output on `output` (the
    // null device when there is none). The child inherits those handles and nothing else.
    Hidden,
    // Standard handles as this process has them; nothing is inherited.
    Inherited,
};

struct ProcessLaunch {
    std::filesystem::path program;
    std::vector<std::string> arguments;
    LaunchConsole console = LaunchConsole::Hidden;
    // Hidden only: where standard output goes; not owned.
    HANDLE output = nullptr;
    // A CREATE_UNICODE_ENVIRONMENT block, not owned; null: this process's own environment.
    const wchar_t* environment = nullptr;
    // The first thread waits for ResumeThread.
    bool suspended = false;
};

struct LaunchedProcess {
    OwnedHandle process;
    OwnedHandle thread;
    unsigned long id = 0;
};

// `argument` appended as one argument that CommandLineToArgvW and the C runtime read back
// exactly: quoted when it is empty or holds white space or a quote, backslashes doubled where
// they come before a quote.
void append_argument(std::wstring& line, std::wstring_view argument);

// The command line that CommandLineToArgvW reads back as `program` and then `arguments`.
Result<std::wstring> command_line(const std::filesystem::path& program,
                                  const std::vector<std::string>& arguments);

Result<LaunchedProcess> launch_process(const ProcessLaunch& launch);

// Ends `process` at once. A refusal counts as success only when the process has ended anyway
// (Windows refuses to end a process that has already ended).
Result<void> end_process(HANDLE process);

// Waits without a time limit for `process` to end.
Result<void> wait_for_process(HANDLE process);

// end_process, then wait_for_process; it never waits for a process it could not end.
Result<void> end_process_and_wait(HANDLE process);

}  // namespace tarvo
