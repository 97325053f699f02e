// The tray in the Windows notification area: the icon and its hidden window, the menu, and the
// message loop of the main thread. What the menu shows and what a click does is decided by
// TrayLoop; this file only draws it.

#include <windows.h>
#include <shellapi.h>

#include <array>
#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/instance.h"
#include "platform/message.h"
#include "platform/tray.h"
#include "tray_model/tray_icon.h"
#include "tray_model/tray_loop.h"
#include "windows/handles.h"
#include "windows/message_box.h"
#include "windows/system_error.h"
#include "windows/text.h"
#include "texts/system.h"
#include "texts/tray.h"

namespace tarvo {
namespace {

constexpr UINT ICON_MESSAGE = WM_APP + 1;
// Posted by the controller's thread when it has sent an event.
constexpr UINT WAKE_MESSAGE = WM_APP + 2;
// Posted by a question's box thread with the answer: WPARAM 1 for Yes, 0 for No.
constexpr UINT ANSWER_MESSAGE = WM_APP + 3;
constexpr UINT ICON_ID = 1;
// The window's own timer that adds a refused icon again.
constexpr UINT_PTR ICON_RETRY_TIMER = 1;
constexpr UINT TIMER_MILLISECONDS = 200;
constexpr const wchar_t* WINDOW_CLASS = L"TarvoDrive.Tray";

UINT item_id(MenuItem item) {
    return static_cast<UINT>(item) + 1;
}

std::wstring wide_or_empty(std::string_view text) {
    auto wide = to_wide(text);
    return wide ? *wide : std::wstring();
}

// Into a fixed field of NOTIFYICONDATAW, cut with an ellipsis when it does not fit.
template <std::size_t N>
void copy_field(wchar_t (&field)[N], std::wstring_view text) {
    const std::wstring fitted = fit_field(text, N - 1);
    fitted.copy(field, fitted.size());
    field[fitted.size()] = L'\0';
}

UserError icon_failure(const UserError& cause) {
    return UserError(std::string(texts::system::ICON_FAILED), cause);
}

// The picture as an icon with its alpha: a 32-bit top-down colour bitmap and an empty mask.
Result<OwnedIcon> create_icon(const TrayIconPixels& pixels) {
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = static_cast<LONG>(TRAY_ICON_SIZE);
    header.bV5Height = -static_cast<LONG>(TRAY_ICON_SIZE);
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00ff0000;
    header.bV5GreenMask = 0x0000ff00;
    header.bV5BlueMask = 0x000000ff;
    header.bV5AlphaMask = 0xff000000;
    void* bits = nullptr;
    OwnedGdiObject<HBITMAP> color;
    {
        OwnedScreenDc screen(GetDC(nullptr));
        color.reset(CreateDIBSection(screen.get(), reinterpret_cast<BITMAPINFO*>(&header),
                                     DIB_RGB_COLORS, &bits, nullptr, 0));
    }
    TRY(check_win32(static_cast<bool>(color), texts::system::ICON_FAILED));
    auto* out = static_cast<std::uint8_t*>(bits);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        out[i] = pixels[i + 2];
        out[i + 1] = pixels[i + 1];
        out[i + 2] = pixels[i];
        out[i + 3] = pixels[i + 3];
    }
    // An all-clear mask: the alpha channel alone decides what shows. Rows of 1-bit pixels are
    // padded to 16 bits.
    const std::array<std::uint8_t, TRAY_ICON_SIZE * TRAY_ICON_SIZE / 8> clear_mask{};
    OwnedGdiObject<HBITMAP> mask(
        CreateBitmap(TRAY_ICON_SIZE, TRAY_ICON_SIZE, 1, 1, clear_mask.data()));
    TRY(check_win32(static_cast<bool>(mask), texts::system::ICON_FAILED));
    // The icon holds copies of both bitmaps; ours go when this returns.
    ICONINFO info{TRUE, 0, 0, mask.get(), color.get()};
    OwnedIcon icon(CreateIconIndirect(&info));
    TRY(check_win32(static_cast<bool>(icon), texts::system::ICON_FAILED));
    return icon;
}

// The notification icon, its hidden top-level window and the menu; menu clicks wait in a queue
// until the loop takes them.
class NotifyIcon {
  public:
    NotifyIcon() = default;
    NotifyIcon(const NotifyIcon&) = delete;
    NotifyIcon& operator=(const NotifyIcon&) = delete;

    // In this order: the window still answers while it is destroyed, so it goes while every
    // member is alive, and its class only after it.
    ~NotifyIcon() {
        if (retrying_) KillTimer(window_.get(), ICON_RETRY_TIMER);
        if (blocking_) ShutdownBlockReasonDestroy(window_.get());
        if (added_) Shell_NotifyIconW(NIM_DELETE, &data_);
        menu_.reset();
        window_.reset();
        icon_.reset();
        class_.reset();
    }

