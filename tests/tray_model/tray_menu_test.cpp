#include "tray_model/tray_menu.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

// Enabled states of Conectar, Abrir unidade, Desconectar, Verificar atualizações, Sobre, Sair.
using Enabled = std::array<bool, 6>;

Enabled enabled(const TrayMenu& menu) {
    return {menu.entry(MenuItem::Connect).enabled,    menu.entry(MenuItem::OpenDrive).enabled,
            menu.entry(MenuItem::Disconnect).enabled, menu.entry(MenuItem::CheckUpdates).enabled,
            menu.entry(MenuItem::About).enabled,      menu.entry(MenuItem::Exit).enabled};
}

TEST(TrayMenu, StartsWithTheTenEntriesInOrder) {
    TrayMenu menu(true);
    const std::vector<std::pair<std::string, bool>> expected = {{"Tarvo Drive — iniciando…", false},
                                                                {"", false},
                                                                {"Conectar", true},
                                                                {"Abrir unidade", false},
                                                                {"Desconectar", false},
                                                                {"", false},
                                                                {"Atualizações automáticas", false},
                                                                {"Verificar atualizações", true},
                                                                {"Sobre", true},
                                                                {"Sair", true}};
    ASSERT_EQ(menu.entries().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(menu.entries()[i].separator, i == 1 || i == 5) << i;
        EXPECT_EQ(menu.entries()[i].text, expected[i].first) << i;
        EXPECT_EQ(menu.entries()[i].enabled, expected[i].second) << i;
    }
    EXPECT_TRUE(menu.last_busy());
    EXPECT_FALSE(menu.pending_tooltip());
}

struct StatusCase {
    Status status;
    Enabled expected;
};

TEST(TrayMenu, StatusFlagsDecideWhichItemsAreEnabled) {
    const std::vector<StatusCase> cases = {
        {{"T: — conectado", true, true, false}, {false, true, true, true, true, true}},
        {{"Aguarde…", true, true, true}, {false, false, false, true, true, true}},
        {{"Desconectado", false, false, false}, {true, false, false, true, true, true}},
        {{"Desconectado — clique em Conectar", false, true, false},
         {true, false, true, true, true, true}},
        {{"Conclua o login no navegador", false, false, true},
         {false, false, false, true, true, true}},
        {{"rclone parou", true, false, false}, {false, true, false, true, true, true}},
    };
    for (const auto& c : cases) {
        TrayMenu menu(false);
        menu.command_sent(TrayCommand::Exit);  // Sair disabled before: the status enables it again
        menu.apply(c.status);
        EXPECT_EQ(enabled(menu), c.expected) << c.status.text;
        EXPECT_EQ(menu.entry(MenuItem::StatusLine).text, c.status.text);
        EXPECT_FALSE(menu.entry(MenuItem::StatusLine).enabled);
        EXPECT_EQ(menu.pending_tooltip(), "Tarvo Drive — " + c.status.text);
        EXPECT_EQ(menu.last_busy(), c.status.busy);
    }
}

TEST(TrayMenu, SendingACommandDisablesTheActionItemsUntilTheNextStatus) {
    struct Case {
        TrayCommand command;
        Enabled expected;
    };
    const Status mounted{"T: — conectado", true, true, false};
    const Enabled unchanged = {false, true, true, true, true, true};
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
    menu.apply(Status{"T: — conectado", true, true, false});
    EXPECT_EQ(menu.command_for(MenuItem::Connect), std::nullopt);
    EXPECT_EQ(menu.command_for(MenuItem::OpenDrive), TrayCommand::OpenDrive);
    EXPECT_EQ(menu.command_for(MenuItem::Disconnect), TrayCommand::Disconnect);
    EXPECT_EQ(menu.command_for(MenuItem::CheckUpdates), TrayCommand::CheckUpdates);
    EXPECT_EQ(menu.command_for(MenuItem::Exit), TrayCommand::Exit);
    EXPECT_EQ(menu.command_for(MenuItem::About), std::nullopt);
    EXPECT_EQ(menu.command_for(MenuItem::StatusLine), std::nullopt);
    menu.command_sent(TrayCommand::Exit);
    EXPECT_EQ(menu.command_for(MenuItem::Exit), std::nullopt);
}

