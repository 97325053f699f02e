#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <span>
#include <string>
#include <thread>

#include "common/ascii.h"
#include "platform/drives.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/shell.h"
#include "posix/private_folder.h"
#include "texts/system.h"

extern char** environ;

namespace tarvo {

namespace {

// A drive's root as Windows writes it ("K:\\") names the stand-in's drive folder here.
std::string local_target(std::string_view target) {
    bool drive_root_text = target.size() == 3 && target[0] >= 'A' && target[0] <= 'Z' &&
                           target[1] == ':' && target[2] == '\\';
    return drive_root_text ? drive_root(target[0]).string() : std::string(target);
}

bool is_web_address(std::string_view target) {
    return starts_with_ignoring_ascii_case(target, "http://") ||
           starts_with_ignoring_ascii_case(target, "https://");
}

std::string html_attribute(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Every local user can read a command line (/proc/PID/cmdline), and the sign-in address carries
// the client id, state and code challenge with which another user could complete the sign-in
// with his own account. So the browser is given a page in the user's private folder that
// forwards to the address, and only that page's path appears on its command line.
Result<std::string> forwarding_page(std::string_view address) {
    auto folder = private_runtime_folder();
    if (!folder) return std::unexpected(folder.error());
    const auto page = *folder / ("tarvo-drive-" + std::to_string(::getuid()) + "-browser.html");
    const std::string escaped = html_attribute(address);
    const std::string html =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
        "<meta name=\"referrer\" content=\"no-referrer\">"
        "<meta http-equiv=\"refresh\" content=\"0;url=" +
        escaped + "\"><title>Tarvo Drive</title></head><body><a href=\"" + escaped +
        "\">Tarvo Drive</a></body></html>\n";
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(html.data()), html.size());
    if (auto written = write_file_flushed(page, bytes); !written)
        return std::unexpected(written.error());
    return page.string();
}

}  // namespace

// The program named by BROWSER (run directly, never through a shell), else xdg-open.
Result<void> shell_open(std::string_view target) {
    if (target.find('\0') != std::string_view::npos) return fail(texts::system::TEXT_HAS_NUL);
    std::string program = non_empty_environment_text("BROWSER").value_or("xdg-open");
    std::string argument;
    if (is_web_address(target)) {
        auto page = forwarding_page(target);
        if (!page) return std::unexpected(page.error());
        argument = std::move(*page);
    } else {
        argument = local_target(target);
    }
    char* argv[] = {program.data(), argument.data(), nullptr};
    // The browser may outlive a sign-in: it gets no descriptor of ours beyond the standard
    // output and error (a listener it held would keep the callback's port from the next one),
    // and nothing to read from the console's commands.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    int error = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return fail(texts::system::shell_open_failed(error));
    // Nobody waits for the browser; the reaper only keeps it from lingering as a zombie.
    std::thread([pid] {
        int status = 0;
        waitpid(pid, &status, 0);
    }).detach();
    return {};
}

}  // namespace tarvo
