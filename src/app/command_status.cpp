/*
 * Builds the tray Status shown while a command runs and once it ends, taking the drive's
 * pending-file count from the mount when one exists and zero otherwise.
 */
#include "app/command_status.h"

#include "texts/status.h"

namespace tarvo {

Status status_during_command(const Mount* mount, bool signed_in) {
    return Status{texts::status::WAIT, mount != nullptr, signed_in, true,
                  mount ? mount->files_pending() : 0};
}

Status status_after_command(const Mount* mount, bool signed_in, bool connection_expired) {
    // With a drive running, a service that gave no answer outranks the drive-letter text.
    if (mount)
        return Status{mount->service_lost() ? std::string(texts::status::SERVICE_UNREACHABLE)
                                            : texts::status::connected(mount->drive_letter()),
                      true, signed_in, false, mount->files_pending()};
    // With no drive, a refused credential shows the expiry text instead of the connect hint.
    return Status{connection_expired ? texts::status::CONNECTION_EXPIRED
                                     : texts::status::DISCONNECTED_CLICK_CONNECT,
                  false, signed_in, false};
}

}  // namespace tarvo
