#pragma once
// Starting the shipped programs from Windows tests, and making sure none outlives its test.

#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>

namespace tarvo::test {

// A program of the build, beside the running test executable.
inline std::wstring program_beside_tests(const wchar_t* name) {
    wchar_t own[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, own, MAX_PATH);
    std::wstring path(own, n);
    return path.substr(0, path.find_last_of(L"\\/") + 1) + name;
}

class ChildProcess {
  public:
    // Runs `program` (quoted) followed by `arguments`; a failed start is a test failure and
    // leaves `started()` false.
    ChildProcess(const std::wstring& program, const std::wstring& arguments,
                 bool inherit_handles = false) {
        std::wstring command = L"\"" + program + L"\"" + arguments;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, inherit_handles, 0, nullptr,
                            nullptr, &startup, &process_)) {
            ADD_FAILURE() << "CreateProcessW failed: " << GetLastError();
            process_ = {};
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() {
        if (!started()) return;
        if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
            TerminateProcess(process_.hProcess, 99);
            WaitForSingleObject(process_.hProcess, INFINITE);
        }
        CloseHandle(process_.hThread);
        CloseHandle(process_.hProcess);
    }

    bool started() const { return process_.hProcess != nullptr; }
    DWORD id() const { return process_.dwProcessId; }
    HANDLE handle() const { return process_.hProcess; }

    // Waits up to `patience` ms for the end; the exit code, or nothing when it is still
    // running (the destructor then ends it by force). With `pump_messages` this thread's
    // windows keep answering meanwhile, for children that send them messages.
    std::optional<DWORD> wait(DWORD patience, bool pump_messages = false) {
        if (!started()) return std::nullopt;
        const auto deadline = GetTickCount64() + patience;
        for (;;) {
            const auto now = GetTickCount64();
            const DWORD slice = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
            DWORD waited = pump_messages
                               ? MsgWaitForMultipleObjects(1, &process_.hProcess, FALSE,
                                                           slice < 100 ? slice : 100, QS_ALLINPUT)
                               : WaitForSingleObject(process_.hProcess, slice);
            if (waited == WAIT_OBJECT_0) break;
            if (GetTickCount64() >= deadline) return std::nullopt;
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
        }
        DWORD code = 0;
        GetExitCodeProcess(process_.hProcess, &code);
        return code;
    }

  private:
    PROCESS_INFORMATION process_{};
};

}  // namespace tarvo::test
