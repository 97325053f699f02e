// The cache folders' name kept in line with rclone's, through the one-entry journal, and the
// scan that asks whether anything written still waits for upload.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "../platform/support/temp_folder.h"
#include "mount/cache_names.h"
#include "mount/drive_mount.h"
#include "platform/folders.h"
#include "texts/drive.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

// Each instance owns its own TempFolder, so the cases below never share state. The root is only a
// path until put() or fs::create_directories creates it.
class CacheRoot {
  public:
    const fs::path& root() const { return root_; }
    // make_preferred turns the forward slashes of the relative text into the platform's separator,
    // so the result matches paths built natively.
    fs::path at(const std::string& relative) const { return (root_ / relative).make_preferred(); }

    // "vfs/tarvo/" makes a folder, anything else a file with `content`.
    void put(const std::string& relative, const std::string& content = "x") const {
        fs::path path = at(relative);
        // A trailing slash is the only thing that makes an entry a folder. For such an entry
        // `content` is ignored, which is why the folder entries in the case tables carry "".
        if (relative.ends_with('/')) {
            fs::create_directories(path);
            return;
        }
        // Parent folders are created first, so a deep entry such as "vfsMeta/tarvo/d/e/b" needs
        // one call and no earlier folder entries.
        fs::create_directories(path.parent_path());
        test::write_bytes(path, {content.begin(), content.end()});
    }
    bool has(const std::string& relative) const { return fs::exists(at(relative)); }
    std::string text(const std::string& relative) const {
        auto bytes = test::read_bytes(at(relative));
        return {bytes.begin(), bytes.end()};
    }
    // Every path below the root, folders with a trailing "/", in sorted order.
    std::vector<std::string> tree() const {
        std::vector<std::string> paths;
        // recursive_directory_iterator throws if the root does not exist, so every test creates
        // the root before it calls tree(), either directly or through put().
        for (const auto& entry : fs::recursive_directory_iterator(root_)) {
            // generic_string keeps forward slashes on Windows too, so each expected tree is
            // written only once.
            auto relative = fs::relative(entry.path(), root_).generic_string();
            paths.push_back(entry.is_directory() ? relative + "/" : relative);
        }
        // Directory iteration order is unspecified, hence the sort. A folder's "vfs/" sorts before
        // its children, such as "vfs/tarvo/".
        std::sort(paths.begin(), paths.end());
        return paths;
    }

  private:
    TempFolder folder_;
    fs::path root_ = folder_.path() / "cache" / "user-1";
};

// Nothing is escaped, so neither name may contain a quote or a backslash. For example,
// journal("tarvo", "tarvo{a}") yields ["tarvo","tarvo{a}"].
std::string journal(const std::string& from, const std::string& to) {
    return "[\"" + from + "\",\"" + to + "\"]";
}

struct MigrationCase {
    const char* name;
    // Each folder entry ends in "/" and has empty content.
    std::vector<std::pair<std::string, std::string>> files;  // path, content
    // empty: success; "@" is replaced by the cache root, "%" by the journal's path
    std::string failure;
    // This is the whole sorted tree after the call. When "migration.json" is missing from it, the
    // journal was removed.
    std::vector<std::string> tree_after;
};

