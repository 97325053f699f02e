#pragma once
// The running program itself.

#include <cstdint>
#include <filesystem>

#include "common/user_error.h"

namespace tarvo {

std::uint32_t current_process_id();

// The running program's executable file.
Result<std::filesystem::path> own_executable_path();

}  // namespace tarvo
