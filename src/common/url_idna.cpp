/*
 * Brings a domain to ASCII. Each code point is lower-cased, dropped, or mapped through a fixed
 * table, and anything outside the table is refused as unsupported. The mapped text is cut into
 * labels at dots, and each non-ASCII label is Punycode-encoded behind "xn--". An ASCII label that
 * starts with "xn--" is decoded, checked, and must encode back to the same text. HostFailure's
 * flag tells input that is invalid from input beyond the supported set.
 */
#include "common/url_idna.h"

#include <optional>
#include <vector>

#include "common/url_encoding.h"
#include "texts/parse.h"

namespace tarvo::url_detail {
namespace {

// The Punycode parameters of RFC 3492.
constexpr char32_t BASE = 36, TMIN = 1, TMAX = 26, SKEW = 38, DAMP = 700, INITIAL_BIAS = 72,
                   INITIAL_N = 128;
constexpr char32_t MAX_CODE_POINT = 0x10FFFF;
constexpr char32_t SOFT_HYPHEN = 0xAD;

std::unexpected<HostFailure> invalid(std::string reason) {
    return std::unexpected(HostFailure{false, std::move(reason)});
}

std::unexpected<HostFailure> unsupported(std::string reason) {
    return std::unexpected(HostFailure{true, std::move(reason)});
}

// The UTS 46 mapping of a non-ASCII code point when it is in the supported set.
std::optional<char32_t> map_supported(char32_t c) {
    auto in = [c](char32_t first, char32_t last) { return c >= first && c <= last; };
    if (c == 0x3002 || c == 0xFF0E || c == 0xFF61) return U'.';
    // Full-width ASCII shifts down by 0xFEE0 and is then lower-cased: U+FF21 becomes 'A', then
    // 'a'.
    if (in(0xFF01, 0xFF5E)) return ascii_lower(static_cast<char32_t>(c - 0xFEE0));
    // Latin-1 capitals gain 0x20; 0xD7 (the multiplication sign) lies between the two ranges and
    // is left out.
    if (in(0xC0, 0xD6) || in(0xD8, 0xDE)) return c + 0x20;
    if (in(0xDF, 0xF6) || in(0xF8, 0xFF)) return c;
    // The Greek capitals skip 0x3A2, which holds no letter.
    if (in(0x391, 0x3A1) || in(0x3A3, 0x3A9)) return c + 0x20;
    if (in(0x3B1, 0x3C9)) return c;
    // Cyrillic U+0400–U+040F map 0x50 higher, onto U+0450–U+045F.
    if (in(0x400, 0x40F)) return c + 0x50;
    if (in(0x410, 0x42F)) return c + 0x20;
    if (in(0x430, 0x45F)) return c;
    if (in(0x4E00, 0x9FA5) || in(0x3041, 0x3094) || in(0x30A1, 0x30F6)) return c;
    if (in(0x1F600, 0x1F64F)) return c;
    return std::nullopt;
}

// Whether a code point that a decoded "xn--" label holds is valid as it stands.
bool valid_as_is(char32_t c) {
    // ASCII stands for itself (forbidden characters are refused after conversion).
    if (c < 0x80) return ascii_lower(c) == c;
    if (c >= 0xFF01 && c <= 0xFF5E) return false;
    auto mapped = map_supported(c);
    return mapped && *mapped == c;
}

// RFC 3492 bias adaptation. The first delta is damped by DAMP, later ones halved, and then grown
// by delta/points. The result is the bias for the next code point's digit thresholds.
char32_t adapt(char32_t delta, char32_t points, bool first) {
    delta = first ? delta / DAMP : delta / 2;
    delta += delta / points;
    char32_t k = 0;
    while (delta > ((BASE - TMIN) * TMAX) / 2) {
        delta /= BASE - TMIN;
        k += BASE;
    }
    return k + (BASE - TMIN + 1) * delta / (delta + SKEW);
}

// Digit values 0–25 are a–z and 26–35 are 0–9.
char encode_digit(char32_t d) {
    return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26));
}

