// The drive for real: rclone over FUSE in the Linux stand-in, through the bridge, against the
// service simulator. Slow by nature (rclone waits 5 s before it uploads a closed file).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "../auth/fake_service.h"
#include "../log/support/collecting_sink.h"
#include "auth/login.h"
#include "common/channel.h"
#include "mount/cache_inspection.h"
#include "mount/cache_names.h"
#include "mount/connect.h"
#include "platform/drives.h"
#include "platform/folders.h"
#include "texts/drive.h"
#include "texts/status.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeService;
using test::TempDir;

// The one bucket the simulator serves. It is the top folder on the drive, and it appears as
// /api/files/s3/arquivos/ in the service request paths these tests match.
constexpr const char* BUCKET = "arquivos";

// Signs in as a browser with auto-consent would: the authorization page redirects straight to
// the loopback callback.
Result<Account> signed_in_account(const std::string& origin, const fs::path& data_dir) {
    // Signs in by having login open its URL through the callback below. That callback starts a
    // thread that plays the browser, following up to 5 redirects so the service's redirect reaches
    // login's loopback callback.
    Service service(origin);
    std::thread browser;
    LoginEnvironment environment{service,
                                 [&browser](std::string_view url) -> Result<void> {
                                     // The thread keeps its own copy of the URL, because the
                                     // string_view passed in need not outlive this call.
                                     browser = std::thread([target = std::string(url)] {
                                         auto client = make_http_client(HttpClientSettings{
                                             .max_redirects = 5, .proxy = ProxyMode::None});
                                         if (!client) return;
                                         HttpRequest request{.url = target};
                                         auto response = (*client)->send(request);
                                         // Up to 1 MiB (1 << 20) of the response body is read and
                                         // thrown away; what it holds is never checked.
                                         if (response) (void)read_body_up_to(**response, 1 << 20);
                                     });
                                     return {};
                                 },
                                 20s};
    Account account;
    // A default-constructed std::stop_token has no stop state, so this login can never be asked to
    // stop early.
    auto result = login(environment, account, data_dir, std::stop_token());
    // The thread is joined whether login succeeded or failed, because destroying a std::thread
    // that is still joinable calls std::terminate.
    if (browser.joinable()) browser.join();
    if (!result) return std::unexpected(result.error());
    return account;
}

// Gives the same bytes for the same seed, so a failing test fails the same way again. Each byte is
// the low 8 bits of one 32-bit mt19937 draw.
std::string random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(generator());
    return bytes;
}

// Creates the parent folders first, so a nested name reaches the drive as folder creations plus
// one file. The stream closes when `out` leaves scope, and rclone only starts its wait before
// uploading once the file is closed.
void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Polls every 200 ms until the deadline, then checks once more after it, so a condition that
// turned true during the last sleep still counts. With a limit of 0 the condition is evaluated
// exactly once.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(200ms);
    }
    return condition();
}

// Every test gets its own simulator, data folder and drives folder, plus a credential from a real
// sign-in against that simulator.
class RcloneDrive : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(service_.running());
        ::setenv("TARVO_DRIVES_DIR", drives_.path().c_str(), 1);
        auto account = signed_in_account(service_.origin(), data_.path());
        ASSERT_TRUE(account) << account.error().full_form();
        ASSERT_TRUE(account->credential);
        credential_ = *account->credential;
        // Derived from the same data folder and credential the mount uses, so the tests inspect
        // the very cache rclone writes.
        cache_root_ = cache_root_of(data_.path(), credential_);
    }
    void TearDown() override {
        // A mount a failed assertion left behind must not outlive the test's folders.
        // A dead FUSE mount fails every query with ENOTCONN, so nothing is asked first.
        for (char letter = 'D'; letter <= 'Z'; ++letter)
            release_folder_mount_point(drives_.path() / std::string(1, letter));
        ::unsetenv("TARVO_DRIVES_DIR");
    }

    // Uses EXPECT rather than ASSERT because gtest's ASSERT macros cannot be used in a function
    // that returns a value. Callers must ASSERT on the pointer, which is null on failure.
    std::unique_ptr<DriveMount> connect(const MountLimits& limits = {}) {
        auto mount = connect_drive(data_.path(), credential_, limits);
        EXPECT_TRUE(mount) << mount.error().full_form();
        return mount ? std::move(*mount) : nullptr;
    }

    // Waits until rclone reports nothing left to send; every line seen on the way is kept.
    bool drained(DriveMount& mount, std::vector<std::string>* seen = nullptr,
                 std::chrono::milliseconds limit = 90s) {
        // Drained means both in the same poll: the tray line is the idle connected line, and the
        // cache reports no dirty entries. A failed status query or cache inspection counts as not
        // yet drained and does not end the wait.
        const std::string idle = texts::status::connected(mount.letter());
        return eventually(
            [&] {
                auto line = mount.status_text();
                if (!line) return false;
                // Only changes are recorded, so a line that stays the same over many polls is kept
                // once.
                if (seen && (seen->empty() || seen->back() != *line)) seen->push_back(*line);
                if (*line != idle) return false;
                auto pending = dirty_entries_pending(cache_root_);
                return pending && !*pending;
            },
            limit);
    }

    // The simulator; SetUp fails the test at once if it is not running.
    FakeService service_;
    TempDir data_;
    TempDir drives_;
    Credential credential_;
    fs::path cache_root_;
};

