#pragma once
// The bucket's clock as the bridge learns it from the Date of the bucket's answers. A signature
// carries its time, and the bucket refuses one more than 15 minutes from its own clock (after
// travel, a dead clock battery, a virtual machine resumed), so once the computer's clock is off
// by more than a minute the bridge signs with the bucket's time instead. Shared by every request
// thread of a bridge.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "net/http_client.h"

namespace tarvo {

class ServerClock {
  public:
    using Time = std::chrono::system_clock::time_point;

    // Offsets up to this size are left alone: signatures allow minutes of difference, and the
    // Date of an answer is only as precise as its whole second and its trip.
    static constexpr std::chrono::seconds TOLERATED{60};

    explicit ServerClock(std::function<Time()> local = std::chrono::system_clock::now);

    // The time to sign a request with: the computer's, moved by the learned offset when that
    // offset exceeds TOLERATED.
    Time now() const;

    // Learns the offset from an answer's Date header. An answer without one, with one that is no
    // HTTP-date, or served from a cache (it carries Age) teaches nothing. The first offset beyond
    // TOLERATED is written to the log once.
    void learn(const HttpResponse& answer);
    void learn(std::string_view http_date);
    // The same for the answer to a request sent at `sent` whose answer was read at `received`
    // (the computer's times): the bucket wrote its Date between the two, so a Date inside that
    // window teaches no offset, and one outside it teaches only its distance to the window. An
    // answer that sat unread through a sleep thus never makes the computer's clock look behind.
    void learn(const HttpResponse& answer, Time sent, Time received);
    void learn(std::string_view http_date, Time sent, Time received);

    // The computer's own time, as this clock reads it.
    Time local_now() const { return local_(); }

    // The bucket's time minus the computer's, as last learned.
    std::chrono::seconds offset() const { return std::chrono::seconds(offset_.load()); }

  private:
    std::function<Time()> local_;
    std::atomic<std::int64_t> offset_{0};
    std::atomic<bool> logged_{false};
};

// An HTTP-date (RFC 9110 5.6.7): IMF-fixdate "Sun, 06 Nov 1994 08:49:37 GMT", and the obsolete
// RFC 850 "Sunday, 06-Nov-94 08:49:37 GMT" and asctime "Sun Nov  6 08:49:37 1994" forms.
std::optional<std::chrono::sys_seconds> parse_http_date(std::string_view text);

}  // namespace tarvo
