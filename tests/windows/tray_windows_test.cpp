// The shipped tarvo_drive.exe as a tray program under Wine with a display: its window, icon,
// menu, About box, Sair, a controller failure, and the resources of the file.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "../platform/support/temp_folder.h"
#include "account/account.h"
#include "build_config.h"
#include "support/child_process.h"
#include "support/window_text.h"
#include "texts/app.h"
#include "texts/tray.h"
#include "tray_model/tray_icon.h"
#include "tray_model/tray_menu.h"
#include "windows/text.h"

namespace tarvo {
namespace {

using test::ChildProcess;
using test::program_beside_tests;

constexpr DWORD PATIENCE = 60000;

// Polls `found` every 50 ms until it gives a window or `patience` runs out.
HWND wait_for_window(const std::function<HWND()>& found, DWORD patience = PATIENCE) {
    const auto deadline = GetTickCount64() + patience;
    for (;;) {
        if (HWND window = found()) return window;
        if (GetTickCount64() >= deadline) return nullptr;
        Sleep(50);
    }
}

DWORD process_of(HWND window) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    return process;
}

// A top-level window of class `class_name` (and `title`, when given) that belongs to `process`
// and, when asked, is visible.
HWND window_of(DWORD process, const wchar_t* class_name, const wchar_t* title, bool visible) {
    for (HWND window = FindWindowExW(nullptr, nullptr, class_name, title); window;
         window = FindWindowExW(nullptr, window, class_name, title))
        if (process_of(window) == process && (!visible || IsWindowVisible(window))) return window;
    return nullptr;
}

HWND popup_menu_of(DWORD process) {
    return window_of(process, L"#32768", nullptr, true);
}

// The texts of the box's controls once it is shown with them filled in (its dialog procedure
// fills them after the window exists); the box is then closed with OK.
std::vector<std::wstring> read_and_close_box(HWND box) {
    std::vector<std::wstring> texts;
    const auto deadline = GetTickCount64() + PATIENCE;
    while (GetTickCount64() < deadline) {
        texts.clear();
        EnumChildWindows(box, test::collect_text, reinterpret_cast<LPARAM>(&texts));
        if (!texts.empty() && IsWindowVisible(box)) break;
        Sleep(50);
    }
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    return texts;
}

HWND message_box_of(DWORD process) {
    return wait_for_window([&] { return window_of(process, L"#32770", L"Tarvo Drive", true); });
}

std::wstring wide(std::string_view text) {
    return to_wide(text).value();
}

// A user's profile with tarvo_drive.exe started in it.
class TrayProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_length_ = GetEnvironmentVariableW(L"LOCALAPPDATA", saved_, MAX_PATH);
        SetEnvironmentVariableW(L"LOCALAPPDATA", profile_.path().c_str());
        data_dir_ = profile_.path() / L"Tarvo" / L"Drive";
        std::filesystem::create_directories(data_dir_);
    }
    void TearDown() override {
        SetEnvironmentVariableW(L"LOCALAPPDATA", saved_length_ ? saved_ : nullptr);
    }

    // Starts the running copy and waits for its window.
    void start(const std::wstring& arguments) {
        program_.emplace(program_beside_tests(L"tarvo_drive.exe"), arguments);
        ASSERT_TRUE(program_->started());
        window_ = wait_for_window([&] {
            HWND window = FindWindowW(nullptr, L"TarvoDrive.Activation");
            return window && process_of(window) == program_->id() ? window : nullptr;
        });
        ASSERT_NE(window_, nullptr) << "no window titled TarvoDrive.Activation";
    }

    // A second start, as the user opening the program again; it ends at once with 0.
    void start_again(const std::wstring& arguments) {
        ChildProcess second(program_beside_tests(L"tarvo_drive.exe"), arguments);
        EXPECT_EQ(second.wait(PATIENCE, true), 0u) << "second start" << arguments.size();
    }

    HWND pop_up_by_second_start() {
        start_again(L" --skip-update");
        return wait_for_window([&] { return popup_menu_of(program_->id()); });
    }

    // Picks the entry `from_bottom` places above the menu's last one with the keyboard, as a
    // user would: Up from no selection goes to the last entry.
    void choose_from_bottom(HWND popup, int from_bottom) {
        for (int i = 0; i <= from_bottom; ++i) PostMessageW(popup, WM_KEYDOWN, VK_UP, 0);
        PostMessageW(popup, WM_KEYDOWN, VK_RETURN, 0);
    }

    test::TempFolder profile_;
    std::filesystem::path data_dir_;
    std::optional<ChildProcess> program_;
    HWND window_ = nullptr;
    wchar_t saved_[MAX_PATH] = {};
    DWORD saved_length_ = 0;
};

