/*
 * Checks a helper program that reads a hexadecimal handle and a hexadecimal wait count from its
 * command line, sets that event and stays alive for the wait. Each test gets a fresh inheritable
 * manual-reset event and passes its handle value as text. `run` starts the helper with handle
 * inheritance, waits a bounded time, and records whether the event ended up set, the exit code and
 * the time taken.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cwchar>
#include <optional>
#include <string>

#include "support/child_process.h"

namespace {

// Gives bare digits with no prefix or leading zeros, so a handle of 0x1A4 becomes "1A4", or "1a4"
// when `upper` is false.
std::wstring hex(ULONG_PTR value, bool upper) {
    wchar_t text[32];
    std::swprintf(text, 32, upper ? L"%llX" : L"%llx", static_cast<unsigned long long>(value));
    return text;
}

struct Outcome {
    bool signalled;
    std::optional<DWORD> exit_code;  // empty: still running when we stopped waiting
    std::chrono::milliseconds elapsed;
};

class SignalHelper : public ::testing::Test {
  protected:
    void SetUp() override {
        SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
        // Manual reset keeps the event set after the child ends, so `run` can still read it;
        // inheritable means the child sees the same handle value.
        event_ = CreateEventW(&inheritable, TRUE, FALSE, nullptr);
        ASSERT_NE(event_, nullptr);
    }
    void TearDown() override { CloseHandle(event_); }

    std::wstring handle_hex(bool upper = true) const {
        return hex(reinterpret_cast<ULONG_PTR>(event_), upper);
    }

    // Starts the helper with the given argument text, waits up to `patience`
    // for it to end, and ends it by force if it has not.
    Outcome run(const std::wstring& arguments, DWORD patience = 20000) {
        auto started = std::chrono::steady_clock::now();
        // The `true` turns on handle inheritance; without it the value passed on the command line
        // would name nothing in the child.
        tarvo::test::ChildProcess child(tarvo::test::program_beside_tests(L"signal_helper.exe"),
                                        arguments, true);
        Outcome outcome{};
        outcome.exit_code = child.wait(patience);
        outcome.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        // A zero timeout only polls the event's state and never blocks.
        outcome.signalled = WaitForSingleObject(event_, 0) == WAIT_OBJECT_0;
        return outcome;
    }

    HANDLE event_ = nullptr;
};

TEST_F(SignalHelper, SetsTheEventThenStaysAliveForTheGivenMilliseconds) {
    // "3E8" is 1000 ms in hex; the 950 ms bound leaves room for timer slack.
    Outcome outcome = run(L" " + handle_hex() + L" 3E8");
    EXPECT_TRUE(outcome.signalled);
    EXPECT_EQ(outcome.exit_code, 0u);
    EXPECT_GE(outcome.elapsed.count(), 950);
}

TEST_F(SignalHelper, LowerCaseDigitsAndZeroWaitEndAtOnce) {
    Outcome outcome = run(L" " + handle_hex(false) + L" 0");
    EXPECT_TRUE(outcome.signalled);
    EXPECT_EQ(outcome.exit_code, 0u);
}

TEST_F(SignalHelper, WrongArgumentCountEndsWithOneWithoutTouchingTheHandle) {
    for (const std::wstring& arguments :
         {std::wstring(), L" " + handle_hex(), L" " + handle_hex() + L" 0 0"}) {
        Outcome outcome = run(arguments);
        EXPECT_FALSE(outcome.signalled) << arguments;
        EXPECT_EQ(outcome.exit_code, 1u) << arguments;
    }
}

TEST_F(SignalHelper, ReadingStopsAtTheFirstNonDigit) {
    // "0x…" reads as 0: no event is set, and the exit code is still 0.
    Outcome prefixed = run(L" 0x" + handle_hex() + L" 0");
    EXPECT_FALSE(prefixed.signalled);
    EXPECT_EQ(prefixed.exit_code, 0u);

    Outcome trailing = run(L" " + handle_hex() + L"zz 0g1");
    EXPECT_TRUE(trailing.signalled);
    EXPECT_EQ(trailing.exit_code, 0u);
}

TEST_F(SignalHelper, ValuesWrapAtSixtyFourBits) {
    // A seventeenth leading digit falls off the top of the handle value.
    wchar_t padded[32];
    // "F" followed by 16 zero-padded digits makes 17 digits; if reading wraps at 64 bits, the
    // leading F is shifted out and only the handle value is left.
    std::swprintf(padded, 32, L"F%016llX",
                  static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(event_)));
    Outcome outcome = run(std::wstring(L" ") + padded + L" 0");
    EXPECT_TRUE(outcome.signalled);
    EXPECT_EQ(outcome.exit_code, 0u);
}

TEST_F(SignalHelper, OnlyTheLowThirtyTwoBitsOfTheWaitCount) {
    // Both counts have all-zero low 32 bits (0x100000000 is 2^32), so each should act as a zero
    // wait and end at once.
    for (const wchar_t* wait : {L"100000000", L"1000000000"}) {
        Outcome outcome = run(L" " + handle_hex() + L" " + wait);
        EXPECT_TRUE(outcome.signalled) << wait;
        EXPECT_EQ(outcome.exit_code, 0u) << wait;
        // The event stays set after each run, so it must be cleared or the next check would pass
        // on a stale signal.
        ResetEvent(event_);
    }
    // FFFFFFFF is an endless sleep, and the bits above it change nothing.
    for (const wchar_t* wait : {L"FFFFFFFF", L"1FFFFFFFF"}) {
        // Patience is short on purpose: the child should still be running, so `exit_code` stays
        // empty and the ChildProcess destructor ends it by force.
        Outcome outcome = run(L" " + handle_hex() + L" " + wait, 1500);
        EXPECT_TRUE(outcome.signalled) << wait;
        EXPECT_FALSE(outcome.exit_code.has_value()) << wait;
        ResetEvent(event_);
    }
}

TEST_F(SignalHelper, AnUnusableHandleStillEndsWithZero) {
    Outcome outcome = run(L" 7FFFFFF0 0");
    EXPECT_FALSE(outcome.signalled);
    EXPECT_EQ(outcome.exit_code, 0u);
}

}  // namespace
