// The host tarvo_drive driven through the console tray's line protocol, as outside tests do.

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "../platform/support/temp_folder.h"
#include "child_process.h"
#include "platform/protect.h"
#include "platform/session.h"
#include "posix/console.h"
#include "texts/account.h"
#include "texts/app.h"
#include "texts/parse.h"
#include "texts/status.h"
#include "texts/system.h"
#include "texts/tray.h"
#include "texts/update.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::TempFolder;

// Without a service to reach (or a browser to open) a sign-in ends in an error box.
const std::string SIGN_IN_FAILED = "message\t16\t";
// A status line carries three 0/1 flags and then the text, in the order of the Status fields, as
// status_line shows below.
const std::string IDLE =
    std::string("status\t0\t0\t0\t") + texts::status::DISCONNECTED_CLICK_CONNECT;

TEST(ConsoleLines, TextsAreEscapedToStayOnTheirLineAndField) {
    struct Case {
        std::string text, escaped;
    };
    // Backslash, newline and tab are escaped so that a text stays on one line and in one field;
    // carriage returns and non-ASCII text pass unchanged.
    for (const auto& c : std::vector<Case>{{"plain — ção", "plain — ção"},
                                           {"a\\b", "a\\\\b"},
                                           {"one\ntwo", "one\\ntwo"},
                                           {"tab\there", "tab\\there"},
                                           {"\\n literal", "\\\\n literal"},
                                           {"cr\rstays", "cr\rstays"}})
        EXPECT_EQ(escape_console_text(c.text), c.escaped) << c.text;
    EXPECT_EQ(status_line({"T: — conectado\t!", true, false, true}),
              "status\t1\t0\t1\tT: — conectado\\t!");
    EXPECT_EQ(update_line({"Atualização\npronta"}), "update\tAtualização\\npronta");
    Status stuck{texts::status::UPLOADS_FAILING, true, true, false};
    stuck.stuck_file = "notas\t1.pdf";
    // A stuck file adds a fifth field, escaped like the status text.
    EXPECT_EQ(status_line(stuck), std::string("status\t1\t1\t0\t") +
                                      texts::status::UPLOADS_FAILING + "\tnotas\\t1.pdf");
    // The length of 8 keeps the zero byte in the string; it is dropped from the line. Error
    // messages are written with kind 16 and plain ones with kind 0.
    EXPECT_EQ(message_line(std::string("sem\0nulo", 8), MessageKind::Error),
              "message\t16\tsemnulo");
    EXPECT_EQ(message_line("nota", MessageKind::Plain), "message\t0\tnota");
    EXPECT_EQ(notify_line("Não foi possível enviar a\tb.txt:\nrecusado."),
              "notify\tNão foi possível enviar a\\tb.txt:\\nrecusado.");
    EXPECT_EQ(ask_line("Metadados inválidos: x\n\nMover?"),
              "ask\tMetadados inválidos: x\\n\\nMover?");
    TrayMenu menu(true);
    using namespace texts::tray;
    // Each menu item is prefixed with + when it is enabled or - when it is disabled, and "---"
    // stands for a separator.
    EXPECT_EQ(menu_line(menu), std::string("menu\t-") + STARTING + "\t---\t+" + CONNECT + "\t-" +
                                   OPEN_DRIVE + "\t-" + DISCONNECT + "\t---\t-" +
                                   AUTOMATIC_UPDATES + "\t+" + CHECK_UPDATES + "\t+" + ABOUT +
                                   "\t+" + EXIT);
}

// One profile (data, key and runtime folders) that several starts can share.
class Profile {
  public:
    std::map<std::string, std::string> env() const {
        // Every per-user folder points into the temp root, so runs never touch the real profile;
        // the browser is a missing program, so a sign-in cannot open one.
        return {{"BROWSER", "/nonexistent/browser"},
                {"LOCALAPPDATA", (root_.path() / "local").string()},
                {"XDG_RUNTIME_DIR", (root_.path() / "run").string()},
                {"XDG_CONFIG_HOME", (root_.path() / "config").string()}};
    }
    std::filesystem::path data_dir() const { return root_.path() / "local" / "Tarvo" / "Drive"; }
    std::filesystem::path runtime() const { return root_.path() / "run"; }

    // The runtime folder must already exist before any start.
    Profile() { std::filesystem::create_directories(root_.path() / "run"); }

    // Entries in extra replace env() values by key, as one start does with XDG_RUNTIME_DIR.
    std::unique_ptr<ChildProcess> start(std::vector<std::string> arguments = {},
                                        std::map<std::string, std::string> extra = {}) const {
        std::vector<std::string> args{TARVO_DRIVE_PATH};
        args.insert(args.end(), arguments.begin(), arguments.end());
        auto environment = env();
        for (auto& [key, value] : extra) environment[key] = value;
        auto child = std::make_unique<ChildProcess>(args, environment);
        // EXPECT rather than ASSERT, since a fatal assert cannot return from a function that
        // yields a value; the child is returned even when it failed to start.
        EXPECT_TRUE(child->started());
        return child;
    }

