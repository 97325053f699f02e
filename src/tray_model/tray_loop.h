#pragma once
// One pass of a tray's loop, after its own wait: the controller's events, the tooltip, the
// activation signal and the menu clicks. Every tray runs these decisions; it only supplies the
// surface they are shown on.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/channel.h"
#include "common/user_error.h"
#include "tray_model/messages.h"
#include "tray_model/notification_limit.h"
#include "tray_model/tray_menu.h"

namespace tarvo {

// What a tray shows things on: the notification icon and its menu, or the console.
class TrayFace {
  public:
    virtual ~TrayFace() = default;
    // The entry at `item` has a new text or enabled state.
    virtual void entry_changed(MenuItem item, const MenuEntry& entry) = 0;
    // A status or update text has been applied to the menu.
    virtual void event_applied(const ControllerEvent&) {}
    // False leaves the tooltip pending; it is tried again at the next pass.
    virtual bool set_tooltip(std::string_view text) = 0;
    virtual void pop_up() = 0;
    virtual void show_message(std::string_view text, MessageKind kind) = 0;
    // A notification beside the icon, titled "Tarvo Drive"; it never waits for the user.
    virtual void notify(std::string_view text) = 0;
    // Shows a Yes/No question, with its default answer where the surface has one, without
    // waiting for it; the answer comes back through TrayLoop::answer once the user has given it.
    virtual void ask(const Question& question) = 0;
};

enum class TrayPass { Go, Leave };

class TrayLoop {
  public:
    TrayLoop(Sender<TrayCommand> commands, Receiver<ControllerEvent> events, bool show_on_start,
             NotificationLimit limit = NotificationLimit());

    const TrayMenu& menu() const { return menu_; }
    Receiver<ControllerEvent>& events() { return events_; }

    // Every waiting event, in order; a notification whose text was shown less than a minute ago
    // is dropped. Leave at Quit, and also when the controller has gone
    // without it: the program's start-up then learns from the controller itself why it ended.
    TrayPass take_events(TrayFace& face);
    void apply_tooltip(TrayFace& face);
    // Pops the menu up at an activation, or once after start when the controller is not busy.
    void after_activation_check(bool activated, TrayFace& face);
    // A click on `item`. Disabled items and the text lines do nothing.
    Result<void> click(MenuItem item, TrayFace& face);
    // The system asked the program to end: the controller is told, a failure is of no use.
    void system_quit();
    // The user's answer to the question shown; false, and nothing sent, when none is open.
    bool answer(bool yes);
    bool asking() const { return asking_; }

    // Files open or waiting to upload, as the last status said.
    std::uint64_t files_pending() const { return files_pending_; }
    // The session ends (logoff, shutdown): the controller stops the drive without waiting for
    // uploads. Then waits at most `limit` for its Quit, taking the events on the way without
    // showing them (no message box may hold up the end); true when it came.
    bool end_session(std::chrono::milliseconds limit);

  private:
    void show_changes(const TrayMenu& before, TrayFace& face);

    Sender<TrayCommand> commands_;
    Receiver<ControllerEvent> events_;
    TrayMenu menu_;
    NotificationLimit limit_;
    std::uint64_t files_pending_ = 0;
    bool asking_ = false;
};

// At logon the program often starts before the taskbar exists, and the shell refuses the
// notification icon. It is added again at every "TaskbarCreated" and every ICON_RETRY_INTERVAL
// until ICON_RETRY_LIMIT after the first refusal; only then does the program give up.
inline constexpr std::chrono::milliseconds ICON_RETRY_INTERVAL{2'000};
inline constexpr std::chrono::milliseconds ICON_RETRY_LIMIT{120'000};

enum class IconAttempt { Shown, Waiting, GiveUp };

class IconRetry {
  public:
    using Clock = std::chrono::steady_clock;
    // What follows one attempt to add the icon at `now`.
    IconAttempt attempted(bool added, Clock::time_point now);

  private:
    std::optional<Clock::time_point> first_refusal_;
};

// How long a tray gives the controller to stop the drive at the end of the session: the drive
// itself waits at most 3 s for rclone, and Windows allows a program about 5 s.
inline constexpr std::chrono::milliseconds SESSION_END_WAIT{4'500};

}  // namespace tarvo
