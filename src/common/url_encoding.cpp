/*
 * Converts between UTF-8 bytes and code points for the URL code. Decoding walks the bytes with a
 * small state machine and writes U+FFFD for each ill-formed sequence. Encoding writes one to four
 * bytes per code point. The code-point form of percent-encoding builds those bytes first and hands
 * them to the byte form.
 */
#include "common/url_encoding.h"

namespace tarvo::url_detail {

// `needed` counts the continuation bytes a sequence still lacks, `seen` those read, and
// `lower`/`upper` bound the next one. For example "E0 80": E0 raises `lower` to A0, 80 falls below
// it and gives U+FFFD, then 80 is read again as a lead byte and gives a second U+FFFD.
std::u32string utf8_decode(std::string_view bytes) {
    std::u32string out;
    out.reserve(bytes.size());
    char32_t code_point = 0;
    int needed = 0;
    int seen = 0;
    unsigned lower = 0x80;
    unsigned upper = 0xBF;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        unsigned byte = static_cast<unsigned char>(bytes[i]);
        if (needed == 0) {
            if (byte <= 0x7F) {
                out.push_back(byte);
            } else if (byte >= 0xC2 && byte <= 0xDF) {
                needed = 1;
                code_point = byte & 0x1F;
            } else if (byte >= 0xE0 && byte <= 0xEF) {
                // Only the first continuation byte is narrowed. After E0 it refuses overlong
                // forms, after ED surrogates, after F0 overlong four-byte forms, and after F4
                // values past U+10FFFF.
                if (byte == 0xE0) lower = 0xA0;
                if (byte == 0xED) upper = 0x9F;
                needed = 2;
                code_point = byte & 0x0F;
            } else if (byte >= 0xF0 && byte <= 0xF4) {
                if (byte == 0xF0) lower = 0x90;
                if (byte == 0xF4) upper = 0x8F;
                needed = 3;
                code_point = byte & 0x07;
            } else {
                out.push_back(0xFFFD);
            }
            continue;
        }
        if (byte < lower || byte > upper) {
            // The broken sequence ends before this byte, which starts afresh.
            code_point = 0;
            needed = seen = 0;
            lower = 0x80;
            upper = 0xBF;
            out.push_back(0xFFFD);
            // Steps back so the loop's increment reads this byte again as a lead byte.
            --i;
            continue;
        }
        // The narrowed bounds held for one byte only, so they widen again here.
        lower = 0x80;
        upper = 0xBF;
        code_point = (code_point << 6) | (byte & 0x3F);
        if (++seen == needed) {
            out.push_back(code_point);
            code_point = 0;
            needed = seen = 0;
        }
    }
    // A sequence cut off by the end of input yields one U+FFFD.
    if (needed != 0) out.push_back(0xFFFD);
    return out;
}

// The byte count follows the size of the value. For example U+00E9 gives 0xC0|3 = C3, then
// 0x80|0x29 = A9.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string utf8_encode(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) append_utf8(out, c);
    return out;
}

// Encodes the code point to UTF-8 first, then applies the byte-string overload, so a multi-byte
// character yields one %XX per byte when the set holds it.
void append_percent_encoded(std::string& out, char32_t c, EncodeSet set) {
    std::string bytes;
    append_utf8(bytes, c);
    tarvo::append_percent_encoded(out, bytes, set);
}

}  // namespace tarvo::url_detail
