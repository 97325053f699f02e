// The Win32 side of the drive for real under Wine: child processes, supervision, drive
// letters and the folder operations, with rclone.exe played by the tests' stand-in.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "../platform/support/temp_folder.h"
#include "platform/child_process.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "support/child_process.h"
#include "support/mapped_drive.h"
#include "support/stand_in.h"
#include "texts/system.h"
#include "windows/handles.h"

namespace tarvo {
namespace {

using test::StandIn;

// Each case is appended after "exit 0", and the child's recorded arguments must equal the whole
// list, prefix included. The cases cover empty and whitespace-only arguments, embedded quotes,
// trailing and doubled backslashes, UNC-style paths, percent signs, shell metacharacters and
// non-ASCII text up to a character outside the Basic Multilingual Plane.
TEST(ChildStart, EveryArgumentArrivesExactlyAsGiven) {
    StandIn stand_in;
    const std::vector<std::vector<std::string>> cases = {
        {"--volname", "Tarvo Drive", "-o", "FileSecurity=D:P(A;;FA;;;OW)", "--network-mode"},
        {"", "two  spaces", "tab\there", "line\nbreak", " leading", "trailing "},
        {"say \"hi\"", "\"", "\"\"", "a\\\"b", "end\\", "C:\\Program Files\\Tarvo\\",
         "\\\\server\\share\\", "back\\\\slashes", "\\\"", "%PATH%", "^&|<>"},
        {"ação", "Ünïcödé ✓", "𝄞"},
    };
    for (const auto& arguments : cases) {
        // A fresh command per case, so one case's arguments never accumulate into the next.
        auto command = stand_in.command({"exit", "0"});
        command.arguments.insert(command.arguments.end(), arguments.begin(), arguments.end());
        auto child = ChildProcess::start(command);
        ASSERT_TRUE(child) << child.error().full_form();
        ASSERT_EQ(child->wait(), 0);
        auto run = stand_in.run_record(child->id());
        std::vector<std::string> seen = run["arguments"];
        EXPECT_EQ(seen, command.arguments);
    }
}

// The test expects each of the three standard streams to be reported as a character device
// ("char"), which is how the null device appears to the child.
TEST(ChildStart, StandardHandlesAreTheNullDevice) {
    StandIn stand_in;
    auto child = ChildProcess::start(stand_in.command({"exit", "0"}));
    ASSERT_TRUE(child) << child.error().full_form();
    ASSERT_EQ(child->wait(), 0);
    auto run = stand_in.run_record(child->id());
    for (const char* stream : {"stdin", "stdout", "stderr"})
        EXPECT_EQ(run[stream], "char") << stream;
}

// The child's environment as name → value; a name that appears twice fails the test.
std::map<std::string, std::string> environment_of(const nlohmann::json& run) {
    // The search for '=' starts at index 1 because Windows keeps hidden entries whose names begin
    // with '=' (such as "=C:=C:\dir"). For that entry, equals is 3, so the name is "=C:" and the
    // value is "C:\dir". An entry without '=' gets an empty value. A failed emplace means the name
    // was already present.
    std::map<std::string, std::string> variables;
    // Each element is converted from JSON into its own std::string; a non-string element would
    // throw here.
    for (const std::string entry : run["environment"]) {
        auto equals = entry.find('=', 1);
        std::string name = entry.substr(0, equals);
        EXPECT_TRUE(
            variables.emplace(name, equals == std::string::npos ? "" : entry.substr(equals + 1))
                .second)
            << "twice: " << name;
    }
    return variables;
}

// SetUp sets these names on this process and TearDown deletes them, because passing nullptr
// removes a variable. The names probe the prefix rule: a lowercase match, the bare prefix, a
// mixed-case spelling of a name the command sets, a name the command overrides, and two names that
// lack the underscore.
class InheritedVariables : public ::testing::Test {
  protected:
    // Variables of our own process that every child inherits unless they are removed.
    const std::vector<std::pair<std::wstring, std::wstring>> inherited_ = {
        {L"rclone_config", L"C:\\users\\me\\rclone.conf"},
        {L"RCLONE_", L"bare"},
        {L"Rclone_Config_Tarvo_Type", L"local"},
        {L"RCLONE_RC_PASS", L"inherited-pass"},
        {L"RCLONEX", L"kept"},
        {L"RCLONE", L"short"},
        {L"TARVO_UNRELATED", L"também"},
    };
    // ASSERT inside SetUp stops the test body from running if any variable could not be set.
    void SetUp() override {
        for (const auto& [name, value] : inherited_)
            ASSERT_TRUE(SetEnvironmentVariableW(name.c_str(), value.c_str()));
    }
    void TearDown() override {
        // Failures are ignored here; a name that was never set just stays absent.
        for (const auto& [name, value] : inherited_) SetEnvironmentVariableW(name.c_str(), nullptr);
    }
};

// The command sets RCLONE_RC_PASS twice, and only the last value may reach the child. That value
// contains '=', which survives because environment_of splits at the first '=' only.
TEST_F(InheritedVariables, PrefixIsRemovedInAnyCaseAndTheCommandsOwnAreSet) {
    StandIn stand_in;
    auto command = stand_in.command({"exit", "0"});
    command.removed_prefix = "RCLONE_";
    command.variables.emplace_back("RCLONE_CONFIG_TARVO_TYPE", SecretString("s3"));
    command.variables.emplace_back("RCLONE_HEADER", SecretString("X-Tarvo-Ponte: 0123abcd"));
    command.variables.emplace_back("RCLONE_RC_PASS", SecretString("first"));
    command.variables.emplace_back("RCLONE_RC_USER", SecretString("tarvo"));
    command.variables.emplace_back("RCLONE_RC_PASS", SecretString("sênha=final"));
    auto child = ChildProcess::start(command);
    ASSERT_TRUE(child) << child.error().full_form();
    ASSERT_EQ(child->wait(), 0);
    auto seen = environment_of(stand_in.run_record(child->id()));

    const std::map<std::string, std::string> rclone_names = {
        {"RCLONE_CONFIG_TARVO_TYPE", "s3"},
        {"RCLONE_HEADER", "X-Tarvo-Ponte: 0123abcd"},
        {"RCLONE_RC_PASS", "sênha=final"},
        {"RCLONE_RC_USER", "tarvo"},
    };
    // Checked case-insensitively, every RCLONE_ name the child sees must be one of the four set
    // ones, with exactly that spelling. An inherited "Rclone_Config_Tarvo_Type" or a bare
    // "RCLONE_" would fail here.
    for (const auto& [name, value] : seen) {
        std::string upper = name;
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        if (upper.starts_with("RCLONE_")) {
            ASSERT_TRUE(rclone_names.contains(name)) << "passed on: " << name << "=" << value;
            EXPECT_EQ(value, rclone_names.at(name));
        }
    }
    // The reverse direction: each name the command set must actually arrive.
    for (const auto& [name, value] : rclone_names) EXPECT_TRUE(seen.contains(name)) << name;
    // RCLONEX and RCLONE do not start with "RCLONE_", so they must survive the prefix removal.
    EXPECT_EQ(seen["RCLONEX"], "kept");
    EXPECT_EQ(seen["RCLONE"], "short");
    EXPECT_EQ(seen["TARVO_UNRELATED"], "também");
    // PATH is checked in either spelling, proving that the rest of the environment was not dropped
    // along with the prefix.
    EXPECT_TRUE(seen.contains("PATH") || seen.contains("Path")) << "inherited variables dropped";
}

// With no removed_prefix, every inherited variable passes through, including all the RCLONE_ ones.
TEST_F(InheritedVariables, WithoutAPrefixEverythingIsInheritedAndSetOnesReplaceInherited) {
    StandIn stand_in;
    auto command = stand_in.command({"exit", "0"});
    command.variables.emplace_back("rclonex", SecretString("replaced"));
    auto child = ChildProcess::start(command);
    ASSERT_TRUE(child) << child.error().full_form();
    ASSERT_EQ(child->wait(), 0);
    auto seen = environment_of(stand_in.run_record(child->id()));
    EXPECT_EQ(seen["rclone_config"], "C:\\users\\me\\rclone.conf");
    EXPECT_EQ(seen["RCLONE_"], "bare");
    EXPECT_EQ(seen["RCLONE_RC_PASS"], "inherited-pass");
    // Windows names ignore letter case: the set one is the only one left.
    EXPECT_FALSE(seen.contains("RCLONEX"));
    EXPECT_EQ(seen["rclonex"], "replaced");
}

// Three ways a start is refused. A missing program is reported with Windows error 2, file not
// found. A variable name containing '=' is refused. An argument with an embedded NUL is refused
// with its own text.
TEST(ChildStart, UnusableCommandsFailWithTheirReason) {
    StandIn stand_in;
    auto missing = stand_in.command({"exit", "0"});
    missing.program = missing.program.parent_path() / "nao-existe.exe";
    auto started = ChildProcess::start(missing);
    ASSERT_FALSE(started);
    EXPECT_NE(started.error().full_form().find("(os error 2)"), std::string::npos)
        << started.error().full_form();

    auto bad_name = stand_in.command({"exit", "0"});
    bad_name.variables.emplace_back("A=B", SecretString("x"));
    EXPECT_FALSE(ChildProcess::start(bad_name));

    // The length-taking constructor keeps all three bytes; a plain literal would end at the NUL.
    auto nul_argument = stand_in.command({"exit", std::string("a\0b", 3)});
    auto refused = ChildProcess::start(nul_argument);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().short_form(), texts::system::TEXT_HAS_NUL);
}

// Creates an inheritable named event and passes its handle value as decimal text. The process id
// in the name keeps concurrent test runs from sharing one event. An inherited handle keeps the
// same value in the child, so the number given on the command line identifies the event only if it
// was inherited.
TEST(ChildStart, OnlyTheStandardHandlesAreInherited) {
    StandIn stand_in;
    const std::wstring name = L"Local\\tarvo-inherit-" + std::to_wstring(GetCurrentProcessId());
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    OwnedHandle event = own_handle(CreateEventW(&inheritable, TRUE, FALSE, name.c_str()));
    ASSERT_NE(raw_handle(event), nullptr);
    const auto value = std::to_string(reinterpret_cast<std::uintptr_t>(raw_handle(event)));
    // The name is plain ASCII, so narrowing each wide character to char is lossless.
    const std::string narrow_name(name.begin(), name.end());

    // A plain start with inheritance on passes the event on, and the stand-in sees it.
    stand_in.share_folder_with_children();
    test::ChildProcess plain(StandIn::program(),
                             L" holds " + std::wstring(value.begin(), value.end()) + L" " + name,
                             true);
    // Per the comment above, exit code 1 is the StandIn's answer when it finds the event open.
    // This control run shows the check can see an inherited handle at all.
    EXPECT_EQ(plain.wait(30000), std::optional<DWORD>(1));

    auto child = ChildProcess::start(stand_in.command({"holds", value, narrow_name}));
    ASSERT_TRUE(child) << child.error().full_form();
    // Exit 0 from the same check means ChildProcess::start did not pass the event on.
    EXPECT_EQ(child->wait(), 0);
}

// 70000 does not fit in 8 bits and must come back whole. 259 must still read as an ended process
// from poll after wait, not as one still running.
TEST(ChildLife, PollAndWaitGiveTheExitCode) {
    StandIn stand_in;
    // 259 is what GetExitCodeProcess also says of a process that still runs.
    for (long code : {0L, 1L, 42L, 259L, 255L, 70000L}) {
        auto child = ChildProcess::start(stand_in.command({"exit", std::to_string(code)}));
        ASSERT_TRUE(child) << child.error().full_form();
        ASSERT_EQ(child->wait(), code);
        auto polled = child->poll();
        ASSERT_TRUE(polled) << polled.error().full_form();
        EXPECT_EQ(*polled, std::optional<long>(code));
    }
}

// poll yields an empty optional while the child runs. The test waits at most 600 × 50 ms, about 30
// seconds, for the code.
TEST(ChildLife, PollSeesItRunningThenEnded) {
    StandIn stand_in;
    auto child = ChildProcess::start(stand_in.command({"exit", "5"}));
    ASSERT_TRUE(child) << child.error().full_form();
    for (int i = 0; i < 600; ++i) {
        auto polled = child->poll();
        ASSERT_TRUE(polled) << polled.error().full_form();
        if (*polled) {
            EXPECT_EQ(**polled, 5);
            return;
        }
        Sleep(50);
    }
    FAIL() << "the child did not end";
}

// Waiting for the run record first means the child is running before poll is checked. terminate
// and wait are then repeated to show that a second terminate on an ended child changes neither
// wait nor poll.
TEST(ChildLife, TerminateEndsARunningChildAndIsHarmlessAfterwards) {
    StandIn stand_in;
    auto child = ChildProcess::start(stand_in.command({"sleep"}));
    ASSERT_TRUE(child) << child.error().full_form();
    stand_in.run_record(child->id());  // it runs
    auto polled = child->poll();
    ASSERT_TRUE(polled);
    EXPECT_EQ(*polled, std::nullopt);
    child->terminate();
    auto code = child->wait();
    ASSERT_TRUE(code) << code.error().full_form();
    child->terminate();
    EXPECT_EQ(child->wait(), *code);
    EXPECT_EQ(child->poll().value(), std::optional<long>(*code));
}

// Sizes 0, 26 (exactly one alphabet, exiting with 3) and 3,000,000 bytes. Byte i must be 'a' + i %
// 26, so lost, duplicated or reordered chunks are caught.
TEST(ChildRunToEnd, OutputIsCapturedWholeWithTheExitCode) {
    StandIn stand_in;
    // Far more than a pipe holds: the child can only finish if we read while it writes.
    for (auto [size, code] : {std::pair{0, 0}, std::pair{26, 3}, std::pair{3'000'000, 0}}) {
        auto run = run_child_to_end(
            stand_in.command({"print", std::to_string(size), std::to_string(code)}));
        ASSERT_TRUE(run) << run.error().full_form();
        EXPECT_EQ(run->exit_code, code);
        ASSERT_EQ(run->output.size(), static_cast<std::size_t>(size));
        // FAIL returns from the test, so only the first mismatched byte is reported.
        for (std::size_t i = 0; i < run->output.size(); ++i)
            if (run->output[i] != 'a' + i % 26) FAIL() << "byte " << i;
    }
}

// Exactly one run may be recorded. Only stdout is a pipe, while stdin and stderr stay on the null
// device as with a plain start.
TEST(ChildRunToEnd, OnlyStandardOutputIsAPipe) {
    StandIn stand_in;
    auto run = run_child_to_end(stand_in.command({"print", "1"}));
    ASSERT_TRUE(run) << run.error().full_form();
    auto records = stand_in.all_run_records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["stdout"], "pipe");
    EXPECT_EQ(records[0]["stdin"], "char");
    EXPECT_EQ(records[0]["stderr"], "char");
}

