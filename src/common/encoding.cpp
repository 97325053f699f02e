/*
 * Encodes bytes as padded base64, unpadded base64url and lower-case hex, and decodes them
 * strictly. Both base64 forms share one encoder taking an alphabet and a padding switch, and one
 * decoder working on symbols already stripped of padding through a 256-entry reverse table built
 * once per alphabet. Decoding fails on a bad length, a character outside the alphabet, or non-zero
 * left-over bits.
 */
#include "common/encoding.h"

#include "common/hex_digits.h"
#include "texts/parse.h"

#include <array>

namespace tarvo {
namespace {

constexpr std::string_view STANDARD_ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view URL_ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Every 3 bytes become 4 six-bit symbols; a tail of 1 byte gives 2 symbols and of 2 bytes 3
// symbols. E.g. bytes 0x4D 0x61 form group 0x4D6100, whose indices are 19, 22 and 4, then one '='
// when padding.
std::string encode(std::span<const std::uint8_t> bytes, std::string_view alphabet, bool pad) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += alphabet[(group >> 18) & 63];
        out += alphabet[(group >> 12) & 63];
        out += alphabet[(group >> 6) & 63];
        out += alphabet[group & 63];
    }
    std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        std::uint32_t group = bytes[i] << 16;
        out += alphabet[(group >> 18) & 63];
        out += alphabet[(group >> 12) & 63];
        if (pad) out += "==";
    } else if (rest == 2) {
        std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += alphabet[(group >> 18) & 63];
        out += alphabet[(group >> 12) & 63];
        out += alphabet[(group >> 6) & 63];
        if (pad) out += '=';
    }
    return out;
}

// Maps each byte value to its symbol index, or -1 outside the alphabet, so one lookup both checks
// and decodes a character.
std::array<std::int8_t, 256> reverse_of(std::string_view alphabet) {
    std::array<std::int8_t, 256> table{};
    table.fill(-1);
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}

// Decodes unpadded symbols; a final group of 2 or 3 symbols must leave zero bits over.
Result<std::vector<std::uint8_t>> decode_symbols(std::string_view text,
                                                 const std::array<std::int8_t, 256>& table,
                                                 const char* what) {
    // A remainder of 1 symbol carries only 6 bits, too few for a byte; remainders of 2 and 3 carry
    // 12 and 18 bits.
    if (text.size() % 4 == 1) return fail(texts::parse::encoding_length_invalid(what));
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t group = 0;
    int count = 0;
    for (char c : text) {
        std::int8_t value = table[static_cast<unsigned char>(c)];
        if (value < 0) return fail(texts::parse::encoding_character_invalid(what));
        group = (group << 6) | static_cast<std::uint32_t>(value);
        if (++count == 4) {
            out.push_back(static_cast<std::uint8_t>(group >> 16));
            out.push_back(static_cast<std::uint8_t>(group >> 8));
            out.push_back(static_cast<std::uint8_t>(group));
            group = 0;
            count = 0;
        }
    }
    // Two symbols hold one byte plus 4 spare bits, three hold two bytes plus 2 spare bits; the
    // spare low bits must be zero so each byte string has only one accepted encoding.
    if (count == 2) {
        if (group & 0xF) return fail(texts::parse::encoding_not_canonical(what));
        out.push_back(static_cast<std::uint8_t>(group >> 4));
    } else if (count == 3) {
        if (group & 0x3) return fail(texts::parse::encoding_not_canonical(what));
        out.push_back(static_cast<std::uint8_t>(group >> 10));
        out.push_back(static_cast<std::uint8_t>(group >> 2));
    }
    return out;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    return encode(bytes, STANDARD_ALPHABET, true);
}

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    static const auto table = reverse_of(STANDARD_ALPHABET);
    constexpr const char* what = "base64";
    if (text.size() % 4 != 0) return fail(texts::parse::BASE64_LENGTH_INVALID);
    std::size_t padding = 0;
    // At most two trailing '=' are stripped, leaving a length whose remainder is 0, 2 or 3; any
    // '=' elsewhere is not in the alphabet and fails as an invalid character.
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
        ++padding;
    return decode_symbols(text.substr(0, text.size() - padding), table, what);
}

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
    return encode(bytes, URL_ALPHABET, false);
}

Result<std::vector<std::uint8_t>> base64url_decode(std::string_view text) {
    static const auto table = reverse_of(URL_ALPHABET);
    return decode_symbols(text, table, "base64url");
}

std::string hex_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out += LOWER_HEX_DIGITS[b >> 4];
        out += LOWER_HEX_DIGITS[b & 15];
    }
    return out;
}

Result<std::vector<std::uint8_t>> hex_decode(std::string_view text) {
    if (text.size() % 2 != 0) return fail(texts::parse::HEX_ODD_DIGITS);
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        // Each pair of digits makes one byte, high nibble first, so "4d" gives 0x4D.
        int high = hex_digit_value(text[i]);
        int low = hex_digit_value(text[i + 1]);
        if (high < 0 || low < 0) return fail(texts::parse::HEX_CHARACTER_INVALID);
        out.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return out;
}

}  // namespace tarvo
