/*
 * Tests the tray loop, which sits between a command channel to the controller and an event channel
 * from it, and shows every change on a surface that here only records calls. Each test builds
 * fresh Channels, plays the controller by sending events or draining commands, then drives the
 * loop with take_events, click, apply_tooltip, answer, after_activation_check, system_quit or
 * end_session. It compares the recorded lines and the drained commands with what is expected. The
 * loop's menu state carries over from one call to the next, and a fake clock in Channels drives
 * the repeat limit on notifications. A last test checks IconRetry's give-up window on its own.
 */
#include "tray_model/tray_loop.h"
#include "texts/app.h"
#include "texts/status.h"
#include "texts/tray.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace tarvo {
namespace {

// Everything the loop asks of its surface, as lines.
class RecordingFace final : public TrayFace {
  public:
    // Each surface call becomes one readable line, so a test checks a whole sequence, and its
    // order, with a single EXPECT_EQ.
    std::vector<std::string> calls;
    // Tests set this to false to make set_tooltip report failure, which shows whether the loop
    // keeps the tooltip pending and tries again.
    bool tooltip_works = true;

    // Recorded as "entry <MenuItem as int> <+ if enabled, - if not><text>", so "entry 4
    // +Desconectar" means item 4 is enabled with that text.
    void entry_changed(MenuItem item, const MenuEntry& entry) override {
        calls.push_back("entry " + std::to_string(static_cast<int>(item)) + " " +
                        (entry.enabled ? "+" : "-") + entry.text);
    }
    // Only tells a Status apart from every other event, so any non-Status event that reaches here
    // is recorded as "applied update".
    void event_applied(const ControllerEvent& event) override {
        calls.push_back(std::holds_alternative<Status>(event) ? "applied status"
                                                              : "applied update");
    }
    // A failed call is marked with " (failed)" in the line and reported to the loop through the
    // returned flag.
    bool set_tooltip(std::string_view text) override {
        calls.push_back("tooltip " + std::string(text) + (tooltip_works ? "" : " (failed)"));
        return tooltip_works;
    }
    void pop_up() override { calls.push_back("pop up"); }
    void show_message(std::string_view text, MessageKind kind) override {
        calls.push_back(
            std::string(kind == MessageKind::Error ? "message error " : "message plain ") +
            std::string(text));
    }
    void notify(std::string_view text) override { calls.push_back("notify " + std::string(text)); }
    // Keeps the whole Question as well as its text line, so a test can also compare the default
    // answer the face received.
    void ask(const Question& question) override {
        calls.push_back("ask " + question.text);
        asked.push_back(question);
    }
    std::vector<Question> asked;
};

// Holds the controller's two channel ends and the loop under test. The ends sit in optionals so
// that a test can reset one and show the loop a controller that has gone.
struct Channels {
    Channels() {
        // The loop gets the command sender and the event receiver. The test keeps the command
        // receiver and the event sender, acting as the controller.
        auto [command_tx, command_rx] = make_channel<TrayCommand>();
        auto [event_tx, event_rx] = make_channel<ControllerEvent>();
        commands.emplace(std::move(command_rx));
        events.emplace(std::move(event_tx));
        // The clock lambda returns the clock's epoch plus the now member of this object, so a test
        // moves time by assigning now. It captures this, so the clock keeps reading this object's
        // now.
        loop.emplace(std::move(command_tx), std::move(event_rx), true, NotificationLimit([this] {
                         return NotificationLimit::Clock::time_point{} + now;
                     }));
    }
    // The clock of the notification limit.
    std::chrono::seconds now{0};
    // Drains the command receiver with try_recv until it is empty and returns the commands in send
    // order. A later call returns only commands sent after that.
    std::vector<TrayCommand> sent() {
        std::vector<TrayCommand> out;
        while (auto command = commands->try_recv()) out.push_back(*command);
        return out;
    }
    std::optional<Receiver<TrayCommand>> commands;
    std::optional<Sender<ControllerEvent>> events;
    std::optional<TrayLoop> loop;
};

// close_after drops the event sender once the events are queued, so the loop finds them followed
// by a closed channel.
struct EventCase {
    const char* name;
    std::vector<ControllerEvent> events;
    bool close_after;
    TrayPass pass;
    std::vector<std::string> calls;
};

TEST(TrayLoop, EventsAreShownInOrderUntilQuitOrTheControllerIsGone) {
    // Positional fields. In the tray menu tests the fourth is the busy flag, so idle is not busy
    // and busy is.
    const Status idle{texts::status::DISCONNECTED, false, true, false};
    const Status busy{texts::status::WAIT, false, true, true};
    // Only entries whose text or flag changed are reported. In "busy after idle", idle sets entry
    // 0 and enables entry 4, and entry 2 stays enabled so it is not reported. Busy then disables
    // entries 2 and 4, and entry 3 was already disabled so it is not reported. "applied status"
    // comes after every status, even one that changed nothing.
    const std::vector<EventCase> cases = {
        {"nothing waiting", {}, false, TrayPass::Go, {}},
        {"a status",
         {idle},
         false,
         TrayPass::Go,
         {"entry 0 -" + std::string(texts::status::DISCONNECTED),
          "entry 4 +" + std::string(texts::tray::DISCONNECT), "applied status"}},
        {"busy after idle in one batch",
         {idle, busy},
         false,
         TrayPass::Go,
         {"entry 0 -" + std::string(texts::status::DISCONNECTED),
          "entry 4 +" + std::string(texts::tray::DISCONNECT), "applied status",
          "entry 0 -" + std::string(texts::status::WAIT),
          "entry 2 -" + std::string(texts::tray::CONNECT),
          "entry 4 -" + std::string(texts::tray::DISCONNECT), "applied status"}},
        {"update line and an error box",
         {UpdateText{texts::status::UP_TO_DATE}, ErrorNotice{"Falhou: causa"}},
         false,
         TrayPass::Go,
         {"entry 6 -Tarvo Drive atualizado", "applied update", "message error Falhou: causa"}},
        {"the same status twice changes nothing the second time",
         {idle, idle},
         false,
         TrayPass::Go,
         {"entry 0 -Desconectado", "entry 4 +Desconectar", "applied status", "applied status"}},
        {"quit leaves and what follows is not looked at",
         {Quit{}, idle},
         false,
         TrayPass::Leave,
         {}},
        {"closed after its last events: they are shown, then the loop leaves",
         {ErrorNotice{"última"}},
         true,
         TrayPass::Leave,
         {"message error última"}},
    };
    // Each case gets its own Channels and face, so no menu state carries over from one case to the
    // next.
    for (const auto& c : cases) {
        Channels channels;
        // Every event is queued before take_events runs, so the loop takes the whole list in one
        // pass.
        for (const auto& event : c.events) channels.events->send(event);
        if (c.close_after) channels.events.reset();
        RecordingFace face;
        // Quit yields Leave and the loop does not look at the events after it. A closed channel
        // yields Leave only after the queued events are shown.
        EXPECT_EQ(channels.loop->take_events(face), c.pass) << c.name;
        EXPECT_EQ(face.calls, c.calls) << c.name;
    }
}

// Worked timeline: at 0 s, stuck is shown, its duplicate is dropped, and other is shown. At 59 s,
// stuck is dropped. At 60 s, stuck is shown again. If the minute ran from the dropped try at 59 s,
// 60 s would drop it too, so the window counts from when the text was last shown. ErrorNotice
// still opens a box, and notifications never do.
TEST(TrayLoop, NotificationsNeverOpenABoxAndTheSameTextWaitsAMinute) {
    const Notification stuck{
        "Não foi possível enviar a.txt: o servidor recusou (403 AccessDenied)."};
    const Notification other{"Não foi possível enviar b.txt: sem conexão com o servidor."};
    Channels channels;
    RecordingFace face;
    channels.events->send(stuck);
    channels.events->send(stuck);
    channels.events->send(other);
    EXPECT_EQ(channels.loop->take_events(face), TrayPass::Go);
    // Only the fake clock moves. The events queued next are taken by the next take_events call.
    channels.now = std::chrono::seconds(59);
    channels.events->send(stuck);
    channels.loop->take_events(face);
    channels.now = std::chrono::seconds(60);
    channels.events->send(stuck);
    channels.events->send(ErrorNotice{"caixa"});
    channels.loop->take_events(face);
    EXPECT_EQ(face.calls,
              (std::vector<std::string>{"notify " + stuck.text, "notify " + other.text,
                                        "notify " + stuck.text, "message error caixa"}));
}

// A question is shown without waiting and the loop goes on; only an answer to an open question
// reaches the controller, once.
TEST(TrayLoop, AQuestionIsAskedAndOnlyItsOneAnswerIsSent) {
    Channels channels;
    RecordingFace face;
    // With no question open, answer returns false and sends nothing, as the final sent() check
    // confirms.
    EXPECT_FALSE(channels.loop->answer(true)) << "no question open";
    channels.events->send(Question{"Mover?"});
    // The notification queued behind the question is shown in the same pass, so asking does not
    // block the loop.
    channels.events->send(Notification{"depois"});
    EXPECT_EQ(channels.loop->take_events(face), TrayPass::Go);
    EXPECT_EQ(face.calls, (std::vector<std::string>{"ask Mover?", "notify depois"}));
    EXPECT_TRUE(channels.loop->asking());
    EXPECT_TRUE(channels.loop->answer(true));
    // The first answer closed the question, so this one is refused and nothing more is sent.
    EXPECT_FALSE(channels.loop->answer(false)) << "answered already";
    channels.events->send(Question{"Sair?"});
    channels.loop->take_events(face);
    EXPECT_TRUE(channels.loop->answer(false));
    EXPECT_FALSE(channels.loop->asking());
    // Exactly one command per open question reached the controller, in the order the questions
    // were answered.
    EXPECT_EQ(channels.sent(),
              (std::vector<TrayCommand>{TrayCommand::AnswerYes, TrayCommand::AnswerNo}));
}

// The face gets the question whole, its default answer with it: No unless the controller says
// otherwise.
TEST(TrayLoop, TheQuestionReachesTheFaceWithItsDefaultAnswer) {
    Channels channels;
    RecordingFace face;
    channels.events->send(Question{"Mover?"});
    channels.loop->take_events(face);
    EXPECT_TRUE(channels.loop->answer(false));
    // The second field is the default answer. Question{"Mover?"} equals Question{"Mover?", false},
    // so the default is No unless it is given.
    channels.events->send(Question{"Continuar?", true});
    channels.loop->take_events(face);
    ASSERT_EQ(face.asked.size(), 2u);
    EXPECT_EQ(face.asked[0], (Question{"Mover?", false}));
    EXPECT_EQ(face.asked[1], (Question{"Continuar?", true}));
}

TEST(TrayLoop, TooltipFollowsTheLastStatusAndIsRetriedUntilItSticks) {
    Channels channels;
    RecordingFace face;
    // No status has arrived yet, so there is no tooltip to apply and the face is not called.
    channels.loop->apply_tooltip(face);
    EXPECT_TRUE(face.calls.empty()) << "nothing to apply before the first status";
    channels.events->send(Status{"um", false, false, false});
    channels.events->send(Status{"dois", false, false, false});
    // Both statuses come in one pass, and only the last one, "dois", becomes the pending tooltip.
    channels.loop->take_events(face);
    // Clears the entry and applied lines, so only tooltip calls are compared below.
    face.calls.clear();
    face.tooltip_works = false;
    // The failed attempt leaves the tooltip pending. The next call succeeds and clears it, and the
    // third call then has nothing to apply.
    channels.loop->apply_tooltip(face);
    face.tooltip_works = true;
    channels.loop->apply_tooltip(face);
    channels.loop->apply_tooltip(face);
    EXPECT_EQ(face.calls,
              (std::vector<std::string>{"tooltip " + texts::tray::tooltip("dois") + " (failed)",
                                        "tooltip " + texts::tray::tooltip("dois")}));
}

TEST(TrayLoop, MenuPopsUpOnActivationAndOnceAfterStartWhenIdle) {
    Channels channels;
    RecordingFace face;
    // Before the first status the loop counts as busy, so not even the start pop-up happens.
    channels.loop->after_activation_check(false, face);
    EXPECT_TRUE(face.calls.empty()) << "busy until the first status";
    channels.events->send(Status{"Desconectado", false, false, false});
    channels.loop->take_events(face);
    face.calls.clear();
    // The first check after a non-busy status uses up the start pop-up. The second does nothing,
    // and an activation pops up again, which gives two lines in all.
    channels.loop->after_activation_check(false, face);
    channels.loop->after_activation_check(false, face);
    channels.loop->after_activation_check(true, face);
    EXPECT_EQ(face.calls, (std::vector<std::string>{"pop up", "pop up"}));
}

struct ClickCase {
    MenuItem item;
    std::vector<TrayCommand> sent;
    std::vector<std::string> calls;
};

TEST(TrayLoop, ClicksSendTheirCommandAndDisableTheActionItemsWhereTheyChangeTheConnection) {
    // A mounted status: Connect is disabled, and Open drive, Disconnect and Exit are enabled.
    const Status mounted{texts::status::connected('T'), true, true, false};
    // Disconnect disables entries 3 and 4, and Exit also disables entry 9. Connect was already
    // disabled, so it is not reported. Open drive and Check updates send their command and change
    // no entry. About sends nothing and only shows a plain box. Clicks on disabled or text-only
    // items still succeed but send nothing.
    const std::vector<ClickCase> cases = {
        {MenuItem::OpenDrive, {TrayCommand::OpenDrive}, {}},
        {MenuItem::CheckUpdates, {TrayCommand::CheckUpdates}, {}},
        {MenuItem::Disconnect,
         {TrayCommand::Disconnect},
         {"entry 3 -Abrir unidade", "entry 4 -Desconectar"}},
        {MenuItem::Exit,
         {TrayCommand::Exit},
         {"entry 3 -Abrir unidade", "entry 4 -Desconectar", "entry 9 -Sair"}},
        {MenuItem::Connect, {}, {}},  // disabled while mounted
        {MenuItem::StatusLine, {}, {}},
        {MenuItem::UpdateLine, {}, {}},
        {MenuItem::About, {}, {"message plain " + about_text()}},
    };
    for (const auto& c : cases) {
        Channels channels;
        RecordingFace face;
        channels.events->send(mounted);
        channels.loop->take_events(face);
        face.calls.clear();
        // click returns success whether or not a command went out. Only a failed send makes it an
        // error.
        ASSERT_TRUE(channels.loop->click(c.item, face));
        EXPECT_EQ(channels.sent(), c.sent) << static_cast<int>(c.item);
        EXPECT_EQ(face.calls, c.calls) << static_cast<int>(c.item);
    }

    // In the idle status Open drive and Disconnect are already disabled, so clicking Connect
    // reports only entry 2 being disabled.
    Channels idle;
    RecordingFace face;
    idle.events->send(Status{"Desconectado", false, false, false});
    idle.loop->take_events(face);
    face.calls.clear();
    ASSERT_TRUE(idle.loop->click(MenuItem::Connect, face));
    EXPECT_EQ(idle.sent(), std::vector<TrayCommand>{TrayCommand::Connect});
    EXPECT_EQ(face.calls, std::vector<std::string>{"entry 2 -Conectar"});
    // Connect is now disabled until the next status, so command_for gives nothing and no second
    // Connect is sent.
    ASSERT_TRUE(idle.loop->click(MenuItem::Connect, face));
    EXPECT_TRUE(idle.sent().empty()) << "a second click before the answer sends nothing";
}

TEST(TrayLoop, AControllerThatNoLongerListensEndsTheLoopWithAnError) {
    Channels channels;
    // Dropping the command receiver closes the channel, so any send from the loop fails.
    channels.commands.reset();
    RecordingFace face;
    auto clicked = channels.loop->click(MenuItem::CheckUpdates, face);
    ASSERT_FALSE(clicked);
    EXPECT_EQ(clicked.error().short_form(), texts::app::CONTROLLER_GONE);
    // The error holds two links: the controller-gone message and the cause beneath it.
    EXPECT_EQ(clicked.error().chain().size(), 2u);
    // system_quit returns nothing to check. The test only shows that it does not throw and that
    // the loop can still be used.
    channels.loop->system_quit();  // ignored: nobody to tell
    EXPECT_TRUE(channels.loop->click(MenuItem::About, face)) << "the About box needs no controller";
}

TEST(TrayLoop, TheSystemsQuitTellsTheControllerToExit) {
    Channels channels;
    channels.loop->system_quit();
    EXPECT_EQ(channels.sent(), std::vector<TrayCommand>{TrayCommand::Exit});
}

// files_pending reads the count carried in the fifth Status field of the last status taken: 2,
// then 0.
TEST(TrayLoop, TheLastStatusTellsHowManyFilesArePending) {
    Channels channels;
    RecordingFace face;
    ASSERT_TRUE(
        channels.events->send(Status{texts::status::uploading('K', 2), true, true, false, 2}));
    channels.loop->take_events(face);
    EXPECT_EQ(channels.loop->files_pending(), 2u);
    ASSERT_TRUE(channels.events->send(Status{texts::status::connected('K'), true, true, false, 0}));
    channels.loop->take_events(face);
    EXPECT_EQ(channels.loop->files_pending(), 0u);
}

// At the end of the session the controller is told and waited for, a bounded time; what it
// says on the way is never shown (a message box would hold the end up).
TEST(TrayLoop, TheEndOfTheSessionWaitsForTheControllersQuitABoundedTime) {
    {
        SCOPED_TRACE("the controller quits");
        Channels channels;
        // The loop is handed no face here, so the status and the error notice taken while waiting
        // cannot be shown.
        ASSERT_TRUE(channels.events->send(Status{texts::status::WAIT, true, true, true}));
        ASSERT_TRUE(channels.events->send(ErrorNotice{"não mostrado"}));
        ASSERT_TRUE(channels.events->send(Quit{}));
        // EndSession is sent first. The call returns true once Quit arrives, well within the 2000
        // ms given.
        EXPECT_TRUE(channels.loop->end_session(std::chrono::milliseconds(2000)));
        EXPECT_EQ(channels.sent(), std::vector<TrayCommand>{TrayCommand::EndSession});
    }
    {
        SCOPED_TRACE("the controller is gone");
        Channels channels;
        // A closed event channel counts the same as a Quit, so the call returns true without
        // waiting out the time.
        channels.events.reset();
        EXPECT_TRUE(channels.loop->end_session(std::chrono::milliseconds(2000)));
    }
    {
        SCOPED_TRACE("the controller is still busy");
        Channels channels;
        const auto started = std::chrono::steady_clock::now();
        // With no Quit and an open channel, the call returns false only after at least the full
        // 200 ms has passed.
        EXPECT_FALSE(channels.loop->end_session(std::chrono::milliseconds(200)));
        EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
    }
}

// The icon a shell without a taskbar refused is tried again for two minutes from the first
// refusal; a later refusal (Explorer started again) gets two minutes of its own.
TEST(IconRetry, GivesUpOnlyTwoMinutesAfterTheFirstRefusal) {
    using namespace std::chrono_literals;
    // Worked numbers: the first refusal at t0 opens a 120 s window. Refusals at t0+2 s and t0+119
    // s still wait, and t0+120 s gives up.
    const auto t0 = IconRetry::Clock::time_point{} + 1h;
    IconRetry retry;
    EXPECT_EQ(retry.attempted(false, t0), IconAttempt::Waiting);
    EXPECT_EQ(retry.attempted(false, t0 + 2s), IconAttempt::Waiting);
    EXPECT_EQ(retry.attempted(false, t0 + 119s), IconAttempt::Waiting);
    EXPECT_EQ(retry.attempted(false, t0 + 120s), IconAttempt::GiveUp);

    IconRetry later;
    EXPECT_EQ(later.attempted(false, t0), IconAttempt::Waiting);
    // A success ends the window. The refusal at t0+170 s opens a new one, so t0+289 s (119 s into
    // it) still waits and t0+290 s (120 s) gives up.
    EXPECT_EQ(later.attempted(true, t0 + 60s), IconAttempt::Shown);
    EXPECT_EQ(later.attempted(false, t0 + 170s), IconAttempt::Waiting);
    EXPECT_EQ(later.attempted(false, t0 + 289s), IconAttempt::Waiting);
    EXPECT_EQ(later.attempted(false, t0 + 290s), IconAttempt::GiveUp);
}

}  // namespace
}  // namespace tarvo
