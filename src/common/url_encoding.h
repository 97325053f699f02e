#pragma once
// Text pieces the URL parser and the form encoding share: UTF-8 decoding with replacement,
// percent-encoding sets and percent-decoding, as the WHATWG URL and Encoding standards define them.

#include <string>
#include <string_view>

namespace tarvo::url_detail {

// UTF-8 to code points; every ill-formed sequence becomes U+FFFD (maximal subparts, as
// browsers and Node decode).
std::u32string utf8_decode(std::string_view bytes);

void append_utf8(std::string& out, char32_t code_point);
std::string utf8_encode(std::u32string_view text);

// The ASCII members of each percent-encode set; every code point above U+007E belongs to all.
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo, Component, Form };

bool in_encode_set(char32_t code_point, EncodeSet set);

// Appends the UTF-8 bytes of `code_point`, each written as %XX when the set holds it.
void append_percent_encoded(std::string& out, char32_t code_point, EncodeSet set);

// %XX with two hex digits becomes that byte; any other '%' stays as it is.
std::string percent_decode(std::string_view text);

inline bool is_ascii_digit(char32_t c) {
    return c >= '0' && c <= '9';
}
inline bool is_ascii_hex_digit(char32_t c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline bool is_ascii_alpha(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline char32_t ascii_lower(char32_t c) {
    return (c >= 'A' && c <= 'Z') ? c + 32 : c;
}
inline int hex_value(char32_t c) {
    if (is_ascii_digit(c)) return static_cast<int>(c - '0');
    return static_cast<int>(ascii_lower(c) - 'a' + 10);
}

}  // namespace tarvo::url_detail
