#include "ponte/credential_watch.h"

#include <utility>

namespace tarvo {
namespace {

// The key the request was signed with does not exist at the service: nothing but a new
// credential helps.
constexpr std::string_view UNKNOWN_KEY = "InvalidAccessKeyId";
// A refusal for the computer's clock, which the bridge corrects by itself.
constexpr std::string_view CLOCK_REFUSAL = "RequestTimeTooSkewed";

enum class Verdict { Taken, Refused, Silent };

// What an answer says of the credential. A server error says nothing: the service failed
// before judging the request. Any other answer below 500 that is no refusal shows the
// signature was accepted (a missing object included).
Verdict verdict(int status, std::string_view code) {
    if (status >= 500) return Verdict::Silent;
    if (status == 401 || status == 403)
        return code == CLOCK_REFUSAL ? Verdict::Silent : Verdict::Refused;
    return Verdict::Taken;
}

}  // namespace

CredentialWatch::CredentialWatch(std::function<Clock::time_point()> now) : now_(std::move(now)) {}

void CredentialWatch::answer(int status, std::string_view code, bool root_listing) {
    const Verdict seen = verdict(status, code);
    if (seen == Verdict::Silent) return;
    const auto now = now_();
    std::lock_guard lock(mutex_);
    if (seen == Verdict::Taken) {
        refusing_since_.reset();
        root_listing_refused_ = false;
        return;
    }
    if (code == UNKNOWN_KEY) refused_ = true;
    if (!refusing_since_) refusing_since_ = now;
    if (root_listing) root_listing_refused_ = true;
    if (root_listing_refused_ && now - *refusing_since_ >= REFUSED_FOR) refused_ = true;
}

bool CredentialWatch::refused() const {
    std::lock_guard lock(mutex_);
    return refused_;
}

bool CredentialWatch::wants_root_listing() const {
    const auto now = now_();
    std::lock_guard lock(mutex_);
    if (refused_ || !refusing_since_) return false;
    return !root_listing_refused_ || now - *refusing_since_ >= REFUSED_FOR;
}

bool is_root_listing(std::string_view method, std::string_view target) {
    return method == "GET" && target.substr(0, target.find('?')) == "/";
}

}  // namespace tarvo
