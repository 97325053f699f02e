/*
 * Tests the moves that take a file refused from the rclone cache, together with its vfsMeta
 * record, into a recovery folder. The Recovery helper places the cache and the recovery folder
 * below one TempFolder, so everything() can take a snapshot of both. drive_path_of turns a
 * cache-relative path into the path on the drive. move_refused_file moves the data file to that
 * drive path and the record below the RECORDS_FOLDER subfolder. Every failure case compares a
 * snapshot from before and after the call, which shows that nothing changed. recovered_files_root
 * and local_time_folder_name together pick where recovery folders go and what each one is named.
 */
#include "mount/cache_recovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "../platform/support/temp_folder.h"
#include "common/utf8.h"
#include "platform/session.h"
#include "texts/drive.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

std::vector<std::uint8_t> bytes_of(const std::string& text) {
    return {text.begin(), text.end()};
}

// A cache and the recovery folder a Connect moves into, below one fresh folder.
class Recovery {
  public:
    fs::path cache() const { return root_.path() / "cache" / "user-1"; }
    // The helper never creates this folder. The refusal test at its end shows that a call which
    // moves nothing leaves it absent.
    fs::path folder() const { return root_.path() / "Recuperados" / "2026-12-17 11h40m05s"; }
    // Data and record use the same relative path, below vfs and below vfsMeta. Its first part is
    // the remote folder name.
    fs::path data(const fs::path& relative) const { return cache() / "vfs" / relative; }
    fs::path meta(const fs::path& relative) const { return cache() / "vfsMeta" / relative; }
    fs::path moved(const fs::path& on_drive) const { return folder() / on_drive; }
    // Records go into their own subfolder at the same drive path, so a file and its record with
    // the same name never compete for one destination.
    fs::path moved_record(const fs::path& on_drive) const {
        return folder() / utf8_path(texts::drive::RECORDS_FOLDER) / on_drive;
    }

    static void put(const fs::path& file, const std::string& text) {
        fs::create_directories(file.parent_path());
        test::write_bytes(file, bytes_of(text));
    }

    // Every regular file below the fresh folder with its content: what a failure must leave.
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> everything() const {
        std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
        for (const auto& entry : fs::recursive_directory_iterator(root_.path()))
            if (entry.is_regular_file())
                files.emplace_back(entry.path().generic_string(), test::read_bytes(entry.path()));
        std::ranges::sort(files);
        return files;
    }

  private:
    TempFolder root_;
};

// The path has a space and non-ASCII letters. utf8_path turns the UTF-8 text into a path, so the
// same bytes mean the same name on every platform.
const fs::path FILE_IN_CACHE = utf8_path("tarvo{k9}/arquivos/Finanças 2024/notas ç.pdf");
const fs::path ON_DRIVE = utf8_path("arquivos/Finanças 2024/notas ç.pdf");

// Only the first component is dropped. A one-part path such as "solto.txt" comes back unchanged.
TEST(DrivePathOf, DropsTheRemoteFolderOnly) {
    EXPECT_EQ(drive_path_of(FILE_IN_CACHE), ON_DRIVE);
    EXPECT_EQ(drive_path_of("tarvo/a.txt"), fs::path("a.txt"));
    EXPECT_EQ(drive_path_of("solto.txt"), fs::path("solto.txt"));
}

// Which of the two files the cache holds; each that is there moves whole to its place, byte for
// byte, and leaves the cache.
TEST(MoveRefusedFile, MovesWhateverOfTheFileAndItsRecordIsThereKeepingThePathOnTheDrive) {
    struct Case {
        const char* name;
        bool data;
        bool record;
    };
    // Each case puts one or both of the file and its record in the cache. No case has neither.
    for (const Case& c : {Case{"both", true, true}, Case{"data only", true, false},
                          Case{"record only", false, true}}) {
        SCOPED_TRACE(c.name);
        Recovery recovery;
        // The 70000-byte content is compared byte for byte after the move.
        const std::string content(70000, 'd');
        const std::string record = R"({"Dirty":true,"Size":70000})";
        if (c.data) Recovery::put(recovery.data(FILE_IN_CACHE), content);
        if (c.record) Recovery::put(recovery.meta(FILE_IN_CACHE), record);
        // A neighbour in the same folders stays where it is.
        Recovery::put(recovery.data("tarvo{k9}/arquivos/Finanças 2024/outro.txt"), "o");

        ASSERT_TRUE(move_refused_file(recovery.cache(), FILE_IN_CACHE, recovery.folder()));
        EXPECT_FALSE(fs::exists(recovery.data(FILE_IN_CACHE)));
        EXPECT_FALSE(fs::exists(recovery.meta(FILE_IN_CACHE)));
        EXPECT_TRUE(fs::exists(recovery.data("tarvo{k9}/arquivos/Finanças 2024/outro.txt")));
        if (c.data)
            EXPECT_EQ(test::read_bytes(recovery.moved(ON_DRIVE)), bytes_of(content));
        else
            EXPECT_FALSE(fs::exists(recovery.moved(ON_DRIVE)));
        if (c.record)
            EXPECT_EQ(test::read_bytes(recovery.moved_record(ON_DRIVE)), bytes_of(record));
        else
            EXPECT_FALSE(fs::exists(recovery.moved_record(ON_DRIVE)));
    }
}

