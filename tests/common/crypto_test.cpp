/*
 * Checks the signature, MAC and hash functions against published test vectors. Ed25519
 * verification must accept three known-good signatures and refuse any single change to key,
 * message or signature, as well as a non-canonical S. HMAC-SHA256 must reproduce the RFC 4231
 * outputs, including a truncated one. SHA-256 must give the same digest in one call as when it is
 * fed in uneven pieces. All vectors are hex text, turned into bytes by the helpers at the top.
 */
#include "common/crypto.h"

#include <gtest/gtest.h>

#include "common/encoding.h"

namespace tarvo {
namespace {

// Throws through value() when the text is not valid hex, so a mistyped vector fails the test at
// once.
std::vector<std::uint8_t> hex(std::string_view text) {
    return hex_decode(text).value();
}
// Takes the characters as raw bytes with no terminator, so "Jefe" gives four bytes.
std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

// One published vector: the hex public key, the hex message (empty for test1) and the hex
// signature, plus a name that labels a failure.
struct Ed25519Vector {
    const char* name;
    const char* public_key;
    const char* message;
    const char* signature;
};

// RFC 8032 section 7.1, tests 1 to 3.
const Ed25519Vector RFC8032[] = {
    {"test1", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9"
     "b46bd25bf5f0595bbe24655141438e7a100b"},
    {"test2", "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f1"
     "1d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"test3", "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984d"
     "c6594a7c15e9716ed28dc027beceea1ec40a"},
};

// The name streamed after each check tells which vector failed.
TEST(Ed25519, AcceptsTheRfc8032Vectors) {
    for (const auto& v : RFC8032)
        EXPECT_TRUE(ed25519_verify(hex(v.public_key), hex(v.message), hex(v.signature))) << v.name;
}

// Starts from test3 because its message is two bytes long, so byte 1 exists to change. Each call
// below varies exactly one input of the valid triple.
TEST(Ed25519, RefusesTamperedInput) {
    const auto& v = RFC8032[2];
    auto key = hex(v.public_key);
    auto message = hex(v.message);
    auto signature = hex(v.signature);

    auto other_message = message;
    // Flips the lowest bit of the last message byte.
    other_message[1] ^= 0x01;
    EXPECT_FALSE(ed25519_verify(key, other_message, signature));

    auto longer = message;
    // Appending a zero byte keeps the signed bytes as a prefix, so a verifier that read only the
    // original length would still pass.
    longer.push_back(0);
    EXPECT_FALSE(ed25519_verify(key, longer, signature));

    auto bad_r = signature;
    // Flips the top bit of the first signature byte, which lies in the first 32-byte half.
    bad_r[0] ^= 0x80;
    EXPECT_FALSE(ed25519_verify(key, message, bad_r));

    // The key from test2 is paired with test3's message and signature.
    auto other_key = hex(RFC8032[1].public_key);
    EXPECT_FALSE(ed25519_verify(other_key, message, signature));

    // A 63-byte signature and a 31-byte key are each one byte short of 64 and 32, and both must be
    // refused.
    EXPECT_FALSE(ed25519_verify(key, message, std::span(signature).first(63)));
    EXPECT_FALSE(ed25519_verify(std::span(key).first(31), message, signature));
}

TEST(Ed25519, RefusesANonCanonicalScalar) {
    // S + L verifies under the group law but is not the canonical encoding RFC 8032 requires.
    const std::uint8_t order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58,
                                    0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
                                    0,    0,    0,    0,    0,    0,    0,    0,
                                    0,    0,    0,    0,    0,    0,    0,    0x10};
    const auto& v = RFC8032[0];
    auto signature = hex(v.signature);
    // Adds the 32-byte little-endian order to the signature's second half, one byte at a time.
    // Each sum keeps its low 8 bits and passes sum >> 8 on as the carry; for example, 0xff + 0x01
    // stores 0x00 and carries 1.
    unsigned carry = 0;
    for (int i = 0; i < 32; ++i) {
        unsigned sum = signature[32 + i] + order[i] + carry;
        signature[32 + i] = static_cast<std::uint8_t>(sum);
        carry = sum >> 8;
    }
    // A carry out of the top byte would mean the sum no longer fits in 32 bytes, and the check
    // below would not test S + L.
    ASSERT_EQ(carry, 0u);
    EXPECT_FALSE(ed25519_verify(hex(v.public_key), hex(v.message), signature));
}

// Each case pairs a key and data with the expected MAC as lowercase hex, which is the form
// hex_encode writes.
TEST(HmacSha256, MatchesRfc4231) {
    struct Case {
        std::vector<std::uint8_t> key;
        std::vector<std::uint8_t> data;
        const char* mac;
    };
    const Case cases[] = {
        {std::vector<std::uint8_t>(20, 0x0b), bytes_of("Hi There"),
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {bytes_of("Jefe"), bytes_of("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::vector<std::uint8_t>(20, 0xaa), std::vector<std::uint8_t>(50, 0xdd),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {hex("0102030405060708090a0b0c0d0e0f10111213141516171819"),
         std::vector<std::uint8_t>(50, 0xcd),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {std::vector<std::uint8_t>(131, 0xaa),
         bytes_of("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {std::vector<std::uint8_t>(131, 0xaa),
         bytes_of("This is a test using a larger than block-size key and a larger than block-size "
                  "data. The key needs to be hashed before being used by the HMAC algorithm."),
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const auto& c : cases) EXPECT_EQ(hex_encode(hmac_sha256(c.key, c.data)), c.mac);
    // Test case 5 keeps only the first 128 bits.
    auto truncated =
        hmac_sha256(std::vector<std::uint8_t>(20, 0x0c), bytes_of("Test With Truncation"));
    // first(16) keeps 16 bytes, which is 32 hex characters.
    EXPECT_EQ(hex_encode(std::span(truncated).first(16)), "a3b6167473100ee06e0c796c2955552b");
}

TEST(Sha256, OneShotAndStreamingAgree) {
    EXPECT_EQ(hex_encode(sha256("")),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hex_encode(sha256("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    std::string million(1'000'000, 'a');
    Sha256 stream;
    // Chunks of 777 bytes are not a multiple of the 64-byte block, so updates straddle block
    // boundaries. 1287 full chunks cover 999,999 bytes, and substr clamps the last chunk to a
    // single byte.
    for (std::size_t i = 0; i < million.size(); i += 777)
        stream.update(std::string_view(million).substr(i, 777));
    EXPECT_EQ(hex_encode(stream.finish()),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    // The one-shot call on the same text must match the streamed digest.
    EXPECT_EQ(hex_encode(sha256(million)),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

}  // namespace
}  // namespace tarvo
