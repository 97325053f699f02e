// A small stand-in for the installer and for the program in the update hand-off tests.
//   --wait-update-event [FILE]  create the update event named after this process, wait for it
//                        (30 s) and record whether it came and, when FILE is given, the error
//                        of opening FILE for writing right then; the program's side of the
//                        hand-off
//   --sleep              stay alive for 30 s (an unrelated process)
//   anything else        record "<own file name>|<arguments>" and end with the code in
//                        TARVO_TEST_EXIT_CODE (default 0); with TARVO_TEST_SLEEP_MS it first
//                        waits that long
// Records go to the file named by TARVO_TEST_RECORD, one line each.
#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/update_handoff.h"

namespace {

std::wstring variable(const wchar_t* name) {
    wchar_t buffer[1024] = {};
    DWORD n = GetEnvironmentVariableW(name, buffer, 1024);
    return n > 0 && n < 1024 ? std::wstring(buffer, n) : std::wstring();
}

void record(const std::wstring& line) {
    std::wstring file = variable(L"TARVO_TEST_RECORD");
    if (file.empty()) return;
    HANDLE out = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return;
    std::wstring text = line + L"\n";
    int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr,
                                   0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), bytes.data(), size,
                        nullptr, nullptr);
    DWORD written = 0;
    WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(out);
}

}  // namespace

int wmain() {
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
    std::wstring first = count > 1 ? argv[1] : L"";
    if (first == L"--sleep") {
        Sleep(30000);
        return 0;
    }
    if (first == L"--wait-update-event") {
        // The program's own event, made as the program makes it.
        auto event = tarvo::UpdateEvent::create(GetCurrentProcessId());
        const bool signalled = event && event->wait(std::chrono::milliseconds(30000));
        std::wstring line = signalled ? L"event|signalled" : L"event|timeout";
        if (count > 2) {
            HANDLE file = CreateFileW(argv[2], GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            line += L"|write=" + std::to_wstring(file == INVALID_HANDLE_VALUE ? GetLastError() : 0);
            if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        }
        record(line);
        return 0;
    }

    wchar_t own[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, own, MAX_PATH);
    std::wstring path(own);
    std::wstring line = path.substr(path.find_last_of(L"\\/") + 1) + L"|";
    for (int i = 1; i < count; ++i) line += (i > 1 ? L" " : L"") + std::wstring(argv[i]);
    std::wstring sleep = variable(L"TARVO_TEST_SLEEP_MS");
    if (!sleep.empty()) Sleep(static_cast<DWORD>(std::wcstoul(sleep.c_str(), nullptr, 10)));
    record(line);
    std::wstring code = variable(L"TARVO_TEST_EXIT_CODE");
    return code.empty() ? 0 : static_cast<int>(std::wcstoul(code.c_str(), nullptr, 10));
}
