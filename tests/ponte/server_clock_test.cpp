/*
 * Checks how dates in the bucket's answers become an offset on this computer's clock, and how an
 * S3 error body yields its code. parse_http_date turns one header value into whole seconds.
 * ServerClock is built on a function that gives local time, and each learn() replaces its offset,
 * taking a Date string alone, a Date with the request's sending and reading times, or a whole
 * answer's headers. now() is local time plus that offset, but only when the offset is beyond a
 * minute, and the one warning about it goes to the log sink, which a test swaps for a collecting
 * one.
 */
#include "ponte/server_clock.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log/log.h"
#include "../log/support/collecting_sink.h"
#include "ponte/bucket_send.h"

namespace tarvo {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// The instant that the three accepted date forms below all name, in UTC.
constexpr sys_seconds NOV_6_1994 = sys_days(1994y / November / 6) + 8h + 49min + 37s;

TEST(HttpDate, ReadsTheThreeFormsAndRefusesNearMisses) {
    struct Case {
        const char* text;
        std::optional<sys_seconds> when;
    };
    // Refused: another zone name, lower-case GMT, a one-digit day in the first form, a trailing
    // space, an unknown weekday or month, 30 February, hour 24, minute 60, a four-digit year in
    // the second form, an unpadded day in the third, empty text and ISO 8601. A second of 60 rolls
    // into the next minute, here into the new year.
    const Case cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", NOV_6_1994},
        {"Sunday, 06-Nov-94 08:49:37 GMT", NOV_6_1994},
        {"Sun Nov  6 08:49:37 1994", NOV_6_1994},
        {"Thu, 17 Dec 2026 09:05:00 GMT", sys_days(2026y / December / 17) + 9h + 5min},
        {"Wed, 31 Dec 2025 23:59:60 GMT", sys_days(2026y / January / 1)},  // a leap second
        {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 gmt", std::nullopt},
        {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 GMT ", std::nullopt},
        {"Xyz, 06 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 30 Feb 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:60:00 GMT", std::nullopt},
        {"Sun, 06 Nvm 1994 08:49:37 GMT", std::nullopt},
        {"Sunday, 06-Nov-1994 08:49:37 GMT", std::nullopt},
        {"Sun Nov 6 08:49:37 1994", std::nullopt},
        {"", std::nullopt},
        {"1994-11-06T08:49:37Z", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_http_date(c.text), c.when) << c.text;
}

// The bucket wrote its Date somewhere between the request's sending and the answer's reading:
// an answer read 69 s after its request (the computer slept) is no sign of a clock behind.
TEST(ServerClock, LearnsOnlyWhatTheRequestsOwnWindowCannotExplain) {
    ServerClock clock([] { return system_clock::time_point(NOV_6_1994); });
    // The window runs from 08:49:37.3 to 08:50:46.3, which in whole seconds is 08:49:37 to
    // 08:50:46; only a Date outside it moves the offset.
    const system_clock::time_point sent(NOV_6_1994 + 300ms);
    const system_clock::time_point slept = sent + 69s;
    struct Case {
        const char* date;
        system_clock::time_point received;
        seconds offset;
    };
    // Worked: 09:49:37 lies 3531 s after 08:50:46, the window's end; 08:47:37 lies 120 s before
    // 08:49:37, its start; with the answer read at 08:49:38, a Date of 08:49:39 is 1 s past. Each
    // learn() replaces the offset rather than adding to it, so an explained Date brings it back to
    // 0 s, even when the reading time comes before the sending.
    const Case cases[] = {
        {"Sun, 06 Nov 1994 08:49:39 GMT", slept, 0s},      // inside the window
        {"Sun, 06 Nov 1994 08:50:46 GMT", slept, 0s},      // its last second
        {"Sun, 06 Nov 1994 09:49:37 GMT", slept, 3531s},   // an hour ahead, less the window
        {"Sun, 06 Nov 1994 08:47:37 GMT", slept, -120s},   // behind the sending
        {"Sun, 06 Nov 1994 08:49:39 GMT", sent + 1s, 1s},  // past a short trip
        {"Sun, 06 Nov 1994 08:49:37 GMT", sent - 5s, 0s},  // a clock set back meanwhile
    };
    for (const auto& c : cases) {
        clock.learn(c.date, sent, c.received);
        EXPECT_EQ(clock.offset(), c.offset) << c.date;
    }
}

// A computer whose clock reads 1994-11-06 08:49:37 and a bucket an hour or a few seconds off.
TEST(ServerClock, SignsWithTheBucketsTimeOnlyBeyondAMinuteAndSaysSoOnce) {
    auto collect = std::make_shared<CollectingSink>();
    // Until it is restored, logging goes to a collecting sink, so the warnings this test causes
    // can be counted.
    auto before = set_log_sink(collect);
    ServerClock clock([] { return system_clock::time_point(NOV_6_1994) + 400ms; });

    EXPECT_EQ(clock.now(), NOV_6_1994 + 400ms) << "nothing learned yet";
    // Without sending and reading times, the offset is the Date less the local whole second:
    // 08:50:37 − 08:49:37 = 60 s. That is not beyond a minute, so now() stays local.
    clock.learn("Sun, 06 Nov 1994 08:50:37 GMT");  // a minute ahead: tolerated
    EXPECT_EQ(clock.offset(), 60s);
    EXPECT_EQ(clock.now(), NOV_6_1994 + 400ms);
    clock.learn("Sun, 06 Nov 1994 09:49:37 GMT");  // an hour ahead
    EXPECT_EQ(clock.offset(), 1h);
    EXPECT_EQ(clock.now(), NOV_6_1994 + 1h + 400ms);
    clock.learn("Sun, 06 Nov 1994 09:49:38 GMT");
    // An unreadable Date leaves the offset at the 1 h 1 s from the line before.
    clock.learn("not a date");  // teaches nothing
    EXPECT_EQ(clock.offset(), 1h + 1s);
    clock.learn("Sun, 06 Nov 1994 06:49:37 GMT");  // two hours behind
    EXPECT_EQ(clock.now(), NOV_6_1994 - 2h + 400ms);
    // 08:49:40 gives an offset of 3 s, back inside the minute, so now() is local time again.
    clock.learn("Sun, 06 Nov 1994 08:49:40 GMT");  // the computer's clock was set right
    EXPECT_EQ(clock.now(), NOV_6_1994 + 400ms);
    // The old sink is restored before the lines are read, so nothing else logs into the collector.
    set_log_sink(before);

    auto lines = collect->lines();
    // Three offsets beyond a minute were learned, yet there is just one warning line, and it names
    // the first, +3600 s.
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_NE(lines[0].find(" WARN ponte: o relógio do computador difere do servidor em "
                            "+3600 s; as assinaturas usam a hora do servidor"),
              std::string::npos)
        << lines[0];
}

// An answer as the HTTP client hands it over, with nothing to read.
class Answer final : public HttpResponse {
  public:
    // Headers only; read() reports no bytes, so there is never a body to read.
    explicit Answer(std::vector<HttpHeader> h) { headers = std::move(h); }
    Result<std::size_t> read(std::span<std::uint8_t>) override { return 0; }
};

TEST(ServerClock, LearnsFromTheDateOfAFreshAnswerOnly) {
    ServerClock clock([] { return system_clock::time_point(NOV_6_1994); });
    using Headers = std::vector<HttpHeader>;
    // The Age header marks a cached answer, so its Date is ignored even though it is two hours
    // ahead.
    clock.learn(Answer(Headers{{"Date", "Sun, 06 Nov 1994 10:49:37 GMT"}, {"Age", "7200"}}));
    EXPECT_EQ(clock.offset(), 0s) << "a cached answer tells the time it was made";
    clock.learn(Answer(Headers{{"content-type", "text/plain"}}));
    EXPECT_EQ(clock.offset(), 0s);
    // The header name matches in any letter case; 10:49:37 − 08:49:37 gives 2 h.
    clock.learn(Answer(Headers{{"date", "Sun, 06 Nov 1994 10:49:37 GMT"}}));
    EXPECT_EQ(clock.offset(), 2h);
}

TEST(ServerClock, ManyRequestThreadsLearnAndReadAtOnce) {
    ServerClock clock([] { return system_clock::time_point(NOV_6_1994); });
    std::vector<std::thread> threads;
    // Eight threads each learn 200 times, odd ones one hour ahead and even ones an hour and a
    // second, so the offset flips between two values; every now() must be exactly one of them,
    // never a mix.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&clock, t] {
            for (int i = 0; i < 200; ++i) {
                clock.learn(t % 2 ? "Sun, 06 Nov 1994 09:49:37 GMT"
                                  : "Sun, 06 Nov 1994 09:49:38 GMT");
                const auto signed_at = clock.now();
                EXPECT_TRUE(signed_at == NOV_6_1994 + 1h || signed_at == NOV_6_1994 + 1h + 1s);
            }
        });
    for (auto& thread : threads) thread.join();
}

TEST(S3ErrorCode, IsThePlainWordInsideCode) {
    struct Case {
        const char* body;
        std::optional<std::string> code;
    };
    // The code is the text between <Code> and </Code>; none is given when that text is empty or
    // holds a space, when the closing tag is missing, or when the body is not that XML.
    const Case cases[] = {
        {"<?xml version=\"1.0\"?><Error><Code>AccessDenied</Code><Message>x</Message></Error>",
         "AccessDenied"},
        {"<Error><Code>RequestTimeTooSkewed</Code></Error>", "RequestTimeTooSkewed"},
        {"<Error><Code></Code></Error>", std::nullopt},
        {"<Error><Code>Access Denied</Code></Error>", std::nullopt},
        {"<Error><Code>AccessDenied", std::nullopt},
        {"{\"error\":\"injected_fault\"}", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(s3_error_code(c.body), c.code) << c.body;
}

}  // namespace
}  // namespace tarvo