TEST_F(RcloneDrive, FilesWrittenThroughTheDriveArriveInTheBucketByteForByte) {
    auto mount = connect();
    ASSERT_TRUE(mount);
    // K is the first letter chosen when nothing else holds it; see the letter rules test.
    EXPECT_EQ(mount->letter(), 'K');
    const fs::path root = drive_root('K') / BUCKET;
    ASSERT_TRUE(fs::is_directory(root));

    // The names cover spaces, the characters + ~ %, non-ASCII text and deep nesting. grande.bin is
    // 4194304 + 4097 = 4198401 bytes, which puts it past the 4 MiB line for the native upload.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"small.txt", "olá, unidade\n"},
        {"grande.bin", random_bytes(4 * 1024 * 1024 + 4097, 1)},  // above 4 MiB: native upload
        {"nome com espaços.txt", "a"},
        {"mais+til~por%cento.txt", "b"},
        {"ação/日本語 ünïcødé.txt", "c"},
        {"a/b/c/d/e/fundo.txt", random_bytes(1000, 2)},
    };
    // All files are written before any waiting, so rclone can have several pending at once and
    // show a count.
    for (const auto& [name, bytes] : files) write_file(root / name, bytes);

    std::vector<std::string> seen;
    ASSERT_TRUE(drained(*mount, &seen));
    // The uploading line is matched by its prefix and suffix, so any count in between passes.
    bool sending_seen = false;
    for (const auto& line : seen)
        sending_seen =
            sending_seen || (line.starts_with("K: — enviando ") && line.ends_with(" arquivo(s)"));
    EXPECT_TRUE(sending_seen) << "lines seen: " << ::testing::PrintToString(seen);
    for (const auto& [name, bytes] : files) {
        auto stored = service_.object(BUCKET, name);
        ASSERT_TRUE(stored) << name;
        // EXPECT_TRUE on == keeps a mismatch from printing the 4 MiB contents.
        EXPECT_TRUE(*stored == bytes) << name;
    }
    // A request with the query "?uploads" is the S3 multipart-upload initiation; finding one for
    // grande.bin shows that the native path was taken.
    Json native = service_.request_log();
    bool initiated = false;
    for (const auto& entry : native)
        initiated = initiated || (entry["query"] == "?uploads" &&
                                  entry["path"] == "/api/files/s3/arquivos/grande.bin");
    EXPECT_TRUE(initiated) << "the large file did not take the native upload";

    // A rename and a move inside the drive: server-side copies through the bridge.
    fs::rename(root / "small.txt", root / "renomeado.txt");
    fs::rename(root / "grande.bin", root / "a" / "grande.bin");
    // Waits until both new keys exist and both old ones are gone, because the copy and the delete
    // reach the service separately.
    ASSERT_TRUE(eventually(
        [&] {
            return service_.object(BUCKET, "renomeado.txt") &&
                   service_.object(BUCKET, "a/grande.bin") &&
                   !service_.object(BUCKET, "small.txt") && !service_.object(BUCKET, "grande.bin");
        },
        60s));
    // The move must leave the large file's bytes unchanged.
    EXPECT_EQ(*service_.object(BUCKET, "a/grande.bin"), files[1].second);
    // Drains before stopping; while an upload is still pending, stop is refused (see the next
    // test).
    ASSERT_TRUE(drained(*mount));

    auto stopped = mount->stop();
    ASSERT_TRUE(stopped) << stopped.error().full_form();
    auto ended = mount->exited();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(*ended);
    // The mount is destroyed before the cache is inspected; a false result from inspect_cache
    // means no dirty files were left behind.
    mount.reset();
    auto dirty = inspect_cache(cache_root_);
    ASSERT_TRUE(dirty) << dirty.error().full_form();
    EXPECT_FALSE(*dirty);
}

