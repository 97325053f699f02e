// The Win32 layer's own tools: resource owners, the check of a Win32 call, the command line of
// a launched process, the child's environment order and ending a process.

#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/own_process.h"
#include "windows/child_environment.h"
#include "windows/handles.h"
#include "windows/process_launch.h"
#include "windows/system_error.h"
#include "windows/text.h"

namespace tarvo {
namespace {

// A resource whose releases are counted: values are small numbers, 0 holds nothing.
struct CountedTraits {
    using Value = int;
    // The value an owner holds when it holds nothing; the empty owner in ReleasesOnceWhenItGoes is
    // expected to add nothing to the record.
    static constexpr int empty() { return 0; }
    // Appends each released value in order, so a test can compare the whole sequence of releases,
    // order included.
    static void release(int value) { released.push_back(value); }
    // Static, so one record is shared by every Counted owner and outlives any single test.
    static inline std::vector<int> released;
};
using Counted = Owned<CountedTraits>;

class OwnedTest : public ::testing::Test {
  protected:
    // The record is static, so without clearing it here each test would also see the releases of
    // the tests before it.
    void SetUp() override { CountedTraits::released.clear(); }
    const std::vector<int>& released() const { return CountedTraits::released; }
};

TEST_F(OwnedTest, ReleasesOnceWhenItGoes) {
    { Counted owner(7); }
    { Counted empty; }
    // Only 7: the default-constructed owner held 0, the empty value, and released nothing.
    EXPECT_EQ(released(), std::vector<int>{7});
}

TEST_F(OwnedTest, AMovedFromOwnerReleasesNothing) {
    {
        Counted first(1);
        // Moving leaves `first` empty and releases nothing, so the value 1 is still held exactly
        // once.
        Counted second(std::move(first));
        EXPECT_FALSE(first);
        EXPECT_EQ(second.get(), 1);
        EXPECT_TRUE(released().empty());
        Counted third(3);
        // Move assignment must give up 3 before taking over 1, or 3 would never be released.
        third = std::move(second);
        // The value `third` held goes at once; the moved one stays held.
        EXPECT_EQ(released(), std::vector<int>{3});
        EXPECT_EQ(third.get(), 1);
    }
    // At scope end `third` releases 1; `second` and `first`, both moved from, add nothing, so the
    // record is 3 then 1.
    EXPECT_EQ(released(), (std::vector<int>{3, 1}));
}

TEST_F(OwnedTest, ResetReleasesTheOldValueOnce) {
    {
        Counted owner(4);
        owner.reset(5);
        EXPECT_EQ(released(), std::vector<int>{4});
        // The first reset releases 5 and leaves the owner empty; the second finds nothing to
        // release, so 5 is recorded once.
        owner.reset();
        owner.reset();
        EXPECT_EQ(released(), (std::vector<int>{4, 5}));
        owner.reset(6);
        *owner.put() = 8;  // what put() hands out is held from then on
        // put() released 6 before handing out its slot, so the record grows by 6 although reset
        // was not called again.
        EXPECT_EQ(released(), (std::vector<int>{4, 5, 6}));
        EXPECT_EQ(owner.get(), 8);
    }
    // The 8 written through put() is released at scope end like any held value.
    EXPECT_EQ(released(), (std::vector<int>{4, 5, 6, 8}));
}

TEST_F(OwnedTest, ReleaseGivesTheValueUpWithoutReleasingIt) {
    {
        Counted owner(9);
        // release() hands back 9 and empties the owner, so the destructor at scope end releases
        // nothing.
        EXPECT_EQ(owner.release(), 9);
        EXPECT_FALSE(owner);
    }
    EXPECT_TRUE(released().empty());
}

TEST(Win32Owners, AFindListingThatFailedHoldsNothing) {
    WIN32_FIND_DATAW found{};
    // The test expects OwnedFind to treat INVALID_HANDLE_VALUE, FindFirstFileW's failure value, as
    // empty rather than null.
    OwnedFind find(FindFirstFileW(L"C:\\tarvo-no-such-folder\\*", &found));
    EXPECT_FALSE(find);
    EXPECT_EQ(find.get(), INVALID_HANDLE_VALUE);
}

TEST(CheckWin32, AFailedCallGivesTheSystemText) {
    // Code 6 is ERROR_INVALID_HANDLE, the last error the test expects SetEvent on a null handle to
    // leave.
    const UserError expected = windows_error(ERROR_INVALID_HANDLE);
    // The system's own text, not the stand-in for a code without one.
    ASSERT_NE(expected.short_form(), "Erro do sistema (os error 6)");
    ASSERT_TRUE(expected.short_form().ends_with(" (os error 6)"));

    // With no explanation, the error is the bare system error itself, not a one-line chain around
    // it.
    auto bare = check_win32(SetEvent(nullptr));
    ASSERT_FALSE(bare);
    EXPECT_EQ(bare.error(), expected);

    // With an explanation, the chain holds that text first and the system text second.
    auto explained = check_win32(SetEvent(nullptr), "Não foi possível exibir o aplicativo.");
    ASSERT_FALSE(explained);
    EXPECT_EQ(
        explained.error().chain(),
        (std::vector<std::string>{"Não foi possível exibir o aplicativo.", expected.short_form()}));
}

TEST(CheckWin32, SuccessIsNothingWhateverTheLastErrorSays) {
    // A stale last error is set first, so these pass only if a successful result is taken as
    // success without reading GetLastError.
    SetLastError(ERROR_ACCESS_DENIED);
    EXPECT_TRUE(check_win32(true));
    EXPECT_TRUE(check_win32(true, "não usado"));
    EXPECT_TRUE(check_win32_status(ERROR_SUCCESS, "não usado"));
}

TEST(CheckWin32, AStatusCodeGivesItsSystemText) {
    // The status variant takes the code as given rather than from GetLastError, and wraps the
    // explanation around windows_error of that code.
    auto refused = check_win32_status(ERROR_ACCESS_DENIED, "Falhou");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), UserError("Falhou", windows_error(ERROR_ACCESS_DENIED)));
}

