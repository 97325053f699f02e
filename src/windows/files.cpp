/*
 * Reads, writes, renames and deletes files through Win32 calls, always passing each path in
 * extended form so that long paths work. Reading treats a path that `finds_nothing` judges absent
 * as an empty result rather than an error. Both writers send their bytes through
 * `write_all_and_flush`, which writes in bounded chunks and then flushes to disk.
 * `create_new_file_atomically` writes a sibling ".tmp" file, closes it and moves it onto the
 * target without replacing anything, and removes the temporary file if any step fails. Failures go
 * through `path_error`, so "path not found" names the path.
 */
#include "platform/files.h"

#include <windows.h>

#include <algorithm>

#include "windows/handles.h"
#include "windows/long_path.h"
#include "windows/system_error.h"

namespace tarvo {

Result<std::optional<std::vector<std::uint8_t>>> read_file_if_present(
    const std::filesystem::path& file) {
    // The wide sharing lets other processes read, write or delete the file while it is being read.
    HANDLE handle = CreateFileW(extended_path(file).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (finds_nothing(error, file)) return std::optional<std::vector<std::uint8_t>>();
        return std::unexpected(path_error(error, file));
    }
    OwnedHandle owner = own_handle(handle);
    std::vector<std::uint8_t> content;
    std::uint8_t buffer[65536];
    for (;;) {
        DWORD got = 0;
        // At end of file ReadFile succeeds and reports zero bytes, which ends the loop below.
        TRY(check_win32(ReadFile(handle, buffer, sizeof buffer, &got, nullptr)));
        if (got == 0) break;
        content.insert(content.end(), buffer, buffer + got);
    }
    return std::optional<std::vector<std::uint8_t>>(std::move(content));
}

namespace {

Result<void> write_all_and_flush(HANDLE handle, std::span<const std::uint8_t> bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        // Each WriteFile takes a DWORD count, so chunks are capped at 1 GiB: a 2.5 GiB span is
        // written as 1 GiB, 1 GiB and 0.5 GiB.
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 30));
        DWORD put = 0;
        TRY(check_win32(WriteFile(handle, bytes.data() + written, chunk, &put, nullptr)));
        // WriteFile may accept fewer bytes than asked, so the offset advances only by what was
        // actually written.
        written += put;
    }
    // Flushing makes the bytes reach the disk before a caller renames or relies on the file.
    return check_win32(FlushFileBuffers(handle));
}

}  // namespace

Result<void> write_file_flushed(const std::filesystem::path& file,
                                std::span<const std::uint8_t> bytes) {
    // CREATE_ALWAYS truncates an existing file, so its old content never survives a write.
    HANDLE handle = CreateFileW(extended_path(file).c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::unexpected(path_error(GetLastError(), file));
    OwnedHandle owner = own_handle(handle);
    if (auto written = write_all_and_flush(handle, bytes); !written) return written;
    owner.close();
    return {};
}

Result<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    // MOVEFILE_WRITE_THROUGH makes the call return only after the move is on the disk; an existing
    // `to` is overwritten.
    if (!MoveFileExW(extended_path(from).c_str(), extended_path(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return std::unexpected(path_error(GetLastError(), from));
    return {};
}

Result<void> rename_new(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails when `to` exists.
    if (!MoveFileExW(extended_path(from).c_str(), extended_path(to).c_str(),
                     MOVEFILE_WRITE_THROUGH))
        return std::unexpected(path_error(GetLastError(), from));
    return {};
}

Result<void> create_new_file_atomically(const std::filesystem::path& file,
                                        std::span<const std::uint8_t> bytes) {
    auto temporary = file;
    temporary += L".tmp";
    const std::wstring temporary_name = extended_path(temporary);
    // Only reading is shared, so no other process can write to or delete the temporary file while
    // it is being filled.
    HANDLE handle = CreateFileW(temporary_name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return std::unexpected(path_error(GetLastError(), temporary));
    OwnedHandle owner = own_handle(handle);
    auto written = write_all_and_flush(handle, bytes);
    // The handle was opened without FILE_SHARE_DELETE, and Windows will not move the file while it
    // stays open.
    owner.close();
    // Without MOVEFILE_REPLACE_EXISTING an existing `file` is never replaced.
    if (written &&
        !MoveFileExW(temporary_name.c_str(), extended_path(file).c_str(), MOVEFILE_WRITE_THROUGH))
        written = std::unexpected(path_error(GetLastError(), file));
    if (!written) {
        // The result of the deletion is ignored so that the caller sees the first failure.
        DeleteFileW(temporary_name.c_str());
        return written;
    }
    return {};
}

Result<void> delete_file(const std::filesystem::path& file) {
    if (!DeleteFileW(extended_path(file).c_str()))
        return std::unexpected(path_error(GetLastError(), file));
    return {};
}

Result<void> delete_empty_folder(const std::filesystem::path& folder) {
    // RemoveDirectoryW fails on a folder that still has entries.
    if (!RemoveDirectoryW(extended_path(folder).c_str()))
        return std::unexpected(path_error(GetLastError(), folder));
    return {};
}

}  // namespace tarvo
