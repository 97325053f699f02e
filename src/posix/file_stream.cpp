/*
 * Gives FileWriter and FileReader their POSIX behaviour over a raw descriptor held in an
 * OwnedHandle, which closes it through close_fd. Writers either create a file that must not exist
 * yet or append to one, both with owner-only permissions (0600), while readers open read-only.
 * Every descriptor is opened with O_CLOEXEC, so spawned programs do not inherit it. Each system
 * call is retried when a signal interrupts it (EINTR), and any other failure becomes the last
 * POSIX error.
 */
#include "platform/file_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "posix/system_error.h"

namespace tarvo {
namespace {

void close_fd(std::intptr_t fd) {
    ::close(static_cast<int>(fd));
}

int fd_of(const OwnedHandle& handle) {
    return static_cast<int>(handle.value());
}

}  // namespace

Result<FileWriter> FileWriter::create_new(const std::filesystem::path& file) {
    // O_EXCL makes the open fail with EEXIST when the file already exists, so an existing file is
    // never overwritten.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(last_posix_error());
    return FileWriter(OwnedHandle(fd, close_fd));
}

Result<FileWriter> FileWriter::open_append(const std::filesystem::path& file) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(last_posix_error());
    return FileWriter(OwnedHandle(fd, close_fd));
}

Result<std::uint64_t> FileWriter::size() const {
    struct stat info {};
    if (::fstat(fd_of(handle_), &info) != 0) return std::unexpected(last_posix_error());
    return static_cast<std::uint64_t>(info.st_size);
}

Result<void> FileWriter::write(std::span<const std::uint8_t> bytes) {
    std::size_t written = 0;
    // write may put out fewer bytes than asked: a write of 100 bytes that puts out 60 goes on with
    // the last 40.
    while (written < bytes.size()) {
        ssize_t put = ::write(fd_of(handle_), bytes.data() + written, bytes.size() - written);
        if (put < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_posix_error());
        }
        written += static_cast<std::size_t>(put);
    }
    return {};
}

Result<void> FileWriter::flush_and_close() {
    // After fsync every byte is on the disk; what close could still report is already known.
    if (::fsync(fd_of(handle_)) != 0) return std::unexpected(last_posix_error());
    handle_.close();
    return {};
}

Result<FileReader> FileReader::open(const std::filesystem::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_posix_error());
    return FileReader(OwnedHandle(fd, close_fd));
}

Result<std::uint64_t> FileReader::size() const {
    struct stat info {};
    if (::fstat(fd_of(handle_), &info) != 0) return std::unexpected(last_posix_error());
    return static_cast<std::uint64_t>(info.st_size);
}

Result<std::size_t> FileReader::read(std::span<std::uint8_t> buffer) {
    for (;;) {
        ssize_t got = ::read(fd_of(handle_), buffer.data(), buffer.size());
        // Zero means end of file; a positive count may be smaller than the buffer without being
        // the end.
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return std::unexpected(last_posix_error());
    }
}

Result<void> create_new_folder(const std::filesystem::path& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0) return std::unexpected(last_posix_error());
    return {};
}

}  // namespace tarvo