// No StandIn arguments are needed, because the program path is replaced with one that does not
// exist.
TEST(ChildRunToEnd, AProgramThatCannotStartIsAFailure) {
    StandIn stand_in;
    auto command = stand_in.command({});
    command.program = command.program.parent_path() / "nao-existe.exe";
    auto run = run_child_to_end(command);
    ASSERT_FALSE(run);
    EXPECT_NE(run.error().full_form().find("(os error 2)"), std::string::npos);
}

// Returns true only for WAIT_OBJECT_0. A timeout or a failed wait both count as not ended, and a
// patience of 0 checks without waiting.
bool has_ended(HANDLE process, DWORD patience) {
    return WaitForSingleObject(process, patience) == WAIT_OBJECT_0;
}

// The grandchild is opened with SYNCHRONIZE just to wait on it. Holding the handle before the job
// closes keeps the process object alive, so its end can be observed. Both processes must still run
// after 500 ms, then end within 20 seconds of job->close().
TEST(Supervision, ClosingTheJobEndsTheChildAndWhatItStarted) {
    StandIn stand_in;
    auto child = ChildProcess::start(stand_in.command({"spawn"}));
    ASSERT_TRUE(child) << child.error().full_form();
    auto job = supervise_child(*child);
    ASSERT_TRUE(job) << job.error().full_form();

    DWORD grandchild_id = stand_in.grandchild_of(child->id());
    ASSERT_NE(grandchild_id, 0u);
    OwnedHandle grandchild = own_handle(OpenProcess(SYNCHRONIZE, FALSE, grandchild_id));
    ASSERT_NE(raw_handle(grandchild), nullptr);
    HANDLE process = reinterpret_cast<HANDLE>(child->native_handle());
    EXPECT_FALSE(has_ended(process, 500));
    EXPECT_FALSE(has_ended(raw_handle(grandchild), 0));

    job->close();
    EXPECT_TRUE(has_ended(process, 20000));
    EXPECT_TRUE(has_ended(raw_handle(grandchild), 20000));
}