// A second file moved into the same folder joins the first; one refused again at the same path
// (the folder already holds that name) moves nothing and replaces nothing.
TEST(MoveRefusedFile, NeverReplacesAnythingInTheFolder) {
    for (const bool taken_is_record : {false, true}) {
        SCOPED_TRACE(taken_is_record ? "record's name taken" : "file's name taken");
        Recovery recovery;
        Recovery::put(recovery.data("tarvo/a.txt"), "primeiro");
        Recovery::put(recovery.meta("tarvo/a.txt"), "{1}");
        // This first move fills moved("a.txt") and moved_record("a.txt"). It is these two names
        // that the later attempt collides with.
        ASSERT_TRUE(move_refused_file(recovery.cache(), "tarvo/a.txt", recovery.folder()));
        Recovery::put(recovery.data("tarvo/b.txt"), "b");
        ASSERT_TRUE(move_refused_file(recovery.cache(), "tarvo/b.txt", recovery.folder()));
        EXPECT_EQ(test::read_bytes(recovery.moved("b.txt")), bytes_of("b"));

        // Only one of the two is placed in the cache again under the same path, so its destination
        // name is already taken.
        if (taken_is_record)
            Recovery::put(recovery.meta("tarvo/a.txt"), "{2}");
        else
            Recovery::put(recovery.data("tarvo/a.txt"), "segundo");
        const auto before = recovery.everything();
        auto refused = move_refused_file(recovery.cache(), "tarvo/a.txt", recovery.folder());
        ASSERT_FALSE(refused);
        const fs::path taken =
            taken_is_record ? recovery.moved_record("a.txt") : recovery.moved("a.txt");
        // The error names the occupied destination, in native form.
        EXPECT_EQ(refused.error().full_form(), texts::drive::recovered_name_taken(taken.string()));
        EXPECT_EQ(recovery.everything(), before);
    }
}

// The bad paths are an empty path, two paths that climb out through "..", a "." component, and an
// absolute path that points into the cache. Each one is refused with the same message prefix.
TEST(MoveRefusedFile, RefusesPathsThatLeaveTheCacheOrNameNothing) {
    Recovery recovery;
    Recovery::put(recovery.data("tarvo/a.txt"), "a");
    Recovery::put(recovery.meta("tarvo/a.txt"), "{}");
    // This file lies outside vfs, so it is the target that the ".." paths reach for. The snapshot
    // proves it was not moved.
    Recovery::put(recovery.cache() / "fora.txt", "fora");
    const auto before = recovery.everything();
    for (const fs::path& bad :
         {fs::path(), fs::path("../fora.txt"), fs::path("tarvo/../../fora.txt"),
          fs::path("tarvo/./a.txt"), recovery.data("tarvo/a.txt")}) {
        SCOPED_TRACE(bad.string());
        auto refused = move_refused_file(recovery.cache(), bad, recovery.folder());
        ASSERT_FALSE(refused);
        EXPECT_TRUE(
            refused.error().full_form().starts_with("Caminho inesperado no cache; nada foi "
                                                    "movido: "))
            << refused.error().full_form();
    }
    // A well-formed path whose data file does not exist gets its own error, which names the
    // expected data path in native form.
    auto gone = move_refused_file(recovery.cache(), "tarvo/sumiu.txt", recovery.folder());
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().full_form(),
              texts::drive::refused_file_gone(
                  recovery.data("tarvo/sumiu.txt").make_preferred().string()));
    EXPECT_EQ(recovery.everything(), before);
    // No call here moved anything, so none of them created the recovery folder.
    EXPECT_FALSE(fs::exists(recovery.folder()));
}

// The data file cannot follow its record (a file stands where its folder would go): the record
// comes back, and everything is where it was.
TEST(MoveRefusedFile, ARecordWhoseFileCannotFollowComesBack) {
    Recovery recovery;
    Recovery::put(recovery.data("tarvo/arquivos/x.txt"), "x");
    Recovery::put(recovery.meta("tarvo/arquivos/x.txt"), "{}");
    // A plain file named "arquivos" stands where the data file's parent folder must be created, so
    // the data move fails.
    Recovery::put(recovery.folder() / "arquivos", "um arquivo, não uma pasta");
    const auto before = recovery.everything();
    auto refused = move_refused_file(recovery.cache(), "tarvo/arquivos/x.txt", recovery.folder());
    ASSERT_FALSE(refused);
    // The message starts with move_failed for the data path, followed by ": " and further detail
    // that is not compared.
    EXPECT_TRUE(refused.error().full_form().starts_with(
        texts::drive::move_failed(recovery.data("tarvo/arquivos/x.txt").make_preferred().string()) +
        ": "))
        << refused.error().full_form();
    EXPECT_EQ(recovery.everything(), before);
}

TEST(RecoveredFilesRoot, IsTheDocumentsFolderOnWindowsAndTheDataFolderHere) {
    TempFolder data;
    auto root = recovered_files_root(data.path());
    ASSERT_TRUE(root) << root.error().full_form();
#ifdef _WIN32
    EXPECT_EQ(root->filename(), fs::path(L"Tarvo Drive \u2013 Recuperados"));
    EXPECT_TRUE(fs::is_directory(root->parent_path())) << root->string();
    EXPECT_NE(root->parent_path(), data.path());
#else
    // Outside Windows the root is "Recuperados" directly below the given data folder. On Windows
    // it lies in another existing folder.
    EXPECT_EQ(*root, data.path() / "Recuperados");
#endif
    // The name must match the pattern: four digits, then two-digit parts separated by "-", then a
    // space, then hours, minutes and seconds marked by "h", "m" and "s".
    EXPECT_TRUE(std::regex_match(local_time_folder_name(),
                                 std::regex(R"(\d{4}-\d\d-\d\d \d\dh\d\dm\d\ds)")))
        << local_time_folder_name();
}

}  // namespace
}  // namespace tarvo
