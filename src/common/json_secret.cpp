// A strict JSON reader for documents that hold secrets (the account file, token and credential
// replies, the native upload's answer). The general parser keeps every raw token in buffers of
// its own that are freed unwiped and quotes the text it read in its errors; this one keeps
// every text it reads in wiping memory and never quotes the input.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/ascii.h"
#include "common/hex_digits.h"
#include "common/json.h"
#include "texts/parse.h"

namespace tarvo {
namespace {

// Our documents are shallow; the bound keeps a hostile one from exhausting the stack.
constexpr int MAX_DEPTH = 64;

// Recursive-descent reader over a borrowed text: at_ is the cursor, each read method starts at the
// first character of its construct, leaves at_ just past it, and returns false after a problem is
// recorded.
class SecretReader {
  public:
    explicit SecretReader(std::string_view text) : text_(text) {}

    // Exactly one value with white space around it; anything after it, such as a second value, is
    // refused.
    Result<SecretJson> document() {
        SecretJson value;
        skip_space();
        if (!read_value(value, 0)) return failure();
        skip_space();
        if (at_ < text_.size()) return invalid(texts::parse::JSON_TRAILING_TEXT);
        return value;
    }

  private:
    // A repeated member name is reported by name; any other failure gives the recorded problem and
    // the byte offset where it was found.
    Result<SecretJson> failure() {
        if (duplicate_)
            return fail(texts::parse::JSON_INVALID,
                        UserError(texts::parse::member_repeated(json_detail::quoted(*duplicate_))));
        return fail(texts::parse::JSON_INVALID,
                    UserError(texts::parse::at_byte(problem_, error_at_)));
    }
    Result<SecretJson> invalid(std::string what) {
        stop(std::move(what));
        return failure();
    }
    // Only the first problem and its offset are kept, so the innermost failure is the one
    // reported; it always returns false so callers can return it directly.
    bool stop(std::string what) {
        if (problem_.empty()) {
            problem_ = std::move(what);
            error_at_ = at_;
        }
        return false;
    }

    bool done() const { return at_ >= text_.size(); }
    // done() must be false; peek does not check the bound.
    char peek() const { return text_[at_]; }

    // JSON white space is exactly these four characters; a form feed or other space is refused by
    // whatever reads next.
    void skip_space() {
        while (!done() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
            ++at_;
    }

    // depth counts open containers: a top-level object reads at depth 1 and its members at that
    // same depth, so only nested objects and arrays raise it.
    bool read_value(SecretJson& out, int depth) {
        if (done()) return stop(texts::parse::JSON_UNEXPECTED_END);
        switch (peek()) {
            case '{':
                return read_object(out, depth + 1);
            case '[':
                return read_array(out, depth + 1);
            case '"': {
                SecretJson::string_t text;
                if (!read_string(text)) return false;
                out = SecretJson(std::move(text));
                return true;
            }
            case 't':
                return read_literal("true", out, SecretJson(true));
            case 'f':
                return read_literal("false", out, SecretJson(false));
            case 'n':
                return read_literal("null", out, SecretJson(nullptr));
            default:
                // Anything not matched above, such as a stray ']' or a letter, reaches
                // read_number, which refuses it unless it starts with '-' or a digit.
                return read_number(out);
        }
    }

    bool read_literal(std::string_view word, SecretJson& out, SecretJson value) {
        // substr clamps at the end of the text, so a cut-off word such as "tru" compares unequal
        // instead of reading past the end.
        if (text_.substr(at_, word.size()) != word) return stop(texts::parse::JSON_VALUE_INVALID);
        at_ += word.size();
        out = std::move(value);
        return true;
    }

    bool read_object(SecretJson& out, int depth) {
        // The bound is checked before the brace is consumed: 64 nested containers are accepted and
        // the 65th fails.
        if (depth > MAX_DEPTH) return stop(texts::parse::JSON_TOO_DEEP);
        ++at_;  // '{'
        out = SecretJson::object();
        auto& members = out.get_ref<SecretJson::object_t&>();
        skip_space();
        if (!done() && peek() == '}') {
            ++at_;
            return true;
        }
        for (;;) {
            skip_space();
            // A name is required after every comma too, so a trailing comma as in {"a":1,} fails
            // here.
            if (done() || peek() != '"') return stop(texts::parse::JSON_MEMBER_NAME_EXPECTED);
            SecretJson::string_t name;
            if (!read_string(name)) return false;
            skip_space();
            if (done() || peek() != ':') return stop(texts::parse::JSON_COLON_EXPECTED);
            ++at_;
            skip_space();
            SecretJson value;
            if (!read_value(value, depth)) return false;
            // The value is read before this check, so a repeated name is noticed only once its
            // value parses; no problem is recorded, so failure() reports the name.
            if (members.contains(name)) {
                duplicate_ = std::string(name.data(), name.size());
                return false;
            }
            members.emplace(std::move(name), std::move(value));
            skip_space();
            if (done()) return stop(texts::parse::JSON_UNEXPECTED_END);
            if (peek() == '}') {
                ++at_;
                return true;
            }
            if (peek() != ',') return stop(texts::parse::JSON_COMMA_OR_BRACE_EXPECTED);
            ++at_;
        }
    }

    // Like read_object without names; a trailing comma as in [1,] reaches read_value at ']' and
    // fails as an invalid value.
    bool read_array(SecretJson& out, int depth) {
        if (depth > MAX_DEPTH) return stop(texts::parse::JSON_TOO_DEEP);
        ++at_;  // '['
        out = SecretJson::array();
        auto& items = out.get_ref<SecretJson::array_t&>();
        skip_space();
        if (!done() && peek() == ']') {
            ++at_;
            return true;
        }
        for (;;) {
            skip_space();
            SecretJson value;
            if (!read_value(value, depth)) return false;
            items.push_back(std::move(value));
            skip_space();
            if (done()) return stop(texts::parse::JSON_UNEXPECTED_END);
            if (peek() == ']') {
                ++at_;
                return true;
            }
            if (peek() != ',') return stop(texts::parse::JSON_COMMA_OR_BRACKET_EXPECTED);
            ++at_;
        }
    }

    bool read_hex4(std::uint32_t& value) {
        // at_ never exceeds the size, so the subtraction cannot wrap; the digits may be of either
        // case, e.g. 00e9 gives 0xE9.
        if (text_.size() - at_ < 4) return stop(texts::parse::JSON_UNICODE_ESCAPE_INCOMPLETE);
        value = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hex_digit_value(text_[at_++]);
            if (digit < 0) return stop(texts::parse::JSON_UNICODE_ESCAPE_INVALID);
            value = value * 16 + static_cast<std::uint32_t>(digit);
        }
        return true;
    }