TEST_F(RcloneDrive, StopIsRefusedWhileUploadsFailAndTheDriveKeepsWorking) {
    auto mount = connect();
    ASSERT_TRUE(mount);
    const fs::path root = drive_root(mount->letter()) / BUCKET;
    // 1000 failing PUTs is far more than the retries this test allows for, so retido.txt cannot go
    // up until clear_faults.
    service_.add_fault({{"count", 1000},
                        {"method", "PUT"},
                        {"path", "/api/files/s3/arquivos/retido.txt"},
                        {"status", 503}});
    write_file(root / "retido.txt", "ainda não");
    // rclone holds a closed file 5 s before it sends it; until then it is queued.
    ASSERT_TRUE(eventually(
        [&] {
            // Any line other than the idle one shows rclone holds the file, queued or uploading.
            auto line = mount->status_text();
            return line && *line != texts::status::connected('K');
        },
        30s));
    // A stop is refused with FILES_STILL_OPEN while that upload is pending, and exited() false
    // shows rclone is still running.
    auto refused = mount->stop();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().full_form(), texts::drive::FILES_STILL_OPEN);
    auto ended = mount->exited();
    ASSERT_TRUE(ended);
    EXPECT_FALSE(*ended);
    // The drive still answers: another file goes up while the first one waits.
    write_file(root / "outro.txt", "segue");
    // A second file still reaches the service while the first keeps failing.
    ASSERT_TRUE(eventually([&] { return service_.object(BUCKET, "outro.txt").has_value(); }, 60s));

    service_.clear_faults();
    // Given longer than the default 90 s, because rclone's retries of retido.txt are already under
    // way with their delays.
    ASSERT_TRUE(drained(*mount, nullptr, 120s));
    EXPECT_EQ(service_.object(BUCKET, "retido.txt"), std::optional<std::string>("ainda não"));
    auto stopped = mount->stop();
    EXPECT_TRUE(stopped) << stopped.error().full_form();
}

TEST_F(RcloneDrive, AKilledRcloneIsReportedAndTheLetterComesBack) {
    auto mount = connect();
    ASSERT_TRUE(mount);
    // SIGKILL gives rclone no chance to unmount, so a dead FUSE mount stays on K.
    ASSERT_EQ(::kill(static_cast<pid_t>(mount->rclone_process_id()), SIGKILL), 0);
    ASSERT_TRUE(eventually(
        [&] {
            auto ended = mount->exited();
            return ended && *ended;
        },
        10s));
    // Once rclone has ended, the status query fails with INTERRUPTED instead of giving a line.
    auto line = mount->status_text();
    ASSERT_FALSE(line);
    EXPECT_EQ(line.error().full_form(), texts::drive::INTERRUPTED);
    mount->kill_and_wait();  // already ended: nothing to fail
    mount.reset();

    // The dead FUSE mount is detached before the letter is chosen.
    auto again = connect();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->letter(), 'K');
}

