#pragma once
// One running copy per logon session, and the activation signal a later start sends it.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/program_arguments.h"
#include "common/user_error.h"
#include "platform/handle.h"

namespace tarvo {

inline constexpr std::string_view INSTANCE_MUTEX = "Local\\TarvoDrive";
inline constexpr std::string_view ACTIVATION_EVENT = "Local\\TarvoDrive.Activate";
inline constexpr std::string_view ACTIVATION_WINDOW = "TarvoDrive.Activation";

struct Primary {
    OwnedHandle mutex;
    OwnedHandle activation_event;
};
struct AlreadyRunning {};
using InstanceRole = std::variant<Primary, AlreadyRunning>;

// True when some argument, the program path included, is exactly "--background".
bool has_background_argument(const std::vector<std::string>& args);

// `args` is the whole command line, program path first. A later start signals the running copy
// unless it was started with "--background".
Result<InstanceRole> acquire_instance(const std::vector<std::string>& args);

// A handle of its own on the activation signal, for the tray.
Result<OwnedHandle> open_activation_event();

// Looks without waiting; a signal is consumed by seeing it, and several count as one.
Result<bool> take_activation(const OwnedHandle& event);

}  // namespace tarvo
