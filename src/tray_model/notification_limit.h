#pragma once
// Keeps a tray notification from repeating: the same text is shown at most once a minute, so a
// failure seen at every status poll does not flood the user.

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace tarvo {

class NotificationLimit {
  public:
    using Clock = std::chrono::steady_clock;

    explicit NotificationLimit(std::function<Clock::time_point()> now = Clock::now,
                               Clock::duration quiet = std::chrono::minutes(1));

    // True when `text` may be shown now (and counts it as shown); false while the same text was
    // shown less than `quiet` ago.
    bool admit(std::string_view text);

  private:
    std::function<Clock::time_point()> now_;
    Clock::duration quiet_;
    // When each text was last shown; texts older than `quiet` are forgotten.
    std::map<std::string, Clock::time_point, std::less<>> shown_;
};

}  // namespace tarvo