  private:
    TempFolder root_;
};

// Lines other than update lines, in order.
std::optional<std::string> next_line(ChildProcess& child,
                                     std::chrono::milliseconds patience = 10s) {
    // Update lines are skipped because the update check reports at moments unrelated to the
    // commands sent.
    for (;;) {
        auto line = child.read_line(patience);
        if (!line || !line->starts_with("update\t")) return line;
    }
}

TEST(ConsoleTray, EmptyProfileFollowsCommandsAndEndsWithQuitOnExit) {
    Profile profile;
    auto tray = profile.start();
    auto first = tray->read_line();
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, "status\t0\t0\t0\tDesconectado");
    // Started by hand without a connection: the sign-in starts at once and fails clearly.
    ASSERT_TRUE(tray->read_until_prefix(SIGN_IN_FAILED));
    ASSERT_TRUE(tray->read_until(IDLE));
    // The menu pops up once by itself at the first pass that is not busy.
    auto popped = [&] {
        // Counts over every line read so far, as the tray keeps each one in lines.
        return std::count_if(tray->lines.begin(), tray->lines.end(),
                             [](const std::string& l) { return l.starts_with("menu\t"); });
    };
    // Reads on until a menu line shows up or the tray stays quiet for 3 s.
    while (popped() == 0 && tray->read_line(3s)) {
    }
    ASSERT_EQ(popped(), 1);

    tray->write_line("connect");
    EXPECT_EQ(next_line(*tray), std::string("status\t0\t0\t1\t") + texts::status::WAIT);
    EXPECT_EQ(next_line(*tray), std::string("status\t0\t0\t1\t") + texts::status::FINISH_SIGN_IN);
    auto failed = next_line(*tray);
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->starts_with(SIGN_IN_FAILED)) << *failed;
    EXPECT_EQ(next_line(*tray), IDLE);

    // Answers without an open question are refused like disabled items.
    for (std::string disabled : {"open", "disconnect", "no-such-item", "yes", "no"}) {
        tray->write_line(disabled);
        EXPECT_EQ(next_line(*tray), "refused\t" + disabled);
    }
    tray->write_line("about");
    auto about = next_line(*tray);
    ASSERT_TRUE(about);
    EXPECT_TRUE(about->starts_with("message\t0\tTarvo Drive 0.1.4\\n\\nWinFsp")) << *about;
    tray->write_line("menu");
    auto menu = next_line(*tray);
    ASSERT_TRUE(menu);
    using namespace texts::tray;
    EXPECT_TRUE(menu->starts_with(std::string("menu\t-") +
                                  texts::status::DISCONNECTED_CLICK_CONNECT + "\t---\t+" + CONNECT +
                                  "\t-" + OPEN_DRIVE + "\t-" + DISCONNECT + "\t---\t-"))
        << *menu;
    EXPECT_TRUE(menu->ends_with(std::string("\t+") + CHECK_UPDATES + "\t+" + ABOUT + "\t+" + EXIT))
        << *menu;

    tray->write_line("exit");
    // Exit first shows the busy flag with the wait text and only then sends quit.
    EXPECT_EQ(next_line(*tray), std::string("status\t0\t0\t1\t") + texts::status::WAIT);
    EXPECT_EQ(next_line(*tray), "quit");
    EXPECT_EQ(tray->wait_exit(), 0);
    bool update_reported = false;
    // The update report may come at any point, so every collected line is scanned.
    for (const auto& line : tray->lines)
        update_reported =
            update_reported || line.starts_with("update\t" + texts::status::update_unavailable(""));
    EXPECT_TRUE(update_reported);
}

TEST(ConsoleTray, SecondStartPopsTheMenuUpUnlessBackground) {
    Profile profile;
    auto first = profile.start({"--background"});
    ASSERT_EQ(first->read_line(), "status\t0\t0\t0\tDesconectado");
    // Started in the background: no sign-in and no menu by itself.
    EXPECT_FALSE(first->read_until("menu", 700ms));

    // A second copy on the same profile ends at once with 0 and prints nothing; since it also
    // asked for background, the first copy must not show its menu.
    auto quiet = profile.start({"--skip-update", "--background"});
    EXPECT_EQ(quiet->wait_exit(), 0);
    EXPECT_FALSE(quiet->read_line(200ms)) << "a second copy says nothing";
    for (auto line = first->read_line(700ms); line; line = first->read_line(300ms))
        EXPECT_FALSE(line->starts_with("menu\t")) << *line;

    // Without --background the second copy makes the running copy pop its menu up.
    auto loud = profile.start();
    EXPECT_EQ(loud->wait_exit(), 0);
    EXPECT_FALSE(loud->read_line(200ms));
    std::optional<std::string> line;
    do line = first->read_line(3s);
    while (line && !line->starts_with("menu\t"));
    ASSERT_TRUE(line) << "the running copy did not pop its menu up";

    first->write_line("exit");
    ASSERT_TRUE(first->read_until("quit"));
    EXPECT_EQ(first->wait_exit(), 0);
    // The names go with the running copy: the next start is the running copy itself.
    auto next = profile.start({"--background"});
    EXPECT_EQ(next->read_line(), "status\t0\t0\t0\tDesconectado");
    next->write_line("exit");
    EXPECT_TRUE(next->read_until("quit"));
    EXPECT_EQ(next->wait_exit(), 0);
}

