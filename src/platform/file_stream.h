#pragma once
// Files read and written piece by piece, for data that never sits whole in memory (a downloaded
// installer), with the system's own error texts.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <utility>

#include "common/user_error.h"
#include "platform/handle.h"

namespace tarvo {

class FileWriter {
  public:
    // Creates `file` for writing; fails when anything of that name exists already.
    static Result<FileWriter> create_new(const std::filesystem::path& file);
    // Opens `file` for appending, creating it when missing. Others may read, write, rename or
    // delete it meanwhile (a log a user opens while the program runs).
    static Result<FileWriter> open_append(const std::filesystem::path& file);
    // The length on disk.
    Result<std::uint64_t> size() const;
    Result<void> write(std::span<const std::uint8_t> bytes);
    // Forces what was written to the disk, then closes the file.
    Result<void> flush_and_close();

  private:
    explicit FileWriter(OwnedHandle handle) : handle_(std::move(handle)) {}
    OwnedHandle handle_;
};

class FileReader {
  public:
    // Opens an existing file for reading. Others may read it at the same time; on Windows an
    // open that allows only readers (a lock against change) does not keep this one out.
    static Result<FileReader> open(const std::filesystem::path& file);
    // The length on disk.
    Result<std::uint64_t> size() const;
    // The next bytes into `buffer`; 0 at the end of the file.
    Result<std::size_t> read(std::span<std::uint8_t> buffer);

  private:
    explicit FileReader(OwnedHandle handle) : handle_(std::move(handle)) {}
    OwnedHandle handle_;
};

// Creates one folder whose parent exists; a folder of that name that exists already is a
// failure.
Result<void> create_new_folder(const std::filesystem::path& folder);

}  // namespace tarvo