// Wine's own notification area (there is no desktop tray on Xvfb) shows each icon as a window
// of its own, "__winex11_tray_icon", inside its tray window.
BOOL CALLBACK count_icon_window(HWND window, LPARAM counter) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    if (std::wstring_view(name) == L"__winex11_tray_icon")
        ++*reinterpret_cast<std::size_t*>(counter);
    return TRUE;
}

BOOL CALLBACK count_icons_below(HWND top, LPARAM counter) {
    count_icon_window(top, counter);
    EnumChildWindows(top, count_icon_window, counter);
    return TRUE;
}

// Class names of every top-level window and, in brackets, of its children: what a failure shows.
std::string window_classes() {
    std::wstring out;
    EnumWindows(
        [](HWND top, LPARAM into) {
            auto& text = *reinterpret_cast<std::wstring*>(into);
            wchar_t name[64] = {};
            GetClassNameW(top, name, 64);
            text += name;
            text += L"[";
            EnumChildWindows(
                top,
                [](HWND child, LPARAM list) {
                    wchar_t child_name[64] = {};
                    GetClassNameW(child, child_name, 64);
                    *reinterpret_cast<std::wstring*>(list) += std::wstring(child_name) + L" ";
                    return TRUE;
                },
                into);
            text += L"] ";
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&out));
    return from_wide(out);
}

std::size_t icons_shown() {
    std::size_t count = 0;
    EnumWindows(count_icons_below, reinterpret_cast<LPARAM>(&count));
    return count;
}

TEST_F(TrayProgram, WindowIconMenuAboutAndSair) {
    const std::size_t icons_before = icons_shown();
    ASSERT_NO_FATAL_FAILURE(start(L" --background --skip-update"));

    // An ordinary hidden top-level window, not a message-only one.
    EXPECT_FALSE(IsWindowVisible(window_));
    EXPECT_EQ(GetAncestor(window_, GA_PARENT), GetDesktopWindow());
    const auto deadline = GetTickCount64() + PATIENCE;
    while (icons_shown() <= icons_before && GetTickCount64() < deadline) Sleep(50);
    EXPECT_EQ(icons_shown(), icons_before + 1)
        << "the notification icon was not added: " << window_classes();

    // Started in the background: the menu does not pop up by itself, nor for a background start.
    start_again(L" --background --skip-update");
    Sleep(1000);  // five timer ticks
    EXPECT_EQ(popup_menu_of(program_->id()), nullptr);

    HWND popup = pop_up_by_second_start();
    ASSERT_NE(popup, nullptr) << "a second start did not pop the menu up";
    choose_from_bottom(popup, 1);  // Sobre
    HWND about = message_box_of(program_->id());
    ASSERT_NE(about, nullptr) << "no About box";
    const auto shown = read_and_close_box(about);
    const std::wstring expected = wide(texts::tray::about(APP_VERSION));
    EXPECT_NE(std::ranges::find(shown, expected), shown.end()) << ::testing::PrintToString(shown);
    EXPECT_EQ(wide(about_text()), expected);

    popup = pop_up_by_second_start();
    ASSERT_NE(popup, nullptr);
    choose_from_bottom(popup, 0);  // Sair
    EXPECT_EQ(program_->wait(PATIENCE), 0u) << "Sair did not end the program with 0";
    EXPECT_EQ(FindWindowW(nullptr, L"TarvoDrive.Activation"), nullptr);
    const auto gone = GetTickCount64() + 10000;
    while (icons_shown() > icons_before && GetTickCount64() < gone) Sleep(50);
    EXPECT_EQ(icons_shown(), icons_before) << "the icon outlived the program";
}

