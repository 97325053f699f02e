/*
 * Drives run_program through FakeStartup, a StartupServices fake. The fake logs each call as a
 * string, records every message box together with how many handles were closed by then, and closes
 * numbered handles into the shared closed_handles vector. Tray behaviour is a swappable script
 * that receives the command sender and the event receiver, while the controller runs against
 * FakeOperations. The tests cover flag parsing, the fixed order of start-up calls, and that every
 * failure is shown once while all handles are still held. They also cover the hand-over to a
 * waiting installer, the tidy of update leftovers, and how controller failures reach the user.
 */
#include "app/startup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "tray_model/tray_loop.h"

#include "fake_operations.h"
#include "texts/account.h"
#include "texts/app.h"
#include "texts/parse.h"
#include "texts/signin.h"
#include "texts/system.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;
using test::FakeOperations;
using test::TEST_ORIGIN;

// Handle numbers: 1 the session lock, 2 the mutex, 3 the activation event.
std::vector<std::intptr_t> closed_handles;
// Appends rather than counts, so a test can compare the exact closing order, for example {1, 2,
// 3}: session lock first, then mutex, then activation event.
void record_close(std::intptr_t handle) {
    closed_handles.push_back(handle);
}

// One message box as text plus kind. The defaulted == lets whole vectors of boxes be compared in
// one EXPECT_EQ.
struct Shown {
    std::string text;
    MessageKind kind;
    bool operator==(const Shown&) const = default;
};

using TrayScript = std::function<Result<void>(Sender<TrayCommand>&, Receiver<ControllerEvent>&)>;

// Asks the controller to end and waits until it says Quit or goes away.
Result<void> tray_that_exits(Sender<TrayCommand>& commands, Receiver<ControllerEvent>& events) {
    (void)commands.send(TrayCommand::Exit);
    // recv_for waits at most 10 s per event. An empty result (timeout or closed channel) or a Quit
    // ends the script with success; every other event is dropped.
    for (;;) {
        auto event = events.recv_for(10s);
        if (!event || std::holds_alternative<Quit>(*event)) return {};
    }
}

// Leaves the controller alone until it closes its events.
Result<void> tray_that_watches(Sender<TrayCommand>&, Receiver<ControllerEvent>& events) {
    // Unlike tray_that_exits it never sends Exit, so the run lasts until the controller ends on
    // its own, for example after a failure.
    for (;;) {
        auto event = events.recv_for(10s);
        if (!event || std::holds_alternative<Quit>(*event)) return {};
    }
}

// Each override appends its name to calls, with its argument after a colon where it has one. It
// then returns the failure set in the matching field, or else a fixed success.
class FakeStartup final : public StartupServices {
  public:
    // Clears the shared record, so each fake starts from no closed handles. A test holding two
    // fakes sees only what happened after the second was built.
    FakeStartup() { closed_handles.clear(); }

    std::vector<std::string> calls;
    std::vector<Shown> shown;
    std::optional<bool> show_on_start;
    std::vector<std::string> updater_arguments;

    bool already_running = false;
    // Any of these set to a value makes the matching call fail with exactly that error.
    std::optional<UserError> instance_error, origin_error, folder_error, lock_error, account_error;
    bool no_app_data = false;
    // Defaults to no installer waiting. Setting a path makes the lookup report one; setting a
    // failure makes the lookup itself fail.
    Result<std::optional<std::filesystem::path>> pending_update = std::nullopt;
    Result<void> begin_update_result;
    Account account;
    std::shared_ptr<FakeOperations> operations = std::make_shared<FakeOperations>();
    TrayScript tray = tray_that_exits;
    std::optional<UserError> tray_error;