// What CommandLineToArgvW reads back from the line made for `program` and `arguments`.
std::vector<std::wstring> read_back(const std::wstring& line) {
    // CommandLineToArgvW allocates the array with LocalAlloc; OwnedLocal frees it, and a null
    // result gives an empty vector that then fails the size check.
    int count = 0;
    OwnedLocal<wchar_t**> argv(CommandLineToArgvW(line.c_str(), &count));
    std::vector<std::wstring> read;
    for (int i = 0; argv && i < count; ++i) read.emplace_back(argv.get()[i]);
    return read;
}

TEST(CommandLine, EveryArgumentComesBackExactly) {
    // Empty and blank arguments, quotes, runs of backslashes before a quote and at the end, and
    // characters beyond the basic plane are the cases a quoting rule most often gets wrong.
    const std::vector<std::string> tricky = {
        "simples",
        "",
        " ",
        "com espaço",
        "tab\there",
        "linha\nnova",
        "aspas\"dentro",
        "\"",
        "\"\"",
        "\"entre aspas\"",
        "\\",
        "barra\\",
        "barras\\\\",
        "C:\\Program Files\\",
        "\\\\servidor\\pasta\\",
        "barra\\\"aspas",
        "duas\\\\\"aspas",
        "a\\\\b c",
        "--opção=valor com espaço",
        "ç é ü 日本 🙂",
        "fim com barra e espaço \\",
    };
    // The second program has spaces in its path, so the program's own quoting is exercised too.
    const std::vector<std::filesystem::path> programs = {
        L"C:\\tarvo\\rclone.exe",
        L"C:\\Program Files\\Tarvo Drive\\Tarvo Drive.exe",
    };
    for (const auto& program : programs) {
        auto line = command_line(program, tricky);
        ASSERT_TRUE(line) << line.error().full_form();
        auto read = read_back(*line);
        // One more than the arguments: CommandLineToArgvW also returns the program as element 0.
        ASSERT_EQ(read.size(), tricky.size() + 1) << from_wide(*line);
        EXPECT_EQ(read[0], program.native());
        for (std::size_t i = 0; i < tricky.size(); ++i)
            EXPECT_EQ(from_wide(read[i + 1]), tricky[i]) << "line: " << from_wide(*line);
    }
}

TEST(CommandLine, APlainArgumentIsNotQuoted) {
    // Plain arguments stay bare, while the program is quoted even though its path has no space.
    auto line = command_line(L"C:\\p.exe", {"--vfs-cache-mode", "full"});
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, L"\"C:\\p.exe\" --vfs-cache-mode full");
}

TEST(CommandLine, AnArgumentWithANulIsRefused) {
    // A NUL would end the wide command line early and lose the rest, so the whole call is refused.
    EXPECT_FALSE(command_line(L"C:\\p.exe", {std::string("a\0b", 3)}));
}

// A text for a fixed field of the notification icon (the tooltip's 127 units, a balloon's 255):
// whole when it fits, else its first units and "…", the field never overrun.
TEST(FixedField, ALongTextIsCutWithAnEllipsisInsideTheField) {
    // U+1F642 lies beyond the basic plane, so UTF-16 stores it as a surrogate pair.
    const std::wstring pair = L"\U0001F642";  // one character, two units
    struct Case {
        std::wstring text;
        std::size_t units;
        std::wstring expected;
    };
    // "abcdef" in 5 keeps 4 units and the ellipsis; in 1 unit only the ellipsis fits; in 0 nothing
    // fits. With the pair, "abc" plus its high half would be 4 units, so the pair is dropped and
    // "abc…" is 4 units; "ab" plus the pair is 4, so the ellipsis makes 5.
    const std::vector<Case> cases = {
        {L"", 5, L""},
        {L"abc", 5, L"abc"},
        {L"abcde", 5, L"abcde"},
        {L"abcdef", 5, L"abcd\u2026"},
        {L"abcdefghij", 1, L"\u2026"},
        {L"abc", 0, L""},
        // The cut would split a surrogate pair: the pair goes whole.
        {L"abc" + pair + L"xyz", 5, L"abc\u2026"},
        {L"ab" + pair + L"xyz", 5, L"ab" + pair + L"\u2026"},
        {L"abc" + pair, 5, L"abc" + pair},
    };
    for (const auto& c : cases) {
        const std::wstring fitted = fit_field(c.text, c.units);
        EXPECT_EQ(fitted, c.expected) << from_wide(c.text) << " in " << c.units;
        // Whatever the cut, the result must never be longer than the field.
        EXPECT_LE(fitted.size(), c.units) << from_wide(c.text);
    }
}