std::optional<char32_t> decode_digit(char c) {
    if (c >= '0' && c <= '9') return static_cast<char32_t>(c - '0' + 26);
    if (c >= 'a' && c <= 'z') return static_cast<char32_t>(c - 'a');
    if (c >= 'A' && c <= 'Z') return static_cast<char32_t>(c - 'A');
    return std::nullopt;
}

}  // namespace

// Basic code points are copied first, followed by "-" when there are any. Each round then takes
// the smallest code point not below `n` and grows `delta` by (next − n) × (handled + 1). For "ü"
// (0xFC), `delta` is 124, which writes 't', 'd', 'a', giving "tda". Intermediate sums use 64 bits
// and are refused past 2^32.
std::expected<std::string, HostFailure> punycode_encode(std::u32string_view label) {
    std::string out;
    for (char32_t c : label)
        if (c < 0x80) out.push_back(static_cast<char>(c));
    const std::size_t basic = out.size();
    std::size_t handled = basic;
    if (basic > 0) out.push_back('-');
    char32_t n = INITIAL_N, delta = 0, bias = INITIAL_BIAS;
    while (handled < label.size()) {
        char32_t next = MAX_CODE_POINT + 1;
        for (char32_t c : label)
            if (c >= n && c < next) next = c;
        const std::uint64_t grown = delta + std::uint64_t(next - n) * (handled + 1);
        if (grown > 0xFFFFFFFFu) return invalid(texts::parse::PUNYCODE_LABEL_TOO_LONG);
        delta = static_cast<char32_t>(grown);
        n = next;
        for (char32_t c : label) {
            // Every code point smaller than `n` advances `delta` by one: this counts the insertion
            // positions passed over.
            if (c < n && ++delta == 0) return invalid(texts::parse::PUNYCODE_LABEL_TOO_LONG);
            if (c != n) continue;
            char32_t q = delta;
            for (char32_t k = BASE;; k += BASE) {
                char32_t t = k <= bias ? TMIN : (k >= bias + TMAX ? TMAX : k - bias);
                if (q < t) break;
                out.push_back(encode_digit(t + (q - t) % (BASE - t)));
                q = (q - t) / (BASE - t);
            }
            out.push_back(encode_digit(q));
            bias = adapt(delta, static_cast<char32_t>(handled + 1), handled == basic);
            delta = 0;
            ++handled;
        }
        ++delta;
        ++n;
    }
    return out;
}

std::expected<std::u32string, HostFailure> punycode_decode(std::string_view encoded) {
    std::u32string out;
    std::size_t start = 0;
    // A leading "-" with nothing before it is not a delimiter, and so not a digit either.
    if (auto dash = encoded.rfind('-'); dash != std::string_view::npos && dash > 0) {
        for (std::size_t i = 0; i < dash; ++i) {
            // The basic part must be ASCII.
            if (static_cast<unsigned char>(encoded[i]) >= 0x80)
                return invalid(texts::parse::PUNYCODE_INVALID);
            out.push_back(static_cast<unsigned char>(encoded[i]));
        }
        start = dash + 1;
    }
    char32_t n = INITIAL_N, bias = INITIAL_BIAS;
    std::uint64_t i = 0;
    for (std::size_t pos = start; pos < encoded.size();) {
        const std::uint64_t old_i = i;
        std::uint64_t w = 1;
        for (char32_t k = BASE;; k += BASE) {
            if (pos >= encoded.size()) return invalid(texts::parse::PUNYCODE_INVALID);
            auto digit = decode_digit(encoded[pos++]);
            if (!digit) return invalid(texts::parse::PUNYCODE_INVALID);
            // `i` gathers the variable-length integer, each digit weighted by `w`. Both are 64-bit
            // and refused past 2^32.
            i += *digit * w;
            if (i > 0xFFFFFFFFu) return invalid(texts::parse::PUNYCODE_INVALID);
            char32_t t = k <= bias ? TMIN : (k >= bias + TMAX ? TMAX : k - bias);
            if (*digit < t) break;
            w *= BASE - t;
            if (w > 0xFFFFFFFFu) return invalid(texts::parse::PUNYCODE_INVALID);
        }
        const std::uint64_t length = out.size() + 1;
        // `length` counts the code point about to be inserted. The code point advances by i /
        // length, and the insertion position is i % length.
        bias = adapt(static_cast<char32_t>(i - old_i), static_cast<char32_t>(length), old_i == 0);
        const std::uint64_t grown = n + i / length;
        if (grown > MAX_CODE_POINT) return invalid(texts::parse::PUNYCODE_INVALID);
        n = static_cast<char32_t>(grown);
        i %= length;
        // A decoded code point may be neither ASCII nor a surrogate.
        if (n < 0x80 || (n >= 0xD800 && n <= 0xDFFF))
            return invalid(texts::parse::PUNYCODE_INVALID);
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(i), n);
        ++i;
    }
    return out;
}