// With nothing open or uploading the end of the session is never held up, and when it comes
// the program stops and ends with 0. (With files pending it answers FALSE and shows
// "Enviando N arquivo(s) para o Tarvo Drive…"; that needs a mounted drive with uploads, and
// Wine 8 cannot read a block reason back: ShutdownBlockReasonQuery is not implemented.)
TEST_F(TrayProgram, TheEndOfTheSessionIsNotHeldUpWithNothingPendingAndEndsTheProgram) {
    ASSERT_NO_FATAL_FAILURE(start(L" --background --skip-update"));
    Sleep(500);
    DWORD_PTR answer = 0;
    ASSERT_NE(SendMessageTimeoutW(window_, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF,
                                  SMTO_ABORTIFHUNG, 10000, &answer),
              0);
    EXPECT_EQ(answer, static_cast<DWORD_PTR>(TRUE));
    const auto asked = GetTickCount64();
    ASSERT_NE(SendMessageTimeoutW(window_, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG,
                                  10000, &answer),
              0);
    EXPECT_LT(GetTickCount64() - asked, 10000u);
    EXPECT_EQ(program_->wait(PATIENCE), 0u) << "the end of the session did not end the program";
}

TEST_F(TrayProgram, ControllerFailureReachesAnErrorBoxWithItsOwnText) {
    // A saved connection for another service: the controller refuses it at its first Connect.
    Account account;
    account.client_id = SecretString("cliente");
    account.credential = Credential{
        SecretString("0123456789abcdef0123456789abcdef0123"),
        SecretString("ffffffff-0000-1111-2222-333333333333"), SecretString("segredo"),
        SecretString("https://outro.example/api/files/s3"), SecretString("user@example.com")};
    ASSERT_TRUE(save_account(data_dir_, account));
    ASSERT_NO_FATAL_FAILURE(start(L" --background --skip-update"));
    HWND box = message_box_of(program_->id());
    ASSERT_NE(box, nullptr);
    const auto shown = read_and_close_box(box);
    EXPECT_NE(std::ranges::find(shown, wide(texts::app::SAVED_SERVER_MISMATCH)), shown.end())
        << ::testing::PrintToString(shown);
    // The system asking the window to close ends the program as Sair does.
    Sleep(500);
    PostMessageW(window_, WM_CLOSE, 0, 0);
    EXPECT_EQ(program_->wait(PATIENCE), 0u);
}

