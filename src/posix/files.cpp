/*
 * Handles whole-file reads and writes, renames and deletions on POSIX paths, each returning the
 * last POSIX error on failure. Writes go through write_synced_and_close, so success means the
 * bytes were synced to the disk and the descriptor closed. create_new_file_atomically writes to a
 * sibling with a .tmp suffix, renames it into place only if the target name is free, then syncs
 * the parent folder. Every file created here is owner-only (0600), and every descriptor is
 * close-on-exec.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "posix/system_error.h"
#include "posix/unique_fd.h"

namespace tarvo {
namespace {

// Writes everything, forces it to the disk and closes, reporting a late failure of any step.
Result<void> write_synced_and_close(UniqueFd& fd, std::span<const std::uint8_t> bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t put = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (put < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_posix_error());
        }
        written += static_cast<std::size_t>(put);
    }
    if (::fsync(fd.get()) != 0) return std::unexpected(last_posix_error());
    // close is checked because a file system may report a deferred write error only at that point.
    if (fd.close() != 0) return std::unexpected(last_posix_error());
    return {};
}

}  // namespace

Result<std::optional<std::vector<std::uint8_t>>> read_file_if_present(
    const std::filesystem::path& file) {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        // A missing file yields an empty optional rather than an error; any other open failure is
        // reported.
        if (errno == ENOENT) return std::optional<std::vector<std::uint8_t>>();
        return std::unexpected(last_posix_error());
    }
    std::vector<std::uint8_t> content;
    // Uses 64 KiB of stack per call; content grows by each chunk until read returns 0.
    std::uint8_t buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_posix_error());
        }
        if (got == 0) break;
        content.insert(content.end(), buffer, buffer + got);
    }
    return std::optional<std::vector<std::uint8_t>>(std::move(content));
}

Result<void> write_file_flushed(const std::filesystem::path& file,
                                std::span<const std::uint8_t> bytes) {
    // O_TRUNC empties an existing file and rewrites it in place, so a failure midway leaves it
    // partly written.
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (fd.get() < 0) return std::unexpected(last_posix_error());
    return write_synced_and_close(fd, bytes);
}

Result<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    // On POSIX, rename replaces an existing `to` in one atomic step, unlike rename_new.
    if (std::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(last_posix_error());
    return {};
}

Result<void> rename_new(const std::filesystem::path& from, const std::filesystem::path& to) {
    // renameat2 with RENAME_NOREPLACE: plain rename would replace an empty folder at `to`.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
        return std::unexpected(last_posix_error());
    return {};
}

Result<void> create_new_file_atomically(const std::filesystem::path& file,
                                        std::span<const std::uint8_t> bytes) {
    auto temporary = file;
    // For `a/b.dat` the temporary is `a/b.dat.tmp`, in the same folder, so the rename stays on one
    // file system.
    temporary += ".tmp";
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (fd.get() < 0) return std::unexpected(last_posix_error());
    auto written = write_synced_and_close(fd, bytes);
    // RENAME_NOREPLACE: an existing `file` is never replaced.
    if (written &&
        ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE) != 0)
        written = std::unexpected(last_posix_error());
    if (!written) {
        ::unlink(temporary.c_str());
        return written;
    }
    // The new name is only durable once the folder that holds it is on the disk.
    UniqueFd folder(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // By this point the new name already exists, yet a failure to open or sync its folder is still
    // reported as an error.
    if (folder.get() < 0 || ::fsync(folder.get()) != 0) return std::unexpected(last_posix_error());
    return {};
}

Result<void> delete_file(const std::filesystem::path& file) {
    if (::unlink(file.c_str()) != 0) return std::unexpected(last_posix_error());
    return {};
}

Result<void> delete_empty_folder(const std::filesystem::path& folder) {
    if (::rmdir(folder.c_str()) != 0) return std::unexpected(last_posix_error());
    return {};
}

}  // namespace tarvo