    // Callers pass at most U+10FFFF and no surrogate; e.g. 0xE9 is below 0x800 and gives the two
    // bytes 0xC3 0xA9.
    static void append_utf8(SecretJson::string_t& out, std::uint32_t code) {
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }

    // One UTF-8 sequence (RFC 3629: no overlong forms, no surrogates, at most U+10FFFF).
    bool copy_utf8(SecretJson::string_t& out) {
        // read_string calls this only at a byte of 0x80 or more, so byte(0) is in bounds.
        auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text_[at_ + i]); };
        unsigned char lead = byte(0);
        std::size_t length;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        // Leads 0xC0, 0xC1 and any above 0xF4 are refused; the narrowed second-byte range refuses
        // overlong forms after 0xE0 and 0xF0, surrogates after 0xED, and code points beyond
        // U+10FFFF after 0xF4.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return stop(texts::parse::UTF8_INVALID);
        }
        // Bounds are checked before any continuation byte is read; a sequence cut off by the end
        // of text fails as incomplete.
        if (text_.size() - at_ < length) return stop(texts::parse::UTF8_INCOMPLETE);
        if (byte(1) < low || byte(1) > high) return stop(texts::parse::UTF8_INVALID);
        for (std::size_t i = 2; i < length; ++i)
            if (byte(i) < 0x80 || byte(i) > 0xBF) return stop(texts::parse::UTF8_INVALID);
        // A valid sequence is copied as it stands, not re-encoded.
        out.append(text_.substr(at_, length));
        at_ += length;
        return true;
    }

    // Starts at the opening quote. Raw control characters below 0x20 are refused, and escapes are
    // decoded straight into out.
    bool read_string(SecretJson::string_t& out) {
        ++at_;  // '"'
        for (;;) {
            if (done()) return stop(texts::parse::JSON_TEXT_UNTERMINATED);
            unsigned char c = static_cast<unsigned char>(peek());
            if (c == '"') {
                ++at_;
                return true;
            }
            if (c < 0x20) return stop(texts::parse::JSON_CONTROL_CHARACTER);
            if (c >= 0x80) {
                if (!copy_utf8(out)) return false;
                continue;
            }
            ++at_;
            if (c != '\\') {
                out.push_back(static_cast<char>(c));
                continue;
            }
            if (done()) return stop(texts::parse::JSON_TEXT_UNTERMINATED);
            char escaped = text_[at_++];
            switch (escaped) {
                case '"':
                case '\\':
                case '/':
                    out.push_back(escaped);
                    break;
                case 'b':
                    out.push_back('\b');
                    break;
                case 'f':
                    out.push_back('\f');
                    break;
                case 'n':
                    out.push_back('\n');
                    break;
                case 'r':
                    out.push_back('\r');
                    break;
                case 't':
                    out.push_back('\t');
                    break;
                case 'u': {
                    std::uint32_t code;
                    if (!read_hex4(code)) return false;
                    if (code >= 0xDC00 && code <= 0xDFFF)
                        return stop(texts::parse::JSON_LONE_SURROGATE);
                    if (code >= 0xD800 && code <= 0xDBFF) {
                        std::uint32_t second;
                        if (text_.substr(at_, 2) != "\\u")
                            return stop(texts::parse::JSON_LONE_SURROGATE);
                        at_ += 2;
                        if (!read_hex4(second)) return false;
                        if (second < 0xDC00 || second > 0xDFFF)
                            return stop(texts::parse::JSON_LONE_SURROGATE);
                        code = 0x10000 + ((code - 0xD800) << 10) + (second - 0xDC00);
                    }
                    append_utf8(out, code);
                    break;
                }
                default:
                    return stop(texts::parse::JSON_ESCAPE_INVALID);
            }
        }
    }

    // RFC 8259 numbers. Integers without fraction or exponent become unsigned (or, with a
    // minus sign, signed) when they fit, as the general reader makes them; others are doubles.
    bool read_number(SecretJson& out) {
        // start keeps the minus sign inside the span given to from_chars. A leading 0 is read
        // alone, so in 012 the 1 is left for the next reader to refuse; '-' alone, '1.' and '1e'
        // are refused here.
        const std::size_t start = at_;
        bool negative = false;
        if (!done() && peek() == '-') {
            negative = true;
            ++at_;
        }
        if (done() || !is_ascii_digit(peek())) return stop(texts::parse::JSON_VALUE_INVALID);
        if (peek() == '0')
            ++at_;
        else
            while (!done() && is_ascii_digit(peek())) ++at_;
        bool integral = true;
        if (!done() && peek() == '.') {
            integral = false;
            ++at_;
            if (done() || !is_ascii_digit(peek())) return stop(texts::parse::NUMBER_INVALID);
            while (!done() && is_ascii_digit(peek())) ++at_;
        }
        if (!done() && (peek() == 'e' || peek() == 'E')) {
            integral = false;
            ++at_;
            if (!done() && (peek() == '+' || peek() == '-')) ++at_;
            if (done() || !is_ascii_digit(peek())) return stop(texts::parse::NUMBER_INVALID);
            while (!done() && is_ascii_digit(peek())) ++at_;
        }
        const char* first = text_.data() + start;
        const char* last = text_.data() + at_;
        // An integer that does not fit, such as 18446744073709551616 or one below -2^63, makes
        // from_chars report out of range and falls through to a double.
        if (integral) {
            if (negative) {
                std::int64_t value = 0;
                auto [end, error] = std::from_chars(first, last, value);
                if (error == std::errc() && end == last) {
                    out = SecretJson(value);
                    return true;
                }
            } else {
                std::uint64_t value = 0;
                auto [end, error] = std::from_chars(first, last, value);
                if (error == std::errc() && end == last) {
                    out = SecretJson(value);
                    return true;
                }
            }
        }
        // strtod wants a terminated text; the copy is wiped like every other. The program
        // never changes the C locale, so the decimal point is ".".
        SecretJson::string_t digits(first, last);
        // The whole copy must be consumed and the result finite, so 1e400, which overflows to
        // infinity, fails as out of range.
        char* end = nullptr;
        double value = std::strtod(digits.c_str(), &end);
        if (end != digits.c_str() + digits.size() || !std::isfinite(value))
            return stop(texts::parse::NUMBER_OUT_OF_RANGE);
        out = SecretJson(value);
        return true;
    }

    // Borrowed, not owned: the text must outlive the reader, which parse_secret_json ensures by
    // reading within the call.
    std::string_view text_;
    std::size_t at_ = 0;
    // Empty while no problem has been recorded.
    std::string problem_;
    std::size_t error_at_ = 0;
    // Set only by a repeated member name; failure() reports it ahead of any recorded problem.
    std::optional<std::string> duplicate_;
};

}  // namespace

// An allocation failure while reading becomes a failed Result rather than an exception; other
// exceptions are not caught here.
Result<SecretJson> json_detail::parse_secret_json(std::string_view text) {
    try {
        return SecretReader(text).document();
    } catch (const std::bad_alloc&) {
        return fail(texts::parse::JSON_INVALID, UserError(texts::parse::OUT_OF_MEMORY));
    }
}

}  // namespace tarvo
