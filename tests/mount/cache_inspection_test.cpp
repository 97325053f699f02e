#include "mount/cache_inspection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "../platform/support/temp_folder.h"
#include "mount/connect.h"
#include "texts/drive.h"
#include "texts/parse.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

constexpr const char* FILE_PATH = "tarvo/docs/a.txt";

// One cache below a fresh folder: data files under "vfs", records under "vfsMeta".
class CacheTree {
  public:
    const fs::path& root() const { return root_; }
    // Relative paths are written with "/"; the expected texts use the system's separator.
    fs::path data(const fs::path& relative) const {
        return (root_ / "vfs" / relative).make_preferred();
    }
    fs::path meta(const fs::path& relative) const {
        return (root_ / "vfsMeta" / relative).make_preferred();
    }

    void put_data(const fs::path& relative, std::size_t size) const {
        fs::create_directories(data(relative).parent_path());
        test::write_bytes(data(relative), std::vector<std::uint8_t>(size, 'x'));
    }
    void put_meta(const fs::path& relative, const std::string& text) const {
        fs::create_directories(meta(relative).parent_path());
        test::write_bytes(meta(relative), {text.begin(), text.end()});
    }

  private:
    TempFolder folder_;
    fs::path root_ = folder_.path() / "cache" / "user-1";
};

std::string record(bool dirty, std::uint64_t size, const std::string& ranges,
                   const std::string& fingerprint = "etag-1",
                   const std::string& mod_time = "2024-05-01T10:00:00Z",
                   const std::string& access_time = "2024-05-01T10:00:01Z") {
    std::string text = std::string("{\"Dirty\":") + (dirty ? "true" : "false") +
                       ",\"Size\":" + std::to_string(size);
    if (!ranges.empty()) text += ",\"Rs\":" + ranges;
    return text + ",\"Fingerprint\":\"" + fingerprint + "\",\"ModTime\":\"" + mod_time +
           "\",\"ATime\":\"" + access_time + "\"}";
}

// Which path a failure text ends with.
enum class Names { Nothing, MetadataFile, DataFile };

struct Expected {
    std::optional<bool> dirty;  // set when the inspection succeeds
    std::string message;        // otherwise the outermost message, before the path
    Names names = Names::Nothing;
    std::string first_cause;  // the reader's error, when one is carried
};

Expected clean() {
    return {.dirty = false};
}
Expected dirty() {
    return {.dirty = true};
}
Expected fails(std::string message, Names names, std::string cause = "") {
    return {.message = std::move(message), .names = names, .first_cause = std::move(cause)};
}

struct Case {
    const char* name;
    std::string metadata;
    std::optional<std::size_t> data_size;  // no data file when unset
    Expected expected;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

const std::string INVALID = texts::drive::metadata_invalid("");
const std::string SIZE_DIFFERS = texts::drive::cache_size_differs("");
const std::string INCOMPLETE = texts::drive::cache_incomplete("");
const std::string INTERRUPTED = texts::drive::write_interrupted("");
const std::string UNIDENTIFIED = texts::drive::cache_without_fingerprint("");
const std::string BAD_DATES = texts::drive::metadata_dates_invalid("");

// What the user is told is wrong with a file, by the check's own text: a copy cut short or
// different from its record, or a record that cannot be trusted.
CacheRefusal refusal_of(const std::string& message) {
    if (message == SIZE_DIFFERS || message == INCOMPLETE || message == INTERRUPTED)
        return CacheRefusal::CopyIncomplete;
    return CacheRefusal::RecordDamaged;
}

const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        // Clean files: any ranges inside the file, and an identification when not empty.
        {"CleanWithFingerprint", record(false, 100, R"([{"Pos":10,"Size":20}])"), 100, clean()},
        {"CleanWithHoles", record(false, 100, R"([{"Pos":50,"Size":10},{"Pos":0,"Size":10}])"), 100,
         clean()},
        {"CleanWithoutRanges", record(false, 100, ""), 100, clean()},
        {"CleanRangesNull", record(false, 100, "null"), 100, clean()},
        {"CleanEmptyWithoutFingerprint", record(false, 0, "", ""), 0, clean()},
        {"CleanWithoutFingerprint", record(false, 100, R"([{"Pos":10,"Size":20}])", ""), 100,
         fails(UNIDENTIFIED, Names::DataFile)},
        {"CleanRangeBeyondEnd", record(false, 100, R"([{"Pos":90,"Size":11}])"), 100,
         fails(INCOMPLETE, Names::DataFile)},
        {"CleanRangeEndingAtEnd", record(false, 100, R"([{"Pos":90,"Size":10}])"), 100, clean()},
        {"RecordSizeZero", record(false, 0, R"([{"Pos":10,"Size":20}])"), 100,
         fails(SIZE_DIFFERS, Names::DataFile)},
        {"RecordLarger", record(true, 101, R"([{"Pos":0,"Size":101}])"), 100,
         fails(SIZE_DIFFERS, Names::DataFile)},
        {"RecordSizeMaximum", record(false, 18446744073709551615u, ""), 100,
         fails(SIZE_DIFFERS, Names::DataFile)},
        {"UnknownMembersIgnored",
         R"({"Name":"a.txt","Dirty":false,"Size":3,"Rs":[{"Pos":0,"Size":3,"X":[1]}],"Fingerprint":"f","ModTime":"m","ATime":"a","Pending":{"Dirty":1}})",
         3, clean()},

