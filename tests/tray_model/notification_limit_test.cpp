#include "tray_model/notification_limit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvo {
namespace {

using namespace std::chrono_literals;

struct Step {
    std::chrono::seconds at;
    std::string text;
    bool shown;
};

TEST(NotificationLimit, SameTextAtMostOnceAMinuteOthersFreely) {
    const std::vector<Step> steps = {
        {0s, "A", true},    {0s, "A", false},  // at once again
        {1s, "B", true},                       // another text is not held back
        {59s, "A", false},                     // still inside the minute
        {60s, "A", true},                      // a minute after it was shown
        {61s, "B", true},                      // B's minute ended at 61 s
        {90s, "A", false},                     // A counts from its last showing, 60 s
        {119s, "A", false},                    //
        {120s, "A", true},                     //
        {120s, "B", false},                    // B was shown at 61 s
    };
    NotificationLimit::Clock::time_point start{};
    std::chrono::seconds now{0};
    NotificationLimit limit([&] { return start + now; });
    for (const auto& step : steps) {
        now = step.at;
        EXPECT_EQ(limit.admit(step.text), step.shown) << step.text << " at " << step.at.count();
    }
}

TEST(NotificationLimit, AHeldBackTextDoesNotRestartItsMinute) {
    NotificationLimit::Clock::time_point start{};
    std::chrono::seconds now{0};
    NotificationLimit limit([&] { return start + now; });
    ASSERT_TRUE(limit.admit("Falhou"));
    for (now = 10s; now < 60s; now += 10s) EXPECT_FALSE(limit.admit("Falhou")) << now.count();
    now = 60s;
    EXPECT_TRUE(limit.admit("Falhou"));
}

}  // namespace
}  // namespace tarvo
