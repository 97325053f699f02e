/*
 * Turns menu clicks into commands for the controller and the controller's events into calls on a
 * TrayFace. The menu state lives in TrayMenu. Before each change a copy is taken, and only entries
 * that differ afterwards are reported. `asking_` lets answer send a reply only while a question is
 * open. IconRetry times icon refusals from the first one. end_session sends EndSession, then waits
 * for Quit.
 */
#include "tray_model/tray_loop.h"

#include <utility>

#include "texts/app.h"

namespace tarvo {

TrayLoop::TrayLoop(Sender<TrayCommand> commands, Receiver<ControllerEvent> events,
                   bool show_on_start, NotificationLimit limit)
    : commands_(std::move(commands)),
      events_(std::move(events)),
      menu_(show_on_start),
      limit_(std::move(limit)) {}

// Compares entry by index over MENU_ENTRY_COUNT items, on text and enabled state only; `before`
// must be a copy taken before the change.
void TrayLoop::show_changes(const TrayMenu& before, TrayFace& face) {
    for (std::size_t i = 0; i < MENU_ENTRY_COUNT; ++i) {
        const MenuEntry& now = menu_.entries()[i];
        const MenuEntry& old = before.entries()[i];
        if (now.text != old.text || now.enabled != old.enabled)
            face.entry_changed(static_cast<MenuItem>(i), now);
    }
}

TrayPass TrayLoop::take_events(TrayFace& face) {
    for (;;) {
        auto event = events_.try_recv();
        // An empty channel ends this pass with Go; a closed one means the controller is gone, so
        // Leave.
        if (!event) return event.error() == RecvError::Closed ? TrayPass::Leave : TrayPass::Go;
        if (std::holds_alternative<Quit>(*event)) return TrayPass::Leave;
        // Errors, notifications and questions leave the menu untouched, so they skip the diff and
        // event_applied.
        if (const auto* notice = std::get_if<ErrorNotice>(&*event)) {
            face.show_message(notice->text, MessageKind::Error);
            continue;
        }
        if (const auto* notification = std::get_if<Notification>(&*event)) {
            if (limit_.admit(notification->text)) face.notify(notification->text);
            continue;
        }
        if (const auto* question = std::get_if<Question>(&*event)) {
            // Set before showing, so an answer given while ask is still showing is accepted; a
            // newer question replaces the open one.
            asking_ = true;
            face.ask(*question);
            continue;
        }
        const TrayMenu before = menu_;
        if (const auto* status = std::get_if<Status>(&*event)) {
            menu_.apply(*status);
            files_pending_ = status->files_pending;
        } else if (const auto* update = std::get_if<UpdateText>(&*event))
            menu_.apply(*update);
        show_changes(before, face);
        face.event_applied(*event);
    }
}

void TrayLoop::apply_tooltip(TrayFace& face) {
    // tooltip_applied is called only when the face accepts the text; otherwise it stays pending
    // and is retried next pass.
    if (menu_.pending_tooltip() && face.set_tooltip(*menu_.pending_tooltip()))
        menu_.tooltip_applied();
}

void TrayLoop::after_activation_check(bool activated, TrayFace& face) {
    if (menu_.pop_up_now(activated)) face.pop_up();
}

Result<void> TrayLoop::click(MenuItem item, TrayFace& face) {
    if (item == MenuItem::About) {
        face.show_message(about_text(), MessageKind::Plain);
        return {};
    }
    auto command = menu_.command_for(item);
    if (!command) return {};
    // On a failed send the menu is not marked, so no entry changes for a command that never left.
    if (!commands_.send(*command))
        return fail(texts::app::CONTROLLER_GONE, UserError(texts::app::COMMAND_CHANNEL_CLOSED));
    const TrayMenu before = menu_;
    menu_.command_sent(*command);
    show_changes(before, face);
    return {};
}

void TrayLoop::system_quit() {
    (void)commands_.send(TrayCommand::Exit);
}

bool TrayLoop::answer(bool yes) {
    if (!asking_) return false;
    asking_ = false;
    (void)commands_.send(yes ? TrayCommand::AnswerYes : TrayCommand::AnswerNo);
    return true;
}

IconAttempt IconRetry::attempted(bool added, Clock::time_point now) {
    if (added) {
        first_refusal_.reset();
        return IconAttempt::Shown;
    }
    // The time of the first refusal is kept across later refusals. Refusals at 0 s and 120 s give
    // GiveUp at the second, because the check is `>=`. A success resets the window.
    if (!first_refusal_) first_refusal_ = now;
    return now - *first_refusal_ >= ICON_RETRY_LIMIT ? IconAttempt::GiveUp : IconAttempt::Waiting;
}

bool TrayLoop::end_session(std::chrono::milliseconds limit) {
    (void)commands_.send(TrayCommand::EndSession);
    // A single deadline bounds the whole wait, however many events arrive meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        auto event = events_.recv_for(deadline - now);
        // A timeout gives false; a closed channel counts as the controller having stopped.
        if (!event) return event.error() == RecvError::Closed;
        // Every other event is read and dropped without being shown.
        if (std::holds_alternative<Quit>(*event)) return true;
    }
}

}  // namespace tarvo