        // Dirty files: every byte from 0 to the size, in whatever order the ranges come.
        {"DirtyRangesOutOfOrder",
         record(true, 100, R"([{"Pos":50,"Size":50},{"Pos":0,"Size":50}])"), 100, dirty()},
        {"DirtyOverlappingRanges",
         record(true, 100, R"([{"Pos":0,"Size":60},{"Pos":30,"Size":70}])"), 100, dirty()},
        {"DirtyRangeInsideAnother",
         record(true, 100, R"([{"Pos":0,"Size":100},{"Pos":10,"Size":5}])"), 100, dirty()},
        {"DirtyWithoutFingerprint", record(true, 10, R"([{"Pos":0,"Size":10}])", ""), 10, dirty()},
        {"DirtyEmptyFile", record(true, 0, ""), 0, dirty()},
        {"DirtyEmptyFileRangesNull", record(true, 0, "null"), 0, dirty()},
        {"DirtyWithHole", record(true, 100, R"([{"Pos":0,"Size":40},{"Pos":50,"Size":50}])"), 100,
         fails(INCOMPLETE, Names::DataFile)},
        {"DirtyNotStartingAtZero", record(true, 100, R"([{"Pos":1,"Size":99}])"), 100,
         fails(INCOMPLETE, Names::DataFile)},
        {"DirtyRangeBeyondEnd", record(true, 100, R"([{"Pos":0,"Size":101}])"), 100,
         fails(INCOMPLETE, Names::DataFile)},
        {"DirtyShortOfEnd", record(true, 100, R"([{"Pos":0,"Size":60}])"), 100,
         fails(INTERRUPTED, Names::DataFile)},
        {"DirtyWithoutRanges", record(true, 100, ""), 100, fails(INTERRUPTED, Names::DataFile)},
        {"DirtyRangesNull", record(true, 100, "null"), 100, fails(INTERRUPTED, Names::DataFile)},

        // Range ends that do not fit in 64 bits, and the largest end that does.
        {"RangeEndOverflows", record(false, 100, R"([{"Pos":1,"Size":18446744073709551615}])"), 100,
         fails("Intervalo de cache inválido", Names::Nothing)},
        {"OverflowFoundAfterSorting",
         record(true, 100, R"([{"Pos":18446744073709551615,"Size":1},{"Pos":0,"Size":100}])"), 100,
         fails("Intervalo de cache inválido", Names::Nothing)},
        {"RangeEndAtMaximum", record(false, 100, R"([{"Pos":18446744073709551615,"Size":0}])"), 100,
         fails(INCOMPLETE, Names::DataFile)},

        // Dates are checked before anything else of the file, data file or not.
        {"ModTimeEmpty", record(false, 100, "", "etag", ""), 100,
         fails(BAD_DATES, Names::MetadataFile)},
        {"ATimeEmpty", record(false, 100, "", "etag", "m", ""), 100,
         fails(BAD_DATES, Names::MetadataFile)},
        {"ModTimeEmptyWithoutData", record(true, 5, "", "etag", ""), std::nullopt,
         fails(BAD_DATES, Names::MetadataFile)},

