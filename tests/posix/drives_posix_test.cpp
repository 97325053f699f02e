// The Linux stand-in's drive folders: one that merely exists is no drive yet.
#include <gtest/gtest.h>

#include <filesystem>

#include "../platform/support/temp_folder.h"
#include "platform/drives.h"

namespace tarvo {
namespace {

TEST(DriveFolders, OnlyAMountPointShowsTheDrive) {
    test::TempFolder folder;
    const auto drive = folder.path() / "K";
    EXPECT_FALSE(mount_visible(drive)) << "missing";
    std::filesystem::create_directories(drive);
    // rclone has not mounted yet: the folder is there, the drive is not.
    EXPECT_FALSE(mount_visible(drive)) << "plain folder";
    // Another file system on a folder of this one, as a FUSE mount would be.
    EXPECT_TRUE(mount_visible("/proc"));
}

}  // namespace
}  // namespace tarvo