    void apply_update(std::span<const std::string> arguments) override {
        calls.push_back("apply_update");
        updater_arguments.assign(arguments.begin(), arguments.end());
    }
    Result<InstanceRole> acquire_instance(const std::vector<std::string>&) override {
        calls.push_back("acquire_instance");
        if (instance_error) return std::unexpected(*instance_error);
        // AlreadyRunning carries no handles, so a second copy has nothing to close.
        if (already_running) return AlreadyRunning{};
        // The primary copy owns handles 2 and 3. The session lock, handle 1, comes only later from
        // open_session_lock.
        return Primary{OwnedHandle(2, record_close), OwnedHandle(3, record_close)};
    }
    Result<void> check_origin(std::string_view origin) override {
        calls.push_back("check_origin:" + std::string(origin));
        if (origin_error) return std::unexpected(*origin_error);
        return {};
    }
    Result<std::filesystem::path> local_app_data() override {
        calls.push_back("local_app_data");
        if (no_app_data) return fail(texts::system::PROFILE_UNAVAILABLE);
        // A relative path, so the recorded calls show a plain "profile/…" prefix. generic_string
        // writes '/' separators on every platform, which keeps the expected strings the same
        // everywhere.
        return std::filesystem::path("profile");
    }
    Result<void> create_folders(const std::filesystem::path& folder) override {
        calls.push_back("create_folders:" + folder.generic_string());
        if (folder_error) return std::unexpected(*folder_error);
        return {};
    }
    Result<OwnedHandle> open_session_lock(const std::filesystem::path& data_dir) override {
        calls.push_back("open_session_lock:" + data_dir.generic_string());
        if (lock_error) return std::unexpected(*lock_error);
        return OwnedHandle(1, record_close);
    }
    Result<std::optional<std::filesystem::path>> find_pending_update(
        const std::filesystem::path&) override {
        calls.push_back("find_pending_update");
        return pending_update;
    }
    Result<void> begin_update(const std::filesystem::path& installer) override {
        calls.push_back("begin_update:" + installer.generic_string());
        return begin_update_result;
    }
    Result<Account> load_account(const std::filesystem::path& data_dir) override {
        calls.push_back("load_account:" + data_dir.generic_string());
        if (account_error) return std::unexpected(*account_error);
        return account;
    }
    std::shared_ptr<ControllerOperations> controller_operations() override { return operations; }
    ControllerTiming controller_timing() override { return {100ms, 1h}; }
    Result<void> run_tray(Sender<TrayCommand> commands, Receiver<ControllerEvent> events,
                          bool show) override {
        calls.push_back("run_tray");
        // Recorded before any failure, so a test can check the flag is the opposite of
        // --background.
        show_on_start = show;
        // Fails before the script runs, so the tray sends the controller nothing at all.
        if (tray_error) return std::unexpected(*tray_error);
        return tray(commands, events);
    }
    void show_message(std::string_view text, MessageKind kind) override {
        shown.push_back({std::string(text), kind});
        // 0 here means the box appeared while all three handles were still open.
        closed_before_box.push_back(closed_handles.size());
    }
    // Runs on a thread of its own: counted apart from `calls`. With `hold_tidy` it keeps on
    // until it is stopped, as a copy still in use makes it.
    void remove_update_leftovers(std::stop_token stop) override {
        ++tidied;
        // Without hold_tidy the tidy only counts itself and returns at once.
        if (!hold_tidy) return;
        std::mutex lock;
        std::condition_variable_any never;
        std::unique_lock held(lock);
        // The predicate is always false, so this wait returns only when stop is requested.
        // tidy_stopped therefore becomes true only if the run asked the tidy to stop.
        never.wait(held, stop, [] { return false; });
        tidy_stopped = true;
    }
    std::atomic<int> tidied{0};
    bool hold_tidy = false;
    std::atomic<bool> tidy_stopped{false};
    // How many handles were closed when each box appeared.
    std::vector<std::size_t> closed_before_box;

    // Matches by prefix because recorded calls carry their arguments after a colon, for example
    // "load_account:profile/…".
    bool called(std::string_view prefix) const {
        for (const auto& call : calls)
            if (call.starts_with(prefix)) return true;
        return false;
    }
};

