// rclone writes its cache without the 260-character limit of plain Windows paths: a file
// 160 characters deep on the drive has a record past 270. Every step of the cache check
// reaches such files through the platform layer like any other.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "../platform/support/temp_folder.h"
#include "mount/cache_inspection.h"
#include "mount/cache_names.h"
#include "mount/drive_mount.h"
#include "platform/folders.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;

// The record holds one range covering the whole file, plus fingerprint and time members. Its Size
// is what inspect_cache compares with the data file's length, as the wrong-size test shows with
// record(false, 99) against 100 bytes.
std::string record(bool dirty, std::uint64_t size) {
    return std::string("{\"Dirty\":") + (dirty ? "true" : "false") +
           ",\"Size\":" + std::to_string(size) +
           ",\"Rs\":[{\"Pos\":0,\"Size\":" + std::to_string(size) +
           "}],\"Fingerprint\":\"etag-1\",\"ModTime\":\"2024-05-01T10:00:00Z\","
           "\"ATime\":\"2024-05-01T10:00:01Z\"}";
}

class DeepCache : public ::testing::Test {
  protected:
    // Eight folders of 40 characters below the cache name: the data file's path is well past
    // 300 characters.
    DeepCache() {
        // Each folder is 39 letters plus "_", so 40 characters. With separators, the eight of them
        // and "relatorio final.txt" come to 8 × 41 + 19 = 347 characters below the cache name.
        for (int i = 0; i < 8; ++i)
            below_name_ /= std::string(39, static_cast<char>('a' + i)) + "_";
        below_name_ /= "relatorio final.txt";
    }
    // The cache name is a parameter, so the same deep path can be built under "tarvo" before the
    // rename and under "tarvo{k9}" after it.
    fs::path data(const std::string& name) const {
        return (root_ / "vfs" / name / below_name_).make_preferred();
    }
    fs::path meta(const std::string& name) const {
        return (root_ / "vfsMeta" / name / below_name_).make_preferred();
    }
    void put(const fs::path& file, const std::string& content) const {
        fs::create_directories(file.parent_path());
        test::write_bytes(file, {content.begin(), content.end()});
    }

    // folder_ is declared before root_, so it is constructed first and root_'s initializer can use
    // its path.
    test::TempFolder folder_;
    fs::path root_ = folder_.path() / "cache" / "user-1";
    fs::path below_name_;
};

TEST_F(DeepCache, IsInspectedScannedAlignedAndRenamedLikeAnyOther) {
    const std::string content(100, 'x');
    put(data("tarvo"), content);
    put(meta("tarvo"), record(true, content.size()));
    // This confirms the premise: without it, the test could pass on short paths alone.
    ASSERT_GT(display_path(data("tarvo")).size(), 300u);

    auto inspected = inspect_cache(root_);
    ASSERT_TRUE(inspected) << inspected.error().full_form();
    EXPECT_TRUE(*inspected);
    auto pending = dirty_entries_pending(root_);
    ASSERT_TRUE(pending) << pending.error().full_form();
    EXPECT_TRUE(*pending);
    // The listing returns the full native path of the one data file, the same form data() builds.
    auto files = list_cache_files(root_ / "vfs");
    ASSERT_TRUE(files) << files.error().full_form();
    EXPECT_EQ(*files, std::vector<fs::path>{data("tarvo")});

    // After the rename the old deep path is gone, the content under the new name is intact, and
    // inspection still succeeds.
    auto aligned = align_cache_name(root_, "tarvo{k9}");
    ASSERT_TRUE(aligned) << aligned.error().full_form();
    EXPECT_FALSE(fs::exists(data("tarvo")));
    auto bytes = test::read_bytes(data("tarvo{k9}"));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), content);
    auto again = inspect_cache(root_);
    ASSERT_TRUE(again) << again.error().full_form();
    EXPECT_TRUE(*again);
}

TEST_F(DeepCache, ADeepFileOfTheWrongSizeIsRefusedByItsFullPath) {
    put(data("tarvo"), std::string(100, 'x'));
    put(meta("tarvo"), record(false, 99));
    auto inspected = inspect_cache(root_);
    ASSERT_FALSE(inspected);
    // The error carries the full display path of the deep file, not a shortened form.
    EXPECT_EQ(inspected.error().full_form(),
              "Tamanho do cache divergiu; arquivo preservado: " + display_path(data("tarvo")));
}

}  // namespace
}  // namespace tarvo