// Started suspended, the child is in its job before its first instruction, so even what it
// starts at once ends with the job.
TEST(Supervision, AChildStartedSuspendedIsInItsJobFromItsFirstInstruction) {
    StandIn stand_in;
    auto child = ChildProcess::start_suspended(stand_in.command({"spawn-at-once"}));
    ASSERT_TRUE(child) << child.error().full_form();
    auto job = supervise_child(*child);
    ASSERT_TRUE(job) << job.error().full_form();
    ASSERT_TRUE(child->resume());

    DWORD grandchild_id = stand_in.grandchild_of(child->id());
    ASSERT_NE(grandchild_id, 0u);
    OwnedHandle grandchild = own_handle(OpenProcess(SYNCHRONIZE, FALSE, grandchild_id));
    ASSERT_NE(raw_handle(grandchild), nullptr);
    BOOL in_job = FALSE;
    OwnedHandle query = own_handle(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, grandchild_id));
    ASSERT_TRUE(IsProcessInJob(raw_handle(query), raw_handle(*job), &in_job));
    EXPECT_TRUE(in_job);

    job->close();
    EXPECT_TRUE(has_ended(reinterpret_cast<HANDLE>(child->native_handle()), 20000));
    EXPECT_TRUE(has_ended(raw_handle(grandchild), 20000));
}

