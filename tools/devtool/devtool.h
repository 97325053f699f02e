#pragma once
// tarvo-devtool: developer commands over the program's building blocks, one subcommand each.

#include <functional>
#include <span>
#include <string_view>
#include <string>
#include <vector>

namespace tarvo::devtool {

// What a command writes; the entry point sends it to the process's streams unchanged.
struct Output {
    std::string out;
    std::string err;
    // Set by the entry point: writes standard output at once, for commands that keep running.
    std::function<void(std::string_view)> live;
};

// `args` are the words after the subcommand's name. Returns the exit code.
using Command = int (*)(std::span<const std::string> args, Output& output);

struct CommandEntry {
    const char* name;
    const char* usage;  // the arguments, for the help text
    Command run;
};

// `args` as the process received them, program path first.
int devtool_main(std::span<const std::string> args, Output& output);

// devtool_main on the process's own standard output and error; the entry points' one body.
int devtool_main_on_standard_streams(std::span<const std::string> args);

int url_command(std::span<const std::string> args, Output& output);
int sign_command(std::span<const std::string> args, Output& output);
int ponte_command(std::span<const std::string> args, Output& output);
int inspect_cache_command(std::span<const std::string> args, Output& output);
int check_update_command(std::span<const std::string> args, Output& output);
int verify_installer_command(std::span<const std::string> args, Output& output);

}  // namespace tarvo::devtool