TEST_F(RcloneDrive, TheCacheNameFollowsTheBridgeAndTheFoldersFollowTheName) {
    // A bridge started outside any mount; identify_cache_name asks rclone which cache name it
    // gives that bridge.
    auto first = Ponte::start(credential_.access_key_id.view(), credential_.secret,
                              credential_.endpoint.view());
    ASSERT_TRUE(first);
    auto name = identify_cache_name(credential_, **first);
    ASSERT_TRUE(name) << name.error().full_form();
    EXPECT_TRUE(is_cache_name(*name)) << *name;
    EXPECT_TRUE(name->starts_with("tarvo{")) << *name;

    // A second bridge, while the first still runs, gets a different port and so a different name.
    auto second = Ponte::start(credential_.access_key_id.view(), credential_.secret,
                               credential_.endpoint.view());
    ASSERT_TRUE(second);
    auto moved_name = identify_cache_name(credential_, **second);
    ASSERT_TRUE(moved_name) << moved_name.error().full_form();
    EXPECT_NE(*moved_name, *name) << "a new bridge port must give another name";

    // Folders stand in for a cache under the old name. align_cache_name must move both the vfs and
    // vfsMeta trees, remove the old name, and leave no migration.json behind.
    fs::create_directories(cache_root_ / "vfs" / *name / BUCKET);
    fs::create_directories(cache_root_ / "vfsMeta" / *name / BUCKET);
    ASSERT_TRUE(align_cache_name(cache_root_, *moved_name));
    EXPECT_TRUE(fs::is_directory(cache_root_ / "vfs" / *moved_name / BUCKET));
    EXPECT_TRUE(fs::is_directory(cache_root_ / "vfsMeta" / *moved_name / BUCKET));
    EXPECT_FALSE(fs::exists(cache_root_ / "vfs" / *name));
    EXPECT_FALSE(fs::exists(cache_root_ / "migration.json"));
}

// The next start asks for the bridge port of the last one; on it, with the same rclone, the
// name is known without an identification run, although the bridge's secret is new.
TEST_F(RcloneDrive, TheNameOfTheLastStartIsKnownOnItsPortWithoutRunningRclone) {
    // A full connect and stop records the name and port of this start.
    auto mount = connect();
    ASSERT_TRUE(mount);
    ASSERT_TRUE(mount->stop());
    mount.reset();
    const auto known = read_known_cache_name(cache_root_);
    ASSERT_TRUE(known);
    EXPECT_TRUE(fs::is_directory(cache_root_ / "vfs" / known->name));

    // The last argument asks for the recorded port; the inputs from this bridge must then match
    // the recorded ones, even though its secret is new.
    auto again = Ponte::start(credential_.access_key_id.view(), credential_.secret,
                              credential_.endpoint.view(), {}, {}, known->port);
    ASSERT_TRUE(again);
    ASSERT_EQ((*again)->port(), known->port);
    auto inputs = cache_name_inputs(credential_, **again);
    ASSERT_TRUE(inputs) << inputs.error().full_form();
    EXPECT_EQ(*inputs, known->inputs);
    // What the record stands in for: rclone itself gives the same name to the new bridge.
    auto name = identify_cache_name(credential_, **again);
    ASSERT_TRUE(name) << name.error().full_form();
    EXPECT_EQ(*name, known->name);

    // A bridge elsewhere changes the inputs, so the record no longer applies.
    auto elsewhere = Ponte::start(credential_.access_key_id.view(), credential_.secret,
                                  credential_.endpoint.view(), {}, {}, known->port);
    ASSERT_TRUE(elsewhere) << "the preferred port is taken: another one is chosen";
    EXPECT_NE((*elsewhere)->port(), known->port);
    auto other_inputs = cache_name_inputs(credential_, **elsewhere);
    ASSERT_TRUE(other_inputs);
    EXPECT_NE(*other_inputs, known->inputs);
    // Frees the recorded port before connecting, so the connect below can take it.
    again->reset();
    elsewhere->reset();

    // The whole connect: no rclone run to identify, and the same folders.
    auto sink = std::make_shared<CollectingSink>();
    // The previous sink is restored before any ASSERT, so an early return cannot leave the
    // collecting sink installed.
    auto previous = set_log_sink(sink);
    auto reconnected = connect();
    set_log_sink(previous);
    ASSERT_TRUE(reconnected);
    // A line containing "identificar o cache" would mark an identification run.
    for (const auto& line : sink->lines())
        EXPECT_EQ(line.find("identificar o cache"), std::string::npos) << line;
    EXPECT_TRUE(fs::is_directory(cache_root_ / "vfs" / known->name));
    EXPECT_EQ(read_known_cache_name(cache_root_), known);
}

