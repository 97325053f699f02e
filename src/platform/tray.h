#pragma once

#include "tray_model/messages.h"
#include "common/channel.h"
#include "common/user_error.h"

namespace tarvo {

// The tray on the main thread until the controller says Quit, the system asks the program to
// end, or something fails.
Result<void> run_tray(Sender<TrayCommand> commands, Receiver<ControllerEvent> events,
                      bool show_on_start);

}  // namespace tarvo
