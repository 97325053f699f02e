#include "platform/folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "posix/system_error.h"
#include "posix/unique_fd.h"

namespace tarvo {
namespace {

class Dir {
  public:
    explicit Dir(DIR* dir) : dir_(dir) {}
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;
    ~Dir() {
        if (dir_) ::closedir(dir_);
    }
    DIR* get() const { return dir_; }

  private:
    DIR* dir_;
};

bool names_nothing(int error) {
    return error == ENOENT || error == ENOTDIR;
}

// Without O_NONBLOCK a pipe put in a file's place would wait for a writer forever.
constexpr int READ_FLAGS = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// Reads to the end the file just opened as `opened` (or fails with the opening's error).
Result<std::vector<std::uint8_t>> read_opened(int opened) {
    UniqueFd fd(opened);
    if (fd.get() < 0) return std::unexpected(last_posix_error());
    std::vector<std::uint8_t> content;
    std::uint8_t buffer[16384];
    for (;;) {
        ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_posix_error());
        }
        content.insert(content.end(), buffer, buffer + got);
        // A regular file gives fewer bytes than asked only at its end: this spares the read
        // that would return nothing, a system call per file of a large cache.
        if (static_cast<std::size_t>(got) < sizeof buffer) break;
    }
    return content;
}

}  // namespace

Result<std::optional<std::vector<FolderEntry>>> list_folder(const std::filesystem::path& folder,
                                                            FileSizes sizes) {
    Dir dir(::opendir(folder.c_str()));
    if (!dir.get()) {
        int error = errno;
        // ENOTDIR also comes for a file in the folder's place: that one exists and is refused.
        struct stat info {};
        if (names_nothing(error) && ::lstat(folder.c_str(), &info) != 0 && names_nothing(errno))
            return std::optional<std::vector<FolderEntry>>();
        return std::unexpected(posix_error(error));
    }
    std::vector<FolderEntry> entries;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry) {
            if (errno != 0) return std::unexpected(last_posix_error());
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        // The listing's own type spares a query per entry; some file systems leave it unknown.
        const bool need_status =
            entry->d_type == DT_UNKNOWN || (entry->d_type == DT_REG && sizes == FileSizes::Read);
        if (!need_status) {
            entries.push_back(FolderEntry{
                .name = entry->d_name,
                .is_folder = entry->d_type == DT_DIR,
                .is_link = entry->d_type == DT_LNK,
                .is_file = entry->d_type == DT_REG,
            });
            continue;
        }
        struct stat info {};
        if (::fstatat(::dirfd(dir.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            return std::unexpected(last_posix_error());
        const bool is_file = S_ISREG(info.st_mode);
        entries.push_back(FolderEntry{
            .name = entry->d_name,
            .is_folder = S_ISDIR(info.st_mode),
            .is_link = S_ISLNK(info.st_mode),
            .is_file = is_file,
            .size =
                is_file && sizes == FileSizes::Read ? static_cast<std::uint64_t>(info.st_size) : 0,
        });
    }
    return std::optional<std::vector<FolderEntry>>(std::move(entries));
}

Result<PathStatus> path_status(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (names_nothing(errno)) return PathStatus{};
        return std::unexpected(last_posix_error());
    }
    if (S_ISREG(info.st_mode)) {
        // The change time moves on every write and every metadata change, and no one can set it.
        const auto changed = static_cast<std::uint64_t>(info.st_ctim.tv_sec) * 1'000'000'000u +
                             static_cast<std::uint64_t>(info.st_ctim.tv_nsec);
        return PathStatus{.kind = PathKind::File,
                          .size = static_cast<std::uint64_t>(info.st_size),
                          .version = {static_cast<std::uint64_t>(info.st_dev),
                                      static_cast<std::uint64_t>(info.st_ino), changed}};
    }
    if (S_ISDIR(info.st_mode)) return PathStatus{.kind = PathKind::Folder};
    return PathStatus{.kind = PathKind::Other};
}

Result<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& file) {
    return read_opened(::open(file.c_str(), READ_FLAGS));
}

struct FolderReader::State {
    UniqueFd folder;
};

FolderReader::FolderReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
FolderReader::FolderReader(FolderReader&&) noexcept = default;
FolderReader& FolderReader::operator=(FolderReader&&) noexcept = default;
FolderReader::~FolderReader() = default;

std::optional<FolderReader> FolderReader::open(const std::filesystem::path& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return std::nullopt;
    return FolderReader(std::make_unique<State>(State{std::move(fd)}));
}

Result<std::vector<std::uint8_t>> FolderReader::read(const std::filesystem::path& name) const {
    return read_opened(::openat(state_->folder.get(), name.c_str(), READ_FLAGS));
}

std::string display_path(const std::filesystem::path& path) {
    return path.string();
}

}  // namespace tarvo
