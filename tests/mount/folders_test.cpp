/*
 * Tests the folder helpers the drive code builds on. list_folder returns a two-level result: the
 * outer level fails only on a system error, and the inner optional is empty when the folder is
 * missing. Each entry carries a name, file, folder and link flags, and a size only when
 * FileSizes::Read is passed. path_status follows links and reports Missing rather than failing.
 * The remaining tests cover read_whole_file and display_path, each building its files inside a
 * fresh TempFolder.
 */
#include "platform/folders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "../platform/support/temp_folder.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

// Only direct children are listed (sub/hidden is absent) and dot entries never appear. Sorting by
// name is needed because the listing's order is not fixed; "ação.txt" sorts first.
TEST(ListFolder, ReportsNamesAndKindsWithoutDotEntries) {
    TempFolder folder;
    fs::create_directories(folder.path() / "sub" / "inner");
    test::write_bytes(folder.path() / "file.txt", {'a'});
    test::write_bytes(folder.path() / "sub" / "hidden", {'b'});
    const fs::path accented(u8"ação.txt");
    test::write_bytes(folder.path() / accented, {});

    auto listing = list_folder(folder.path());
    ASSERT_TRUE(listing.has_value()) << listing.error().full_form();
    ASSERT_TRUE(listing->has_value());
    auto entries = **listing;
    std::ranges::sort(entries, {}, &FolderEntry::name);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, accented);
    EXPECT_EQ(entries[1].name, fs::path("file.txt"));
    EXPECT_EQ(entries[2].name, fs::path("sub"));
    EXPECT_FALSE(entries[0].is_folder);
    EXPECT_FALSE(entries[1].is_folder);
    EXPECT_TRUE(entries[2].is_folder);
    for (const auto& entry : entries) EXPECT_FALSE(entry.is_link) << entry.name;

    // An empty folder that exists gives a present but empty list, unlike a missing folder.
    auto empty = list_folder(folder.path() / "sub" / "inner");
    ASSERT_TRUE(empty.has_value());
    ASSERT_TRUE(empty->has_value());
    EXPECT_TRUE((*empty)->empty());
}

TEST(ListFolder, GivesSizesOfRegularFilesWhenAsked) {
    TempFolder folder;
    fs::create_directories(folder.path() / "sub");
    test::write_bytes(folder.path() / "three", {'1', '2', '3'});
    test::write_bytes(folder.path() / "empty", {});
    // With FileSizes::Read a file's size is filled in, zero for an empty file; a folder is not a
    // file.
    auto listing = list_folder(folder.path(), FileSizes::Read);
    ASSERT_TRUE(listing.has_value()) << listing.error().full_form();
    ASSERT_TRUE(listing->has_value());
    auto entries = **listing;
    std::ranges::sort(entries, {}, &FolderEntry::name);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_TRUE(entries[0].is_file);
    EXPECT_EQ(entries[0].size, 0u);
    EXPECT_FALSE(entries[1].is_file);
    EXPECT_TRUE(entries[1].is_folder);
    EXPECT_TRUE(entries[2].is_file);
    EXPECT_EQ(entries[2].size, 3u);

    // Without sizes, is_file is still set for every file.
    auto without = list_folder(folder.path());
    ASSERT_TRUE(without.has_value() && without->has_value());
    for (const auto& entry : **without)
        EXPECT_EQ(entry.is_file, entry.name != fs::path("sub")) << entry.name;
}

TEST(ListFolder, MissingFolderIsNotAFailure) {
    TempFolder folder;
    test::write_bytes(folder.path() / "file", {'x'});
    // Missing in three forms, including a path below a file. All of them succeed with an empty
    // inner optional.
    for (const fs::path& missing : {folder.path() / "absent", folder.path() / "absent" / "deeper",
                                    folder.path() / "file" / "below"}) {
        auto listing = list_folder(missing);
        ASSERT_TRUE(listing.has_value()) << missing << ": " << listing.error().full_form();
        EXPECT_FALSE(listing->has_value()) << missing;
    }
}

TEST(ListFolder, FileInPlaceOfTheFolderIsASystemError) {
    TempFolder folder;
    test::write_bytes(folder.path() / "file", {'x'});
    auto listing = list_folder(folder.path() / "file");
    ASSERT_FALSE(listing.has_value());
    // A system failure carries " (os error N)" in its text.
    EXPECT_NE(listing.error().full_form().find(" (os error "), std::string::npos)
        << listing.error().full_form();
}

