#pragma once
// The log in the data folder: "tarvo-drive.log", capped in size, with the previous one kept as
// "tarvo-drive.log.1". A disk that refuses the writes costs lines, never the program.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "log/log.h"

namespace tarvo {

inline constexpr std::string_view LOG_FILE_NAME = "tarvo-drive.log";
inline constexpr std::string_view PREVIOUS_LOG_FILE_NAME = "tarvo-drive.log.1";
inline constexpr std::uint64_t LOG_FILE_LIMIT = 1024 * 1024;

// A sink that appends to `folder`/tarvo-drive.log; a line that would take the file past
// `limit` bytes first moves it to tarvo-drive.log.1 (replacing the older one).
std::shared_ptr<LogSink> make_log_file(const std::filesystem::path& folder,
                                       std::uint64_t limit = LOG_FILE_LIMIT);

// From now on the program's lines go to the log in `data_dir`.
void start_log_file(const std::filesystem::path& data_dir);

}  // namespace tarvo
