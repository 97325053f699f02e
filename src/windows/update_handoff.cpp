#include "platform/update_handoff.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <sddl.h>

#include <utility>

#include "windows/handles.h"
#include "windows/long_path.h"
#include "windows/system_error.h"
#include "windows/text.h"
#include "windows/user_security.h"

namespace tarvo {
namespace {

constexpr DWORD IMAGE_PATH_UNITS = 32'768;

constexpr wchar_t NAMESPACE_PREFIX[] = L"TarvoDrive";

// The session's object namespace ("Local\") is writable by every user with a process in the
// session, so another user could create the event's name first and block every update. The
// event lives instead in a private namespace whose boundary holds the user's SID: only a process
// of this user can create or open it, and its folder grants access to this user alone.
class HandoffNamespace {
  public:
    HandoffNamespace() = default;
    HandoffNamespace(const HandoffNamespace&) = delete;
    HandoffNamespace& operator=(const HandoffNamespace&) = delete;
    HandoffNamespace(HandoffNamespace&& other) noexcept
        : boundary_(std::exchange(other.boundary_, nullptr)),
          namespace_(std::exchange(other.namespace_, nullptr)) {}
    HandoffNamespace& operator=(HandoffNamespace&& other) noexcept {
        std::swap(boundary_, other.boundary_);
        std::swap(namespace_, other.namespace_);
        return *this;
    }
    ~HandoffNamespace() {
        if (namespace_) ClosePrivateNamespace(namespace_, 0);
        if (boundary_) DeleteBoundaryDescriptor(boundary_);
    }

    // Creates the namespace, or opens it when another process of the user holds it already; the
    // system's error code on failure.
    static std::expected<HandoffNamespace, DWORD> open_or_create() {
        HandoffNamespace space;
        space.boundary_ = CreateBoundaryDescriptorW(NAMESPACE_PREFIX, 0);
        // Wine has no private namespaces (its boundary descriptor is always null); there the
        // session's namespace is all there is.
        if (space.boundary_ == nullptr) return space;
        auto sid_text = current_user_sid();
        if (!sid_text) return std::unexpected(GetLastError());
        PSID sid = nullptr;
        if (!ConvertStringSidToSidW(sid_text->c_str(), &sid))
            return std::unexpected(GetLastError());
        const BOOL added = AddSIDToBoundaryDescriptor(&space.boundary_, sid);
        const DWORD add_error = GetLastError();
        LocalFree(sid);
        if (!added) return std::unexpected(add_error);

        auto security = owner_only_security(*sid_text);
        if (!security) return std::unexpected(GetLastError());
        SECURITY_ATTRIBUTES attributes{sizeof attributes, security->get(), FALSE};
        space.namespace_ = CreatePrivateNamespaceW(&attributes, space.boundary_, NAMESPACE_PREFIX);
        if (space.namespace_ == nullptr && GetLastError() == ERROR_ALREADY_EXISTS)
            space.namespace_ = OpenPrivateNamespaceW(space.boundary_, NAMESPACE_PREFIX);
        if (space.namespace_ == nullptr) return std::unexpected(GetLastError());
        return space;
    }

    std::wstring object_name(std::wstring_view base) const {
        return (namespace_ ? std::wstring(NAMESPACE_PREFIX) + L"\\" : std::wstring(L"Local\\")) +
               std::wstring(base);
    }

