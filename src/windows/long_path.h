#pragma once
// The two forms of a path this program gives Windows. File-system calls take the extended
// form, which has no 260-character limit (rclone writes its cache that way, so cache paths
// past the limit are normal); programs and the shell take the plain form, which is what a
// program started from it sees as its own path.

#include <filesystem>
#include <string>
#include <string_view>

#include "common/user_error.h"

namespace tarvo {

// An absolute path as "\\?\C:\…" or "\\?\UNC\server\share\…", with "/" as "\", and "." and
// ".." segments and empty segments resolved as Windows would before it skips that step. A
// path already in a "\\?\" or "\\.\" form, and a relative one, is returned unchanged.
std::wstring extended_path(const std::filesystem::path& path);

// Whether a call on `path` that failed with the Windows `error` found nothing there: "file not
// found", or "path not found" while the folder above `path` is missing too (or is a file).
// "Path not found" below an existing folder is a real failure (a path Windows could not
// take), never an absence.
bool finds_nothing(unsigned long error, const std::filesystem::path& path);

// The failure of a call on `path`: "path not found" names the path, as the system's text
// does not; any other error is the system's own.
UserError path_error(unsigned long error, const std::filesystem::path& path);

// "\\?\C:\…" as "C:\…" and "\\?\UNC\server\share\…" as "\\server\share\…"; anything else
// unchanged.
std::wstring plain_path(std::wstring_view path);

}  // namespace tarvo
