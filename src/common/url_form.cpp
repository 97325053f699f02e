/*
 * Writes and reads application/x-www-form-urlencoded text. Encoding percent-encodes each name and
 * value with the Form set and joins them. Decoding splits the pieces and turns each side back into
 * UTF-8 text.
 */
#include "common/url.h"
#include "common/url_encoding.h"

namespace tarvo {

using namespace url_detail;

std::string form_urlencode_component(std::string_view text) {
    return percent_encode(text, EncodeSet::Form);
}

std::string form_urlencode(const FormPairs& pairs) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        if (!out.empty()) out.push_back('&');
        out += form_urlencode_component(name);
        out.push_back('=');
        out += form_urlencode_component(value);
    }
    return out;
}

namespace {

// "+" becomes a space before percent-decoding, so "%2B" stays a plus. The decode-and-encode round
// trip replaces bytes that are not UTF-8 with U+FFFD.
std::string decode_form_text(std::string_view text) {
    std::string spaced(text);
    for (char& ch : spaced)
        if (ch == '+') ch = ' ';
    return utf8_encode(utf8_decode(percent_decode(spaced)));
}

}  // namespace

FormPairs form_urldecode(std::string_view text) {
    FormPairs pairs;
    std::size_t begin = 0;
    // The `<=` lets a piece after a final "&" be seen; it is empty and skipped. "a=1&&b" gives two
    // pairs.
    while (begin <= text.size()) {
        std::size_t end = text.find('&', begin);
        if (end == std::string_view::npos) end = text.size();
        std::string_view piece = text.substr(begin, end - begin);
        if (!piece.empty()) {
            std::size_t equals = piece.find('=');
            std::string_view name = piece.substr(0, equals);
            std::string_view value =
                equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1);
            pairs.emplace_back(decode_form_text(name), decode_form_text(value));
        }
        begin = end + 1;
    }
    return pairs;
}

}  // namespace tarvo