  private:
    HANDLE boundary_ = nullptr;
    HANDLE namespace_ = nullptr;
};

std::wstring event_base_name(std::uint32_t program_id) {
    return L"TarvoDriveUpdate-" + std::to_wstring(program_id);
}

// One argument as CommandLineToArgvW reads it back: quotes around it, backslashes doubled only
// where a quote follows them.
void append_argument(std::wstring& line, const std::wstring& argument) {
    line += L" \"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"')
            line.append(backslashes * 2 + 1, L'\\');
        else
            line.append(backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

Result<std::wstring> command_line(const std::filesystem::path& program,
                                  const std::vector<std::string>& args) {
    std::wstring line;
    append_argument(line, program.native());
    line.erase(0, 1);
    for (const auto& arg : args) {
        auto wide = to_wide(arg);
        if (!wide) return std::unexpected(wide.error());
        append_argument(line, *wide);
    }
    return line;
}

// Starts `program`; the process and thread handles, or the system error.
Result<PROCESS_INFORMATION> create_process(const std::filesystem::path& program,
                                           const std::vector<std::string>& args, bool quiet) {
    // Started through a "\\?\" path, a program would see that form as its own path (and write
    // it into the Run value): the plain form starts it.
    const std::filesystem::path plain_program(plain_path(program.native()));
    auto line = command_line(plain_program, args);
    if (!line) return std::unexpected(line.error());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (quiet) {
        // No console and standard handles that lead nowhere.
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = nullptr;
        startup.hStdOutput = nullptr;
        startup.hStdError = nullptr;
    }
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(plain_program.c_str(), line->data(), nullptr, nullptr, FALSE,
                        quiet ? CREATE_NO_WINDOW : 0, nullptr, nullptr, &startup, &process))
        return std::unexpected(last_windows_error());
    return process;
}

}  // namespace

Result<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
    HANDLE handle = CreateFileW(extended_path(path).c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::unexpected(last_windows_error());
    OwnedHandle owner = own_handle(handle);
    std::wstring buffer(IMAGE_PATH_UNITS, L'\0');
    DWORD n = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return std::unexpected(last_windows_error());
    if (n >= buffer.size()) return std::unexpected(windows_error(ERROR_INSUFFICIENT_BUFFER));
    buffer.resize(n);
    return std::filesystem::path(buffer);
}

Result<std::filesystem::path> temporary_folder() {
    wchar_t buffer[MAX_PATH + 2] = {};
    DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    if (n == 0 || n > MAX_PATH + 1) return std::unexpected(last_windows_error());
    return std::filesystem::path(std::wstring(buffer, n));
}

Result<void> copy_new_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (!CopyFileW(extended_path(from).c_str(), extended_path(to).c_str(), TRUE))
        return std::unexpected(last_windows_error());
    return {};
}

// ---- the update event

struct UpdateEvent::State {
    // Held as long as the event: the name lives in it.
    HandoffNamespace space;
    OwnedHandle handle;
};

UpdateEvent::UpdateEvent(std::unique_ptr<State> state) : state_(std::move(state)) {}
UpdateEvent::UpdateEvent(UpdateEvent&&) noexcept = default;
UpdateEvent& UpdateEvent::operator=(UpdateEvent&&) noexcept = default;
UpdateEvent::~UpdateEvent() = default;

std::expected<UpdateEvent, UpdateEvent::CreateFailure> UpdateEvent::create(
    std::uint32_t program_id) {
    auto space = HandoffNamespace::open_or_create();
    if (!space) return std::unexpected(CreateFailure{false, space.error()});
    const std::wstring name = space->object_name(event_base_name(program_id));
    HANDLE handle = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    if (handle == nullptr) return std::unexpected(CreateFailure{false, GetLastError()});
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(handle);
        return std::unexpected(CreateFailure{true, ERROR_ALREADY_EXISTS});
    }
    auto state = std::make_unique<State>();
    state->space = std::move(*space);
    state->handle = own_handle(handle);
    return UpdateEvent(std::move(state));
}

Result<UpdateEvent> UpdateEvent::open(std::uint32_t program_id) {
    auto space = HandoffNamespace::open_or_create();
    if (!space) return std::unexpected(windows_error(space.error()));
    const std::wstring name = space->object_name(event_base_name(program_id));
    HANDLE handle = OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str());
    if (handle == nullptr) return std::unexpected(last_windows_error());
    auto state = std::make_unique<State>();
    state->space = std::move(*space);
    state->handle = own_handle(handle);
    return UpdateEvent(std::move(state));
}

bool UpdateEvent::wait(std::chrono::milliseconds limit) {
    return WaitForSingleObject(raw_handle(state_->handle), static_cast<DWORD>(limit.count())) ==
           WAIT_OBJECT_0;
}

Result<void> UpdateEvent::signal() {
    if (!SetEvent(raw_handle(state_->handle))) return std::unexpected(last_windows_error());
    return {};
}