TEST_F(RcloneDrive, RcloneKilledMidUploadIsRecoveredAtTheNextConnect) {
    auto mount = connect();
    ASSERT_TRUE(mount);
    const fs::path root = drive_root(mount->letter()) / BUCKET;
    // 300 KiB, i.e. 307200 bytes.
    const std::string bytes = random_bytes(300 * 1024, 3);
    // The first upload hangs at the service, so the kill finds it under way.
    service_.add_fault({{"count", 1},
                        {"method", "PUT"},
                        {"path", "/api/files/s3/arquivos/meio.bin"},
                        {"delayMs", 60000}});
    write_file(root / "meio.bin", bytes);
    ASSERT_TRUE(eventually(
        [&] {
            for (const auto& entry : service_.request_log())
                if (entry["method"] == "PUT" && entry["path"] == "/api/files/s3/arquivos/meio.bin")
                    return true;
            return false;
        },
        30s));
    // The kill is followed by kill_and_wait, which reaps the process; the cache must still be
    // dirty and the object absent.
    ASSERT_EQ(::kill(static_cast<pid_t>(mount->rclone_process_id()), SIGKILL), 0);
    mount->kill_and_wait();
    mount.reset();
    auto dirty = inspect_cache(cache_root_);
    ASSERT_TRUE(dirty) << dirty.error().full_form();
    ASSERT_TRUE(*dirty);
    ASSERT_FALSE(service_.object(BUCKET, "meio.bin"));

    auto again = connect();
    ASSERT_TRUE(again);
    // Checked right after connect returns, with no waiting: the pending upload was finished during
    // connect.
    EXPECT_EQ(service_.object(BUCKET, "meio.bin"), std::optional<std::string>(bytes));
    // No folder named recovery-... may be left in the data folder after recovery.
    for (const auto& entry : fs::directory_iterator(data_.path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with("recovery-")) << entry.path();
    auto stopped = again->stop();
    ASSERT_TRUE(stopped) << stopped.error().full_form();
    again.reset();
    auto clean = inspect_cache(cache_root_);
    ASSERT_TRUE(clean);
    EXPECT_FALSE(*clean);
}

TEST_F(RcloneDrive, StartFailuresEndRclone) {
    auto bridge = Ponte::start(credential_.access_key_id.view(), credential_.secret,
                               credential_.endpoint.view());
    ASSERT_TRUE(bridge);
    fs::create_directories(cache_root_);

    // A folder with something in it: FUSE rclone refuses to mount there and ends at once.
    auto occupied = data_.path() / "ocupada";
    write_file(occupied / "x", "x");
    auto early = DriveMount::start(credential_, *bridge, data_.path(), cache_root_, occupied, 0);
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error().full_form(), texts::drive::NOT_STARTED);

    // No time at all: the limit is seen at the first pass and rclone is ended.
    auto folder = data_.path() / "lenta";
    fs::create_directories(folder);
    MountLimits no_time;
    // A zero readiness limit expires at the first check; the expected error is TOO_SLOW.
    // release_folder_mount_point after each case detaches anything rclone managed to mount.
    no_time.readiness_limit = 0ms;
    auto slow =
        DriveMount::start(credential_, *bridge, data_.path(), cache_root_, folder, 0, no_time);
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error().full_form(), texts::drive::TOO_SLOW);
    release_folder_mount_point(folder);

    // The bucket refuses the root listing: the probe fails at once, without retrying.
    service_.add_fault(
        {{"count", 1000}, {"method", "GET"}, {"path", "/api/files/s3/"}, {"status", 403}});
    fs::create_directories(folder);
    auto refused = DriveMount::start(credential_, *bridge, data_.path(), cache_root_, folder, 0);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().short_form(), texts::drive::FILES_UNREACHABLE);
    release_folder_mount_point(folder);

    // rclone does not answer the probe in time (a service that cannot be reached): the same
    // words, and nothing of the transport's.
    service_.clear_faults();
    MountLimits hurried;
    // A 1 ms probe limit cannot be met; full_form must be exactly FILES_UNREACHABLE, with no
    // transport detail appended.
    hurried.probe_limit = 1ms;
    fs::create_directories(folder);
    auto unanswered =
        DriveMount::start(credential_, *bridge, data_.path(), cache_root_, folder, 0, hurried);
    ASSERT_FALSE(unanswered);
    EXPECT_EQ(unanswered.error().full_form(), texts::drive::FILES_UNREACHABLE);
    release_folder_mount_point(folder);
}

