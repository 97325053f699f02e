#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "common/user_error.h"

namespace tarvo {

// Fills `out` from the operating system's cryptographically secure source (implemented per
// platform).
Result<void> os_random_bytes(std::span<std::uint8_t> out);

// 16 random bytes in base64url without padding: 22 characters, new at every call.
Result<std::string> random_token();

}  // namespace tarvo