// ---- processes

struct HandoffProcess::State {
    OwnedHandle process;
};

HandoffProcess::HandoffProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}
HandoffProcess::HandoffProcess(HandoffProcess&&) noexcept = default;
HandoffProcess& HandoffProcess::operator=(HandoffProcess&&) noexcept = default;
HandoffProcess::~HandoffProcess() = default;

namespace {
HandoffProcess holding(HANDLE process) {
    auto state = std::make_unique<HandoffProcess::State>();
    state->process = own_handle(process);
    return HandoffProcess(std::move(state));
}
}  // namespace

Result<HandoffProcess> HandoffProcess::start_updater(const std::filesystem::path& program,
                                                     const std::vector<std::string>& args) {
    auto started = create_process(program, args, true);
    if (!started) return std::unexpected(started.error());
    CloseHandle(started->hThread);
    return holding(started->hProcess);
}

Result<HandoffProcess> HandoffProcess::open(std::uint32_t id) {
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    if (process == nullptr) return std::unexpected(last_windows_error());
    return holding(process);
}

Result<std::filesystem::path> HandoffProcess::image_path() const {
    std::wstring buffer(IMAGE_PATH_UNITS, L'\0');
    DWORD size = IMAGE_PATH_UNITS;
    if (!QueryFullProcessImageNameW(raw_handle(state_->process), 0, buffer.data(), &size))
        return std::unexpected(last_windows_error());
    buffer.resize(size);
    return std::filesystem::path(buffer);
}

bool HandoffProcess::wait(std::chrono::milliseconds limit) {
    return WaitForSingleObject(raw_handle(state_->process), static_cast<DWORD>(limit.count())) ==
           WAIT_OBJECT_0;
}

void HandoffProcess::terminate_and_wait() {
    TerminateProcess(raw_handle(state_->process), 1);
    WaitForSingleObject(raw_handle(state_->process), INFINITE);
}

std::optional<std::uint32_t> HandoffProcess::exit_code() {
    DWORD code = 0;
    if (!GetExitCodeProcess(raw_handle(state_->process), &code)) return std::nullopt;
    return code;
}

Result<void> start_program(const std::filesystem::path& program,
                           const std::vector<std::string>& args) {
    auto started = create_process(program, args, false);
    if (!started) return std::unexpected(started.error());
    CloseHandle(started->hThread);
    CloseHandle(started->hProcess);
    return {};
}

InstallerStart start_installer(const std::filesystem::path& installer,
                               const std::string& switches) {
    InstallerStart outcome;
    // The shell does not take the "\\?\" form of a path.
    const std::wstring file = plain_path(installer.native());
    auto parameters = to_wide(switches);
    if (!parameters) {
        outcome.outcome = InstallerStart::Outcome::StartFailed;
        outcome.cause = parameters.error();
        return outcome;
    }
    HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    if (FAILED(init)) {
        outcome.outcome = InstallerStart::Outcome::InitFailed;
        outcome.init_error = static_cast<long>(init);
        return outcome;
    }
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.hwnd = nullptr;
    info.lpVerb = L"open";
    info.lpFile = file.c_str();
    info.lpParameters = parameters->c_str();
    info.lpDirectory = nullptr;
    info.nShow = SW_SHOWNORMAL;
    BOOL started = ShellExecuteExW(&info);
    DWORD error = GetLastError();
    CoUninitialize();
    if (!started) {
        outcome.outcome = InstallerStart::Outcome::StartFailed;
        outcome.cause = windows_error(error);
        return outcome;
    }
    if (info.hProcess == nullptr) {
        outcome.outcome = InstallerStart::Outcome::NoProcess;
        return outcome;
    }
    outcome.outcome = InstallerStart::Outcome::Started;
    outcome.process.emplace(holding(info.hProcess));
    return outcome;
}

Result<OwnedHandle> hold_for_reading(const std::filesystem::path& file) {
    HANDLE handle = CreateFileW(extended_path(file).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::unexpected(last_windows_error());
    return own_handle(handle);
}

}  // namespace tarvo
