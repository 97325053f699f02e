// The Win32 side of the system services, for real under Wine.

#include <gtest/gtest.h>
// winsock2.h must come before anything that pulls in windows.h.
#include <winsock2.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <optional>
#include <string>

#include "../platform/support/foreign_blob.h"
#include "../platform/support/temp_folder.h"
#include "support/child_process.h"
#include "platform/autostart.h"
#include "platform/instance.h"
#include "platform/protect.h"
#include "platform/session.h"
#include "platform/system_error.h"
#include "texts/system.h"
#include "windows/handles.h"
#include "windows/user_security.h"

namespace tarvo {
namespace {

// The short form every refused unprotect is expected to give, whatever the cause.
constexpr const char* REFUSED = texts::system::PROTECT_FAILED;

// Asio opens its sockets inheritable (without WSA_FLAG_NO_HANDLE_INHERIT): a listener or a
// connection that is not made otherwise would go to any child started with inheritance.
TEST(Sockets, NoChildInheritsAListenerOrAConnection) {
    // Winsock must be started before WSASocketW; MAKEWORD(2, 2) asks for version 2.2.
    WSADATA data{};
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    for (bool listener : {true, false}) {
        // Made without WSA_FLAG_NO_HANDLE_INHERIT, so the socket starts inheritable and the test
        // shows that the functions clear the flag.
        SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
        ASSERT_NE(s, INVALID_SOCKET);
        auto made = listener ? prepare_listener_socket(static_cast<std::intptr_t>(s))
                             : keep_socket_from_children(static_cast<std::intptr_t>(s));
        EXPECT_TRUE(made) << made.error().full_form();
        // Preset to the inherit flag, so a failed query could never pass the check below as a
        // zero.
        DWORD flags = HANDLE_FLAG_INHERIT;
        EXPECT_TRUE(GetHandleInformation(reinterpret_cast<HANDLE>(s), &flags));
        EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u) << (listener ? "listener" : "connection");
        // Each socket is closed in its own pass; the single WSACleanup after the loop matches the
        // single WSAStartup.
        closesocket(s);
    }
    WSACleanup();
}

// The hand-off's private namespace is bound to this SID and admits it alone: the SID must be
// the token's own, and the descriptor must grant nothing to anyone else.
TEST(UserSecurity, TheOwnerOnlyDescriptorAdmitsTheProcesssUserAlone) {
    // The SID comes back as text, whose standard form begins "S-1-".
    auto sid_text = current_user_sid();
    ASSERT_TRUE(sid_text.has_value()) << sid_text.error().full_form();
    ASSERT_TRUE(sid_text->starts_with(L"S-1-"));

    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    // Owning the token closes it even when a later ASSERT ends the test early.
    OwnedHandle token_owner = own_handle(token);
    // Aligned for TOKEN_USER because the buffer's start is read as that structure at the EqualSid
    // below.
    alignas(TOKEN_USER) BYTE user[256];
    DWORD size = 0;
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, user, sizeof user, &size));
    PSID sid = nullptr;
    // The text is turned back into a binary SID and compared with the token's own user, so a text
    // naming some other account fails.
    ASSERT_TRUE(ConvertStringSidToSidW(sid_text->c_str(), &sid));
    EXPECT_TRUE(EqualSid(sid, reinterpret_cast<TOKEN_USER*>(user)->User.Sid));

    auto descriptor = owner_only_security(*sid_text);
    ASSERT_TRUE(descriptor.has_value()) << descriptor.error().full_form();
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(descriptor->get(), &control, &revision));
    // A protected DACL takes no entries inherited from a parent, so only the entries checked below
    // apply.
    EXPECT_TRUE(control & SE_DACL_PROTECTED);
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor->get(), &present, &dacl, &defaulted));
    ASSERT_TRUE(present);
    ASSERT_NE(dacl, nullptr);
    // Exactly one entry: any second one would grant or shape access for someone else.
    ASSERT_EQ(dacl->AceCount, 1);
    void* entry = nullptr;
    ASSERT_TRUE(GetAce(dacl, 0, &entry));
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(allowed->Mask, static_cast<ACCESS_MASK>(GENERIC_ALL));
    // The SID is stored inside the entry starting at SidStart, so its address is the SID itself.
    EXPECT_TRUE(EqualSid(reinterpret_cast<PSID>(&allowed->SidStart), sid));
    // ConvertStringSidToSidW allocated the SID; LocalFree releases it.
    LocalFree(sid);

    // Text that is not a SID must be refused rather than give a descriptor.
    EXPECT_FALSE(owner_only_security(L"S-1-não-é-um-sid").has_value());
}

