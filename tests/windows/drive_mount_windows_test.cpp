// The drive mount on Windows, under Wine: rclone.exe is the tests' stand-in, and the drive
// letter shows a folder through Wine's mount manager where WinFsp would show the bucket.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../platform/support/temp_folder.h"
#include "mount/cache_names.h"
#include "mount/connect.h"
#include "mount/drive_mount.h"
#include "platform/drives.h"
#include "platform/folders.h"
#include "ponte/ponte.h"
#include "support/mapped_drive.h"
#include "support/stand_in.h"
#include "texts/drive.h"
#include "texts/status.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::MappedDrive;
using test::StandIn;

// The short text a mount must fail with when its probe of the files is refused.
constexpr const char* PROBE_REFUSED = texts::drive::FILES_UNREACHABLE;

// A letter that nothing uses, other than `besides`.
char free_letter(char besides = 0) {
    // Tries T through Y. Bit letter - 'A' of the logical_drives mask marks a letter in use; for
    // 'T' that is bit 19. Returns 0 when every letter in the range is taken.
    for (char letter = 'T'; letter <= 'Y'; ++letter)
        if (letter != besides && !(logical_drives() & (1u << (letter - 'A')))) return letter;
    return 0;
}

// Whether the process `id` has ended, waiting up to `patience` ms.
bool process_ended(long id, DWORD patience) {
    // A process that cannot be opened is taken as ended.
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
    if (!process) return true;
    // WAIT_OBJECT_0 means the process handle is signaled, that is, the process has exited; a
    // patience of 0 only polls.
    bool ended = WaitForSingleObject(process, patience) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

std::map<std::string, std::string> environment_of(const nlohmann::json& run) {
    std::map<std::string, std::string> variables;
    for (const std::string entry : run["environment"]) {
        // The search starts at index 1, so an entry whose name begins with '=' keeps that
        // character in its name. An entry without '=' maps to an empty value, and "A=b=c" gives A
        // the value "b=c".
        auto equals = entry.find('=', 1);
        variables[entry.substr(0, equals)] =
            equals == std::string::npos ? "" : entry.substr(equals + 1);
    }
    return variables;
}

// Each test gets its own StandIn, data and drive folders, a bridge started from a test credential,
// and a cache root under the data folder.
class DriveMountOnWindows : public ::testing::Test {
  protected:
    void SetUp() override {
        stand_in_.share_folder_with_children();
        // Puts the user-style variables into the test's own environment, so rclone would inherit
        // them unless the launcher filters them out.
        for (const auto& [name, value] : inherited_)
            ASSERT_TRUE(SetEnvironmentVariableW(name.c_str(), value.c_str()));
        credential_.user_id = SecretString("u-1");
        credential_.access_key_id = SecretString("AKIDTESTE");
        credential_.secret = SecretString("segredo-do-armazenamento");
        credential_.endpoint = SecretString("http://127.0.0.1:9/api/files/s3");
        // The bridge's URL, not the credential's endpoint, is what rclone is expected to receive
        // as its endpoint.
        auto bridge = Ponte::start(credential_.access_key_id.view(), credential_.secret,
                                   credential_.endpoint.view());
        ASSERT_TRUE(bridge) << bridge.error().full_form();
        bridge_ = *bridge;
        // The cache root is named after the credential's user id.
        cache_root_ = data_.path() / "cache" / "u-1";
        std::filesystem::create_directories(cache_root_);
    }
    void TearDown() override {
        // Passing nullptr deletes each variable, so none of them leaks into later tests.
        for (const auto& [name, value] : inherited_) SetEnvironmentVariableW(name.c_str(), nullptr);
    }

    Result<std::unique_ptr<DriveMount>> start(const std::filesystem::path& mount_path, char letter,
                                              const MountLimits& limits = {}) {
        return DriveMount::start(credential_, bridge_, data_.path(), cache_root_, mount_path,
                                 letter, limits);
    }

    // The one run of the stand-in so far.
    nlohmann::json only_run() {
        auto runs = stand_in_.all_run_records();
        EXPECT_EQ(runs.size(), 1u);
        // An empty object keeps the caller's indexing harmless when the count assertion has
        // already failed.
        return runs.empty() ? nlohmann::json::object() : runs.front();
    }

    // rclone's environment must hold exactly our RCLONE_ variables, whatever we inherited.
    void expect_rclone_environment(const nlohmann::json& run, bool with_rc) {
        auto seen = environment_of(run);
        // Every RCLONE_ variable rclone sees must come from the program: the inherited TYPE of
        // local must be replaced by s3, and the rest must be gone.
        std::map<std::string, std::string> expected = {
            {"RCLONE_CONFIG_TARVO_TYPE", "s3"},
            {"RCLONE_CONFIG_TARVO_PROVIDER", "Other"},
            {"RCLONE_CONFIG_TARVO_ACCESS_KEY_ID", "AKIDTESTE"},
            {"RCLONE_CONFIG_TARVO_SECRET_ACCESS_KEY", "segredo-do-armazenamento"},
            {"RCLONE_CONFIG_TARVO_ENDPOINT", bridge_->url()},
            {"RCLONE_CONFIG_TARVO_REGION", "us-east-1"},
            {"RCLONE_CONFIG_TARVO_FORCE_PATH_STYLE", "true"},
            {"RCLONE_CONFIG_TARVO_SIGN_ACCEPT_ENCODING", "false"},
            {"RCLONE_CONFIG_TARVO_NO_CHECK_BUCKET", "true"},
            {"RCLONE_CONFIG_TARVO_USE_SERVER_MODTIME", "true"},
            {"RCLONE_CONFIG_TARVO_LIST_VERSION", "2"},
            {"RCLONE_CONFIG_TARVO_NO_BATCH_DELETE", "true"},
            {"RCLONE_CONFIG_TARVO_DISABLE_CHECKSUM", "true"},
            {"RCLONE_CONFIG_TARVO_UPLOAD_CUTOFF", "5G"},
            {"RCLONE_HEADER", "X-Tarvo-Ponte: " + std::string(bridge_->secret().view())},
        };
        if (with_rc) expected["RCLONE_RC_USER"] = "tarvo";
        std::map<std::string, std::string> rclone_variables;
        for (const auto& [name, value] : seen)
            if (upper(name).starts_with("RCLONE_")) rclone_variables[name] = value;
        if (with_rc) {
            // The rc password varies per mount, so only its form is checked: 22 characters drawn
            // from letters, digits, '-' and '_'.
            ASSERT_TRUE(rclone_variables.contains("RCLONE_RC_PASS"));
            const auto& password = rclone_variables["RCLONE_RC_PASS"];
            EXPECT_EQ(password.size(), 22u);
            EXPECT_EQ(
                password.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                           "0123456789-_"),
                std::string::npos);
            rclone_variables.erase("RCLONE_RC_PASS");
        }
        EXPECT_EQ(rclone_variables, expected);
        // A variable outside the RCLONE_ prefix passes through unchanged.
        EXPECT_EQ(seen["RCLONEX"], "mantida");
        // The StandIn's own variable must reach the child as well.
        EXPECT_EQ(seen["TARVO_STAND_IN_DIR"], stand_in_.folder().string());
    }

    std::vector<std::string> base_arguments() const {
        // NUL is the Windows null device, so rclone reads no configuration file and relies on the
        // environment.
        return {"--config",    "NUL",       "--use-server-modtime",
                "--log-level", "ERROR",     "--contimeout",
                "10s",         "--timeout", "30s"};
    }

    std::vector<std::string> mount_arguments(const std::string& target,
                                             const std::string& rc_addr) const {
        auto arguments = base_arguments();
        std::vector<std::string> mount = {"mount",
                                          "tarvo:",
                                          target,
                                          "--vfs-cache-mode",
                                          "writes",
                                          "--dir-cache-time",
                                          "30s",
                                          "--vfs-cache-max-size",
                                          "2G",
                                          "--vfs-cache-min-free-space",
                                          "1G",
                                          "--volname",
                                          "Tarvo Drive",
                                          "-o",
                                          "FileSecurity=D:P(A;;FA;;;OW)",
                                          "--no-console",
                                          "--rc",
                                          "--rc-addr",
                                          rc_addr,
                                          "--log-file",
                                          display_path(data_.path() / "rclone.log"),
                                          "--cache-dir",
                                          display_path(cache_root_)};
        // The shared arguments come first, then the mount command and its options.
        arguments.insert(arguments.end(), mount.begin(), mount.end());
        return arguments;
    }

    StandIn stand_in_;
    test::TempFolder data_;
    test::TempFolder drive_content_;
    Credential credential_;
    std::shared_ptr<Ponte> bridge_;
    std::filesystem::path cache_root_;
    // What the user may have set for an rclone of their own.
    const std::vector<std::pair<std::wstring, std::wstring>> inherited_ = {
        {L"rclone_config", L"C:\\users\\me\\rclone.conf"},
        {L"RCLONE_CONFIG_TARVO_TYPE", L"local"},
        {L"RCLONE_RC_PASS", L"adivinhada"},
        {L"RCLONE_", L"vazia"},
        {L"RCLONEX", L"mantida"},
    };
};

