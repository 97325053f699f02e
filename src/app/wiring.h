#pragma once
// The one place where the real operations of the other subsystems are put together. A
// subsystem that lands replaces its stand-in here and nowhere else.

#include <memory>

#include "app/operations.h"
#include "app/startup.h"

namespace tarvo {

std::shared_ptr<ControllerOperations> make_real_controller_operations();
std::unique_ptr<StartupServices> make_real_startup_services();

}  // namespace tarvo
