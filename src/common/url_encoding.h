#pragma once
// Text pieces the URL parser and the form encoding share: UTF-8 decoding with replacement, as
// the WHATWG Encoding standard defines it, and percent-encoding of code points.

#include <string>
#include <string_view>

#include "common/ascii.h"
#include "common/hex_digits.h"
#include "common/percent_encoding.h"

namespace tarvo::url_detail {

// UTF-8 to code points; every ill-formed sequence becomes U+FFFD (maximal subparts, as
// browsers and Node decode).
std::u32string utf8_decode(std::string_view bytes);

void append_utf8(std::string& out, char32_t code_point);
std::string utf8_encode(std::u32string_view text);

// Appends the UTF-8 bytes of `code_point`, each written as %XX when the set holds it.
void append_percent_encoded(std::string& out, char32_t code_point, EncodeSet set);

}  // namespace tarvo::url_detail
