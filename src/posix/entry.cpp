#include <string>
#include <vector>

#include "app/program.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    return tarvo::program_main(args);
}