TEST(ConsoleTray, TerminationSignalActsAsTheQuitMessageAndEndOfInputDoesNot) {
    // Each signal gets a fresh profile, so no copy from the previous round interferes.
    for (int signal : {SIGTERM, SIGINT}) {
        Profile profile;
        auto tray = profile.start({"--background"});
        ASSERT_EQ(tray->read_line(), "status\t0\t0\t0\tDesconectado");
        // Closing stdin alone must leave the tray running for at least 500 ms.
        tray->close_input();
        EXPECT_FALSE(tray->wait_exit(500ms)) << "end of input ended the program";
        ::kill(tray->pid(), signal);
        EXPECT_TRUE(tray->read_until("quit"));
        EXPECT_EQ(tray->wait_exit(), 0);
    }
}

TEST(ConsoleTray, SessionLockHeldByAnotherProcessIsShownAndEndsWithZero) {
    Profile profile;
    std::filesystem::create_directories(profile.data_dir());
    // This test process holds the session lock, so the tray's attempt fails with errno 11 and it
    // reports that, exits with 0 and writes nothing more.
    auto held = open_session_lock(profile.data_dir());
    ASSERT_TRUE(held);
    // Another runtime folder: the same user in another session.
    TempFolder other_session;
    auto tray = profile.start({}, {{"XDG_RUNTIME_DIR", other_session.path().string()}});
    EXPECT_EQ(tray->read_line(), std::string("message\t16\t") + texts::app::SESSION_IN_USE +
                                     ": Resource temporarily unavailable (os error 11)");
    EXPECT_EQ(tray->wait_exit(), 0);
    EXPECT_FALSE(tray->read_line(200ms));
}

TEST(ConsoleTray, DamagedAccountIsShownEveryTimeAndLeftUntouched) {
    Profile profile;
    std::filesystem::create_directories(profile.data_dir());
    const auto file = profile.data_dir() / "account.bin";

    struct Case {
        std::vector<std::uint8_t> content;
        std::string message_start;
    };
    ::setenv("XDG_CONFIG_HOME", profile.env()["XDG_CONFIG_HOME"].c_str(), 1);
    // A validly protected blob whose content is no account record, so unprotecting succeeds and
    // recovery fails.
    auto not_a_record = protect_data(as_bytes(R"({"client_id":"c","redirect_uri":"r"})")).value();
    for (const auto& c : std::vector<Case>{
             {{1, 2, 3, 4, 5}, std::string("message\t16\t") + texts::system::PROTECT_FAILED + ": "},
             {not_a_record,
              std::string("message\t16\t") + texts::account::RECOVERY_FAILED + ": "}}) {
        test::write_bytes(file, c.content);
        auto modified = std::filesystem::last_write_time(file);
        // Two starts per case: each must report the damage and leave both the bytes and the
        // modification time of the file as they were.
        for (int start = 0; start < 2; ++start) {
            auto tray = profile.start();
            auto line = tray->read_line();
            ASSERT_TRUE(line);
            EXPECT_TRUE(line->starts_with(c.message_start)) << *line;
            EXPECT_EQ(tray->wait_exit(), 0);
            EXPECT_FALSE(tray->read_line(200ms)) << "no tray after a damaged account";
            EXPECT_EQ(test::read_bytes(file), c.content);
            EXPECT_EQ(std::filesystem::last_write_time(file), modified);
        }
    }
}

TEST(ConsoleTray, UpdaterRefusesBadArgumentsAndStartsNothingElse) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"--apply-update", "a", "b", "c"}, texts::parse::number_invalid("a")},
        {{"--apply-update", "1", "b"}, texts::update::ARGUMENTS_INVALID},
        {{"--apply-update"}, texts::update::ARGUMENTS_INVALID},
    };
    for (const auto& c : cases) {
        Profile profile;
        auto updater = profile.start(c.args);
        EXPECT_EQ(updater->read_line(), "message\t16\t" + c.message);
        EXPECT_EQ(updater->wait_exit(), 0);
        // A refused updater run must not create the data folder.
        EXPECT_FALSE(std::filesystem::exists(profile.data_dir()));
    }
}

TEST(ConsoleTray, MissingProfileIsShown) {
    Profile profile;
    // Emptying every variable a profile folder could come from leaves the tray no place for its
    // data.
    auto tray = profile.start({}, {{"LOCALAPPDATA", ""}, {"XDG_DATA_HOME", ""}, {"HOME", ""}});
    EXPECT_EQ(tray->read_line(), std::string("message\t16\t") + texts::system::PROFILE_UNAVAILABLE);
    EXPECT_EQ(tray->wait_exit(), 0);
}

}  // namespace
}  // namespace tarvo
