#pragma once
// The thread that owns the connection: runs the tray's commands one at a time, polls the drive
// while idle and schedules update checks on a worker of their own.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "account/account.h"
#include "tray_model/messages.h"
#include "app/operations.h"
#include "common/channel.h"
#include "common/user_error.h"

namespace tarvo {

struct ControllerTiming {
    std::chrono::steady_clock::duration idle_wait = std::chrono::seconds(3);
    std::chrono::steady_clock::duration update_interval = std::chrono::seconds(21600);
};

struct ControllerSetup {
    std::filesystem::path data_dir;
    Account account;
    Receiver<TrayCommand> commands;
    Sender<ControllerEvent> events;
    bool background = false;
    std::shared_ptr<ControllerOperations> operations;
    std::string service_origin;
    ControllerTiming timing;
};

// Nothing after Exit or when the tray has gone; an error only when the drive process can no
// longer be watched.
Result<void> run_controller(ControllerSetup setup);

// Update-check workers that have not finished yet. The controller stops and joins its worker
// when it ends; only a controller left running after a failed tray leaves one behind (see
// program_main).
std::size_t running_update_workers();

// The check a saved credential must pass before the drive is mounted with it.
Result<void> check_credential(const Credential& credential, std::string_view service_origin);

}  // namespace tarvo
