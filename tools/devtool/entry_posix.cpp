/*
 * POSIX entry point: takes the arguments as given, with no conversion, and runs the shared body.
 */
#include <string>
#include <vector>

#include "devtool.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    return tarvo::devtool::devtool_main_on_standard_streams(args);
}
