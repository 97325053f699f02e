#pragma once
// Everything the controller asks of the rest of the program. The controller sees only this
// interface; wiring.cpp builds the real one.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "account/account.h"
#include "common/channel.h"
#include "common/user_error.h"
#include "tray_model/messages.h"

namespace tarvo {

// A file whose upload keeps failing: its path on the drive ("arquivos/Financeiro/notas.pdf") and
// why, in the user's words ("o servidor recusou (403 AccessDenied)").
struct StuckUpload {
    std::string path;
    std::string reason;
    bool operator==(const StuckUpload&) const = default;
};

// One running drive.
class Mount {
  public:
    virtual ~Mount() = default;
    virtual char drive_letter() const = 0;
    virtual Result<std::string> status_text() = 0;
    // After a status: the files whose upload keeps failing, in the order they will be tried.
    virtual Result<std::vector<StuckUpload>> stuck_uploads() = 0;
    // What the drive has met since the last call that the user must hear of (a file changed on
    // another computer too), in the user's words, oldest first.
    virtual std::vector<std::string> take_notices() = 0;
    // Nothing when the drive ended cleanly; an error when it must stay (files still pending).
    virtual Result<void> stop() = 0;
    // Without waiting: true once the drive process has ended, false while it runs, an error
    // when the system cannot say.
    virtual Result<bool> exited() = 0;
    // Ends the drive process if it still runs and frees everything the mount holds.
    virtual void kill_and_wait() = 0;
    // Whether the service gave the drive's last request no answer at all.
    virtual bool service_lost() const = 0;
    // Files open or waiting to upload at the last status query.
    virtual std::uint64_t files_pending() const = 0;
    // Whether the last stop() refused because files were open or waiting to upload (rather than
    // because the system failed).
    virtual bool stop_refused_for_pending() const = 0;
    // For the end of the session: asks rclone to quit at once, files pending or not (they stay
    // in the cache, and the next start recovers them), so its cache records are written whole;
    // waits a bounded time. A failure leaves the ending to kill_and_wait.
    virtual Result<void> quit_leaving_pending() = 0;
    // Whether the bucket refuses the credential itself (not one file): only a new sign-in
    // helps. May list the drive's root first to tell, waiting a bounded time.
    virtual bool credential_refused() = 0;
};

// A file the cache check refused by name: the account's cache folder and the file's path below
// its "vfs" and "vfsMeta"; for the question to the user, its path on the drive
// ("arquivos/Relatórios/notas.docx") and what is wrong with it, in the user's words.
struct RefusedCacheFile {
    std::filesystem::path cache_root;
    std::filesystem::path relative;
    std::filesystem::path on_drive = {};
    std::string what_is_wrong = {};
    bool operator==(const RefusedCacheFile&) const = default;
};

class ControllerOperations {
  public:
    virtual ~ControllerOperations() = default;

    // Browser sign-in, run on a thread of its own while the controller keeps reading the tray.
    // On success the account holds client data, refresh token and credential and is saved. A
    // stop (the user chose Exit) ends it promptly with a failure.
    virtual Result<void> login(Account& account, const std::filesystem::path& data_dir,
                               std::stop_token stop) = 0;
    // When the cache check refused one file by name, `refused` names it; else it is empty.
    virtual Result<std::unique_ptr<Mount>> connect_drive(
        const std::filesystem::path& data_dir, const Credential& credential,
        std::optional<RefusedCacheFile>& refused) = 0;
    // A folder named by the date and time inside the recovered-files folder, for the files moved
    // during one Connect; not created yet.
    virtual Result<std::filesystem::path> recovery_folder(
        const std::filesystem::path& data_dir) = 0;
    // Moves a refused file and its record out of the cache whole into `folder` (see
    // move_refused_file); nothing is replaced or deleted.
    virtual Result<void> move_refused_file(const RefusedCacheFile& file,
                                           const std::filesystem::path& folder) = 0;
    // Whether a file in the drive's cache folder still waits for upload.
    virtual Result<bool> inspect_cache(const std::filesystem::path& cache_folder) = 0;
    // Whether files of an account other than `user_id` wait for upload in their own cache
    // folder (they go up when that account signs in again, never to another).
    virtual Result<bool> other_accounts_pending(const std::filesystem::path& data_dir,
                                                std::string_view user_id) = 0;
    // Whether the service at `origin` gives any answer at all now (within a few seconds).
    virtual bool service_answers(std::string_view origin) = 0;
    // Revokes the authorization, removes credential and refresh token and saves the account;
    // on failure the credential stays.
    virtual Result<void> sign_out(Account& account, const std::filesystem::path& data_dir) = 0;
    // The bucket refused the credential: removes it from the account, in memory whatever
    // happens, and saves the account (registration and refresh token kept).
    virtual Result<void> forget_credential(Account& account,
                                           const std::filesystem::path& data_dir) = 0;
    virtual Result<void> set_autostart(bool on) = 0;
    virtual Result<void> shell_open(std::string_view target) = 0;
    // Runs on the update worker thread, never on the controller's. The installer path of a
    // ready update, or nothing when there is none. Gives up soon once `stop` is requested.
    virtual Result<std::optional<std::filesystem::path>> check_for_update(
        const std::filesystem::path& data_dir, std::string_view service_origin,
        std::stop_token stop) = 0;
};

}  // namespace tarvo
