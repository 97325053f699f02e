// Whole-file writes of the Linux stand-in when the disk refuses part of the data.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "../platform/support/temp_folder.h"
#include "platform/files.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;

// The file size limit stands in for a full disk: the write stops part way with EFBIG.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved_;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_handler_);
    }

  private:
    rlimit saved_{};
    void (*previous_handler_)(int) = SIG_DFL;
};

TEST(AtomicCreate, AWriteCutShortLeavesNeitherTheFileNorItsTemporary) {
    test::TempFolder folder;
    const auto file = folder.path() / "migration.json";
    const std::string text = R"(["tarvo","tarvo{k9}"])";
    {
        FileSizeLimit limit(8);
        auto written = create_new_file_atomically(
            file, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
        ASSERT_FALSE(written);
        EXPECT_NE(written.error().full_form().find("(os error 27)"), std::string::npos)
            << written.error().full_form();
    }
    EXPECT_TRUE(fs::is_empty(folder.path()));

    ASSERT_TRUE(create_new_file_atomically(
        file, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}));
    auto bytes = test::read_bytes(file);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), text);
    EXPECT_FALSE(fs::exists(folder.path() / "migration.json.tmp"));
}

}  // namespace
}  // namespace tarvo
