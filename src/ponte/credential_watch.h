#pragma once
// Whether the bucket still takes the storage credential the bridge signs with. A credential
// withdrawn at the service (signed out from another computer, account closed) makes every
// request fail; the program must then ask for a new sign-in instead of retrying for ever. A
// refusal of one object (a permission on one key) must never be taken for that. Shared by every
// request thread of a bridge.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

namespace tarvo {

class CredentialWatch {
  public:
    using Clock = std::chrono::steady_clock;

    // How long every answer must have been a refusal, the root listing among them, before the
    // credential counts as refused without the bucket naming the key unknown.
    static constexpr std::chrono::seconds REFUSED_FOR{60};

    explicit CredentialWatch(std::function<Clock::time_point()> now = Clock::now);

    // The bucket's answer to a request signed with the credential: its status, the S3 error code
    // it named (empty when none) and whether the request listed the root (the listing probe).
    // Requests that got no answer say nothing of the credential and are not reported.
    void answer(int status, std::string_view code, bool root_listing);

    // Once true, stays true: the bucket named the access key unknown (403 InvalidAccessKeyId),
    // or it refused the root listing and every request it answered for REFUSED_FOR.
    bool refused() const;

    // Refusals are under way that could be the credential's, and only a refused root listing
    // (now, or at least REFUSED_FOR after the first refusal) would settle it.
    bool wants_root_listing() const;

  private:
    std::function<Clock::time_point()> now_;
    mutable std::mutex mutex_;
    bool refused_ = false;
    // The first refusal since the bucket last took a request, and whether the root listing was
    // refused since then.
    std::optional<Clock::time_point> refusing_since_;
    bool root_listing_refused_ = false;
};

// Whether a request to the bridge lists the root of the remote (GET "/", the buckets), as
// rclone does for the listing probe.
bool is_root_listing(std::string_view method, std::string_view target);

}  // namespace tarvo
