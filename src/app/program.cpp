/*
 * Runs startup with the real services and the built-in service origin, and returns its exit code.
 */
#include "platform/program.h"

#include "app/startup.h"
#include "app/wiring.h"
#include "build_config.h"

namespace tarvo {

int program_main(const std::vector<std::string>& args) {
    auto services = make_real_startup_services();
    return run_program(args, *services, SERVICE_ORIGIN);
}

}  // namespace tarvo
