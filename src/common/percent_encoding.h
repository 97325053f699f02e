#pragma once
// Percent-encoding with the encode sets of the WHATWG URL standard, plus RFC 3986's unreserved
// set that request signing needs, and percent-decoding.

#include <string>
#include <string_view>

#include "common/hex_digits.h"

namespace tarvo {

enum class EncodeSet {
    C0Control,
    Fragment,
    Query,
    SpecialQuery,
    Path,
    Userinfo,
    Component,
    // application/x-www-form-urlencoded: a space is written as "+".
    Form,
    // Everything but A-Z, a-z, 0-9, "-", ".", "_" and "~".
    Unreserved,
};

// Whether the set holds the code point; every code point outside U+0020..U+007E belongs to all.
bool in_encode_set(char32_t code_point, EncodeSet set);

// Appends `bytes`, each byte the set holds written as %XX with upper-case digits. `Text` is
// std::string or SecretString, so that secrets are encoded into wiping memory.
template <class Text>
void append_percent_encoded(Text& out, std::string_view bytes, EncodeSet set) {
    std::size_t plain_from = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        const bool plus = byte == ' ' && set == EncodeSet::Form;
        if (!plus && !in_encode_set(byte, set)) continue;
        out.append(bytes.substr(plain_from, i - plain_from));
        if (plus) {
            out.append("+");
        } else {
            const char escaped[3] = {'%', UPPER_HEX_DIGITS[byte >> 4], UPPER_HEX_DIGITS[byte & 15]};
            out.append(std::string_view(escaped, 3));
        }
        plain_from = i + 1;
    }
    out.append(bytes.substr(plain_from));
}

inline std::string percent_encode(std::string_view bytes, EncodeSet set) {
    std::string out;
    out.reserve(bytes.size());
    append_percent_encoded(out, bytes, set);
    return out;
}

// %XX with two hex digits becomes that byte; any other '%' stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace tarvo
