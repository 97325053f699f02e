#pragma once
// ASCII character classes and the ASCII-only text rules of HTTP: case-insensitive names and the
// token grammar (RFC 9110). The classes take code points, so bytes and decoded text share them;
// a byte above 0x7F is in none of them.

#include <string_view>

#include "common/hex_digits.h"

namespace tarvo {

constexpr bool is_ascii_digit(char32_t c) {
    return c >= '0' && c <= '9';
}
constexpr bool is_ascii_alpha(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool is_ascii_alnum(char32_t c) {
    return is_ascii_digit(c) || is_ascii_alpha(c);
}
// Either letter case.
constexpr bool is_ascii_hex_digit(char32_t c) {
    return hex_digit_value(c) >= 0;
}
constexpr bool is_lower_hex_digit(char32_t c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f');
}

constexpr char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}
constexpr char32_t ascii_lower(char32_t c) {
    return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

constexpr bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

constexpr bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           equal_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

// Methods and header names.
constexpr bool is_http_token(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (!is_ascii_alnum(static_cast<unsigned char>(c)) &&
            std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos)
            return false;
    }
    return true;
}

}  // namespace tarvo
