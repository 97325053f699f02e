#pragma once
// Text pieces the URL parser and the form encoding share: UTF-8 decoding with replacement, as
// the WHATWG Encoding standard defines it, and percent-encoding of code points.

#include <string>
#include <string_view>

#include "common/hex_digits.h"
#include "common/percent_encoding.h"

namespace tarvo::url_detail {

// UTF-8 to code points; every ill-formed sequence becomes U+FFFD (maximal subparts, as
// browsers and Node decode).
std::u32string utf8_decode(std::string_view bytes);

void append_utf8(std::string& out, char32_t code_point);
std::string utf8_encode(std::u32string_view text);

// Appends the UTF-8 bytes of `code_point`, each written as %XX when the set holds it.
void append_percent_encoded(std::string& out, char32_t code_point, EncodeSet set);

inline bool is_ascii_digit(char32_t c) {
    return c >= '0' && c <= '9';
}
inline bool is_ascii_hex_digit(char32_t c) {
    return hex_digit_value(c) >= 0;
}
inline bool is_ascii_alpha(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline char32_t ascii_lower(char32_t c) {
    return (c >= 'A' && c <= 'Z') ? c + 32 : c;
}

}  // namespace tarvo::url_detail
