/*
 * Test doubles for the controller's operations and for the mount it gets back. FakeOperations
 * answers each controller call from public fields and queues that a test fills in beforehand, and
 * FakeMount answers mount queries from a MountScript. Both write into one shared CallLog, so a
 * test can check the order and count of calls. Queues are taken from the front, one entry per
 * call, and fall back to a success or empty default once drained. Every mount that connect_drive
 * creates holds the same MountScript pointer, so later edits to the script reach live mounts, and
 * several mounts drain the same queues.
 */
#pragma once
// Scripted stand-ins for the subsystems the controller calls, recording every call.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/operations.h"

namespace tarvo::test {

inline constexpr std::string_view TEST_ORIGIN = "https://drive.example.com";
inline constexpr std::string_view VALID_ID = "0123abcd-4567-89ef-ABCD-0123456789ab";

// Each call builds a fresh credential from VALID_ID and TEST_ORIGIN, so tests can compare logged
// text against these constants.
inline Credential valid_credential() {
    return Credential{SecretString(VALID_ID), SecretString("ffffffff-0000-1111-2222-333333333333"),
                      SecretString("secret"),
                      SecretString(std::string(TEST_ORIGIN) + "/api/files/s3"),
                      SecretString("user@example.com")};
}

// Every member takes the mutex, so a controller running on other threads can log while the test
// reads.
class CallLog {
  public:
    void add(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    // Returns a copy, so a snapshot taken by a test is not changed by later adds.
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    int count(std::string_view call) const {
        std::lock_guard lock(mutex_);
        int n = 0;
        // Only whole entries count: "connect_drive" matches no entry of the form
        // "connect_drive:<id>".
        for (const auto& c : calls_) n += c == call;
        return n;
    }

  private:
    // Mutable so the const readers can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// Deques give one answer per call and then fall back to the default noted beside them; plain
// fields give the same answer on every call.
struct MountScript {
    char letter = 'T';
    std::deque<Result<void>> stops;                      // Ok when empty
    std::deque<Result<std::string>> statuses;            // "T: — ok" when empty
    std::deque<Result<std::vector<StuckUpload>>> stuck;  // none when empty
    std::deque<std::vector<std::string>> notices;        // one list per poll; none when empty
    Result<bool> exited = false;
    // What files_pending says once a status has been asked for, as rclone counts at each status.
    std::uint64_t files_pending = 0;
    Result<void> quit_result;
    // What stop_refused_for_pending says after a refused stop.
    bool refused_for_pending = false;
    std::deque<bool> credential_refused;  // one answer per poll; taken when empty
};

// Reads its answers from a script it shares with FakeOperations and logs most calls by name.
class FakeMount final : public Mount {
  public:
    FakeMount(std::shared_ptr<MountScript> script, std::shared_ptr<CallLog> log)
        : script_(std::move(script)), log_(std::move(log)) {}
    char drive_letter() const override { return script_->letter; }
    Result<std::string> status_text() override {
        log_->add("status_text");
        // Set even when the scripted status is an error. Until then files_pending reports 0: with
        // files_pending at 3, it reads 0 before the first status_text and 3 afterward.
        counted_ = true;
        if (script_->statuses.empty()) return std::string("T: — ok");
        auto next = std::move(script_->statuses.front());
        script_->statuses.pop_front();
        return next;
    }
    Result<std::vector<StuckUpload>> stuck_uploads() override {
        log_->add("stuck_uploads");
        if (script_->stuck.empty()) return std::vector<StuckUpload>{};
        auto next = std::move(script_->stuck.front());
        script_->stuck.pop_front();
        return next;
    }
    // Not logged, so polls that only drain notices leave no entry in the CallLog.
    std::vector<std::string> take_notices() override {
        if (script_->notices.empty()) return {};
        auto next = std::move(script_->notices.front());
        script_->notices.pop_front();
        return next;
    }
    Result<void> stop() override {
        log_->add("stop");
        // A default Result<void> is success.
        if (script_->stops.empty()) return {};
        auto next = std::move(script_->stops.front());
        script_->stops.pop_front();
        return next;
    }
    Result<bool> exited() override {
        log_->add("exited");
        // Not a queue: repeated calls return the same scripted value.
        return script_->exited;
    }
    void kill_and_wait() override { log_->add("kill_and_wait"); }
    // Reads the script on each call, so changing files_pending mid-test shows up at once.
    std::uint64_t files_pending() const override { return counted_ ? script_->files_pending : 0; }
    // Fixed at false; the script has no field for it.
    bool service_lost() const override { return false; }
    bool stop_refused_for_pending() const override { return script_->refused_for_pending; }
    Result<void> quit_leaving_pending() override {
        log_->add("quit_leaving_pending");
        return script_->quit_result;
    }
    bool credential_refused() override {
        log_->add("credential_refused");
        if (script_->credential_refused.empty()) return false;
        const bool refused = script_->credential_refused.front();
        script_->credential_refused.pop_front();
        return refused;
    }

  private:
    std::shared_ptr<MountScript> script_;
    std::shared_ptr<CallLog> log_;
    bool counted_ = false;
};

// Each connect_drive returns a new FakeMount bound to this object's mount script and log.
class FakeOperations final : public ControllerOperations {
  public:
    using LoginScript = std::function<Result<void>(Account&, std::stop_token)>;
    using UpdateScript = std::function<Result<std::optional<std::filesystem::path>>()>;

    // Created per instance. A test may swap either one before the controller starts, and mounts
    // made afterward pick up the new pointers.
    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    std::shared_ptr<MountScript> mount = std::make_shared<MountScript>();
    // Default sign-in: the service hands out a valid credential.
    LoginScript on_login = [](Account& account, std::stop_token) -> Result<void> {
        // Sets a refresh token as well, so sign_out has something to clear.
        account.refresh_token = SecretString("refresh");
        account.credential = valid_credential();
        return {};
    };
    std::deque<Result<void>> connect_failures;  // consumed first; then a mount
    // Beside each failure: the file the cache check refused by name, if any.
    std::deque<std::optional<RefusedCacheFile>> connect_refusals;
    std::filesystem::path recovery = "/documentos/Recuperados/2026-12-17 11h40m05s";
    std::deque<Result<void>> move_results;  // Ok when empty
    Result<bool> cache_pending = false;
    Result<bool> others_pending = false;
    std::deque<bool> service_answers_results;  // one per question; answers when empty
    Result<void> sign_out_result;
    Result<void> forget_result;
    Result<void> autostart_result;
    UpdateScript on_check = [] {
        return Result<std::optional<std::filesystem::path>>(std::nullopt);
    };

    Result<void> login(Account& account, const std::filesystem::path&,
                       std::stop_token stop) override {
        log->add("login");
        return on_login(account, std::move(stop));
    }
    Result<std::unique_ptr<Mount>> connect_drive(
        const std::filesystem::path&, const Credential& credential,
        std::optional<RefusedCacheFile>& refused) override {
        log->add("connect_drive:" + credential.user_id.expose_copy());
        // Cleared first, so a value the caller left in refused does not survive a call with no
        // scripted refusal.
        refused.reset();
        // Taken independently of connect_failures. With one error in connect_failures and one file
        // in connect_refusals, the first call reports that file and fails, and the second returns
        // a mount with refused empty.
        if (!connect_refusals.empty()) {
            refused = std::move(connect_refusals.front());
            connect_refusals.pop_front();
        }
        if (!connect_failures.empty()) {
            auto failure = std::move(connect_failures.front());
            connect_failures.pop_front();
            // An Ok entry in connect_failures uses up its slot but still falls through to a mount.
            if (!failure) return std::unexpected(failure.error());
        }
        return std::unique_ptr<Mount>(std::make_unique<FakeMount>(mount, log));
    }
    Result<std::filesystem::path> recovery_folder(const std::filesystem::path&) override {
        log->add("recovery_folder");
        return recovery;
    }
    Result<void> move_refused_file(const RefusedCacheFile& file,
                                   const std::filesystem::path& folder) override {
        // generic_string gives forward slashes, so expected log text is the same on every
        // platform.
        log->add("move:" + file.relative.generic_string() + " -> " + folder.generic_string());
        if (move_results.empty()) return {};
        auto next = std::move(move_results.front());
        move_results.pop_front();
        return next;
    }
    Result<bool> inspect_cache(const std::filesystem::path& folder) override {
        log->add("inspect_cache:" + folder.generic_string());
        // Same answer on every call, regardless of the folder.
        return cache_pending;
    }
    Result<bool> other_accounts_pending(const std::filesystem::path&,
                                        std::string_view user_id) override {
        log->add("other_accounts_pending:" + std::string(user_id));
        return others_pending;
    }
    bool service_answers(std::string_view) override {
        log->add("service_answers");
        // With the queue empty, the service counts as answering.
        if (service_answers_results.empty()) return true;
        const bool answers = service_answers_results.front();
        service_answers_results.pop_front();
        return answers;
    }
    Result<void> sign_out(Account& account, const std::filesystem::path&) override {
        log->add("sign_out");
        // On a scripted failure the account is left as it was; on success both the credential and
        // the refresh token are cleared.
        if (!sign_out_result) return sign_out_result;
        account.credential.reset();
        account.refresh_token = SecretString();
        return {};
    }
    Result<void> forget_credential(Account& account, const std::filesystem::path&) override {
        log->add("forget_credential");
        // The credential is dropped before forget_result is returned, so even a scripted failure
        // leaves the account without one; the refresh token is kept.
        account.credential.reset();
        return forget_result;
    }
    Result<void> set_autostart(bool on) override {
        log->add(on ? "autostart:on" : "autostart:off");
        return autostart_result;
    }
    Result<void> shell_open(std::string_view target) override {
        log->add("shell_open:" + std::string(target));
        return {};
    }
    Result<std::optional<std::filesystem::path>> check_for_update(const std::filesystem::path&,
                                                                  std::string_view origin,
                                                                  std::stop_token stop) override {
        log->add("check_for_update:" + std::string(origin));
        // When set, this takes precedence over on_check and gets the stop token, so a test can
        // hold the check open until the controller asks it to stop.
        if (on_stoppable_check) return on_stoppable_check(stop);
        return on_check();
    }
    // Instead of on_check when set: a check that sees the controller's stop request.
    std::function<Result<std::optional<std::filesystem::path>>(std::stop_token)> on_stoppable_check;
};

}  // namespace tarvo::test
