#include "platform/session.h"

#include <windows.h>

#include <string>

#include "windows/handles.h"
#include "windows/system_error.h"

namespace tarvo {

Result<std::filesystem::path> local_app_data() {
    DWORD size = GetEnvironmentVariableW(L"LOCALAPPDATA", nullptr, 0);
    if (size <= 1) return fail("Perfil do Windows indisponível");
    std::wstring value(size, L'\0');
    DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", value.data(), size);
    if (length == 0 || length >= size) return fail("Perfil do Windows indisponível");
    value.resize(length);
    return std::filesystem::path(value);
}

Result<void> create_folders(const std::filesystem::path& folder) {
    std::filesystem::path partial;
    for (const auto& part : folder) {
        partial /= part;
        if (!partial.has_relative_path()) continue;  // the root itself
        if (CreateDirectoryW(partial.c_str(), nullptr)) continue;
        DWORD error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS) return std::unexpected(windows_error(error));
        DWORD attributes = GetFileAttributesW(partial.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
            return std::unexpected(windows_error(error));
    }
    return {};
}

Result<OwnedHandle> open_session_lock(const std::filesystem::path& data_dir) {
    const auto file = data_dir / L"session.lock";
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::unexpected(last_windows_error());
    return own_handle(handle);
}

}  // namespace tarvo