        // A record whose data file is absent needs nothing more, however it reads.
        {"RecordWithoutDataFile", record(true, 100, R"([{"Pos":1,"Size":18446744073709551615}])"),
         std::nullopt, clean()},

        // Records that are not valid metadata: the reader's own error comes as the cause.
        {"NotJson", "{\"Dirty\":", 0,
         fails(INVALID, Names::MetadataFile, texts::parse::JSON_INVALID)},
        {"EmptyFile", "", 0, fails(INVALID, Names::MetadataFile, texts::parse::JSON_INVALID)},
        {"TrailingText", record(false, 0, "") + "x", 0,
         fails(INVALID, Names::MetadataFile, texts::parse::JSON_INVALID)},
        {"NotAnObject", "[]", 0,
         fails(INVALID, Names::MetadataFile, texts::parse::JSON_NOT_OBJECT)},
        {"DuplicateMember",
         R"({"Dirty":false,"Dirty":true,"Size":0,"Fingerprint":"","ModTime":"m","ATime":"a"})", 0,
         fails(INVALID, Names::MetadataFile, texts::parse::JSON_INVALID)},
        {"DuplicateMemberInRange",
         R"({"Dirty":false,"Size":0,"Rs":[{"Pos":0,"Pos":0,"Size":0}],"Fingerprint":"","ModTime":"m","ATime":"a"})",
         0, fails(INVALID, Names::MetadataFile, texts::parse::JSON_INVALID)},
        {"DirtyAsText", R"({"Dirty":"false","Size":0,"Fingerprint":"","ModTime":"m","ATime":"a"})",
         0, fails(INVALID, Names::MetadataFile, texts::parse::member_not_boolean("\"Dirty\""))},
        {"SizeAsText", R"({"Dirty":false,"Size":"0","Fingerprint":"","ModTime":"m","ATime":"a"})",
         0, fails(INVALID, Names::MetadataFile, texts::parse::member_not_unsigned("\"Size\""))},
        {"SizeNegative", R"({"Dirty":false,"Size":-1,"Fingerprint":"","ModTime":"m","ATime":"a"})",
         0, fails(INVALID, Names::MetadataFile, texts::parse::member_not_unsigned("\"Size\""))},
        {"SizeFraction", R"({"Dirty":false,"Size":1.5,"Fingerprint":"","ModTime":"m","ATime":"a"})",
         0, fails(INVALID, Names::MetadataFile, texts::parse::member_not_unsigned("\"Size\""))},
        {"SizeBeyond64Bits",
         R"({"Dirty":false,"Size":18446744073709551616,"Fingerprint":"","ModTime":"m","ATime":"a"})",
         0, fails(INVALID, Names::MetadataFile, texts::parse::member_not_unsigned("\"Size\""))},
        {"RangesAsObject",
         R"({"Dirty":false,"Size":0,"Rs":{},"Fingerprint":"","ModTime":"m","ATime":"a"})", 0,
         fails(INVALID, Names::MetadataFile, texts::parse::member_not_list("\"Rs\""))},
        {"RangeNotObject",
         R"({"Dirty":false,"Size":0,"Rs":[0],"Fingerprint":"","ModTime":"m","ATime":"a"})", 0,
         fails(INVALID, Names::MetadataFile, texts::parse::JSON_NOT_OBJECT)},
        {"RangeWithoutSize",
         R"({"Dirty":false,"Size":0,"Rs":[{"Pos":0}],"Fingerprint":"","ModTime":"m","ATime":"a"})",
         0, fails(INVALID, Names::MetadataFile, "membro ausente: \"Size\"")},
        {"RangePosNegative",
         R"({"Dirty":false,"Size":0,"Rs":[{"Pos":-1,"Size":1}],"Fingerprint":"","ModTime":"m","ATime":"a"})",
         0, fails(INVALID, Names::MetadataFile, texts::parse::member_not_unsigned("\"Pos\""))},
        {"FingerprintMissing", R"({"Dirty":false,"Size":0,"ModTime":"m","ATime":"a"})", 0,
         fails(INVALID, Names::MetadataFile, "membro ausente: \"Fingerprint\"")},
        {"FingerprintNull",
         R"({"Dirty":false,"Size":0,"Fingerprint":null,"ModTime":"m","ATime":"a"})", 0,
         fails(INVALID, Names::MetadataFile, texts::parse::member_not_text("\"Fingerprint\""))},
        {"ATimeMissing", R"({"Dirty":false,"Size":0,"Fingerprint":"","ModTime":"m"})", 0,
         fails(INVALID, Names::MetadataFile, "membro ausente: \"ATime\"")},
        {"DirtyMissing", R"({"Size":0,"Fingerprint":"","ModTime":"m","ATime":"a"})", 0,
         fails(INVALID, Names::MetadataFile, "membro ausente: \"Dirty\"")},
        {"InvalidEvenWithoutData", "{}", std::nullopt,
         fails(INVALID, Names::MetadataFile, "membro ausente: \"Dirty\"")},
    };
    return table;
}

