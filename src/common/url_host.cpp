/*
 * Parses the host of a special URL into its serialized form. Bracketed input goes to the IPv6
 * parser. That parser fills eight 16-bit pieces, moves those written after "::" to the end, and
 * writes the address back with its longest zero run compressed. Other input is percent-decoded,
 * brought to ASCII by domain_to_ascii and checked for forbidden characters. It is then parsed as
 * IPv4 when its last label is a number; otherwise the domain itself is returned. Failures made in
 * this file are marked invalid, not unsupported.
 */
#include "common/url_host.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/url_encoding.h"
#include "texts/parse.h"

namespace tarvo::url_detail {
namespace {

std::unexpected<HostFailure> invalid(std::string reason) {
    return std::unexpected(HostFailure{false, std::move(reason)});
}

// Always yields at least one part. "a..b" gives "a", "", "b" and "a." gives "a", "".
std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t begin = 0;
    while (true) {
        std::size_t dot = text.find('.', begin);
        if (dot == std::string_view::npos) {
            parts.push_back(text.substr(begin));
            return parts;
        }
        parts.push_back(text.substr(begin, dot - begin));
        begin = dot + 1;
    }
}

// Values above 2^32 are all equally out of range, so the number saturates there.
constexpr std::uint64_t TOO_BIG = std::uint64_t(1) << 33;

// "0x" selects hex, and any other leading zero with more after it selects octal, so "010" is 8 and
// "09" fails. A bare "0x" leaves no digits and reads as 0. Saturating at TOO_BIG keeps `value *
// radix` from overflowing.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
    if (part.empty()) return std::nullopt;
    unsigned radix = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        part.remove_prefix(2);
        radix = 16;
    } else if (part.size() >= 2 && part[0] == '0') {
        part.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (char c : part) {
        const int digit = hex_digit_value(c);
        if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
        value = std::min(value * radix + static_cast<unsigned>(digit), TOO_BIG);
    }
    return value;
}

// A single trailing dot is ignored. The last label counts as a number when it is all digits or
// parses as one of the IPv4 number forms, such as "0x1f". An empty domain is a lone empty part and
// gives false.
bool ends_in_a_number(std::string_view domain) {
    auto parts = split_dots(domain);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    bool digits = !last.empty();
    for (char c : last) digits = digits && is_ascii_digit(c);
    return digits || parse_ipv4_number(last).has_value();
}

std::expected<std::string, HostFailure> parse_ipv4(std::string_view domain) {
    auto parts = split_dots(domain);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return invalid(texts::parse::IPV4_TOO_MANY_PARTS);
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto number = parse_ipv4_number(part);
        if (!number) return invalid(texts::parse::IPV4_PART_NOT_NUMERIC);
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return invalid(texts::parse::IPV4_PART_ABOVE_255);
    // The last number's limit is 2^32 when it stands alone and 2^8 when there are four numbers.
    const std::uint64_t limit = std::uint64_t(1) << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return invalid(texts::parse::IPV4_OUT_OF_RANGE);
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 255);
        if (shift) out.push_back('.');
    }
    return out;
}

