#pragma once
// Hexadecimal digits, written and read.

#include <string_view>

namespace tarvo {

inline constexpr std::string_view LOWER_HEX_DIGITS = "0123456789abcdef";
inline constexpr std::string_view UPPER_HEX_DIGITS = "0123456789ABCDEF";

// The value of a hexadecimal digit of either letter case; -1 for anything else.
constexpr int hex_digit_value(char32_t c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
}
constexpr int hex_digit_value(char c) {
    return hex_digit_value(static_cast<char32_t>(static_cast<unsigned char>(c)));
}

}  // namespace tarvo
