// TarvoDriveSetup for real, in a Wine prefix made for this run (run_in_fresh_prefix.sh): a
// silent install with the switches the updater passes, the installed program in the
// background, a refused reinstall over the running copy, the update to the next release through
// the program's own hand-off (the service simulator publishes it), and the uninstall. The cases
// build on each other and run in this order.
#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <tlhelp32.h>

#include <chrono>
#include <cstdio>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "account/account.h"
#include "build_config.h"
#include "platform/instance.h"
#include "update/handoff.h"
#include "../support/window_text.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr DWORD EXIT_PROGRAM_RUNNING = 10;
constexpr DWORD EXIT_WINFSP_FAILED = 11;
const wchar_t* const UNINSTALL_KEY =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TarvoDrive";
const wchar_t* const RUN_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

std::wstring wide(std::string_view text) {
    return fs::path(std::u8string(text.begin(), text.end())).wstring();
}

std::string narrow(const std::wstring& text) {
    auto u8 = fs::path(text).u8string();
    return std::string(u8.begin(), u8.end());
}

// A path of the build machine as Wine shows it.
std::wstring from_build_machine(std::string_view unix_path) {
    std::wstring path = L"Z:" + wide(unix_path);
    for (auto& c : path)
        if (c == L'/') c = L'\\';
    return path;
}

std::wstring lower(std::wstring text) {
    for (auto& c : text) c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

// Wine reports some images in "\\?\" form.
std::wstring plain(std::wstring path) {
    if (path.starts_with(L"\\\\?\\")) path.erase(0, 4);
    return path;
}

fs::path known_folder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    fs::path result;
    if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path))) result = path;
    CoTaskMemFree(path);
    return result;
}

fs::path install_dir() {
    return known_folder(FOLDERID_LocalAppData) / L"Programs" / L"Tarvo Drive";
}

fs::path installed_program() {
    return install_dir() / L"tarvo_drive.exe";
}

fs::path data_dir() {
    wchar_t buffer[MAX_PATH] = {};
    GetEnvironmentVariableW(L"LOCALAPPDATA", buffer, MAX_PATH);
    return fs::path(buffer) / L"Tarvo" / L"Drive";
}

fs::path temporary_folder() {
    wchar_t buffer[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, buffer);
    return fs::path(buffer);
}

// The updater copies hand-offs leave in the temporary folder.
std::vector<fs::path> updater_folders() {
    std::vector<fs::path> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(temporary_folder(), error))
        if (entry.path().filename().wstring().starts_with(L"tarvo-drive-update-"))
            found.push_back(entry.path());
    return found;
}

fs::path shortcut() {
    return known_folder(FOLDERID_Programs) / L"Tarvo Drive.lnk";
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool wait_until(const std::function<bool()>& done, std::chrono::seconds patience) {
    const auto deadline = Clock::now() + patience;
    while (Clock::now() < deadline) {
        if (done()) return true;
        Sleep(200);
    }
    return done();
}

// Starts a command line; the process handle, or nothing.
HANDLE start(std::wstring command) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        ADD_FAILURE() << "CreateProcessW failed (" << GetLastError() << "): " << narrow(command);
        return nullptr;
    }
    CloseHandle(process.hThread);
    return process.hProcess;
}

// The exit code of a command line that ends within `patience`; nothing otherwise.
std::optional<DWORD> run(const std::wstring& command, DWORD patience = 180'000) {
    HANDLE process = start(command);
    if (!process) return std::nullopt;
    std::optional<DWORD> code;
    if (WaitForSingleObject(process, patience) == WAIT_OBJECT_0) {
        DWORD value = 0;
        if (GetExitCodeProcess(process, &value)) code = value;
    } else {
        TerminateProcess(process, 99);
        ADD_FAILURE() << "still running after " << patience << " ms: " << narrow(command);
    }
    CloseHandle(process);
    return code;
}