TEST_F(DriveMountOnWindows, LetterMountIsReadyWithItsArgumentsAndEnvironment) {
    const char letter = free_letter();
    ASSERT_NE(letter, 0);
    // Maps the letter to the drive content folder so the drive root can appear.
    MappedDrive drive(letter, drive_content_.path());
    ASSERT_TRUE(drive.mapped());

    auto mount = start(drive_root(letter), letter);
    ASSERT_TRUE(mount) << mount.error().full_form();
    // The process is still running right after start.
    EXPECT_EQ((*mount)->exited().value(), false);
    EXPECT_EQ((*mount)->status_text().value(), texts::status::connected(letter));

    auto run = only_run();
    // The run record's pid is the process the mount holds.
    EXPECT_EQ(run["pid"], (*mount)->rclone_process_id());
    // Supervised: rclone is in a job that ends it with the program.
    HANDLE rclone = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE,
                                static_cast<DWORD>((*mount)->rclone_process_id()));
    ASSERT_NE(rclone, nullptr);
    BOOL in_job = FALSE;
    // IsProcessInJob with a null job reports whether the process is in any job.
    EXPECT_TRUE(IsProcessInJob(rclone, nullptr, &in_job));
    EXPECT_TRUE(in_job);
    CloseHandle(rclone);
    std::vector<std::string> arguments = run["arguments"];
    auto expected = mount_arguments(std::string(1, letter) + ":", (*mount)->rc_addr());
    // --network-mode is added only for a letter mount; the folder mount below has none.
    expected.push_back("--network-mode");
    EXPECT_EQ(arguments, expected);
    // The volume name appears exactly once among the arguments.
    EXPECT_EQ(std::count(arguments.begin(), arguments.end(), "Tarvo Drive"), 1);
    // rc listens only on the loopback address.
    EXPECT_TRUE((*mount)->rc_addr().starts_with("127.0.0.1:"));
    expect_rclone_environment(run, true);
    // All three standard streams are recorded as "char", unlike the fsinfo run, which records
    // stdout as "pipe".
    for (const char* stream : {"stdin", "stdout", "stderr"}) EXPECT_EQ(run[stream], "char");

    // A graceful stop asks rclone to quit, and it does.
    auto stopped = (*mount)->stop();
    ASSERT_TRUE(stopped) << stopped.error().full_form();
    // Polling with no wait shows that stop returned only after rclone had exited.
    EXPECT_TRUE(process_ended(run["pid"], 0));
}