// On success the journal is gone and both vfs and vfsMeta hold only the new name. On every refusal
// the journal and all folders stay exactly as they were, including the half-moved states.
TEST(CacheMigration, JournalsAreFinishedOrRefusedWithoutGuessing) {
    const MigrationCase cases[] = {
        {"no journal: nothing to do", {{"vfs/tarvo/", ""}}, "", {"vfs/", "vfs/tarvo/"}},
        {"both folders still under the old name",
         {{"migration.json", journal("tarvo", "tarvo{a}")},
          {"vfs/tarvo/f", "1"},
          {"vfsMeta/tarvo/f", "2"}},
         "",
         {"vfs/", "vfs/tarvo{a}/", "vfs/tarvo{a}/f", "vfsMeta/", "vfsMeta/tarvo{a}/",
          "vfsMeta/tarvo{a}/f"}},
        {"a crash after the first move: the second one is completed",
         {{"migration.json", journal("tarvo", "tarvo{a}")},
          {"vfs/tarvo{a}/f", "1"},
          {"vfsMeta/tarvo/f", "2"}},
         "",
         {"vfs/", "vfs/tarvo{a}/", "vfs/tarvo{a}/f", "vfsMeta/", "vfsMeta/tarvo{a}/",
          "vfsMeta/tarvo{a}/f"}},
        {"a crash after both moves: only the journal goes",
         {{"migration.json", journal("tarvo", "tarvo{a}")},
          {"vfs/tarvo{a}/", ""},
          {"vfsMeta/tarvo{a}/", ""}},
         "",
         {"vfs/", "vfs/tarvo{a}/", "vfsMeta/", "vfsMeta/tarvo{a}/"}},
        {"the same name twice",
         {{"migration.json", journal("tarvo", "tarvo")}, {"vfs/tarvo/", ""}},
         texts::drive::MIGRATION_INVALID,
         {"migration.json", "vfs/", "vfs/tarvo/"}},
        {"a name that is no cache name",
         {{"migration.json", journal("tarvo", "../x")}, {"vfs/tarvo/", ""}},
         texts::drive::MIGRATION_INVALID,
         {"migration.json", "vfs/", "vfs/tarvo/"}},
        {"old and new both present in vfs: nothing moves",
         {{"migration.json", journal("tarvo", "tarvo{a}")},
          {"vfs/tarvo/", ""},
          {"vfs/tarvo{a}/", ""},
          {"vfsMeta/tarvo/", ""}},
         "Conflito de cache; arquivos preservados em @",
         {"migration.json", "vfs/", "vfs/tarvo/", "vfs/tarvo{a}/", "vfsMeta/", "vfsMeta/tarvo/"}},
        {"neither present in vfsMeta: nothing moves",
         {{"migration.json", journal("tarvo", "tarvo{a}")}, {"vfs/tarvo/", ""}},
         "Conflito de cache; arquivos preservados em @",
         {"migration.json", "vfs/", "vfs/tarvo/"}},
        {"not a list of two texts",
         {{"migration.json", "[\"tarvo\"]"}, {"vfs/tarvo/", ""}},
         texts::drive::journal_unreadable("") + "%",
         {"migration.json", "vfs/", "vfs/tarvo/"}},
        // What a kill during a write in place left behind.
        {"an empty journal",
         {{"migration.json", ""}, {"vfs/tarvo/", ""}},
         texts::drive::journal_unreadable("") + "%",
         {"migration.json", "vfs/", "vfs/tarvo/"}},
        {"a journal cut short",
         {{"migration.json", "[\"tarvo\",\"tar"}, {"vfs/tarvo/", ""}},
         texts::drive::journal_unreadable("") + "%",
         {"migration.json", "vfs/", "vfs/tarvo/"}},
    };
    // A fresh CacheRoot per case keeps each case from seeing files left by the one before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CacheRoot cache;
        for (const auto& [path, content] : c.files) cache.put(path, content);
        auto applied = apply_cache_migration(cache.root());
        if (c.failure.empty()) {
            // gtest evaluates the streamed message only when the expectation fails, so error() is
            // never called on a successful result.
            EXPECT_TRUE(applied) << applied.error().full_form();
        } else {
            // An ASSERT here leaves the whole test, not just this iteration. This keeps the
            // error() calls below from running on a success.
            ASSERT_FALSE(applied);
            std::string expected = c.failure;
            // The temporary root differs on every run, so the placeholders are filled in with
            // display_path, the form the messages themselves use. Only the first '@' and the first
            // '%' are replaced.
            if (auto at = expected.find('@'); at != std::string::npos)
                expected.replace(at, 1, display_path(cache.root()));
            if (auto at = expected.find('%'); at != std::string::npos)
                expected.replace(at, 1, display_path(cache.at("migration.json")));
            EXPECT_EQ(applied.error().full_form(), expected);
        }
        // The tree is checked on both branches, so a refusal must also leave the folders
        // untouched.
        EXPECT_EQ(cache.tree(), c.tree_after);
    }
}

