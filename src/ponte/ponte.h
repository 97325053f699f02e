#pragma once
// The bridge between rclone and the bucket: a loopback S3 endpoint that admits
// only requests carrying its secret header, signs each one again with the
// user's storage credential and relays the bucket's answer unchanged.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/secret.h"
#include "common/user_error.h"
#include "net/http_client.h"
#include "net/loopback_server.h"
#include "ponte/credential_watch.h"
#include "ponte/server_clock.h"
#include "ponte/upload_failures.h"

namespace tarvo {

// Where "[ponte] " lines go (redacted, one per failed request); the program's log unless a test
// listens.
using PonteLog = std::function<void(std::string_view line)>;

// Limits the program never changes; tests make them short.
struct PonteLimits {
    // An upstream that sends nothing (and takes nothing) for this long is given up; a transfer
    // that keeps moving has no deadline.
    std::chrono::milliseconds upstream_idle{60'000};
    // Releasing the last share waits this long for requests under way to finish; the ones
    // still running then are cut off (their rclone sees the connection end) and joined.
    std::chrono::milliseconds release_wait{5'000};
};

namespace ponte_detail {
class RequestThreads;
}
struct VersionGuard;
struct ConflictNotice;
class ListingStore;

// What the bridge keeps for one account on this computer.
struct PonteAccount {
    // Where the versions this computer saw are kept across starts; empty: in memory only.
    std::filesystem::path seen_versions_file;
    // Where the last answer of each listing is kept, for a service that gives no answer.
    std::filesystem::path listings_folder;
    // This computer's name (COMPUTERNAME), written into every upload's metadata.
    std::string computer_name;
    // The local time for conflict names; the system's when unset.
    std::function<std::string()> local_time;
    // false: uploads and deletes go through unchecked, as to a bucket only this computer uses.
    bool guard_versions = true;
};

// Read-only settings of every request; each request thread gets its own copy
// (the client is shared).
struct PonteContext {
    std::string access_key_id;
    SecretString secret_access_key;
    std::string endpoint;  // without trailing "/"
    SecretString header_secret;
    std::shared_ptr<HttpClient> client;
    PonteLog log;
    // What every request signs with, learned from the bucket's answers.
    std::shared_ptr<ServerClock> clock = std::make_shared<ServerClock>();
    // Why each object's last upload failed, for the program to tell the user.
    std::shared_ptr<UploadFailures> failures = std::make_shared<UploadFailures>();
    // Whether the bucket answered lately.
    std::shared_ptr<ServiceReach> reach = std::make_shared<ServiceReach>();
    // Whether the bucket still takes the credential, from its answers.
    std::shared_ptr<CredentialWatch> credential = std::make_shared<CredentialWatch>();
    // What this computer saw of each object, and the conflicts met; none: uploads and deletes
    // go through unchecked.
    std::shared_ptr<VersionGuard> versions;
    // The last answer of each listing, for the time the service gives none (with `versions`).
    std::shared_ptr<ListingStore> listings;
};

// The header rclone sends the bridge's secret in; any other sender is refused.
inline constexpr std::string_view PONTE_SECRET_HEADER = "X-Tarvo-Ponte";

class Ponte {
  public:
    // Listens on 127.0.0.1 with a fresh secret, on `preferred_port` when it is free and given,
    // else on a port of the system's choice.
    static Result<std::shared_ptr<Ponte>> start(std::string_view access_key_id,
                                                const SecretString& secret_access_key,
                                                std::string_view endpoint, PonteLog log = {},
                                                PonteLimits limits = {},
                                                std::uint16_t preferred_port = 0,
                                                PonteAccount account = {});

    // Releasing the last share stops accepting, waits for the requests under way (up to
    // `release_wait`, then cuts the rest off) and joins every thread of the bridge.
    ~Ponte();
    Ponte(const Ponte&) = delete;
    Ponte& operator=(const Ponte&) = delete;

    // "http://127.0.0.1:PORT"
    const std::string& url() const { return url_; }
    std::uint16_t port() const;
    // 64 lower-case hex digits, the value rclone sends in PONTE_SECRET_HEADER.
    const SecretString& secret() const { return secret_; }

    // Requests being handled now, on threads of this bridge (a thread that waits for the next
    // request on its connection counts as one until it gives the connection back).
    std::size_t requests_under_way() const;

    // Why the last upload of an object failed, while it has not gone up since.
    const UploadFailures& upload_failures() const { return *failures_; }
    // True when the bucket gave no answer to the last upstream request that ended.
    bool service_lost() const { return reach_->lost(); }

    // Whether the bucket has refused the credential itself, as its answers show.
    const CredentialWatch& credential_watch() const { return *credential_; }

    // The conflicts met since the last call, oldest first.
    std::vector<ConflictNotice> take_conflict_notices();

  private:
    Ponte(std::string url, SecretString secret, std::shared_ptr<LoopbackServer> server,
          std::chrono::milliseconds release_wait);

    std::string url_;
    SecretString secret_;
    std::shared_ptr<LoopbackServer> server_;
    std::chrono::milliseconds release_wait_;
    std::unique_ptr<ponte_detail::RequestThreads> requests_;
    std::shared_ptr<UploadFailures> failures_;
    std::shared_ptr<ServiceReach> reach_;
    std::shared_ptr<CredentialWatch> credential_;
    std::shared_ptr<VersionGuard> versions_;
    std::thread acceptor_;
};

// Answers one request on the calling thread; failures become a log line and,
// when nothing was answered yet, a 500 with an empty body.
void handle_request(const PonteContext& context, LoopbackExchange& exchange);

Result<void> forward_request(const PonteContext& context, LoopbackExchange& exchange);

// The upstream answer to rclone: status unchanged, declared length kept (never
// chunked), body streamed.
// With `copy`, the body's first `copy_limit` bytes are kept there as they pass.
Result<void> relay_response(LoopbackExchange& exchange, HttpResponse& upstream,
                            std::string* copy = nullptr, std::size_t copy_limit = 0);

// The client the bridge sends upstream with: no overall deadline but an idle limit, redirects
// followed up to 10, no user agent of ours.
Result<std::shared_ptr<HttpClient>> new_ponte_client(std::chrono::milliseconds idle_limit);

// Whether a request target may be joined to the endpoint: origin-form, with no dot segment.
bool is_plain_target(std::string_view target);

// rclone's request body as an upstream body of `length` bytes, read while the upstream takes
// it. A failure to read rclone's body is kept in `read_failure` (the upstream request fails
// with it); `taken` counts the bytes handed on.
HttpBodySource body_from_rclone(LoopbackExchange& exchange, std::uint64_t length,
                                std::optional<UserError>& read_failure, std::uint64_t& taken);

// For upstream requests: gives up waiting on the bucket once rclone has gone.
std::function<bool()> while_client_waits(LoopbackExchange& exchange);

// An upstream failure, told apart when it came from rclone going away.
UserError upstream_failure(UserError error);

// Notes a request the bucket gave no answer to, unless rclone had gone away first.
void note_unanswered(const PonteContext& context, const UserError& error);

}  // namespace tarvo