    HWND window() const { return window_.get(); }

    // The loop the end of the session is reported to; set once the loop exists.
    void serve_session_end(TrayLoop* loop) { loop_ = loop; }
    bool session_ended() const { return session_ended_; }

    // While files are open or uploading, the end of the session shows why it waits; the
    // reason goes as soon as nothing is pending.
    void show_pending(std::uint64_t files_pending) {
        if (files_pending == 0) {
            if (blocking_ && ShutdownBlockReasonDestroy(window_.get())) blocking_ = false;
            return;
        }
        const std::wstring reason = wide_or_empty(session_block_reason(files_pending));
        if (ShutdownBlockReasonCreate(window_.get(), reason.c_str())) blocking_ = true;
    }

    Result<void> create(const TrayMenu& model) {
        TRY(build_menu(model));
        icon_ = TRY(create_icon(tray_icon_pixels()));
        TRY(create_window());

        data_.cbSize = sizeof data_;
        data_.hWnd = window_.get();
        data_.uID = ICON_ID;
        data_.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
        data_.uCallbackMessage = ICON_MESSAGE;
        data_.hIcon = icon_.get();
        copy_tip(wide_or_empty(texts::tray::STARTING));
        try_add();
        if (gave_up_) return std::unexpected(icon_failure(UserError(texts::system::ICON_REFUSED)));
        return {};
    }

    // The shell refused the icon for longer than the program waits for a taskbar.
    bool gave_up() const { return gave_up_; }

    bool set_tooltip(std::string_view text) {
        auto wide = to_wide(text);
        if (!wide) return false;
        copy_tip(*wide);
        data_.uFlags = NIF_TIP;
        return Shell_NotifyIconW(NIM_MODIFY, &data_);
    }

    // A balloon (a toast on Windows 10 and 11) from the icon; the icon's own fields stay as they
    // are, so an icon added again after Explorer restarts does not show it twice.
    bool notify(std::string_view text) {
        auto wide = to_wide(text);
        if (!wide) return false;
        NOTIFYICONDATAW balloon = data_;
        balloon.uFlags = NIF_INFO;
        copy_field(balloon.szInfo, *wide);
        lstrcpynW(balloon.szInfoTitle, L"Tarvo Drive", ARRAYSIZE(balloon.szInfoTitle));
        balloon.dwInfoFlags = NIIF_INFO;
        return Shell_NotifyIconW(NIM_MODIFY, &balloon);
    }

    void set_entry(MenuItem item, const MenuEntry& entry) {
        std::wstring text = wide_or_empty(entry.text);
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_STRING | MIIM_STATE;
        info.dwTypeData = text.data();
        info.fState = entry.enabled ? MFS_ENABLED : MFS_DISABLED;
        SetMenuItemInfoW(menu_.get(), item_id(item), FALSE, &info);
    }

    // At the cursor, owned by the hidden window. The window comes to the foreground first and
    // gets a message after, so that the menu closes when the user clicks elsewhere.
    void pop_up() {
        POINT cursor{};
        GetCursorPos(&cursor);
        SetForegroundWindow(window_.get());
        TrackPopupMenu(menu_.get(), TPM_RIGHTBUTTON, cursor.x, cursor.y, 0, window_.get(), nullptr);
        PostMessageW(window_.get(), WM_NULL, 0, 0);
    }

    std::deque<MenuItem>& clicks() { return clicks_; }
    std::deque<bool>& answers() { return answers_; }

    // The box waits for the user on a thread of its own, so the icon, its menu and the
    // controller's events go on meanwhile; the answer comes back as a message to the window.
    // The thread is left to itself: a program that ends with the box open takes it along.
    void ask(const Question& question) {
        try {
            std::thread([window = window_.get(), question] {
                const bool yes = ask_yes_no(question.text, question.yes_by_default);
                PostMessageW(window, ANSWER_MESSAGE, yes ? 1 : 0, 0);
            }).detach();
        } catch (const std::system_error&) {
            // Without a thread there is no box: the question counts as answered No.
            answers_.push_back(false);
        }
    }

