#include "platform/random.h"

#include <gtest/gtest.h>

#include <set>

#include "common/encoding.h"

namespace tarvo {
namespace {

TEST(RandomToken, Is22Base64UrlCharactersHolding16FreshBytes) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        auto token = random_token();
        ASSERT_TRUE(token);
        EXPECT_EQ(token->size(), 22u);
        auto decoded = base64url_decode(*token);
        ASSERT_TRUE(decoded) << *token;
        EXPECT_EQ(decoded->size(), 16u);
        seen.insert(*token);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(OsRandom, FillsLargeBuffersCompletely) {
    std::vector<std::uint8_t> buffer(1 << 20, 0);
    ASSERT_TRUE(os_random_bytes(buffer));
    // 1 MiB of zeros left somewhere would be a short fill; count zero bytes in the tail.
    std::size_t zeros = 0;
    for (std::size_t i = buffer.size() - 4096; i < buffer.size(); ++i) zeros += buffer[i] == 0;
    EXPECT_LT(zeros, 64u);
}

}  // namespace
}  // namespace tarvo
