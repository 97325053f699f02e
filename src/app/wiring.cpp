/*
 * Builds the real operations that startup and the controller call through their interfaces.
 * RcloneDrive wraps a DriveMount as the controller's Mount. RealControllerOperations and
 * RealStartupServices mostly forward each call to the free function of the same name, supplying
 * the built-in service or the built-in update options where those functions need them. The two
 * factory functions at the end are the only way out of this file: each call gives a new object.
 */
#include "app/wiring.h"

#include "auth/credential.h"
#include "auth/login.h"
#include "auth/service.h"
#include "common/utf8.h"
#include "log/log.h"
#include "log/log_file.h"
#include "mount/cache_inspection.h"
#include "mount/cache_recovery.h"
#include "mount/connect.h"
#include "platform/autostart.h"
#include "platform/files.h"
#include "platform/message.h"
#include "platform/session.h"
#include "platform/shell.h"
#include "platform/tray.h"
#include "platform/update_handoff.h"
#include "update/handoff.h"
#include "update/leftovers.h"
#include "update/update.h"

namespace tarvo {
namespace {

// The controller's view of a running drive.
class RcloneDrive final : public Mount {
  public:
    // Takes sole ownership of the mount. Every override forwards to it, and stuck_uploads also
    // converts the result's type.
    explicit RcloneDrive(std::unique_ptr<DriveMount> mount) : mount_(std::move(mount)) {}
    char drive_letter() const override { return mount_->letter(); }
    Result<std::string> status_text() override { return mount_->status_text(); }
    Result<std::vector<StuckUpload>> stuck_uploads() override {
        // A failure to read the uploads passes through unchanged. On success each failing upload's
        // path and reason are moved into a StuckUpload, so the mount's list is consumed.
        auto failing = mount_->failing_uploads();
        if (!failing) return std::unexpected(failing.error());
        std::vector<StuckUpload> stuck;
        for (auto& upload : *failing)
            stuck.push_back({std::move(upload.path), std::move(upload.reason)});
        return stuck;
    }
    std::vector<std::string> take_notices() override { return mount_->take_notices(); }
    bool service_lost() const override { return mount_->service_lost(); }
    Result<void> stop() override { return mount_->stop(); }
    Result<bool> exited() override { return mount_->exited(); }
    void kill_and_wait() override { mount_->kill_and_wait(); }
    std::uint64_t files_pending() const override { return mount_->files_pending(); }
    Result<void> quit_leaving_pending() override { return mount_->quit_leaving_pending(); }
    bool stop_refused_for_pending() const override { return mount_->stop_refused_for_pending(); }
    bool credential_refused() override { return mount_->credential_refused(); }

