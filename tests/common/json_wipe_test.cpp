// Every heap block freed while a secret document is read must have been wiped first. This
// program looks into each block as it is freed (released_blocks.h).

#include <gtest/gtest.h>

#include <atomic>
#include <string_view>

#include "common/json.h"
#include "released_blocks.h"

namespace {

// A piece of the secret below; finding it in a freed block means a copy went unwiped.
constexpr std::string_view TELLTALE = "ET-TAIL-0123456789";
std::atomic<int> leaks{0};

void look_for_telltale(const void* data, std::size_t size) {
    std::string_view bytes(static_cast<const char*>(data), size);
    if (bytes.find(TELLTALE) != std::string_view::npos) ++leaks;
}

}  // namespace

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
    {
        test::WatchReleases watching(&look_for_telltale);
        auto document = parse_json_strict<SecretJson>(text_.view());
        ASSERT_TRUE(document);
        auto secret = json_secret_string(*document, "secret");
        ASSERT_TRUE(secret);
        EXPECT_EQ(secret->view(), "S3CR'ET-TAIL-0123456789abcdef");
    }
    EXPECT_EQ(leaks.load(), 0);
}

TEST_F(SecretDocumentMemory, AFailedReadLeavesNoCopyInFreedMemoryOrItsMessage) {
    text_.append("\x01 trailing");
    {
        test::WatchReleases watching(&look_for_telltale);
        auto document = parse_json_strict<SecretJson>(text_.view());
        ASSERT_FALSE(document);
        EXPECT_EQ(document.error().full_form().find("ET-TAIL"), std::string::npos);
    }
    EXPECT_EQ(leaks.load(), 0);
}

// The check itself: the general parser leaves a copy behind.
TEST_F(SecretDocumentMemory, TheGeneralParserIsSeenToLeaveCopies) {
    {
        test::WatchReleases watching(&look_for_telltale);
        auto document = parse_json_strict(text_.view());
    }
    EXPECT_GT(leaks.load(), 0);
}

}  // namespace
}  // namespace tarvo
