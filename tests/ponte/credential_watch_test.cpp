#include "ponte/credential_watch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvo {
namespace {

using namespace std::chrono_literals;

// One answer of the bucket, seconds after the first.
struct Seen {
    int at_s;
    int status;
    std::string code;
    bool root_listing = false;
};

struct WatchCase {
    const char* name;
    std::vector<Seen> answers;
    bool refused;
    // Asked at the time of the last answer.
    bool wants_root_listing;
    friend void PrintTo(const WatchCase& c, std::ostream* out) { *out << c.name; }
};

class CredentialRule : public ::testing::TestWithParam<WatchCase> {};

TEST_P(CredentialRule, RefusedOnlyWhenTheBucketRefusesTheCredentialItself) {
    CredentialWatch::Clock::time_point now{};
    const auto start = now;
    CredentialWatch watch([&now] { return now; });
    EXPECT_FALSE(watch.refused());
    EXPECT_FALSE(watch.wants_root_listing());
    for (const Seen& seen : GetParam().answers) {
        now = start + std::chrono::seconds(seen.at_s);
        watch.answer(seen.status, seen.code, seen.root_listing);
    }
    EXPECT_EQ(watch.refused(), GetParam().refused);
    EXPECT_EQ(watch.wants_root_listing(), GetParam().wants_root_listing);
}

constexpr bool LISTING = true;

INSTANTIATE_TEST_SUITE_P(
    Cases, CredentialRule,
    ::testing::Values(
        WatchCase{"UnknownKeyOnce", {{0, 403, "InvalidAccessKeyId"}}, true, false},
        WatchCase{"UnknownKeyStaysRefusedAfterASuccess",
                  {{0, 403, "InvalidAccessKeyId"}, {1, 200, ""}},
                  true,
                  false},
        // A permission on one file: refused for minutes, and the root still lists.
        WatchCase{"OneObjectRefusedForMinutes",
                  {{0, 403, "AccessDenied"}, {40, 403, "AccessDenied"}, {300, 403, "AccessDenied"}},
                  false,
                  true},
        WatchCase{"OneObjectRefusedWhileTheRootLists",
                  {{0, 403, "AccessDenied"},
                   {5, 200, "", LISTING},
                   {70, 403, "AccessDenied"},
                   {140, 403, "AccessDenied"}},
                  false,
                  true},
        WatchCase{"EverythingRefusedForAMinuteWithTheRootListing",
                  {{0, 403, "AccessDenied"},
                   {3, 403, "AccessDenied", LISTING},
                   {60, 403, "AccessDenied"}},
                  true,
                  false},
        WatchCase{"TheRootListingRefusedOnlyAtTheEnd",
                  {{0, 403, "AccessDenied"}, {61, 403, "AccessDenied", LISTING}},
                  true,
                  false},
        // Within the minute nothing is settled, and no listing is wanted until it has passed.
        WatchCase{"EverythingRefusedForLessThanAMinute",
                  {{0, 403, "AccessDenied", LISTING}, {59, 403, "AccessDenied"}},
                  false,
                  false},
        WatchCase{"AMinuteOfRefusalsConfirmedByNone",
                  {{0, 403, "AccessDenied", LISTING}, {30, 403, "AccessDenied"}, {60, 503, ""}},
                  false,
                  true},
        WatchCase{"ASuccessInBetweenResets",
                  {{0, 403, "AccessDenied", LISTING},
                   {30, 200, ""},
                   {31, 403, "AccessDenied"},
                   {61, 403, "AccessDenied", LISTING},
                   {90, 403, "AccessDenied"}},
                  false,
                  false},
        WatchCase{"AMissingObjectShowsTheCredentialTaken",
                  {{0, 403, "AccessDenied", LISTING},
                   {30, 404, "NoSuchKey"},
                   {61, 403, "AccessDenied", LISTING}},
                  false,
                  false},
        // The service failing, or refusing the computer's clock, says nothing of the key.
        WatchCase{"ServerErrorsAndClockRefusalsNeitherCountNorReset",
                  {{0, 403, "AccessDenied", LISTING},
                   {20, 503, "SlowDown"},
                   {30, 403, "RequestTimeTooSkewed"},
                   {60, 403, "SignatureDoesNotMatch"}},
                  true,
                  false},
        WatchCase{
            "ClockRefusalsAloneAreNoRefusalOfTheKey",
            {{0, 403, "RequestTimeTooSkewed", LISTING}, {90, 403, "RequestTimeTooSkewed", LISTING}},
            false,
            false},
        // A HEAD refusal carries no code.
        WatchCase{"RefusalsWithoutACode",
                  {{0, 403, "", LISTING}, {75, 403, ""}, {76, 401, ""}},
                  true,
                  false}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(CredentialRule, TheRootListingIsAGetOfTheRoot) {
    EXPECT_TRUE(is_root_listing("GET", "/"));
    EXPECT_TRUE(is_root_listing("GET", "/?x-id=ListBuckets"));
    EXPECT_FALSE(is_root_listing("GET", "/arquivos?list-type=2&prefix="));
    EXPECT_FALSE(is_root_listing("GET", "/arquivos/a.txt"));
    EXPECT_FALSE(is_root_listing("HEAD", "/"));
    EXPECT_FALSE(is_root_listing("PUT", "/"));
}

}  // namespace
}  // namespace tarvo
