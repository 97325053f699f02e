// The tray's notification under Wine with a display: the text reaches the shell's balloon with
// the product's title, and the loop keeps running without a box to close.

#include <gtest/gtest.h>
#include <windows.h>

#include <future>
#include <string>
#include <thread>

#include "common/channel.h"
#include "platform/tray.h"
#include "windows/text.h"

namespace tarvo {
namespace {

constexpr ULONGLONG PATIENCE = 30000;

struct Found {
    std::wstring text;
    HWND window = nullptr;
};

// Wine shows a balloon as a visible tooltip window of its own shell; the tooltip answers
// WM_GETTEXT with the text it shows.
BOOL CALLBACK find_balloon(HWND window, LPARAM into) {
    auto& found = *reinterpret_cast<Found*>(into);
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    if (std::wstring_view(name) != L"tooltips_class32" || !IsWindowVisible(window)) return TRUE;
    wchar_t text[512] = {};
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(window, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG,
                        2000, &ignored);
    if (found.text == text) {
        found.window = window;
        return FALSE;
    }
    return TRUE;
}

HWND balloon_showing(const std::wstring& text) {
    const auto deadline = GetTickCount64() + PATIENCE;
    Found found{text};
    while (GetTickCount64() < deadline) {
        EnumWindows(find_balloon, reinterpret_cast<LPARAM>(&found));
        if (found.window) return found.window;
        Sleep(100);
    }
    return nullptr;
}

TEST(TrayNotification, ReachesTheShellsBalloonWithoutABox) {
    auto [command_sender, command_receiver] = make_channel<TrayCommand>();
    auto [event_sender, event_receiver] = make_channel<ControllerEvent>();
    const std::string text =
        "Não foi possível enviar Financeiro/2024/notas.pdf: o servidor recusou (403 AccessDenied).";

    auto watcher = std::async(std::launch::async, [&, events = std::move(event_sender)]() mutable {
        events.send(Status{"T: — conectado", true, true, false});
        events.send(Notification{text});
        HWND balloon = balloon_showing(to_wide(text).value());
        // The tray goes on: a later status still reaches it, and Quit ends it.
        events.send(Status{"T: — conectado", true, true, false});
        events.send(Quit{});
        return balloon != nullptr;
    });
    auto outcome = run_tray(std::move(command_sender), std::move(event_receiver), false);
    EXPECT_TRUE(outcome) << (outcome ? "" : outcome.error().full_form());
    EXPECT_TRUE(watcher.get()) << "no balloon showed the notification";
    EXPECT_FALSE(command_receiver.try_recv()) << "a notification sends no command";
}

}  // namespace
}  // namespace tarvo