std::optional<std::wstring> registry_text(HKEY root, const wchar_t* key, const wchar_t* name,
                                          DWORD view = 0) {
    wchar_t buffer[2048] = {};
    DWORD size = sizeof buffer;
    if (RegGetValueW(root, key, name, RRF_RT_REG_SZ | view, nullptr, buffer, &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(buffer);
}

std::optional<DWORD> registry_number(HKEY root, const wchar_t* key, const wchar_t* name) {
    DWORD value = 0;
    DWORD size = sizeof value;
    if (RegGetValueW(root, key, name, RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

bool key_exists(HKEY root, const wchar_t* key) {
    HKEY handle = nullptr;
    if (RegOpenKeyExW(root, key, 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
    RegCloseKey(handle);
    return true;
}

// WinFsp's folder, as WinFsp registers it (32-bit view), when its DLL is there.
std::optional<fs::path> winfsp_folder() {
    auto folder = registry_text(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WinFsp", L"InstallDir",
                                RRF_SUBKEY_WOW6432KEY);
    if (!folder || !fs::exists(fs::path(*folder) / L"bin" / L"winfsp-x64.dll")) return std::nullopt;
    return fs::path(*folder);
}

// "major.minor.patch" of an executable's version resource.
std::string file_version(const fs::path& file) {
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
    if (size == 0) return "";
    std::vector<std::uint8_t> data(size);
    if (!GetFileVersionInfoW(file.c_str(), 0, size, data.data())) return "";
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length)) return "";
    return std::to_string(HIWORD(info->dwFileVersionMS)) + "." +
           std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
           std::to_string(HIWORD(info->dwFileVersionLS));
}

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every file below `folder`, relative path -> bytes; `skip` names top-level entries left out.
std::map<std::wstring, std::string> contents(const fs::path& folder,
                                             const std::vector<std::wstring>& skip = {}) {
    std::map<std::wstring, std::string> files;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
        const auto relative = fs::relative(it->path(), folder);
        const auto top = relative.begin()->wstring();
        if (std::find(skip.begin(), skip.end(), top) != skip.end()) continue;
        if (it->is_regular_file()) files[relative.wstring()] = read_text(it->path());
    }
    return files;
}

std::wstring image_of(DWORD id) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    if (!process) return L"";
    wchar_t image[MAX_PATH * 2] = {};
    DWORD size = MAX_PATH * 2;
    std::wstring result;
    if (QueryFullProcessImageNameW(process, 0, image, &size)) result = plain(image);
    CloseHandle(process);
    return result;
}

bool is_installed_program(DWORD id) {
    return lower(image_of(id)) == lower(installed_program().wstring());
}

std::vector<DWORD> installed_program_processes() {
    std::vector<DWORD> ids;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return ids;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry))
        if (is_installed_program(entry.th32ProcessID)) ids.push_back(entry.th32ProcessID);
    CloseHandle(snapshot);
    return ids;
}

// The installed program's tray is up: its activation window exists.
bool activation_window_shown() {
    for (HWND w = FindWindowExW(nullptr, nullptr, nullptr, nullptr); w;
         w = FindWindowExW(nullptr, w, nullptr, nullptr)) {
        wchar_t title[64] = {};
        GetWindowTextW(w, title, 64);
        if (std::wstring_view(title) != L"TarvoDrive.Activation") continue;
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        if (is_installed_program(owner)) return true;
    }
    return false;
}

void end_installed_program() {
    for (DWORD id : installed_program_processes()) {
        HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
        if (!process) continue;
        TerminateProcess(process, 1);
        WaitForSingleObject(process, 10'000);
        CloseHandle(process);
    }
}

fs::path shortcut_target(const fs::path& link) {
    fs::path target;
    IShellLinkW* shell_link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&shell_link))))
        return target;
    IPersistFile* file = nullptr;
    if (SUCCEEDED(shell_link->QueryInterface(IID_PPV_ARGS(&file)))) {
        wchar_t path[MAX_PATH] = {};
        if (SUCCEEDED(file->Load(link.c_str(), STGM_READ)) &&
            SUCCEEDED(shell_link->GetPath(path, MAX_PATH, nullptr, 0)))
            target = path;
        file->Release();
    }
    shell_link->Release();
    return target;
}