struct AlignCase {
    const char* name;
    // Entries ending in "/" become folders. Every other entry becomes a file holding "x".
    std::vector<std::string> folders;  // present before
    std::string reported;
    std::string failure;  // empty: success; "@" stands for the cache root
    std::vector<std::string> tree_after;
};

// Two kinds of input are refused: an invalid reported name, and any cache content other than one
// name held in both folders. The "stray file" case shows that a refusal can happen before vfsMeta
// is created.
TEST(CacheAlignment, TheOneOldNameMovesAndAnythingElseIsRefused) {
    const AlignCase cases[] = {
        {"empty cache: only the two folders", {}, "tarvo{k9}", "", {"vfs/", "vfsMeta/"}},
        {"already the reported name",
         {"vfs/tarvo{k9}/", "vfsMeta/tarvo{k9}/"},
         "tarvo{k9}",
         "",
         {"vfs/", "vfs/tarvo{k9}/", "vfsMeta/", "vfsMeta/tarvo{k9}/"}},
        {"the old name moves in both folders, no journal remains",
         {"vfs/tarvo/", "vfs/tarvo/docs/a.txt", "vfsMeta/tarvo/", "vfsMeta/tarvo/docs/a.txt"},
         "tarvo{k9}",
         "",
         {"vfs/", "vfs/tarvo{k9}/", "vfs/tarvo{k9}/docs/", "vfs/tarvo{k9}/docs/a.txt", "vfsMeta/",
          "vfsMeta/tarvo{k9}/", "vfsMeta/tarvo{k9}/docs/", "vfsMeta/tarvo{k9}/docs/a.txt"}},
        {"the old name only in vfs",
         {"vfs/tarvo/"},
         "tarvo{k9}",
         texts::drive::CACHE_PAIR_INCOMPLETE,
         {"vfs/", "vfs/tarvo/", "vfsMeta/"}},
        {"a stray file in vfs",
         {"vfs/notes.txt"},
         "tarvo",
         texts::drive::CACHE_LAYOUT_UNEXPECTED,
         {"vfs/", "vfs/notes.txt"}},  // refused before vfsMeta is made
#ifndef _WIN32
        // Linux names are bytes; Windows names are UTF-16 and may hold a lone surrogate.
        {"a folder name that is not Unicode text",
         {"vfs/tarvo\xff/"},
         "tarvo",
         texts::drive::CACHE_NAME_INVALID,
         {"vfs/", "vfs/tarvo\xff/"}},
#endif
        {"a foreign folder name",
         {"vfs/other/"},
         "tarvo",
         texts::drive::CACHE_LAYOUT_UNEXPECTED,
         {"vfs/", "vfs/other/"}},
        {"two different names",
         {"vfs/tarvo/", "vfsMeta/tarvo{z}/"},
         "tarvo",
         texts::drive::caches_conflicting("@"),
         {"vfs/", "vfs/tarvo/", "vfsMeta/", "vfsMeta/tarvo{z}/"}},
        {"rclone reports a capital T", {}, "Tarvo", texts::drive::RCLONE_CACHE_NAME_INVALID, {}},
        {"a journal write cut short by a kill is written again and goes",
         {"vfs/tarvo/", "vfsMeta/tarvo/", "migration.json.tmp"},
         "tarvo{k9}",
         "",
         {"vfs/", "vfs/tarvo{k9}/", "vfsMeta/", "vfsMeta/tarvo{k9}/"}},
        {"rclone reports empty braces", {}, "tarvo{}", texts::drive::RCLONE_CACHE_NAME_INVALID, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CacheRoot cache;
        // The root is created up front because some cases start with no folders at all. The
        // "capital T" and "empty braces" cases expect an empty tree, so the check of the reported
        // name creates nothing.
        fs::create_directories(cache.root());
        for (const auto& path : c.folders) cache.put(path);
        // A successful call leaves vfs and vfsMeta present even when the cache was empty. It
        // leaves no journal behind, and that includes the case where a leftover
        // "migration.json.tmp" had to be removed.
        auto aligned = align_cache_name(cache.root(), c.reported);
        if (c.failure.empty()) {
            EXPECT_TRUE(aligned) << aligned.error().full_form();
        } else {
            ASSERT_FALSE(aligned);
            std::string expected = c.failure;
            if (auto at = expected.find('@'); at != std::string::npos)
                expected.replace(at, 1, display_path(cache.root()));
            EXPECT_EQ(aligned.error().full_form(), expected);
        }
        EXPECT_EQ(cache.tree(), c.tree_after);
    }
}

// A journal naming "tarvo{x}" and "tarvo{y}" does not match the folders found. The call refuses,
// and the journal's text is still byte for byte the same afterwards.
TEST(CacheAlignment, ALeftoverJournalStopsANewRenameAndKeepsEverything) {
    CacheRoot cache;
    cache.put("vfs/tarvo/");
    cache.put("vfsMeta/tarvo/");
    cache.put("migration.json", journal("tarvo{x}", "tarvo{y}"));
    auto aligned = align_cache_name(cache.root(), "tarvo{k9}");
    ASSERT_FALSE(aligned);
    EXPECT_EQ(cache.text("migration.json"), journal("tarvo{x}", "tarvo{y}"));
    EXPECT_EQ(cache.tree(), (std::vector<std::string>{"migration.json", "vfs/", "vfs/tarvo/",
                                                      "vfsMeta/", "vfsMeta/tarvo/"}));
}

// Moving goes both ways: a braced name is renamed to the plain reported name.
TEST(CacheAlignment, ABracedNameMovesBackToThePlainOne) {
    CacheRoot cache;
    cache.put("vfs/tarvo{a-1}/f", "1");
    cache.put("vfsMeta/tarvo{a-1}/f", "2");
    ASSERT_TRUE(align_cache_name(cache.root(), "tarvo"));
    EXPECT_EQ(cache.tree(),
              (std::vector<std::string>{"vfs/", "vfs/tarvo/", "vfs/tarvo/f", "vfsMeta/",
                                        "vfsMeta/tarvo/", "vfsMeta/tarvo/f"}));
    // The content is compared so the check shows that the file was moved, not created again empty.
    EXPECT_EQ(cache.text("vfs/tarvo/f"), "1");
}

struct PendingCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    // An engaged value is the expected answer. std::nullopt means the scan must return an error.
    std::optional<bool> pending;  // nothing: the scan fails
};