int run(FakeStartup& services, std::vector<std::string> args = {"tarvo_drive.exe"}) {
    return run_program(args, services, TEST_ORIGIN);
}

struct FlagCase {
    std::vector<std::string> args;
    RunFlags flags;
};

// Flags count only as exact, case-sensitive matches anywhere after the program path.
// "--Background", "--background=1" and "--skip-update " with a trailing space set nothing.
// "--apply-update" at index 1 does not stop "--background" from counting.
TEST(Startup, RunFlagsAreExactMatchesInAnyPosition) {
    const std::vector<FlagCase> cases = {
        {{"p"}, {false, false}},
        {{"p", "--background"}, {true, false}},
        {{"p", "x", "--skip-update", "y", "--background"}, {true, true}},
        {{"p", "--skip-update"}, {false, true}},
        {{"p", "--Background", "--SKIP-UPDATE"}, {false, false}},
        {{"p", "--backgroundx", "--background=1", "-background", "--skip-update "}, {false, false}},
        {{"p", "--apply-update", "--background"}, {true, false}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scan_run_flags(c.args), c.flags) << ::testing::PrintToString(c.args);
}

// Updater mode needs "--apply-update" exactly at index 1. At index 0 it is taken as the program
// path, and a suffixed form does not match.
TEST(Startup, UpdaterModeOnlyRightAfterTheProgramPath) {
    EXPECT_TRUE(is_updater_start({"p", "--apply-update", "1", "2", "3"}));
    EXPECT_TRUE(is_updater_start({"p", "--apply-update"}));
    EXPECT_FALSE(is_updater_start({"p", "x", "--apply-update"}));
    EXPECT_FALSE(is_updater_start({"--apply-update"}));
    EXPECT_FALSE(is_updater_start({"p", "--apply-update=1"}));

    FakeStartup services;
    // In updater mode the arguments after the flag go to apply_update, and no other service is
    // called.
    EXPECT_EQ(run(services, {"p", "--apply-update", "a", "b", "c"}), 0);
    EXPECT_EQ(services.calls, std::vector<std::string>{"apply_update"});
    EXPECT_EQ(services.updater_arguments, (std::vector<std::string>{"a", "b", "c"}));

    FakeStartup later;
    // With the flag at index 2 this is an ordinary start that reaches the tray.
    EXPECT_EQ(run(later, {"p", "--background", "--apply-update"}), 0);
    EXPECT_FALSE(later.called("apply_update"));
    EXPECT_TRUE(later.called("run_tray"));
}

TEST(Startup, SecondCopyEndsSilently) {
    FakeStartup services;
    services.already_running = true;
    EXPECT_EQ(run(services), 0);
    // A second copy stops right after acquire_instance: no origin check, no folders and no box.
    EXPECT_EQ(services.calls, std::vector<std::string>{"acquire_instance"});
    EXPECT_TRUE(services.shown.empty());
}

TEST(Startup, NormalRunJoinsTheControllerAndReleasesInOrder) {
    for (bool background : {false, true}) {
        FakeStartup services;
        std::vector<std::string> args = {"p"};
        if (background) args.push_back("--background");
        EXPECT_EQ(run(services, args), 0);
        // The message is evaluated only when the expectation fails, that is when shown is not
        // empty, so front() is valid there.
        EXPECT_TRUE(services.shown.empty()) << services.shown.front().text;
        EXPECT_EQ(services.show_on_start, !background);
        EXPECT_EQ(
            services.calls,
            (std::vector<std::string>{
                "acquire_instance", "check_origin:" + std::string(TEST_ORIGIN), "local_app_data",
                "create_folders:profile/Tarvo/Drive", "open_session_lock:profile/Tarvo/Drive",
                "find_pending_update", "load_account:profile/Tarvo/Drive", "run_tray"}));
        // Released in reverse of acquisition: the session lock before the single-instance mutex
        // and the activation event.
        EXPECT_EQ(closed_handles, (std::vector<std::intptr_t>{1, 2, 3}));
    }
}

// What earlier updates left is tidied at every start that does not hand over, and the end of
// the run stops a tidy still waiting for a copy in use; an updater start tidies nothing.
TEST(Startup, EveryStartThatDoesNotHandOverTidiesEarlierUpdates) {
    FakeStartup plain;
    EXPECT_EQ(run(plain), 0);
    EXPECT_EQ(plain.tidied.load(), 1);

    FakeStartup waiting;
    waiting.hold_tidy = true;
    EXPECT_EQ(run(waiting, {"p", "--background"}), 0);
    EXPECT_EQ(waiting.tidied.load(), 1);
    EXPECT_TRUE(waiting.tidy_stopped.load()) << "the run ended with the tidy still going";

    FakeStartup handing_over;
    handing_over.pending_update =
        std::optional<std::filesystem::path>("updates/x/TarvoDriveSetup.exe");
    EXPECT_EQ(run(handing_over), 0);
    EXPECT_TRUE(handing_over.called("begin_update"));
    // A start that hands over to a waiting installer must leave the update folders alone.
    EXPECT_EQ(handing_over.tidied.load(), 0) << "the updater about to run would lose its folder";

    FakeStartup updater;
    EXPECT_EQ(run(updater, {"p", "--apply-update", "1", "i", "p"}), 0);
    EXPECT_EQ(updater.tidied.load(), 0);
}

// closed lists the handle numbers expected to be closed once the run ends, in closing order.
struct FailureCase {
    const char* name;
    std::function<void(FakeStartup&)> arrange;
    std::string message;
    std::vector<std::intptr_t> closed;
};

TEST(Startup, EveryStartFailureIsShownOnceAndEndsWithZero) {
    // Stands for an operating-system error that the cases use either directly or as the cause of a
    // higher-level error.
    const UserError os("Acesso negado. (os error 5)");
    // Which handles get closed shows how far each start got. An instance failure holds none. The
    // origin, profile, folder and lock failures hold only 2 and 3. Account and tray failures hold
    // all three. Messages use the full form "context: cause", for example ACTIVATE_FAILED + ":
    // Acesso negado. (os error 5)".
    const std::vector<FailureCase> cases = {
        {"instance",
         [&](FakeStartup& s) { s.instance_error = UserError(texts::system::ACTIVATE_FAILED, os); },
         std::string(texts::system::ACTIVATE_FAILED) + ": Acesso negado. (os error 5)",
         {}},
        {"origin",
         [](FakeStartup& s) { s.origin_error = UserError(texts::signin::SERVER_NOT_HTTPS); },
         texts::signin::SERVER_NOT_HTTPS,
         {2, 3}},
        {"profile",
         [](FakeStartup& s) { s.no_app_data = true; },
         texts::system::PROFILE_UNAVAILABLE,
         {2, 3}},
        {"folder",
         [&](FakeStartup& s) { s.folder_error = os; },
         "Acesso negado. (os error 5)",
         {2, 3}},
        {"lock",
         [](FakeStartup& s) {
             // The service reports only the system text. The expected message shows that
             // run_program puts SESSION_IN_USE in front of it.
             s.lock_error = UserError("Resource temporarily unavailable (os error 11)");
         },
         std::string(texts::app::SESSION_IN_USE) +
             ": Resource temporarily unavailable (os error 11)",
         {2, 3}},
        {"account",
         [](FakeStartup& s) {
             s.account_error = UserError(std::string(texts::account::RECOVERY_FAILED),
                                         UserError(texts::parse::JSON_INVALID));
         },
         std::string(texts::account::RECOVERY_FAILED) + ": " + texts::parse::JSON_INVALID,
         {1, 2, 3}},
        {"tray",
         [](FakeStartup& s) {
             // The expected message is written out literally, so it also pins the constant's text,
             // including its final period before ": x".
             s.tray_error = UserError(texts::system::INTERFACE_FAILED, UserError("x"));
         },
         "Falha na interface do Windows.: x",
         {1, 2, 3}},
    };
    for (const auto& c : cases) {
        FakeStartup services;
        c.arrange(services);
        EXPECT_EQ(run(services), 0) << c.name;
        EXPECT_EQ(services.shown, (std::vector<Shown>{{c.message, MessageKind::Error}})) << c.name;
        EXPECT_EQ(closed_handles, c.closed) << c.name;
        // Held until the box is closed: a start meanwhile must not become a second copy.
        EXPECT_EQ(services.closed_before_box, std::vector<std::size_t>{0}) << c.name;
        // Only the tray case gets as far as calling run_tray.
        if (std::string_view(c.name) != "tray") {
            EXPECT_FALSE(services.called("run_tray")) << c.name;
        }
    }
}

// Four outcomes are checked. An installer that starts ends this run with nothing shown. A failed
// start and a failed lookup are each shown with their own wording, and start-up then goes on to
// the tray. --skip-update skips the lookup entirely.
TEST(Startup, WaitingInstallerHandsOverOrTheStartGoesOn) {
    {
        FakeStartup services;
        services.pending_update =
            std::optional<std::filesystem::path>("updates/x/TarvoDriveSetup.exe");
        EXPECT_EQ(run(services), 0);
        EXPECT_TRUE(services.called("begin_update:updates/x/TarvoDriveSetup.exe"));
        EXPECT_FALSE(services.called("load_account"));
        EXPECT_FALSE(services.called("run_tray"));
        EXPECT_TRUE(services.shown.empty());
        // Handing over still releases all three handles, so the installer can run without this
        // copy holding them.
        EXPECT_EQ(closed_handles, (std::vector<std::intptr_t>{1, 2, 3}));
    }
    {
        FakeStartup services;
        services.pending_update = std::optional<std::filesystem::path>("setup.exe");
        services.begin_update_result = fail("Falha", UserError("detalhe"));
        EXPECT_EQ(run(services), 0);
        EXPECT_EQ(services.shown, (std::vector<Shown>{{texts::app::update_failed("Falha: detalhe"),
                                                       MessageKind::Error}}));
        EXPECT_TRUE(services.called("run_tray"));
    }
    {
        FakeStartup services;
        services.pending_update = fail("Manifesto", UserError("assinatura"));
        EXPECT_EQ(run(services), 0);
        EXPECT_EQ(services.shown,
                  (std::vector<Shown>{
                      {texts::app::update_refused("Manifesto: assinatura"), MessageKind::Error}}));
        EXPECT_TRUE(services.called("run_tray"));
    }
    {
        FakeStartup services;
        services.pending_update = std::optional<std::filesystem::path>("setup.exe");
        EXPECT_EQ(run(services, {"p", "--skip-update"}), 0);
        EXPECT_FALSE(services.called("find_pending_update"));
        EXPECT_FALSE(services.called("begin_update"));
        EXPECT_TRUE(services.called("run_tray"));
    }
}

TEST(Startup, ControllerFailureIsShownAfterTheTrayEnds) {
    FakeStartup services;
    services.account.credential = test::valid_credential();
    // The first drive status is a failure and the drive's exit is an error. The only box expected
    // shows the exit error, after the watching tray has returned.
    services.operations->mount->statuses.push_back(fail("rc sem resposta"));
    services.operations->mount->exited =
        std::unexpected(UserError("Identificador inválido. (os error 6)"));
    services.tray = tray_that_watches;
    EXPECT_EQ(run(services, {"p", "--background"}), 0);
    EXPECT_EQ(services.shown,
              (std::vector<Shown>{{"Identificador inválido. (os error 6)", MessageKind::Error}}));
    EXPECT_EQ(closed_handles, (std::vector<std::intptr_t>{1, 2, 3}));
}

// The real trays end without an error when the controller's events close; the controller's own
// failure, not a tray message, is what the user then reads.
TEST(Startup, ControllerFailureReachesTheBoxThroughATrayThatLeavesOnClose) {
    FakeStartup services;
    services.account.credential = test::valid_credential();
    services.operations->mount->statuses.push_back(fail("rc sem resposta"));
    services.operations->mount->exited =
        std::unexpected(UserError("Falha do sistema", UserError("Acesso negado. (os error 5)")));
    services.tray = [](Sender<TrayCommand>& commands,
                       Receiver<ControllerEvent>& events) -> Result<void> {
        // A face that does nothing, so only the loop's own decision to leave matters.
        struct Face final : TrayFace {
            void entry_changed(MenuItem, const MenuEntry&) override {}
            bool set_tooltip(std::string_view) override { return true; }
            void pop_up() override {}
            void show_message(std::string_view, MessageKind) override {}
            void notify(std::string_view) override {}
            void ask(const Question&) override {}
        } face;
        TrayLoop loop(std::move(commands), std::move(events), false);
        // 1000 passes of 10 ms bound the wait at about 10 s. Only then does the script report that
        // the controller never ended.
        for (int pass = 0; pass < 1000; ++pass) {
            if (loop.take_events(face) == TrayPass::Leave) return {};
            std::this_thread::sleep_for(10ms);
        }
        return fail("the controller never ended");
    };
    EXPECT_EQ(run(services, {"p", "--background"}), 0);
    EXPECT_EQ(services.shown, (std::vector<Shown>{{"Falha do sistema: Acesso negado. (os error 5)",
                                                   MessageKind::Error}}));
    EXPECT_EQ(services.closed_before_box, std::vector<std::size_t>{0});
}

// A tray that fails once the controller runs: start-up stops the controller and joins it before
// it shows the failure, so nothing of the controller (its update check, its drive, the
// operations they use) is left running under the program's end.
TEST(Startup, FailedTrayStopsAndJoinsTheController) {
    FakeStartup services;
    // Lets the tray fail only once the controller's update check is running, so the check really
    // has to be stopped.
    auto check_started = std::make_shared<std::promise<void>>();
    auto told_to_stop = std::make_shared<std::atomic<bool>>(false);
    // Spins until its stop token fires. told_to_stop proves the stop came from start-up and not
    // from the check ending by itself.
    services.operations->on_stoppable_check = [check_started, told_to_stop](std::stop_token stop) {
        check_started->set_value();
        while (!stop.stop_requested()) std::this_thread::sleep_for(5ms);
        *told_to_stop = true;
        return Result<std::optional<std::filesystem::path>>(fail("Verificação interrompida"));
    };
    services.tray = [check_started](Sender<TrayCommand>&,
                                    Receiver<ControllerEvent>&) -> Result<void> {
        check_started->get_future().wait();
        return fail("Falha na interface do Windows.");
    };
    EXPECT_EQ(run(services, {"p", "--background"}), 0);
    EXPECT_TRUE(told_to_stop->load());
    // Only the services still hold the operations: the controller and its worker are gone.
    EXPECT_EQ(services.operations.use_count(), 1);
    EXPECT_EQ(services.shown,
              (std::vector<Shown>{{"Falha na interface do Windows.", MessageKind::Error}}));
    EXPECT_EQ(services.closed_before_box, std::vector<std::size_t>{0});
    EXPECT_EQ(closed_handles, (std::vector<std::intptr_t>{1, 2, 3}));
}

TEST(Startup, ControllerCrashIsReportedAsUnexpectedEnd) {
    FakeStartup services;
    // An exception escaping the controller is expected to reach the user as CONTROLLER_CRASHED,
    // with no exception text.
    services.operations->on_login = [](Account&, std::stop_token) -> Result<void> {
        throw std::runtime_error("bug");
    };
    services.tray = tray_that_watches;
    EXPECT_EQ(run(services), 0);
    EXPECT_EQ(services.shown,
              (std::vector<Shown>{{texts::app::CONTROLLER_CRASHED, MessageKind::Error}}));
}

}  // namespace
}  // namespace tarvo
