/*
 * Tests TrayMenu on its own, with no channels or surface. It checks the ten starting entries and
 * how each Status sets the entries' texts and enabled flags. It checks how sending a command
 * disables the connection items until the next status, which clicks map to commands, when the menu
 * pops up on its own, and how the tooltip stays pending. Each test builds a menu, feeds it
 * statuses, update texts and sent commands in order, and reads entries and flags back. A free
 * function at the end forwards its file count to the session-block text.
 */
#include "tray_model/tray_menu.h"
#include "texts/status.h"
#include "texts/tray.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

// Enabled states of Conectar, Abrir unidade, Desconectar, Verificar atualizações, Sobre, Sair.
using Enabled = std::array<bool, 6>;

// Packs the six action items' enabled flags, in the order the Enabled alias lists them, so one
// EXPECT_EQ compares a whole row.
Enabled enabled(const TrayMenu& menu) {
    return {menu.entry(MenuItem::Connect).enabled,    menu.entry(MenuItem::OpenDrive).enabled,
            menu.entry(MenuItem::Disconnect).enabled, menu.entry(MenuItem::CheckUpdates).enabled,
            menu.entry(MenuItem::About).enabled,      menu.entry(MenuItem::Exit).enabled};
}

TEST(TrayMenu, StartsWithTheTenEntriesInOrder) {
    TrayMenu menu(true);
    const std::vector<std::pair<std::string, bool>> expected = {
        {texts::tray::STARTING, false},
        {"", false},
        {texts::tray::CONNECT, true},
        {texts::tray::OPEN_DRIVE, false},
        {texts::tray::DISCONNECT, false},
        {"", false},
        {texts::tray::AUTOMATIC_UPDATES, false},
        {texts::tray::CHECK_UPDATES, true},
        {texts::tray::ABOUT, true},
        {texts::tray::EXIT, true}};
    ASSERT_EQ(menu.entries().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Indexes 1 and 5 are separators, with empty text and disabled.
        EXPECT_EQ(menu.entries()[i].separator, i == 1 || i == 5) << i;
        EXPECT_EQ(menu.entries()[i].text, expected[i].first) << i;
        EXPECT_EQ(menu.entries()[i].enabled, expected[i].second) << i;
    }
    // A new menu counts as busy, so it will not pop up on its own, and has no tooltip until a
    // status arrives.
    EXPECT_TRUE(menu.last_busy());
    EXPECT_FALSE(menu.pending_tooltip());
}

struct StatusCase {
    Status status;
    Enabled expected;
};

TEST(TrayMenu, StatusFlagsDecideWhichItemsAreEnabled) {
    // From these rows: the second flag enables Open drive, the third enables Disconnect, and the
    // fourth is busy. Connect is enabled only when the second flag and busy are both false. Check
    // updates, About and Exit stay enabled in every row.
    const std::vector<StatusCase> cases = {
        {{texts::status::connected('T'), true, true, false}, {false, true, true, true, true, true}},
        {{texts::status::WAIT, true, true, true}, {false, false, false, true, true, true}},
        {{texts::status::DISCONNECTED, false, false, false},
         {true, false, false, true, true, true}},
        {{texts::status::DISCONNECTED_CLICK_CONNECT, false, true, false},
         {true, false, true, true, true, true}},
        {{texts::status::FINISH_SIGN_IN, false, false, true},
         {false, false, false, true, true, true}},
        {{"rclone parou", true, false, false}, {false, true, false, true, true, true}},
    };
    for (const auto& c : cases) {
        TrayMenu menu(false);
        // Exit is disabled first, and every expected row has it enabled, so applying a status
        // enables it again.
        menu.command_sent(TrayCommand::Exit);  // Sair disabled before: the status enables it again
        menu.apply(c.status);
        EXPECT_EQ(enabled(menu), c.expected) << c.status.text;
        EXPECT_EQ(menu.entry(MenuItem::StatusLine).text, c.status.text);
        EXPECT_FALSE(menu.entry(MenuItem::StatusLine).enabled);
        // Every status makes its own tooltip pending and records its busy flag for the pop-up
        // decision.
        EXPECT_EQ(menu.pending_tooltip(), texts::tray::tooltip(c.status.text));
        EXPECT_EQ(menu.last_busy(), c.status.busy);
    }
}

TEST(TrayMenu, SendingACommandDisablesTheActionItemsUntilTheNextStatus) {
    struct Case {
        TrayCommand command;
        Enabled expected;
    };
    const Status mounted{texts::status::connected('T'), true, true, false};
    const Enabled unchanged = {false, true, true, true, true, true};
    // Connect, Disconnect and Exit disable Connect, Open drive and Disconnect, and Exit also
    // disables itself. Open drive and Check updates leave every item as it was.
    for (const auto& c :
         std::vector<Case>{{TrayCommand::Connect, {false, false, false, true, true, true}},
                           {TrayCommand::Disconnect, {false, false, false, true, true, true}},
                           {TrayCommand::Exit, {false, false, false, true, true, false}},
                           {TrayCommand::OpenDrive, unchanged},
                           {TrayCommand::CheckUpdates, unchanged}}) {
        TrayMenu menu(false);
        menu.apply(mounted);
        menu.command_sent(c.command);
        EXPECT_EQ(enabled(menu), c.expected) << static_cast<int>(c.command);
    }
}