  private:
    Result<void> build_menu(const TrayMenu& model) {
        menu_.reset(CreatePopupMenu());
        TRY(check_win32(static_cast<bool>(menu_), texts::system::ICON_FAILED));
        for (std::size_t i = 0; i < MENU_ENTRY_COUNT; ++i) {
            const MenuEntry& entry = model.entries()[i];
            BOOL appended = FALSE;
            if (entry.separator) {
                appended = AppendMenuW(menu_.get(), MF_SEPARATOR, 0, nullptr);
            } else {
                std::wstring text = wide_or_empty(entry.text);
                appended =
                    AppendMenuW(menu_.get(), MF_STRING | (entry.enabled ? MF_ENABLED : MF_GRAYED),
                                item_id(static_cast<MenuItem>(i)), text.c_str());
            }
            TRY(check_win32(appended, texts::system::ICON_FAILED));
        }
        return {};
    }

    Result<void> create_window() {
        HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.lpfnWndProc = &NotifyIcon::procedure;
        window_class.hInstance = instance;
        window_class.lpszClassName = WINDOW_CLASS;
        class_.reset(RegisterClassExW(&window_class));
        TRY(check_win32(static_cast<bool>(class_), texts::system::ICON_FAILED));
        taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
        // An ordinary top-level window that is never shown: a later start finds it by its title.
        window_.reset(CreateWindowExW(WS_EX_TOOLWINDOW, WINDOW_CLASS, L"", WS_OVERLAPPED, 0, 0, 0,
                                      0, nullptr, nullptr, instance, this));
        TRY(check_win32(static_cast<bool>(window_), texts::system::ICON_FAILED));
        return {};
    }

    // Adds the icon; a refusal keeps the retry timer going until IconRetry gives up.
    void try_add() {
        data_.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
        added_ = Shell_NotifyIconW(NIM_ADD, &data_) != FALSE;
        switch (retry_.attempted(added_, IconRetry::Clock::now())) {
            case IconAttempt::Shown:
                if (retrying_) KillTimer(window_.get(), ICON_RETRY_TIMER);
                retrying_ = false;
                break;
            case IconAttempt::Waiting:
                if (!retrying_)
                    retrying_ =
                        SetTimer(window_.get(), ICON_RETRY_TIMER,
                                 static_cast<UINT>(ICON_RETRY_INTERVAL.count()), nullptr) != 0;
                // Without the timer only "TaskbarCreated" brings the icon; that is the wait.
                break;
            case IconAttempt::GiveUp:
                if (retrying_) KillTimer(window_.get(), ICON_RETRY_TIMER);
                retrying_ = false;
                gave_up_ = true;
                break;
        }
    }

    // Cut like a balloon's text, so a long file name on the second line ends in "…".
    void copy_tip(const std::wstring& text) { copy_field(data_.szTip, text); }

    // `window` is this object's window: the owner holds it only once CreateWindowExW returns,
    // and messages come before that.
    LRESULT handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == ICON_MESSAGE) {
            const UINT mouse = LOWORD(lparam);
            if (mouse == WM_LBUTTONUP || mouse == WM_RBUTTONUP) pop_up();
            return 0;
        }
        if (message == WM_COMMAND && HIWORD(wparam) == 0) {
            const UINT id = LOWORD(wparam);
            if (id >= 1 && id <= MENU_ENTRY_COUNT) clicks_.push_back(static_cast<MenuItem>(id - 1));
            return 0;
        }
        if (message == WAKE_MESSAGE) return 0;
        if (message == ANSWER_MESSAGE) {
            answers_.push_back(wparam != 0);
            return 0;
        }
        if (message == WM_QUERYENDSESSION) {
            // Never blocks when nothing is pending, nor a session that ends by force.
            const bool pending = loop_ != nullptr && loop_->files_pending() > 0;
            return pending && (static_cast<DWORD>(lparam) & ENDSESSION_CRITICAL) == 0 ? FALSE
                                                                                      : TRUE;
        }
        if (message == WM_ENDSESSION) {
            // The session really ends once this returns: the drive is stopped here, within the
            // time Windows gives, and the loop ends after.
            if (wparam && loop_ != nullptr && !session_ended_) {
                session_ended_ = true;
                loop_->end_session(SESSION_END_WAIT);
                PostQuitMessage(0);
            }
            return 0;
        }
        if (message == WM_CLOSE) {
            // Asked to close: end the loop as the system's quit message does, window kept.
            PostQuitMessage(0);
            return 0;
        }
        if (taskbar_created_ != 0 && message == taskbar_created_) {
            // The taskbar exists now: Explorer started again and forgot every icon, or it came
            // after the program at logon.
            try_add();
            return 0;
        }
        if (message == WM_TIMER && wparam == ICON_RETRY_TIMER) {
            if (!added_) try_add();
            return 0;
        }
        return DefWindowProcW(window, message, wparam, lparam);
    }

    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == WM_NCCREATE) {
            auto* self =
                static_cast<NotifyIcon*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        }
        auto* self = reinterpret_cast<NotifyIcon*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self == nullptr) return DefWindowProcW(window, message, wparam, lparam);
        return self->handle(window, message, wparam, lparam);
    }

    OwnedWindowClass class_;
    OwnedIcon icon_;
    OwnedWindow window_;
    OwnedMenu menu_;
    bool added_ = false;
    bool blocking_ = false;
    bool retrying_ = false;
    bool gave_up_ = false;
    IconRetry retry_;
    bool session_ended_ = false;
    TrayLoop* loop_ = nullptr;
    UINT taskbar_created_ = 0;
    NOTIFYICONDATAW data_{};
    std::deque<MenuItem> clicks_;
    std::deque<bool> answers_;
};