std::expected<std::string, HostFailure> domain_to_ascii(std::u32string_view domain) {
    std::u32string mapped;
    mapped.reserve(domain.size());
    for (char32_t c : domain) {
        if (c < 0x80) {
            mapped.push_back(ascii_lower(c));
        } else if (c == SOFT_HYPHEN) {
            continue;  // mapped to nothing
        } else if (auto m = map_supported(c)) {
            mapped.push_back(*m);
        } else if (c == 0xFFFD) {
            // U+FFFD marks ill-formed UTF-8 from utf8_decode; the table never maps it, so it
            // reaches this branch and is refused as invalid.
            return invalid(texts::parse::DOMAIN_UTF8_INVALID);
        } else {
            return unsupported(texts::parse::DOMAIN_CHARACTERS_UNSUPPORTED);
        }
    }
    std::string out;
    std::size_t begin = 0;
    while (true) {
        // Labels are cut in the mapped text, so ideographic full stops already count as dots.
        // Empty labels pass as empty text.
        std::size_t end = mapped.find(U'.', begin);
        std::u32string_view label(mapped.data() + begin,
                                  (end == std::u32string::npos ? mapped.size() : end) - begin);
        bool ascii = true;
        for (char32_t c : label) ascii = ascii && c < 0x80;
        if (ascii) {
            std::string text = utf8_encode(label);
            // An ASCII label may hold Punycode. Its decoded code points must each be valid as they
            // stand, and encoding them again must give the label back exactly.
            if (text.starts_with("xn--")) {
                auto decoded = punycode_decode(std::string_view(text).substr(4));
                if (!decoded) return std::unexpected(decoded.error());
                if (decoded->empty()) return invalid(texts::parse::PUNYCODE_LABEL_EMPTY);
                for (char32_t c : *decoded)
                    if (!valid_as_is(c))
                        return unsupported(texts::parse::PUNYCODE_LABEL_UNSUPPORTED);
                auto again = punycode_encode(*decoded);
                if (!again || "xn--" + *again != text)
                    return unsupported(texts::parse::PUNYCODE_NOT_CANONICAL);
            }
            out += text;
        } else {
            // A non-ASCII label may not start with "xn--".
            if (label.starts_with(U"xn--")) return invalid(texts::parse::PUNYCODE_NOT_ASCII);
            auto encoded = punycode_encode(label);
            if (!encoded) return std::unexpected(encoded.error());
            out += "xn--" + *encoded;
        }
        if (end == std::u32string::npos) break;
        out.push_back('.');
        begin = end + 1;
    }
    // Only an input that maps to nothing at all is empty here; "." still gives ".".
    if (out.empty()) return invalid(texts::parse::DOMAIN_EMPTY);
    return out;
}

}  // namespace tarvo::url_detail
