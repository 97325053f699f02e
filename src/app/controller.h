#pragma once
// The thread that owns the connection: runs the tray's commands one at a time, polls the drive
// while idle and schedules update checks on a worker of their own.

#include <chrono>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>

#include "account/account.h"
#include "app/operations.h"
#include "common/channel.h"
#include "common/user_error.h"
#include "tray_model/messages.h"

namespace tarvo {

struct ControllerTiming {
    std::chrono::steady_clock::duration idle_wait = std::chrono::seconds(3);
    std::chrono::steady_clock::duration update_interval = std::chrono::seconds(21600);
    // After a start the service gave no answer to, how often it is asked whether it answers
    // again, to connect then with the saved connection.
    std::chrono::steady_clock::duration service_retry_every = std::chrono::seconds(15);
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

// Nothing after Exit, when the tray has gone or when `stop` is requested; an error only when
// the drive process can no longer be watched. A stop ends the run as a gone tray does: the
// drive quits leaving what waits for upload in the cache, and the update check under way is
// stopped and joined before this returns.
Result<void> run_controller(ControllerSetup setup, std::stop_token stop = {});

// The check a saved credential must pass before the drive is mounted with it.
Result<void> check_credential(const Credential& credential, std::string_view service_origin);

}  // namespace tarvo