class InspectOneFile : public ::testing::TestWithParam<Case> {};

TEST_P(InspectOneFile, GivesTheExpectedAnswer) {
    const Case& c = GetParam();
    CacheTree tree;
    tree.put_meta(FILE_PATH, c.metadata);
    if (c.data_size) tree.put_data(FILE_PATH, *c.data_size);

    auto result = inspect_cache(tree.root());
    // The same answer, and the file named in a structured way exactly when the text names it.
    auto naming = inspect_cache_naming_refusal(tree.root());
    EXPECT_EQ(naming.dirty, result);
    if (!result && c.expected.names != Names::Nothing) {
        EXPECT_EQ(naming.refused, std::optional<fs::path>(FILE_PATH));
        EXPECT_EQ(naming.why, refusal_of(c.expected.message));
    } else {
        EXPECT_EQ(naming.refused, std::nullopt);
    }
    const Expected& expected = c.expected;
    if (expected.dirty) {
        ASSERT_TRUE(result.has_value()) << result.error().full_form();
        EXPECT_EQ(*result, *expected.dirty);
        return;
    }
    ASSERT_FALSE(result.has_value()) << "inspected as dirty=" << *result;
    std::string path;
    if (expected.names == Names::MetadataFile) path = tree.meta(FILE_PATH).string();
    if (expected.names == Names::DataFile) path = tree.data(FILE_PATH).string();
    const auto& chain = result.error().chain();
    EXPECT_EQ(chain.front(), expected.message + path);
    if (expected.first_cause.empty()) {
        EXPECT_EQ(chain.size(), 1u) << result.error().full_form();
    } else {
        ASSERT_GE(chain.size(), 2u);
        EXPECT_EQ(chain[1], expected.first_cause);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, InspectOneFile, ::testing::ValuesIn(cases()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(InspectCache, DuplicateMemberIsNamedInTheCause) {
    CacheTree tree;
    tree.put_meta(
        FILE_PATH,
        R"({"Dirty":false,"Size":0,"Dirty":false,"Fingerprint":"","ModTime":"m","ATime":"a"})");
    auto result = inspect_cache(tree.root());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().full_form(), INVALID + tree.meta(FILE_PATH).string() + ": " +
                                              texts::parse::JSON_INVALID + ": " +
                                              texts::parse::member_repeated("\"Dirty\""));
}

TEST(InspectCache, MissingOrEmptyCacheIsClean) {
    TempFolder folder;
    EXPECT_EQ(inspect_cache(folder.path() / "absent" / "user-1"), Result<bool>(false));
    EXPECT_EQ(inspect_cache(folder.path()), Result<bool>(false));
    fs::create_directories(folder.path() / "vfs" / "tarvo");
    fs::create_directories(folder.path() / "vfsMeta" / "tarvo" / "empty" / "deeper");
    EXPECT_EQ(inspect_cache(folder.path()), Result<bool>(false));
}

TEST(InspectCache, AnyDirtyFileMakesTheCacheDirty) {
    CacheTree tree;
    tree.put_data("tarvo/a.txt", 4);
    tree.put_meta("tarvo/a.txt", record(false, 4, ""));
    tree.put_data("tarvo/sub/b.txt", 3);
    tree.put_meta("tarvo/sub/b.txt", record(true, 3, R"([{"Pos":0,"Size":3}])"));
    tree.put_data("tarvo/sub/z.txt", 2);
    tree.put_meta("tarvo/sub/z.txt", record(false, 2, R"([{"Pos":0,"Size":1}])"));
    tree.put_meta("tarvo/never-fetched.bin", record(false, 1000, ""));
    EXPECT_EQ(inspect_cache(tree.root()), Result<bool>(true));
}

// The files of the account signed in are its own drive's business; another account's wait for
// that account and are only told of.
TEST(InspectCache, OnlyAnotherAccountsWaitingFilesCountAsTheOtherAccounts) {
    CacheTree tree;
    const fs::path data_dir = tree.root().parent_path().parent_path();
    EXPECT_EQ(other_accounts_pending(data_dir, "user-1"), Result<bool>(false));
    tree.put_data("tarvo/a.txt", 4);
    tree.put_meta("tarvo/a.txt", record(false, 4, ""));
    EXPECT_EQ(other_accounts_pending(data_dir, "user-2"), Result<bool>(false));
    tree.put_data("tarvo/b.txt", 3);
    tree.put_meta("tarvo/b.txt", record(true, 3, R"([{"Pos":0,"Size":3}])"));
    EXPECT_EQ(other_accounts_pending(data_dir, "user-1"), Result<bool>(false));
    EXPECT_EQ(other_accounts_pending(data_dir, "user-2"), Result<bool>(true));
}

TEST(InspectCache, CacheNameAndPathCarryOverBetweenTheTwoFolders) {
    CacheTree tree;
    // The same drive path under another cache name is a different file.
    tree.put_meta("tarvo{k9}/docs/a.txt", record(true, 3, R"([{"Pos":0,"Size":3}])"));
    tree.put_data("tarvo/docs/a.txt", 3);
    auto result = inspect_cache(tree.root());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().full_form(),
              "Arquivo sem metadados; cache preservado: " + tree.data("tarvo/docs/a.txt").string());
}

TEST(InspectCache, DataFileWithoutMetadataFailsEvenWhenEveryRecordIsFine) {
    CacheTree tree;
    tree.put_data("tarvo/a.txt", 4);
    tree.put_meta("tarvo/a.txt", record(false, 4, ""));
    tree.put_data("tarvo/deep/er/orphan.txt", 0);
    auto result = inspect_cache(tree.root());
    ASSERT_FALSE(result.has_value());
    const auto naming = inspect_cache_naming_refusal(tree.root());
    EXPECT_EQ(naming.refused, std::optional<fs::path>("tarvo/deep/er/orphan.txt"));
    EXPECT_EQ(naming.why, CacheRefusal::RecordMissing);
    EXPECT_EQ(result.error().full_form(), "Arquivo sem metadados; cache preservado: " +
                                              tree.data("tarvo/deep/er/orphan.txt").string());
}

// Each refusal in the words the question to the user takes after the file's name.
TEST(InspectCache, EachRefusalHasItsOwnWords) {
    const std::vector<std::pair<CacheRefusal, std::string_view>> words = {
        {CacheRefusal::CopyIncomplete, texts::drive::REFUSED_COPY_INCOMPLETE},
        {CacheRefusal::RecordDamaged, texts::drive::REFUSED_RECORD_DAMAGED},
        {CacheRefusal::RecordMissing, texts::drive::REFUSED_RECORD_MISSING},
    };
    for (const auto& [why, expected] : words)
        EXPECT_EQ(refusal_words(why), expected) << static_cast<int>(why);
}

TEST(InspectCache, FolderInPlaceOfMetadataDoesNotCount) {
    CacheTree tree;
    tree.put_data("tarvo/a.txt", 4);
    fs::create_directories(tree.meta("tarvo/a.txt") / "inner");
    auto result = inspect_cache(tree.root());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().full_form(),
              "Arquivo sem metadados; cache preservado: " + tree.data("tarvo/a.txt").string());
}