class IconFace final : public TrayFace {
  public:
    explicit IconFace(NotifyIcon& icon) : icon_(icon) {}
    void entry_changed(MenuItem item, const MenuEntry& entry) override {
        icon_.set_entry(item, entry);
    }
    void event_applied(const ControllerEvent& event) override {
        if (const auto* status = std::get_if<Status>(&event))
            icon_.show_pending(status->files_pending);
    }
    bool set_tooltip(std::string_view text) override { return icon_.set_tooltip(text); }
    void pop_up() override { icon_.pop_up(); }
    void show_message(std::string_view text, MessageKind kind) override {
        tarvo::show_message(text, kind);
    }
    // A notification the shell refuses is lost: it only repeats what the status line says.
    void notify(std::string_view text) override { (void)icon_.notify(text); }
    void ask(const Question& question) override { icon_.ask(question); }

  private:
    NotifyIcon& icon_;
};

// Shared with the controller's thread, which posts at most one wake message until the loop has
// looked at the events again.
struct Wake {
    std::atomic<HWND> window{nullptr};
    std::atomic<bool> posted{false};
};

class ThreadTimer {
  public:
    ThreadTimer() : id_(SetTimer(nullptr, 0, TIMER_MILLISECONDS, nullptr)) {}
    ~ThreadTimer() {
        if (id_ != 0) KillTimer(nullptr, id_);
    }
    bool created() const { return id_ != 0; }

  private:
    UINT_PTR id_;
};

Result<void> message_loop(TrayLoop& tray, NotifyIcon& icon, const OwnedHandle& activation,
                          Wake& wake) {
    IconFace face(icon);
    for (;;) {
        MSG message;
        BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) {
            // After the end of the session the controller has quit, or the process ends anyway.
            if (!icon.session_ended()) tray.system_quit();
            return {};
        }
        TRY(check_win32(got != -1, texts::system::INTERFACE_FAILED));
        TranslateMessage(&message);
        DispatchMessageW(&message);
        if (icon.gave_up())
            return std::unexpected(icon_failure(UserError(texts::system::ICON_REFUSED)));

        wake.posted.store(false);
        if (tray.take_events(face) == TrayPass::Leave) return {};
        tray.apply_tooltip(face);

        auto activated = take_activation(activation);
        if (!activated) return fail(texts::system::ACTIVATION_FAILED, activated.error());
        tray.after_activation_check(*activated, face);

        auto& answers = icon.answers();
        while (!answers.empty()) {
            tray.answer(answers.front());
            answers.pop_front();
        }

        auto& clicks = icon.clicks();
        while (!clicks.empty()) {
            MenuItem item = clicks.front();
            clicks.pop_front();
            if (auto handled = tray.click(item, face); !handled) return handled;
        }
    }
}

}  // namespace

Result<void> run_tray(Sender<TrayCommand> commands, Receiver<ControllerEvent> events,
                      bool show_on_start) {
    OwnedHandle activation = TRY(open_activation_event());
    TrayLoop tray(std::move(commands), std::move(events), show_on_start);
    NotifyIcon icon;
    if (auto created = icon.create(tray.menu()); !created) return created;
    icon.serve_session_end(&tray);
    auto title = to_wide(ACTIVATION_WINDOW);
    if (!title || !SetWindowTextW(icon.window(), title->c_str()))
        return fail(texts::system::INTERFACE_REGISTER_FAILED, last_windows_error());

    ThreadTimer timer;
    if (!timer.created()) return fail(texts::system::INTERFACE_START_FAILED);

    auto wake = std::make_shared<Wake>();
    wake->window.store(icon.window());
    tray.events().set_waker([wake] {
        if (!wake->posted.exchange(true)) PostMessageW(wake->window.load(), WAKE_MESSAGE, 0, 0);
    });
    // Events sent before the waker was in place are looked at on the first pass, now.
    PostMessageW(icon.window(), WAKE_MESSAGE, 0, 0);
    Result<void> outcome = message_loop(tray, icon, activation, *wake);
    tray.events().set_waker(nullptr);
    return outcome;
}

}  // namespace tarvo
