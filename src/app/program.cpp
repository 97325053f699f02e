#include "app/program.h"

namespace tarvo {

int program_main(const std::vector<std::string>&) {
    // Startup, the controller and the tray join here as they are built.
    return 0;
}

}  // namespace tarvo
