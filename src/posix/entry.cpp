#include <signal.h>

#include <string>
#include <vector>

#include "platform/program.h"

int main(int argc, char** argv) {
    // A reader that went away must not end the program in the middle of its work.
    ::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> args(argv, argv + argc);
    return tarvo::program_main(args);
}
