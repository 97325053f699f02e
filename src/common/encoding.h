#pragma once
// base64 (RFC 4648 §4, canonical padding), base64url without padding (§5) and lower-case hex.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/user_error.h"

namespace tarvo {

std::string base64_encode(std::span<const std::uint8_t> bytes);
// Refuses anything but the canonical encoding: length a multiple of 4, '=' only as the last one
// or two characters, and zero bits in what padding leaves over.
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

std::string base64url_encode(std::span<const std::uint8_t> bytes);
// Unpadded input only; left-over bits must be zero.
Result<std::vector<std::uint8_t>> base64url_decode(std::string_view text);

std::string hex_encode(std::span<const std::uint8_t> bytes);
// Either letter case; an even number of digits.
Result<std::vector<std::uint8_t>> hex_decode(std::string_view text);

}  // namespace tarvo
