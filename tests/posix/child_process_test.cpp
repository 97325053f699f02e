// Child programs of the Linux stand-in: what they inherit, how they end, and that the
// supervision handle takes their whole process group with it.
#include "platform/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "../platform/support/temp_folder.h"
#include "platform/drives.h"
#include "platform/shell.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;

// Copies the captured bytes unchanged, so comparisons see exactly what the child wrote, zero bytes
// included.
std::string output_of(const ChildRun& run) {
    return {run.output.begin(), run.output.end()};
}

// Keeps only lines ended by a newline, and equal lines collapse into one entry; for example
// "a\nb\nc" gives {"a", "b"}.
std::set<std::string> lines_of(const std::string& text) {
    std::set<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.insert(text.substr(start, end - start));
    return lines;
}

// Runs the script through /bin/sh -c, so background jobs, redirections and the exit code come from
// the shell.
ChildCommand shell(std::string script) {
    return ChildCommand{.program = "/bin/sh", .arguments = {"-c", std::move(script)}};
}

// An unreadable stat file, as for an ended and reaped process, yields empty text and so false.
bool process_alive(pid_t pid) {
    // A zombie has ended too: only a running process counts.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The state letter sits two characters after the last ')', because the command name in
    // parentheses may itself hold spaces or ')'.
    auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// Polls every 20 ms, so a 5 s limit allows roughly 250 checks before giving up.
bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!process_alive(pid)) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

TEST(ChildProcess, EnvironmentDropsInheritedRcloneVariablesAndSetsOurs) {
    struct Inherited {
        const char* name;
        bool kept;
    };
    // Removal is expected to be a case-blind match of the whole prefix with its underscore:
    // "RCLONE_" alone goes, while "RCLONEX", "RCLONE" and "MY_RCLONE_THING" stay.
    const Inherited inherited[] = {
        {"RCLONE_CONFIG", false},  {"rclone_config", false}, {"Rclone_Password_Command", false},
        {"RCLONE_", false},        {"RCLONEX", true},        {"RCLONE", true},
        {"MY_RCLONE_THING", true},
    };
    // Set in this process so the child inherits them unless filtered; they are unset before the
    // asserts, so a failing check leaves none behind.
    for (const auto& variable : inherited) ::setenv(variable.name, "inherited", 1);
    ChildCommand command{.program = "/usr/bin/env", .removed_prefix = "RCLONE_"};
    // Variables the command sets itself must survive even though they carry the removed prefix.
    command.variables.emplace_back("RCLONE_CONFIG_TARVO_TYPE", SecretString("s3"));
    command.variables.emplace_back("RCLONE_HEADER", SecretString("X-Tarvo-Ponte: abc"));
    auto run = run_child_to_end(command);
    for (const auto& variable : inherited) ::unsetenv(variable.name);
    ASSERT_TRUE(run) << run.error().full_form();
    EXPECT_EQ(run->exit_code, 0);
    auto lines = lines_of(output_of(*run));
    for (const auto& variable : inherited)
        EXPECT_EQ(lines.count(std::string(variable.name) + "=inherited"), variable.kept ? 1u : 0u)
            << variable.name;
    EXPECT_TRUE(lines.count("RCLONE_CONFIG_TARVO_TYPE=s3"));
    EXPECT_TRUE(lines.count("RCLONE_HEADER=X-Tarvo-Ponte: abc"));
    // Unrelated inherited variables such as PATH are expected to pass through unchanged.
    EXPECT_TRUE(lines.count("PATH=" + std::string(std::getenv("PATH"))));
}

TEST(ChildProcess, ArgumentsArriveOneByOne) {
    ChildCommand command{
        .program = "/usr/bin/printf",
        .arguments = {"[%s]\\n", "Tarvo Drive", "", "a\"b", "FileSecurity=D:P(A;;FA;;;OW)"}};
    auto run = run_child_to_end(command);
    ASSERT_TRUE(run) << run.error().full_form();
    EXPECT_EQ(output_of(*run), "[Tarvo Drive]\n[]\n[a\"b]\n[FileSecurity=D:P(A;;FA;;;OW)]\n");
}

TEST(ChildProcess, LargeOutputIsCapturedWhole) {
    // Three million bytes far exceed a pipe's buffer, so the run must keep draining while the
    // child writes, and still return the exit code 3.
    auto run = run_child_to_end(shell("head -c 3000000 /dev/zero; exit 3"));
    ASSERT_TRUE(run) << run.error().full_form();
    EXPECT_EQ(run->exit_code, 3);
    EXPECT_EQ(run->output.size(), 3'000'000u);
}

TEST(ChildProcess, AMissingProgramFailsToStartWithTheSystemText) {
    ChildCommand command{.program = "/nonexistent/rclone"};
    auto started = ChildProcess::start(command);
    ASSERT_FALSE(started);
    // The expected text joins the system message with its errno, 2 for a missing file.
    EXPECT_EQ(started.error().full_form(), "No such file or directory (os error 2)");
    auto run = run_child_to_end(command);
    ASSERT_FALSE(run);
}