// The executable as Explorer reads it: manifest, version and icon.
class Resources : public ::testing::Test {
  protected:
    void SetUp() override {
        module_ = LoadLibraryExW(path_.c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(module_, nullptr) << GetLastError();
    }
    void TearDown() override {
        if (module_) FreeLibrary(module_);
    }
    std::wstring path_ = program_beside_tests(L"tarvo_drive.exe");
    HMODULE module_ = nullptr;
};

TEST_F(Resources, ManifestAsksForPerMonitorDpiCommonControlsSixLongPathsAndNoElevation) {
    HRSRC found = FindResourceW(module_, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(found, nullptr);
    const char* bytes = static_cast<const char*>(LockResource(LoadResource(module_, found)));
    const std::string manifest(bytes, SizeofResource(module_, found));
    for (const char* part :
         {"<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"
          "PerMonitorV2",
          "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
          "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",
          "<requestedExecutionLevel level=\"asInvoker\"",
          "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true"
          "</longPathAware>"})
        EXPECT_NE(manifest.find(part), std::string::npos) << part;
}

std::wstring version_string(const std::vector<std::uint8_t>& info, const wchar_t* name) {
    wchar_t* value = nullptr;
    UINT length = 0;
    std::wstring key = std::wstring(L"\\StringFileInfo\\041604B0\\") + name;
    if (!VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &length))
        return L"(missing)";
    return std::wstring(value, length > 0 ? length - 1 : 0);
}

TEST_F(Resources, VersionNamesTheProductAndItsVersion) {
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(path_.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<std::uint8_t> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(path_.c_str(), 0, size, info.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, (0u << 16) | 1u);
    EXPECT_EQ(fixed->dwFileVersionLS, 4u << 16);
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(version_string(info, L"ProductName"), L"Tarvo Drive");
    EXPECT_EQ(version_string(info, L"FileDescription"), L"Tarvo Drive");
    EXPECT_EQ(version_string(info, L"ProductVersion"), wide(APP_VERSION));
    EXPECT_EQ(version_string(info, L"FileVersion"), wide(APP_VERSION));
    EXPECT_EQ(version_string(info, L"OriginalFilename"), L"tarvo_drive.exe");
}

TEST_F(Resources, ApplicationIconIsTheTrayPictureWithItsAlpha) {
    HICON icon = static_cast<HICON>(
        LoadImageW(module_, MAKEINTRESOURCEW(1), IMAGE_ICON, 32, 32, LR_DEFAULTCOLOR));
    ASSERT_NE(icon, nullptr) << GetLastError();
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    BITMAPINFO header{};
    header.bmiHeader.biSize = sizeof header.bmiHeader;
    header.bmiHeader.biWidth = 32;
    header.bmiHeader.biHeight = -32;
    header.bmiHeader.biPlanes = 1;
    header.bmiHeader.biBitCount = 32;
    header.bmiHeader.biCompression = BI_RGB;
    std::vector<std::uint8_t> bgra(32 * 32 * 4);
    HDC screen = GetDC(nullptr);
    int rows = GetDIBits(screen, info.hbmColor, 0, 32, bgra.data(), &header, DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyIcon(icon);
    ASSERT_EQ(rows, 32);
    const auto pixels = tray_icon_pixels();
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        ASSERT_EQ(bgra[i + 3], pixels[i + 3]) << "alpha at pixel " << i / 4;
        if (pixels[i + 3] == 0) continue;
        ASSERT_EQ(bgra[i + 2], pixels[i]) << "red at pixel " << i / 4;
        ASSERT_EQ(bgra[i + 1], pixels[i + 1]) << "green at pixel " << i / 4;
        ASSERT_EQ(bgra[i], pixels[i + 2]) << "blue at pixel " << i / 4;
    }
}

// Explorer, the taskbar and the title bar each take the image of their own size from the icon's
// group; a missing size is scaled from another and blurs.
TEST_F(Resources, ApplicationIconHoldsEachSizeWithItsOwnPicture) {
    HRSRC found = FindResourceW(module_, MAKEINTRESOURCEW(1), RT_GROUP_ICON);
    ASSERT_NE(found, nullptr) << GetLastError();
    const auto* group =
        static_cast<const std::uint8_t*>(LockResource(LoadResource(module_, found)));
    ASSERT_NE(group, nullptr);
    const DWORD group_size = SizeofResource(module_, found);
    ASSERT_GE(group_size, 6u);
    const unsigned count = group[4] | group[5] << 8;
    // GRPICONDIRENTRY: 14 bytes, the width first (0 for 256).
    ASSERT_GE(group_size, 6u + 14u * count);
    std::vector<unsigned> sides;
    for (unsigned i = 0; i < count; ++i)
        sides.push_back(group[6 + 14 * i] == 0 ? 256 : group[6 + 14 * i]);
    for (unsigned side : {16u, 20u, 24u, 32u, 48u, 256u}) {
        SCOPED_TRACE(side);
        EXPECT_NE(std::find(sides.begin(), sides.end(), side), sides.end())
            << "no image of this size";
        HICON icon = static_cast<HICON>(LoadImageW(module_, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                                   static_cast<int>(side), static_cast<int>(side),
                                                   LR_DEFAULTCOLOR));
        ASSERT_NE(icon, nullptr) << GetLastError();
        ICONINFO info{};
        ASSERT_TRUE(GetIconInfo(icon, &info));
        BITMAPINFO header{};
        header.bmiHeader.biSize = sizeof header.bmiHeader;
        header.bmiHeader.biWidth = static_cast<LONG>(side);
        header.bmiHeader.biHeight = -static_cast<LONG>(side);
        header.bmiHeader.biPlanes = 1;
        header.bmiHeader.biBitCount = 32;
        header.bmiHeader.biCompression = BI_RGB;
        std::vector<std::uint8_t> bgra(std::size_t{side} * side * 4);
        HDC screen = GetDC(nullptr);
        const int rows =
            GetDIBits(screen, info.hbmColor, 0, side, bgra.data(), &header, DIB_RGB_COLORS);
        ReleaseDC(nullptr, screen);
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
        DestroyIcon(icon);
        ASSERT_EQ(rows, static_cast<int>(side));
        // The image of that size, not another scaled: its alpha is the picture drawn at it.
        const auto pixels = icon_pixels(side);
        std::size_t differing = 0;
        for (std::size_t i = 0; i < pixels.size(); i += 4)
            differing += bgra[i + 3] != pixels[i + 3];
        EXPECT_EQ(differing, 0u);
    }
}

}  // namespace
}  // namespace tarvo
