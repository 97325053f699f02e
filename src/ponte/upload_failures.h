#pragma once
// The last thing that went wrong with the upload of each object, as the bridge saw it, so that
// the program can tell the user which file is stuck and why.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo {

struct UploadFailure {
    // The bucket's status; 0 when the upload ended without an answer from it (no connection,
    // a part refused by the native upload, rclone gone).
    int status = 0;
    // The S3 error code the answer named, when it named one.
    std::string code;
    bool operator==(const UploadFailure&) const = default;
};

// Keyed by object key ("arquivos/Financeiro/notas.pdf"); many request threads write at once.
class UploadFailures {
  public:
    void record(std::string_view key, UploadFailure failure);
    // The object went up: whatever failed before is over.
    void clear(std::string_view key);
    std::optional<UploadFailure> last(std::string_view key) const;

  private:
    // Failures of this many objects at most are kept; the oldest key goes first.
    static constexpr std::size_t KEPT = 1024;
    mutable std::mutex mutex_;
    std::map<std::string, std::pair<UploadFailure, std::size_t>, std::less<>> failures_;
    std::size_t next_ = 0;
};

// Whether the bucket answered the last upstream request that ended, whatever it answered: false
// after one that got no answer at all (no connection, no reply) for a reason of the network or
// the service rather than rclone's. While files wait, that tells the user the service cannot be
// reached; the next answer, which comes with rclone's next try, says it is back.
class ServiceReach {
  public:
    // After a request without answer, the next ones are answered without trying the service
    // for this long, so a drive whose service is away never waits on it; then one tries again.
    static constexpr std::chrono::milliseconds RETRY_AFTER{3000};

    void answered() { lost_.store(false); }
    void unanswered() {
        last_try_.store(std::chrono::steady_clock::now().time_since_epoch().count());
        lost_.store(true);
    }
    bool lost() const { return lost_.load(); }
    // Lost, and tried less than RETRY_AFTER ago.
    bool recently_lost() const {
        if (!lost_.load()) return false;
        const auto tried = std::chrono::steady_clock::time_point(
            std::chrono::steady_clock::duration(last_try_.load()));
        return std::chrono::steady_clock::now() - tried < RETRY_AFTER;
    }

  private:
    std::atomic<bool> lost_{false};
    std::atomic<std::chrono::steady_clock::rep> last_try_{0};
};

// Whether a request of this method writes an object (a PUT, or a POST of a multipart upload).
bool is_upload_method(std::string_view method);

// The object key a request target names below the endpoint: its path without the leading "/",
// percent-decoded ("/arquivos/a%20b.txt?x-id=PutObject" gives "arquivos/a b.txt").
std::string object_key(std::string_view target);

// Why an upload failed, in the user's words: "o servidor recusou (403 AccessDenied)".
std::string failure_reason(const UploadFailure& failure);

}  // namespace tarvo
