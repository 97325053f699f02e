/*
 * Runs run_controller end to end on its own thread, with the test playing the tray's part.
 * FakeOperations records each operation the controller calls and returns scripted results.
 * ControllerRun creates the two channels: the test sends TrayCommand values and reads
 * ControllerEvent values in order. Update texts are set aside because the update worker sends them
 * at moments no test controls. Most tests assert an exact event sequence, then read the fake's
 * call log to see which operations ran and in what order. The cases cover start-up, sign-in,
 * polling, refused credentials, Exit, Disconnect, the end of the session, the refused-cache-file
 * question and the update checker.
 */
#include "app/controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <stop_token>
#include <thread>

#include "fake_operations.h"
#include "platform/drives.h"
#include "platform/folders.h"
#include "texts/app.h"
#include "texts/bridge.h"
#include "texts/drive.h"
#include "texts/parse.h"
#include "texts/signin.h"
#include "texts/status.h"
#include "texts/system.h"
#include "texts/update.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;
using test::FakeOperations;
using test::TEST_ORIGIN;
using test::valid_credential;

// Data folder handed to the controller. The cache folder Disconnect inspects is built under it.
const std::filesystem::path DATA_DIR = std::filesystem::path("data") / "Tarvo" / "Drive";

// Status texts named by role. CONNECTED carries 'T', the letter the mounted drive has in these
// tests, as the "shell_open:T:\\" entry also shows.
constexpr const char* DISCONNECTED = texts::status::DISCONNECTED;
constexpr const char* WAIT = texts::status::WAIT;
constexpr const char* SIGN_IN = texts::status::FINISH_SIGN_IN;
constexpr const char* MOUNTING = texts::status::MOUNTING;
constexpr const char* IDLE = texts::status::DISCONNECTED_CLICK_CONNECT;
const std::string CONNECTED = texts::status::connected('T');
constexpr const char* EXPIRED = texts::status::CONNECTION_EXPIRED;

// Builds a Status whose remaining fields keep their defaults, so expectations written this way
// also check that no pending count or stuck file was set.
Status status(std::string text, bool mounted, bool signed_in, bool busy) {
    return Status{std::move(text), mounted, signed_in, busy};
}

// An account complete enough to mount at once: tokens set and a credential, by default the valid
// one. Tests pass a broken credential through the parameter.
Account saved_account(Credential credential = valid_credential()) {
    Account account;
    account.client_id = SecretString("client");
    account.redirect_uri = SecretString("http://127.0.0.1:1/callback");
    account.refresh_token = SecretString("refresh");
    account.credential = std::move(credential);
    return account;
}

// One-line form of an event for failure messages and the order log. Status flags are printed as
// digits, so mounted and signed in but not busy reads "110". Anything not matched above is printed
// as Quit.
std::string describe(const ControllerEvent& event) {
    if (auto* s = std::get_if<Status>(&event))
        return "Status{" + s->text + "," + std::to_string(s->mounted) +
               std::to_string(s->signed_in) + std::to_string(s->busy) + "," + s->stuck_file + "}";
    if (auto* u = std::get_if<UpdateText>(&event)) return "UpdateText{" + u->text + "}";
    if (auto* e = std::get_if<ErrorNotice>(&event)) return "ErrorNotice{" + e->text + "}";
    if (auto* n = std::get_if<Notification>(&event)) return "Notification{" + n->text + "}";
    if (auto* q = std::get_if<Question>(&event)) return "Question{" + q->text + "}";
    return "Quit";
}

// One controller on its own thread with the test in the tray's seat.
class ControllerRun {
  public:
    // Starts the controller at once on an async thread. timing defaults to {10s, 1h}, and tests
    // that need polls, repeated checks or service retries within a test's span pass shorter
    // values.
    ControllerRun(std::shared_ptr<FakeOperations> operations, Account account, bool background,
                  ControllerTiming timing = {10s, 1h})
        : operations_(std::move(operations)) {
        // Commands go from the test to the controller, events the other way. The test keeps the
        // command sender and the event receiver, and the controller gets the other two ends.
        auto [command_sender, command_receiver] = make_channel<TrayCommand>();
        auto [event_sender, event_receiver] = make_channel<ControllerEvent>();
        // Kept in an optional so a test can reset it and close the command channel, which the
        // controller treats as the tray going away.
        commands.emplace(std::move(command_sender));
        events_.emplace(std::move(event_receiver));
        ControllerSetup setup{
            DATA_DIR,   std::move(account), std::move(command_receiver), std::move(event_sender),
            background, operations_,        std::string(TEST_ORIGIN),    timing};
        // The stop token is taken before the thread starts, so request_stop reaches run_controller
        // whenever a test calls it.
        result_ = std::async(std::launch::async,
                             [setup = std::move(setup), stop = stop_.get_token()]() mutable {
                                 return run_controller(std::move(setup), std::move(stop));
                             });
    }
    // Closing the commands first lets a controller still waiting for a command end, so the wait
    // cannot hang when a test returns early.
    ~ControllerRun() {
        commands.reset();
        if (result_.valid()) result_.wait();
    }

    // An ASSERT in a void helper ends only this call, not the test. A failed send means the
    // controller has already dropped its receiver.
    void send(TrayCommand command) { ASSERT_TRUE(commands->send(command)); }
    // What start-up does when the tray has failed.
    void request_stop() { stop_.request_stop(); }

    // The next event other than update texts, which are collected on the side.
    std::optional<ControllerEvent> next(std::chrono::milliseconds patience = 5000ms) {
        // Loops only to skip update texts. Any other event, or a timeout or close, ends the call.
        for (;;) {
            auto event = events_->recv_for(patience);
            if (!event) {
                // A timeout and a closed channel both give nullopt. closed_ records which one
                // happened, for events_closed.
                closed_ = event.error() == RecvError::Closed;
                return std::nullopt;
            }
            // Update texts are skipped but still logged to order, so tests can check where they
            // fell among the other events.
            if (auto* update = std::get_if<UpdateText>(&*event)) {
                updates.push_back(update->text);
                order.push_back(describe(*event));
                continue;
            }
            order.push_back(describe(*event));
            return *event;
        }
    }

    // Compares the next events in turn. A missing event stops the helper, while a mismatch is
    // reported and the rest are still compared.
    void expect(const std::vector<ControllerEvent>& expected) {
        for (const auto& want : expected) {
            auto got = next();
            ASSERT_TRUE(got) << "missing " << describe(want);
            EXPECT_EQ(*got, want) << "got " << describe(*got) << ", want " << describe(want);
        }
    }

    // Nothing but update texts for a while.
    void expect_quiet(std::chrono::milliseconds span) {
        // describe(*got) is only evaluated when the expectation fails, that is when got holds an
        // event.
        auto got = next(span);
        EXPECT_FALSE(got) << "unexpected " << describe(*got);
    }

    // Waits until the update line reads `text`.
    bool wait_update(std::string_view text, std::chrono::milliseconds patience = 5000ms) {
        // Checks updates already collected first, then receives in 50 ms slices. Other events
        // received here go only to order, not to next(), so a later expect will not see them.
        auto deadline = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < deadline) {
            for (const auto& u : updates)
                if (u == text) return true;
            auto event = events_->recv_for(50ms);
            if (event) {
                order.push_back(describe(*event));
                if (auto* update = std::get_if<UpdateText>(&*event))
                    updates.push_back(update->text);
            }
        }
        return false;
    }

    // Waits up to 5 s. If the controller has not ended, closing the commands gives it a way out
    // before the blocking get().
    Result<void> finish() {
        if (result_.wait_for(5s) != std::future_status::ready) {
            ADD_FAILURE() << "controller did not end";
            commands.reset();
        }
        return result_.get();
    }

    // Drains events until a 2 s gap. It returns true only if the gap was the channel closing,
    // meaning the controller dropped its event sender.
    bool events_closed() {
        while (next(2000ms)) {
        }
        return closed_;
    }

    // Public so tests can reset it and close the channel without a stop request.
    std::optional<Sender<TrayCommand>> commands;
    // Update texts in arrival order, kept apart from the other events by next() and wait_update.
    std::vector<std::string> updates;
    // Every event seen, update texts included, in arrival order, as describe() renders them.
    std::vector<std::string> order;

  private:
    std::shared_ptr<FakeOperations> operations_;
    std::stop_source stop_;
    std::optional<Receiver<ControllerEvent>> events_;
    std::future<Result<void>> result_;
    bool closed_ = false;
};

// A fresh fake per run, shared with the controller so the test can still read its call log
// afterwards.
std::shared_ptr<FakeOperations> fakes() {
    return std::make_shared<FakeOperations>();
}

// A saved credential mounts with no login in either mode: DISCONNECTED, WAIT while the start
// command runs, MOUNTING, then CONNECTED. Exit shows WAIT, stops the drive and ends with Quit.
// Autostart is switched on once after mounting, and the process is released once.
TEST(Controller, SavedCredentialMountsAtOnceWithoutSignInInBothModes) {
    for (bool background : {false, true}) {
        auto ops = fakes();
        ControllerRun run(ops, saved_account(), background);
        run.expect({status(DISCONNECTED, false, true, false), status(WAIT, false, true, true),
                    status(MOUNTING, false, true, true), status(CONNECTED, true, true, false)});
        run.send(TrayCommand::Exit);
        run.expect({status(WAIT, true, true, true), Quit{}});
        EXPECT_TRUE(run.finish());
        EXPECT_EQ(ops->log->count("login"), 0);
        EXPECT_EQ(ops->log->count("autostart:on"), 1);
        EXPECT_EQ(ops->log->count("kill_and_wait"), 1);
    }
}