TEST(InspectCache, FolderInPlaceOfDataFileLeavesTheRecordAlone) {
    CacheTree tree;
    tree.put_meta("tarvo/a.txt", record(true, 4, ""));
    fs::create_directories(tree.data("tarvo/a.txt"));
    EXPECT_EQ(inspect_cache(tree.root()), Result<bool>(false));
}

TEST(InspectCache, RecordsAreCheckedBeforeDataFiles) {
    CacheTree tree;
    tree.put_data("tarvo/orphan.txt", 1);
    tree.put_meta("tarvo/b.txt", record(false, 0, "", "", ""));
    auto result = inspect_cache(tree.root());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().full_form(), BAD_DATES + tree.meta("tarvo/b.txt").string());
}

TEST(InspectCache, FileInPlaceOfACacheFolderIsASystemError) {
    for (const char* folder : {"vfs", "vfsMeta"}) {
        SCOPED_TRACE(folder);
        CacheTree tree;
        fs::create_directories(tree.root());
        test::write_bytes(tree.root() / folder, {'x'});
        auto result = inspect_cache(tree.root());
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().chain().size(), 1u);
        EXPECT_TRUE(result.error().full_form().ends_with(")")) << result.error().full_form();
        EXPECT_NE(result.error().full_form().find("(os error "), std::string::npos)
            << result.error().full_form();
    }
}

