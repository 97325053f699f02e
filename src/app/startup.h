#pragma once
// From the command line to the end of the run: run mode, single copy, data folder, session
// lock, waiting installer, account, then the controller thread and the tray.

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "account/account.h"
#include "app/controller.h"
#include "app/operations.h"
#include "common/channel.h"
#include "common/user_error.h"
#include "platform/handle.h"
#include "platform/instance.h"
#include "tray_model/messages.h"

namespace tarvo {

struct RunFlags {
    bool background = false;
    bool skip_update = false;
    bool operator==(const RunFlags&) const = default;
};

// Exact, case-sensitive matches anywhere in `args` (program path first).
RunFlags scan_run_flags(const std::vector<std::string>& args);
// Only the argument right after the program path selects the updater.
bool is_updater_start(const std::vector<std::string>& args);

// What startup needs from the rest of the program; wiring.cpp gives the real one.
class StartupServices {
  public:
    virtual ~StartupServices() = default;
    // The updater run; it shows its own failures.
    virtual void apply_update(std::span<const std::string> arguments) = 0;
    virtual Result<InstanceRole> acquire_instance(const std::vector<std::string>& args) = 0;
    virtual Result<void> check_origin(std::string_view origin) = 0;
    virtual Result<std::filesystem::path> local_app_data() = 0;
    virtual Result<void> create_folders(const std::filesystem::path& folder) = 0;
    virtual Result<OwnedHandle> open_session_lock(const std::filesystem::path& data_dir) = 0;
    virtual Result<std::optional<std::filesystem::path>> find_pending_update(
        const std::filesystem::path& data_dir) = 0;
    virtual Result<void> begin_update(const std::filesystem::path& installer) = 0;
    virtual Result<Account> load_account(const std::filesystem::path& data_dir) = 0;
    virtual std::shared_ptr<ControllerOperations> controller_operations() = 0;
    virtual ControllerTiming controller_timing() { return {}; }
    virtual Result<void> run_tray(Sender<TrayCommand> commands, Receiver<ControllerEvent> events,
                                  bool show_on_start) = 0;
    virtual void show_message(std::string_view text, MessageKind kind) = 0;
    // From here on the program's log lines go to the data folder's log file.
    virtual void start_log(const std::filesystem::path& data_dir) { (void)data_dir; }
    // Removes the updater copies earlier updates left in the temporary folder; runs on a thread
    // of its own while the program starts, and ends at `stop`. The updater that started this
    // run may still be ending, so a copy in use is tried again for a while.
    virtual void remove_update_leftovers(std::stop_token stop) { (void)stop; }
};

// Returns the exit code, which is 0 on every path.
int run_program(const std::vector<std::string>& args, StartupServices& services,
                std::string_view service_origin);

}  // namespace tarvo