TEST(TrayMenu, ClicksMapToCommandsOnlyWhileEnabled) {
    TrayMenu menu(false);
    menu.apply(Status{texts::status::connected('T'), true, true, false});
    // Connect is disabled in this status, so it gives no command. About and the status line never
    // give one.
    EXPECT_EQ(menu.command_for(MenuItem::Connect), std::nullopt);
    EXPECT_EQ(menu.command_for(MenuItem::OpenDrive), TrayCommand::OpenDrive);
    EXPECT_EQ(menu.command_for(MenuItem::Disconnect), TrayCommand::Disconnect);
    EXPECT_EQ(menu.command_for(MenuItem::CheckUpdates), TrayCommand::CheckUpdates);
    EXPECT_EQ(menu.command_for(MenuItem::Exit), TrayCommand::Exit);
    EXPECT_EQ(menu.command_for(MenuItem::About), std::nullopt);
    EXPECT_EQ(menu.command_for(MenuItem::StatusLine), std::nullopt);
    // Once Exit is sent its item is disabled, so a repeated click gives nothing until a status
    // enables it again.
    menu.command_sent(TrayCommand::Exit);
    EXPECT_EQ(menu.command_for(MenuItem::Exit), std::nullopt);
}

TEST(TrayMenu, PopsUpOnceAfterStartWhenNotBusyAndAtEveryActivation) {
    TrayMenu menu(true);
    // Without a status the menu is still busy, so the start pop-up waits.
    EXPECT_FALSE(menu.pop_up_now(false)) << "no status seen yet: still busy";
    menu.apply(Status{"Desconectado", false, false, false});
    // The later busy status in the same batch replaces the idle one, so the pop-up decision sees
    // busy and waits.
    menu.apply(Status{texts::status::WAIT, false, false, true});  // same batch: the pop-up waits
    EXPECT_FALSE(menu.pop_up_now(false));
    menu.apply(Status{texts::status::DISCONNECTED_CLICK_CONNECT, false, false, false});
    // The first non-busy check after start pops up once. After that only an activation, the true
    // argument, pops up.
    EXPECT_TRUE(menu.pop_up_now(false));
    EXPECT_FALSE(menu.pop_up_now(false));
    EXPECT_TRUE(menu.pop_up_now(true));

    // A menu built with false never pops up on its own, only when activated.
    TrayMenu background(false);
    background.apply(Status{"Desconectado", false, false, false});
    EXPECT_FALSE(background.pop_up_now(false));
    EXPECT_TRUE(background.pop_up_now(true));

    TrayMenu activated_first(true);
    // An activation pops up at once, even before any status, and uses up the start pop-up.
    EXPECT_TRUE(activated_first.pop_up_now(true));
    activated_first.apply(Status{"Desconectado", false, false, false});
    EXPECT_FALSE(activated_first.pop_up_now(false)) << "the activation used up the start pop-up";
}

TEST(TrayMenu, TooltipStaysPendingUntilApplied) {
    TrayMenu menu(false);
    menu.apply(Status{"um", false, false, false});
    // The newer status replaces the pending tooltip, so only "dois" is pending.
    menu.apply(Status{"dois", false, false, false});
    EXPECT_EQ(menu.pending_tooltip(), texts::tray::tooltip("dois"));
    menu.tooltip_applied();
    EXPECT_FALSE(menu.pending_tooltip());
    // An update text sets the disabled update line and leaves the tooltip alone, so nothing
    // becomes pending.
    menu.apply(UpdateText{texts::status::UP_TO_DATE});
    EXPECT_FALSE(menu.pending_tooltip());
    EXPECT_EQ(menu.entry(MenuItem::UpdateLine).text, texts::status::UP_TO_DATE);
    EXPECT_FALSE(menu.entry(MenuItem::UpdateLine).enabled);
}

TEST(TrayMenu, TheTooltipNamesTheFirstStuckFileAndTheStatusLineStaysAsItWas) {
    TrayMenu menu(false);
    const std::string errored = texts::status::UPLOADS_FAILING;
    Status status{errored, true, true, false};
    // The stuck file name is added only to the tooltip, as an extra line. The status line keeps
    // the plain text.
    status.stuck_file = "notas.pdf";
    menu.apply(status);
    EXPECT_EQ(menu.entry(MenuItem::StatusLine).text, errored);
    EXPECT_EQ(menu.pending_tooltip(),
              texts::tray::tooltip(errored) + texts::tray::stuck_file_line("notas.pdf"));
    // A later status with no stuck file drops the extra line again.
    menu.apply(Status{texts::status::connected('T'), true, true, false});
    EXPECT_EQ(menu.pending_tooltip(), texts::tray::tooltip(texts::status::connected('T')));
}

TEST(TrayMenu, AboutTextHasEightLines) {
    std::string text = about_text();
    // Seven newlines mean eight lines, and having no '\r' means the lines end with '\n' alone.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(text, texts::tray::about("0.1.4"));
}

TEST(TrayMenu, TheSessionEndsWaitingForTheFilesItCounts) {
    // The count passes through unchanged to the texts module, both for one file and for several.
    EXPECT_EQ(session_block_reason(3), texts::tray::session_block_reason(3));
    EXPECT_EQ(session_block_reason(1), texts::tray::session_block_reason(1));
}

}  // namespace
}  // namespace tarvo
