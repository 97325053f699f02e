#include "platform/child_process.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "windows/child_environment.h"
#include "windows/handles.h"
#include "windows/long_path.h"
#include "windows/process_launch.h"
#include "windows/system_error.h"
#include "windows/text.h"
#include "texts/system.h"

namespace tarvo {

namespace {

// The child's environment carries secrets (keys, the rc password): every buffer that holds a
// part of it is wiped before it is released.
using WideSecret = std::basic_string<wchar_t, std::char_traits<wchar_t>, WipingAllocator<wchar_t>>;

Result<void> append_wide(WideSecret& into, std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return fail(texts::system::TEXT_HAS_NUL);
    if (text.empty()) return {};
    int units =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    TRY(check_win32(units > 0));
    const std::size_t at = into.size();
    into.resize(at + static_cast<std::size_t>(units));
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), into.data() + at,
                        units);
    return {};
}

// A comparison that failed makes every later one answer "not less", which keeps the sort
// within its range; the failure is reported after it.
class NameOrder {
  public:
    explicit NameOrder(NameComparison comparison) : compare_(comparison) {}

    // Negative, zero or positive as `a` sorts before, with or after `b`; 0 after a failure.
    int compare(std::wstring_view a, std::wstring_view b) {
        if (failure_) return 0;
        const int result = compare_(a.data(), static_cast<int>(a.size()), b.data(),
                                    static_cast<int>(b.size()), TRUE);
        if (result == 0) {
            failure_ = last_windows_error();
            return 0;
        }
        return result - CSTR_EQUAL;
    }

    const std::optional<UserError>& failure() const { return failure_; }

  private:
    NameComparison compare_;
    std::optional<UserError> failure_;
};

}  // namespace

std::wstring_view environment_entry_name(std::wstring_view entry) {
    return entry.substr(0, entry.find(L'=', 1));
}

Result<std::vector<std::wstring_view>> merged_environment(
    std::vector<std::wstring_view> entries, const std::vector<std::wstring_view>& added,
    NameComparison compare) {
    NameOrder order(compare);
    for (auto text : added) {
        // A variable that is set replaces any earlier one of that name.
        std::erase_if(entries, [&](std::wstring_view earlier) {
            return order.compare(environment_entry_name(earlier), environment_entry_name(text)) ==
                   0;
        });
        if (order.failure()) return std::unexpected(*order.failure());
        entries.push_back(text);
    }
    std::stable_sort(entries.begin(), entries.end(), [&](std::wstring_view a, std::wstring_view b) {
        return order.compare(environment_entry_name(a), environment_entry_name(b)) < 0;
    });
    if (order.failure()) return std::unexpected(*order.failure());
    return entries;
}

namespace {

// The child's environment block: the inherited variables without the removed ones, then the
// command's own, sorted by name as Windows keeps an environment.
Result<WideSecret> environment_block(const ChildCommand& command) {
    WideSecret added;
    std::vector<std::pair<std::size_t, std::size_t>> added_spans;
    for (const auto& [name, value] : command.variables) {
        if (name.empty() || name.find('=') != std::string::npos)
            return fail(texts::system::environment_name_invalid(name));
        const std::size_t at = added.size();
        TRY(append_wide(added, name));
        added += L'=';
        TRY(append_wide(added, value.view()));
        added_spans.emplace_back(at, added.size() - at);
    }

    OwnedEnvironmentStrings inherited(GetEnvironmentStringsW());
    TRY(check_win32(static_cast<bool>(inherited)));
    std::vector<std::wstring_view> kept;
    for (const wchar_t* entry = inherited.get(); *entry;) {
        std::wstring_view text(entry);
        entry += text.size() + 1;
        if (!removes_inherited_variable(command, from_wide(environment_entry_name(text))))
            kept.push_back(text);
    }
    std::vector<std::wstring_view> own;
    for (auto [at, size] : added_spans) own.emplace_back(added.data() + at, size);
    auto entries = TRY(merged_environment(std::move(kept), own));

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

// Starts `command` without a window, standard input and error on the null device and standard
// output on `output` (the null device when it is null); with `suspended` its first thread waits
// for ResumeThread.
Result<LaunchedProcess> launch(const ChildCommand& command, HANDLE output, bool suspended) {
    // The block is wiped as it goes out of scope, once the child has its copy.
    auto environment = TRY(environment_block(command));
    return launch_process(ProcessLaunch{
        .program = command.program,
        .arguments = command.arguments,
        .console = LaunchConsole::Hidden,
        .output = output,
        .environment = environment.data(),
        .suspended = suspended,
    });
}

Result<long> exit_code_of(HANDLE process) {
    DWORD code = 0;
    TRY(check_win32(GetExitCodeProcess(process, &code)));
    return static_cast<long>(code);
}

// A job whose processes end when its last handle closes, with `process` in it.
Result<OwnedHandle> job_holding(HANDLE process) {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    TRY(check_win32(job != nullptr, texts::system::SUPERVISE_FAILED));
    OwnedHandle owner = own_handle(job);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    TRY(check_win32(
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits),
        texts::system::SUPERVISE_SETUP_FAILED));
    TRY(check_win32(AssignProcessToJobObject(job, process), texts::system::SUPERVISE_BIND_FAILED));
    return owner;
}

}  // namespace

