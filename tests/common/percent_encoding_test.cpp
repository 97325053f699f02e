// The one percent-encoder: every set on the same bytes, and the same output into plain and
// wiping strings.

#include "common/percent_encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/hex_digits.h"
#include "common/secret.h"

namespace tarvo {
namespace {

// Each case lists one set's encoding of the same sample. The first four characters stay plain in
// every set, and the last three bytes are encoded in all of them.
TEST(PercentEncode, EachSetKeepsItsOwnCharacters) {
    // Every printable ASCII character that some set writes plainly and another encodes, a
    // space, a control byte and a byte above ASCII.
    const std::string sample = std::string("aZ09 -._~!'()*\"#<>`?{}/:;=@[\\]^|$%&+,\x01\xC3\xA9");
    struct Case {
        EncodeSet set;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {EncodeSet::C0Control, "aZ09 -._~!'()*\"#<>`?{}/:;=@[\\]^|$%&+,%01%C3%A9"},
        {EncodeSet::Fragment, "aZ09%20-._~!'()*%22#%3C%3E%60?{}/:;=@[\\]^|$%&+,%01%C3%A9"},
        {EncodeSet::Query, "aZ09%20-._~!'()*%22%23%3C%3E`?{}/:;=@[\\]^|$%&+,%01%C3%A9"},
        {EncodeSet::SpecialQuery, "aZ09%20-._~!%27()*%22%23%3C%3E`?{}/:;=@[\\]^|$%&+,%01%C3%A9"},
        {EncodeSet::Path, "aZ09%20-._~!'()*%22%23%3C%3E%60%3F%7B%7D/:;=@[\\]^|$%&+,%01%C3%A9"},
        {EncodeSet::Userinfo,
         "aZ09%20-._~!'()*%22%23%3C%3E%60%3F%7B%7D%2F%3A%3B%3D%40%5B%5C%5D%5E%7C$%&+,%01%C3%A9"},
        {EncodeSet::Component,
         "aZ09%20-._~!'()*%22%23%3C%3E%60%3F%7B%7D%2F%3A%3B%3D%40%5B%5C%5D%5E%"
         "7C%24%25%26%2B%2C%01%C3%A9"},
        {EncodeSet::Form,
         "aZ09+-._%7E%21%27%28%29*%22%23%3C%3E%60%3F%7B%7D%2F%3A%3B%3D%40%5B%5C%"
         "5D%5E%7C%24%25%26%2B%2C%01%C3%A9"},
        {EncodeSet::Unreserved,
         "aZ09%20-._~%21%27%28%29%2A%22%23%3C%3E%60%3F%7B%7D%2F%3A%3B%3D%"
         "40%5B%5C%5D%5E%7C%24%25%26%2B%2C%01%C3%A9"},
    };
    for (const auto& c : cases) {
        // The set's numeric value labels a failing case.
        const int set = static_cast<int>(c.set);
        EXPECT_EQ(percent_encode(sample, c.set), c.expected) << "set " << set;
        // The same encoding appended into a wiping string must give identical text.
        SecretString wiping;
        append_percent_encoded(wiping, sample, c.set);
        EXPECT_EQ(wiping.view(), c.expected) << "set " << set;
        // Decoding reverses every set except Form. Form turned the space into '+', and the decoder
        // leaves '+' as it is, so Form decodes to the sample with '+' in place of the space.
        EXPECT_EQ(percent_decode(c.expected),
                  c.set == EncodeSet::Form
                      ? std::string("aZ09+-._~!'()*\"#<>`?{}/:;=@[\\]^|$%&+,\x01\xC3\xA9")
                      : sample)
            << "set " << set;
    }
    // DEL and NUL belong to every set.
    EXPECT_EQ(percent_encode(std::string("\0\x7F", 2), EncodeSet::C0Control), "%00%7F");
    // Empty input gives empty output.
    EXPECT_EQ(percent_encode("", EncodeSet::Form), "");
}

TEST(PercentDecode, OnlyCompleteEscapesAreDecoded) {
    // "a%%41" keeps the first '%', since the "%4" after it is not two hex digits, and then decodes
    // "%41". A lone or half escape stays as written, and digits of either case are read.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"%41%6a%6A", "Ajj"}, {"%", "%"},
        {"%4", "%4"},         {"%4g", "%4g"},
        {"a%%41", "a%A"},     {"%C3%A9", "\xC3\xA9"},
        {"+", "+"},           {"%00", std::string("\0", 1)},
    };
    for (const auto& [encoded, decoded] : cases)
        EXPECT_EQ(percent_decode(encoded), decoded) << encoded;
}

TEST(HexDigits, ValuesOfBothCasesAndNothingElse) {
    // Both digit tables must map position i back to the value i.
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(hex_digit_value(LOWER_HEX_DIGITS[i]), i);
        EXPECT_EQ(hex_digit_value(UPPER_HEX_DIGITS[i]), i);
    }
    // The string is built with length 10 so that the trailing NUL is tested. '/', ':', '@' and '`'
    // sit just outside the digit ranges, and 0x80 and 0xFF test bytes above ASCII.
    for (char c : std::string("gG/:@`\x80\xFF \0", 10)) EXPECT_EQ(hex_digit_value(c), -1) << int(c);
    // A non-ASCII digit also gives -1.
    EXPECT_EQ(hex_digit_value(U'\uFF10'), -1);  // a full-width digit
}

}  // namespace
}  // namespace tarvo
