/*
 * Holds the tray menu as data that any tray draws. The constructor lays out ten entries in
 * MenuItem slot order, and the two apply overloads rewrite texts, the tooltip and enabled flags
 * from controller messages. command_for and command_sent turn clicks into commands and lock the
 * connection actions until the next Status arrives.
 */
#include "tray_model/tray_menu.h"

#include "build_config.h"
#include "texts/tray.h"

namespace tarvo {

std::string session_block_reason(std::uint64_t files_pending) {
    return texts::tray::session_block_reason(files_pending);
}

std::string about_text() {
    return texts::tray::about(APP_VERSION);
}

// last_busy_ starts true, so a start-up pop-up waits for the first Status that is not busy.
TrayMenu::TrayMenu(bool show_on_start) : pending_show_(show_on_start) {
    auto item = [](std::string_view text, bool enabled) {
        return MenuEntry{false, std::string(text), enabled};
    };
    const MenuEntry separator{true, {}, false};
    // This order must match MenuItem's numbers, because at() and entry() index the array by them;
    // slots 1 and 5 are the separators.
    entries_ = {item(texts::tray::STARTING, false),
                separator,
                item(texts::tray::CONNECT, true),
                item(texts::tray::OPEN_DRIVE, false),
                item(texts::tray::DISCONNECT, false),
                separator,
                item(texts::tray::AUTOMATIC_UPDATES, false),
                item(texts::tray::CHECK_UPDATES, true),
                item(texts::tray::ABOUT, true),
                item(texts::tray::EXIT, true)};
}

void TrayMenu::apply(const Status& status) {
    at(MenuItem::StatusLine).text = status.text;
    pending_tooltip_ = texts::tray::tooltip(status.text);
    if (!status.stuck_file.empty())
        *pending_tooltip_ += texts::tray::stuck_file_line(status.stuck_file);
    last_busy_ = status.busy;
    // Busy turns all three connection actions off. For example, mounted, signed in and not busy
    // gives Connect off, and OpenDrive and Disconnect on.
    at(MenuItem::Connect).enabled = !status.mounted && !status.busy;
    at(MenuItem::OpenDrive).enabled = status.mounted && !status.busy;
    at(MenuItem::Disconnect).enabled = status.signed_in && !status.busy;
    // Enables Exit again after command_sent(Exit) turned it off.
    at(MenuItem::Exit).enabled = true;
}

void TrayMenu::apply(const UpdateText& update) {
    at(MenuItem::UpdateLine).text = update.text;
}

bool TrayMenu::pop_up_now(bool activated) {
    if (activated || (pending_show_ && !last_busy_)) {
        // An activation also uses up the start-up pop-up, so that pop-up never shows a second
        // time.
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
