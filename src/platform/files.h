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

// Renames the folder `from` to `to`, which must not exist yet.
Result<void> rename_folder(const std::filesystem::path& from, const std::filesystem::path& to);

// Creates `file`, failing when it already exists, writes `bytes` and forces them to the disk
// before closing.
Result<void> create_new_file_flushed(const std::filesystem::path& file,
                                     std::span<const std::uint8_t> bytes);

Result<void> delete_file(const std::filesystem::path& file);

}  // namespace tarvo