// The identification run, too, is in a job from its first instruction.
TEST(Supervision, ARunToItsEndIsInAJobFromItsFirstInstruction) {
    StandIn stand_in;
    auto run = run_child_to_end(stand_in.command({"in-job"}));
    ASSERT_TRUE(run) << run.error().full_form();
    EXPECT_EQ(run->exit_code, 0);
    EXPECT_EQ(std::string(run->output.begin(), run->output.end()), "1");
}

// Binding an ended process is expected to fail with SUPERVISE_BIND_FAILED. The error chain must
// have two entries, the second carrying the operating system's error number. If binding succeeds,
// the test is skipped rather than failed.
TEST(Supervision, AChildThatHasEndedCannotBeSupervised) {
    StandIn stand_in;
    auto child = ChildProcess::start(stand_in.command({"exit", "0"}));
    ASSERT_TRUE(child);
    ASSERT_EQ(child->wait(), 0);
    auto job = supervise_child(*child);
    if (job) GTEST_SKIP() << "this Wine puts an ended process in a job";
    EXPECT_EQ(job.error().short_form(), texts::system::SUPERVISE_BIND_FAILED);
    ASSERT_EQ(job.error().chain().size(), 2u);
    EXPECT_NE(job.error().chain()[1].find("(os error "), std::string::npos);
}

