#pragma once
// Whole-file operations with the system's own error texts.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "common/user_error.h"

namespace tarvo {

// The whole content, or nothing when the file does not exist.
Result<std::optional<std::vector<std::uint8_t>>> read_file_if_present(
    const std::filesystem::path& file);

// Creates or truncates `file`, writes `bytes` and forces them to the disk before closing.
Result<void> write_file_flushed(const std::filesystem::path& file,
                                std::span<const std::uint8_t> bytes);

// Renames `from` to `to`, replacing `to` in one step.
Result<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames the file or folder `from` to `to`, which must not exist yet: nothing is replaced.
Result<void> rename_new(const std::filesystem::path& from, const std::filesystem::path& to);

// Puts `file` in place whole or not at all, failing when it already exists: `bytes` go to
// `file` + ".tmp" (replacing a leftover of an interrupted attempt), are forced to the disk and
// the temporary file is renamed to `file` (on Linux the folder is forced to the disk too). A
// failed attempt leaves neither file behind.
Result<void> create_new_file_atomically(const std::filesystem::path& file,
                                        std::span<const std::uint8_t> bytes);

Result<void> delete_file(const std::filesystem::path& file);
// Removes a folder that holds nothing; a folder with anything in it stays and is a failure.
Result<void> delete_empty_folder(const std::filesystem::path& folder);

}  // namespace tarvo