TEST(InspectCache, FileInPlaceOfADataFolderLeavesItsRecordsAloneButIsAnOrphan) {
    CacheTree tree;
    tree.put_meta("tarvo/d/x.txt", record(true, 4, ""));
    tree.put_data("tarvo/d", 1);
    auto result = inspect_cache(tree.root());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().full_form(),
              "Arquivo sem metadados; cache preservado: " + tree.data("tarvo/d").string());
}

// Enough records, over enough folders, that the check runs on several threads.
TEST(InspectCache, LargeCacheGivesTheFirstFailureInWalkOrder) {
    CacheTree tree;
    for (int folder = 0; folder < 40; ++folder)
        for (int file = 0; file < 10; ++file) {
            const std::string name =
                "tarvo/p" + std::to_string(folder) + "/f" + std::to_string(file) + ".txt";
            tree.put_data(name, 3);
            tree.put_meta(name, record(false, 3, ""));
        }
    EXPECT_EQ(inspect_cache(tree.root()), Result<bool>(false));

    auto order = list_cache_files(tree.root() / "vfsMeta");
    ASSERT_TRUE(order.has_value());
    ASSERT_EQ(order->size(), 400u);
    auto relative = [&](std::size_t index) {
        return (*order)[index].lexically_relative(tree.root() / "vfsMeta");
    };
    // A dirty record late in the walk is found whichever thread reads it.
    tree.put_meta(relative(397), record(true, 3, R"([{"Pos":0,"Size":3}])"));
    EXPECT_EQ(inspect_cache(tree.root()), Result<bool>(true));

    tree.put_meta(relative(391), "{");
    tree.put_meta(relative(150), record(false, 2, ""));
    tree.put_meta(relative(151), record(false, 0, "", "", ""));
    for (int run = 0; run < 3; ++run) {
        auto result = inspect_cache(tree.root());
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().full_form(), "Tamanho do cache divergiu; arquivo preservado: " +
                                                  tree.data(relative(150)).string());
    }
}

#ifndef _WIN32
TEST(InspectCache, PipeInPlaceOfARecordIsInvalidNotAWait) {
    CacheTree tree;
    fs::create_directories(tree.meta("tarvo"));
    ASSERT_EQ(::mkfifo(tree.meta("tarvo/p.txt").c_str(), 0600), 0);
    auto result = inspect_cache(tree.root());
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().full_form().starts_with(INVALID + tree.meta("tarvo/p.txt").string()))
        << result.error().full_form();
}
#endif

std::vector<std::string> sorted_strings(const std::vector<fs::path>& paths) {
    std::vector<std::string> texts;
    for (const auto& path : paths) texts.push_back(path.string());
    std::ranges::sort(texts);
    return texts;
}