TEST(FixedField, TheTooltipsStuckFileLineEndsInAnEllipsis) {
    // The em dashes are single units, so the 150-letter file name alone carries the text past 127
    // units.
    const std::wstring tooltip = L"Tarvo Drive \u2014 K: \u2014 conectado\nArquivo parado: " +
                                 std::wstring(150, L'n') + L".docx";
    const std::wstring fitted = fit_field(tooltip, 127);
    // 126 units of the text plus the one-unit ellipsis fill the field exactly.
    ASSERT_EQ(fitted.size(), 127u);
    EXPECT_EQ(fitted.back(), L'\u2026');
    EXPECT_EQ(fitted.substr(0, 126), tooltip.substr(0, 126));
}

// Copies the views into owned strings so EXPECT_EQ can compare and print them.
std::vector<std::wstring> texts(const std::vector<std::wstring_view>& views) {
    return {views.begin(), views.end()};
}

TEST(ChildEnvironment, AddedVariablesReplaceAndAllIsSortedIgnoringCase) {
    // "Path" and "RCLONE_X" match added names ignoring case and take the added spelling and value;
    // "=C:" sorts first because '=' comes before every letter.
    const std::vector<std::wstring_view> inherited = {L"=C:=C:\\x", L"Path=velho", L"b=1",
                                                      L"TEMP=t", L"RCLONE_X=y"};
    const std::vector<std::wstring_view> added = {L"PATH=novo", L"a=2", L"rclone_x=z"};
    auto merged = merged_environment(inherited, added);
    ASSERT_TRUE(merged) << merged.error().full_form();
    EXPECT_EQ(texts(*merged), (std::vector<std::wstring>{L"=C:=C:\\x", L"a=2", L"b=1", L"PATH=novo",
                                                         L"rclone_x=z", L"TEMP=t"}));
}

// A comparison that fails from its `fail_from`-th call on, as CompareStringOrdinal does.
int calls = 0;
// Reset before each run; `calls` counts every comparison across one merged_environment call.
int fail_from = 0;
int WINAPI failing_comparison(LPCWCH a, int a_size, LPCWCH b, int b_size, BOOL ignore_case) {
    // Returning 0 after setting the last error is how CompareStringOrdinal reports a failure.
    if (++calls >= fail_from) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return CompareStringOrdinal(a, a_size, b, b_size, ignore_case);
}

TEST(ChildEnvironment, AFailedComparisonIsTheErrorNeverAMisSortedBlock) {
    std::vector<std::wstring_view> inherited;
    const std::vector<std::wstring> names = {L"Z=1", L"y=2", L"X=3", L"w=4", L"V=5",
                                             L"u=6", L"T=7", L"s=8", L"R=9", L"q=10"};
    for (const auto& name : names) inherited.push_back(name);
    // Failing in the replacing of a variable, at the sort's first comparison, and deep in it.
    for (int from : {1, 11, 12, 20}) {
        calls = 0;
        fail_from = from;
        // The third argument replaces the comparison; wherever the failure falls, the result must
        // be the error from the last error.
        auto merged = merged_environment(inherited, {L"A=0"}, failing_comparison);
        ASSERT_FALSE(merged) << "failing from call " << from;
        EXPECT_EQ(merged.error(), windows_error(ERROR_INVALID_PARAMETER));
    }
}

TEST(EndProcess, AProcessThatHasEndedCountsAsEnded) {
    // The test binary runs itself; "--gtest_filter=-*" excludes every test, so the child starts
    // and ends at once.
    auto own = own_executable_path();
    ASSERT_TRUE(own) << own.error().full_form();
    auto launched = launch_process(ProcessLaunch{
        .program = *own,
        .arguments = {"--gtest_filter=-*"},
        .console = LaunchConsole::Hidden,
    });
    ASSERT_TRUE(launched) << launched.error().full_form();
    // A borrowed value: `launched` keeps ownership and closes the handle at scope end.
    const HANDLE process = raw_handle(launched->process);
    ASSERT_TRUE(wait_for_process(process));
    // The process has already ended here, so both calls check that an ended process is a success,
    // not an error.
    EXPECT_TRUE(end_process(process));
    EXPECT_TRUE(end_process_and_wait(process));
}

TEST(EndProcess, ARefusalIsTheErrorAndNothingWaits) {
    const UserError expected = windows_error(ERROR_INVALID_HANDLE);
    // A null handle makes the system refuse with ERROR_INVALID_HANDLE; end_process_and_wait must
    // return that refusal without waiting.
    auto ended = end_process(nullptr);
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error(), expected);
    auto waited = end_process_and_wait(nullptr);
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error(), expected);
}

}  // namespace
}  // namespace tarvo
