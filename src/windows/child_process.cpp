#include "platform/child_process.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "texts/system.h"
#include "windows/handles.h"
#include "windows/long_path.h"
#include "windows/system_error.h"
#include "windows/text.h"

namespace tarvo {

namespace {

// The child's environment carries secrets (keys, the rc password): every buffer that holds a
// part of it is wiped before it is released.
using WideSecret = std::basic_string<wchar_t, std::char_traits<wchar_t>, WipingAllocator<wchar_t>>;

// Appends `argument` as one argument that CommandLineToArgvW and the C runtime read back
// exactly: quoted when it is empty or holds white space or a quote, backslashes doubled where
// they come before a quote.
void append_argument(std::wstring& line, std::wstring_view argument) {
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

Result<std::wstring> command_line(const ChildCommand& command) {
    // The program name is read up to the next quote without any escaping; a Windows path
    // cannot hold a quote.
    std::wstring line = L"\"" + command.program.native() + L"\"";
    for (const auto& argument : command.arguments) {
        auto wide = to_wide(argument);
        if (!wide) return std::unexpected(wide.error());
        line += L' ';
        append_argument(line, *wide);
    }
    return line;
}

Result<void> append_wide(WideSecret& into, std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return fail(texts::system::TEXT_HAS_NUL);
    if (text.empty()) return {};
    int units =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (units <= 0) return std::unexpected(last_windows_error());
    const std::size_t at = into.size();
    into.resize(at + static_cast<std::size_t>(units));
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), into.data() + at,
                        units);
    return {};
}

// The name of an entry "NAME=value". A leading "=" belongs to the name (the per-drive
// current folders "=C:=C:\…").
std::wstring_view entry_name(std::wstring_view entry) {
    return entry.substr(0, entry.find(L'=', 1));
}

// Environment names compare without regard to letter case, as Windows looks them up.
int compare_names(std::wstring_view a, std::wstring_view b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) -
           CSTR_EQUAL;
}

struct InheritedEnvironment {
    wchar_t* block = nullptr;
    ~InheritedEnvironment() {
        if (block) FreeEnvironmentStringsW(block);
    }
};

// The child's environment block: the inherited variables without the removed ones, then the
// command's own, sorted by name as Windows keeps an environment.
Result<WideSecret> environment_block(const ChildCommand& command) {
    WideSecret added;
    std::vector<std::pair<std::size_t, std::size_t>> added_spans;
    for (const auto& [name, value] : command.variables) {
        if (name.empty() || name.find('=') != std::string::npos)
            return fail(texts::system::environment_name_invalid(name));
        const std::size_t at = added.size();
        if (auto converted = append_wide(added, name); !converted)
            return std::unexpected(converted.error());
        added += L'=';
        if (auto converted = append_wide(added, value.view()); !converted)
            return std::unexpected(converted.error());
        added_spans.emplace_back(at, added.size() - at);
    }

    InheritedEnvironment inherited{GetEnvironmentStringsW()};
    if (!inherited.block) return std::unexpected(last_windows_error());
    std::vector<std::wstring_view> entries;
    for (const wchar_t* entry = inherited.block; *entry;) {
        std::wstring_view text(entry);
        entry += text.size() + 1;
        if (!removes_inherited_variable(command, from_wide(entry_name(text))))
            entries.push_back(text);
    }
    for (auto [at, size] : added_spans) {
        std::wstring_view text(added.data() + at, size);
        // A variable that is set replaces any earlier one of that name.
        std::erase_if(entries, [&](std::wstring_view earlier) {
            return compare_names(entry_name(earlier), entry_name(text)) == 0;
        });
        entries.push_back(text);
    }
    std::stable_sort(entries.begin(), entries.end(), [](std::wstring_view a, std::wstring_view b) {
        return compare_names(entry_name(a), entry_name(b)) < 0;
    });

    std::size_t total = 2;
    for (auto entry : entries) total += entry.size() + 1;
    WideSecret block;
    block.reserve(total);
    for (auto entry : entries) {
        block += entry;
        block += L'\0';
    }
    // The block ends with an empty entry; an empty block still needs two units.
    block += L'\0';
    if (entries.empty()) block += L'\0';
    return block;
}

