// The update hand-off for real: events, processes, the shell and the lock on the installer,
// with a small test program standing in for the installer and the program.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../platform/support/temp_folder.h"
#include "../update/release_fixture.h"
#include "build_config.h"
#include "platform/update_handoff.h"
#include "support/child_process.h"
#include "texts/parse.h"
#include "texts/update.h"
#include "update/handoff.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;

// The development update key's private half (tools/fake-service/dev-update-key.pem), for the
// run of the real program, which trusts the build's key.
constexpr std::string_view DEV_SECRET_KEY =
    "33b801d7d19fdba85d87f74f500695d9422069306ce32ff022f55a45a4120a2d";

const std::string SWITCHES(INSTALLER_SWITCHES);

// Copies of this one helper executable play both the installer and the program. It writes its
// lines to the file named by TARVO_TEST_RECORD, which the fixture sets and child processes
// inherit.
std::filesystem::path test_program() {
    return test::program_beside_tests(L"update_test_program.exe");
}

// Trusts the test key pair that store_release signs with by default. The current version is given
// as "0.1.4", below the "0.2.0" of every stored release.
UpdateOptions test_options() {
    return {std::string(test::TEST_PUBLIC_KEY), "0.1.4", &make_http_client};
}

// The whole file is read again on each call. A record that does not exist yet gives no lines,
// because the stream fails and the loop ends at once, so callers can remove it between cases.
std::vector<std::string> lines_of(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Only an exact whole-line match counts; use count_prefix for a line that starts with something.
bool has_line(const std::filesystem::path& file, const std::string& wanted) {
    for (const auto& line : lines_of(file))
        if (line == wanted) return true;
    return false;
}

// Waits up to `patience` for `wanted` to be recorded.
bool wait_for_line(const std::filesystem::path& file, const std::string& wanted,
                   std::chrono::milliseconds patience = 30s) {
    // The steady clock keeps the deadline from moving if the wall clock is changed during the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
        if (has_line(file, wanted)) return true;
        Sleep(100);
    }
    // One last look after the deadline, so a line written during the final sleep is still found.
    return has_line(file, wanted);
}

// Adds the bool from starts_with, 1 for each matching line. Used to prove that a relaunch never
// happened (0) or that an installer ran exactly once (1).
std::size_t count_prefix(const std::filesystem::path& file, const std::string& prefix) {
    std::size_t n = 0;
    for (const auto& line : lines_of(file)) n += line.starts_with(prefix);
    return n;
}

// A waiting release in `folder`: the test program as the installer, with its signed manifest.
std::filesystem::path store_release(const std::filesystem::path& folder,
                                    std::string_view secret = test::TEST_SECRET_KEY,
                                    std::string_view public_key = test::TEST_PUBLIC_KEY) {
    // Each call needs its own folder. copy_file with default options throws if the installer is
    // already there.
    std::filesystem::create_directories(folder);
    const auto installer = folder / "TarvoDriveSetup.exe";
    std::filesystem::copy_file(test_program(), installer);
    auto bytes = test::read_bytes(installer);
    // Hash and size are taken from the copied bytes, so the manifest matches the installer
    // exactly. The signature field stays empty until the next step.
    Manifest manifest{"0.2.0", hex_encode(sha256(bytes)), bytes.size(), ""};
    // signed_message is taken from the manifest before its signature is set. The secret and public
    // key must be a pair: the test pair by default, the development pair for the real program.
    manifest.signature =
        base64_encode(test::ed25519_sign(signed_message(manifest), secret, public_key));
    auto json = manifest_json(manifest).value();
    test::write_bytes(folder / "manifest.json", test::as_vector(json));
    return installer;
}