TEST(ListCacheFiles, GivesEveryFileBelowTheFolderAndNoFolders) {
    TempFolder folder;
    const fs::path root = folder.path() / "vfs";
    for (const char* file : {"tarvo/a.txt", "tarvo/b/c.txt", "tarvo/b/d/e.bin", "top.txt"}) {
        fs::create_directories((root / file).parent_path());
        test::write_bytes(root / file, {'1'});
    }
    fs::create_directories(root / "tarvo" / "empty");
    auto files = list_cache_files(root);
    ASSERT_TRUE(files.has_value()) << files.error().full_form();
    std::vector<std::string> expected = {
        (root / "tarvo" / "a.txt").string(), (root / "tarvo" / "b" / "c.txt").string(),
        (root / "tarvo" / "b" / "d" / "e.bin").string(), (root / "top.txt").string()};
    std::ranges::sort(expected);
    EXPECT_EQ(sorted_strings(*files), expected);
}

TEST(ListCacheFiles, DescendsDepthFirst) {
    TempFolder folder;
    const fs::path root = folder.path() / "vfs";
    for (const char* file : {"x/1", "x/y/2", "x/y/3", "z/4"}) {
        fs::create_directories((root / file).parent_path());
        test::write_bytes(root / file, {'1'});
    }
    auto files = list_cache_files(root);
    ASSERT_TRUE(files.has_value());
    ASSERT_EQ(files->size(), 4u);
    // Whatever the listing order, the files of one folder come together.
    auto position = [&](const fs::path& file) {
        return std::ranges::find(*files, root / file) - files->begin();
    };
    EXPECT_EQ(std::abs(position("x/y/2") - position("x/y/3")), 1);
    EXPECT_TRUE(position("z/4") == 0 || position("z/4") == 3) << position("z/4");
}

TEST(ListCacheFiles, MissingFolderHoldsNothing) {
    TempFolder folder;
    EXPECT_EQ(list_cache_files(folder.path() / "absent"), Result<std::vector<fs::path>>());
    test::write_bytes(folder.path() / "file", {'x'});
    EXPECT_EQ(list_cache_files(folder.path() / "file" / "below"), Result<std::vector<fs::path>>());
}

#ifndef _WIN32
struct LinkCase {
    const char* name;
    const char* link;  // below the cache root
    const char* target;
};

class LinksInTheCache : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinksInTheCache, AreRefused) {
    const LinkCase& c = GetParam();
    CacheTree tree;
    tree.put_data("tarvo/a.txt", 2);
    tree.put_meta("tarvo/a.txt", record(false, 2, ""));
    // A record whose data file is missing, unless a case puts a link there.
    tree.put_meta("tarvo/r.txt", record(false, 2, ""));
    fs::create_directories(tree.root() / "outside");
    test::write_bytes(tree.root() / "outside" / "file", {'1', '2'});
    const fs::path link = tree.root() / c.link;
    fs::create_directories(link.parent_path());
    fs::create_symlink(c.target, link);

    auto result = inspect_cache(tree.root());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().full_form(), texts::drive::cache_link(link.string()));
    EXPECT_EQ(inspect_cache_naming_refusal(tree.root()).refused, std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Host, LinksInTheCache,
    ::testing::Values(
        LinkCase{"FileLinkInMetadata", "vfsMeta/tarvo/l.txt", "../../vfsMeta/tarvo/a.txt"},
        LinkCase{"FolderLinkInMetadata", "vfsMeta/tarvo/sub/d", "../../../outside"},
        LinkCase{"FileLinkInData", "vfs/tarvo/x/l.txt", "../../../outside/file"},
        LinkCase{"DataLinkThatSatisfiesItsRecord", "vfs/tarvo/r.txt", "../../outside/file"},
        LinkCase{"FolderLinkInData", "vfs/tarvo/d", "../../outside"},
        LinkCase{"DanglingLink", "vfs/tarvo/gone", "nowhere"},
        LinkCase{"CacheNameIsALink", "vfs/tarvo{x}", "tarvo"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ListCacheFiles, LinkIsRefusedWithItsFullPath) {
    TempFolder folder;
    fs::create_directories(folder.path() / "vfs" / "a");
    fs::create_directory_symlink(folder.path() / "vfs" / "a", folder.path() / "vfs" / "b");
    auto files = list_cache_files(folder.path() / "vfs");
    ASSERT_FALSE(files.has_value());
    EXPECT_EQ(files.error().full_form(),
              texts::drive::cache_link((folder.path() / "vfs" / "b").string()));
}
#endif

}  // namespace
}  // namespace tarvo
