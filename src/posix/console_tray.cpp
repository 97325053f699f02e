// The tray of the Linux stand-in: controller events become lines on standard output, and menu
// clicks arrive as lines on standard input. SIGINT plays the system's quit message; SIGTERM and
// SIGHUP (a logout) play the end of the session.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <deque>
#include <optional>
#include <string>

#include "platform/instance.h"
#include "platform/message.h"
#include "platform/tray.h"
#include "posix/console.h"
#include "posix/system_error.h"
#include "texts/system.h"
#include "tray_model/tray_loop.h"
#include "tray_model/tray_menu.h"

namespace tarvo {
namespace {

std::atomic<int> quit_signal_fd{-1};

extern "C" void on_quit_signal(int signal_number) {
    int saved = errno;
    int fd = quit_signal_fd.load();
    if (fd >= 0) {
        const char byte = static_cast<char>(signal_number);
        [[maybe_unused]] ssize_t ignored = ::write(fd, &byte, 1);
    }
    errno = saved;
}

// The self-pipe that turns SIGINT, SIGTERM and SIGHUP into something poll can wait for (one
// byte, the signal's number); the previous handlers come back when it goes.
class QuitSignals {
  public:
    Result<void> install() {
        if (::pipe2(pipe_.data(), O_CLOEXEC | O_NONBLOCK) != 0)
            return std::unexpected(last_posix_error());
        quit_signal_fd.store(pipe_[1]);
        struct sigaction action {};
        action.sa_handler = on_quit_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGINT, &action, &previous_int_);
        ::sigaction(SIGTERM, &action, &previous_term_);
        ::sigaction(SIGHUP, &action, &previous_hup_);
        installed_ = true;
        return {};
    }
    ~QuitSignals() {
        if (installed_) {
            ::sigaction(SIGINT, &previous_int_, nullptr);
            ::sigaction(SIGTERM, &previous_term_, nullptr);
            ::sigaction(SIGHUP, &previous_hup_, nullptr);
        }
        quit_signal_fd.store(-1);
        for (int fd : pipe_)
            if (fd >= 0) ::close(fd);
    }
    int read_end() const { return pipe_[0]; }
    // Whether the signal that arrived ends the session rather than only the program.
    bool ends_session() const {
        char signal_number = 0;
        bool session = false;
        while (::read(pipe_[0], &signal_number, 1) == 1)
            session = session || signal_number == SIGTERM || signal_number == SIGHUP;
        return session;
    }

  private:
    std::array<int, 2> pipe_{-1, -1};
    struct sigaction previous_int_ {};
    struct sigaction previous_term_ {};
    struct sigaction previous_hup_ {};
    bool installed_ = false;
};

// Standard input split into lines; a last line without its line feed still counts.
class CommandInput {
  public:
    bool open() const { return open_; }

    void read_available(std::deque<std::string>& lines) {
        char buffer[4096];
        ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EAGAIN || errno == EINTR) return;
            got = 0;
        }
        if (got == 0) {
            open_ = false;
            if (!partial_.empty()) lines.push_back(std::exchange(partial_, {}));
            return;
        }
        for (ssize_t i = 0; i < got; ++i) {
            if (buffer[i] == '\n') {
                if (!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
                lines.push_back(std::exchange(partial_, {}));
            } else {
                partial_ += buffer[i];
            }
        }
    }

    void close() { open_ = false; }

  private:
    std::string partial_;
    bool open_ = true;
};

struct NamedItem {
    std::string_view name;
    MenuItem item;
};
constexpr std::array<NamedItem, 6> COMMAND_ITEMS{{
    {"connect", MenuItem::Connect},
    {"open", MenuItem::OpenDrive},
    {"disconnect", MenuItem::Disconnect},
    {"check-updates", MenuItem::CheckUpdates},
    {"about", MenuItem::About},
    {"exit", MenuItem::Exit},
}};

std::optional<MenuItem> item_named(std::string_view name) {
    for (const auto& named : COMMAND_ITEMS)
        if (named.name == name) return named.item;
    return std::nullopt;
}

// A descriptor that becomes readable when the controller sends an event, so the loop shows it at
// once instead of at its next timeout. Shared with the sending side, which may still hold it
// for a moment after the tray has gone.
class EventWake {
  public:
    ~EventWake() {
        if (fd_ >= 0) ::close(fd_);
    }
    Result<void> open() {
        fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (fd_ < 0) return std::unexpected(last_posix_error());
        return {};
    }
    int fd() const { return fd_; }
    void signal() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t ignored = ::write(fd_, &one, sizeof one);
    }
    void clear() const {
        std::uint64_t count = 0;
        [[maybe_unused]] ssize_t ignored = ::read(fd_, &count, sizeof count);
    }

  private:
    int fd_ = -1;
};