std::wstring installer_command(const std::wstring& extra = L"") {
    return L"\"" + from_build_machine(TARVO_TEST_INSTALLER) + L"\" " + wide(INSTALLER_SWITCHES) +
           extra;
}

std::size_t count_lines(const std::string& text, const std::string& line) {
    std::size_t n = 0;
    std::istringstream in(text);
    for (std::string each; std::getline(in, each);)
        n += (each == line || each.ends_with(line)) ? 1 : 0;
    return n;
}

// What keeps Notepad from reading a text right whatever it guesses, as words: a missing UTF-8
// byte order mark, a line not ended by CRLF, bytes that are not UTF-8. Empty when none.
std::vector<std::string> windows_text_faults(const std::string& bytes) {
    std::vector<std::string> faults;
    if (!bytes.starts_with("\xEF\xBB\xBF")) faults.push_back("no byte order mark");
    for (std::size_t at = bytes.find('\n'); at != std::string::npos; at = bytes.find('\n', at + 1))
        if (at == 0 || bytes[at - 1] != '\r') {
            faults.push_back("a line ends in LF alone");
            break;
        }
    if (!bytes.empty() && MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(),
                                              static_cast<int>(bytes.size()), nullptr, 0) == 0)
        faults.push_back("not UTF-8");
    return faults;
}

DWORD process_of(HWND window) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    return process;
}

// Every text shown in `window` and the windows inside it.
std::vector<std::wstring> texts_of(HWND window) {
    std::vector<std::wstring> texts;
    EnumChildWindows(window, test::collect_text, reinterpret_cast<LPARAM>(&texts));
    return texts;
}

bool shows(const std::vector<std::wstring>& texts, const std::wstring& part) {
    for (const auto& text : texts)
        if (text.find(part) != std::wstring::npos) return true;
    return false;
}

// A visible dialog of another process that shows `part` somewhere inside it, once it does.
HWND wizard_showing(const std::wstring& part, std::chrono::seconds patience) {
    HWND found = nullptr;
    wait_until(
        [&] {
            for (HWND w = FindWindowExW(nullptr, nullptr, L"#32770", nullptr); w;
                 w = FindWindowExW(nullptr, w, L"#32770", nullptr))
                if (process_of(w) != GetCurrentProcessId() && IsWindowVisible(w) &&
                    shows(texts_of(w), part)) {
                    found = w;
                    return true;
                }
            return false;
        },
        patience);
    return found;
}

// What a click on the wizard's main button (Avançar, Instalar, Desinstalar, Concluir) sends.
void click_main_button(HWND wizard) {
    PostMessageW(wizard, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(wizard, IDOK)));
}

// Unticks the finish page's box that would start the program.
BOOL CALLBACK untick_run_now(HWND child, LPARAM) {
    wchar_t text[256] = {};
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(child, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG,
                        2000, &ignored);
    if (std::wstring_view(text) == L"Abrir o Tarvo Drive agora")
        SendMessageTimeoutW(child, BM_SETCHECK, BST_UNCHECKED, 0, SMTO_ABORTIFHUNG, 2000, &ignored);
    return TRUE;
}