Result<ChildProcess> ChildProcess::start_suspended(const ChildCommand& command) {
    auto launched = TRY(launch(command, nullptr, true));
    ChildProcess child;
    child.process_ = std::move(launched.process);
    child.thread_ = std::move(launched.thread);
    child.id_ = static_cast<long>(launched.id);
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
    return check_win32(ResumeThread(raw_handle(thread_)) != static_cast<DWORD>(-1));
}

Result<std::optional<long>> ChildProcess::poll() {
    if (exit_code_) return exit_code_;
    switch (WaitForSingleObject(raw_handle(process_), 0)) {
        case WAIT_TIMEOUT:
            return std::optional<long>();
        case WAIT_OBJECT_0:
            exit_code_ = TRY(exit_code_of(raw_handle(process_)));
            return exit_code_;
        case WAIT_FAILED:
            return std::unexpected(last_windows_error());
        default:
            return std::unexpected(windows_error(ERROR_INVALID_HANDLE));
    }
}

Result<long> ChildProcess::wait() {
    if (exit_code_) return *exit_code_;
    // A child that refused to end may run on for ever: the refusal is the answer.
    if (terminate_failure_) return std::unexpected(*terminate_failure_);
    TRY(wait_for_process(raw_handle(process_)));
    exit_code_ = TRY(exit_code_of(raw_handle(process_)));
    return *exit_code_;
}

void ChildProcess::terminate() {
    if (auto ended = end_process(raw_handle(process_)); !ended) terminate_failure_ = ended.error();
}

Result<OwnedHandle> supervise_child(const ChildProcess& child) {
    return job_holding(reinterpret_cast<HANDLE>(child.native_handle()));
}

Result<ChildRun> run_child_to_end(const ChildCommand& command) {
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    SECURITY_ATTRIBUTES security{sizeof security, nullptr, TRUE};
    TRY(check_win32(CreatePipe(&read_end, &write_end, &security, 0)));
    OwnedHandle reader = own_handle(read_end);
    OwnedHandle writer = own_handle(write_end);
    // Only the child's end is inherited.
    TRY(check_win32(SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0)));

    auto launched = TRY(launch(command, write_end, true));
    const HANDLE process = raw_handle(launched.process);
    // Our copy of the write end goes, so the read below ends when the child's copy closes.
    writer.close();
    auto job = job_holding(process);
    if (job) {
        if (auto resumed =
                check_win32(ResumeThread(raw_handle(launched.thread)) != static_cast<DWORD>(-1));
            !resumed)
            job = std::unexpected(resumed.error());
    }
    if (!job) {
        // Not started yet: ended here, or left suspended when Windows refuses.
        (void)end_process_and_wait(process);
        return std::unexpected(job.error());
    }

    ChildRun run;
    std::array<std::uint8_t, 65536> buffer;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(read_end, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
            DWORD error = GetLastError();
            if (error == ERROR_BROKEN_PIPE) break;
            // The job ends it at the latest when its handle closes on the way out.
            (void)end_process_and_wait(process);
            return std::unexpected(windows_error(error));
        }
        if (got == 0) break;
        run.output.insert(run.output.end(), buffer.begin(), buffer.begin() + got);
    }
    TRY(wait_for_process(process));
    run.exit_code = TRY(exit_code_of(process));
    return run;
}

Result<std::filesystem::path> own_executable_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD size = static_cast<DWORD>(buffer.size());
        DWORD length = GetModuleFileNameW(nullptr, buffer.data(), size);
        TRY(check_win32(length != 0));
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
