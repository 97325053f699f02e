#include "platform/program.h"

#include <cstdio>
#include <cstdlib>

#include "app/controller.h"
#include "app/startup.h"
#include "app/wiring.h"
#include "build_config.h"

namespace tarvo {

int program_main(const std::vector<std::string>& args) {
    int code = 0;
    {
        auto services = make_real_startup_services();
        code = run_program(args, *services, SERVICE_ORIGIN);
    }
    // The controller joins its update worker; only a controller left running after the tray
    // failed to start can leave a check under way, which uses the HTTP client and the
    // program's statics, so the process then ends here without running the static destructors
    // under it.
    if (running_update_workers() > 0) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}

}  // namespace tarvo
