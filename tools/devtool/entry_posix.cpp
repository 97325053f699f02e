#include <cstdio>
#include <string>
#include <vector>

#include "devtool.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    tarvo::devtool::Output output;
    output.live = [](std::string_view text) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    };
    int code = tarvo::devtool::devtool_main(args, output);
    std::fwrite(output.out.data(), 1, output.out.size(), stdout);
    std::fwrite(output.err.data(), 1, output.err.size(), stderr);
    return code;
}