TEST(Dpapi, RoundTripKeepsEveryByte) {
    // Empty input, JSON with accents and escapes, bytes with a NUL and 0xff (the length 3 keeps
    // the NUL), and 10000 bytes.
    for (std::string plain : {std::string(), std::string("{\"client_id\":\"ção \\\"x\\\"\"}"),
                              std::string("\0\x01\xff", 3), std::string(10000, 'z')}) {
        auto blob = protect_data(as_bytes(plain));
        ASSERT_TRUE(blob) << blob.error().full_form();
        // The plain text must not appear in the blob; only the JSON case carries the marker, the
        // others pass trivially.
        EXPECT_EQ(std::string(as_text(*blob)).find("client_id"), std::string::npos);
        auto back = unprotect_data(*blob);
        ASSERT_TRUE(back) << back.error().full_form();
        EXPECT_EQ(as_text(*back), plain);
    }
}

TEST(Dpapi, TamperedOrForeignBlobIsRefusedWithTheSystemError) {
    auto blob = protect_data(as_bytes("segredo")).value();
    // Empty, one byte short, half a blob, first or last byte flipped, and a blob protected for
    // another user.
    std::vector<std::vector<std::uint8_t>> bad;
    bad.push_back({});
    bad.emplace_back(blob.begin(), blob.end() - 1);
    bad.emplace_back(blob.begin(), blob.begin() + blob.size() / 2);
    for (std::size_t at : {std::size_t{0}, blob.size() - 1}) {
        auto flipped = blob;
        // XOR with 0xff flips every bit of that byte.
        flipped[at] ^= 0xff;
        bad.push_back(flipped);
    }
    bad.push_back(test::protect_for_another_user(as_bytes("segredo")));
    for (const auto& candidate : bad) {
        auto result = unprotect_data(candidate);
        ASSERT_FALSE(result) << "size " << candidate.size();
        EXPECT_EQ(result.error().short_form(), REFUSED);
        // The second link of the chain carries the system's own text with its code.
        ASSERT_EQ(result.error().chain().size(), 2u);
        EXPECT_NE(result.error().chain()[1].find("(os error "), std::string::npos)
            << result.error().full_form();
    }
}

// Runs tarvo_drive.exe with `arguments`; its exit code, or nothing when it did not end.
std::optional<DWORD> run_tarvo_drive(const std::wstring& arguments) {
    // Started from the folder holding the tests; wait returns nothing if the child has not ended
    // within 60 seconds, which then fails the comparison with 0.
    test::ChildProcess child(test::program_beside_tests(L"tarvo_drive.exe"), arguments);
    // The second start may ask our window for its title, so our messages keep flowing.
    return child.wait(60000, true);
}

class SingleInstance : public ::testing::Test {
  protected:
    void SetUp() override {
        // The names must be free: the test becomes the running copy, and primary_ keeps them held
        // for the whole test.
        auto role = acquire_instance({"tests.exe"});
        ASSERT_TRUE(role) << role.error().full_form();
        ASSERT_TRUE(std::holds_alternative<Primary>(*role)) << "another copy holds the names";
        primary_ = std::move(std::get<Primary>(*role));
        auto event = open_activation_event();
        ASSERT_TRUE(event);
        tray_event_ = std::move(*event);
        // A signal left over from an earlier run would make every later check read one signal too
        // many.
        ASSERT_EQ(take_activation(tray_event_), false);
    }
    std::optional<Primary> primary_;
    OwnedHandle tray_event_;
};

TEST_F(SingleInstance, LaterStartSignalsUnlessBackground) {
    struct Case {
        std::vector<std::string> args;
        bool signals;
    };
    // Only an exact, case-sensitive "--background" keeps the later start quiet, wherever it
    // stands, even as the only argument.
    for (const auto& c : std::vector<Case>{{{"p"}, true},
                                           {{"p", "--background"}, false},
                                           {{"p", "a", "--background", "b"}, false},
                                           {{"--background"}, false},
                                           {{"p", "--backgroundx"}, true},
                                           {{"p", "--Background"}, true}}) {
        auto role = acquire_instance(c.args);
        ASSERT_TRUE(role) << role.error().full_form();
        // Each later start finds the names held, signals or not, and returns at once.
        EXPECT_TRUE(std::holds_alternative<AlreadyRunning>(*role));
        EXPECT_EQ(take_activation(tray_event_), c.signals) << ::testing::PrintToString(c.args);
    }
    // Two signals between two looks: the auto-reset event pops the menu up once.
    ASSERT_TRUE(acquire_instance({"p"}));
    ASSERT_TRUE(acquire_instance({"p"}));
    // Both signals set one auto-reset event, so the first look takes it and the second finds it
    // reset.
    EXPECT_EQ(take_activation(tray_event_), true);
    EXPECT_EQ(take_activation(tray_event_), false);
}

