// Stands in for rclone.exe in the Windows tests. Every run first writes "run-<pid>.json" (its
// arguments as CommandLineToArgvW reads them, its environment, the kinds of its standard
// handles) into its work folder, the folder named by TARVO_STAND_IN_DIR (without it, nothing).
//
// Test commands (first argument):
//   exit N        ends with exit code N
//   sleep         runs until it is ended
//   print N [C]   writes N bytes to standard output, then ends with code C (default 0)
//   holds H NAME  ends with 1 when its handle H is the event NAME (it was inherited), else 0
//   spawn         once it has been put in a job, starts "sleep" as a child of its own (its id
//                 goes to "child-<pid>.txt"), then runs until it is ended
//   spawn-at-once the same without waiting for a job: at its first instruction
//   in-job        writes "1" to standard output when it was in a job at its first instruction,
//                 else "0"
// rclone's own commands:
//   … rc --loopback operations/fsinfo fs=tarvo:   prints an FsInfo
//   … mount …      serves "vfs/stats", "operations/list" and "core/quit" on --rc-addr, with
//                  basic authorization RCLONE_RC_USER:RCLONE_RC_PASS
// Without a work folder rclone's commands end at once with code 9.
// The first word of "control.txt" in the work folder changes rclone's commands: "exit-early"
// (the mount ends at once with code 2), "never-ready" (the mount never answers), "probe-error"
// (operations/list answers 500), "fsinfo-error" (fsinfo ends with code 1), "end-after-probe"
// (the mount ends right after answering operations/list), "leave-folder" (a folder mount point
// the mount made stays after core/quit). Read at each request: "stats-error" (vfs/stats
// answers 500), "dirty-on-quit" (core/quit leaves a dirty file in the cache first). A mount on
// a folder that does not exist makes it, as WinFsp does, and removes it at core/quit.

#include <windows.h>
// After windows.h, which it builds on.
#include <shellapi.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "common/encoding.h"
#include "net/loopback_server.h"
#include "windows/text.h"

namespace {

using nlohmann::json;

std::wstring variable(const wchar_t* name) {
    wchar_t value[32768];
    DWORD n = GetEnvironmentVariableW(name, value, 32768);
    return n > 0 && n < 32768 ? std::wstring(value, n) : std::wstring();
}

// Empty when the variable is not set: then nothing is recorded and nothing is controlled, so
// other tests that happen to run rclone.exe leave no traces in the build.
std::filesystem::path work_folder() {
    return variable(L"TARVO_STAND_IN_DIR");
}

const char* handle_kind(DWORD which) {
    HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return "none";
    switch (GetFileType(handle)) {
        case FILE_TYPE_CHAR:
            return "char";
        case FILE_TYPE_PIPE:
            return "pipe";
        case FILE_TYPE_DISK:
            return "disk";
        default:
            return "unknown";
    }
}

void write_text(const std::filesystem::path& file, const std::string& text) {
    // Written beside and renamed, so a reader never sees half a file.
    auto part = file;
    part += L".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out << text;
    }
    MoveFileExW(part.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING);
}

void record(const std::vector<std::string>& arguments) {
    if (work_folder().empty()) return;
    json environment = json::array();
    if (wchar_t* block = GetEnvironmentStringsW()) {
        for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1)
            environment.push_back(tarvo::from_wide(entry));
        FreeEnvironmentStringsW(block);
    }
    json run = {{"pid", GetCurrentProcessId()},
                {"arguments", arguments},
                {"environment", environment},
                {"stdin", handle_kind(STD_INPUT_HANDLE)},
                {"stdout", handle_kind(STD_OUTPUT_HANDLE)},
                {"stderr", handle_kind(STD_ERROR_HANDLE)}};
    write_text(work_folder() / ("run-" + std::to_string(GetCurrentProcessId()) + ".json"),
               run.dump());
}

std::string control() {
    if (work_folder().empty()) return {};
    std::ifstream in(work_folder() / "control.txt");
    std::string word;
    in >> word;
    return word;
}

bool has(const std::vector<std::string>& arguments, const std::string& word) {
    for (const auto& argument : arguments)
        if (argument == word) return true;
    return false;
}