TEST_F(DriveMountOnWindows, FolderMountEndsWithTheCacheFolder) {
    // WinFsp would create the folder; here it stands ready.
    auto mount = start(drive_content_.path(), 0);
    ASSERT_TRUE(mount) << mount.error().full_form();
    auto run = only_run();
    std::vector<std::string> arguments = run["arguments"];
    // The argument list is the same as for a letter mount, with the folder as target.
    EXPECT_EQ(arguments, mount_arguments(display_path(drive_content_.path()), (*mount)->rc_addr()));
    EXPECT_EQ(std::count(arguments.begin(), arguments.end(), "--network-mode"), 0);
}

TEST_F(DriveMountOnWindows, EveryMountHasAPortAndPasswordOfItsOwn) {
    auto first = start(drive_content_.path(), 0);
    ASSERT_TRUE(first) << first.error().full_form();
    auto second = start(drive_content_.path(), 0);
    ASSERT_TRUE(second) << second.error().full_form();
    // Two mounts started in a row get different rc addresses and different passwords.
    EXPECT_NE((*first)->rc_addr(), (*second)->rc_addr());
    auto runs = stand_in_.all_run_records();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_NE(environment_of(runs[0])["RCLONE_RC_PASS"], environment_of(runs[1])["RCLONE_RC_PASS"]);
}