TEST_F(SingleInstance, SecondProgramStartSignalsTheFirstAndEndsWithZero) {
    // The running copy's window, so that the second start may grant it the foreground.
    HWND window = CreateWindowExW(0, L"STATIC", L"TarvoDrive.Activation", WS_OVERLAPPED, 0, 0, 10,
                                  10, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    EXPECT_EQ(run_tarvo_drive(L""), 0u);
    EXPECT_EQ(take_activation(tray_event_), true);
    EXPECT_EQ(run_tarvo_drive(L" --skip-update --background"), 0u);
    EXPECT_EQ(take_activation(tray_event_), false);
    // Destroyed before the last start, so that start runs with no window of that title.
    if (window) DestroyWindow(window);
    // Without a window of that title the signal still goes out.
    EXPECT_EQ(run_tarvo_drive(L" --skip-update"), 0u);
    EXPECT_EQ(take_activation(tray_event_), true);
}

TEST_F(SingleInstance, NamesGoWithTheRunningCopy) {
    // All three handles are closed, so no handle keeps the names alive and a fresh start takes
    // them even with --background.
    primary_->mutex.close();
    primary_->activation_event.close();
    tray_event_.close();
    auto role = acquire_instance({"p", "--background"});
    ASSERT_TRUE(role);
    EXPECT_TRUE(std::holds_alternative<Primary>(*role));
}

// A start of tarvo_drive.exe that ends in a message box: the box's texts are read, the box is
// closed with OK, and the exit code is returned.
struct BoxedRun {
    std::vector<std::wstring> texts;
    std::optional<DWORD> exit_code;

    // Matched by prefix, since each message ends with details that vary.
    bool shows(std::wstring_view start) const {
        for (const auto& text : texts)
            if (text.starts_with(start)) return true;
        return false;
    }
};

// SMTO_ABORTIFHUNG and the 2-second limit keep a hung child from stalling the test; on a timeout
// the zeroed buffer adds an empty text.
BOOL CALLBACK collect_text(HWND child, LPARAM into) {
    wchar_t text[1024] = {};
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(child, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG,
                        2000, &ignored);
    // Returning TRUE keeps the enumeration going over every control of the box.
    reinterpret_cast<std::vector<std::wstring>*>(into)->push_back(text);
    return TRUE;
}

BoxedRun run_until_message_box(const std::filesystem::path& local_app_data,
                               const std::wstring& arguments) {
    BoxedRun outcome;
    // Set in this process before the child starts, which is expected to take its data folder from
    // it.
    SetEnvironmentVariableW(L"LOCALAPPDATA", local_app_data.c_str());
    test::ChildProcess child(test::program_beside_tests(L"tarvo_drive.exe"), arguments);
    if (!child.started()) return outcome;
    // One 60-second deadline covers both the search for the box and the wait for its text.
    auto deadline = GetTickCount64() + 60000;
    HWND box = nullptr;
    while (!box && GetTickCount64() < deadline &&
           WaitForSingleObject(child.handle(), 50) == WAIT_TIMEOUT) {
        // "#32770" is the dialog class message boxes use; the owner check skips same-titled boxes
        // of other processes.
        for (HWND candidate = FindWindowExW(nullptr, nullptr, L"#32770", L"Tarvo Drive"); candidate;
             candidate = FindWindowExW(nullptr, candidate, L"#32770", L"Tarvo Drive")) {
            DWORD owner = 0;
            GetWindowThreadProcessId(candidate, &owner);
            if (owner == child.id()) box = candidate;
        }
    }
    if (box) {
        // The box exists before its dialog procedure has filled the controls in; under load the
        // first look can find them all empty, so look again until the box is shown with its text.
        while (GetTickCount64() < deadline) {
            outcome.texts.clear();
            EnumChildWindows(box, collect_text, reinterpret_cast<LPARAM>(&outcome.texts));
            bool filled =
                std::ranges::any_of(outcome.texts, [](const auto& t) { return !t.empty(); });
            if (filled && IsWindowVisible(box)) break;
            // Stops when the child ends, which leaves no box to read.
            if (WaitForSingleObject(child.handle(), 50) != WAIT_TIMEOUT) break;
        }
        // Posted, not sent, so the test never blocks on the child; IDOK closes the box as if OK
        // were pressed.
        PostMessageW(box, WM_COMMAND, IDOK, 0);
    }
    // Nothing when the child has not ended within 30 seconds.
    outcome.exit_code = child.wait(30000);
    return outcome;
}

class ProgramStart : public ::testing::Test {
  protected:
    void SetUp() override {
        // A zero length means the variable was not set, so TearDown removes it rather than
        // restoring an empty value.
        saved_length_ = GetEnvironmentVariableW(L"LOCALAPPDATA", saved_, MAX_PATH);
        // The folder the program is expected to use under LOCALAPPDATA, which the runs point at
        // profile_.
        data_dir_ = profile_.path() / L"Tarvo" / L"Drive";
        std::filesystem::create_directories(data_dir_);
    }
    void TearDown() override {
        SetEnvironmentVariableW(L"LOCALAPPDATA", saved_length_ ? saved_ : nullptr);
    }
    test::TempFolder profile_;
    std::filesystem::path data_dir_;
    wchar_t saved_[MAX_PATH] = {};
    DWORD saved_length_ = 0;
};

TEST_F(ProgramStart, SessionLockHeldElsewhereIsShownAndEndsWithZero) {
    // Holding the lock in this process makes the child find it taken.
    auto held = open_session_lock(data_dir_);
    ASSERT_TRUE(held);
    auto run = run_until_message_box(profile_.path(), L" --skip-update");
    EXPECT_TRUE(run.shows(L"O Tarvo Drive já está aberto em outra sessão deste usuário: "))
        << ::testing::PrintToString(run.texts);
    EXPECT_EQ(run.exit_code, 0u);
}

TEST_F(ProgramStart, DamagedAccountIsShownAndLeftUntouched) {
    // A five-byte file that cannot be a valid protected blob.
    const auto file = data_dir_ / L"account.bin";
    const std::vector<std::uint8_t> damaged = {1, 2, 3, 4, 5};
    test::write_bytes(file, damaged);
    auto run = run_until_message_box(profile_.path(), L"");
    EXPECT_TRUE(run.shows(L"Não foi possível proteger ou recuperar a credencial do Windows.: "))
        << ::testing::PrintToString(run.texts);
    EXPECT_EQ(run.exit_code, 0u);
    // The damaged file must stay byte for byte, not be deleted or overwritten.
    EXPECT_EQ(test::read_bytes(file), damaged);
}

TEST(Session, LockIsHeldWithoutSharing) {
    test::TempFolder data;
    auto held = open_session_lock(data.path());
    ASSERT_TRUE(held) << held.error().full_form();
    auto second = open_session_lock(data.path());
    // The lock is opened without sharing, so even this same process cannot open it twice; error 32
    // is ERROR_SHARING_VIOLATION.
    ASSERT_FALSE(second);
    EXPECT_NE(second.error().full_form().find("(os error 32)"), std::string::npos)
        << second.error().full_form();
    // Once the first holder closes, the lock can be taken again.
    held->close();
    EXPECT_TRUE(open_session_lock(data.path()));
}

TEST(Session, DataFolderComesFromLocalAppData) {
    wchar_t saved[MAX_PATH];
    DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", saved, MAX_PATH);
    SetEnvironmentVariableW(L"LOCALAPPDATA", L"C:\\Perfil\\Dados de Aplicação");
    EXPECT_EQ(local_app_data().value(), std::filesystem::path(L"C:\\Perfil\\Dados de Aplicação"));
    SetEnvironmentVariableW(L"LOCALAPPDATA", nullptr);
    auto missing = local_app_data();
    ASSERT_FALSE(missing);
    // With the variable unset the error is exactly that text, with no system detail added.
    EXPECT_EQ(missing.error().full_form(), texts::system::PROFILE_UNAVAILABLE);
    // Restored only when it was set before.
    if (length > 0) SetEnvironmentVariableW(L"LOCALAPPDATA", saved);

    test::TempFolder root;
    auto nested = root.path() / L"Tarvo" / L"Drive ção";
    // Makes the missing parents too, with a non-ASCII name among them.
    ASSERT_TRUE(create_folders(nested));
    EXPECT_TRUE(std::filesystem::is_directory(nested));
    EXPECT_TRUE(create_folders(nested)) << "existing folders are fine";
}

std::optional<std::wstring> run_value() {
    wchar_t data[4096];
    // RegGetValueW counts the buffer in bytes, not characters.
    DWORD size = sizeof data;
    LSTATUS status =
        RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                     L"TarvoDrive", RRF_RT_REG_SZ, nullptr, data, &size);
    // Any failure, a missing value included, reads as no value.
    if (status != ERROR_SUCCESS) return std::nullopt;
    return std::wstring(data);
}

TEST(Autostart, OnNamesThisExecutableWithBackgroundAndOffRemovesTheValue) {
    // Clears any value left by an earlier run, so the check starts from nothing.
    ASSERT_TRUE(set_autostart(false));
    ASSERT_TRUE(set_autostart(false));  // deleting a missing value succeeds
    EXPECT_FALSE(run_value().has_value());
    ASSERT_TRUE(set_autostart(true));
    wchar_t self[MAX_PATH];
    // The test binary's own path, which the Run value is expected to name in quotes.
    DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    EXPECT_EQ(run_value(), L"\"" + std::wstring(self, length) + L"\" --background");
    ASSERT_TRUE(set_autostart(false));
    EXPECT_FALSE(run_value().has_value());
}

}  // namespace
}  // namespace tarvo