std::string after(const std::vector<std::string>& arguments, const std::string& flag) {
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i)
        if (arguments[i] == flag) return arguments[i + 1];
    return {};
}

void write_stdout(const std::string& bytes) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD put = 0;
        if (!WriteFile(out, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &put,
                       nullptr))
            return;
        done += put;
    }
}

int print(const std::vector<std::string>& arguments) {
    std::size_t count = arguments.size() > 1 ? std::stoul(arguments[1]) : 0;
    int code = arguments.size() > 2 ? std::stoi(arguments[2]) : 0;
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>('a' + i % 26);
    write_stdout(bytes);
    return code;
}

int spawn(bool wait_for_job) {
    for (int i = 0; wait_for_job && i < 1000; ++i) {
        BOOL in_job = FALSE;
        if (IsProcessInJob(GetCurrentProcess(), nullptr, &in_job) && in_job) break;
        Sleep(10);
    }
    wchar_t own[32768];
    DWORD n = GetModuleFileNameW(nullptr, own, 32768);
    std::wstring line = L"\"" + std::wstring(own, n) + L"\" sleep";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &child))
        return 5;
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    if (!work_folder().empty())
        write_text(work_folder() / ("child-" + std::to_string(GetCurrentProcessId()) + ".txt"),
                   std::to_string(child.dwProcessId));
    Sleep(INFINITE);
    return 0;
}

// Whether the handle value arguments[1] is, in this process, the event named arguments[2]:
// exit code 1 when it is (the handle was inherited), 0 when it is not.
int holds(const std::vector<std::string>& arguments) {
    if (arguments.size() < 3) return 3;
    HANDLE given = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::stoull(arguments[1])));
    auto name = tarvo::to_wide(arguments[2]);
    if (!name) return 3;
    HANDLE named = OpenEventW(SYNCHRONIZE, FALSE, name->c_str());
    if (!named) return 4;
    // Opening it here may take that very value, which then was free before.
    if (named == given) return 0;
    using Compare = BOOL(WINAPI*)(HANDLE, HANDLE);
    auto compare = reinterpret_cast<Compare>(reinterpret_cast<void*>(
        GetProcAddress(LoadLibraryW(L"kernelbase.dll"), "CompareObjectHandles")));
    if (!compare) return 5;
    return compare(given, named) ? 1 : 0;
}

std::string header(const tarvo::LoopbackRequest& request, std::string_view name) {
    for (const auto& h : request.headers) {
        if (h.name.size() != name.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < name.size(); ++i)
            same = same && std::tolower(static_cast<unsigned char>(h.name[i])) ==
                               std::tolower(static_cast<unsigned char>(name[i]));
        if (same) return h.value;
    }
    return {};
}

// What rclone leaves in its cache for a file written but not uploaded when it ends.
void leave_dirty_file(const std::vector<std::string>& arguments) {
    auto cache = tarvo::to_wide(after(arguments, "--cache-dir"));
    if (!cache) return;
    const std::filesystem::path root(*cache);
    std::filesystem::create_directories(root / L"vfs" / L"tarvo");
    std::filesystem::create_directories(root / L"vfsMeta" / L"tarvo");
    write_text(root / L"vfs" / L"tarvo" / L"pendente.txt", "");
    write_text(root / L"vfsMeta" / L"tarvo" / L"pendente.txt",
               R"({"Dirty":true,"Size":0,"Fingerprint":"","ModTime":"2024-05-01T10:00:00Z",)"
               R"("ATime":"2024-05-01T10:00:01Z"})");
}

