#include "platform/update_handoff.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <sddl.h>

#include <utility>

#include "windows/handles.h"
#include "windows/long_path.h"
#include "windows/process_launch.h"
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
    // Creates the namespace, or opens it when another process of the user holds it already; the
    // system's error code on failure.
    static std::expected<HandoffNamespace, DWORD> open_or_create() {
        HandoffNamespace space;
        space.boundary_.reset(CreateBoundaryDescriptorW(NAMESPACE_PREFIX, 0));
        // Wine has no private namespaces (its boundary descriptor is always null); there the
        // session's namespace is all there is.
        if (!space.boundary_) return space;
        auto sid_text = current_user_sid();
        if (!sid_text) return std::unexpected(GetLastError());
        OwnedLocal<PSID> sid;
        if (!ConvertStringSidToSidW(sid_text->c_str(), sid.put()))
            return std::unexpected(GetLastError());
        HANDLE boundary = space.boundary_.get();
        const BOOL added = AddSIDToBoundaryDescriptor(&boundary, sid.get());
        const DWORD add_error = GetLastError();
        // The call may move the descriptor to a larger block.
        (void)space.boundary_.release();
        space.boundary_.reset(boundary);
        if (!added) return std::unexpected(add_error);

        auto security = owner_only_security(*sid_text);
        if (!security) return std::unexpected(GetLastError());
        SECURITY_ATTRIBUTES attributes{sizeof attributes, security->get(), FALSE};
        space.namespace_.reset(
            CreatePrivateNamespaceW(&attributes, space.boundary_.get(), NAMESPACE_PREFIX));
        if (!space.namespace_ && GetLastError() == ERROR_ALREADY_EXISTS)
            space.namespace_.reset(OpenPrivateNamespaceW(space.boundary_.get(), NAMESPACE_PREFIX));
        if (!space.namespace_) return std::unexpected(GetLastError());
        return space;
    }

    std::wstring object_name(std::wstring_view base) const {
        return (namespace_ ? std::wstring(NAMESPACE_PREFIX) + L"\\" : std::wstring(L"Local\\")) +
               std::wstring(base);
    }

  private:
    // Declared first, released last: the namespace is closed before its boundary goes.
    OwnedBoundaryDescriptor boundary_;
    OwnedPrivateNamespace namespace_;
};

std::wstring event_base_name(std::uint32_t program_id) {
    return L"TarvoDriveUpdate-" + std::to_wstring(program_id);
}

// Starts `program`: without a window and with its standard handles on the null device when
// `quiet`, else with this process's own.
Result<LaunchedProcess> start_process(const std::filesystem::path& program,
                                      const std::vector<std::string>& args, bool quiet) {
    // Started through a "\\?\" path, a program would see that form as its own path (and write
    // it into the Run value): the plain form starts it.
    return launch_process(ProcessLaunch{
        .program = std::filesystem::path(plain_path(program.native())),
        .arguments = args,
        .console = quiet ? LaunchConsole::Hidden : LaunchConsole::Inherited,
    });
}

}  // namespace

Result<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
    HANDLE handle = CreateFileW(extended_path(path).c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    TRY(check_win32(handle != INVALID_HANDLE_VALUE));
    OwnedHandle owner = own_handle(handle);
    std::wstring buffer(IMAGE_PATH_UNITS, L'\0');
    DWORD n = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    TRY(check_win32(n != 0));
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
    return check_win32(CopyFileW(extended_path(from).c_str(), extended_path(to).c_str(), TRUE));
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
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    OwnedHandle owner = own_handle(handle);
    if (existed) return std::unexpected(CreateFailure{true, ERROR_ALREADY_EXISTS});
    auto state = std::make_unique<State>();
    state->space = std::move(*space);
    state->handle = std::move(owner);
    return UpdateEvent(std::move(state));
}

Result<UpdateEvent> UpdateEvent::open(std::uint32_t program_id) {
    auto space = HandoffNamespace::open_or_create();
    if (!space) return std::unexpected(windows_error(space.error()));
    const std::wstring name = space->object_name(event_base_name(program_id));
    HANDLE handle = OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str());
    TRY(check_win32(handle != nullptr));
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
    return check_win32(SetEvent(raw_handle(state_->handle)));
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
HandoffProcess holding(OwnedHandle process) {
    auto state = std::make_unique<HandoffProcess::State>();
    state->process = std::move(process);
    return HandoffProcess(std::move(state));
}
}  // namespace

Result<HandoffProcess> HandoffProcess::start_updater(const std::filesystem::path& program,
                                                     const std::vector<std::string>& args) {
    auto started = TRY(start_process(program, args, true));
    return holding(std::move(started.process));
}

Result<HandoffProcess> HandoffProcess::open(std::uint32_t id) {
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    TRY(check_win32(process != nullptr));
    return holding(own_handle(process));
}

Result<std::filesystem::path> HandoffProcess::image_path() const {
    std::wstring buffer(IMAGE_PATH_UNITS, L'\0');
    DWORD size = IMAGE_PATH_UNITS;
    TRY(check_win32(
        QueryFullProcessImageNameW(raw_handle(state_->process), 0, buffer.data(), &size)));
    buffer.resize(size);
    return std::filesystem::path(buffer);
}

bool HandoffProcess::wait(std::chrono::milliseconds limit) {
    return WaitForSingleObject(raw_handle(state_->process), static_cast<DWORD>(limit.count())) ==
           WAIT_OBJECT_0;
}

void HandoffProcess::terminate_and_wait() {
    // A process that refuses to end is not waited for: the caller gives up on it either way.
    (void)end_process_and_wait(raw_handle(state_->process));
}

std::optional<std::uint32_t> HandoffProcess::exit_code() {
    DWORD code = 0;
    if (!GetExitCodeProcess(raw_handle(state_->process), &code)) return std::nullopt;
    return code;
}

Result<void> start_program(const std::filesystem::path& program,
                           const std::vector<std::string>& args) {
    TRY(start_process(program, args, false));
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
    outcome.process.emplace(holding(own_handle(info.hProcess)));
    return outcome;
}

Result<OwnedHandle> hold_for_reading(const std::filesystem::path& file) {
    HANDLE handle = CreateFileW(extended_path(file).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    TRY(check_win32(handle != INVALID_HANDLE_VALUE));
    return own_handle(handle);
}

}  // namespace tarvo
