/*
 * Per-user locations and session files on Windows: the local application data folder from
 * LOCALAPPDATA, a recovered-files folder under Documents, a folder name from the local time,
 * folder creation along a whole path, and a lock file held open with no sharing.
 */
#include "platform/session.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <cstdio>

#include <string>

#include "common/utf8.h"
#include "platform/environment.h"
#include "texts/system.h"
#include "windows/handles.h"
#include "windows/long_path.h"
#include "windows/system_error.h"
#include "windows/text.h"

namespace tarvo {

Result<std::filesystem::path> local_app_data() {
    auto value = non_empty_environment_text("LOCALAPPDATA");
    // Unset, empty or unconvertible values all give the same profile error.
    if (!value) return fail(texts::system::PROFILE_UNAVAILABLE);
    auto wide = to_wide(*value);
    if (!wide) return fail(texts::system::PROFILE_UNAVAILABLE);
    return std::filesystem::path(*wide);
}

Result<void> create_folders(const std::filesystem::path& folder) {
    std::filesystem::path partial;
    // For C:\a\b the partial path runs through "C:", "C:\", "C:\a" and "C:\a\b"; the first two
    // have no relative path and are skipped.
    for (const auto& part : folder) {
        partial /= part;
        if (!partial.has_relative_path()) continue;  // the root itself
        if (CreateDirectoryW(extended_path(partial).c_str(), nullptr)) continue;
        DWORD error = GetLastError();
        // An existing entry is accepted only when it is a folder; a file in the way gives the
        // ERROR_ALREADY_EXISTS error.
        if (error != ERROR_ALREADY_EXISTS) return std::unexpected(path_error(error, partial));
        DWORD attributes = GetFileAttributesW(extended_path(partial).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
            return std::unexpected(windows_error(error));
    }
    return {};
}

Result<std::filesystem::path> recovered_files_root(const std::filesystem::path&) {
    // Released even when the call fails.
    OwnedCoTaskMemory<PWSTR> documents;
    const HRESULT found =
        SHGetKnownFolderPath(FOLDERID_Documents, KF_FLAG_DEFAULT, nullptr, documents.put());
    if (FAILED(found))
        return fail(texts::system::DOCUMENTS_UNAVAILABLE, windows_error(static_cast<DWORD>(found)));
    return std::filesystem::path(documents.get()) / L"Tarvo Drive \u2013 Recuperados";
}

std::string local_time_folder_name() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    char name[32];
    // Hours, minutes and seconds take h, m and s suffixes because Windows file names cannot hold
    // colons.
    std::snprintf(name, sizeof name, "%04u-%02u-%02u %02uh%02um%02us", now.wYear, now.wMonth,
                  now.wDay, now.wHour, now.wMinute, now.wSecond);
    return name;
}

Result<OwnedHandle> open_session_lock(const std::filesystem::path& data_dir) {
    const auto file = data_dir / L"session.lock";
    // Share mode 0 makes any other open of the file fail while this handle lives, which is what
    // makes it a lock; OPEN_ALWAYS creates the file when it is missing.
    HANDLE handle = CreateFileW(extended_path(file).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    TRY(check_win32(handle != INVALID_HANDLE_VALUE));
    return own_handle(handle);
}

}  // namespace tarvo