// Without a credential, a foreground start opens the sign-in at once and, once it succeeds,
// mounts. A background start stays disconnected until Connect.
TEST(Controller, NoCredentialSignsInAtOnceUnlessStartedInBackground) {
    auto ops = fakes();
    {
        ControllerRun run(ops, Account{}, false);
        run.expect({status(DISCONNECTED, false, false, false), status(WAIT, false, false, true),
                    status(SIGN_IN, false, false, true), status(MOUNTING, false, true, true),
                    status(CONNECTED, true, true, false)});
        EXPECT_EQ(ops->log->count("login"), 1);
    }
    // The first run ended with its scope; a new fake keeps the two login counts apart.
    auto quiet = fakes();
    ControllerRun run(quiet, Account{}, true, {100ms, 1h});
    run.expect({status(DISCONNECTED, false, false, false)});
    // 500 ms of silence shows no sign-in began by itself in the background.
    run.expect_quiet(500ms);
    EXPECT_EQ(quiet->log->count("login"), 0);
    run.send(TrayCommand::Connect);
    run.expect({status(WAIT, false, false, true), status(SIGN_IN, false, false, true)});
}

// Files another account left waiting are told of after a sign-in, before the new account's
// drive mounts; they are looked for only after a sign-in, and a look that fails tells nothing.
TEST(Controller, ASignInIsToldOfAnotherAccountsWaitingFiles) {
    struct Case {
        const char* what;
        Result<bool> pending;
        bool told;
    };
    // others_pending is a Result<bool>: true, false, or an error the controller must swallow
    // without telling anything.
    const Case cases[] = {
        {"files wait", true, true},
        {"nothing waits", false, false},
        {"the caches cannot be read", fail("Acesso negado. (os error 5)"), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto ops = fakes();
        ops->others_pending = c.pending;
        ControllerRun run(ops, Account{}, false);
        std::vector<ControllerEvent> expected = {status(DISCONNECTED, false, false, false),
                                                 status(WAIT, false, false, true),
                                                 status(SIGN_IN, false, false, true)};
        // When told, the notification comes between the sign-in and MOUNTING.
        if (c.told) expected.push_back(Notification{texts::app::OTHER_ACCOUNT_FILES_WAITING});
        expected.push_back(status(MOUNTING, false, true, true));
        expected.push_back(status(CONNECTED, true, true, false));
        run.expect(expected);
        // The check runs exactly once per sign-in, for the user id that just signed in.
        EXPECT_EQ(ops->log->count("other_accounts_pending:" + std::string(test::VALID_ID)), 1);
    }
    // With a saved credential there is no sign-in, so other accounts are never looked at, even
    // with files waiting.
    auto saved = fakes();
    saved->others_pending = true;
    ControllerRun run(saved, saved_account(), false);
    run.expect({status(DISCONNECTED, false, true, false), status(WAIT, false, true, true),
                status(MOUNTING, false, true, true), status(CONNECTED, true, true, false)});
    EXPECT_EQ(saved->log->count("other_accounts_pending:" + std::string(test::VALID_ID)), 0);
}

// A start whose saved connection met no service at all is tried again by itself, with the same
// connection, once the service answers: an outage alone never costs a browser sign-in. Any other
// failure, or a command of the user's, ends the wait.
TEST(Controller, AStartThatMetNoServiceConnectsByItselfOnceItAnswers) {
    const std::string unreachable = texts::drive::FILES_UNREACHABLE;
    auto ops = fakes();
    // Only the first connect fails, with the ServiceUnreachable kind. service_answers then replies
    // false, false, true, so the controller asks three times before retrying.
    ops->connect_failures.push_back(
        std::unexpected(UserError(ErrorKind::ServiceUnreachable, unreachable)));
    ops->service_answers_results = {false, false, true};
    // All three timing fields are 100 ms here, so the waits between service checks pass quickly.
    ControllerRun run(ops, saved_account(), true, {100ms, 1h, 100ms});
    // The failed start shows its error and goes idle. The retry then emits its own WAIT and
    // MOUNTING, as a command would.
    run.expect({status(DISCONNECTED, false, true, false), status(WAIT, false, true, true),
                status(MOUNTING, false, true, true), ErrorNotice{unreachable},
                status(IDLE, false, true, false), status(WAIT, false, true, true),
                status(MOUNTING, false, true, true), status(CONNECTED, true, true, false)});
    // The retry reused the saved credential: no login.
    EXPECT_EQ(ops->log->count("login"), 0);
    EXPECT_EQ(ops->log->count("service_answers"), 3);

    // Another failure is no outage: nothing is tried by itself.
    auto refused = fakes();
    // A failure of any other kind is shown and the controller stays idle, never asking whether the
    // service answers.
    refused->connect_failures.push_back(fail("Sem letra livre"));
    ControllerRun other(refused, saved_account(), true, {100ms, 1h, 100ms});
    other.expect({status(DISCONNECTED, false, true, false), status(WAIT, false, true, true),
                  status(MOUNTING, false, true, true), ErrorNotice{"Sem letra livre"},
                  status(IDLE, false, true, false)});
    other.expect_quiet(500ms);
    EXPECT_EQ(refused->log->count("service_answers"), 0);
}

// After the run's first connect failed, Connect goes through the browser sign-in even though a
// credential is still saved.
TEST(Controller, OnlyTheFirstConnectOfARunMayUseTheSavedCredential) {
    auto ops = fakes();
    ops->connect_failures.push_back(fail("Sem letra livre"));
    ControllerRun run(ops, saved_account(), true);
    run.expect({status(DISCONNECTED, false, true, false), status(WAIT, false, true, true),
                status(MOUNTING, false, true, true), ErrorNotice{"Sem letra livre"},
                status(IDLE, false, true, false)});
    EXPECT_EQ(ops->log->count("login"), 0);
    run.send(TrayCommand::Connect);
    run.expect({status(WAIT, false, true, true), status(SIGN_IN, false, true, true),
                status(MOUNTING, false, true, true), status(CONNECTED, true, true, false)});
    EXPECT_EQ(ops->log->count("login"), 1);
}

// Connect on a mounted drive emits WAIT and CONNECTED again but calls nothing new. Update-check
// calls are filtered out because the worker may run one at any time.
TEST(Controller, ConnectWhileMountedOnlyReportsTheDriveAgain) {
    auto ops = fakes();
    ControllerRun run(ops, saved_account(), false);
    run.expect({status(DISCONNECTED, false, true, false), status(WAIT, false, true, true),
                status(MOUNTING, false, true, true), status(CONNECTED, true, true, false)});
    auto drive_calls = [&] {
        auto calls = ops->log->calls();
        std::erase_if(calls,
                      [](const std::string& c) { return c.starts_with("check_for_update"); });
        return calls;
    };
    auto before = drive_calls();
    run.send(TrayCommand::Connect);
    run.expect({status(WAIT, true, true, true), status(CONNECTED, true, true, false)});
    EXPECT_EQ(drive_calls(), before);
}

// failure holds the text check_credential and the controller must report, or nullptr for a
// credential that mounts.
struct CredentialCase {
    const char* name;
    std::string endpoint;
    std::string access_key_id;
    std::string user_id;
    const char* failure;  // nullptr: mounts
    friend void PrintTo(const CredentialCase& c, std::ostream* out) { *out << c.name; }
};

class CredentialCheck : public ::testing::TestWithParam<CredentialCase> {};

// Checks check_credential directly and then the controller's use of it. A refused credential ends
// right after WAIT with the error, before MOUNTING, and never reaches connect_drive.
TEST_P(CredentialCheck, SavedCredentialIsCheckedBeforeMounting) {
    const auto& c = GetParam();
    Credential credential = valid_credential();
    credential.endpoint = SecretString(c.endpoint);
    credential.access_key_id = SecretString(c.access_key_id);
    credential.user_id = SecretString(c.user_id);
    EXPECT_EQ(check_credential(credential, TEST_ORIGIN).has_value(), c.failure == nullptr);

    auto ops = fakes();
    ControllerRun run(ops, saved_account(std::move(credential)), true);
    run.expect({status(DISCONNECTED, false, true, false), status(WAIT, false, true, true)});
    if (c.failure) {
        run.expect({ErrorNotice{c.failure}, status(IDLE, false, true, false)});
        EXPECT_EQ(ops->log->count("connect_drive:" + c.user_id), 0);
    } else {
        run.expect({status(MOUNTING, false, true, true), status(CONNECTED, true, true, false)});
    }
}

// The only accepted endpoint: the test origin followed by the files path, nothing more.
const std::string ENDPOINT = std::string(TEST_ORIGIN) + "/api/files/s3";
const std::string ID(test::VALID_ID);
constexpr const char* WRONG_SERVER = texts::app::SAVED_SERVER_MISMATCH;
constexpr const char* BAD_ID = texts::app::CONNECTION_ID_INVALID;

// The endpoint is compared exactly: no trailing slash, no other host, no case folding, not empty.
// Both ids must be exactly 36 characters, so 35 and 37 fail. '-' is allowed everywhere, and 'g' or
// a space is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, CredentialCheck,
    ::testing::Values(CredentialCase{"Valid", ENDPOINT, ID, ID, nullptr},
                      CredentialCase{"ThirtySixDashes", ENDPOINT, std::string(36, '-'),
                                     std::string(36, '-'), nullptr},
                      CredentialCase{"EndpointTrailingSlash", ENDPOINT + "/", ID, ID, WRONG_SERVER},
                      CredentialCase{"EndpointOtherHost", "https://other.example.com/api/files/s3",
                                     ID, ID, WRONG_SERVER},
                      CredentialCase{"EndpointUpperCase", "https://DRIVE.example.com/api/files/s3",
                                     ID, ID, WRONG_SERVER},
                      CredentialCase{"EndpointEmpty", "", ID, ID, WRONG_SERVER},
                      CredentialCase{"AccessKey35", ENDPOINT, ID.substr(1), ID, BAD_ID},
                      CredentialCase{"AccessKey37", ENDPOINT, ID + "a", ID, BAD_ID},
                      CredentialCase{"AccessKeyWithG", ENDPOINT, "g" + ID.substr(1), ID, BAD_ID},
                      CredentialCase{"UserId35", ENDPOINT, ID, ID.substr(1), BAD_ID},
                      CredentialCase{"UserId37", ENDPOINT, ID, ID + "0", BAD_ID},
                      CredentialCase{"UserIdWithG", ENDPOINT, ID, ID.substr(0, 35) + "g", BAD_ID},
                      CredentialCase{"UserIdWithSpace", ENDPOINT, ID, " " + ID.substr(1), BAD_ID}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// A login that succeeds but leaves no credential in the account is a failure with NO_CREDENTIAL,
// and the controller goes idle without mounting.
TEST(Controller, SignInWithoutCredentialFails) {
    auto ops = fakes();
    ops->on_login = [](Account& account, std::stop_token) -> Result<void> {
        account.client_id = SecretString("registered");
        return {};
    };
    ControllerRun run(ops, Account{}, false);
    run.expect({status(DISCONNECTED, false, false, false), status(WAIT, false, false, true),
                status(SIGN_IN, false, false, true), ErrorNotice{texts::app::NO_CREDENTIAL},
                status(IDLE, false, false, false)});
}

// The error box gets the full form, the message and its cause joined by ": ". The controller still
// takes commands afterwards, and OpenDrive with no drive fails with DRIVE_NOT_CONNECTED.
TEST(Controller, CommandFailureShowsTheFullFormAndCarriesOn) {
    auto ops = fakes();
    ops->on_login = [](Account&, std::stop_token) -> Result<void> {
        return fail("Falha no login", UserError("servidor recusou"));
    };
    ControllerRun run(ops, Account{}, false);
    run.expect({status(DISCONNECTED, false, false, false), status(WAIT, false, false, true),
                status(SIGN_IN, false, false, true),
                ErrorNotice{"Falha no login: servidor recusou"},
                status(IDLE, false, false, false)});
    run.send(TrayCommand::OpenDrive);
    run.expect({status(WAIT, false, false, true), ErrorNotice{texts::app::DRIVE_NOT_CONNECTED},
                status(IDLE, false, false, false)});
}

// Autostart failing after the mount is reported with its cause, but the drive stays: no
// kill_and_wait, and CONNECTED still follows.
TEST(Controller, AutostartFailureIsShownButTheDriveStays) {
    auto ops = fakes();
    ops->autostart_result =
        fail(texts::system::AUTOSTART_FAILED, UserError("Acesso negado. (os error 5)"));
    ControllerRun run(ops, saved_account(), true);
    run.expect({status(DISCONNECTED, false, true, false), status(WAIT, false, true, true),
                status(MOUNTING, false, true, true),
                ErrorNotice{std::string(texts::system::AUTOSTART_FAILED) +
                            ": Acesso negado. (os error 5)"},
                status(CONNECTED, true, true, false)});
    EXPECT_EQ(ops->log->count("kill_and_wait"), 0);
}

// Only the first stop is scripted to fail, so the first Exit is refused and the drive stays. The
// second Exit's stop goes through and the run quits, hence two stops but one kill_and_wait.
TEST(Controller, ExitIsRefusedWhileFilesAreStillUploading) {
    auto ops = fakes();
    ops->mount->stops.push_back(fail("Há arquivos sendo enviados"));
    ControllerRun run(ops, saved_account(), true);
    run.expect({status(DISCONNECTED, false, true, false), status(WAIT, false, true, true),
                status(MOUNTING, false, true, true), status(CONNECTED, true, true, false)});
    run.send(TrayCommand::Exit);
    run.expect({status(WAIT, true, true, true), ErrorNotice{"Há arquivos sendo enviados"},
                status(CONNECTED, true, true, false)});
    EXPECT_EQ(ops->log->count("kill_and_wait"), 0);
    run.send(TrayCommand::Exit);
    run.expect({status(WAIT, true, true, true), Quit{}});
    EXPECT_TRUE(run.finish());
    EXPECT_EQ(ops->log->count("stop"), 2);
    EXPECT_EQ(ops->log->count("kill_and_wait"), 1);
}

// Exit (which ends the program without a message) and the tray going away stop a sign-in that
// waits for the browser; commands sent meanwhile are discarded.
TEST(Controller, ExitOrAGoneTrayStopsTheSignIn) {
    for (const bool tray_goes : {false, true}) {
        SCOPED_TRACE(tray_goes ? "tray gone" : "exit");
        auto ops = fakes();
        // Waits until it is stopped, as the real sign-in does.
        ops->on_login = [](Account&, std::stop_token stop) -> Result<void> {
            while (!stop.stop_requested()) std::this_thread::sleep_for(20ms);
            return fail(texts::signin::CANCELLED);
        };
        ControllerRun run(ops, Account{}, false);
        run.expect({status(DISCONNECTED, false, false, false), status(WAIT, false, false, true),
                    status(SIGN_IN, false, false, true)});
        // Sent while the sign-in blocks; both must be discarded, not run after it ends.
        run.send(TrayCommand::Connect);
        run.send(TrayCommand::CheckUpdates);
        // The run must end within 5 s of this point, which shows the login was interrupted and not
        // waited out.
        const auto stopped_at = std::chrono::steady_clock::now();
        if (tray_goes) {
            run.commands.reset();
        } else {
            run.send(TrayCommand::Exit);
            // Only Quit follows Exit here: the sign-in command was still running, so no WAIT is
            // sent for it.
            run.expect({Quit{}});
        }
        EXPECT_TRUE(run.finish());
        EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, 5s);
        if (!tray_goes) {
            EXPECT_TRUE(run.events_closed());
        }
        // Exactly one login: the queued Connect did not start another.
        EXPECT_EQ(ops->log->count("login"), 1);
    }
}

// A sign-in past the point where it could still be stopped saves its account; after Sair
// nothing is mounted for it.
TEST(Controller, ASignInThatFinishesAfterExitMountsNothing) {
    auto ops = fakes();
    // Atomic because the login runs on the controller's thread while the test reads the flag.
    std::atomic<bool> stop_seen = false;
    // Completes with a full account only after seeing the stop, as a sign-in past its last stop
    // point would.
    ops->on_login = [&stop_seen](Account& account, std::stop_token stop) -> Result<void> {
        while (!stop.stop_requested()) std::this_thread::sleep_for(20ms);
        stop_seen = true;
        account.refresh_token = SecretString("refresh");
        account.credential = valid_credential();
        return {};
    };
    ControllerRun run(ops, Account{}, false);
    run.expect({status(DISCONNECTED, false, false, false), status(WAIT, false, false, true),
                status(SIGN_IN, false, false, true)});
    run.send(TrayCommand::Exit);
    run.expect({Quit{}});
    EXPECT_TRUE(run.finish());
    EXPECT_TRUE(stop_seen);
    EXPECT_EQ(ops->log->count("login"), 1);
    // Nothing after that login may touch the drive or autostart once Exit was taken.
    for (const auto& call : ops->log->calls())
        EXPECT_FALSE(call.starts_with("connect_drive") || call.starts_with("autostart")) << call;
}

// exited is what the fake answers when asked whether the process ended after a failed poll.
// still_mounted is whether the mount must then be kept.
struct EndedCase {
    const char* name;
    Result<bool> exited;
    bool still_mounted;
    friend void PrintTo(const EndedCase& c, std::ostream* out) { *out << c.name; }
};

class DriveEnds : public ::testing::TestWithParam<EndedCase> {};

// A failed poll shows only its short form; the cause is dropped. If the process ended, the mount
// is released once and the next Connect signs in again. If it still runs, the mount stays and the
// next poll's status follows.
TEST_P(DriveEnds, PollFailureShowsTheShortFormAndKeepsOrDropsTheMount) {
    auto ops = fakes();
    ops->mount->statuses.push_back(fail("rclone parou", UserError("código 1")));
    ops->mount->exited = GetParam().exited;
    ControllerRun run(ops, saved_account(), true, {100ms, 1h});
    run.expect({status(DISCONNECTED, false, true, false), status(WAIT, false, true, true),
                status(MOUNTING, false, true, true), status(CONNECTED, true, true, false),
                status("rclone parou", GetParam().still_mounted, true, false)});
    EXPECT_EQ(ops->log->count("kill_and_wait"), GetParam().still_mounted ? 0 : 1);
    if (GetParam().still_mounted) {
        run.expect({status("T: — ok", true, true, false)});
        return;
    }
    run.send(TrayCommand::Connect);
    run.expect({status(WAIT, false, true, true), status(SIGN_IN, false, true, true)});
}

INSTANTIATE_TEST_SUITE_P(Cases, DriveEnds,
                         ::testing::Values(EndedCase{"Ended", true, false},
                                           EndedCase{"StillRunning", false, true}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

// When even asking whether the process ended fails, the run gives up: it returns that error,
// closes its events without a Quit, and still releases the drive once.
TEST(Controller, SystemFailureWhileWatchingTheDriveEndsTheControllerWithoutQuit) {
    auto ops = fakes();
    ops->mount->statuses.push_back(fail("rc sem resposta"));
    ops->mount->exited = std::unexpected(UserError("Acesso negado. (os error 5)"));
    ControllerRun run(ops, saved_account(), true, {100ms, 1h});
    run.expect({status(DISCONNECTED, false, true, false), status(WAIT, false, true, true),
                status(MOUNTING, false, true, true), status(CONNECTED, true, true, false)});
    auto result = run.finish();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full_form(), "Acesso negado. (os error 5)");
    EXPECT_TRUE(run.events_closed());
    for (const auto& event : run.order) EXPECT_NE(event, "Quit");
    EXPECT_EQ(ops->log->count("kill_and_wait"), 1);
}

// The polled text replaces CONNECTED while no command runs.
TEST(Controller, PollReportsTheDriveStatusWhileIdle) {
    auto ops = fakes();
    ops->mount->statuses.push_back(texts::status::uploading('T', 2));
    ControllerRun run(ops, saved_account(), true, {100ms, 1h});
    run.expect({status(DISCONNECTED, false, true, false), status(WAIT, false, true, true),
                status(MOUNTING, false, true, true), status(CONNECTED, true, true, false),
                status(texts::status::uploading('T', 2), true, true, false)});
}

// Six polls read the scripted stuck lists in turn. A file is notified when it joins the list, and
// the tooltip holds the name of the list's first file. A failed read shows no name and notifies
// nothing, and an empty list shows none. notas left at the third poll, so its return at the sixth
// is notified again.
TEST(Controller, EachFileWhoseUploadKeepsFailingIsToldOnceAndTheFirstIsInTheTooltip) {
    const std::string errored = texts::status::UPLOADS_FAILING;
    const StuckUpload notas{"arquivos/Financeiro/2024/notas.pdf",
                            "o servidor recusou (403 AccessDenied)"};
    const StuckUpload foto{"arquivos/foto.jpg", texts::bridge::SERVER_UNREACHABLE};
    auto ops = fakes();
    for (int i = 0; i < 6; ++i) ops->mount->statuses.push_back(errored);
    ops->mount->stuck = {std::vector{notas},      std::vector{notas, foto},   std::vector{foto},
                         fail("rc sem resposta"), std::vector<StuckUpload>{}, std::vector{notas}};
    // Expected status for a poll with stuck files: the errored text plus the first file's name
    // without its folders, e.g. "notas.pdf".
    auto stuck = [&](std::string file) {
        Status s = status(errored, true, true, false);
        s.stuck_file = std::move(file);
        return s;
    };
    const Notification told_notas{texts::app::upload_failed(
        "arquivos/Financeiro/2024/notas.pdf", "o servidor recusou (403 AccessDenied)")};
    const Notification told_foto{
        texts::app::upload_failed("arquivos/foto.jpg", texts::bridge::SERVER_UNREACHABLE)};
    ControllerRun run(ops, saved_account(), true, {100ms, 1h});
    run.expect({status(DISCONNECTED, false, true, false), status(WAIT, false, true, true),
                status(MOUNTING, false, true, true), status(CONNECTED, true, true, false),
                told_notas, stuck("notas.pdf"), told_foto,
                stuck("notas.pdf"),  // notas still fails: told once only
                stuck("foto.jpg"),
                stuck(""),                         // the queue could not be read: nothing is told
                stuck(""),                         // every upload went through
                told_notas, stuck("notas.pdf")});  // failing again later is told again
}

// What the drive met between two polls (a file changed on another computer too) is told at the
// next poll, each notice once, whatever the status then.
TEST(Controller, TheDrivesNoticesAreToldAtThePollThatFindsThem) {
    const std::string kept =
        "O arquivo arquivos/a.txt foi alterado em outro computador. As duas "
        "versões foram mantidas: a outra está em a (conflito de PC-A "
        "2026-12-18 01h02m03s).txt.";
    const std::string not_deleted =
        "O arquivo arquivos/b.txt foi alterado em outro computador e por isso não foi apagado.";
    auto ops = fakes();
    // The second poll fails, yet the notices found with it are still told, before its status.
    ops->mount->statuses = {std::string("T: — ok"), fail("rc sem resposta"),
                            std::string("T: — ok")};
    // The notices are taken once per poll, so each one is sent only once, and the empty third list
    // adds nothing.
    ops->mount->notices = {{}, {kept, not_deleted}, {}};
    ControllerRun run(ops, saved_account(), true, {100ms, 1h});
    run.expect({status(DISCONNECTED, false, true, false), status(WAIT, false, true, true),
                status(MOUNTING, false, true, true), status(CONNECTED, true, true, false),
                status("T: — ok", true, true, false), Notification{kept}, Notification{not_deleted},
                status("rc sem resposta", true, true, false),
                status("T: — ok", true, true, false)});
}

// The bucket refuses the credential while files wait: rclone quits through rc without waiting
// for them (they stay in the cache), the mount and its bridge are released, the credential is
// forgotten even when the account cannot be saved, and the user is asked to sign in again; the
// next Connect signs in through the browser and mounts.
TEST(Controller, ARefusedCredentialEndsTheDriveAndTheNextConnectSignsInAgain) {
    for (const bool save_fails : {false, true}) {
        SCOPED_TRACE(save_fails ? "account not saved" : "account saved");
        const std::string errored = texts::status::UPLOADS_FAILING;
        auto ops = fakes();
        // The account cannot be saved in this pass, yet the events and calls must be the same.
        if (save_fails) ops->forget_result = fail("Disco cheio. (os error 112)");
        // One pending file, which the errored status carries.
        ops->mount->files_pending = 1;
        ops->mount->statuses = {errored, errored};
        // The second poll finds the credential refused.
        ops->mount->credential_refused = {false, true};
        ControllerRun run(ops, saved_account(), true, {100ms, 1h});
        run.expect({status(DISCONNECTED, false, true, false), status(WAIT, false, true, true),
                    status(MOUNTING, false, true, true), status(CONNECTED, true, true, false),
                    Status{errored, true, true, false, 1}, Notification{EXPIRED},
                    status(EXPIRED, false, false, false)});
        run.expect_quiet(400ms);
        auto calls = ops->log->calls();
        auto at = [&](std::string_view call) {
            return std::find(calls.begin(), calls.end(), call) - calls.begin();
        };
        // Order: quit through rc leaving the pending files, then release the process, then forget
        // the credential. There is no graceful stop, which pending files would refuse.
        EXPECT_LT(at("quit_leaving_pending"), at("kill_and_wait"));
        EXPECT_LT(at("kill_and_wait"), at("forget_credential"));
        EXPECT_EQ(ops->log->count("stop"), 0);
        // stuck_uploads is read only once: the poll that finds the credential refused ends the
        // drive before reading the list.
        EXPECT_EQ(ops->log->count("stuck_uploads"), 1);
        EXPECT_EQ(ops->log->count("login"), 0);

        // signed_in is now false, so Connect opens the browser sign-in.
        run.send(TrayCommand::Connect);
        run.expect({status(WAIT, false, false, true), status(SIGN_IN, false, false, true),
                    status(MOUNTING, false, true, true), status(CONNECTED, true, true, false)});
        EXPECT_EQ(ops->log->count("login"), 1);
        // Two connects in all: the start, and the one after the new sign-in; the credential is
        // forgotten only once.
        EXPECT_EQ(ops->log->count("connect_drive:" + std::string(test::VALID_ID)), 2);
        EXPECT_EQ(ops->log->count("forget_credential"), 1);
    }
}

// A saved credential the bucket refuses at start (the recovery or the drive could not list the
// bucket with it) gives the same text instead of an error box; nothing signs in by itself, so
// no loop: the sign-in waits for Connect, and a credential refused right after it gives the
// text again.
TEST(Controller, ASavedCredentialRefusedAtStartAsksForASignInWithoutALoop) {
    for (const bool background : {false, true}) {
        SCOPED_TRACE(background ? "background" : "started by the user");
        auto ops = fakes();
        // A connect failure of the CredentialRefused kind, wrapped under the START_FAILED message.
        const auto refused = [] {
            return Result<void>(
                fail(texts::drive::START_FAILED,
                     UserError(ErrorKind::CredentialRefused, "O servidor recusou a credencial")));
        };
        // Both connects fail this way: the start, and the one right after the next sign-in.
        ops->connect_failures = {refused(), refused()};
        ControllerRun run(ops, saved_account(), background, {100ms, 1h});
        run.expect({status(DISCONNECTED, false, true, false), status(WAIT, false, true, true),
                    status(MOUNTING, false, true, true), Notification{EXPIRED},
                    status(EXPIRED, false, false, false)});
        // No automatic sign-in follows. Autostart is not turned on, since nothing mounted.
        run.expect_quiet(400ms);
        EXPECT_EQ(ops->log->count("login"), 0);
        EXPECT_EQ(ops->log->count("forget_credential"), 1);
        EXPECT_EQ(ops->log->count("autostart:on"), 0);

        // The sign-in itself succeeds; the refusal right after it gives EXPIRED again and not an
        // error box.
        run.send(TrayCommand::Connect);
        run.expect({status(WAIT, false, false, true), status(SIGN_IN, false, false, true),
                    status(MOUNTING, false, true, true), Notification{EXPIRED},
                    status(EXPIRED, false, false, false)});
        run.expect_quiet(400ms);
        // The script is used up, so the third Connect signs in and mounts.
        run.send(TrayCommand::Connect);
        run.expect({status(WAIT, false, false, true), status(SIGN_IN, false, false, true),
                    status(MOUNTING, false, true, true), status(CONNECTED, true, true, false)});
        EXPECT_EQ(ops->log->count("login"), 2);
        // Every refusal showed a notification and none an error box, in both modes.
        for (const auto& event : run.order) EXPECT_FALSE(event.starts_with("ErrorNotice")) << event;
    }
}

TEST(Controller, DisconnectWithPendingUploadsKeepsTheCredential) {
    auto ops = fakes();
    // cache_pending reports files still waiting in the cache, which blocks the sign-out.
    ops->cache_pending = true;
    ControllerRun run(ops, saved_account(), true);
    run.expect({status(DISCONNECTED, false, true, false), status(WAIT, false, true, true),
                status(MOUNTING, false, true, true), status(CONNECTED, true, true, false)});
    run.send(TrayCommand::Disconnect);
    // The drive is stopped and released, but the sign-out is refused and the credential stays, so
    // signed_in remains true.
    run.expect({status(WAIT, true, true, true), ErrorNotice{texts::app::FILES_PENDING_SIGN_OUT},
                status(IDLE, false, true, false)});
    // generic_string uses '/', so the expected log entry is the same on every system.
    auto expected_folder = (DATA_DIR / "cache" / std::string(test::VALID_ID)).generic_string();
    EXPECT_EQ(ops->log->count("inspect_cache:" + expected_folder), 1);
    EXPECT_EQ(ops->log->count("sign_out"), 0);
    EXPECT_EQ(ops->log->count("kill_and_wait"), 1);
}

// Connect refuses such a credential, so it never had a cache; it can still be signed out.
TEST(Controller, DisconnectSignsOutAMalformedIdentifierWithoutBuildingACacheFolder) {
    // Ids that climb out of the cache folder or break the id rule: "/" plus 35 'a' is 36
    // characters long, and 36 dots are too, so length alone passes both.
    for (std::string bad : {std::string("../../../../../../../../../../../../tmp"),
                            "/" + std::string(35, 'a'), std::string(36, '.')}) {
        auto ops = fakes();
        Credential credential = valid_credential();
        credential.user_id = SecretString(bad);
        ControllerRun run(ops, saved_account(std::move(credential)), true);
        // The connect is refused by the credential check before MOUNTING.
        run.expect({status(DISCONNECTED, false, true, false), status(WAIT, false, true, true),
                    ErrorNotice{texts::app::CONNECTION_ID_INVALID},
                    status(IDLE, false, true, false)});
        run.send(TrayCommand::Disconnect);
        run.expect({status(WAIT, false, true, true), status(IDLE, false, false, false)});
        // No cache path is built from such an id, yet the sign-out and the autostart switch still
        // run once.
        for (const auto& call : ops->log->calls())
            EXPECT_FALSE(call.starts_with("inspect_cache") || call.starts_with("connect_drive"))
                << bad << call;
        EXPECT_EQ(ops->log->count("sign_out"), 1) << bad;
        EXPECT_EQ(ops->log->count("autostart:off"), 1) << bad;
    }
}

// OpenDrive opens the drive root "T:\" through the shell. Disconnect then runs stop, release, sign
// out and autostart off, in that order, and ends signed out.
TEST(Controller, DisconnectSignsOutAndTurnsAutostartOff) {
    auto ops = fakes();
    ControllerRun run(ops, saved_account(), true);
    run.expect({status(DISCONNECTED, false, true, false), status(WAIT, false, true, true),
                status(MOUNTING, false, true, true), status(CONNECTED, true, true, false)});
    run.send(TrayCommand::OpenDrive);
    run.expect({status(WAIT, true, true, true), status(CONNECTED, true, true, false)});
    EXPECT_EQ(ops->log->count("shell_open:T:\\"), 1);
    run.send(TrayCommand::Disconnect);
    run.expect({status(WAIT, true, true, true), status(IDLE, false, false, false)});
    auto calls = ops->log->calls();
    auto at = [&](std::string_view call) {
        return std::find(calls.begin(), calls.end(), call) - calls.begin();
    };
    EXPECT_LT(at("stop"), at("kill_and_wait"));
    EXPECT_LT(at("kill_and_wait"), at("sign_out"));
    EXPECT_LT(at("sign_out"), at("autostart:off"));
}

// Dropping the command sender takes the exit path without the graceful stop: the drive is released
// with no stop call, and Quit still comes.
TEST(Controller, ClosedCommandChannelTakesTheExitPath) {
    auto ops = fakes();
    ControllerRun run(ops, saved_account(), true);
    run.expect({status(DISCONNECTED, false, true, false), status(WAIT, false, true, true),
                status(MOUNTING, false, true, true), status(CONNECTED, true, true, false)});
    run.commands.reset();
    run.expect({Quit{}});
    EXPECT_TRUE(run.finish());
    EXPECT_EQ(ops->log->count("kill_and_wait"), 1);
    EXPECT_EQ(ops->log->count("stop"), 0);
}

// The first update check starts before the start-up connect: its CHECKING_UPDATES text is the
// second event, between DISCONNECTED and WAIT.
TEST(Controller, FirstUpdateCheckStartsBeforeTheAutomaticConnect) {
    auto ops = fakes();
    ControllerRun run(ops, Account{}, false, {100ms, 1h});
    run.expect({status(DISCONNECTED, false, false, false), status(WAIT, false, false, true)});
    ASSERT_GE(run.order.size(), 3u);
    EXPECT_EQ(run.order[1], "UpdateText{" + std::string(texts::status::CHECKING_UPDATES) + "}");
    EXPECT_TRUE(run.wait_update(texts::status::UP_TO_DATE));
    EXPECT_EQ(ops->log->count("check_for_update:" + std::string(TEST_ORIGIN)), 1);
}

TEST(Controller, CheckRequestedWhileRunningStartsRightAfterTheRunningOneReports) {
    auto ops = fakes();
    // The first check blocks on this gate, keeping the worker busy until the test opens it.
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    ops->on_check = [opened] {
        opened.wait();
        return Result<std::optional<std::filesystem::path>>(std::nullopt);
    };
    ControllerRun run(ops, Account{}, true, {50ms, 1h});
    run.expect({status(DISCONNECTED, false, false, false)});
    run.send(TrayCommand::CheckUpdates);
    // With the first check blocked for 400 ms, the CheckUpdates sent above has not started a
    // second one.
    run.expect_quiet(400ms);
    EXPECT_EQ(ops->log->count("check_for_update:" + std::string(TEST_ORIGIN)), 1);
    gate.set_value();
    EXPECT_TRUE(run.wait_update(texts::status::UP_TO_DATE));
    auto deadline = std::chrono::steady_clock::now() + 5s;
    // The queued check must start once the first has reported; polled for up to 5 s.
    while (ops->log->count("check_for_update:" + std::string(TEST_ORIGIN)) < 2 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(ops->log->count("check_for_update:" + std::string(TEST_ORIGIN)), 2);
}

// However the run ends, a check still under way is asked to stop and joined before the controller
// returns: nothing of it (its thread, the operations it holds) outlives the controller.
TEST(Controller, TheUpdateWorkerIsStoppedAndJoinedWhenTheControllerEnds) {
    struct Ending {
        const char* name;
        std::function<void(ControllerRun&)> end;
    };
    // Three ways to end the run: Exit, the tray going away, and the stop request start-up uses.
    // Each must end with Quit and a stopped worker.
    const std::vector<Ending> endings{
        {"Exit", [](ControllerRun& run) { run.send(TrayCommand::Exit); }},
        {"tray gone", [](ControllerRun& run) { run.commands.reset(); }},
        {"stop request", [](ControllerRun& run) { run.request_stop(); }},
    };
    for (const auto& ending : endings) {
        auto ops = fakes();
        // Shared, so the flag is still readable after the fake's copy of the lambda is gone.
        auto told_to_stop = std::make_shared<std::atomic<bool>>(false);
        // A check that only ends when told to stop, as a download stalled on the network does.
        ops->on_stoppable_check = [told_to_stop](std::stop_token stop) {
            while (!stop.stop_requested()) std::this_thread::sleep_for(5ms);
            *told_to_stop = true;
            return Result<std::optional<std::filesystem::path>>(
                fail(texts::update::CHECK_INTERRUPTED));
        };
        {
            ControllerRun run(ops, Account{}, true, {50ms, 1h});
            run.expect({status(texts::status::DISCONNECTED, false, false, false)});
            auto deadline = std::chrono::steady_clock::now() + 5s;
            // Waits until the worker has entered the check, so the ending always meets a check
            // under way.
            while (ops->log->count("check_for_update:" + std::string(TEST_ORIGIN)) < 1 &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(10ms);
            ASSERT_EQ(ops->log->count("check_for_update:" + std::string(TEST_ORIGIN)), 1)
                << ending.name;
            ending.end(run);
            std::optional<ControllerEvent> last;
            while (auto event = run.next(2000ms)) last = std::move(event);
            ASSERT_TRUE(last) << ending.name;
            EXPECT_EQ(*last, ControllerEvent(Quit{})) << ending.name;
            EXPECT_TRUE(run.finish()) << ending.name;
            EXPECT_TRUE(told_to_stop->load()) << ending.name;
            // Held by this test and the run only: the worker's copy is gone with its thread.
            EXPECT_EQ(ops.use_count(), 2) << ending.name;
        }
    }
}

// Start-up's stop after a failed tray: the drive quits through rc, leaving what waits for upload
// in the cache (no graceful stop that pending files would refuse), and the run ends.
TEST(Controller, StopRequestQuitsTheDriveLeavingPendingFiles) {
    auto ops = fakes();
    ControllerRun run(ops, saved_account(), true);
    run.expect({status(texts::status::DISCONNECTED, false, true, false),
                status(WAIT, false, true, true), status(MOUNTING, false, true, true),
                status(CONNECTED, true, true, false)});
    // The stop request uses no graceful stop: quit_leaving_pending and then kill_and_wait, and the
    // events close.
    run.request_stop();
    run.expect({Quit{}});
    EXPECT_TRUE(run.finish());
    EXPECT_EQ(ops->log->count("stop"), 0);
    EXPECT_EQ(ops->log->count("quit_leaving_pending"), 1);
    EXPECT_EQ(ops->log->count("kill_and_wait"), 1);
    EXPECT_TRUE(run.events_closed());
}

// A stop during the sign-in ends it: the login sees its own stop and nothing mounts.
TEST(Controller, StopRequestEndsASignInUnderWay) {
    auto ops = fakes();
    // Blocks until it sees the stop, so the request must reach the running login.
    ops->on_login = [](Account&, std::stop_token stop) -> Result<void> {
        while (!stop.stop_requested()) std::this_thread::sleep_for(5ms);
        return fail("Login cancelado");
    };
    ControllerRun run(ops, Account{}, false);
    run.expect({status("Desconectado", false, false, false), status(WAIT, false, false, true),
                status(SIGN_IN, false, false, true)});
    run.request_stop();
    run.expect({Quit{}});
    EXPECT_TRUE(run.finish());
    // The login failed, so connect_drive is never called.
    const auto calls = ops->log->calls();
    EXPECT_TRUE(std::ranges::none_of(
        calls, [](const std::string& call) { return call.starts_with("connect_drive"); }));
}

// A downloaded update ends checking for the run. The line first reads UPDATE_READY_ON_REOPEN, a
// later CheckUpdates changes it to UPDATE_READY_USE_EXIT without a new check, and no interval
// starts another.
TEST(Controller, ReadyUpdateEndsTheCheckingForTheRun) {
    auto ops = fakes();
    ops->on_check = [] {
        return Result<std::optional<std::filesystem::path>>(
            std::filesystem::path("TarvoDriveSetup.exe"));
    };
    ControllerRun run(ops, Account{}, true, {50ms, 200ms});
    EXPECT_TRUE(run.wait_update(texts::status::UPDATE_READY_ON_REOPEN));
    run.send(TrayCommand::CheckUpdates);
    EXPECT_TRUE(run.wait_update(texts::status::UPDATE_READY_USE_EXIT));
    std::this_thread::sleep_for(600ms);  // three intervals: none may start another check
    EXPECT_EQ(ops->log->count("check_for_update:" + std::string(TEST_ORIGIN)), 1);
}

// With a 200 ms interval at least two checks happen within 5 s, with no command sent.
TEST(Controller, ChecksRepeatAfterTheInterval) {
    auto ops = fakes();
    ControllerRun run(ops, Account{}, true, {50ms, 200ms});
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (ops->log->count("check_for_update:" + std::string(TEST_ORIGIN)) < 2 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_GE(ops->log->count("check_for_update:" + std::string(TEST_ORIGIN)), 2);
}

// check is the scripted result of a check, and line the update text it must produce.
struct UpdateFailureCase {
    const char* name;
    std::function<Result<std::optional<std::filesystem::path>>()> check;
    std::string line;
    friend void PrintTo(const UpdateFailureCase& c, std::ostream* out) { *out << c.name; }
};

class UpdateFailure : public ::testing::TestWithParam<UpdateFailureCase> {};

TEST_P(UpdateFailure, ShowsTheShortFormOnTheUpdateLine) {
    auto ops = fakes();
    ops->on_check = GetParam().check;
    ControllerRun run(ops, Account{}, true, {50ms, 1h});
    EXPECT_TRUE(run.wait_update(GetParam().line)) << ::testing::PrintToString(run.updates);
}

// An error shows its short form in update_unavailable, without the cause. A check that throws is
// shown as CHECK_INTERRUPTED, so the run carries on.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateFailure,
    ::testing::Values(UpdateFailureCase{"Error",
                                        [] {
                                            return Result<std::optional<std::filesystem::path>>(
                                                fail("Manifesto inválido",
                                                     UserError("assinatura")));
                                        },
                                        texts::status::update_unavailable("Manifesto inválido")},
                      UpdateFailureCase{
                          "WorkerEndedWithoutResult",
                          []() -> Result<std::optional<std::filesystem::path>> {
                              throw std::runtime_error("boom");
                          },
                          texts::status::update_unavailable(texts::update::CHECK_INTERRUPTED)}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// The fake's files_pending of 3 reaches the polled status's count field.
TEST(Controller, StatusCarriesTheCountOfPendingFiles) {
    auto ops = fakes();
    ops->mount->files_pending = 3;
    ops->mount->statuses.push_back(texts::status::uploading('T', 3));
    ControllerRun run(ops, saved_account(), true, {100ms, 1h});
    run.expect({status(DISCONNECTED, false, true, false), status(WAIT, false, true, true),
                status(MOUNTING, false, true, true), status(CONNECTED, true, true, false),
                Status{texts::status::uploading('T', 3), true, true, false, 3}});
}

// A command's own statuses keep the count the last poll gave: the tray holds the end of the
// session on it, and a zero until the next poll would let the session end meanwhile.
TEST(Controller, ACommandsStatusesKeepTheCountOfPendingFiles) {
    auto ops = fakes();
    // The poll gives a count of 2 that the Exit command's statuses must keep.
    ops->mount->files_pending = 2;
    ops->mount->statuses.push_back(texts::status::uploading('T', 2));
    // The single stop is refused, so Exit shows the error and goes back to CONNECTED.
    ops->mount->stops.push_back(fail(texts::drive::FILES_STILL_OPEN));
    ControllerRun run(ops, saved_account(), true, {100ms, 1h});
    run.expect({status(DISCONNECTED, false, true, false), status(WAIT, false, true, true),
                status(MOUNTING, false, true, true), status(CONNECTED, true, true, false),
                Status{texts::status::uploading('T', 2), true, true, false, 2}});
    run.send(TrayCommand::Exit);
    std::vector<ControllerEvent> command_events;
    // Collects the command's three events, skipping the idle-poll statuses that can still arrive
    // before WAIT.
    while (command_events.size() < 3) {
        auto event = run.next();
        ASSERT_TRUE(event) << "the command's events did not come";
        // The idle polls' own statuses may come before the command is taken.
        if (const auto* polled = std::get_if<Status>(&*event);
            polled && polled->text == "T: — ok" && command_events.empty())
            continue;
        command_events.push_back(*event);
    }
    // Each of the command's statuses carries 2, the last count the poll gave.
    const std::vector<ControllerEvent> expected = {Status{WAIT, true, true, true, 2},
                                                   ErrorNotice{texts::drive::FILES_STILL_OPEN},
                                                   Status{CONNECTED, true, true, false, 2}};
    EXPECT_EQ(command_events, expected);
}

// The end of the session does not wait for uploads: rclone is asked to quit through rc (its
// records are written whole), released, and the program ends; nothing is refused.
TEST(Controller, TheEndOfTheSessionStopsTheDriveWithoutWaitingForUploads) {
    for (const bool quit_fails : {false, true}) {
        SCOPED_TRACE(quit_fails ? "rclone does not end in time" : "rclone quits");
        auto ops = fakes();
        // Two files pending and a scripted refusal of stop: EndSession must not call stop at all.
        ops->mount->files_pending = 2;
        ops->mount->stops.push_back(fail("Há arquivos sendo enviados"));
        // Even a quit that fails in time does not stop the release and the Quit.
        if (quit_fails) ops->mount->quit_result = fail(texts::drive::STOP_TOO_SLOW);
        ControllerRun run(ops, saved_account(), true);
        run.expect({status(DISCONNECTED, false, true, false), status(WAIT, false, true, true),
                    status(MOUNTING, false, true, true), status(CONNECTED, true, true, false)});
        run.send(TrayCommand::EndSession);
        run.expect({status(WAIT, true, true, true), Quit{}});
        EXPECT_TRUE(run.finish());
        EXPECT_EQ(ops->log->count("stop"), 0);
        EXPECT_EQ(ops->log->count("quit_leaving_pending"), 1);
        EXPECT_EQ(ops->log->count("kill_and_wait"), 1);
        auto calls = ops->log->calls();
        // The quit through rc comes before the process is released.
        EXPECT_LT(std::find(calls.begin(), calls.end(), "quit_leaving_pending"),
                  std::find(calls.begin(), calls.end(), "kill_and_wait"));
    }
}

// EndSession during a browser sign-in ends the run like Exit: only Quit, and the run returns
// success.
TEST(Controller, TheEndOfTheSessionStopsASignIn) {
    auto ops = fakes();
    ops->on_login = [](Account&, std::stop_token stop) -> Result<void> {
        while (!stop.stop_requested()) std::this_thread::sleep_for(20ms);
        return fail(texts::signin::CANCELLED);
    };
    ControllerRun run(ops, Account{}, false);
    run.expect({status(DISCONNECTED, false, false, false), status(WAIT, false, false, true),
                status(SIGN_IN, false, false, true)});
    run.send(TrayCommand::EndSession);
    run.expect({Quit{}});
    EXPECT_TRUE(run.finish());
}

// A Connect the cache check refused by naming one file: the refusal, then the question.
const std::string REFUSAL_A = texts::drive::metadata_invalid("data/cache/u/vfsMeta/tarvo/a.txt") +
                              ": " + texts::parse::JSON_INVALID;
// The second refusal kind: a cache file that has no metadata.
const std::string REFUSAL_B = texts::drive::file_without_metadata("data/cache/u/vfs/tarvo/b.txt");
constexpr const char* MOVE_QUESTION = texts::app::MOVE_REFUSED_QUESTION;
constexpr const char* LEAVE_QUESTION = texts::app::LEAVE_PENDING_QUESTION;
// The recovery folder the moves in the log name; SHOWN is its displayed form.
const std::string RECOVERY = "/documentos/Recuperados/2026-12-17 11h40m05s";
// The folder as the notification and the shell get it: the system's own separators.
const std::string SHOWN = display_path(std::filesystem::path(RECOVERY));

// What the cache check found wrong with each file, in the user's words.
constexpr const char* WRONG = texts::drive::REFUSED_RECORD_DAMAGED;

// A refused file at `relative` below the cache's "vfs": on the drive, the path without the
// remote's folder.
RefusedCacheFile refused_file(const char* relative) {
    // The first part is the remote's folder and is dropped: "tarvo/b.txt" gives "b.txt" on the
    // drive.
    const std::filesystem::path in_cache(relative);
    std::filesystem::path on_drive;
    for (auto part = std::next(in_cache.begin()); part != in_cache.end(); ++part) on_drive /= *part;
    // All cases use the cache root "data/cache/u" and the same damaged-record reason.
    return RefusedCacheFile{"data/cache/u", relative, on_drive, WRONG};
}

// The question about the file at `relative`: named under the drive until a drive has had a
// letter in this run, then on that letter. The check's own text is not in it.
Question move_question(const char* relative, std::optional<char> letter = std::nullopt) {
    // Built from refused_file so the question names the same path the controller derives.
    const std::filesystem::path on_drive = refused_file(relative).on_drive;
    const std::string sentence =
        letter
            ? texts::app::refused_file_on_drive(display_path(drive_root(*letter) / on_drive), WRONG)
            : texts::app::refused_file_under_drive(display_path(on_drive), WRONG);
    // A blank line separates the sentence about the file from the fixed question.
    return Question{sentence + "\n\n" + MOVE_QUESTION};
}

// The cache check refuses `refusals` in turn, each naming its file, then the drive mounts.
std::shared_ptr<FakeOperations> refusing(
    const std::vector<std::pair<std::string, const char*>>& refusals) {
    auto ops = fakes();
    // The two scripts are consumed in step, one pair per connect attempt. Connects past the script
    // mount.
    for (const auto& [text, relative] : refusals) {
        ops->connect_failures.push_back(fail(text));
        ops->connect_refusals.push_back(refused_file(relative));
    }
    return ops;
}

// The events of a background start with a saved account, up to its first MOUNTING.
const std::vector<ControllerEvent> STARTING = {status(DISCONNECTED, false, true, false),
                                               status(WAIT, false, true, true),
                                               status(MOUNTING, false, true, true)};

// Each Yes moves the named file into one recovery folder and retries the connect, which shows
// MOUNTING again. After the last move the drive mounts, the notification counts 2 files, the
// folder opens, and autostart follows.
TEST(Controller, YesMovesEachRefusedFileIntoOneFolderAndTheConnectGoesOn) {
    auto ops = refusing({{REFUSAL_A, "tarvo/a.txt"}, {REFUSAL_B, "tarvo/b.txt"}});
    ControllerRun run(ops, saved_account(), true);
    run.expect(STARTING);
    run.expect({move_question("tarvo/a.txt")});
    // Other commands while the question is open are dropped; the answer is what counts.
    run.send(TrayCommand::Connect);
    run.send(TrayCommand::OpenDrive);
    run.send(TrayCommand::AnswerYes);
    // Only one MOUNTING follows: the Connect and OpenDrive sent during the question had no effect.
    run.expect({status(MOUNTING, false, true, true), move_question("tarvo/b.txt")});
    run.send(TrayCommand::AnswerYes);
    run.expect({status(MOUNTING, false, true, true),
                Notification{"2 arquivos movidos para a pasta Recuperados: " + SHOWN + "."},
                status(CONNECTED, true, true, false)});
    run.expect_quiet(300ms);
    std::vector<std::string> calls = ops->log->calls();
    // Update checks are dropped from the log since they run on their own schedule.
    std::erase_if(calls, [](const std::string& call) { return call.starts_with("check_for"); });
    // recovery_folder is asked once, before the first move, and both moves go to the same folder.
    const std::vector<std::string> expected = {"connect_drive:" + std::string(test::VALID_ID),
                                               "recovery_folder",
                                               "move:tarvo/a.txt -> " + RECOVERY,
                                               "connect_drive:" + std::string(test::VALID_ID),
                                               "move:tarvo/b.txt -> " + RECOVERY,
                                               "connect_drive:" + std::string(test::VALID_ID),
                                               "shell_open:" + SHOWN,
                                               "autostart:on"};
    EXPECT_EQ(calls, expected);
}

// One move, then a failure of another kind. The notification uses the singular, and the folder
// still opens though the drive did not mount.
TEST(Controller, OneMovedFileIsNamedAsOneAndTheFolderOpensEvenWhenTheDriveStillFails) {
    auto ops = refusing({{REFUSAL_A, "tarvo/a.txt"}});
    ops->connect_failures.push_back(fail(texts::drive::NO_FREE_LETTER));
    ops->connect_refusals.push_back(std::nullopt);
    ControllerRun run(ops, saved_account(), true);
    run.expect(STARTING);
    run.expect({move_question("tarvo/a.txt")});
    run.send(TrayCommand::AnswerYes);
    run.expect({status(MOUNTING, false, true, true),
                Notification{"Arquivo movido para a pasta Recuperados: " + SHOWN + "."},
                ErrorNotice{texts::drive::NO_FREE_LETTER}, status(IDLE, false, true, false)});
    EXPECT_EQ(ops->log->count("shell_open:" + SHOWN), 1);
}

// No keeps the refusal as it was (the question has just shown its text, so no box repeats it);
// the next Connect asks again. A refusal that names no file, or a move that fails, is only told.
TEST(Controller, NoOrAFailedMoveLeavesTheCacheAsItIs) {
    // Script: a refused twice, then a refusal naming no file, then b refused with a move that
    // fails.
    auto ops = refusing({{REFUSAL_A, "tarvo/a.txt"}, {REFUSAL_A, "tarvo/a.txt"}});
    ops->connect_failures.push_back(fail(texts::drive::CACHE_RANGE_INVALID));
    ops->connect_refusals.push_back(std::nullopt);
    ops->connect_failures.push_back(fail(REFUSAL_B));
    ops->connect_refusals.push_back(refused_file("tarvo/b.txt"));
    ops->move_results.push_back(fail(texts::drive::recovered_name_taken("x")));
    ControllerRun run(ops, saved_account(), true);
    run.expect(STARTING);
    run.expect({move_question("tarvo/a.txt")});
    run.send(TrayCommand::AnswerNo);
    // No goes straight to IDLE with no error box, since the question already showed the refusal.
    run.expect({status(IDLE, false, true, false)});

    run.send(TrayCommand::Connect);
    // Each later Connect signs in again, since only the run's first connect may use the saved
    // credential.
    run.expect({status(WAIT, false, true, true), status(SIGN_IN, false, true, true),
                status(MOUNTING, false, true, true), move_question("tarvo/a.txt")});
    run.send(TrayCommand::AnswerNo);
    run.expect({status(IDLE, false, true, false)});

    run.send(TrayCommand::Connect);
    // A refusal that names no file asks nothing and is shown as an error box.
    run.expect({status(WAIT, false, true, true), status(SIGN_IN, false, true, true),
                status(MOUNTING, false, true, true), ErrorNotice{texts::drive::CACHE_RANGE_INVALID},
                status(IDLE, false, true, false)});

    run.send(TrayCommand::Connect);
    run.expect({status(WAIT, false, true, true), status(SIGN_IN, false, true, true),
                status(MOUNTING, false, true, true), move_question("tarvo/b.txt")});
    run.send(TrayCommand::AnswerYes);
    // The failed move is shown as an error, with no notification and no folder opened.
    run.expect({status(MOUNTING, false, true, true),
                ErrorNotice{texts::drive::recovered_name_taken("x")},
                status(IDLE, false, true, false)});
    // a was never moved, and b's move was tried once. Nothing opened, and autostart stayed off.
    EXPECT_EQ(ops->log->count("move:tarvo/a.txt -> " + RECOVERY), 0);
    EXPECT_EQ(ops->log->count("move:tarvo/b.txt -> " + RECOVERY), 1);
    EXPECT_EQ(ops->log->count("shell_open:" + SHOWN), 0);
    EXPECT_EQ(ops->log->count("autostart:on"), 0);
}

// 21 refusals of the same file. After 20 moves the connect stops asking and shows the 21st refusal
// as an error box, after a notification counting 20.
TEST(Controller, OneConnectMovesABoundedNumberOfFiles) {
    auto ops = fakes();
    for (int i = 0; i < 21; ++i) {
        ops->connect_failures.push_back(fail(REFUSAL_A));
        ops->connect_refusals.push_back(refused_file("tarvo/a.txt"));
    }
    ControllerRun run(ops, saved_account(), true);
    run.expect(STARTING);
    for (int i = 0; i < 20; ++i) {
        run.expect({move_question("tarvo/a.txt")});
        run.send(TrayCommand::AnswerYes);
        run.expect({status(MOUNTING, false, true, true)});
    }
    run.expect({Notification{"20 arquivos movidos para a pasta Recuperados: " + SHOWN + "."},
                ErrorNotice{REFUSAL_A}, status(IDLE, false, true, false)});
    EXPECT_EQ(ops->log->count("move:tarvo/a.txt -> " + RECOVERY), 20);
}

// Once a drive has had a letter in this run, the file is named on it, as the user saw it there.
// The question never carries the check's own text, and Enter answers it No.
TEST(Controller, TheRefusedFileIsNamedOnTheLetterTheDriveHadInThisRun) {
    auto ops = fakes();
    ControllerRun run(ops, saved_account(), true);
    run.expect(STARTING);
    // Mounts at T first, so the run has seen a drive letter.
    run.expect({status(CONNECTED, true, true, false)});
    run.send(TrayCommand::Disconnect);
    // Disconnect signs out, so the next Connect goes through a sign-in.
    run.expect({status(WAIT, true, true, true), status(IDLE, false, false, false)});
    ops->connect_failures.push_back(fail(REFUSAL_A));
    ops->connect_refusals.push_back(refused_file("tarvo/a.txt"));
    run.send(TrayCommand::Connect);
    run.expect({status(WAIT, false, false, true), status(SIGN_IN, false, false, true),
                status(MOUNTING, false, true, true)});
    auto asked = run.next();
    ASSERT_TRUE(asked);
    const auto* question = std::get_if<Question>(&*asked);
    ASSERT_NE(question, nullptr) << describe(*asked);
    // Named on T: this time, unlike the earlier tests where no letter had been seen.
    EXPECT_EQ(*question, move_question("tarvo/a.txt", 'T'));
    // yes_by_default is false, so pressing Enter answers No.
    EXPECT_FALSE(question->yes_by_default);
    // The check's own refusal text is left out of the question.
    EXPECT_EQ(question->text.find(REFUSAL_A), std::string::npos);
    run.send(TrayCommand::AnswerNo);
    run.expect({status(IDLE, false, true, false)});
}

// While the question waits, Sair and the end of the session end the program (nothing is
// mounted yet), and a tray that goes away answers No; nothing is moved.
TEST(Controller, TheRefusalQuestionGivesWayToExitTheEndOfTheSessionAndAGoneTray) {
    for (const auto way : {TrayCommand::Exit, TrayCommand::EndSession, TrayCommand::AnswerNo}) {
        // AnswerNo only marks the tray-gone pass; it is never sent, and the channel is closed
        // instead.
        const bool tray_goes = way == TrayCommand::AnswerNo;
        SCOPED_TRACE(tray_goes ? "tray gone"
                               : std::string(way == TrayCommand::Exit ? "exit" : "end"));
        auto ops = refusing({{REFUSAL_A, "tarvo/a.txt"}});
        ControllerRun run(ops, saved_account(), true);
        run.expect(STARTING);
        run.expect({move_question("tarvo/a.txt")});
        if (tray_goes) {
            run.commands.reset();
        } else {
            run.send(way);
            run.expect({Quit{}});
        }
        EXPECT_TRUE(run.finish());
        EXPECT_TRUE(run.events_closed());
        // No error box in any of the three endings.
        for (const auto& event : run.order) EXPECT_EQ(event.find("ErrorNotice"), std::string::npos);
        // Nothing was moved: no recovery folder was asked for, and only the first connect ran.
        EXPECT_EQ(ops->log->count("recovery_folder"), 0);
        EXPECT_EQ(ops->log->count("connect_drive:" + std::string(test::VALID_ID)), 1);
    }
}

// While a command waits on the user (a sign-in in the browser, a question), the update line
// follows the check: its result shows when it comes, and "Verificar atualizações" checks again.
TEST(Controller, TheUpdateLineFollowsTheCheckWhileACommandWaitsOnTheUser) {
    for (const bool question : {false, true}) {
        SCOPED_TRACE(question ? "question open" : "sign-in waiting");
        auto ops = fakes();
        std::promise<void> gate;
        std::shared_future<void> opened = gate.get_future().share();
        // Blocks until the test opens the gate, so the result's arrival is under the test's
        // control.
        ops->on_check = [opened] {
            opened.wait();
            return Result<std::optional<std::filesystem::path>>(std::nullopt);
        };
        // Blocks until stopped, so the sign-in stays open for the whole test.
        ops->on_login = [](Account&, std::stop_token stop) -> Result<void> {
            while (!stop.stop_requested()) std::this_thread::sleep_for(5ms);
            return fail(texts::signin::CANCELLED);
        };
        if (question) {
            ops->connect_failures.push_back(fail(REFUSAL_A));
            ops->connect_refusals.push_back(refused_file("tarvo/a.txt"));
        }
        // The question case needs a saved account and a background start so the refusal comes at
        // once. The sign-in case needs no account and a foreground start so the browser sign-in
        // begins by itself.
        ControllerRun run(ops, question ? saved_account() : Account{}, question, {10s, 1h});
        if (question) {
            run.expect(STARTING);
            run.expect({move_question("tarvo/a.txt")});
        } else {
            run.expect({status(DISCONNECTED, false, false, false), status(WAIT, false, false, true),
                        status(SIGN_IN, false, false, true)});
        }
        // While the gate is shut the check has not reported.
        EXPECT_FALSE(run.wait_update(texts::status::UP_TO_DATE, 300ms));
        gate.set_value();
        EXPECT_TRUE(run.wait_update(texts::status::UP_TO_DATE))
            << ::testing::PrintToString(run.updates);
        run.updates.clear();
        run.send(TrayCommand::CheckUpdates);
        EXPECT_TRUE(run.wait_update(texts::status::CHECKING_UPDATES));
        EXPECT_TRUE(run.wait_update(texts::status::UP_TO_DATE));
        // Two checks: the start-up one and the manual one made while the command still waited.
        EXPECT_EQ(ops->log->count("check_for_update:" + std::string(TEST_ORIGIN)), 2);
        // The command still waits: nothing else has happened meanwhile.
        run.expect_quiet(200ms);
        run.send(TrayCommand::Exit);
        run.expect({Quit{}});
        EXPECT_TRUE(run.finish());
    }
}

// Answers with no open question do nothing: no events within 300 ms and no stop.
TEST(Controller, AnAnswerWithoutAQuestionIsIgnored) {
    auto ops = fakes();
    ControllerRun run(ops, saved_account(), true);
    run.expect(STARTING);
    run.expect({status(CONNECTED, true, true, false)});
    run.send(TrayCommand::AnswerYes);
    run.send(TrayCommand::AnswerNo);
    run.expect_quiet(300ms);
    EXPECT_EQ(ops->log->count("stop"), 0);
}

// Sair refused because files wait to upload asks; Yes leaves them in the cache for the next
// start (rclone quits through rc, as at the end of the session) and ends the program.
TEST(Controller, SairWithPendingFilesAsksAndYesLeavesThemForTheNextStart) {
    for (const bool quit_fails : {false, true}) {
        SCOPED_TRACE(quit_fails ? "rclone does not end in time" : "rclone quits");
        auto ops = fakes();
        ops->mount->stops.push_back(fail("Há arquivos abertos ou aguardando envio."));
        // Marks the stop's refusal as due to pending files, which turns Exit's refusal into
        // LEAVE_QUESTION in place of an error box.
        ops->mount->refused_for_pending = true;
        // Even a quit that fails in time still leads to release and Quit.
        if (quit_fails) ops->mount->quit_result = fail(texts::drive::STOP_TOO_SLOW);
        ControllerRun run(ops, saved_account(), true);
        run.expect(STARTING);
        run.expect({status(CONNECTED, true, true, false)});
        run.send(TrayCommand::Exit);
        run.expect({status(WAIT, true, true, true), Question{LEAVE_QUESTION}});
        run.send(TrayCommand::AnswerYes);
        run.expect({Quit{}});
        EXPECT_TRUE(run.finish());
        const auto calls = ops->log->calls();
        // Order: the refused stop, then the quit through rc, then the release.
        const auto stop = std::find(calls.begin(), calls.end(), "stop");
        const auto quit = std::find(calls.begin(), calls.end(), "quit_leaving_pending");
        const auto kill = std::find(calls.begin(), calls.end(), "kill_and_wait");
        EXPECT_LT(stop, quit);
        EXPECT_LT(quit, kill);
        EXPECT_NE(kill, calls.end());
    }
}

// No keeps the drive as it was; a second Sair during the question changes nothing; the end of
// the session during it ends as the end of the session does.
TEST(Controller, SairWithPendingFilesNoKeepsTheDriveAndTheEndOfTheSessionStillEnds) {
    auto ops = fakes();
    ops->mount->stops.push_back(fail("Há arquivos abertos ou aguardando envio."));
    ops->mount->stops.push_back(fail("Há arquivos abertos ou aguardando envio."));
    ops->mount->refused_for_pending = true;
    ControllerRun run(ops, saved_account(), true);
    run.expect(STARTING);
    run.expect({status(CONNECTED, true, true, false)});
    run.send(TrayCommand::Exit);
    run.expect({status(WAIT, true, true, true), Question{LEAVE_QUESTION}});
    // The second Exit during the question is dropped. No returns to CONNECTED with nothing quit or
    // released.
    run.send(TrayCommand::Exit);
    run.send(TrayCommand::AnswerNo);
    run.expect({status(CONNECTED, true, true, false)});
    run.expect_quiet(300ms);
    EXPECT_EQ(ops->log->count("quit_leaving_pending"), 0);
    EXPECT_EQ(ops->log->count("kill_and_wait"), 0);

    run.send(TrayCommand::Exit);
    run.expect({status(WAIT, true, true, true), Question{LEAVE_QUESTION}});
    // EndSession while the question waits quits through rc and ends the run.
    run.send(TrayCommand::EndSession);
    run.expect({Quit{}});
    EXPECT_TRUE(run.finish());
    EXPECT_EQ(ops->log->count("quit_leaving_pending"), 1);
    EXPECT_EQ(ops->log->count("kill_and_wait"), 1);
}

// Only a refusal for pending files asks; Disconnect keeps its refusal (it signs out, so the
// files could not be sent later), and a failure of the system is told as before.
TEST(Controller, OtherRefusalsOfSairAndDisconnectDoNotAsk) {
    for (const bool for_pending : {false, true}) {
        auto ops = fakes();
        // The first stop fails for another reason and the second for pending files. With
        // for_pending false only Exit is tried; with it true, Disconnect shows both refusals as
        // errors and never asks.
        ops->mount->stops.push_back(fail("Falha ao consultar o rclone"));
        ops->mount->stops.push_back(fail("Há arquivos abertos ou aguardando envio."));
        ops->mount->refused_for_pending = for_pending;
        ControllerRun run(ops, saved_account(), true);
        run.expect(STARTING);
        run.expect({status(CONNECTED, true, true, false)});
        if (!for_pending) {
            run.send(TrayCommand::Exit);
            run.expect({status(WAIT, true, true, true), ErrorNotice{"Falha ao consultar o rclone"},
                        status(CONNECTED, true, true, false)});
        } else {
            run.send(TrayCommand::Disconnect);
            run.expect({status(WAIT, true, true, true), ErrorNotice{"Falha ao consultar o rclone"},
                        status(CONNECTED, true, true, false)});
            run.send(TrayCommand::Disconnect);
            run.expect({status(WAIT, true, true, true),
                        ErrorNotice{"Há arquivos abertos ou aguardando envio."},
                        status(CONNECTED, true, true, false)});
        }
        EXPECT_EQ(ops->log->count("sign_out"), 0);
        EXPECT_EQ(ops->log->count("quit_leaving_pending"), 0);
    }
}

}  // namespace
}  // namespace tarvo