TEST_F(DriveMountOnWindows, ReleasingTheMountEndsRclone) {
    auto mount = start(drive_content_.path(), 0);
    ASSERT_TRUE(mount) << mount.error().full_form();
    const long id = (*mount)->rclone_process_id();
    // The process is alive before the mount is released.
    EXPECT_FALSE(process_ended(id, 0));
    // Destroying the DriveMount through the unique_ptr must end rclone by the time reset returns.
    mount->reset();
    EXPECT_TRUE(process_ended(id, 0));
}

TEST_F(DriveMountOnWindows, AnRcloneEndedFromOutsideIsSeenAndReleasedWithoutError) {
    auto mount = start(drive_content_.path(), 0);
    ASSERT_TRUE(mount) << mount.error().full_form();
    const long id = (*mount)->rclone_process_id();
    HANDLE rclone = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
    ASSERT_NE(rclone, nullptr);
    // Ends rclone from outside with exit code 7 and waits for it to be gone before querying the
    // mount.
    ASSERT_TRUE(TerminateProcess(rclone, 7));
    WaitForSingleObject(rclone, INFINITE);
    CloseHandle(rclone);
    // The mount notices the exit, and status then reports an interrupted drive instead of a query
    // failure.
    EXPECT_EQ((*mount)->exited().value(), true);
    auto status = (*mount)->status_text();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().full_form(), texts::drive::INTERRUPTED);
    (*mount)->kill_and_wait();
    // After kill_and_wait the mount holds no process id.
    EXPECT_EQ((*mount)->rclone_process_id(), 0);
}

TEST_F(DriveMountOnWindows, AnRcloneThatEndsAtOnceIsReportedWellBeforeTheLimit) {
    // Makes rclone exit right after it starts.
    stand_in_.set_control("exit-early");
    const auto started = Clock::now();
    auto mount = start(drive_content_.path(), 0);
    ASSERT_FALSE(mount);
    EXPECT_EQ(mount.error().full_form(), texts::drive::NOT_STARTED);
    // Much sooner than the readiness limit, so the early exit is detected rather than waited out.
    EXPECT_LT(Clock::now() - started, 30s);
    EXPECT_TRUE(process_ended(only_run()["pid"], 0));
}