TEST(ChildProcess, PollWaitAndTerminate) {
    auto quick = ChildProcess::start(shell("exit 7"));
    ASSERT_TRUE(quick) << quick.error().full_form();
    auto code = quick->wait();
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 7);
    auto polled = quick->poll();  // after the wait the code stays known
    ASSERT_TRUE(polled);
    EXPECT_EQ(*polled, std::optional<long>(7));

    auto slow = ChildProcess::start(ChildCommand{.program = "/bin/sleep", .arguments = {"60"}});
    ASSERT_TRUE(slow);
    auto running = slow->poll();
    ASSERT_TRUE(running);
    EXPECT_FALSE(running->has_value());
    // Termination is by SIGKILL, so wait reports the shell convention 128 + 9 = 137.
    slow->terminate();
    auto ended = slow->wait();
    ASSERT_TRUE(ended);
    EXPECT_EQ(*ended, 128 + SIGKILL);
    slow->terminate();  // already ended: nothing happens
}

TEST(ChildProcess, ClosingTheSupervisionEndsTheChildAndWhatItStarted) {
    test::TempFolder folder;
    const auto pid_file = folder.path() / "grandchild";
    // The shell backgrounds sleep, records its pid in the file and then waits on it, so the
    // grandchild runs as long as the child does.
    auto child =
        ChildProcess::start(shell("sleep 60 & echo $! > '" + pid_file.string() + "'; wait"));
    ASSERT_TRUE(child) << child.error().full_form();
    auto job = supervise_child(*child);
    ASSERT_TRUE(job) << job.error().full_form();
    pid_t grandchild = 0;
    // Up to 250 tries 20 ms apart (about 5 s); reading an empty or missing file leaves grandchild
    // at 0.
    for (int i = 0; i < 250 && grandchild == 0; ++i) {
        std::ifstream in(pid_file);
        in >> grandchild;
        if (grandchild == 0) std::this_thread::sleep_for(20ms);
    }
    ASSERT_GT(grandchild, 0);
    ASSERT_TRUE(process_alive(grandchild));
    // Closing is expected to kill the whole group: the child reports 137, and the grandchild,
    // which this test cannot reap, must stop running, where a zombie counts as stopped.
    job->close();
    auto code = child->wait();
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 128 + SIGKILL);
    EXPECT_TRUE(ends_within(grandchild, 5s));
}

TEST(ChildProcess, OwnExecutableAndProcessId) {
    auto path = own_executable_path();
    ASSERT_TRUE(path);
    EXPECT_EQ(path->filename(), "posix_platform_tests");
    EXPECT_EQ(current_process_id(), static_cast<std::uint32_t>(::getpid()));
}

// FUSE takes none of WinFsp's flags, and the null device has its Linux name.
TEST(DriveStandIn, TheStandInAddsNoMountFlagsOfItsOwn) {
    const PlatformMountFlags flags = platform_mount_flags();
    EXPECT_TRUE(flags.file_security.empty());
    EXPECT_TRUE(flags.drive_letter.empty());
    EXPECT_EQ(null_device(), "/dev/null");
}

TEST(DriveStandIn, LettersAreFoldersAndOnlyMountPointsAreTaken) {
    test::TempFolder drives;
    ::setenv("TARVO_DRIVES_DIR", drives.path().c_str(), 1);
    // The drive lookups run while TARVO_DRIVES_DIR points at the temp folder, so both of them see
    // the same drives.
    auto target = drive_mount_target('K');
    std::uint32_t mask = logical_drives();
    ::unsetenv("TARVO_DRIVES_DIR");
    ASSERT_TRUE(target);
    // A letter maps to a subfolder named after it, which the call creates.
    EXPECT_EQ(*target, (drives.path() / "K").string());
    EXPECT_TRUE(std::filesystem::is_directory(drives.path() / "K"));
    // A, B and C always; K is a plain folder, not a mount point.
    EXPECT_EQ(mask, 0b111u);
}

TEST(DriveStandIn, OpeningADriveRootOpensItsFolder) {
    test::TempFolder folder;
    const auto record = folder.path() / "opened";
    const auto browser = folder.path() / "browser";
    {
        std::ofstream script(browser);
        script << "#!/bin/sh\nprintf '%s' \"$1\" > '" << record.string() << "'\n";
    }
    std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
    ::setenv("TARVO_DRIVES_DIR", (folder.path() / "drives").c_str(), 1);
    ::setenv("BROWSER", browser.c_str(), 1);
    // A drive root in the form "K:\\" is expected to reach the browser as the K folder.
    auto opened = shell_open("K:\\");
    ::unsetenv("BROWSER");
    ASSERT_TRUE(opened) << opened.error().full_form();
    std::string seen;
    // Polls because the browser runs on its own and may not have written the record yet.
    for (int i = 0; i < 250 && seen.empty(); ++i) {
        std::ifstream in(record);
        std::getline(in, seen);
        if (seen.empty()) std::this_thread::sleep_for(20ms);
    }
    ::unsetenv("TARVO_DRIVES_DIR");
    EXPECT_EQ(seen, (folder.path() / "drives" / "K").string());
}

}  // namespace
}  // namespace tarvo