// apply_update takes std::string arguments. Copying the u8string keeps non-ASCII paths in UTF-8
// rather than in the narrow code page that string() would use.
std::string utf8(const std::filesystem::path& path) {
    auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

class Handoff : public ::testing::Test {
  protected:
    void SetUp() override {
        record_ = folder_.path() / "record.txt";
        SetEnvironmentVariableW(L"TARVO_TEST_RECORD", record_.c_str());
        SetEnvironmentVariableW(L"TARVO_TEST_EXIT_CODE", nullptr);
        SetEnvironmentVariableW(L"TARVO_TEST_SLEEP_MS", nullptr);
    }
    // All three variables are cleared so later tests in this process, and the programs they start,
    // do not inherit them.
    void TearDown() override {
        SetEnvironmentVariableW(L"TARVO_TEST_RECORD", nullptr);
        SetEnvironmentVariableW(L"TARVO_TEST_EXIT_CODE", nullptr);
        SetEnvironmentVariableW(L"TARVO_TEST_SLEEP_MS", nullptr);
    }
    // The canonical absolute path is what run_installer and apply_update are given; the record
    // lines carry only the copy's file name.
    std::filesystem::path copy_of_test_program(const std::string& name) {
        auto target = folder_.path() / name;
        std::filesystem::copy_file(test_program(), target);
        return canonical_path(target).value();
    }
    test::TempFolder folder_;
    std::filesystem::path record_;
};

// Accepted: plain digits, one leading '+', and values up to 4294967295. Refused: empty text, a
// lone or doubled sign, '-', trailing letters, a leading space, 4294967296 (one past the range)
// and hex.
TEST(HandoffParts, ProcessIdsReadAsUnsigned32BitDecimal) {
    EXPECT_EQ(parse_process_id("1234").value(), 1234u);
    EXPECT_EQ(parse_process_id("+1234").value(), 1234u);
    EXPECT_EQ(parse_process_id("4294967295").value(), 4294967295u);
    for (std::string_view bad : {"", "+", "-1", "12a", " 1", "4294967296", "++1", "0x10"})
        EXPECT_FALSE(parse_process_id(bad).has_value()) << bad;
}

// In every case the installer is started with the switches and the program is started again with
// "--background --skip-update", even when the exit code is reported as an error.
TEST_F(Handoff, InstallerExitCodesAndTheRelaunch) {
    struct Case {
        const wchar_t* exit_code;
        std::optional<std::string> error;  // nothing: success
    };
    // Exit code 0 is success; 3010 and 7 each become a not_completed error that carries the code.
    const Case cases[] = {
        {L"0", std::nullopt},
        {L"3010", texts::update::not_completed(3010)},
        {L"7", texts::update::not_completed(7)},
    };
    const auto program = copy_of_test_program("program.exe");
    // A folder name with a space: the shell must get the path as one file.
    std::filesystem::create_directories(folder_.path() / "com espaço");
    std::filesystem::copy_file(test_program(),
                               folder_.path() / "com espaço" / "TarvoDriveSetup.exe");
    const auto installer =
        canonical_path(folder_.path() / "com espaço" / "TarvoDriveSetup.exe").value();
    for (const auto& c : cases) {
        // Each case starts with an empty record, so its lines are its own. Removing a missing file
        // only returns false.
        std::filesystem::remove(record_);
        SetEnvironmentVariableW(L"TARVO_TEST_EXIT_CODE", c.exit_code);
        // The same pair with 200 ms, against a 3 s installer, gives STILL_RUNNING in the next
        // test. So the second duration bounds the wait for the installer.
        auto result = run_installer(installer, program, {1s, 60s});
        if (!c.error) {
            EXPECT_TRUE(result.has_value()) << result.error().full_form();
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().full_form(), *c.error);
        }
        // No wait is needed here, since run_installer returned after the installer ended. The
        // relaunched program is not waited for, so its line is polled for.
        EXPECT_TRUE(has_line(record_, "TarvoDriveSetup.exe|" + SWITCHES))
            << ::testing::PrintToString(lines_of(record_));
        EXPECT_TRUE(wait_for_line(record_, "program.exe|--background --skip-update"))
            << ::testing::PrintToString(lines_of(record_));
    }
}