TEST_F(DriveMountOnWindows, ADriveThatNeverShowsRunsIntoTheTimeLimit) {
    const char mapped_letter = free_letter();
    ASSERT_NE(mapped_letter, 0);
    MappedDrive drive(mapped_letter, drive_content_.path());
    ASSERT_TRUE(drive.mapped());
    // A second free letter that is not mapped, so its root never appears.
    const char unmapped_letter = free_letter(mapped_letter);
    ASSERT_NE(unmapped_letter, 0);

    struct Case {
        const char* what;
        const char* control;
        char letter;
    };
    // Readiness needs both rc to answer and the root to appear; each case withholds one of the
    // two.
    const Case cases[] = {
        {"rc answers, the drive root never shows", "", unmapped_letter},
        {"the drive shows, rc never answers", "never-ready", mapped_letter},
    };
    MountLimits limits;
    // A two-second limit keeps the test short; took must reach it but stay well under 30 s.
    limits.readiness_limit = 2s;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        stand_in_.set_control(c.control);
        const auto started = Clock::now();
        auto mount = start(drive_root(c.letter), c.letter, limits);
        const auto took = Clock::now() - started;
        ASSERT_FALSE(mount);
        EXPECT_EQ(mount.error().full_form(), texts::drive::TOO_SLOW);
        EXPECT_GE(took, 2s);
        EXPECT_LT(took, 30s);
    }
    auto runs = stand_in_.all_run_records();
    ASSERT_EQ(runs.size(), 2u);
    // Both timed-out runs must have their rclone ended.
    for (const auto& run : runs) EXPECT_TRUE(process_ended(run["pid"], 0));
}

TEST_F(DriveMountOnWindows, AProbeThatFailsEndsTheMountAtOnce) {
    const char letter = free_letter();
    ASSERT_NE(letter, 0);
    MappedDrive drive(letter, drive_content_.path());
    ASSERT_TRUE(drive.mapped());
    stand_in_.set_control("probe-error");
    const auto started = Clock::now();
    auto mount = start(drive_root(letter), letter);
    ASSERT_FALSE(mount);
    EXPECT_EQ(mount.error().short_form(), PROBE_REFUSED);
    // The chain holds the short text and one cause, which carries the probe's 500 status.
    ASSERT_EQ(mount.error().chain().size(), 2u);
    EXPECT_NE(mount.error().chain()[1].find("500"), std::string::npos) << mount.error().full_form();
    // Not retried until the 45 s run out.
    EXPECT_LT(Clock::now() - started, 30s);
    EXPECT_TRUE(process_ended(only_run()["pid"], 0));
}

TEST_F(DriveMountOnWindows, AStatusRcloneRefusesIsAFailureToQueryTheDrive) {
    auto mount = start(drive_content_.path(), 0);
    ASSERT_TRUE(mount) << mount.error().full_form();
    // The control changes after start, so only the later status query is refused.
    stand_in_.set_control("stats-error");
    auto status = (*mount)->status_text();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().short_form(), texts::drive::RC_UNANSWERED);
    ASSERT_EQ(status.error().chain().size(), 2u);
    EXPECT_NE(status.error().chain()[1].find("500"), std::string::npos);
}

