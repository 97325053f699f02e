#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "platform/shell.h"

extern char** environ;

namespace tarvo {

// The program named by BROWSER (run directly, never through a shell), else xdg-open.
Result<void> shell_open(std::string_view target) {
    if (target.find('\0') != std::string_view::npos) return fail("Texto contém caractere nulo.");
    const char* browser = std::getenv("BROWSER");
    std::string program = (browser != nullptr && *browser != '\0') ? browser : "xdg-open";
    std::string argument(target);
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    int error = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
    if (error != 0) return fail(shell_open_failure(error));
    // Nobody waits for the browser; the reaper only keeps it from lingering as a zombie.
    std::thread([pid] {
        int status = 0;
        waitpid(pid, &status, 0);
    }).detach();
    return {};
}

}  // namespace tarvo