TEST_F(Handoff, InstallerStillRunningIsNotFollowedByARelaunch) {
    const auto program = copy_of_test_program("program.exe");
    const auto installer = copy_of_test_program("TarvoDriveSetup.exe");
    SetEnvironmentVariableW(L"TARVO_TEST_SLEEP_MS", L"3000");
    auto result = run_installer(installer, program, {1s, 200ms});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().full_form(), texts::update::STILL_RUNNING);
    // The installer did start; only waiting for it timed out.
    ASSERT_TRUE(wait_for_line(record_, "TarvoDriveSetup.exe|" + SWITCHES));
    // Gives a relaunch time to show up, so the count of zero means none was made.
    Sleep(1000);
    EXPECT_EQ(count_prefix(record_, "program.exe|"), 0u);
}

TEST_F(Handoff, InstallerThatCannotStartStillRelaunches) {
    const auto program = copy_of_test_program("program.exe");
    // A path in a folder that does not exist, so the installer cannot start at all.
    auto result = run_installer(folder_.path() / "missing" / "TarvoDriveSetup.exe", program);
    ASSERT_FALSE(result.has_value());
    // Checked first so that chain()[1] below is not read past the end.
    ASSERT_GE(result.error().chain().size(), 2u);
    EXPECT_EQ(result.error().short_form(), texts::update::CANCELLED);
    // The second link of the chain carries the system's error code.
    EXPECT_NE(result.error().chain()[1].find("(os error "), std::string::npos);
    // Even an installer that never started is followed by the relaunch.
    EXPECT_TRUE(wait_for_line(record_, "program.exe|--background --skip-update"));
}

TEST_F(Handoff, UpdaterRefusesBadRequests) {
    const auto installer = store_release(folder_.path() / "release");
    // This process's own id, used below as the program to replace.
    const std::string own = std::to_string(GetCurrentProcessId());
    const std::string program = utf8(test_program());
    struct Case {
        std::vector<std::string> args;
        const char* error;  // nullptr: any error but the texts of this table
    };
    // Requests take exactly three arguments: process id, installer and program. With "12x" the
    // number parser's own error comes back. The own id, plain or as "+own", gives
    // UPDATE_PROCESS_INVALID, so the comparison is made on the parsed number.
    const Case cases[] = {
        {{}, texts::update::ARGUMENTS_INVALID},
        {{own, utf8(installer)}, texts::update::ARGUMENTS_INVALID},
        {{own, utf8(installer), program, "x"}, texts::update::ARGUMENTS_INVALID},
        {{"\xEF\xBF\xBD", utf8(installer), program}, texts::update::PROCESS_INVALID},
        {{"12x", utf8(installer), program}, nullptr},
        {{own, utf8(installer), program}, texts::update::UPDATE_PROCESS_INVALID},
        {{"+" + own, utf8(installer), program}, texts::update::UPDATE_PROCESS_INVALID},
    };
    for (const auto& c : cases) {
        auto result = apply_update(c.args, test_options(), {1s, 1s});
        ASSERT_FALSE(result.has_value()) << ::testing::PrintToString(c.args);
        // In the nullptr case only the prefix is checked, since the parser's text continues after
        // it.
        if (c.error)
            EXPECT_EQ(result.error().full_form(), c.error) << ::testing::PrintToString(c.args);
        else
            EXPECT_TRUE(result.error().full_form().starts_with(texts::parse::NUMBER_INVALID))
                << result.error().full_form();
    }
}

TEST_F(Handoff, UnrelatedProcessIsRefusedAndNotSignalled) {
    const auto installer = store_release(folder_.path() / "release");
    test::ChildProcess unrelated(test_program(), L" --sleep");
    ASSERT_TRUE(unrelated.started());
    auto event = UpdateEvent::create(unrelated.id());
    ASSERT_TRUE(event.has_value());
    auto result =
        apply_update(std::vector<std::string>{std::to_string(unrelated.id()), utf8(installer),
                                              utf8(test::program_beside_tests(L"tarvo_drive.exe"))},
                     test_options(), {1s, 1s});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().full_form(), texts::update::ORIGINAL_MISMATCH);
    // wait(0ms) only reads the event's state; true would mean the updater had signalled it.
    EXPECT_FALSE(event->wait(0ms));
}