#ifndef _WIN32
TEST(ListFolder, LinksAreReportedNotFollowed) {
    TempFolder folder;
    fs::create_directories(folder.path() / "real");
    // A link is listed as a link and not followed, so to-folder is not a folder, and a dangling
    // link is still listed.
    fs::create_directory_symlink(folder.path() / "real", folder.path() / "to-folder");
    fs::create_symlink("nowhere", folder.path() / "dangling");
    auto listing = list_folder(folder.path());
    ASSERT_TRUE(listing.has_value());
    auto entries = **listing;
    std::ranges::sort(entries, {}, &FolderEntry::name);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, fs::path("dangling"));
    EXPECT_TRUE(entries[0].is_link);
    EXPECT_EQ(entries[1].name, fs::path("real"));
    EXPECT_FALSE(entries[1].is_link);
    EXPECT_TRUE(entries[1].is_folder);
    EXPECT_EQ(entries[2].name, fs::path("to-folder"));
    EXPECT_TRUE(entries[2].is_link);
    EXPECT_FALSE(entries[2].is_folder);
}
#endif

TEST(PathStatus, TellsFilesFoldersAndMissingPaths) {
    TempFolder folder;
    test::write_bytes(folder.path() / "five", {'1', '2', '3', '4', '5'});
    test::write_bytes(folder.path() / "empty", {});

    auto five = path_status(folder.path() / "five");
    ASSERT_TRUE(five.has_value()) << five.error().full_form();
    EXPECT_EQ(five->kind, PathKind::File);
    EXPECT_EQ(five->size, 5u);
    auto empty = path_status(folder.path() / "empty");
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->kind, PathKind::File);
    EXPECT_EQ(empty->size, 0u);
    auto self = path_status(folder.path());
    ASSERT_TRUE(self.has_value());
    EXPECT_EQ(self->kind, PathKind::Folder);
    // As with list_folder, a path below a file reports Missing rather than failing.
    for (const fs::path& missing : {folder.path() / "absent", folder.path() / "absent" / "x",
                                    folder.path() / "five" / "below"}) {
        auto status = path_status(missing);
        ASSERT_TRUE(status.has_value()) << missing << ": " << status.error().full_form();
        EXPECT_EQ(status->kind, PathKind::Missing) << missing;
    }
}

#ifndef _WIN32
TEST(PathStatus, FollowsLinks) {
    TempFolder folder;
    test::write_bytes(folder.path() / "target", {'1', '2', '3'});
    fs::create_symlink("target", folder.path() / "link");
    fs::create_symlink("nowhere", folder.path() / "dangling");
    // path_status follows the link to its target's size of 3; a dangling link reports Missing.
    auto linked = path_status(folder.path() / "link");
    ASSERT_TRUE(linked.has_value());
    EXPECT_EQ(linked->kind, PathKind::File);
    EXPECT_EQ(linked->size, 3u);
    auto dangling = path_status(folder.path() / "dangling");
    ASSERT_TRUE(dangling.has_value());
    EXPECT_EQ(dangling->kind, PathKind::Missing);
}
#endif

TEST(ReadWholeFile, ReadsEveryByteWhateverTheSize) {
    TempFolder folder;
    // Around the sizes where one read fills its buffer exactly.
    for (std::size_t size : {1u, 16383u, 16384u, 16385u, 49152u, 100000u}) {
        std::vector<std::uint8_t> bytes(size);
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
        test::write_bytes(folder.path() / "data", bytes);
        EXPECT_EQ(read_whole_file(folder.path() / "data"), Result<std::vector<std::uint8_t>>(bytes))
            << size;
    }
}

TEST(ReadWholeFile, ReadsTheContentAndRefusesAMissingFile) {
    TempFolder folder;
    // Includes 0, 255 and '\n', so no byte may be altered as text.
    std::vector<std::uint8_t> bytes = {0, 1, 2, 255, '\n', 0};
    test::write_bytes(folder.path() / "data", bytes);
    EXPECT_EQ(read_whole_file(folder.path() / "data"), Result<std::vector<std::uint8_t>>(bytes));

    auto missing = read_whole_file(folder.path() / "absent");
    ASSERT_FALSE(missing.has_value());
    // ENOENT and ERROR_FILE_NOT_FOUND happen to share the number.
    EXPECT_TRUE(missing.error().full_form().ends_with(" (os error 2)"))
        << missing.error().full_form();
}

TEST(DisplayPath, UsesTheSystemsSeparatorAndUtf8) {
#ifdef _WIN32
    // On Windows, forward slashes become backslashes and the wide path comes out as UTF-8;
    // elsewhere the path is unchanged.
    EXPECT_EQ(display_path(fs::path(L"C:/dados/a\u00e7\u00e3o\\x.txt")), "C:\\dados\\ação\\x.txt");
#else
    EXPECT_EQ(display_path(fs::path("/dados/ação/x.txt")), "/dados/ação/x.txt");
#endif
}

}  // namespace
}  // namespace tarvo