// Copies the text's bytes, so a non-ASCII literal becomes its multi-byte UTF-8 form.
std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

// In the logical_drives mask, bit 0 is A, so C is bit 2. With only 26 letters, every bit from 26
// up must be clear. The mount flags and the null device name are compared exactly.
TEST(Drives, LettersAndRoots) {
    auto drives = logical_drives();
    EXPECT_NE(drives & (1u << ('C' - 'A')), 0u) << std::hex << drives;
    EXPECT_EQ(drives >> 26, 0u);
    EXPECT_EQ(drive_mount_target('K').value(), "K:");
    EXPECT_EQ(drive_root('K').native(), L"K:\\");
    EXPECT_EQ(rclone_file_name(), "rclone.exe");
    const PlatformMountFlags flags = platform_mount_flags();
    EXPECT_EQ(flags.file_security,
              (std::vector<std::string>{"-o", "FileSecurity=D:P(A;;FA;;;OW)"}));
    EXPECT_EQ(flags.drive_letter, std::vector<std::string>{"--network-mode"});
    EXPECT_EQ(null_device(), "NUL");
}

// Picks the first unused letter from T to Y; the !letter condition stops the loop once one is
// found.
TEST(Drives, AMappedLetterIsInUseWhileItIsMapped) {
    char letter = 0;
    for (char candidate = 'T'; candidate <= 'Y' && !letter; ++candidate)
        if (!(logical_drives() & (1u << (candidate - 'A')))) letter = candidate;
    ASSERT_NE(letter, 0) << "no free letter to map";
    const std::uint32_t bit = 1u << (letter - 'A');
    test::TempFolder temp;
    test::write_bytes(temp.path() / "a.txt", bytes_of("visível"));
    {
        // The mapping lasts only for this block. After it, the root must be unreachable, and
        // path_status must report Missing, not an error, with the letter's bit clear again.
        test::MappedDrive drive(letter, temp.path());
        ASSERT_TRUE(drive.mapped());
        EXPECT_NE(logical_drives() & bit, 0u);
        DWORD attributes = GetFileAttributesW(drive_root(letter).c_str());
        ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
        EXPECT_NE(attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
        EXPECT_EQ(test::read_bytes(drive_root(letter) / "a.txt"), bytes_of("visível"));
        auto status = path_status(drive_root(letter));
        ASSERT_TRUE(status) << status.error().full_form();
        EXPECT_EQ(status->kind, PathKind::Folder);
    }
    EXPECT_EQ(GetFileAttributesW(drive_root(letter).c_str()), INVALID_FILE_ATTRIBUTES);
    auto status = path_status(drive_root(letter));
    ASSERT_TRUE(status) << status.error().full_form();
    EXPECT_EQ(status->kind, PathKind::Missing);
    EXPECT_EQ(logical_drives() & bit, 0u);
}

// prepare_folder_mount_point must leave the path absent. release_folder_mount_point must not
// remove a folder that exists at that path when it is called.
TEST(Drives, FolderMountPointIsLeftToWinFsp) {
    test::TempFolder temp;
    auto folder = temp.path() / "recovery-1";
    ASSERT_TRUE(prepare_folder_mount_point(folder));
    EXPECT_FALSE(std::filesystem::exists(folder));
    std::filesystem::create_directory(folder);
    release_folder_mount_point(folder);
    EXPECT_TRUE(std::filesystem::exists(folder));
}

// The file name must match this test binary exactly, and current_process_id must agree with the
// Win32 call.
TEST(OwnProcess, PathAndId) {
    auto path = own_executable_path();
    ASSERT_TRUE(path) << path.error().full_form();
    EXPECT_TRUE(path->is_absolute());
    EXPECT_EQ(path->filename(), "windows_drive_tests.exe");
    EXPECT_TRUE(std::filesystem::is_regular_file(*path));
    EXPECT_EQ(current_process_id(), GetCurrentProcessId());
}

// The whole tree, nested files included, moves to a name containing braces. A second rename onto
// the now-existing target is refused with an os error and leaves both folders untouched. A missing
// source fails without creating the target.
TEST(FolderOperations, RenameMovesAWholeFolderButNeverOntoAnExistingOne) {
    test::TempFolder temp;
    auto from = temp.path() / "vfs" / "tarvo";
    std::filesystem::create_directories(from / "deep");
    test::write_bytes(from / "deep" / "a.txt", bytes_of("conteúdo"));
    auto to = temp.path() / "vfs" / "tarvo{k9}";
    ASSERT_TRUE(rename_new(from, to)) << "first rename";
    EXPECT_FALSE(std::filesystem::exists(from));
    EXPECT_EQ(test::read_bytes(to / "deep" / "a.txt"), bytes_of("conteúdo"));

    std::filesystem::create_directories(from);
    test::write_bytes(from / "b.txt", bytes_of("b"));
    auto refused = rename_new(from, to);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().full_form().find("(os error "), std::string::npos);
    EXPECT_EQ(test::read_bytes(from / "b.txt"), bytes_of("b"));
    EXPECT_EQ(test::read_bytes(to / "deep" / "a.txt"), bytes_of("conteúdo"));
    EXPECT_FALSE(std::filesystem::exists(to / "b.txt"));

    auto missing = rename_new(temp.path() / "nada", temp.path() / "outro");
    ASSERT_FALSE(missing);
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "outro"));
}