TEST(TrayMenu, PopsUpOnceAfterStartWhenNotBusyAndAtEveryActivation) {
    TrayMenu menu(true);
    EXPECT_FALSE(menu.pop_up_now(false)) << "no status seen yet: still busy";
    menu.apply(Status{"Desconectado", false, false, false});
    menu.apply(Status{"Aguarde…", false, false, true});  // same batch: the pop-up waits
    EXPECT_FALSE(menu.pop_up_now(false));
    menu.apply(Status{"Desconectado — clique em Conectar", false, false, false});
    EXPECT_TRUE(menu.pop_up_now(false));
    EXPECT_FALSE(menu.pop_up_now(false));
    EXPECT_TRUE(menu.pop_up_now(true));

    TrayMenu background(false);
    background.apply(Status{"Desconectado", false, false, false});
    EXPECT_FALSE(background.pop_up_now(false));
    EXPECT_TRUE(background.pop_up_now(true));

    TrayMenu activated_first(true);
    EXPECT_TRUE(activated_first.pop_up_now(true));
    activated_first.apply(Status{"Desconectado", false, false, false});
    EXPECT_FALSE(activated_first.pop_up_now(false)) << "the activation used up the start pop-up";
}

TEST(TrayMenu, TooltipStaysPendingUntilApplied) {
    TrayMenu menu(false);
    menu.apply(Status{"um", false, false, false});
    menu.apply(Status{"dois", false, false, false});
    EXPECT_EQ(menu.pending_tooltip(), "Tarvo Drive — dois");
    menu.tooltip_applied();
    EXPECT_FALSE(menu.pending_tooltip());
    menu.apply(UpdateText{"Tarvo Drive atualizado"});
    EXPECT_FALSE(menu.pending_tooltip());
    EXPECT_EQ(menu.entry(MenuItem::UpdateLine).text, "Tarvo Drive atualizado");
    EXPECT_FALSE(menu.entry(MenuItem::UpdateLine).enabled);
}

TEST(TrayMenu, TheTooltipNamesTheFirstStuckFileAndTheStatusLineStaysAsItWas) {
    TrayMenu menu(false);
    const std::string errored = "Há arquivos aguardando reenvio. Verifique sua conexão.";
    Status status{errored, true, true, false};
    status.stuck_file = "notas.pdf";
    menu.apply(status);
    EXPECT_EQ(menu.entry(MenuItem::StatusLine).text, errored);
    EXPECT_EQ(menu.pending_tooltip(), "Tarvo Drive — " + errored + "\nArquivo parado: notas.pdf");
    menu.apply(Status{"T: — conectado", true, true, false});
    EXPECT_EQ(menu.pending_tooltip(), "Tarvo Drive — T: — conectado");
}

TEST(TrayMenu, AboutTextHasEightLines) {
    std::string text = about_text();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_TRUE(text.starts_with("Tarvo Drive 0.1.4\n\nWinFsp - Windows File System Proxy, "));
    EXPECT_NE(text.find("\n\nrclone — "), std::string::npos);
    EXPECT_TRUE(
        text.ends_with("\n\nLicenças e código-fonte dos componentes distribuídos: pasta licenses "
                       "junto ao aplicativo."));
}

TEST(TrayMenu, TheSessionEndsWaitingForTheFilesItCounts) {
    EXPECT_EQ(session_block_reason(3), "Enviando 3 arquivo(s) para o Tarvo Drive…");
    EXPECT_EQ(session_block_reason(1), "Enviando 1 arquivo(s) para o Tarvo Drive…");
}

}  // namespace
}  // namespace tarvo