// No UpdateEvent is created for this process, unlike the tests before and after. With nothing to
// signal, the request ends as expired.
TEST_F(Handoff, ProgramThatAskedForNoUpdateMakesTheRequestExpire) {
    const auto installer = store_release(folder_.path() / "release");
    test::ChildProcess program(test_program(), L" --sleep");
    ASSERT_TRUE(program.started());
    auto result = apply_update(std::vector<std::string>{std::to_string(program.id()),
                                                        utf8(installer), utf8(test_program())},
                               test_options(), {1s, 1s});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().full_form(), texts::update::REQUEST_EXPIRED);
}

TEST_F(Handoff, AProgramThatIsGoneOrDoesNotEndIsNotReplaced) {
    const auto installer = store_release(folder_.path() / "release");
    // No process has this id: Windows hands out multiples of four, far below it.
    auto gone =
        apply_update(std::vector<std::string>{"4000000001", utf8(installer), utf8(test_program())},
                     test_options(), {1s, 1s});
    // For an id with no process the answer is ORIGINAL_UNAVAILABLE.
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(gone.error().full_form(), texts::update::ORIGINAL_UNAVAILABLE);

    // A program that has its update event but does not end when it is signalled.
    test::ChildProcess program(test_program(), L" --sleep");
    ASSERT_TRUE(program.started());
    auto event = UpdateEvent::create(program.id());
    ASSERT_TRUE(event.has_value());
    auto stays = apply_update(std::vector<std::string>{std::to_string(program.id()),
                                                       utf8(installer), utf8(test_program())},
                              test_options(), {1s, 1s});
    EXPECT_TRUE(event->wait(0ms));
    ASSERT_FALSE(stays.has_value());
    EXPECT_EQ(stays.error().full_form(), texts::update::APP_DID_NOT_EXIT);
    EXPECT_FALSE(has_line(record_, "TarvoDriveSetup.exe|" + SWITCHES));
}

TEST_F(Handoff, UpdaterSignalsHoldsTheInstallerAndStartsTheProgramAgain) {
    const auto installer = store_release(folder_.path() / "release");
    const auto program_path = copy_of_test_program("program.exe");
    // When signalled, the stand-in tries to open the installer for writing, as anything on the
    // machine might between the updater's check and the installer's run.
    test::ChildProcess program(program_path,
                               L" --wait-update-event \"" + installer.native() + L"\"");
    ASSERT_TRUE(program.started());
    for (int i = 0; i < 100 && !UpdateEvent::open(program.id()); ++i) Sleep(100);
    // Allows 10 s for the program to end and 60 s for the installer.
    auto result = apply_update(
        std::vector<std::string>{std::to_string(program.id()), utf8(installer), utf8(program_path)},
        test_options(), {10s, 60s});
    ASSERT_TRUE(result.has_value()) << result.error().full_form();
    EXPECT_EQ(program.wait(0), 0u);
    // The updater held the installer: the write was refused with a sharing violation.
    EXPECT_TRUE(
        has_line(record_, "event|signalled|write=" + std::to_string(ERROR_SHARING_VIOLATION)))
        << ::testing::PrintToString(lines_of(record_));
    EXPECT_TRUE(has_line(record_, "TarvoDriveSetup.exe|" + SWITCHES));
    // Once the updater is done, the same write goes through.
    HANDLE file = CreateFileW(installer.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    // The program is started again after the installer, with the same arguments as in
    // run_installer.
    EXPECT_TRUE(wait_for_line(record_, "program.exe|--background --skip-update"));
}

TEST_F(Handoff, SecondHandOffForTheSameProcessIsRefused) {
    const auto installer = store_release(folder_.path() / "release");
    // An update event that already exists for this process counts as a hand-off under way; it
    // stays open until the test ends.
    auto under_way = UpdateEvent::create(GetCurrentProcessId());
    ASSERT_TRUE(under_way.has_value());
    auto result = begin_update(installer, test_options(), {1s, 1s});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().full_form(), texts::update::ALREADY_RUNNING);
}

