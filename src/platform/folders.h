#pragma once
// Folder listing and path queries with the system's own error texts.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/user_error.h"

namespace tarvo {

// One entry of a folder as stored: links are reported, never followed.
struct FolderEntry {
    std::filesystem::path name;
    bool is_folder = false;
    // A symbolic link, or on Windows any name-surrogate reparse point (junctions too).
    bool is_link = false;
    // A regular file: not a folder, link, device, pipe or socket.
    bool is_file = false;
    // The size of a regular file, when the listing was asked for sizes.
    std::uint64_t size = 0;
};

// Sizes cost a query per file on some systems, so a listing reads them only when asked.
enum class FileSizes { Skip, Read };

// The entries of `folder` in the system's listing order, without "." and "..". Nothing when
// the folder does not exist; any other failure is the system error.
Result<std::optional<std::vector<FolderEntry>>> list_folder(const std::filesystem::path& folder,
                                                            FileSizes sizes = FileSizes::Skip);

enum class PathKind { Missing, File, Folder, Other };

// What `path` names, following links; `size` and `version` are set for files only. A path that
// does not exist, or whose parent is not a folder, is Missing rather than a failure.
struct PathStatus {
    PathKind kind = PathKind::Missing;
    std::uint64_t size = 0;
    // Which file this is and when it last changed (volume, file number, change time): another
    // version after the file is written or replaced. Only compared for equality.
    std::array<std::uint64_t, 3> version{};
};
Result<PathStatus> path_status(const std::filesystem::path& path);

// The whole content of a regular file that must exist; a missing file is the system's error
// too. A pipe in its place gives what is in it now, never a wait.
Result<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& file);

// A folder held open, so that the files in it are read without resolving its path again.
class FolderReader {
  public:
    // Nothing when the folder cannot be opened; reading its files by their paths then tells why.
    static std::optional<FolderReader> open(const std::filesystem::path& folder);
    FolderReader(FolderReader&&) noexcept;
    FolderReader& operator=(FolderReader&&) noexcept;
    ~FolderReader();

    // What `read_whole_file` gives for the file `name` in the folder.
    Result<std::vector<std::uint8_t>> read(const std::filesystem::path& name) const;

  private:
    struct State;
    explicit FolderReader(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The path as the user's system writes it, in UTF-8 (backslashes on Windows).
std::string display_path(const std::filesystem::path& path);

}  // namespace tarvo
