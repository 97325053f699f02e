/*
 * Finds the background switch among the command-line arguments by exact comparison.
 */
#include "platform/instance.h"

namespace tarvo {

bool has_background_argument(const std::vector<std::string>& args) {
    for (const auto& argument : args)
        if (argument == BACKGROUND_ARGUMENT) return true;
    return false;
}

}  // namespace tarvo