// Any user with a process in the session can create names in "Local\"; one planted there must
// neither block the hand-off nor receive its signal. Windows only: Wine has no private
// namespaces, so there the event is in the session's namespace.
TEST_F(Handoff, AnEventNamePlantedInTheSessionsNamespaceIsNotTheHandOffs) {
    // A null boundary descriptor is read as a system without private namespaces. The descriptor is
    // only a probe and is deleted at once.
    HANDLE boundary = CreateBoundaryDescriptorW(L"TarvoDriveProbe", 0);
    if (boundary == nullptr) GTEST_SKIP() << "this system has no private namespaces (Wine)";
    DeleteBoundaryDescriptor(boundary);
    // The name a hand-off for this process would have in the session namespace. It is created
    // unsignalled and manual-reset before UpdateEvent::create runs.
    const std::wstring planted_name =
        L"Local\\TarvoDriveUpdate-" + std::to_wstring(GetCurrentProcessId());
    HANDLE planted = CreateEventW(nullptr, TRUE, FALSE, planted_name.c_str());
    ASSERT_NE(planted, nullptr);
    // Create, open and signal still reach one another while the planted event exists.
    auto event = UpdateEvent::create(GetCurrentProcessId());
    ASSERT_TRUE(event.has_value());
    auto opened = UpdateEvent::open(GetCurrentProcessId());
    ASSERT_TRUE(opened.has_value());
    ASSERT_TRUE(opened->signal().has_value());
    EXPECT_TRUE(event->wait(0ms));
    // WAIT_TIMEOUT shows the planted event was never signalled.
    EXPECT_EQ(WaitForSingleObject(planted, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    CloseHandle(planted);
}

bool is_program_image(DWORD id) {
    // A process that cannot be opened, gone or not accessible, counts as not the program.
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    if (!process) return false;
    wchar_t image[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    // size comes back as the path's length without its terminator. The suffix check leaves out the
    // updater copy, tarvo-drive-updater.exe.
    bool ours = QueryFullProcessImageNameW(process, 0, image, &size) &&
                std::wstring_view(image, size).ends_with(L"\\tarvo_drive.exe");
    CloseHandle(process);
    return ours;
}

// A window that tarvo_drive.exe itself (not its updater copy) shows on start: its message box
// (caption "Tarvo Drive") or its tray's activation window.
bool program_window_shown() {
    // Null class and title walk every top-level window.
    for (HWND w = FindWindowExW(nullptr, nullptr, nullptr, nullptr); w;
         w = FindWindowExW(nullptr, w, nullptr, nullptr)) {
        // 64 characters hold both titles compared; longer titles are cut and then fail the
        // comparison.
        wchar_t title[64] = {};
        GetWindowTextW(w, title, 64);
        if (std::wstring_view(title) != L"Tarvo Drive" &&
            std::wstring_view(title) != L"TarvoDrive.Activation")
            continue;
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        if (is_program_image(owner)) return true;
    }
    return false;
}

// Whether a tarvo_drive.exe other than `original` runs in `job`.
bool another_program_in(HANDLE job, DWORD original) {
    // JOBOBJECT_BASIC_PROCESS_ID_LIST holds one id; the 63 more after it give room for 64.
    struct {
        JOBOBJECT_BASIC_PROCESS_ID_LIST list;
        ULONG_PTR more[63];
    } ids{};
    ids.list.NumberOfAssignedProcesses = 64;
    // A failed query counts as no other program.
    if (!QueryInformationJobObject(job, JobObjectBasicProcessIdList, &ids, sizeof ids, nullptr))
        return false;
    // NumberOfProcessIdsInList is the count of ids written; only those are read.
    for (DWORD i = 0; i < ids.list.NumberOfProcessIdsInList; ++i) {
        DWORD id = static_cast<DWORD>(ids.list.ProcessIdList[i]);
        if (id == original) continue;
        if (is_program_image(id)) return true;
    }
    return false;
}

// The real program with a verified installer waiting: it hands over and ends, the updater copy
// runs the installer with the switches and starts the program again, which does not hand over
// a second time and removes the updater's folder.
TEST_F(Handoff, ProgramHandsOverAndComesBackOnce) {
    // LOCALAPPDATA points at this profile, so the program finds the waiting release there. TMP and
    // TEMP point at this folder, where the updater copy's folder is looked for below.
    const auto profile = folder_.path() / "profile";
    const auto temp = folder_.path() / "temp";
    std::filesystem::create_directories(temp);
    // Signed with the development pair, so the real program, which trusts UPDATE_PUBLIC_KEY,
    // accepts it.
    store_release(profile / "Tarvo" / "Drive" / "updates" / "waiting", DEV_SECRET_KEY,
                  UPDATE_PUBLIC_KEY);
    SetEnvironmentVariableW(L"LOCALAPPDATA", profile.c_str());
    SetEnvironmentVariableW(L"TMP", temp.c_str());
    SetEnvironmentVariableW(L"TEMP", temp.c_str());

    // Everything the run starts stays in this job and ends with it.
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    ASSERT_NE(job, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // Closing the job at the end ends every process still running in it.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    std::wstring command = L"\"" + test::program_beside_tests(L"tarvo_drive.exe") + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // Started suspended and resumed only after joining the job. That way it cannot start a child
    // before it is in the job, and its children join the job too.
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                               nullptr, nullptr, &startup, &process));
    AssignProcessToJobObject(job, process.hProcess);
    ResumeThread(process.hThread);

    // The first program is expected to hand over and end within 60 s.
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 60000), static_cast<DWORD>(WAIT_OBJECT_0));
    // Starts at 99 so a failed GetExitCodeProcess does not pass as 0.
    DWORD code = 99;
    GetExitCodeProcess(process.hProcess, &code);
    EXPECT_EQ(code, 0u);
    const std::string installer_line = "TarvoDriveSetup.exe|" + SWITCHES;
    EXPECT_TRUE(wait_for_line(record_, installer_line, 60s))
        << ::testing::PrintToString(lines_of(record_));

    // The program is back: another tarvo_drive.exe runs in the job.
    bool back = false;
    // Polls up to 30 s (300 × 100 ms). It looks for another tarvo_drive.exe in the job or for a
    // window that such a program shows.
    for (int i = 0; i < 300 && !back; ++i) {
        back = another_program_in(job, process.dwProcessId) || program_window_shown();
        if (!back) Sleep(100);
    }
    EXPECT_TRUE(back) << "the program was not started again";
    // Leaves 3 s for a second hand-off to show up before counting exactly one installer line.
    Sleep(3000);
    EXPECT_EQ(count_prefix(record_, "TarvoDriveSetup.exe|"), 1u) << "the update ran again";

    // The installer was started by the updater copy in the temporary folder...
    bool copied = false;
    for (const auto& line : lines_of(record_))
        copied = copied || (line.starts_with("parent|") &&
                            line.find("\\tarvo-drive-update-") != std::string::npos &&
                            line.ends_with("\\tarvo-drive-updater.exe"));
    EXPECT_TRUE(copied) << ::testing::PrintToString(lines_of(record_));
    // ...whose folder the program, back, removes once the updater has ended.
    const auto updater_folder_left = [&] {
        for (const auto& entry : std::filesystem::directory_iterator(temp))
            if (entry.path().filename().string().starts_with("tarvo-drive-update-")) return true;
        return false;
    };
    // Allows up to 90 s for the relaunched program to remove the updater's folder.
    const auto deadline = GetTickCount64() + 90'000;
    while (updater_folder_left() && GetTickCount64() < deadline) Sleep(100);
    EXPECT_FALSE(updater_folder_left()) << "the updater's folder outlived the update";

    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // Closing the job ends the relaunched program and anything else still in it.
    CloseHandle(job);
    SetEnvironmentVariableW(L"LOCALAPPDATA", nullptr);
}

}  // namespace
}  // namespace tarvo
