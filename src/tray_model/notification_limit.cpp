/*
 * Filters repeated notifications: admit forgets expired texts, then accepts and records a text
 * only if it was not shown within the quiet period.
 */
#include "tray_model/notification_limit.h"

#include <utility>

namespace tarvo {

NotificationLimit::NotificationLimit(std::function<Clock::time_point()> now, Clock::duration quiet)
    : now_(std::move(now)), quiet_(quiet) {}

bool NotificationLimit::admit(std::string_view text) {
    const Clock::time_point now = now_();
    // The purge runs first with `>=`, so a text shown exactly `quiet_` ago counts as expired and
    // is shown again.
    std::erase_if(shown_, [&](const auto& entry) { return now - entry.second >= quiet_; });
    if (shown_.contains(text)) return false;
    shown_.emplace(std::string(text), now);
    return true;
}

}  // namespace tarvo