class Installer : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        // Shortcuts made in the prefix must not reach the build machine's own menus.
        RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Wine\\DllOverrides", L"winemenubuilder.exe",
                        REG_SZ, L"", sizeof(wchar_t));
    }
    static void TearDownTestSuite() {
        end_installed_program();
        CoUninitialize();
    }

    // The account and drive cache the installer must leave alone: a registered computer that
    // is not connected (so the program starts without signing in) and a file waiting upload.
    static void seed_user_data() {
        const auto dir = data_dir();
        fs::create_directories(dir / L"cache" / L"usuario-teste" / L"vfs" / L"pasta");
        Account account;
        account.client_id = SecretString("cliente-de-teste");
        account.redirect_uri = SecretString("http://127.0.0.1:49152/callback");
        ASSERT_TRUE(save_account(dir, account).has_value());
        std::ofstream(dir / L"cache" / L"usuario-teste" / L"vfs" / L"pasta" / L"pendente.txt",
                      std::ios::binary)
            << "a única cópia de um arquivo ainda não enviado";
    }
    // What of the data folder the program and the installer must not change.
    static std::map<std::wstring, std::string> user_data() {
        return contents(data_dir(), {L"tarvo-drive.log", L"tarvo-drive.log.1", L"updates",
                                     L"session.lock", L"rclone.log"});
    }

    static inline bool installed_ = false;
    static inline bool running_ = false;
    static inline std::map<std::wstring, std::string> user_data_;
};

TEST_F(Installer, InstallsSilentlyForTheUserWithWinFsp) {
    ASSERT_FALSE(winfsp_folder().has_value()) << "the prefix is not fresh";
    const auto start = Clock::now();
    // An unknown switch is ignored.
    auto code = run(installer_command(L" /LANG=pt /UNKNOWN"));
    std::printf("[ timing ] silent install with WinFsp's package: %.1f s\n", seconds_since(start));
    ASSERT_EQ(code, std::optional<DWORD>(0));
    installed_ = true;

    for (const wchar_t* file :
         {L"tarvo_drive.exe", L"signal_helper.exe", L"rclone.exe", L"LEIA-ME.txt", L"uninstall.exe",
          L"licenses\\README.txt", L"licenses\\rclone.txt", L"licenses\\winfsp.txt"})
        EXPECT_TRUE(fs::is_regular_file(install_dir() / file)) << narrow(file);
    EXPECT_EQ(file_version(installed_program()), std::string(APP_VERSION));
    EXPECT_NE(read_text(install_dir() / L"licenses" / L"README.txt").find("rclone.exe"),
              std::string::npos);
    // Every text Notepad opens reads right on any Windows.
    std::size_t texts = 0;
    for (const auto& entry : fs::recursive_directory_iterator(install_dir()))
        if (entry.path().extension() == L".txt") {
            ++texts;
            EXPECT_EQ(windows_text_faults(read_text(entry.path())), std::vector<std::string>{})
                << narrow(entry.path().wstring());
        }
    EXPECT_EQ(texts, 16u) << "LEIA-ME.txt and the licences folder's 15 texts";
    // The licence README speaks the user's language and names no path of the build machine.
    const std::string licences = read_text(install_dir() / L"licenses" / L"README.txt");
    for (const char* part : {"Licenças dos componentes", "Incluídos no tarvo_drive.exe",
                             "Na pasta do Tarvo Drive, ao lado do programa"})
        EXPECT_NE(licences.find(part), std::string::npos) << part;
    for (const char* part : {"/usr/share", "Debian", "Linked into"})
        EXPECT_EQ(licences.find(part), std::string::npos) << part;
    // The README is a short guide: how to connect, the menu, the start with Windows,
    // requirements and where to get help.
    const std::string guide = read_text(install_dir() / L"LEIA-ME.txt");
    for (const std::string& part :
         {std::string("Como conectar"), std::string("O menu (clique no ícone)"),
          std::string("Início com o Windows: depois da primeira conexão"),
          std::string("Requisitos"), std::string("Windows 10 ou Windows 11, de 64 bits"),
          "Ajuda: " + std::string(SERVICE_ORIGIN) + "/ajuda"})
        EXPECT_NE(guide.find(part), std::string::npos) << part;

    EXPECT_EQ(lower(shortcut_target(shortcut()).wstring()), lower(installed_program().wstring()));

    const auto uninstall = L"\"" + (install_dir() / L"uninstall.exe").wstring() + L"\"";
    EXPECT_EQ(registry_text(HKEY_CURRENT_USER, UNINSTALL_KEY, L"DisplayName"), L"Tarvo Drive");
    EXPECT_EQ(registry_text(HKEY_CURRENT_USER, UNINSTALL_KEY, L"DisplayVersion"),
              wide(APP_VERSION));
    EXPECT_EQ(registry_text(HKEY_CURRENT_USER, UNINSTALL_KEY, L"Publisher"), L"Tarvo");
    // Settings' "support" links: the service's site and its help page.
    EXPECT_EQ(registry_text(HKEY_CURRENT_USER, UNINSTALL_KEY, L"URLInfoAbout"),
              wide(SERVICE_ORIGIN) + L"/");
    EXPECT_EQ(registry_text(HKEY_CURRENT_USER, UNINSTALL_KEY, L"HelpLink"),
              wide(SERVICE_ORIGIN) + L"/ajuda");
    EXPECT_EQ(registry_text(HKEY_CURRENT_USER, UNINSTALL_KEY, L"InstallLocation"),
              install_dir().wstring());
    EXPECT_EQ(registry_text(HKEY_CURRENT_USER, UNINSTALL_KEY, L"UninstallString"), uninstall);
    EXPECT_EQ(registry_text(HKEY_CURRENT_USER, UNINSTALL_KEY, L"QuietUninstallString"),
              uninstall + L" /SILENT");
    std::uintmax_t bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(install_dir()))
        if (entry.is_regular_file()) bytes += entry.file_size();
    auto size = registry_number(HKEY_CURRENT_USER, UNINSTALL_KEY, L"EstimatedSize");
    ASSERT_TRUE(size.has_value());
    EXPECT_NEAR(static_cast<double>(*size), static_cast<double>(bytes) / 1024, 16.0);

    // WinFsp was missing: the installer ran its package through msiexec.
    EXPECT_TRUE(winfsp_folder().has_value());
    // Autostart is the program's to switch on, after a connection.
    EXPECT_FALSE(registry_text(HKEY_CURRENT_USER, RUN_KEY, L"TarvoDrive").has_value());
}

