/*
 * Starts child processes and ends or waits for them. `command_line` quotes the program and each
 * argument the way the Windows argument parser undoes. For a hidden console, the child's standard
 * handles go to the null device, or standard output goes to the caller's handle. An attribute list
 * then limits inheritance to exactly those handles. `end_process` treats a process that has
 * already exited as ended.
 */
#include "windows/process_launch.h"

#include <optional>
#include <utility>
#include <vector>

#include "windows/handles.h"
#include "windows/system_error.h"
#include "windows/text.h"

namespace tarvo {
namespace {

// The null device as a handle that a child may inherit.
Result<OwnedHandle> open_null_device() {
    // The handle is made inheritable, as the child cannot receive it otherwise.
    SECURITY_ATTRIBUTES security{sizeof security, nullptr, TRUE};
    HANDLE handle =
        CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &security, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    TRY(check_win32(handle != INVALID_HANDLE_VALUE));
    return own_handle(handle);
}

// The attribute list that limits what the child inherits to `handles`.
class InheritedHandleList {
  public:
    static Result<InheritedHandleList> make(std::vector<HANDLE> handles) {
        InheritedHandleList list;
        list.handles_ = std::move(handles);
        SIZE_T size = 0;
        // This first call only reports the size the list needs and fails by design, so its result
        // is ignored.
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        list.storage_.resize(size);
        auto* attributes = list.attributes();
        TRY(check_win32(InitializeProcThreadAttributeList(attributes, 1, 0, &size)));
        // Set only after a successful initialisation, so the destructor never deletes an
        // uninitialised list.
        list.initialized_ = true;
        TRY(check_win32(UpdateProcThreadAttribute(
            attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, list.handles_.data(),
            list.handles_.size() * sizeof(HANDLE), nullptr, nullptr)));
        return list;
    }
    InheritedHandleList(InheritedHandleList&& other) noexcept
        : storage_(std::move(other.storage_)),
          handles_(std::move(other.handles_)),
          initialized_(std::exchange(other.initialized_, false)) {}
    // Assigning over a live list would need it deleted first, so only construction by moving is
    // allowed.
    InheritedHandleList& operator=(InheritedHandleList&&) = delete;
    ~InheritedHandleList() {
        if (initialized_) DeleteProcThreadAttributeList(attributes());
    }

    LPPROC_THREAD_ATTRIBUTE_LIST attributes() {
        return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    }

  private:
    InheritedHandleList() = default;
    // The list points into `handles_` and lives in `storage_`: both are heap blocks that a
    // move keeps in place.
    std::vector<unsigned char> storage_;
    std::vector<HANDLE> handles_;
    bool initialized_ = false;
};

}  // namespace

void append_argument(std::wstring& line, std::wstring_view argument) {
    // A non-empty argument without spaces, tabs, line breaks or quotes goes in unquoted; an empty
    // one becomes "".
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
        line += argument;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t unit : argument) {
        if (unit == L'\\') {
            ++backslashes;
            continue;
        }
        if (unit == L'"') {
            // Backslashes before a quote are doubled and one more escapes the quote: a\"b becomes
            // "a\\\"b".
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        backslashes = 0;
        line += unit;
    }
    // The closing quote must not be escaped by a trailing backslash.
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

Result<std::wstring> command_line(const std::filesystem::path& program,
                                  const std::vector<std::string>& arguments) {
    // The program name is read up to the next quote without any escaping; a Windows path
    // cannot hold a quote.
    std::wstring line = L"\"" + program.native() + L"\"";
    for (const auto& argument : arguments) {
        auto wide = TRY(to_wide(argument));
        line += L' ';
        append_argument(line, wide);
    }
    return line;
}

Result<LaunchedProcess> launch_process(const ProcessLaunch& launch) {
    auto line = TRY(command_line(launch.program, launch.arguments));
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    DWORD flags = CREATE_UNICODE_ENVIRONMENT | (launch.suspended ? CREATE_SUSPENDED : 0);
    // Handles are inherited only in the hidden case, where the attribute list restricts them.
    BOOL inherit = FALSE;
    OwnedHandle null_device;
    std::optional<InheritedHandleList> handle_list;
    if (launch.console == LaunchConsole::Hidden) {
        null_device = TRY(open_null_device());
        HANDLE null_handle = raw_handle(null_device);
        std::vector<HANDLE> inherited{null_handle};
        if (launch.output) inherited.push_back(launch.output);
        handle_list.emplace(TRY(InheritedHandleList::make(std::move(inherited))));
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = null_handle;
        startup.StartupInfo.hStdOutput = launch.output ? launch.output : null_handle;
        startup.StartupInfo.hStdError = null_handle;
        startup.lpAttributeList = handle_list->attributes();
        flags |= CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT;
        inherit = TRUE;
    }
    PROCESS_INFORMATION started{};
    // The command line is passed through `data()` because CreateProcessW needs a writable buffer.
    TRY(check_win32(CreateProcessW(launch.program.c_str(), line.data(), nullptr, nullptr, inherit,
                                   flags, const_cast<wchar_t*>(launch.environment), nullptr,
                                   &startup.StartupInfo, &started)));
    LaunchedProcess result;
    result.process = own_handle(started.hProcess);
    result.thread = own_handle(started.hThread);
    result.id = started.dwProcessId;
    return result;
}

Result<void> end_process(HANDLE process) {
    if (TerminateProcess(process, 1)) return {};
    UserError refused = last_windows_error();
    // TerminateProcess can fail on a process that has already exited; a signaled process counts as
    // ended.
    if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) return {};
    return std::unexpected(std::move(refused));
}

Result<void> wait_for_process(HANDLE process) {
    const DWORD waited = WaitForSingleObject(process, INFINITE);
    if (waited == WAIT_OBJECT_0) return {};
    if (waited == WAIT_FAILED) return std::unexpected(last_windows_error());
    // Any other wait result is reported with its value as the code.
    return std::unexpected(windows_error(waited));
}

Result<void> end_process_and_wait(HANDLE process) {
    TRY(end_process(process));
    return wait_for_process(process);
}

}  // namespace tarvo
