#pragma once
// The tray menu as data: texts, enabled states and when it pops up by itself. Shared by every
// tray; a tray only draws it and turns clicks into calls here.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tray_model/messages.h"

namespace tarvo {

// Positions in the menu, top to bottom; 1 and 5 are the separators.
enum class MenuItem : std::size_t {
    StatusLine = 0,
    Connect = 2,
    OpenDrive = 3,
    Disconnect = 4,
    UpdateLine = 6,
    CheckUpdates = 7,
    About = 8,
    Exit = 9,
};

struct MenuEntry {
    bool separator = false;
    std::string text;
    bool enabled = false;
};

inline constexpr std::size_t MENU_ENTRY_COUNT = 10;

// What the About box says, eight lines joined by line feeds.
std::string about_text();

// Why the end of the session waits, while `files_pending` files are open or still uploading.
std::string session_block_reason(std::uint64_t files_pending);

class TrayMenu {
  public:
    explicit TrayMenu(bool show_on_start);

    const std::array<MenuEntry, MENU_ENTRY_COUNT>& entries() const { return entries_; }
    const MenuEntry& entry(MenuItem item) const { return entries_[static_cast<std::size_t>(item)]; }

    void apply(const Status& status);
    void apply(const UpdateText& update);

    // The tooltip still to be shown; it stays pending until a tray reports it applied.
    const std::optional<std::string>& pending_tooltip() const { return pending_tooltip_; }
    void tooltip_applied() { pending_tooltip_.reset(); }

    bool last_busy() const { return last_busy_; }
    bool pending_show() const { return pending_show_; }

    // Whether the menu pops up on this pass: at every activation, and once after start as soon
    // as the last status is not busy.
    bool pop_up_now(bool activated);

    // The command a click on `item` sends, or nothing (About, text lines, disabled items).
    std::optional<TrayCommand> command_for(MenuItem item) const;

    // Disables the action items at once after a command that changes the connection, so that
    // it cannot be sent twice before the controller answers.
    void command_sent(TrayCommand command);

  private:
    MenuEntry& at(MenuItem item) { return entries_[static_cast<std::size_t>(item)]; }

    std::array<MenuEntry, MENU_ENTRY_COUNT> entries_;
    std::optional<std::string> pending_tooltip_;
    bool pending_show_;
    bool last_busy_ = true;
};

}  // namespace tarvo