// Run by hand over the installed copy, the installer says on its welcome page which version is
// there and what becomes of it: the next release updates it (left there, nothing changes), the
// same version installs again up to its own finish page.
TEST_F(Installer, InteractiveRunSaysWhatIsInstalledAndEndsOnItsOwnFinishPage) {
    ASSERT_TRUE(installed_);
    const std::wstring installed = wide(APP_VERSION);
    {
        HANDLE next = start(L"\"" + from_build_machine(TARVO_TEST_INSTALLER_NEXT) + L"\"");
        ASSERT_NE(next, nullptr);
        const std::wstring note = L"O Tarvo Drive " + installed +
                                  L" está instalado e será atualizado para " +
                                  wide(TARVO_TEST_NEXT_VERSION) + L".";
        HWND welcome = wizard_showing(note, std::chrono::seconds(60));
        EXPECT_NE(welcome, nullptr) << "no welcome page saying: " << narrow(note);
        TerminateProcess(next, 1);
        WaitForSingleObject(next, 10'000);
        CloseHandle(next);
        EXPECT_EQ(file_version(installed_program()), std::string(APP_VERSION));
    }
    HANDLE again = start(L"\"" + from_build_machine(TARVO_TEST_INSTALLER) + L"\"");
    ASSERT_NE(again, nullptr);
    HWND welcome = wizard_showing(
        L"O Tarvo Drive " + installed + L" já está instalado e será instalado de novo.",
        std::chrono::seconds(60));
    ASSERT_NE(welcome, nullptr) << "no welcome page naming the installed version";
    click_main_button(welcome);
    HWND finish = wizard_showing(L"Instalação do Tarvo Drive concluída", std::chrono::seconds(120));
    ASSERT_NE(finish, nullptr) << "no finish page with its own title";
    EnumChildWindows(finish, untick_run_now, 0);
    click_main_button(finish);
    EXPECT_EQ(WaitForSingleObject(again, 60'000), static_cast<DWORD>(WAIT_OBJECT_0));
    DWORD code = 99;
    GetExitCodeProcess(again, &code);
    CloseHandle(again);
    EXPECT_EQ(code, 0u);
    EXPECT_TRUE(installed_program_processes().empty()) << "the program was started unasked";
}

// The installer knows the program by the instance mutex the program holds (a copy that runs
// from another folder holds no file of this one). A silent run waits for the program to end,
// as the updater's run needs when Windows lets go of the program a moment late.
TEST_F(Installer, SilentReinstallWaitsUntilTheProgramsInstanceMutexIsGone) {
    ASSERT_TRUE(installed_);
    HANDLE mutex = CreateMutexW(nullptr, FALSE, wide(INSTANCE_MUTEX).c_str());
    ASSERT_NE(mutex, nullptr);
    HANDLE installer = start(installer_command());
    ASSERT_NE(installer, nullptr);
    // Still waiting, not refused.
    EXPECT_EQ(WaitForSingleObject(installer, 3000), static_cast<DWORD>(WAIT_TIMEOUT));
    CloseHandle(mutex);
    EXPECT_EQ(WaitForSingleObject(installer, 120'000), static_cast<DWORD>(WAIT_OBJECT_0));
    DWORD code = 99;
    GetExitCodeProcess(installer, &code);
    CloseHandle(installer);
    EXPECT_EQ(code, 0u);
}

TEST_F(Installer, ReinstallWhileAnInstalledProgramFileIsInUseIsRefusedAndChangesNothing) {
    ASSERT_TRUE(installed_);
    const auto before = contents(install_dir());
    // The helper waits 30 s (hexadecimal 7530 ms) with its executable in use, longer than the
    // installer waits.
    HANDLE helper = start(L"\"" + (install_dir() / L"signal_helper.exe").wstring() + L"\" 0 7530");
    ASSERT_NE(helper, nullptr);
    EXPECT_EQ(run(installer_command()), std::optional<DWORD>(EXIT_PROGRAM_RUNNING));
    TerminateProcess(helper, 1);
    WaitForSingleObject(helper, 10'000);
    CloseHandle(helper);
    EXPECT_TRUE(contents(install_dir()) == before) << "the installed files changed";
}

TEST_F(Installer, InstalledProgramStartsInTheBackground) {
    ASSERT_TRUE(installed_);
    seed_user_data();
    user_data_ = user_data();
    HANDLE program = start(L"\"" + installed_program().wstring() + L"\" --background");
    ASSERT_NE(program, nullptr);
    CloseHandle(program);
    running_ = wait_until(activation_window_shown, std::chrono::seconds(60));
    EXPECT_TRUE(running_) << "the installed program's tray did not come up";
}

TEST_F(Installer, ReinstallOverTheRunningProgramIsRefusedAndChangesNothing) {
    ASSERT_TRUE(running_);
    const auto before = contents(install_dir());
    EXPECT_EQ(run(installer_command()), std::optional<DWORD>(EXIT_PROGRAM_RUNNING));
    EXPECT_TRUE(contents(install_dir()) == before) << "the installed files changed";
    EXPECT_FALSE(installed_program_processes().empty()) << "the running program was ended";
}

TEST_F(Installer, UpdatesInPlaceThroughTheProgramsHandOff) {
    ASSERT_TRUE(running_);
    const std::string next_version = TARVO_TEST_NEXT_VERSION;
    // The running program found the published release at its start and downloaded it.
    const auto downloaded = [&] {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(data_dir() / L"updates", error))
            if (fs::exists(entry.path() / L"TarvoDriveSetup.exe") &&
                read_text(entry.path() / L"manifest.json")
                        .find("\"version\":\"" + next_version + "\"") != std::string::npos)
                return true;
        return false;
    };
    ASSERT_TRUE(wait_until(downloaded, std::chrono::seconds(120)))
        << "the program did not download release " << next_version;

    // Autostart as an earlier copy might have written it: the long form of the path.
    const std::wstring long_form =
        L"\"\\\\?\\" + installed_program().wstring() + L"\" --background";
    RegSetKeyValueW(HKEY_CURRENT_USER, RUN_KEY, L"TarvoDrive", REG_SZ, long_form.c_str(),
                    static_cast<DWORD>((long_form.size() + 1) * sizeof(wchar_t)));

    // The next start hands over: the updater copy runs the new installer silently and starts
    // the program again.
    end_installed_program();
    const auto start_time = Clock::now();
    HANDLE program = start(L"\"" + installed_program().wstring() + L"\" --background");
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(WaitForSingleObject(program, 60'000), static_cast<DWORD>(WAIT_OBJECT_0));
    DWORD code = 99;
    GetExitCodeProcess(program, &code);
    CloseHandle(program);
    EXPECT_EQ(code, 0u);
    const std::string started_line = "Tarvo Drive " + next_version + " iniciado";
    const bool updated = wait_until(
        [&] {
            return file_version(installed_program()) == next_version &&
                   count_lines(read_text(data_dir() / L"tarvo-drive.log"), started_line) > 0 &&
                   activation_window_shown();
        },
        std::chrono::seconds(180));
    std::printf(
        "[ timing ] update round trip, from the start that hands over to the new "
        "version's tray: %.1f s\n",
        seconds_since(start_time));
    ASSERT_TRUE(updated) << "version " << next_version << " did not come back; the program's log:\n"
                         << read_text(data_dir() / L"tarvo-drive.log");

    EXPECT_EQ(registry_text(HKEY_CURRENT_USER, UNINSTALL_KEY, L"DisplayVersion"),
              wide(next_version));
    EXPECT_EQ(registry_text(HKEY_CURRENT_USER, RUN_KEY, L"TarvoDrive"),
              L"\"" + installed_program().wstring() + L"\" --background");
    EXPECT_TRUE(user_data() == user_data_) << "the account or the cache changed";
    // The new version's start removes the updater's folder once the updater has ended.
    EXPECT_TRUE(wait_until([] { return updater_folders().empty(); }, std::chrono::seconds(90)))
        << updater_folders().size() << " updater folder(s) left in the temporary folder";
    // The new version hands over no second time.
    Sleep(3000);
    EXPECT_EQ(count_lines(read_text(data_dir() / L"tarvo-drive.log"), started_line), 1u);
    EXPECT_EQ(installed_program_processes().size(), 1u);
}

TEST_F(Installer, UninstallRemovesTheProgramAndKeepsTheUserData) {
    ASSERT_TRUE(installed_);
    const auto uninstaller = install_dir() / L"uninstall.exe";
    if (!installed_program_processes().empty()) {
        // "_?=" runs it in place, so its exit code is its own.
        EXPECT_EQ(run(L"\"" + uninstaller.wstring() + L"\" /SILENT _?=" + install_dir().wstring()),
                  std::optional<DWORD>(EXIT_PROGRAM_RUNNING));
        EXPECT_TRUE(fs::exists(installed_program()));
        end_installed_program();
    }
    // An updater folder the program had no start left to remove goes with the uninstall.
    const fs::path leftover = temporary_folder() / L"tarvo-drive-update-restodeatualizacao";
    fs::create_directories(leftover);
    std::ofstream(leftover / L"tarvo-drive-updater.exe", std::ios::binary) << "MZ";
    // As Windows runs it: it copies itself away and returns at once.
    EXPECT_EQ(run(L"\"" + uninstaller.wstring() + L"\" /SILENT"), std::optional<DWORD>(0));
    EXPECT_TRUE(wait_until(
        [] { return !fs::exists(install_dir()) && !key_exists(HKEY_CURRENT_USER, UNINSTALL_KEY); },
        std::chrono::seconds(60)))
        << "left behind: " << ::testing::PrintToString(contents(install_dir()).size()) << " files";
    EXPECT_FALSE(fs::exists(shortcut()));
    EXPECT_FALSE(fs::exists(leftover)) << "the updater folder outlived the uninstall";
    EXPECT_FALSE(registry_text(HKEY_CURRENT_USER, RUN_KEY, L"TarvoDrive").has_value());
    EXPECT_TRUE(user_data() == user_data_) << "the account or the cache changed";
    EXPECT_TRUE(fs::exists(data_dir() / L"updates"));
    // WinFsp may serve other programs: it stays.
    EXPECT_TRUE(winfsp_folder().has_value());
}

// On a machine without WinFsp (its stand-in removed as a user would), the installer stops
// before it installs anything when WinFsp's package fails, and passes a restart that the
// package asks for on as the exit code of /RESTARTEXITCODE, without restarting.
TEST_F(Installer, WinFspPackageFailureStopsAndItsRestartIsReportedByTheExitCode) {
    ASSERT_TRUE(installed_);
    end_installed_program();
    ASSERT_EQ(run(L"msiexec /x \"" + from_build_machine(TARVO_TEST_WINFSP_STAND_IN) + L"\" /qn"),
              std::optional<DWORD>(0));
    ASSERT_FALSE(winfsp_folder().has_value());
    ASSERT_FALSE(fs::exists(install_dir())) << "the uninstall above left the program";

    EXPECT_EQ(run(L"\"" + from_build_machine(TARVO_TEST_INSTALLER_WINFSP_BROKEN) + L"\" " +
                  wide(INSTALLER_SWITCHES)),
              std::optional<DWORD>(EXIT_WINFSP_FAILED));
    EXPECT_FALSE(fs::exists(install_dir()));
    EXPECT_FALSE(key_exists(HKEY_CURRENT_USER, UNINSTALL_KEY));

    EXPECT_EQ(run(L"\"" + from_build_machine(TARVO_TEST_INSTALLER_WINFSP_RESTART) + L"\" " +
                  wide(INSTALLER_SWITCHES)),
              std::optional<DWORD>(3010));
    EXPECT_TRUE(winfsp_folder().has_value());
    EXPECT_TRUE(fs::exists(installed_program()));
}

// Started as Explorer and Settings start it, in its own folder, the uninstaller ends on its own
// finish page and leaves no empty folder behind: it works elsewhere before it removes its own.
TEST_F(Installer, InteractiveUninstallFromItsOwnFolderEndsOnItsPageAndLeavesNoFolder) {
    ASSERT_TRUE(fs::exists(install_dir() / L"uninstall.exe")) << "nothing installed to remove";
    end_installed_program();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::wstring command = L"\"" + (install_dir() / L"uninstall.exe").wstring() + L"\"";
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               install_dir().c_str(), &startup, &process))
        << GetLastError();
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    HWND confirm =
        wizard_showing(L"Remover o Tarvo Drive do seu computador.", std::chrono::seconds(60));
    ASSERT_NE(confirm, nullptr) << "no confirmation page";
    click_main_button(confirm);
    HWND finish =
        wizard_showing(L"Desinstalação do Tarvo Drive concluída", std::chrono::seconds(120));
    ASSERT_NE(finish, nullptr) << "no finish page with its own title";
    EXPECT_TRUE(shows(texts_of(finish), L"A pasta "))
        << "the finish page no longer says what stays";
    click_main_button(finish);
    EXPECT_TRUE(wait_until([&] { return !IsWindow(finish); }, std::chrono::seconds(60)));
    EXPECT_TRUE(wait_until([] { return !fs::exists(install_dir()); }, std::chrono::seconds(30)))
        << "left behind: " << contents(install_dir()).size() << " files in "
        << narrow(install_dir().wstring());
    EXPECT_FALSE(key_exists(HKEY_CURRENT_USER, UNINSTALL_KEY));
    EXPECT_TRUE(user_data() == user_data_) << "the account or the cache changed";
}

}  // namespace
}  // namespace tarvo
