#pragma once
// One running rclone mount: the drive (or, during a recovery, a folder) served from the
// bucket through the bridge, watched and stopped through rclone's remote control.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/account.h"
#include "common/secret.h"
#include "common/user_error.h"
#include "mount/mount_limits.h"
#include "mount/rc_replies.h"
#include "net/http_client.h"
#include "platform/child_process.h"
#include "platform/handle.h"
#include "ponte/ponte.h"

namespace tarvo {

// rclone beside the program, with the global flags and the environment that describes the
// remote "tarvo" behind `bridge`; every rclone run of the program starts from it.
Result<ChildCommand> rclone_command(const Credential& credential, const Ponte& bridge);

// The mount's own arguments after rclone_command's: the flags common to every platform with
// the platform's own (platform_mount_flags) at their places. `target` is the drive letter or
// folder rclone mounts on.
std::vector<std::string> rclone_mount_arguments(const std::string& target, bool drive_letter,
                                                std::string_view rc_addr,
                                                const std::filesystem::path& log_file,
                                                const std::filesystem::path& cache_root);

// Whether a metadata file below `cache_root`/vfsMeta still marks its file dirty. Every file is
// read, so an unreadable one fails the scan even after a dirty one.
Result<bool> dirty_entries_pending(const std::filesystem::path& cache_root);

// One rc request on `client`. A connection kept from an earlier request may have been closed
// by rclone meanwhile (after the computer slept, say): a transport failure that came before
// the time limit is tried once more on a new client made with `settings`, whose connection is
// fresh (a time-out is not, so a hung rclone costs one limit). A failure that remains carries
// RC_UNANSWERED in front of the client's text, which is not the user's language.
Result<std::unique_ptr<HttpResponse>> send_rc_request(std::unique_ptr<HttpClient>& client,
                                                      const HttpClientSettings& settings,
                                                      const HttpRequest& request);

// An upload that keeps failing: its path on the drive and why, in the user's words.
struct FailingUpload {
    std::string path;
    std::string reason;
    bool operator==(const FailingUpload&) const = default;
};

class DriveMount {
  public:
    // With a letter rclone mounts that drive and `mount_path` is its root; with letter 0 it
    // mounts on the folder `mount_path`. Returns once the remote root could be listed through
    // the mount; on any failure rclone has been ended and awaited.
    static Result<std::unique_ptr<DriveMount>> start(const Credential& credential,
                                                     std::shared_ptr<Ponte> bridge,
                                                     const std::filesystem::path& data_dir,
                                                     const std::filesystem::path& cache_root,
                                                     const std::filesystem::path& mount_path,
                                                     char letter, const MountLimits& limits = {});

    // Releasing always ends rclone.
    ~DriveMount();
    DriveMount(const DriveMount&) = delete;
    DriveMount& operator=(const DriveMount&) = delete;

    char letter() const { return letter_; }
    const std::filesystem::path& cache_root() const { return cache_root_; }
    const std::string& rc_addr() const { return rc_addr_; }
    // The rclone process's id while it has not been released, else 0.
    long rclone_process_id() const { return child_ ? child_->id() : 0; }

    // Without waiting: true once rclone has ended.
    Result<bool> exited();
    // Ends rclone if it still runs, waits for it and frees its handles, job and bridge share.
    void kill_and_wait();

    // POST {} to one rc method; a status outside 2xx is a failure.
    Result<std::unique_ptr<HttpResponse>> rc_call(std::string_view method);
    Result<DiskCache> disk_cache_stats();
    // Lists the folders at the remote's root, which makes rclone reach the bucket. A listing
    // that fails because the bucket refused the credential fails with ErrorKind::CredentialRefused.
    Result<void> list_probe(std::chrono::milliseconds limit);
    Result<std::string> status_text();
    // The files whose upload keeps failing, in rclone's queue order, each with the bridge's
    // last reason. rclone's queue is asked only while the last status saw files failed or
    // waiting to upload.
    Result<std::vector<FailingUpload>> failing_uploads();
    // What the bridge met since the last call that the user must hear of, in the user's words.
    std::vector<std::string> take_notices();
    // Asks rclone to quit once nothing written waits for upload; a refusal leaves the drive
    // running and usable.
    Result<void> stop();
    // Whether the last stop refused because files were open or waiting to upload.
    bool stop_refused_for_pending() const { return refused_for_pending_; }
    // Asks rclone to quit now, whatever waits for upload (it stays in the cache), and waits
    // at most the session-end limit for it to end.
    Result<void> quit_leaving_pending();
    // Open or waiting files at the last status query.
    std::uint64_t files_pending() const { return files_pending_; }
    // Whether the bucket gave the bridge's last request no answer at all.
    bool service_lost() const { return bridge_ && bridge_->service_lost(); }
    // Whether the bucket has refused the credential itself, as the bridge saw its answers. While
    // refusals go on that could be the credential's, lists the root now and then (through
    // rclone, at most credential_probe_limit) to settle it.
    bool credential_refused();

  private:
    DriveMount() = default;
    Result<void> wait_until_ready(const std::filesystem::path& mount_path);
    // While the service gives no answer, lists the root now and then, so the status turns
    // back as soon as it answers.
    void probe_lost_service();
    Result<void> finished_clean(const char* dirty_text);
    // Logs rclone's exit code once, whoever sees the end first.
    void note_exit(long code);

    std::optional<ChildProcess> child_;
    bool refused_for_pending_ = false;
    std::filesystem::path cache_root_;
    std::string rc_addr_;
    SecretString rc_pass_;
    std::unique_ptr<HttpClient> rc_client_;
    std::shared_ptr<Ponte> bridge_;
    OwnedHandle job_;
    char letter_ = 0;
    MountLimits limits_;
    bool exit_logged_ = false;
    // The counters of the last status.
    DiskCache last_cache_;
    std::uint64_t files_pending_ = 0;
    std::optional<std::chrono::steady_clock::time_point> last_credential_probe_;
    std::optional<std::chrono::steady_clock::time_point> last_service_probe_;
};

// The failure of a mount whose bucket refused the credential.
UserError credential_refusal();

}  // namespace tarvo
