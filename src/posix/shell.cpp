#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "platform/drives.h"
#include "platform/environment.h"
#include "platform/shell.h"

extern char** environ;

namespace tarvo {

namespace {

// A drive's root as Windows writes it ("K:\\") names the stand-in's drive folder here.
std::string local_target(std::string_view target) {
    bool drive_root_text = target.size() == 3 && target[0] >= 'A' && target[0] <= 'Z' &&
                           target[1] == ':' && target[2] == '\\';
    return drive_root_text ? drive_root(target[0]).string() : std::string(target);
}

}  // namespace

// The program named by BROWSER (run directly, never through a shell), else xdg-open.
Result<void> shell_open(std::string_view target) {
    if (target.find('\0') != std::string_view::npos) return fail("Texto contém caractere nulo.");
    std::string program = non_empty_environment_text("BROWSER").value_or("xdg-open");
    std::string argument = local_target(target);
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