// Every record must hold a boolean "Dirty". A record that is missing it, holds a non-boolean, or
// cannot be parsed fails the scan even when a dirty record sits beside it. Other members are not
// checked.
TEST(PendingScan, AnyDirtyRecordMeansPendingAndAnUnreadableOneFails) {
    // The extra "Size" member shows that members beside "Dirty" are tolerated.
    const std::string clean = R"({"Dirty":false,"Size":1})";
    const std::string dirty = R"({"Dirty":true})";
    const PendingCase cases[] = {
        {"no vfsMeta folder", {}, false},
        {"only clean records", {{"vfsMeta/tarvo/a", clean}, {"vfsMeta/tarvo/d/b", clean}}, false},
        {"one dirty record deep down",
         {{"vfsMeta/tarvo/a", clean}, {"vfsMeta/tarvo/d/e/b", dirty}},
         true},
        {"a record without Dirty", {{"vfsMeta/tarvo/a", "{}"}}, std::nullopt},
        {"Dirty is not a boolean", {{"vfsMeta/tarvo/a", R"({"Dirty":1})"}}, std::nullopt},
        {"an unreadable record after a dirty one",
         {{"vfsMeta/tarvo/a", dirty}, {"vfsMeta/tarvo/b", "{"}},
         std::nullopt},
        {"other members are not this scan's business",
         {{"vfsMeta/tarvo/a", R"({"Dirty":false,"Size":"x","ModTime":""})"}},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CacheRoot cache;
        fs::create_directories(cache.root());
        for (const auto& [path, content] : c.files) cache.put(path, content);
        auto pending = dirty_entries_pending(cache.root());
        // This tests whether the optional is engaged, not its value. A case expecting false still
        // takes this branch and then compares false against *pending.
        if (c.pending) {
            ASSERT_TRUE(pending) << pending.error().full_form();
            EXPECT_EQ(*pending, *c.pending);
        } else {
            ASSERT_FALSE(pending);
            EXPECT_EQ(pending.error().short_form(), texts::drive::PENDING_CHECK_FAILED);
        }
    }
}

TEST(KnownCacheName, ARecordSurvivesASaveAndAnyOtherFormIsIgnored) {
    // 64 lowercase characters are accepted, and so are 64 zeros. The refused list shows that "abc"
    // and 64 capital 'A's are not accepted.
    const std::string inputs(64, 'a');
    {
        CacheRoot cache;
        fs::create_directories(cache.root());
        // With no record saved yet, the read gives std::nullopt rather than an error.
        EXPECT_EQ(read_known_cache_name(cache.root()), std::nullopt);
        const KnownCacheName known{.port = 51234, .inputs = inputs, .name = "tarvo{AbC-9_}"};
        ASSERT_TRUE(save_known_cache_name(cache.root(), known));
        EXPECT_EQ(read_known_cache_name(cache.root()), known);
        // A second save replaces the first whole.
        const KnownCacheName next{.port = 1, .inputs = std::string(64, '0'), .name = "tarvo"};
        ASSERT_TRUE(save_known_cache_name(cache.root(), next));
        EXPECT_EQ(read_known_cache_name(cache.root()), next);
        // No "cache-name.json.tmp" may be left beside the saved record.
        EXPECT_FALSE(cache.has("cache-name.json.tmp"));
    }
    const std::string good_name = R"("name":"tarvo{x}")";
    const std::string good_inputs = R"("inputs":")" + inputs + R"(")";
    // Each text is written as cache-name.json on its own, and reading it must give std::nullopt,
    // not an error. Taken with the accepted ports 51234 and 1, the port must be a number from 1 to
    // 65535: 0, 65536, -1 and "80" are all refused.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"not JSON", "{"},
        {"not an object", "[]"},
        {"no port", "{" + good_inputs + "," + good_name + "}"},
        {"port 0", R"({"port":0,)" + good_inputs + "," + good_name + "}"},
        {"port past 65535", R"({"port":65536,)" + good_inputs + "," + good_name + "}"},
        {"negative port", R"({"port":-1,)" + good_inputs + "," + good_name + "}"},
        {"port as text", R"({"port":"80",)" + good_inputs + "," + good_name + "}"},
        {"short inputs", R"({"port":80,"inputs":"abc",)" + good_name + "}"},
        {"upper-case inputs",
         R"({"port":80,"inputs":")" + std::string(64, 'A') + R"(",)" + good_name + "}"},
        {"a name rclone never gives", R"({"port":80,)" + good_inputs + R"(,"name":"../vfs"})"},
        {"no name", R"({"port":80,)" + good_inputs + "}"},
    };
    for (const auto& [label, text] : refused) {
        SCOPED_TRACE(label);
        CacheRoot cache;
        cache.put("cache-name.json", text);
        EXPECT_EQ(read_known_cache_name(cache.root()), std::nullopt);
    }
}

}  // namespace
}  // namespace tarvo
