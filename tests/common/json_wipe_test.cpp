// Every heap block freed while a secret document is read must have been wiped first. This
// program replaces the global allocation functions to look into each block as it is freed.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "common/json.h"

namespace {

constexpr std::size_t HEADER = 16;
// A piece of the secret below; finding it in a freed block means a copy went unwiped.
constexpr std::string_view TELLTALE = "ET-TAIL-0123456789";
std::atomic<bool> watching{false};
std::atomic<int> leaks{0};

void* allocate(std::size_t size) {
    auto* block = static_cast<unsigned char*>(std::malloc(size + HEADER));
    if (!block) throw std::bad_alloc();
    std::memcpy(block, &size, sizeof size);
    return block + HEADER;
}

void release(void* pointer) noexcept {
    if (!pointer) return;
    auto* block = static_cast<unsigned char*>(pointer) - HEADER;
    std::size_t size;
    std::memcpy(&size, block, sizeof size);
    if (watching) {
        std::string_view bytes(static_cast<const char*>(pointer), size);
        if (bytes.find(TELLTALE) != std::string_view::npos) ++leaks;
    }
    std::free(block);
}

}  // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* pointer) noexcept {
    release(pointer);
}
void operator delete[](void* pointer) noexcept {
    release(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept {
    release(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept {
    release(pointer);
}
void operator delete(void* pointer, const std::nothrow_t&) noexcept {
    release(pointer);
}
void operator delete[](void* pointer, const std::nothrow_t&) noexcept {
    release(pointer);
}

namespace tarvo {
namespace {

class SecretDocumentMemory : public ::testing::Test {
  protected:
    void SetUp() override {
        leaks = 0;
        // The document lives in wiping memory, as a decrypted account or a reply body does.
        text_.assign(
            R"({"userId":"u","accessKeyId":"k","secret":"S3CR'ET-TAIL-0123456789abcdef",)"
            R"("endpoint":"https://x/api/files/s3","email":"a@b","extra":[1,2.5,"ET-TAIL-0123456789"]})");
    }
    SecretString text_;
};

TEST_F(SecretDocumentMemory, ReadingAndReleasingLeavesNoCopyInFreedMemory) {
    watching = true;
    {
        auto document = parse_json_strict<SecretJson>(text_.view());
        ASSERT_TRUE(document);
        auto secret = json_secret_string(*document, "secret");
        ASSERT_TRUE(secret);
        EXPECT_EQ(secret->view(), "S3CR'ET-TAIL-0123456789abcdef");
    }
    watching = false;
    EXPECT_EQ(leaks.load(), 0);
}

TEST_F(SecretDocumentMemory, AFailedReadLeavesNoCopyInFreedMemoryOrItsMessage) {
    text_.append("\x01 trailing");
    watching = true;
    {
        auto document = parse_json_strict<SecretJson>(text_.view());
        ASSERT_FALSE(document);
        EXPECT_EQ(document.error().full_form().find("ET-TAIL"), std::string::npos);
    }
    watching = false;
    EXPECT_EQ(leaks.load(), 0);
}

// The check itself: the general parser leaves a copy behind.
TEST_F(SecretDocumentMemory, TheGeneralParserIsSeenToLeaveCopies) {
    watching = true;
    { auto document = parse_json_strict(text_.view()); }
    watching = false;
    EXPECT_GT(leaks.load(), 0);
}

}  // namespace
}  // namespace tarvo
