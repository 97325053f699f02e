/*
 * Checks that secret strings and byte buffers zero their memory before it goes back. This covers
 * growth, assignment, move, wipe and destruction, whether the text lives inline or on the heap.
 * Heap blocks are seen through ReleaseLog, which records each freed block's size and whether it
 * was all zero. Inline storage is checked by building the object in a local byte array with
 * placement new and reading those bytes after its destructor runs. It also checks secure_wipe's
 * range and constant_time_equal's verdicts.
 */
#include "common/secret.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "released_blocks.h"

namespace tarvo {
namespace {

// Records, for every heap block freed while it lives, its size and whether all its bytes were
// zero. The texts a test hands in are made before, so only the secret's own blocks are seen.
class ReleaseLog {
  public:
    // Installs the watcher and resets the shared count. The log is static because the watcher is a
    // plain function pointer with no object to hold state.
    ReleaseLog() : watching_(&observe) { count = 0; }
    std::span<const std::pair<std::size_t, bool>> blocks() const {
        return std::span(seen).first(count);
    }

  private:
    // Fixed room: the watcher may not allocate.
    static inline std::array<std::pair<std::size_t, bool>, 16> seen{};
    static inline std::size_t count = 0;
    static void observe(const void* data, std::size_t size) {
        auto* bytes = static_cast<const unsigned char*>(data);
        const bool zero = std::all_of(bytes, bytes + size, [](auto b) { return b == 0; });
        // Only the first 16 blocks are stored, but count still counts every block.
        if (count < seen.size()) seen[count] = {size, zero};
        ++count;
    }
    test::WatchReleases watching_;
};

// The storage is read through volatile: the object whose bytes it held has
// ended, and the compiler must not reason about what it left there.
bool all_zero(const volatile unsigned char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i)
        if (data[i] != 0) return false;
    return true;
}

bool holds(const volatile unsigned char* data, std::size_t size, std::string_view needle) {
    // Tries each start position and compares the needle byte by byte; an empty needle is found at
    // once.
    for (std::size_t i = 0; i + needle.size() <= size; ++i) {
        std::size_t k = 0;
        while (k < needle.size() && data[i + k] == static_cast<unsigned char>(needle[k])) ++k;
        if (k == needle.size()) return true;
    }
    return false;
}

TEST(SecretMemory, HeapTextIsZeroedOverItsWholeCapacityBeforeRelease) {
    const std::string plain(100, 'k');
    std::vector<std::pair<std::size_t, bool>> blocks;
    {
        ReleaseLog log;
        {
            SecretString secret(plain);
            // Reserving 1000 moves the 100-byte text to a new block, so two frees follow: the old
            // buffer at reserve, then the new one at scope end, in that order.
            secret.reserve(1000);  // the old buffer goes back to the allocator as well
        }
        blocks.assign(log.blocks().begin(), log.blocks().end());
    }
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_GE(blocks[1].first, 1000u);
    for (auto [size, zero] : blocks) EXPECT_TRUE(zero) << size;
}

TEST(SecretMemory, InlineBufferIsZeroedWhenTheTextIsReleased) {
    alignas(SecretString) unsigned char storage[sizeof(SecretString)] = {};
    // Placement new lets the test read the object's own bytes after its destructor. The assertion
    // confirms that the short text is stored inline.
    auto* secret = new (storage) SecretString("short-secret");
    ASSERT_TRUE(holds(storage, sizeof storage, "short-secret"));
    secret->~SecretString();
    EXPECT_TRUE(all_zero(storage, sizeof storage));
}

TEST(SecretMemory, TextThatGrewOntoTheHeapLeavesNothingInline) {
    const std::string tail(64, 'z');
    alignas(SecretString) unsigned char storage[sizeof(SecretString)] = {};
    std::vector<std::pair<std::size_t, bool>> blocks;
    {
        ReleaseLog log;
        auto* secret = new (storage) SecretString("0123456789abc");
        // 13 plus 64 characters outgrow the inline buffer, so the text moves to one heap block,
        // and the inline bytes must be wiped too.
        secret->append(tail);
        secret->~SecretString();
        blocks.assign(log.blocks().begin(), log.blocks().end());
    }
    EXPECT_TRUE(all_zero(storage, sizeof storage));
    ASSERT_EQ(blocks.size(), 1u);
    for (auto [size, zero] : blocks) EXPECT_TRUE(zero) << size;
}

TEST(SecretMemory, MovedFromShortTextKeepsNoCopy) {
    alignas(SecretString) unsigned char storage[sizeof(SecretString)] = {};
    auto* source = new (storage) SecretString("pin-1234");
    SecretString target(std::move(*source));
    EXPECT_EQ(target.view(), "pin-1234");
    // After the move, the source's storage must no longer hold the text.
    EXPECT_FALSE(holds(storage, sizeof storage, "pin-1234"));
    source->~SecretString();
}

TEST(SecretMemory, AssignAndWipeClearOldContent) {
    SecretString secret(std::string(40, 'a'));
    secret.assign("b");
    EXPECT_EQ(secret.view(), "b");
    secret.wipe();
    EXPECT_TRUE(secret.empty());
    // Reads the whole capacity, not just the size, since wipe must also clear the bytes past the
    // end of the text.
    EXPECT_TRUE(all_zero(reinterpret_cast<const unsigned char*>(secret.data()), secret.capacity()));
}

TEST(SecretMemory, SecretBytesZeroTheirCapacityOnGrowthAndRelease) {
    std::vector<std::pair<std::size_t, bool>> blocks;
    {
        ReleaseLog log;
        {
            SecretBytes bytes(10, 0xAB);
            // The 10-byte block is freed when capacity grows to 500, and push_back then fits
            // without a new block. So exactly two blocks are seen: 10 bytes, then 500.
            bytes.reserve(500);
            bytes.push_back(0xCD);
        }
        blocks.assign(log.blocks().begin(), log.blocks().end());
    }
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].first, 10u);
    EXPECT_EQ(blocks[1].first, 500u);
    for (auto [size, zero] : blocks) EXPECT_TRUE(zero) << size;
}

TEST(SecureWipe, ZeroesExactlyTheGivenRange) {
    unsigned char buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Wipes bytes 2 to 5; bytes 0, 1, 6 and 7 must stay unchanged.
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
    // The cases cover equal empty texts, a difference at the end or at the start, differing
    // lengths, an embedded NUL, and a high byte against zero.
    for (const auto& c : cases) {
        EXPECT_EQ(constant_time_equal(c.a, c.b), c.equal) << c.a << " / " << c.b;
        // The same pairs passed as bytes through as_bytes must give the same verdicts.
        EXPECT_EQ(constant_time_equal(as_bytes(c.a), as_bytes(c.b)), c.equal) << c.a;
    }
}

}  // namespace
}  // namespace tarvo