  private:
    // Owned here, so destroying the adapter destroys the running mount with it.
    std::unique_ptr<DriveMount> mount_;
};

class RealControllerOperations final : public ControllerOperations {
  public:
    Result<void> login(Account& account, const std::filesystem::path& data_dir,
                       std::stop_token stop) override {
        // The login flow opens pages through the free shell_open function. The tarvo:: prefix
        // picks the free function over this class's own override of the same name.
        LoginEnvironment environment{built_in_service(), &tarvo::shell_open};
        return tarvo::login(environment, account, data_dir, std::move(stop));
    }
    Result<std::unique_ptr<Mount>> connect_drive(
        const std::filesystem::path& data_dir, const Credential& credential,
        std::optional<RefusedCacheFile>& refused) override {
        // Cleared first, so the caller never sees a refusal left over from an earlier call.
        refused.reset();
        std::optional<RefusedCacheEntry> refused_file;
        // The empty braces pass default options. refused_file is filled only when the cache check
        // refuses a file by name.
        auto mount = tarvo::connect_drive(data_dir, credential, {}, &refused_file);
        if (!mount) {
            // On a failure without a named file, `refused` stays empty and only the error goes
            // back.
            if (refused_file)
                refused =
                    RefusedCacheFile{cache_root_of(data_dir, credential), refused_file->relative,
                                     drive_path_of(refused_file->relative),
                                     std::string(refusal_words(refused_file->why))};
            return std::unexpected(mount.error());
        }
        // Only a successful connection is wrapped for the controller.
        return std::make_unique<RcloneDrive>(std::move(*mount));
    }
    Result<std::filesystem::path> recovery_folder(const std::filesystem::path& data_dir) override {
        auto root = recovered_files_root(data_dir);
        if (!root) return std::unexpected(root.error());
        // The subfolder's name comes from the local time, under the recovered-files root. A
        // failure to find that root is returned unchanged.
        return *root / utf8_path(local_time_folder_name());
    }
    Result<void> move_refused_file(const RefusedCacheFile& file,
                                   const std::filesystem::path& folder) override {
        // Uses the cache root and relative path recorded when the connection was refused, not the
        // drive path.
        return tarvo::move_refused_file(file.cache_root, file.relative, folder);
    }
    Result<bool> inspect_cache(const std::filesystem::path& cache_root) override {
        return tarvo::inspect_cache(cache_root);
    }
    bool service_answers(std::string_view origin) override {
        // If no client can be made, the service counts as not answering.
        auto client = new_http_client();
        if (!client) return false;
        // A HEAD request to the origin's root, with a five-second limit on the whole exchange.
        HttpRequest request{.method = "HEAD", .url = std::string(origin) + "/"};
        request.total_timeout = std::chrono::seconds(5);
        // Any answer, a refusal too: only one that never comes means the service is away.
        return (*client)->send(request).has_value();
    }
    Result<bool> other_accounts_pending(const std::filesystem::path& data_dir,
                                        std::string_view user_id) override {
        return tarvo::other_accounts_pending(data_dir, user_id);
    }
    Result<void> sign_out(Account& account, const std::filesystem::path& data_dir) override {
        // Uses the same built-in service that login uses.
        return tarvo::sign_out(built_in_service(), account, data_dir);
    }
    Result<void> forget_credential(Account& account,
                                   const std::filesystem::path& data_dir) override {
        return tarvo::forget_credential(account, data_dir);
    }
    Result<void> set_autostart(bool on) override { return tarvo::set_autostart(on); }
    Result<void> shell_open(std::string_view target) override { return tarvo::shell_open(target); }
    Result<std::optional<std::filesystem::path>> check_for_update(
        const std::filesystem::path& data_dir, std::string_view origin,
        std::stop_token stop) override {
        auto options = built_in_update_options();
        // The stop token is copied into the callback, so check_for_update can ask whether the
        // controller was told to stop.
        options.stopped = [stop] { return stop.stop_requested(); };
        return tarvo::check_for_update(data_dir, origin, options);
    }
};

class RealStartupServices final : public StartupServices {
  public:
    void remove_update_leftovers(std::stop_token stop) override {
        // Without a temporary folder there is nothing to search. This is logged as a warning and
        // the clean-up ends early.
        auto temporary = temporary_folder();
        if (!temporary) {
            log_warning("update",
                        "pasta temporária desconhecida: " + temporary.error().full_form());
            return;
        }
        (void)remove_updater_folders(*temporary, std::move(stop));
    }
    void apply_update(std::span<const std::string> arguments) override {
        // Failures are shown from here, since the updater run reports its own problems.
        auto applied = tarvo::apply_update(arguments, built_in_update_options());
        if (!applied) show_message(applied.error().full_form(), MessageKind::Error);
    }
    Result<InstanceRole> acquire_instance(const std::vector<std::string>& args) override {
        return tarvo::acquire_instance(args);
    }
    Result<void> check_origin(std::string_view origin) override {
        return tarvo::check_origin(origin);
    }
    Result<std::filesystem::path> local_app_data() override { return tarvo::local_app_data(); }
    Result<void> create_folders(const std::filesystem::path& folder) override {
        return tarvo::create_folders(folder);
    }
    Result<OwnedHandle> open_session_lock(const std::filesystem::path& data_dir) override {
        return tarvo::open_session_lock(data_dir);
    }
    Result<std::optional<std::filesystem::path>> find_pending_update(
        const std::filesystem::path& data_dir) override {
        return tarvo::find_pending_update(data_dir);
    }
    Result<void> begin_update(const std::filesystem::path& installer) override {
        // Uses the same built-in update options as apply_update and the controller's update check.
        return tarvo::begin_update(installer, built_in_update_options());
    }
    Result<Account> load_account(const std::filesystem::path& data_dir) override {
        return tarvo::load_account(data_dir);
    }
    std::shared_ptr<ControllerOperations> controller_operations() override {
        // A new operations object on each call, shared with the controller.
        return make_real_controller_operations();
    }
    Result<void> run_tray(Sender<TrayCommand> commands, Receiver<ControllerEvent> events,
                          bool show_on_start) override {
        return tarvo::run_tray(std::move(commands), std::move(events), show_on_start);
    }
    void show_message(std::string_view text, MessageKind kind) override {
        // Every message is logged before it is shown, at Error level for errors and at Info level
        // otherwise. This keeps the text in the log even while the box stays open.
        log_line(kind == MessageKind::Error ? LogLevel::Error : LogLevel::Info, "app",
                 "mensagem: " + std::string(text));
        tarvo::show_message(text, kind);
    }
    // From this call on, log lines go to the log file in the data folder.
    void start_log(const std::filesystem::path& data_dir) override { start_log_file(data_dir); }
};

}  // namespace

std::shared_ptr<ControllerOperations> make_real_controller_operations() {
    return std::make_shared<RealControllerOperations>();
}

std::unique_ptr<StartupServices> make_real_startup_services() {
    return std::make_unique<RealStartupServices>();
}

}  // namespace tarvo
