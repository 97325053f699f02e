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
    // An update check still under way uses the HTTP client and the program's statics; it is
    // never joined, so the process ends here without running the static destructors under it.
    if (running_update_workers() > 0) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}

}  // namespace tarvo
