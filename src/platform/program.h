#pragma once

#include <string>
#include <vector>

namespace tarvo {

// The whole program after the platform entry point has turned the command line into UTF-8
// arguments (program path first). Returns the process exit code. The entry points of
// src/windows and src/posix call it; src/app/program.cpp defines it.
int program_main(const std::vector<std::string>& args);

}  // namespace tarvo
