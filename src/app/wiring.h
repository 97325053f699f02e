#pragma once
// The one place where the real operations of the other subsystems are put together. A
// subsystem that lands replaces its stand-in here and nowhere else.

#include <memory>

#include "app/operations.h"
#include "app/startup.h"

namespace tarvo {

std::shared_ptr<ControllerOperations> make_real_controller_operations();
std::unique_ptr<StartupServices> make_real_startup_services();

// The built-in origin in one of the two accepted forms: https with a host and nothing else, or
// http on 127.0.0.1 with an optional port.
Result<void> check_origin_form(std::string_view origin);

}  // namespace tarvo
