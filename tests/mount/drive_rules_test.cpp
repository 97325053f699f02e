// The drive's pure rules: which letter, which status line, which names rclone's cache may carry.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "mount/cache_names.h"
#include "mount/connect.h"
#include "mount/drive_mount.h"
#include "mount/rc_replies.h"
#include "platform/folders.h"
#include "texts/drive.h"
#include "texts/status.h"

namespace tarvo {
namespace {

// Letter A is bit 0, so K is 1u << 10 = 1024.
constexpr std::uint32_t bit(char letter) {
    return 1u << (letter - 'A');
}
// Inclusive range: letters('A', 'C') = 0b111 = 7.
constexpr std::uint32_t letters(char first, char last) {
    std::uint32_t mask = 0;
    for (char c = first; c <= last; ++c) mask |= bit(c);
    return mask;
}

TEST(DriveLetter, FirstFreeOfKToZThenDToJ) {
    struct Case {
        const char* name;
        std::uint32_t in_use;
        std::optional<char> letter;
        const char* failure;
    };
    // K through Z are tried before D through J, and A to C are never chosen. A mask of 0 means the
    // system gave no answer (DRIVES_UNKNOWN), not that every letter is free.
    const Case cases[] = {
        {"only the system drives", letters('A', 'C'), 'K', nullptr},
        {"K is preferred to a free D", bit('C') | bit('E'), 'K', nullptr},
        {"K taken", letters('A', 'C') | bit('K'), 'L', nullptr},
        {"K to Y taken", letters('A', 'C') | letters('K', 'Y'), 'Z', nullptr},
        {"K to Z taken, D free", letters('A', 'C') | letters('K', 'Z'), 'D', nullptr},
        {"K to Z and D to I taken", letters('A', 'Z') & ~bit('J'), 'J', nullptr},
        {"only A, B or C free", letters('D', 'Z'), std::nullopt, texts::drive::NO_FREE_LETTER},
        {"everything taken", letters('A', 'Z'), std::nullopt, texts::drive::NO_FREE_LETTER},
        {"no answer from the system", 0, std::nullopt, texts::drive::DRIVES_UNKNOWN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto letter = letter_from_mask(c.in_use);
        if (c.letter) {
            ASSERT_TRUE(letter) << letter.error().full_form();
            EXPECT_EQ(*letter, *c.letter);
        } else {
            ASSERT_FALSE(letter);
            EXPECT_EQ(letter.error().full_form(), c.failure);
        }
    }
}

// The whole list, spelled out per platform: a flag added to the common list shows up here on
// both, so one only WinFsp knows cannot reach the Linux stand-in unnoticed; WinFsp's own come
// from the platform, at their places.
TEST(RcloneMount, CommonFlagsWithThePlatformsOwnAtTheirPlaces) {
    const std::filesystem::path log = std::filesystem::path("data") / "rclone.log";
    const std::filesystem::path cache = std::filesystem::path("data") / "cache" / "u";
    // Argument order: the common cache and volume flags, then the platform's security option, then
    // the rc, log and cache flags, then the letter-mount flags. Paths go through display_path, so
    // their separators are the system's.
    auto expected = [&](std::string target, std::vector<std::string> security,
                        std::vector<std::string> letter) {
        std::vector<std::string> list = {"mount",
                                         "tarvo:",
                                         std::move(target),
                                         "--vfs-cache-mode",
                                         "writes",
                                         "--dir-cache-time",
                                         "30s",
                                         "--vfs-cache-max-size",
                                         "2G",
                                         "--vfs-cache-min-free-space",
                                         "1G",
                                         "--volname",
                                         "Tarvo Drive"};
        list.insert(list.end(), security.begin(), security.end());
        for (std::string flag : std::initializer_list<std::string>{
                 "--no-console", "--rc", "--rc-addr", "127.0.0.1:5572", "--log-file",
                 display_path(log), "--cache-dir", display_path(cache)})
            list.push_back(std::move(flag));
        list.insert(list.end(), letter.begin(), letter.end());
        return list;
    };
#ifdef _WIN32
    const std::vector<std::string> security = {"-o", "FileSecurity=D:P(A;;FA;;;OW)"};
    const std::vector<std::string> network = {"--network-mode"};
#else
    // Off Windows, both platform-specific lists are empty.
    const std::vector<std::string> security, network;
#endif
    EXPECT_EQ(rclone_mount_arguments("K:", true, "127.0.0.1:5572", log, cache),
              expected("K:", security, network));
    // A folder mount (the recovery's) is no network drive.
    EXPECT_EQ(rclone_mount_arguments("pasta", false, "127.0.0.1:5572", log, cache),
              expected("pasta", security, {}));
}

TEST(DriveStatus, RcloneCountersBecomeTheTrayLine) {
    struct Case {
        DiskCache cache;
        std::string line;
    };
    // Fields in order: uploads in progress, queued, errored. Any errored file gives
    // UPLOADS_FAILING whatever the other counts; otherwise in progress plus queued is shown, as in
    // {2, 3, 0} giving 5.
    const Case cases[] = {
        {{0, 0, 0}, texts::status::connected('K')},
        {{2, 3, 0}, texts::status::uploading('K', 5)},
        {{1, 0, 0}, texts::status::uploading('K', 1)},
        {{0, 7, 0}, texts::status::uploading('K', 7)},
        {{4, 0, 1}, texts::status::UPLOADS_FAILING},
        {{0, 0, 2}, texts::status::UPLOADS_FAILING},
        {{UINT64_MAX, 1, 0}, texts::status::uploading('K', UINT64_MAX)},
    };
    for (const auto& c : cases) EXPECT_EQ(drive_status_line('K', c.cache), c.line);
    // A default DiskCache gives the connected line, for any letter.
    EXPECT_EQ(drive_status_line('D', {}), texts::status::connected('D'));
}

// While the bucket gave the bridge's last request no answer, the line says that the service
// cannot be reached and that files wait for it, whether any wait now or not: the drive goes on
// with what the bridge kept.
TEST(DriveStatus, AServiceThatDoesNotAnswerIsToldSo) {
    struct Case {
        DiskCache cache;
        std::string line;
    };
    const Case cases[] = {
        {{1, 0, 0}, texts::status::SERVICE_UNREACHABLE},
        {{0, 3, 0}, texts::status::SERVICE_UNREACHABLE},
        {{4, 0, 1}, texts::status::SERVICE_UNREACHABLE},
        {{0, 0, 0}, texts::status::SERVICE_UNREACHABLE},
    };
    // With the third argument true, every cache, even an empty one, gives SERVICE_UNREACHABLE.
    for (const auto& c : cases) EXPECT_EQ(drive_status_line('K', c.cache, true), c.line);
}

TEST(DriveStatus, StatsRepliesAreReadStrictly) {
    struct Case {
        const char* reply;
        std::optional<DiskCache> cache;
    };
    // The full uint64 range is accepted, and unknown fields such as bytesUsed and metadataCache
    // are ignored. Negative, fractional, string, missing or duplicated counters, a null diskCache
    // and non-JSON are all rejected.
    const Case cases[] = {
        {R"({"diskCache":{"uploadsInProgress":2,"uploadsQueued":3,"erroredFiles":1,"bytesUsed":9},"metadataCache":{}})",
         DiskCache{2, 3, 1}},
        {R"({"diskCache":{"uploadsInProgress":18446744073709551615,"uploadsQueued":0,"erroredFiles":0}})",
         DiskCache{UINT64_MAX, 0, 0}},
        {R"({})", std::nullopt},
        {R"({"diskCache":null})", std::nullopt},
        {R"({"diskCache":{"uploadsInProgress":-1,"uploadsQueued":0,"erroredFiles":0}})",
         std::nullopt},
        {R"({"diskCache":{"uploadsInProgress":1.5,"uploadsQueued":0,"erroredFiles":0}})",
         std::nullopt},
        {R"({"diskCache":{"uploadsInProgress":"1","uploadsQueued":0,"erroredFiles":0}})",
         std::nullopt},
        {R"({"diskCache":{"uploadsQueued":0,"erroredFiles":0}})", std::nullopt},
        {R"({"diskCache":{"uploadsInProgress":0,"uploadsQueued":0,"erroredFiles":0,"erroredFiles":1}})",
         std::nullopt},
        {R"(not json)", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        auto cache = read_disk_cache(c.reply);
        // Compares presence first, so a wrong value is never read from an empty optional.
        ASSERT_EQ(cache.has_value(), c.cache.has_value());
        if (c.cache) {
            EXPECT_EQ(*cache, *c.cache);
        }
    }
}

TEST(RcReplies, UploadQueueItemsAndWhichOfThemKeepFailing) {
    auto queue = read_upload_queue(
        R"({"queue":[{"name":"arquivos/a.txt","id":1,"size":79,"expiry":-2.5,"tries":2,"delay":10.0,"uploading":false},)"
        R"({"name":"arquivos/b.txt","id":2,"size":1,"expiry":0.5,"tries":3,"delay":20.0,"uploading":true},)"
        R"({"name":"arquivos/c.txt","id":3,"size":1,"expiry":1.5,"tries":1,"delay":5.0,"uploading":false},)"
        R"({"name":"arquivos/d.txt","id":4,"size":1,"expiry":4.5,"tries":0,"delay":0,"uploading":false}]})");
    ASSERT_TRUE(queue) << queue.error().full_form();
    // Only name, tries and uploading are kept; id, size, expiry and delay are dropped.
    const std::vector<QueuedUpload> expected = {{"arquivos/a.txt", 2, false},
                                                {"arquivos/b.txt", 3, true},
                                                {"arquivos/c.txt", 1, false},
                                                {"arquivos/d.txt", 0, false}};
    EXPECT_EQ(*queue, expected);
    // Failed twice and waiting: yes; being tried again, tried once, or never: not yet.
    const std::vector<bool> failing = {true, false, false, false};
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(expected[i].keeps_failing(), failing[i]) << expected[i].name;

    EXPECT_TRUE(read_upload_queue(R"({"queue":[]})").value().empty());
    // Rejected: a missing, non-array or null queue; a non-object item; a negative, fractional or
    // missing tries; a missing or non-boolean uploading; a missing or non-string name; duplicate
    // keys; truncated JSON.
    for (const char* unreadable :
         {R"({})", R"({"queue":{}})", R"({"queue":[1]})",
          R"({"queue":[{"name":"a","tries":-1,"uploading":false}]})",
          R"({"queue":[{"name":"a","tries":1}]})", R"({"queue":[{"tries":1,"uploading":false}]})",
          R"({"queue":[{"name":7,"tries":1,"uploading":false}]})",
          R"({"queue":[{"name":"a","tries":1.5,"uploading":false}]})",
          R"({"queue":[{"name":"a","tries":1,"uploading":"no"}]})",
          R"({"queue":[{"name":"a","name":"b","tries":1,"uploading":false}]})",
          R"({"queue":[],"queue":[]})", R"({"queue":null})", R"({"queue":[)"})
        EXPECT_FALSE(read_upload_queue(unreadable)) << unreadable;
}

TEST(CacheName, OnlyTarvoOrTarvoWithABracedSuffix) {
    struct Case {
        const char* name;
        bool valid;
    };
    // Valid names are exactly "tarvo", or "tarvo{" + one or more ASCII letters, digits, '-' or '_'
    // + "}". The check is case-sensitive; anything before, after or inside the braces beyond that
    // set is refused.
    const Case cases[] = {
        {"tarvo", true},       {"tarvo{k9}", true},  {"tarvo{AbC-_09}", true},
        {"tarvo{}", false},    {"Tarvo", false},     {"tarvo{a", false},
        {"tarvo{a}b", false},  {"tarvo{a}}", false}, {"tarvo{a.b}", false},
        {"tarvo{a b}", false}, {"tarvox", false},    {"", false},
        {"tarv", false},       {"xtarvo{a}", false}, {"tarvo{é}", false},
        {"tarvo{a/b}", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_cache_name(c.name), c.valid) << c.name;
}

TEST(CacheName, FsinfoRepliesGiveTheirName) {
    // Only the Name string is taken from the reply. A non-string Name, a missing Name and an empty
    // reply all fail.
    auto name = read_fsinfo_name(R"({"Features":{},"Name":"tarvo{x1}","Root":""})");
    ASSERT_TRUE(name);
    EXPECT_EQ(*name, "tarvo{x1}");
    EXPECT_FALSE(read_fsinfo_name(R"({"Name":3})"));
    EXPECT_FALSE(read_fsinfo_name(R"({"Root":""})"));
    EXPECT_FALSE(read_fsinfo_name(""));
}

}  // namespace
}  // namespace tarvo
