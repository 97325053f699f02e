/*
 * Wraps Windows file handles for FileWriter and FileReader, and every path goes through
 * extended_path. A writer comes from create_new or open_append, takes any number of write calls,
 * and ends with flush_and_close. A reader comes from open and is read in chunks until a read
 * returns 0.
 */
#include "platform/file_stream.h"

#include <windows.h>

#include <algorithm>

#include "windows/handles.h"
#include "windows/long_path.h"
#include "windows/system_error.h"

namespace tarvo {

Result<FileWriter> FileWriter::create_new(const std::filesystem::path& file) {
    // CREATE_NEW fails when the file already exists, so an existing file is never overwritten.
    // Other processes may read it while it is written, and the error names the path.
    HANDLE handle = CreateFileW(extended_path(file).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::unexpected(path_error(GetLastError(), file));
    return FileWriter(own_handle(handle));
}

Result<FileWriter> FileWriter::open_append(const std::filesystem::path& file) {
    // With FILE_APPEND_DATA and no general write access, every write lands at the current end of
    // the file. OPEN_ALWAYS creates a missing file. FILE_READ_ATTRIBUTES is what size() needs, and
    // the broad sharing lets other writers and renames proceed.
    HANDLE handle = CreateFileW(extended_path(file).c_str(),
                                FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Unlike create_new, this error carries no path.
    TRY(check_win32(handle != INVALID_HANDLE_VALUE));
    return FileWriter(own_handle(handle));
}

Result<std::uint64_t> FileWriter::size() const {
    LARGE_INTEGER length{};
    TRY(check_win32(GetFileSizeEx(raw_handle(handle_), &length)));
    return static_cast<std::uint64_t>(length.QuadPart);
}

Result<void> FileWriter::write(std::span<const std::uint8_t> bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        // WriteFile takes a DWORD length, so bytes go out in pieces of at most 2^30. A 3 GiB span
        // takes three calls, and a short write simply loops again from where it stopped.
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 30));
        DWORD put = 0;
        TRY(check_win32(
            WriteFile(raw_handle(handle_), bytes.data() + written, chunk, &put, nullptr)));
        written += put;
    }
    return {};
}

Result<void> FileWriter::flush_and_close() {
    // Flushing before closing means success is reported only once the data has reached the disk.
    // If the flush fails, the handle stays open.
    TRY(check_win32(FlushFileBuffers(raw_handle(handle_))));
    handle_.close();
    return {};
}

Result<FileReader> FileReader::open(const std::filesystem::path& file) {
    // Sharing everything: a reader must never be the reason another open fails, and an updater
    // that holds the file for reading only still lets this open through.
    HANDLE handle = CreateFileW(extended_path(file).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    TRY(check_win32(handle != INVALID_HANDLE_VALUE));
    return FileReader(own_handle(handle));
}

Result<std::uint64_t> FileReader::size() const {
    LARGE_INTEGER length{};
    TRY(check_win32(GetFileSizeEx(raw_handle(handle_), &length)));
    return static_cast<std::uint64_t>(length.QuadPart);
}

Result<std::size_t> FileReader::read(std::span<std::uint8_t> buffer) {
    // At most 2^30 bytes per call. A return of 0 means end of file, and callers loop until then.
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
    DWORD got = 0;
    TRY(check_win32(ReadFile(raw_handle(handle_), buffer.data(), want, &got, nullptr)));
    return static_cast<std::size_t>(got);
}

Result<void> create_new_folder(const std::filesystem::path& folder) {
    // Fails if the folder already exists, and the error names the folder.
    if (!CreateDirectoryW(extended_path(folder).c_str(), nullptr))
        return std::unexpected(path_error(GetLastError(), folder));
    return {};
}

}  // namespace tarvo
