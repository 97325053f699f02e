/*
 * Tests whether a code point belongs to an encode set, and turns %XX escapes back into bytes.
 * in_encode_set is the per-byte test used by the header's encoding template, and percent_decode
 * reverses that escaping.
 */
#include "common/percent_encoding.h"

#include "common/ascii.h"

namespace tarvo {

bool in_encode_set(char32_t c, EncodeSet set) {
    // Every code point outside printable ASCII is in every set, and that range is all that
    // C0Control holds.
    if (c < 0x20 || c > 0x7E) return true;
    auto any_of = [c](std::u32string_view members) {
        return members.find(c) != std::u32string_view::npos;
    };
    switch (set) {
        case EncodeSet::C0Control:
            return false;
        case EncodeSet::Fragment:
            return any_of(U" \"<>`");
        case EncodeSet::Query:
            return any_of(U" \"#<>");
        case EncodeSet::SpecialQuery:
            return any_of(U" \"#<>'");
        case EncodeSet::Path:
            return any_of(U" \"#<>?`{}");
        case EncodeSet::Userinfo:
            return any_of(U" \"#<>?`{}/:;=@[\\]^|");
        case EncodeSet::Component:
            return any_of(U" \"#<>?`{}/:;=@[\\]^|$%&+,");
        case EncodeSet::Form:
            return any_of(U" \"#<>?`{}/:;=@[\\]^|$%&+,!'()~");
        // Unreserved is the complement of letters, digits and "-._~".
        case EncodeSet::Unreserved: {
            return !is_ascii_alnum(c) && !any_of(U"-._~");
        }
    }
    return true;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The two digits are read only when two characters follow. So "%4" at the end and "%zz"
        // stay literal, while "%41" becomes the byte 0x41.
        const int high = i + 2 < text.size() ? hex_digit_value(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? hex_digit_value(text[i + 2]) : -1;
        if (text[i] == '%' && high >= 0 && low >= 0) {
            out.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

}  // namespace tarvo
