#include "platform/tray.h"

namespace tarvo {

// The notification-area tray of Windows is not part of this version yet; saying so beats a
// program that runs with no way to reach it.
Result<void> run_tray(Sender<TrayCommand>, Receiver<ControllerEvent>, bool) {
    return fail("A bandeja do Windows ainda não está disponível nesta versão.");
}

}  // namespace tarvo
