/*
 * Checks that text is well-formed UTF-8. It reads each sequence's length from its lead byte,
 * requires continuation bytes, and rebuilds the code point to refuse overlong forms, surrogates
 * and values past U+10FFFF.
 */
#include "common/utf8.h"

#include <cstddef>

namespace tarvo {

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        char32_t code_point = 0;
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            code_point = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code_point = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code_point = lead & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is refused.
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code_point = (code_point << 6) | (next & 0x3F);
        }
        // SHORTEST holds, by sequence length, the least code point that length may carry. For
        // example "C0 80" rebuilds 0, which is below 0x80, so it is refused as overlong.
        static constexpr char32_t SHORTEST[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code_point < SHORTEST[length] || code_point > 0x10FFFF ||
            (code_point >= 0xD800 && code_point <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

}  // namespace tarvo