struct Launched {
    OwnedHandle process;
    OwnedHandle thread;
    DWORD id = 0;
};

// The null device as a handle that a child may inherit.
Result<OwnedHandle> open_null_device() {
    SECURITY_ATTRIBUTES security{sizeof security, nullptr, TRUE};
    HANDLE handle =
        CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &security, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::unexpected(last_windows_error());
    return own_handle(handle);
}

// The attribute list that limits what the child inherits to `handles`.
class InheritedHandleList {
  public:
    static Result<InheritedHandleList> make(std::vector<HANDLE> handles) {
        InheritedHandleList list;
        list.handles_ = std::move(handles);
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        list.storage_.resize(size);
        auto* attributes = list.attributes();
        if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size))
            return std::unexpected(last_windows_error());
        list.initialized_ = true;
        if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                       list.handles_.data(), list.handles_.size() * sizeof(HANDLE),
                                       nullptr, nullptr))
            return std::unexpected(last_windows_error());
        return list;
    }
    InheritedHandleList(InheritedHandleList&& other) noexcept
        : storage_(std::move(other.storage_)),
          handles_(std::move(other.handles_)),
          initialized_(std::exchange(other.initialized_, false)) {}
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

// Starts `command` without a window, standard input and error on the null device and standard
// output on `output` (the null device when it is null); with `suspended` its first thread waits
// for ResumeThread.
Result<Launched> launch(const ChildCommand& command, HANDLE output, bool suspended) {
    auto line = command_line(command);
    if (!line) return std::unexpected(line.error());
    auto null_device = open_null_device();
    if (!null_device) return std::unexpected(null_device.error());
    HANDLE null_handle = raw_handle(*null_device);

    std::vector<HANDLE> inherited{null_handle};
    if (output) inherited.push_back(output);
    auto handle_list = InheritedHandleList::make(std::move(inherited));
    if (!handle_list) return std::unexpected(handle_list.error());

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = null_handle;
    startup.StartupInfo.hStdOutput = output ? output : null_handle;
    startup.StartupInfo.hStdError = null_handle;
    startup.lpAttributeList = handle_list->attributes();

    PROCESS_INFORMATION started{};
    BOOL created = FALSE;
    DWORD error = 0;
    {
        auto environment = environment_block(command);
        if (!environment) return std::unexpected(environment.error());
        created =
            CreateProcessW(command.program.c_str(), line->data(), nullptr, nullptr, TRUE,
                           CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT |
                               EXTENDED_STARTUPINFO_PRESENT | (suspended ? CREATE_SUSPENDED : 0),
                           environment->data(), nullptr, &startup.StartupInfo, &started);
        error = GetLastError();
        // The block is wiped here, as it goes out of scope.
    }
    if (!created) return std::unexpected(windows_error(error));
    Launched result;
    result.process = own_handle(started.hProcess);
    result.thread = own_handle(started.hThread);
    result.id = started.dwProcessId;
    return result;
}

Result<long> exit_code_of(HANDLE process) {
    DWORD code = 0;
    if (!GetExitCodeProcess(process, &code)) return std::unexpected(last_windows_error());
    return static_cast<long>(code);
}

// A job whose processes end when its last handle closes, with `process` in it.
Result<OwnedHandle> job_holding(HANDLE process) {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job) return fail(texts::system::SUPERVISE_FAILED, last_windows_error());
    OwnedHandle owner = own_handle(job);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits))
        return fail(texts::system::SUPERVISE_SETUP_FAILED, last_windows_error());
    if (!AssignProcessToJobObject(job, process))
        return fail(texts::system::SUPERVISE_BIND_FAILED, last_windows_error());
    return owner;
}

}  // namespace

Result<ChildProcess> ChildProcess::start_suspended(const ChildCommand& command) {
    auto launched = launch(command, nullptr, true);
    if (!launched) return std::unexpected(launched.error());
    ChildProcess child;
    child.process_ = std::move(launched->process);
    child.thread_ = std::move(launched->thread);
    child.id_ = static_cast<long>(launched->id);
    return child;
}

Result<ChildProcess> ChildProcess::start(const ChildCommand& command) {
    auto child = start_suspended(command);
    if (!child) return child;
    if (auto resumed = child->resume(); !resumed) {
        child->terminate();
        (void)child->wait();
        return std::unexpected(resumed.error());
    }
    return child;
}

