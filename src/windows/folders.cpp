#include "platform/folders.h"

#include <windows.h>

#include <string_view>

#include "platform/files.h"
#include "windows/handles.h"
#include "windows/long_path.h"
#include "windows/system_error.h"
#include "windows/text.h"

namespace tarvo {
namespace {

FolderEntry entry_of(const WIN32_FIND_DATAW& found) {
    bool reparse = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    // For a reparse point the listing carries its tag in dwReserved0; symbolic links and
    // junctions are name surrogates, other tags (deduplication, cloud files) are plain data.
    const bool is_folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool is_link = reparse && IsReparseTagNameSurrogate(found.dwReserved0);
    return FolderEntry{
        .name = std::filesystem::path(std::wstring(found.cFileName)),
        .is_folder = is_folder,
        .is_link = is_link,
        .is_file = !is_folder && !is_link,
    };
}

// NTFS updates the size in a folder's listing lazily (after a crash it can stay stale), so a
// file's size comes from the file itself.
Result<std::uint64_t> size_of_file(const std::filesystem::path& file) {
    HANDLE handle = CreateFileW(extended_path(file).c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::unexpected(path_error(GetLastError(), file));
    OwnedHandle owner = own_handle(handle);
    FILE_STANDARD_INFO info{};
    TRY(check_win32(GetFileInformationByHandleEx(handle, FileStandardInfo, &info, sizeof info)));
    return static_cast<std::uint64_t>(info.EndOfFile.QuadPart);
}

}  // namespace

Result<std::optional<std::vector<FolderEntry>>> list_folder(const std::filesystem::path& folder,
                                                            FileSizes sizes) {
    const std::wstring folder_name = extended_path(folder);
    std::wstring pattern = folder_name;
    if (!pattern.ends_with(L'\\')) pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found{};
    OwnedFind find(FindFirstFileW(pattern.c_str(), &found));
    if (!find) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            // The same codes come for an existing folder without entries (a drive's root) and
            // for a file in the folder's place: only a path that names nothing is missing.
            DWORD attributes = GetFileAttributesW(folder_name.c_str());
            if (attributes == INVALID_FILE_ATTRIBUTES) {
                DWORD lookup = GetLastError();
                if (finds_nothing(lookup, folder)) return std::optional<std::vector<FolderEntry>>();
                return std::unexpected(path_error(lookup, folder));
            }
            if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && error == ERROR_FILE_NOT_FOUND)
                return std::optional<std::vector<FolderEntry>>(std::vector<FolderEntry>());
        }
        return std::unexpected(path_error(error, folder));
    }
    std::vector<FolderEntry> entries;
    for (;;) {
        std::wstring_view name(found.cFileName);
        if (name != L"." && name != L"..") entries.push_back(entry_of(found));
        if (!FindNextFileW(find.get(), &found)) {
            DWORD error = GetLastError();
            if (error == ERROR_NO_MORE_FILES) break;
            return std::unexpected(windows_error(error));
        }
    }
    if (sizes == FileSizes::Read) {
        for (auto& entry : entries) {
            if (!entry.is_file) continue;
            entry.size = TRY(size_of_file(folder / entry.name));
        }
    }
    return std::optional<std::vector<FolderEntry>>(std::move(entries));
}

Result<PathStatus> path_status(const std::filesystem::path& path) {
    // Opening follows links to their target; backup semantics lets a folder be opened too.
    HANDLE handle = CreateFileW(extended_path(path).c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (finds_nothing(error, path)) return PathStatus{};
        return std::unexpected(path_error(error, path));
    }
    OwnedHandle owner = own_handle(handle);
    // Reserved device names (CON, NUL…) open a device, not a file on the disk.
    if (GetFileType(handle) != FILE_TYPE_DISK) return PathStatus{.kind = PathKind::Other};
    BY_HANDLE_FILE_INFORMATION info{};
    TRY(check_win32(GetFileInformationByHandle(handle, &info)));
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return PathStatus{.kind = PathKind::Folder};
    return PathStatus{
        .kind = PathKind::File,
        .size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
        .version = {info.dwVolumeSerialNumber,
                    (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
                    (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                        info.ftLastWriteTime.dwLowDateTime},
    };
}

Result<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& file) {
    auto content = TRY(read_file_if_present(file));
    if (!content) return std::unexpected(windows_error(ERROR_FILE_NOT_FOUND));
    return std::move(*content);
}

struct FolderReader::State {
    std::filesystem::path folder;
};

FolderReader::FolderReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
FolderReader::FolderReader(FolderReader&&) noexcept = default;
FolderReader& FolderReader::operator=(FolderReader&&) noexcept = default;
FolderReader::~FolderReader() = default;

// Windows opens a file below a held folder only through the native API; the path does.
std::optional<FolderReader> FolderReader::open(const std::filesystem::path& folder) {
    return FolderReader(std::make_unique<State>(State{folder}));
}

Result<std::vector<std::uint8_t>> FolderReader::read(const std::filesystem::path& name) const {
    return read_whole_file(state_->folder / name);
}

std::string display_path(const std::filesystem::path& path) {
    std::filesystem::path preferred = path;
    preferred.make_preferred();
    return from_wide(preferred.native());
}

}  // namespace tarvo
