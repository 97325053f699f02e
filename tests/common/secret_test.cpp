#include "common/secret.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace tarvo {
namespace {

// Records, for every block a WipingAllocator releases, whether all its bytes were zero.
struct ReleaseLog {
    static inline std::vector<std::pair<std::size_t, bool>> blocks;
    static void observe(const void* data, std::size_t size) {
        auto* bytes = static_cast<const unsigned char*>(data);
        blocks.emplace_back(size, std::all_of(bytes, bytes + size, [](auto b) { return b == 0; }));
    }
};

class SecretMemory : public ::testing::Test {
  protected:
    void SetUp() override {
        ReleaseLog::blocks.clear();
        secret_release_observer = &ReleaseLog::observe;
    }
    void TearDown() override { secret_release_observer = nullptr; }
};

// The storage is read through volatile: the object whose bytes it held has
// ended, and the compiler must not reason about what it left there.
bool all_zero(const volatile unsigned char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i)
        if (data[i] != 0) return false;
    return true;
}

bool holds(const volatile unsigned char* data, std::size_t size, std::string_view needle) {
    for (std::size_t i = 0; i + needle.size() <= size; ++i) {
        std::size_t k = 0;
        while (k < needle.size() && data[i + k] == static_cast<unsigned char>(needle[k])) ++k;
        if (k == needle.size()) return true;
    }
    return false;
}

TEST_F(SecretMemory, HeapTextIsZeroedOverItsWholeCapacityBeforeRelease) {
    {
        SecretString secret(std::string(100, 'k'));
        secret.reserve(1000);  // the old buffer goes back to the allocator as well
    }
    ASSERT_EQ(ReleaseLog::blocks.size(), 2u);
    EXPECT_GE(ReleaseLog::blocks[1].first, 1000u);
    for (auto [size, zero] : ReleaseLog::blocks) EXPECT_TRUE(zero) << size;
}

TEST_F(SecretMemory, InlineBufferIsZeroedWhenTheTextIsReleased) {
    alignas(SecretString) unsigned char storage[sizeof(SecretString)] = {};
    auto* secret = new (storage) SecretString("short-secret");
    ASSERT_TRUE(holds(storage, sizeof storage, "short-secret"));
    secret->~SecretString();
    EXPECT_TRUE(all_zero(storage, sizeof storage));
}

TEST_F(SecretMemory, TextThatGrewOntoTheHeapLeavesNothingInline) {
    alignas(SecretString) unsigned char storage[sizeof(SecretString)] = {};
    auto* secret = new (storage) SecretString("0123456789abc");
    secret->append(std::string(64, 'z'));
    secret->~SecretString();
    EXPECT_TRUE(all_zero(storage, sizeof storage));
    for (auto [size, zero] : ReleaseLog::blocks) EXPECT_TRUE(zero) << size;
}

TEST_F(SecretMemory, MovedFromShortTextKeepsNoCopy) {
    alignas(SecretString) unsigned char storage[sizeof(SecretString)] = {};
    auto* source = new (storage) SecretString("pin-1234");
    SecretString target(std::move(*source));
    EXPECT_EQ(target.view(), "pin-1234");
    EXPECT_FALSE(holds(storage, sizeof storage, "pin-1234"));
    source->~SecretString();
}

TEST_F(SecretMemory, AssignAndWipeClearOldContent) {
    SecretString secret(std::string(40, 'a'));
    secret.assign("b");
    EXPECT_EQ(secret.view(), "b");
    secret.wipe();
    EXPECT_TRUE(secret.empty());
    EXPECT_TRUE(all_zero(reinterpret_cast<const unsigned char*>(secret.data()), secret.capacity()));
}

TEST_F(SecretMemory, SecretBytesZeroTheirCapacityOnGrowthAndRelease) {
    {
        SecretBytes bytes(10, 0xAB);
        bytes.reserve(500);
        bytes.push_back(0xCD);
    }
    ASSERT_EQ(ReleaseLog::blocks.size(), 2u);
    EXPECT_EQ(ReleaseLog::blocks[0].first, 10u);
    EXPECT_EQ(ReleaseLog::blocks[1].first, 500u);
    for (auto [size, zero] : ReleaseLog::blocks) EXPECT_TRUE(zero) << size;
}

TEST(SecureWipe, ZeroesExactlyTheGivenRange) {
    unsigned char buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    secure_wipe(buffer + 2, 4);
    const unsigned char expected[8] = {1, 2, 0, 0, 0, 0, 7, 8};
    EXPECT_EQ(std::memcmp(buffer, expected, 8), 0);
}

TEST(ConstantTimeEqual, EqualOnlyForTheSameBytes) {
    struct Case {
        std::string_view a;
        std::string_view b;
        bool equal;
    };
    const Case cases[] = {
        {"", "", true},
        {"abc", "abc", true},
        {"abc", "abd", false},
        {"abc", "xbc", false},
        {"abc", "ab", false},
        {"ab", "abc", false},
        {std::string_view("a\0b", 3), std::string_view("a\0c", 3), false},
        {"\x80", "\x00", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(constant_time_equal(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(constant_time_equal(as_bytes(c.a), as_bytes(c.b)), c.equal) << c.a;
    }
}

}  // namespace
}  // namespace tarvo