Result<void> ChildProcess::resume() {
    if (ResumeThread(raw_handle(thread_)) == static_cast<DWORD>(-1))
        return std::unexpected(last_windows_error());
    return {};
}

Result<std::optional<long>> ChildProcess::poll() {
    if (exit_code_) return exit_code_;
    switch (WaitForSingleObject(raw_handle(process_), 0)) {
        case WAIT_TIMEOUT:
            return std::optional<long>();
        case WAIT_OBJECT_0: {
            auto code = exit_code_of(raw_handle(process_));
            if (!code) return std::unexpected(code.error());
            exit_code_ = *code;
            return exit_code_;
        }
        case WAIT_FAILED:
            return std::unexpected(last_windows_error());
        default:
            return std::unexpected(windows_error(ERROR_INVALID_HANDLE));
    }
}

Result<long> ChildProcess::wait() {
    if (exit_code_) return *exit_code_;
    if (WaitForSingleObject(raw_handle(process_), INFINITE) != WAIT_OBJECT_0)
        return std::unexpected(last_windows_error());
    auto code = exit_code_of(raw_handle(process_));
    if (!code) return std::unexpected(code.error());
    exit_code_ = *code;
    return *code;
}

void ChildProcess::terminate() {
    TerminateProcess(raw_handle(process_), 1);
}

Result<OwnedHandle> supervise_child(const ChildProcess& child) {
    return job_holding(reinterpret_cast<HANDLE>(child.native_handle()));
}

Result<ChildRun> run_child_to_end(const ChildCommand& command) {
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    SECURITY_ATTRIBUTES security{sizeof security, nullptr, TRUE};
    if (!CreatePipe(&read_end, &write_end, &security, 0))
        return std::unexpected(last_windows_error());
    OwnedHandle reader = own_handle(read_end);
    OwnedHandle writer = own_handle(write_end);
    // Only the child's end is inherited.
    if (!SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0))
        return std::unexpected(last_windows_error());

    auto launched = launch(command, write_end, true);
    if (!launched) return std::unexpected(launched.error());
    // Our copy of the write end goes, so the read below ends when the child's copy closes.
    writer.close();
    auto job = job_holding(raw_handle(launched->process));
    if (job && ResumeThread(raw_handle(launched->thread)) == static_cast<DWORD>(-1))
        job = std::unexpected(last_windows_error());
    if (!job) {
        TerminateProcess(raw_handle(launched->process), 1);
        WaitForSingleObject(raw_handle(launched->process), INFINITE);
        return std::unexpected(job.error());
    }

    ChildRun run;
    std::array<std::uint8_t, 65536> buffer;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(read_end, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
            DWORD error = GetLastError();
            if (error == ERROR_BROKEN_PIPE) break;
            TerminateProcess(raw_handle(launched->process), 1);
            WaitForSingleObject(raw_handle(launched->process), INFINITE);
            return std::unexpected(windows_error(error));
        }
        if (got == 0) break;
        run.output.insert(run.output.end(), buffer.begin(), buffer.begin() + got);
    }
    if (WaitForSingleObject(raw_handle(launched->process), INFINITE) != WAIT_OBJECT_0)
        return std::unexpected(last_windows_error());
    auto code = exit_code_of(raw_handle(launched->process));
    if (!code) return std::unexpected(code.error());
    run.exit_code = *code;
    return run;
}

Result<std::filesystem::path> own_executable_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD size = static_cast<DWORD>(buffer.size());
        DWORD length = GetModuleFileNameW(nullptr, buffer.data(), size);
        if (length == 0) return std::unexpected(last_windows_error());
        if (length < size) {
            buffer.resize(length);
            // Started through a "\\?\" path (as an older updater did), Windows reports that
            // form; the plain one is what the Run value and the next restart need.
            return std::filesystem::path(plain_path(buffer));
        }
        // Cut short: try again with more room, up to the longest path Windows has.
        if (buffer.size() >= 32768)
            return std::unexpected(windows_error(ERROR_INSUFFICIENT_BUFFER));
        buffer.resize(buffer.size() * 2);
    }
}

std::uint32_t current_process_id() {
    return GetCurrentProcessId();
}

}  // namespace tarvo