TEST_F(RcloneDrive, AStopThatOutlastsItsLimitIsReportedAndTheNextStopFinishes) {
    MountLimits no_wait;
    no_wait.stop_limit = 0ms;
    auto mount = connect(no_wait);
    ASSERT_TRUE(mount);
    // rclone answers the quit request before it has unmounted and ended.
    auto first = mount->stop();
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().full_form(), texts::drive::STILL_STOPPING);
    ASSERT_TRUE(eventually(
        [&] {
            auto ended = mount->exited();
            return ended && *ended;
        },
        15s));
    auto second = mount->stop();
    EXPECT_TRUE(second) << second.error().full_form();
}

TEST_F(RcloneDrive, ARecoveryThatCannotUploadGivesUpAndKeepsTheCache) {
    auto mount = connect();
    ASSERT_TRUE(mount);
    const fs::path root = drive_root(mount->letter()) / BUCKET;
    // 100000 failing PUTs, so the recovery below can never upload preso.txt while the fault
    // stands.
    service_.add_fault({{"count", 100000},
                        {"method", "PUT"},
                        {"path", "/api/files/s3/arquivos/preso.txt"},
                        {"status", 503}});
    write_file(root / "preso.txt", "sem conexão");
    ASSERT_TRUE(eventually(
        [&] {
            for (const auto& entry : service_.request_log())
                if (entry["method"] == "PUT" && entry["path"] == "/api/files/s3/arquivos/preso.txt")
                    return true;
            return false;
        },
        30s));
    ASSERT_EQ(::kill(static_cast<pid_t>(mount->rclone_process_id()), SIGKILL), 0);
    // This time the mount is only destroyed, with no explicit kill_and_wait.
    mount.reset();

    MountLimits short_recovery;
    short_recovery.recovery_limit = 3s;
    // Calls connect_drive directly because a failure is expected here, and the connect helper
    // would EXPECT success.
    auto refused = connect_drive(data_.path(), credential_, short_recovery);
    ASSERT_FALSE(refused);
    // After the 3 s recovery limit, the connect gives up with RECOVERY_STILL_PENDING. It keeps the
    // dirty cache and removes its recovery folder.
    EXPECT_EQ(refused.error().full_form(), texts::drive::RECOVERY_STILL_PENDING);
    auto dirty = inspect_cache(cache_root_);
    ASSERT_TRUE(dirty) << dirty.error().full_form();
    EXPECT_TRUE(*dirty);
    for (const auto& entry : fs::directory_iterator(data_.path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with("recovery-")) << entry.path();

    service_.clear_faults();
    // Once the faults are cleared, the next connect uploads the kept file.
    auto again = connect();
    ASSERT_TRUE(again);
    EXPECT_EQ(service_.object(BUCKET, "preso.txt"), std::optional<std::string>("sem conexão"));
}

TEST_F(RcloneDrive, ALeftoverRecoveryFolderStopsTheRecoveryBeforeRcloneStarts) {
    auto bridge = Ponte::start(credential_.access_key_id.view(), credential_.secret,
                               credential_.endpoint.view());
    ASSERT_TRUE(bridge);
    // A folder named recovery- plus this process's id. recover_pending_uploads refuses while it
    // exists, naming its display path, and leaves it in place.
    auto leftover = data_.path() / ("recovery-" + std::to_string(::getpid()));
    fs::create_directories(leftover);
    auto recovered = recover_pending_uploads(credential_, *bridge, data_.path(), cache_root_);
    ASSERT_FALSE(recovered);
    EXPECT_EQ(recovered.error().full_form(),
              texts::drive::recovery_folder_exists(display_path(leftover)));
    EXPECT_TRUE(fs::is_directory(leftover));
}

}  // namespace
}  // namespace tarvo