// Files rclone did not upload before it ended make a stop fail, and stay in the cache.
TEST_F(DriveMountOnWindows, AStopThatLeavesDirtyFilesSaysSo) {
    {
        SCOPED_TRACE("rclone ended before the stop");
        auto mount = start(drive_content_.path(), 0);
        ASSERT_TRUE(mount) << mount.error().full_form();
        HANDLE rclone = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE,
                                    static_cast<DWORD>((*mount)->rclone_process_id()));
        ASSERT_NE(rclone, nullptr);
        ASSERT_TRUE(TerminateProcess(rclone, 7));
        WaitForSingleObject(rclone, INFINITE);
        CloseHandle(rclone);
        // Writes a cache entry whose metadata is marked Dirty, as though rclone had ended with an
        // upload still pending.
        std::filesystem::create_directories(cache_root_ / "vfs" / "tarvo");
        std::filesystem::create_directories(cache_root_ / "vfsMeta" / "tarvo");
        test::write_bytes(cache_root_ / "vfs" / "tarvo" / "a.txt", {});
        const std::string dirty =
            R"({"Dirty":true,"Size":0,"Fingerprint":"","ModTime":"2024-05-01T10:00:00Z",)"
            R"("ATime":"2024-05-01T10:00:01Z"})";
        test::write_bytes(cache_root_ / "vfsMeta" / "tarvo" / "a.txt",
                          {dirty.begin(), dirty.end()});
        // rclone is already gone, so stop finds pending files after the exit and reports
        // PENDING_AFTER_EXIT.
        auto stopped = (*mount)->stop();
        ASSERT_FALSE(stopped);
        EXPECT_EQ(stopped.error().full_form(), texts::drive::PENDING_AFTER_EXIT);
        // Clears the cache so the second block starts without pending files.
        std::filesystem::remove_all(cache_root_ / "vfs");
        std::filesystem::remove_all(cache_root_ / "vfsMeta");
    }
    {
        SCOPED_TRACE("rclone left a dirty file as it quit");
        auto mount = start(drive_content_.path(), 0);
        ASSERT_TRUE(mount) << mount.error().full_form();
        // rclone leaves a pending file as it quits, so the stop fails with PENDING_AFTER_STOP
        // instead.
        stand_in_.set_control("dirty-on-quit");
        auto stopped = (*mount)->stop();
        ASSERT_FALSE(stopped);
        EXPECT_EQ(stopped.error().full_form(), texts::drive::PENDING_AFTER_STOP);
        // The pending file stays in the cache.
        EXPECT_TRUE(std::filesystem::exists(cache_root_ / "vfs" / "tarvo" / "pendente.txt"));
    }
}

TEST_F(DriveMountOnWindows, ARecoveryMountThatEndsOrStaysIsRefused) {
    // The folder the recovery mount is named after for this process; it is removed after each case
    // so the next one starts clean.
    const auto folder = data_.path() / ("recovery-" + std::to_string(GetCurrentProcessId()));
    struct Case {
        const char* control;
        const char* failure;
    };
    const Case cases[] = {
        {"end-after-probe", texts::drive::RECOVERY_INTERRUPTED},
        {"leave-folder", texts::drive::RECOVERY_STILL_MOUNTED},
    };
    MountLimits limits;
    limits.recovery_limit = 20s;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.control);
        stand_in_.set_control(c.control);
        // A recovery mount that ends early and one that leaves its folder behind are both refused,
        // each with its own text.
        auto recovered =
            recover_pending_uploads(credential_, bridge_, data_.path(), cache_root_, limits);
        ASSERT_FALSE(recovered);
        EXPECT_EQ(recovered.error().full_form(), c.failure);
        std::error_code ignored;
        std::filesystem::remove(folder, ignored);
    }
    // Every recovery run must leave no rclone running.
    for (const auto& run : stand_in_.all_run_records()) EXPECT_TRUE(process_ended(run["pid"], 0));
}

TEST_F(DriveMountOnWindows, CacheNameComesFromRcloneFsinfo) {
    auto name = identify_cache_name(credential_, *bridge_);
    ASSERT_TRUE(name) << name.error().full_form();
    // The cache name comes from the fsinfo answer that the StandIn gives.
    EXPECT_EQ(*name, "tarvo{st4nd-in}");
    auto run = only_run();
    std::vector<std::string> arguments = run["arguments"];
    auto expected = base_arguments();
    // A one-shot rc call through --loopback, with no mount and no rc server.
    expected.insert(expected.end(), {"rc", "--loopback", "operations/fsinfo", "fs=tarvo:"});
    EXPECT_EQ(arguments, expected);
    // stdout is a pipe so the fsinfo answer can be read back.
    EXPECT_EQ(run["stdout"], "pipe");
    // No rc server is used, so no rc user or password may be set.
    expect_rclone_environment(run, false);

    // A failing fsinfo gives CACHE_NAME_UNKNOWN_FULL_STOP as the whole text.
    stand_in_.set_control("fsinfo-error");
    auto refused = identify_cache_name(credential_, *bridge_);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().full_form(), texts::drive::CACHE_NAME_UNKNOWN_FULL_STOP);
}

}  // namespace
}  // namespace tarvo