// `piece` is the next 16-bit piece to fill and `compress` the piece where "::" stood. `at` returns
// END past the input, so the lookahead needs no bounds checks.
std::expected<std::string, HostFailure> parse_ipv6(std::u32string_view input) {
    std::array<std::uint16_t, 8> address{};
    int piece = 0;
    std::optional<int> compress;
    std::size_t p = 0;
    auto at = [&](std::size_t i) -> char32_t { return i < input.size() ? input[i] : 0xFFFFFFFF; };
    constexpr char32_t END = 0xFFFFFFFF;
    // A leading colon must be a "::". It fills no piece but marks piece 1 as the compression
    // point.
    if (at(p) == ':') {
        if (at(p + 1) != ':') return invalid(texts::parse::IPV6_BAD_LEADING_COMPRESSION);
        p += 2;
        compress = ++piece;
    }
    while (at(p) != END) {
        if (piece == 8) return invalid(texts::parse::IPV6_TOO_MANY_PARTS);
        // The colon after a piece was already consumed, so a colon here is the second half of a
        // "::".
        if (at(p) == ':') {
            if (compress) return invalid(texts::parse::IPV6_TWO_COMPRESSIONS);
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        // At most four hex digits are read; a fifth is neither ".", ":" nor the end and is refused
        // as an invalid character.
        while (length < 4 && is_ascii_hex_digit(at(p))) {
            value = value * 16 + static_cast<unsigned>(hex_digit_value(at(p)));
            ++p;
            ++length;
        }
        // An embedded IPv4 address: the digits just read as hex are read again as decimal. It
        // needs two pieces, so it cannot start after piece 6.
        if (at(p) == '.') {
            if (length == 0) return invalid(texts::parse::IPV6_IPV4_INVALID);
            p -= static_cast<std::size_t>(length);
            if (piece > 6) return invalid(texts::parse::IPV6_IPV4_TOO_MANY_PARTS);
            int numbers_seen = 0;
            while (at(p) != END) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4)
                        ++p;
                    else
                        return invalid(texts::parse::IPV6_IPV4_INVALID);
                }
                if (!is_ascii_digit(at(p))) return invalid(texts::parse::IPV6_IPV4_INVALID);
                while (is_ascii_digit(at(p))) {
                    unsigned number = static_cast<unsigned>(at(p) - '0');
                    // A decimal number may not have a leading zero, so "01" is refused.
                    if (!ipv4_piece)
                        ipv4_piece = number;
                    else if (*ipv4_piece == 0)
                        return invalid(texts::parse::IPV6_IPV4_INVALID);
                    else
                        ipv4_piece = *ipv4_piece * 10 + number;
                    if (*ipv4_piece > 255) return invalid(texts::parse::IPV6_IPV4_OUT_OF_RANGE);
                    ++p;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return invalid(texts::parse::IPV6_IPV4_TOO_FEW_PARTS);
            break;
        } else if (at(p) == ':') {
            ++p;
            // A trailing single colon is refused.
            if (at(p) == END) return invalid(texts::parse::IPV6_ENDS_IN_COLON);
        } else if (at(p) != END) {
            return invalid(texts::parse::IPV6_CHARACTER_INVALID);
        }
        address[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    // The pieces written after the compression point move to the end, and the zeros left behind
    // fill the gap. For "1::2" the loop leaves {1, 2, 0, …} with `compress` 1, and one swap gives
    // {1, 0, …, 0, 2}.
    if (compress) {
        int swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return invalid(texts::parse::IPV6_TOO_FEW_PARTS);
    }

    // The first longest run of two or more zero pieces is written as "::".
    int best_start = -1, best_length = 1;
    // `best_length` starts at 1, so a lone zero piece is never compressed, and the strict `>`
    // keeps the first of equal runs.
    for (int i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best_length) {
            best_start = i;
            best_length = j - i;
        }
        i = j;
    }
    std::string out = "[";
    for (int i = 0; i < 8; ++i) {
        if (i == best_start) {
            // At the start "::" is needed. Elsewhere the previous piece already wrote its ":", so
            // one more makes "::". When the run reaches piece 7, the jump ends the loop, giving
            // "1::".
            out += i == 0 ? "::" : ":";
            i += best_length - 1;
            continue;
        }
        std::string digits;
        unsigned v = address[i];
        // Lower-case hex without leading zeros; the do-while writes "0" for a zero piece.
        do {
            digits.insert(digits.begin(), LOWER_HEX_DIGITS[v & 15]);
            v >>= 4;
        } while (v);
        out += digits;
        if (i != 7) out.push_back(':');
    }
    out.push_back(']');
    return out;
}

// Control characters, DEL and the listed punctuation are refused. '%' is on the list, so a percent
// sign left after decoding fails here.
bool is_forbidden_domain_code_point(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x1F || u == 0x7F) return true;
    return std::string_view(" #/:<>?@[\\]^|%").find(c) != std::string_view::npos;
}

}  // namespace

std::expected<std::string, HostFailure> parse_host(std::u32string_view input) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2) return invalid(texts::parse::IPV6_UNCLOSED);
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    // Percent-decoding works on bytes, so the code points go to UTF-8 and back. Decoded bytes that
    // are not UTF-8 become U+FFFD, which domain_to_ascii refuses.
    std::u32string domain = utf8_decode(percent_decode(utf8_encode(input)));
    auto ascii = domain_to_ascii(domain);
    // The failure is passed on as it is, keeping its unsupported flag.
    if (!ascii) return ascii;
    for (char c : *ascii)
        if (is_forbidden_domain_code_point(c))
            return invalid(texts::parse::DOMAIN_FORBIDDEN_CHARACTER);
    if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
    return ascii;
}

}  // namespace tarvo::url_detail