int serve(const std::vector<std::string>& arguments, const std::string& mode) {
    const bool probe_error = mode == "probe-error";
    // WinFsp makes a folder mount point itself and removes it when the mount ends.
    const std::string target = after(arguments, "tarvo:");
    std::filesystem::path made_folder;
    if (!(target.size() == 2 && target[1] == ':')) {
        auto wide = tarvo::to_wide(target);
        if (wide && !std::filesystem::exists(*wide) && std::filesystem::create_directory(*wide))
            made_folder = *wide;
    }
    std::string address = after(arguments, "--rc-addr");
    auto colon = address.rfind(':');
    if (colon == std::string::npos) return 3;
    tarvo::LoopbackOptions options;
    options.port = static_cast<std::uint16_t>(std::stoul(address.substr(colon + 1)));
    auto server = tarvo::LoopbackServer::open(options);
    if (!server) return 4;
    std::string credentials = tarvo::from_wide(variable(L"RCLONE_RC_USER")) + ":" +
                              tarvo::from_wide(variable(L"RCLONE_RC_PASS"));
    std::string expected = "Basic " + tarvo::base64_encode(std::span(
                                          reinterpret_cast<const std::uint8_t*>(credentials.data()),
                                          credentials.size()));
    const std::vector<tarvo::LoopbackHeader> json_type{{"Content-Type", "application/json"}};
    for (;;) {
        auto exchange = server->next();
        if (!exchange) return 0;
        std::string body;
        char buffer[4096];
        for (;;) {
            auto got = exchange->read_body(buffer);
            if (!got || *got == 0) break;
            body.append(buffer, *got);
        }
        const auto& request = exchange->request();
        if (header(request, "Authorization") != expected) {
            exchange->respond(401, json_type, R"({"error":"unauthorized","status":401})");
            continue;
        }
        if (request.method != "POST") {
            exchange->respond(405, json_type, R"({"error":"method","status":405})");
            continue;
        }
        if (request.target == "/vfs/stats") {
            if (control() == "stats-error") {
                exchange->respond(500, json_type, R"({"error":"stats","status":500})");
                continue;
            }
            exchange->respond(
                200, json_type,
                R"({"diskCache":{"erroredFiles":0,"uploadsInProgress":0,"uploadsQueued":0},"fs":"tarvo:"})");
        } else if (request.target == "/operations/list") {
            if (probe_error)
                exchange->respond(500, json_type, R"({"error":"access denied","status":500})");
            else
                exchange->respond(200, json_type, R"({"list":[]})");
            if (mode == "end-after-probe") return 0;
        } else if (request.target == "/core/quit") {
            if (control() == "dirty-on-quit") leave_dirty_file(arguments);
            exchange->respond(200, json_type, "{}");
            if (!made_folder.empty() && mode != "leave-folder") {
                std::error_code ignored;
                std::filesystem::remove(made_folder, ignored);
            }
            return 0;
        } else {
            exchange->respond(404, json_type, R"({"error":"not found","status":404})");
        }
    }
}

}  // namespace

int main() {
    BOOL in_job_at_start = FALSE;
    if (!IsProcessInJob(GetCurrentProcess(), nullptr, &in_job_at_start)) in_job_at_start = FALSE;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 1; i < count; ++i) arguments.push_back(tarvo::from_wide(wide[i]));
    LocalFree(wide);
    record(arguments);

    if (!arguments.empty()) {
        const std::string& first = arguments[0];
        if (first == "exit") return arguments.size() > 1 ? std::stoi(arguments[1]) : 0;
        if (first == "sleep") {
            Sleep(INFINITE);
            return 0;
        }
        if (first == "print") return print(arguments);
        if (first == "holds") return holds(arguments);
        if (first == "spawn") return spawn(true);
        if (first == "spawn-at-once") return spawn(false);
        if (first == "in-job") {
            write_stdout(in_job_at_start ? "1" : "0");
            return 0;
        }
    }
    // Outside a test's control (another test of the build reaching rclone.exe) it fails at
    // once rather than pass for a working rclone.
    if (work_folder().empty()) return 9;
    const std::string mode = control();
    if (has(arguments, "rc") && has(arguments, "--loopback")) {
        if (mode == "fsinfo-error") return 1;
        write_stdout(
            R"({"Name":"tarvo{st4nd-in}","Root":"","String":"S3 bucket","Precision":1,"Hashes":["md5"],"Features":{}})"
            "\n");
        return 0;
    }
    if (has(arguments, "mount")) {
        if (mode == "exit-early") return 2;
        if (mode == "never-ready") {
            Sleep(INFINITE);
            return 0;
        }
        return serve(arguments, mode);
    }
    return 9;
}
