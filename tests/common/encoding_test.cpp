/*
 * Checks the Base64, Base64url and hex codecs. Encoding must match the RFC vectors, and decoding
 * must round-trip them and refuse every non-canonical form. Hex must write lowercase and read
 * either case.
 */
#include "common/encoding.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

TEST(Base64, EncodesTheRfcVectors) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    // Each vector is encoded and then decoded back, so the table checks both directions. Lengths 0
    // to 6 cover every remainder modulo 3 at least twice.
    for (auto [plain, encoded] : cases) {
        EXPECT_EQ(base64_encode(bytes_of(plain)), encoded);
        auto decoded = base64_decode(encoded);
        ASSERT_TRUE(decoded) << encoded;
        EXPECT_EQ(*decoded, bytes_of(plain));
    }
    // These bytes encode only to the last two alphabet symbols, so every output character differs
    // between the two alphabets.
    const std::vector<std::uint8_t> high = {0xfb, 0xff, 0xbf};
    EXPECT_EQ(base64_encode(high), "+/+/");
    EXPECT_EQ(base64url_encode(high), "-_-_");
}

TEST(Base64, DecodingRefusesEverythingButTheCanonicalForm) {
    const char* refused[] = {
        "Zg",        // padding missing
        "Zg=",       // padding short
        "Zh==",      // left-over bits not zero
        "Zm9=",      // left-over bits not zero
        "Zg===",     // too much padding
        "Z===",      // a single symbol in the last group
        "Zg==Zg==",  // padding in the middle
        "Zm 9v",     // white space
        "Zm9v\n",    // line break
        "Zm-v",      // url alphabet
        "Zm_v",      // url alphabet
        "=Zm9",      // padding first
    };
    for (const char* text : refused) EXPECT_FALSE(base64_decode(text)) << text;
}

TEST(Base64Url, RoundTripsWithoutPaddingAndRefusesPaddingAndStandardAlphabet) {
    for (std::size_t n = 0; n < 40; ++n) {
        std::vector<std::uint8_t> data(n);
        // Byte values wrap modulo 256: i = 1 gives 287, stored as 31, so the data covers both high
        // and low bytes.
        for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(i * 37 + 250);
        auto text = base64url_encode(data);
        EXPECT_EQ(text.find('='), std::string::npos);
        EXPECT_EQ(base64url_decode(text).value(), data);
    }
    EXPECT_FALSE(base64url_decode("Zg=="));
    EXPECT_FALSE(base64url_decode("+/+/"));
    EXPECT_FALSE(base64url_decode("Zh"));  // left-over bits
    // One symbol carries six bits, too few for a byte, so no padding-free text can have a length
    // of 1 modulo 4.
    EXPECT_FALSE(base64url_decode("Z"));   // impossible length
}

TEST(Hex, EncodesLowerCaseAndDecodesEitherCase) {
    const std::vector<std::uint8_t> data = {0x00, 0x1a, 0xff, 0xC3};
    EXPECT_EQ(hex_encode(data), "001affc3");
    EXPECT_EQ(hex_decode("001AFFc3").value(), data);
    EXPECT_FALSE(hex_decode("abc"));
    EXPECT_FALSE(hex_decode("zz"));
    // An even length is not enough: every character must be a hex digit.
    EXPECT_FALSE(hex_decode("0x"));
    EXPECT_TRUE(hex_decode("").value().empty());
}

}  // namespace
}  // namespace tarvo
