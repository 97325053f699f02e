// A small stand-in for the installer and for the program in the update hand-off tests.
//   --wait-update-event [FILE]  create the update event named after this process, wait for it
//                        (30 s) and record whether it came and, when FILE is given, the error
//                        of opening FILE for writing right then; the program's side of the
//                        hand-off
//   --sleep              stay alive for 30 s (an unrelated process)
//   anything else        record "parent|<image of the process that started it>", then
//                        "<own file name>|<arguments>", and end with the code in
//                        TARVO_TEST_EXIT_CODE (default 0); with TARVO_TEST_SLEEP_MS it first
//                        waits that long
// Records go to the file named by TARVO_TEST_RECORD, one line each.
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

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

// The image of the process that started this one; empty when the system cannot say.
std::wstring parent_image() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return {};
    DWORD parent = 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry))
        if (entry.th32ProcessID == GetCurrentProcessId()) parent = entry.th32ParentProcessID;
    CloseHandle(snapshot);
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, parent);
    if (process == nullptr) return {};
    wchar_t image[MAX_PATH * 2] = {};
    DWORD size = MAX_PATH * 2;
    std::wstring found = QueryFullProcessImageNameW(process, 0, image, &size) ? image : L"";
    CloseHandle(process);
    return found;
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

    // First, so that a test that waits for the line below finds this one too.
    record(L"parent|" + parent_image());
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
