#include "tray_model/tray_menu.h"

#include "build_config.h"

namespace tarvo {

std::string session_block_reason(std::uint64_t files_pending) {
    return "Enviando " + std::to_string(files_pending) + " arquivo(s) para o Tarvo Drive…";
}

std::string about_text() {
    std::string text = "Tarvo Drive ";
    text += APP_VERSION;
    text += "\n\n";
    text += "WinFsp - Windows File System Proxy, Copyright (C) Bill Zissimopoulos\n";
    text += "https://github.com/winfsp/winfsp\n";
    text += "\n";
    text += "rclone — https://rclone.org\n";
    text += "\n";
    text +=
        "Licenças e código-fonte dos componentes distribuídos: pasta licenses junto ao aplicativo.";
    return text;
}

TrayMenu::TrayMenu(bool show_on_start) : pending_show_(show_on_start) {
    auto item = [](std::string_view text, bool enabled) {
        return MenuEntry{false, std::string(text), enabled};
    };
    const MenuEntry separator{true, {}, false};
    entries_ = {item(STARTING_TEXT, false),
                separator,
                item("Conectar", true),
                item("Abrir unidade", false),
                item("Desconectar", false),
                separator,
                item("Atualizações automáticas", false),
                item("Verificar atualizações", true),
                item("Sobre", true),
                item("Sair", true)};
}

void TrayMenu::apply(const Status& status) {
    at(MenuItem::StatusLine).text = status.text;
    pending_tooltip_ = "Tarvo Drive — " + status.text;
    if (!status.stuck_file.empty()) *pending_tooltip_ += "\nArquivo parado: " + status.stuck_file;
    last_busy_ = status.busy;
    at(MenuItem::Connect).enabled = !status.mounted && !status.busy;
    at(MenuItem::OpenDrive).enabled = status.mounted && !status.busy;
    at(MenuItem::Disconnect).enabled = status.signed_in && !status.busy;
    at(MenuItem::Exit).enabled = true;
}

void TrayMenu::apply(const UpdateText& update) {
    at(MenuItem::UpdateLine).text = update.text;
}

bool TrayMenu::pop_up_now(bool activated) {
    if (activated || (pending_show_ && !last_busy_)) {
        pending_show_ = false;
        return true;
    }
    return false;
}

std::optional<TrayCommand> TrayMenu::command_for(MenuItem item) const {
    if (!entry(item).enabled) return std::nullopt;
    switch (item) {
        case MenuItem::Connect:
            return TrayCommand::Connect;
        case MenuItem::OpenDrive:
            return TrayCommand::OpenDrive;
        case MenuItem::Disconnect:
            return TrayCommand::Disconnect;
        case MenuItem::CheckUpdates:
            return TrayCommand::CheckUpdates;
        case MenuItem::Exit:
            return TrayCommand::Exit;
        default:
            return std::nullopt;
    }
}

void TrayMenu::command_sent(TrayCommand command) {
    if (command != TrayCommand::Connect && command != TrayCommand::Disconnect &&
        command != TrayCommand::Exit)
        return;
    at(MenuItem::Connect).enabled = false;
    at(MenuItem::OpenDrive).enabled = false;
    at(MenuItem::Disconnect).enabled = false;
    at(MenuItem::Exit).enabled = command != TrayCommand::Exit;
}

}  // namespace tarvo