// A second creation fails with Windows error 183, already exists, keeps the first content, and
// leaves no "migration.json.tmp" behind. Empty content yields a zero-byte file. A missing parent
// folder is a failure.
TEST(FolderOperations, CreateNewPutsTheFileInPlaceOnceAndRefusesAnExistingOne) {
    test::TempFolder temp;
    auto journal = temp.path() / "migration.json";
    auto content = bytes_of(R"(["tarvo","tarvo{k9}"])");
    ASSERT_TRUE(create_new_file_atomically(journal, content));
    EXPECT_EQ(test::read_bytes(journal), content);

    auto again = create_new_file_atomically(journal, bytes_of("[]"));
    ASSERT_FALSE(again);
    EXPECT_NE(again.error().full_form().find("(os error 183)"), std::string::npos)
        << again.error().full_form();
    EXPECT_EQ(test::read_bytes(journal), content);
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "migration.json.tmp"));

    ASSERT_TRUE(create_new_file_atomically(temp.path() / "empty", {}));
    EXPECT_EQ(std::filesystem::file_size(temp.path() / "empty"), 0u);
    EXPECT_FALSE(create_new_file_atomically(temp.path() / "no-folder" / "x", content));
}

// Deleting the same file again must fail with Windows error 2, not quietly succeed.
TEST(FolderOperations, DeleteRemovesAFileAndReportsAMissingOne) {
    test::TempFolder temp;
    auto file = temp.path() / "migration.json";
    test::write_bytes(file, bytes_of("[]"));
    ASSERT_TRUE(delete_file(file));
    EXPECT_FALSE(std::filesystem::exists(file));
    auto missing = delete_file(file);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().full_form().find("(os error 2)"), std::string::npos)
        << missing.error().full_form();
}

}  // namespace
}  // namespace tarvo
