#pragma once
// The question put when the check of the cache refuses a file by name.

#include <optional>
#include <string>

#include "app/operations.h"

namespace tarvo {

// The file as the user knows it (on the drive's letter when one is known, else its path under
// the drive), what is wrong with it in one sentence, then whether to move it. The check's own
// text, with the cache's inner path and the reader's cause, is for the log, not for the user.
std::string refused_file_question(const RefusedCacheFile& file, std::optional<char> letter);

}  // namespace tarvo