// Each event and menu change becomes a line; a message box is a line as well.
class ConsoleFace final : public TrayFace {
  public:
    explicit ConsoleFace(const TrayMenu& menu) : menu_(menu) {}
    void entry_changed(MenuItem, const MenuEntry&) override {}
    void event_applied(const ControllerEvent& event) override {
        if (const auto* status = std::get_if<Status>(&event))
            write_console_line(status_line(*status));
        else if (const auto* update = std::get_if<UpdateText>(&event))
            write_console_line(update_line(*update));
    }
    // The console has no tooltip.
    bool set_tooltip(std::string_view) override { return true; }
    void pop_up() override { write_console_line(menu_line(menu_)); }
    void show_message(std::string_view text, MessageKind kind) override {
        tarvo::show_message(text, kind);
    }
    void notify(std::string_view text) override { write_console_line(notify_line(text)); }
    // A console line has no default answer: only a "yes" or "no" line answers.
    void ask(const Question& question) override { write_console_line(ask_line(question.text)); }

  private:
    const TrayMenu& menu_;
};

class ConsoleTray {
  public:
    ConsoleTray(Sender<TrayCommand> commands, Receiver<ControllerEvent> events, bool show_on_start)
        : tray_(std::move(commands), std::move(events), show_on_start), face_(tray_.menu()) {}

    Result<void> run() {
        auto activation = open_activation_event();
        if (!activation) return std::unexpected(activation.error());
        QuitSignals signals;
        if (auto installed = signals.install(); !installed)
            return fail(texts::system::INTERFACE_START_FAILED, installed.error());
        auto wake = std::make_shared<EventWake>();
        if (auto opened = wake->open(); !opened)
            return fail(texts::system::INTERFACE_START_FAILED, opened.error());
        tray_.events().set_waker([wake] { wake->signal(); });
        wake->signal();  // events sent before the waker was in place
        Result<void> outcome = loop(*activation, signals, *wake);
        tray_.events().set_waker(nullptr);
        write_console_line("quit");
        return outcome;
    }

  private:
    Result<void> loop(const OwnedHandle& activation, const QuitSignals& signals,
                      const EventWake& wake) {
        for (;;) {
            // Events wake the wait at once; the 200 ms bound keeps activations moving.
            std::array<pollfd, 3> waits{{{signals.read_end(), POLLIN, 0},
                                         {wake.fd(), POLLIN, 0},
                                         {input_.open() ? STDIN_FILENO : -1, POLLIN, 0}}};
            int ready = ::poll(waits.data(), waits.size(), 200);
            if (ready < 0 && errno != EINTR)
                return fail(texts::system::INTERFACE_FAILED, last_posix_error());
            if (ready > 0 && (waits[0].revents & POLLIN)) {
                if (signals.ends_session())
                    tray_.end_session(SESSION_END_WAIT);
                else
                    tray_.system_quit();
                return {};
            }
            if (ready > 0 && (waits[1].revents & POLLIN)) wake.clear();
            if (ready > 0 && input_.open()) {
                if (waits[2].revents & POLLNVAL)
                    input_.close();
                else if (waits[2].revents & (POLLIN | POLLHUP | POLLERR))
                    input_.read_available(clicks_);
            }

            if (tray_.take_events(face_) == TrayPass::Leave) return {};
            tray_.apply_tooltip(face_);

            auto activated = take_activation(activation);
            if (!activated) return fail(texts::system::ACTIVATION_FAILED, activated.error());
            tray_.after_activation_check(*activated, face_);

            while (!clicks_.empty()) {
                std::string line = std::move(clicks_.front());
                clicks_.pop_front();
                if (auto handled = click(line); !handled) return handled;
            }
        }
    }

    Result<void> click(const std::string& line) {
        if (line == "menu") {
            write_console_line(menu_line(tray_.menu()));
            return {};
        }
        if (line == "yes" || line == "no") {
            if (!tray_.answer(line == "yes")) write_console_line("refused\t" + line);
            return {};
        }
        auto item = item_named(line);
        if (!item || !tray_.menu().entry(*item).enabled) {
            write_console_line("refused\t" + escape_console_text(line));
            return {};
        }
        return tray_.click(*item, face_);
    }

    TrayLoop tray_;
    ConsoleFace face_;
    CommandInput input_;
    std::deque<std::string> clicks_;
};

}  // namespace

Result<void> run_tray(Sender<TrayCommand> commands, Receiver<ControllerEvent> events,
                      bool show_on_start) {
    return ConsoleTray(std::move(commands), std::move(events), show_on_start).run();
}

}  // namespace tarvo
