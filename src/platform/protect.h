#pragma once
// Data protection bound to the current user: only this user's logon can recover the bytes.

#include <cstdint>
#include <span>
#include <vector>

#include "common/secret.h"
#include "common/user_error.h"

namespace tarvo {

Result<std::vector<std::uint8_t>> protect_data(std::span<const std::uint8_t> plain);
Result<SecretBytes> unprotect_data(std::span<const std::uint8_t> blob);

}  // namespace tarvo
