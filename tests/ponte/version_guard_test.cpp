// Two computers on one bucket, as the bridge sees it: every upload carries the condition of the
// version this computer saw, a conflict keeps the bucket's version under a conflict name before
// the upload goes on, a delete of a version this computer did not see is not carried out, and a
// service that ignores or refuses conditions is checked with a HEAD first.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "common/crypto.h"
#include "common/hex_digits.h"
#include "common/percent_encoding.h"
#include "fake_bucket.h"
#include "platform/files.h"
#include "ponte/bucket_answers.h"
#include "ponte/guarded_requests.h"
#include "ponte/listing_store.h"
#include "ponte/outage_answers.h"
#include "ponte/server_clock.h"
#include "ponte/ponte.h"
#include "ponte/seen_versions.h"
#include "ponte/version_guard.h"

namespace tarvo {
namespace {

// The path below the fake server where the bucket lives; answer() strips it, and the slash after
// it, from each target.
constexpr std::string_view ENDPOINT_PATH = "/api/files/s3";
// The local time the bridge is given, so every conflict name is predictable.
constexpr char TIME[] = "2026-12-18 01h02m03s";

// ---- the pieces

TEST(ConflictNames, KeepTheFolderTheNameAndTheExtension) {
    struct Case {
        std::string_view key, computer, expected;
    };
    // The marker goes before the last extension only, so a.tar.gz keeps .gz. A name starting with
    // a dot has no extension and gets the marker at the end, and an empty computer name reads
    // "outro computador".
    const Case cases[] = {
        {"docs/a/notas.txt", "PC-A", "docs/a/notas (conflito de PC-A 2026-12-18 01h02m03s).txt"},
        {"docs/a.tar.gz", "PC-A", "docs/a.tar (conflito de PC-A 2026-12-18 01h02m03s).gz"},
        {"docs/.perfil", "PC-A", "docs/.perfil (conflito de PC-A 2026-12-18 01h02m03s)"},
        {"docs/LEIA-ME", "", "docs/LEIA-ME (conflito de outro computador 2026-12-18 01h02m03s)"},
        {"docs/Relatórios/ação.docx", "B",
         "docs/Relatórios/ação (conflito de B 2026-12-18 01h02m03s).docx"},
    };
    for (const auto& c : cases) EXPECT_EQ(conflict_key(c.key, c.computer, TIME), c.expected);
}

TEST(ConflictNames, OnlyAPlainComputerNameReachesAFileName) {
    struct Case {
        std::string_view metadata;
        std::optional<std::string> name;
    };
    // Letters, digits, '-' and '_' pass, up to 15 characters. Sixteen characters, an empty name,
    // dots, slashes, backslashes, tabs, spaces and non-ASCII letters give no name.
    const Case cases[] = {
        {"PC-A", "PC-A"},
        {"DESKTOP-7Q2K9_1", "DESKTOP-7Q2K9_1"},
        {"DESKTOP-7Q2K9_12", std::nullopt},  // 16 characters
        {"", std::nullopt},
        {"..", std::nullopt},
        {"a/b", std::nullopt},
        {"a\\b", std::nullopt},
        {"a\tb", std::nullopt},
        {"a b", std::nullopt},
        {"ação", std::nullopt},
        {"x.y", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(plain_computer_name(c.metadata), c.name) << c.metadata;
}

TEST(ConflictNames, EtagsCompareWithoutQuotesOrCase) {
    // The comparison ignores quotes, a weak W/ prefix and letter case.
    EXPECT_TRUE(same_etag("\"9e107d9d\"", "9E107D9D"));
    EXPECT_TRUE(same_etag("W/\"x-2\"", "\"x-2\""));
    EXPECT_FALSE(same_etag("\"a\"", "\"b\""));
    // An empty ETag never matches, not even another empty one.
    EXPECT_FALSE(same_etag("\"\"", "\"\""));
}

TEST(ConflictNames, AKeyBecomesATargetSegmentBySegment) {
    // Each segment is percent-encoded on its own, so the slashes between segments stay while
    // spaces, parentheses, '?', '#' and non-ASCII bytes are escaped.
    EXPECT_EQ(target_of_key("docs/a b/notas (1).txt"), "/docs/a%20b/notas%20%281%29.txt");
    EXPECT_EQ(target_of_key("docs/ação?#"), "/docs/a%C3%A7%C3%A3o%3F%23");
}

TEST(BucketRequests, AreToldApartByMethodTargetAndCopySource) {
    using Kind = BucketRequest::Kind;
    struct Case {
        std::string_view method, target;
        bool copy;
        Kind kind;
        std::string_view key;
    };
    // A GET of the bucket alone is a listing only with list-type=2, and a PUT with the copy flag
    // is a copy whatever its query. Part uploads, aborts (DELETE with uploadId) and the bulk POST
    // ?delete are Other. The key is the decoded path, bucket name included, and is empty for
    // requests on the whole bucket.
    const Case cases[] = {
        {"GET", "/docs?list-type=2&prefix=a%2F", false, Kind::Listing, ""},
        {"GET", "/docs/?delimiter=%2F&list-type=2", false, Kind::Listing, ""},
        {"GET", "/docs", false, Kind::Other, ""},
        {"HEAD", "/docs/a%20b.txt", false, Kind::Head, "docs/a b.txt"},
        {"GET", "/docs/a.txt", false, Kind::Download, "docs/a.txt"},
        {"PUT", "/docs/a.txt?x-id=PutObject", false, Kind::Upload, "docs/a.txt"},
        {"PUT", "/docs/a.txt", true, Kind::Copy, "docs/a.txt"},
        {"PUT", "/docs/a.txt?partNumber=1&uploadId=x", false, Kind::Other, "docs/a.txt"},
        {"POST", "/docs/a.txt?uploads", false, Kind::MultipartInitiate, "docs/a.txt"},
        {"POST", "/docs/a.txt?uploadId=x", false, Kind::MultipartComplete, "docs/a.txt"},
        {"DELETE", "/docs/a.txt", false, Kind::Delete, "docs/a.txt"},
        {"DELETE", "/docs/a.txt?uploadId=x", false, Kind::Other, "docs/a.txt"},
        {"POST", "/docs?delete", false, Kind::Other, ""},
    };
    for (const auto& c : cases) {
        const auto got = classify_bucket_request(c.method, c.target, c.copy);
        EXPECT_EQ(got.kind, c.kind) << c.method << " " << c.target;
        EXPECT_EQ(got.key, c.key) << c.method << " " << c.target;
    }
}

TEST(BucketAnswers, AListingPageGivesEachObjectDecoded) {
    const std::string page =
        "<?xml version=\"1.0\"?><ListBucketResult><Name>docs</Name><EncodingType>url</"
        "EncodingType><Contents><Key>a%20%26%20b.txt</Key><ETag>&quot;e1&quot;</"
        "ETag><Size>12</Size></Contents><Contents><Key>x%2Fy</Key><ETag>\"e2\"</ETag><Size>0</"
        "Size></Contents><Contents><Key>no-size</Key><ETag>\"e3\"</ETag></"
        "Contents><Contents><Key>bad-size</Key><ETag>\"e4\"</ETag><Size>-1</Size></"
        "Contents><Contents><Key>bad-ref</Key><ETag>&bogus;</ETag><Size>1</Size></Contents>"
        "<CommonPrefixes><Prefix>p/</Prefix></CommonPrefixes></ListBucketResult>";
    // With EncodingType url, keys are percent-decoded after their XML entities. Objects with no
    // Size, a negative Size or an unknown entity are dropped, and common prefixes are not objects.
    EXPECT_EQ(listed_objects(page),
              (std::vector<ListedObject>{{"a & b.txt", "\"e1\"", 12}, {"x/y", "\"e2\"", 0}}));
    // Without url encoding a key is taken as the XML gives it.
    EXPECT_EQ(listed_objects("<Contents><Key>a%20b &#x1F600;</Key><ETag>\"e\"</ETag><Size>1</"
                             "Size></Contents>"),
              (std::vector<ListedObject>{{"a%20b \xF0\x9F\x98\x80", "\"e\"", 1}}));
    // A truncated or empty page gives no objects.
    EXPECT_TRUE(listed_objects("<Contents><Key>").empty());
    EXPECT_TRUE(listed_objects("").empty());
}

TEST(BucketAnswers, OnlyAResultDocumentGivesAnEtag) {
    // Only a CopyObjectResult or a CompleteMultipartUploadResult yields its ETag, entity-decoded;
    // an Error body with an ETag inside does not.
    EXPECT_EQ(result_etag("<CopyObjectResult><LastModified>x</LastModified><ETag>&quot;c&quot;</"
                          "ETag></CopyObjectResult>"),
              "\"c\"");
    EXPECT_EQ(result_etag("<CompleteMultipartUploadResult><ETag>\"m-3\"</ETag></"
                          "CompleteMultipartUploadResult>"),
              "\"m-3\"");
    EXPECT_EQ(result_etag("<Error><Code>InternalError</Code><ETag>\"x\"</ETag></Error>"),
              std::nullopt);
    EXPECT_EQ(result_etag("<CopyObjectResult></CopyObjectResult>"), std::nullopt);
    // A numeric reference to NUL or to a lone surrogate makes the whole text unreadable.
    EXPECT_EQ(xml_text("&#0;"), std::nullopt);
    EXPECT_EQ(xml_text("&#xD800;"), std::nullopt);
    EXPECT_EQ(xml_text("a&lt;b&gt;&apos;&amp;"), "a<b>'&");
}

// ---- the record of what this computer saw

TEST(SeenVersions, TheBytesHeldAreTheBaseAndTheLastViewIsWhatADeleteMeans) {
    // base() is the version whose bytes this computer holds, or failing that the last one shown.
    // last_shown() is the newest listing's view, with an empty SeenVersion meaning absent.
    SeenVersions seen;
    EXPECT_EQ(seen.base("k"), std::nullopt);
    seen.shown("k", {"\"v1\"", 1});
    EXPECT_EQ(seen.base("k"), (SeenVersion{"\"v1\"", 1}));
    seen.held("k", {"\"v1\"", 1});
    // Another computer's version shows in a listing: a local edit still starts from v1.
    seen.shown("k", {"\"v2\"", 2});
    EXPECT_EQ(seen.base("k"), (SeenVersion{"\"v1\"", 1}));
    EXPECT_EQ(seen.last_shown("k"), (SeenVersion{"\"v2\"", 2}));
    // Downloading v2 makes it the base.
    seen.held("k", {"\"v2\"", 2});
    EXPECT_EQ(seen.base("k"), (SeenVersion{"\"v2\"", 2}));
    // Deleted elsewhere: the bytes held stay the base, the view says "none".
    seen.shown_absent("k");
    EXPECT_EQ(seen.base("k"), (SeenVersion{"\"v2\"", 2}));
    EXPECT_EQ(seen.last_shown("k"), SeenVersion{});
    // forget drops the base yet keeps the key as known absent.
    seen.forget("k");
    EXPECT_EQ(seen.base("k"), std::nullopt);
    EXPECT_EQ(seen.last_shown("k"), SeenVersion{});  // known to be gone
    EXPECT_TRUE(seen.known_absent("k"));
    // Shown absent without ever being held: nothing to base an upload on.
    seen.shown_absent("n");
    EXPECT_EQ(seen.base("n"), std::nullopt);
}

TEST(SeenVersions, FieldsSurviveEscaping) {
    // Each field must come back unchanged, and its escaped form must hold no tab, newline, return
    // or space, since those separate the file's fields and lines.
    for (std::string_view raw :
         {std::string_view("plain"), std::string_view("tab\tand\nline %41 \x7F"),
          std::string_view("\"etag\""), std::string_view("ação/😀"), std::string_view("")}) {
        const std::string escaped = escape_seen_field(raw);
        EXPECT_EQ(escaped.find_first_of("\t\n\r "), std::string::npos);
        EXPECT_EQ(unescape_seen_field(escaped), std::string(raw));
    }
    // A truncated escape, a non-hex escape and a raw space are each refused.
    EXPECT_EQ(unescape_seen_field("%4"), std::nullopt);
    EXPECT_EQ(unescape_seen_field("%zz"), std::nullopt);
    EXPECT_EQ(unescape_seen_field("a b"), std::nullopt);
}

class SeenVersionsFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // The random seed and the test name give each test its own folder, emptied before use and
        // removed afterwards.
        folder_ =
            std::filesystem::temp_directory_path() /
            ("tarvo-seen-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        file_ = folder_ / "versoes-vistas.txt";
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::filesystem::path folder_;
    std::filesystem::path file_;
};

TEST_F(SeenVersionsFile, WhatWasSeenOutlivesTheRun) {
    {
        // The end of this scope ends this SeenVersions before the file is read again.
        SeenVersions seen(file_);
        seen.held("docs/a\tb\n.txt", {"\"h\"", 5});
        seen.shown("docs/a\tb\n.txt", {"\"s\"", 6});
        seen.shown("docs/listed", {"\"l\"", 7});
        seen.shown_absent("docs/gone");
        seen.held("docs/forgotten", {"\"f\"", 1});
        seen.forget("docs/forgotten");
    }
    SeenVersions again(file_);
    // Four keys: the forgotten one stays as known absent, while its base is gone.
    EXPECT_EQ(again.size(), 4u);
    EXPECT_EQ(again.base("docs/a\tb\n.txt"), (SeenVersion{"\"h\"", 5}));
    EXPECT_EQ(again.last_shown("docs/a\tb\n.txt"), (SeenVersion{"\"s\"", 6}));
    EXPECT_EQ(again.base("docs/listed"), (SeenVersion{"\"l\"", 7}));
    EXPECT_EQ(again.last_shown("docs/gone"), SeenVersion{});
    EXPECT_EQ(again.base("docs/forgotten"), std::nullopt);
    // No temporary file is left beside the real one.
    EXPECT_FALSE(std::filesystem::exists(file_.string() + ".tmp"));
}

TEST_F(SeenVersionsFile, ADamagedLineIsSkippedAndAForeignFileIgnored) {
    // After the header line, each line holds a key and then a held and a shown version, each
    // followed by its size, all separated by tabs. "good" has a held version marked 'v', and
    // "shown" has a shown 'a' for absent. Lines with too few fields, a size that is not a number,
    // no version at all, an unknown mark, or 'a' as the held version are skipped.
    const std::string text =
        "tarvo-versoes-vistas 1\n"
        "good\tv%22g%22\t3\t\t\n"
        "too\tfew\n"
        "bad-size\tv%22x%22\tten\t\t\n"
        "neither\t\t\t\t\n"
        "bad-tag\tq%22x%22\t1\t\t\n"
        "absent-held\ta\t\t\t\n"
        "shown\t\t\ta\t\n";
    ASSERT_TRUE(write_file_flushed(file_, as_bytes(text)));
    SeenVersions seen(file_);
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen.base("good"), (SeenVersion{"\"g\"", 3}));
    EXPECT_EQ(seen.last_shown("shown"), SeenVersion{});

    // Any other header line makes the whole file ignored.
    ASSERT_TRUE(write_file_flushed(file_, as_bytes(std::string("other 2\ngood\tv1\t1\t\t\n"))));
    SeenVersions foreign(file_);
    EXPECT_EQ(foreign.size(), 0u);
}

TEST_F(SeenVersionsFile, ChangesReachTheFileWithoutARelease) {
    SeenVersions seen(file_);
    seen.held("docs/a", {"\"a\"", 1});
    // The background write comes a moment after the change.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string content;
    while (std::chrono::steady_clock::now() < deadline) {
        auto read = read_file_if_present(file_);
        if (read && *read) content = std::string(as_text(**read));
        if (content.find("docs/a") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_NE(content.find("docs/a\tv\"a\"\t1"), std::string::npos) << content;
}

TEST(SeenVersions, PastTheLimitTheKeysSeenLongestAgoGo) {
    SeenVersions seen;
    // The set is filled to exactly KEPT, then k0 is made newest again, so k1 becomes the oldest.
    for (std::size_t i = 0; i < SeenVersions::KEPT; ++i)
        seen.shown("k" + std::to_string(i), {"\"e\"", i});
    seen.held("k0", {"\"e\"", 0});  // seen again: now the newest
    seen.shown("one-more", {"\"e\"", 1});
    // One key over the limit trims up to a tenth of KEPT in one go, oldest first: k0, the newest
    // key and the last key filled survive, while k1 does not.
    EXPECT_LE(seen.size(), SeenVersions::KEPT);
    EXPECT_GE(seen.size(), SeenVersions::KEPT - SeenVersions::KEPT / 10);
    EXPECT_TRUE(seen.base("k0"));
    EXPECT_TRUE(seen.base("one-more"));
    EXPECT_FALSE(seen.base("k1"));
    EXPECT_TRUE(seen.base("k" + std::to_string(SeenVersions::KEPT - 1)));
}

// ---- the bridge against a bucket that plays S3's conditional writes

std::string md5_etag(std::string_view bytes) {
    // The fake bucket's ETag is the MD5 of the bytes, in lower-case hex inside quotes.
    const Md5Digest digest = md5(as_bytes(bytes));
    std::string out = "\"";
    for (auto byte : digest) {
        out += LOWER_HEX_DIGITS[byte >> 4];
        out += LOWER_HEX_DIGITS[byte & 15];
    }
    return out + "\"";
}

// Lower-cases ASCII letters only, for metadata header names.
std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// An S3 bucket "docs" below /api/files/s3: objects with ETag and metadata, If-Match and
// If-None-Match on PUT as AWS answers them, or ignored, or refused with 501; copies with
// x-amz-copy-source-if-match; ListObjectsV2 without paging.
class ConditionalBucket {
  public:
    // Honour applies If-Match and If-None-Match, Ignore stores whatever they say, and Refuse
    // answers any conditional write with 501.
    enum class Mode { Honour, Ignore, Refuse };
    struct Object {
        std::string bytes;
        std::string etag;
        std::map<std::string, std::string> meta;
    };

    // server_ is declared last, so it is built after the mutex_ and objects_ that answer() uses
    // and is destroyed before them.
    explicit ConditionalBucket(Mode mode = Mode::Honour)
        : mode_(mode), server_([this](const Seen& seen, LoopbackExchange& exchange) {
              answer(seen, exchange);
          }) {}

    std::string endpoint() const { return server_.origin() + std::string(ENDPOINT_PATH); }
    std::vector<Seen> seen() const { return server_.seen(); }

    // Another computer's write.
    void put(const std::string& key, const std::string& bytes, const std::string& computer) {
        std::lock_guard lock(mutex_);
        // Keys include the bucket name, as in "docs/a.txt". The metadata names the writing
        // computer, and a conflict copy keeps it.
        objects_[key] = {bytes, md5_etag(bytes), {{"x-amz-meta-tarvo-computer", computer}}};
    }
    void remove(const std::string& key) {
        std::lock_guard lock(mutex_);
        objects_.erase(key);
    }
    std::map<std::string, Object> objects() const {
        std::lock_guard lock(mutex_);
        return objects_;
    }
    std::optional<std::string> bytes(const std::string& key) const {
        std::lock_guard lock(mutex_);
        auto it = objects_.find(key);
        if (it == objects_.end()) return std::nullopt;
        return it->second.bytes;
    }

  private:
    void answer(const Seen& seen, LoopbackExchange& exchange) {
        std::lock_guard lock(mutex_);
        std::string_view target = seen.target;
        // Targets start with the endpoint path and a slash. What remains up to '?' is decoded into
        // the key, bucket name first, and the rest is the query.
        target.remove_prefix(ENDPOINT_PATH.size() + 1);
        const std::size_t mark = target.find('?');
        const std::string query =
            mark == std::string_view::npos ? "" : std::string(target.substr(mark + 1));
        const std::string key = percent_decode(target.substr(0, mark));
        const bool conditional = seen.header("if-match") || seen.header("if-none-match") ||
                                 seen.header("x-amz-copy-source-if-match");
        // Refuse applies to writes only; a GET or HEAD is answered whatever conditions it carries.
        if (mode_ == Mode::Refuse && conditional && seen.method != "GET" && seen.method != "HEAD")
            return error(exchange, 501, "NotImplemented");
        const bool honour = mode_ == Mode::Honour;
        // A GET of the bucket name alone lists the bucket, whatever the query.
        if (seen.method == "GET" && key == "docs") return list(exchange);
        auto it = objects_.find(key);
        if (seen.method == "HEAD" || seen.method == "GET") {
            if (it == objects_.end()) return error(exchange, 404, "NoSuchKey");
            std::vector<LoopbackHeader> headers = {{"ETag", it->second.etag}};
            for (const auto& [name, value] : it->second.meta) headers.push_back({name, value});
            // A HEAD tells the object's length, as S3's does.
            (void)exchange.respond(200, headers, it->second.bytes);
            return;
        }
        // A DELETE answers 204 whether or not the key existed.
        if (seen.method == "DELETE") {
            objects_.erase(key);
            (void)exchange.respond(204, {}, "");
            return;
        }
        if (seen.method != "PUT") return error(exchange, 405, "MethodNotAllowed");
        // The copy source is "/docs/key": the leading slash is dropped and the rest is decoded
        // into a key.
        if (auto source = seen.header("x-amz-copy-source")) {
            auto from = objects_.find(percent_decode(std::string_view(*source).substr(1)));
            if (from == objects_.end()) return error(exchange, 404, "NoSuchKey");
            // Only Honour compares the source's ETag; Ignore copies regardless, and Refuse has
            // already answered 501.
            if (auto wanted = seen.header("x-amz-copy-source-if-match");
                honour && wanted && *wanted != from->second.etag)
                return error(exchange, 412, "PreconditionFailed");
            // The copy takes the source's bytes, ETag and metadata, so the other computer's name
            // stays on it.
            objects_[key] = from->second;
            (void)exchange.respond(
                200, {},
                "<CopyObjectResult><ETag>" + from->second.etag + "</ETag></CopyObjectResult>");
            return;
        }
        if (honour) {
            // If-Match gives 404 on a missing key and 412 on another ETag; If-None-Match of any
            // value gives 412 once the key exists.
            if (auto match = seen.header("if-match")) {
                if (it == objects_.end()) return error(exchange, 404, "NoSuchKey");
                if (*match != it->second.etag) return error(exchange, 412, "PreconditionFailed");
            }
            if (seen.header("if-none-match") && it != objects_.end())
                return error(exchange, 412, "PreconditionFailed");
        }
        // The stored metadata comes only from x-amz-meta- headers, with names lowered so that
        // lookups by a lower-case name find them whatever case the client sent.
        Object object{seen.body, md5_etag(seen.body), {}};
        for (const auto& header : seen.headers)
            if (starts_with_ignoring_ascii_case(header.name, "x-amz-meta-"))
                object.meta[lower(header.name)] = header.value;
        objects_[key] = object;
        (void)exchange.respond(200, {{"ETag", object.etag}}, "");
    }

    void list(LoopbackExchange& exchange) {
        std::string xml = "<ListBucketResult><Name>docs</Name>";
        // substr(5) drops "docs/". Every object comes in one page, with no encoding type, prefix
        // or delimiter applied.
        for (const auto& [key, object] : objects_)
            xml += "<Contents><Key>" + key.substr(5) + "</Key><ETag>" + object.etag +
                   "</ETag><Size>" + std::to_string(object.bytes.size()) + "</Size></Contents>";
        (void)exchange.respond(200, {}, xml + "</ListBucketResult>");
    }

    // Errors carry an S3-style body, so the bridge can read their Code.
    static void error(LoopbackExchange& exchange, unsigned status, std::string_view code) {
        (void)exchange.respond(status, {}, "<Error><Code>" + std::string(code) + "</Code></Error>");
    }

    Mode mode_;
    mutable std::mutex mutex_;
    std::map<std::string, Object> objects_;
    FakeBucket server_;
};

// Plays rclone against a bridge with the guard on, on computer "PC-B".
class GuardedBridge : public ::testing::Test {
  protected:
    void start(ConditionalBucket& bucket, std::filesystem::path seen_file = {}) {
        // The guard is on and the computer is "PC-B"; when no file is given, an empty path is
        // passed for the seen versions.
        PonteAccount account{.seen_versions_file = std::move(seen_file),
                             .computer_name = "PC-B",
                             .local_time = [] { return std::string(TIME); },
                             .guard_versions = true};
        auto started = Ponte::start(
            "AKID", SecretString("s"), bucket.endpoint(), [](std::string_view) {}, {}, 0,
            std::move(account));
        ASSERT_TRUE(started.has_value()) << started.error().full_form();
        ponte_ = *started;
        HttpClientSettings settings;
        // No proxy, so requests reach the loopback bridge directly.
        settings.proxy = ProxyMode::None;
        client_ = std::move(*make_http_client(settings));
    }

    int send(std::string method, std::string target, std::string_view body = {},
             std::vector<HttpHeader> headers = {}) {
        HttpRequest request;
        request.method = std::move(method);
        request.url = ponte_->url() + target;
        // Every request carries the bridge's secret in X-Tarvo-Ponte, ahead of the caller's
        // headers.
        headers.insert(headers.begin(), {"X-Tarvo-Ponte", ponte_->secret().expose_copy()});
        request.headers = std::move(headers);
        request.body = as_bytes(body);
        auto response = client_->send(request);
        EXPECT_TRUE(response.has_value()) << (response ? "" : response.error().full_form());
        // A transport failure counts as status 0. Otherwise the body is read, up to 1 MiB, before
        // the status is returned.
        if (!response) return 0;
        (void)read_body_up_to(**response, 1 << 20);
        return (*response)->status;
    }

    std::vector<ConflictNotice> notices() { return ponte_->take_conflict_notices(); }

    std::shared_ptr<Ponte> ponte_;
    std::unique_ptr<HttpClient> client_;
};

// The conflict name of docs/a.txt for a version written by PC-A at TIME.
const std::string COPY_OF_A = "docs/a (conflito de PC-A 2026-12-18 01h02m03s).txt";

TEST_F(GuardedBridge, UploadsCarryTheConditionOfTheVersionSeenAndNeverConflictAlone) {
    ConditionalBucket bucket;
    start(bucket);
    ASSERT_EQ(send("PUT", "/docs/a.txt", "one"), 200);
    ASSERT_EQ(send("PUT", "/docs/a.txt", "two"), 200);
    ASSERT_EQ(send("PUT", "/docs/a.txt", "three"), 200);
    EXPECT_EQ(bucket.bytes("docs/a.txt"), "three");
    EXPECT_EQ(bucket.objects().size(), 1u);  // no probe object, no conflict copy
    EXPECT_TRUE(notices().empty());

    std::vector<std::pair<std::string, std::string>> conditions;
    for (const auto& seen : bucket.seen())
        if (seen.method == "PUT" && seen.target.find("/docs/a.txt") != std::string::npos)
            conditions.emplace_back(seen.header("if-match").value_or(""),
                                    seen.header("if-none-match").value_or(""));
    // The first upload, made with no version seen, asks If-None-Match "*"; each later one asks
    // If-Match with the ETag of the upload before it.
    EXPECT_EQ(conditions, (std::vector<std::pair<std::string, std::string>>{
                              {"", "*"}, {md5_etag("one"), ""}, {md5_etag("two"), ""}}));
    // Every upload names the computer it came from.
    EXPECT_EQ(bucket.objects().at("docs/a.txt").meta.at("x-amz-meta-tarvo-computer"), "PC-B");
}

TEST_F(GuardedBridge, AConflictKeepsTheOtherVersionBesideAndThenStoresThisOne) {
    ConditionalBucket bucket;
    start(bucket);
    ASSERT_EQ(send("PUT", "/docs/a.txt", "base"), 200);
    bucket.put("docs/a.txt", "theirs", "PC-A");

    // If-Match with the ETag of "base" fails with 412 against "theirs". The bridge copies theirs
    // under the conflict name and then stores mine, and the client sees 200.
    ASSERT_EQ(send("PUT", "/docs/a.txt", "mine"), 200);
    EXPECT_EQ(bucket.bytes("docs/a.txt"), "mine");
    EXPECT_EQ(bucket.bytes(COPY_OF_A), "theirs");
    // The copy keeps the other computer's metadata.
    EXPECT_EQ(bucket.objects().at(COPY_OF_A).meta.at("x-amz-meta-tarvo-computer"), "PC-A");
    EXPECT_EQ(notices(), (std::vector<ConflictNotice>{{ConflictNotice::Kind::BothKept, "docs/a.txt",
                                                       std::string(file_name_of(COPY_OF_A))}}));
    EXPECT_EQ(notice_text({ConflictNotice::Kind::BothKept, "docs/a.txt",
                           std::string(file_name_of(COPY_OF_A))}),
              "O arquivo docs/a.txt foi alterado em outro computador. As duas versões foram "
              "mantidas: a outra está em a (conflito de PC-A 2026-12-18 01h02m03s).txt.");
    // The next save from here is based on this computer's own upload again.
    ASSERT_EQ(send("PUT", "/docs/a.txt", "mine again"), 200);
    // "mine again" is based on "mine", so there is no third object and no notice.
    EXPECT_EQ(bucket.objects().size(), 2u);
    EXPECT_TRUE(notices().empty());
}

TEST_F(GuardedBridge, ACollisionOfTwoNewFilesKeepsBoth) {
    ConditionalBucket bucket;
    start(bucket);
    bucket.put("docs/a.txt", "theirs", "PC-A");
    // If-None-Match "*" fails because the key exists, and this is handled as a conflict like any
    // other.
    ASSERT_EQ(send("PUT", "/docs/a.txt", "mine"), 200);
    EXPECT_EQ(bucket.bytes("docs/a.txt"), "mine");
    EXPECT_EQ(bucket.bytes(COPY_OF_A), "theirs");
}

TEST_F(GuardedBridge, AnUploadSentAgainAfterItsAnswerWasLostIsNoConflict) {
    ConditionalBucket bucket;
    start(bucket);
    ASSERT_EQ(send("PUT", "/docs/a.txt", "base"), 200);
    // The upload went in but its answer never reached this computer.
    bucket.put("docs/a.txt", "mine", "PC-B");
    // The bucket already holds an object with the ETag of these bytes, so no conflict copy is
    // made.
    ASSERT_EQ(send("PUT", "/docs/a.txt", "mine"), 200);
    EXPECT_EQ(bucket.objects().size(), 1u);
    EXPECT_TRUE(notices().empty());
}

TEST_F(GuardedBridge, AnEditOfAFileDeletedElsewhereIsStoredAndTold) {
    ConditionalBucket bucket;
    start(bucket);
    ASSERT_EQ(send("PUT", "/docs/a.txt", "base"), 200);
    bucket.remove("docs/a.txt");
    // If-Match on the deleted key gets 404; the upload goes on and the user is told, with no
    // conflict name.
    ASSERT_EQ(send("PUT", "/docs/a.txt", "mine"), 200);
    EXPECT_EQ(bucket.bytes("docs/a.txt"), "mine");
    EXPECT_EQ(
        notices(),
        (std::vector<ConflictNotice>{{ConflictNotice::Kind::DeletedElsewhere, "docs/a.txt", ""}}));
}

TEST_F(GuardedBridge, ADeleteOfAVersionNotSeenHereIsNotCarriedOut) {
    ConditionalBucket bucket;
    bucket.put("docs/a.txt", "v1", "PC-A");
    bucket.put("docs/b.txt", "b", "PC-A");
    start(bucket);
    ASSERT_EQ(send("GET", "/docs?list-type=2"), 200);  // the folder view
    bucket.put("docs/a.txt", "v2", "PC-A");

    // The listing showed v1 but the bucket has v2, so the delete is answered with 204 yet never
    // reaches the bucket, and v2 stays.
    EXPECT_EQ(send("DELETE", "/docs/a.txt"), 204);
    EXPECT_EQ(bucket.bytes("docs/a.txt"), "v2");
    EXPECT_EQ(notices(),
              (std::vector<ConflictNotice>{{ConflictNotice::Kind::DeleteKept, "docs/a.txt", ""}}));
    // What the view showed goes; so does the kept file when deleted again from a view that
    // shows it.
    EXPECT_EQ(send("DELETE", "/docs/b.txt"), 204);
    EXPECT_EQ(bucket.bytes("docs/b.txt"), std::nullopt);
    // The second delete of a.txt goes through, with no notice.
    EXPECT_EQ(send("DELETE", "/docs/a.txt"), 204);
    EXPECT_EQ(bucket.bytes("docs/a.txt"), std::nullopt);
    EXPECT_TRUE(notices().empty());
}

// rclone reads each upload back with a HEAD and deletes an object that differs from what it
// sent: when the other computer's upload lands between the two, that delete must not remove it.
TEST_F(GuardedBridge, RclonesReadBackDeleteNeverRemovesTheOtherComputersUpload) {
    ConditionalBucket bucket;
    start(bucket);
    ASSERT_EQ(send("PUT", "/docs/a.txt", "mine"), 200);
    // PC-A's upload lands between this computer's upload and the read-back HEAD.
    bucket.put("docs/a.txt", "theirs", "PC-A");
    ASSERT_EQ(send("HEAD", "/docs/a.txt"), 200);
    // The HEAD showed a version this computer never held, so the delete is answered but not
    // carried out.
    EXPECT_EQ(send("DELETE", "/docs/a.txt"), 204);
    EXPECT_EQ(bucket.bytes("docs/a.txt"), "theirs");
    // rclone then sends its upload again: both versions end up kept.
    ASSERT_EQ(send("PUT", "/docs/a.txt", "mine"), 200);
    EXPECT_EQ(bucket.bytes("docs/a.txt"), "mine");
    EXPECT_EQ(bucket.bytes(COPY_OF_A), "theirs");
}

TEST_F(GuardedBridge, ADownloadIsTheBaseOfALocalEditWhateverALaterListingShows) {
    ConditionalBucket bucket;
    bucket.put("docs/a.txt", "v1", "PC-A");
    start(bucket);
    // The download makes v1 the base; the listing after it only updates the last view.
    ASSERT_EQ(send("GET", "/docs/a.txt"), 200);
    bucket.put("docs/a.txt", "v2", "PC-A");
    ASSERT_EQ(send("GET", "/docs?list-type=2"), 200);
    // Edited from v1 while v2 was listed: v2 is kept aside.
    ASSERT_EQ(send("PUT", "/docs/a.txt", "mine"), 200);
    EXPECT_EQ(bucket.bytes(COPY_OF_A), "v2");
    EXPECT_EQ(bucket.bytes("docs/a.txt"), "mine");
}

TEST_F(GuardedBridge, WhatWasSeenIsKeptAcrossARestart) {
    const auto folder = std::filesystem::temp_directory_path() / "tarvo-guard-restart";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    ConditionalBucket bucket;
    start(bucket, folder / "versoes-vistas.txt");
    ASSERT_EQ(send("PUT", "/docs/a.txt", "base"), 200);
    // The first bridge ends before a second one starts on the same file.
    ponte_.reset();
    bucket.put("docs/a.txt", "theirs", "PC-A");
    // A new start, as after a crash with the edit still pending.
    start(bucket, folder / "versoes-vistas.txt");
    // The base comes from the file, so If-Match fails against theirs and a conflict copy is made.
    ASSERT_EQ(send("PUT", "/docs/a.txt", "mine"), 200);
    EXPECT_EQ(bucket.bytes(COPY_OF_A), "theirs");
    ponte_.reset();
    std::filesystem::remove_all(folder);
}

TEST_F(GuardedBridge, OutsideMetadataNeverShapesTheConflictName) {
    // Each of these names fails plain_computer_name, so the conflict name says "outro computador";
    // a fresh bucket each time keeps the count at two.
    for (std::string computer : {"../../x", "a/b", "NOME-MUITO-COMPRIDO", "a\\b"}) {
        ConditionalBucket bucket;
        start(bucket);
        bucket.put("docs/a.txt", "theirs", computer);
        ASSERT_EQ(send("PUT", "/docs/a.txt", "mine"), 200);
        EXPECT_EQ(bucket.bytes("docs/a (conflito de outro computador 2026-12-18 01h02m03s).txt"),
                  "theirs")
            << computer;
        EXPECT_EQ(bucket.objects().size(), 2u) << computer;
    }
}

// ---- the drive while the service gives no answer

TEST(ListingStore, KeepsTheLastAnswerOfEachRequestAcrossAStartWithinItsLimit) {
    const auto folder = std::filesystem::temp_directory_path() / "tarvo-listings-test";
    std::filesystem::remove_all(folder);
    {
        // The limit is 100 bytes. Replacing a request's listing replaces its bytes, so the total
        // is 30 + 40 = 70.
        ListingStore store(folder, 100);
        store.keep("/docs?list-type=2&prefix=a%2F", std::string(40, 'a'));
        store.keep("/docs?list-type=2&prefix=b%2F", std::string(40, 'b'));
        store.keep("/docs?list-type=2&prefix=a%2F", std::string(30, 'A'));  // replaced
        EXPECT_EQ(store.bytes(), 70u);
    }
    ListingStore again(folder, 100);
    EXPECT_EQ(again.find("/docs?list-type=2&prefix=a%2F"), std::string(30, 'A'));
    EXPECT_EQ(again.find("/docs?list-type=2&prefix=b%2F"), std::string(40, 'b'));
    EXPECT_EQ(again.find("/docs?list-type=2&prefix=c%2F"), std::nullopt);
    // Past the limit the listing used longest ago goes, file and all.
    again.keep("/docs?list-type=2&prefix=c%2F", std::string(50, 'c'));
    // After the restart, the a listing is found before b, so it is the one used longest ago.
    // Adding 50 bytes makes 120, so a is dropped with its file, leaving 90.
    EXPECT_EQ(again.find("/docs?list-type=2&prefix=a%2F"), std::nullopt);
    EXPECT_EQ(again.find("/docs?list-type=2&prefix=b%2F"), std::string(40, 'b'));
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        EXPECT_EQ(entry.path().extension(), ".xml");
        ++files;
    }
    EXPECT_EQ(files, 2u);
    std::filesystem::remove_all(folder);
}

TEST(OutageAnswers, DatesAreWrittenAsHttpWantsThem) {
    // 784111777 seconds after the epoch is the instant the first test names, and 0 is the epoch
    // itself.
    EXPECT_EQ(http_date(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(http_date(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(parse_http_date(http_date(1797553323))->time_since_epoch().count(), 1797553323);
    // Milliseconds are optional; an impossible day, a space in place of 'T' and a '.' with no
    // digits are refused.
    EXPECT_EQ(iso_time("2026-12-18T01:02:03.000Z"), 1797555723);
    EXPECT_EQ(iso_time("2026-12-18T01:02:03Z"), 1797555723);
    EXPECT_EQ(iso_time("2026-02-30T01:02:03Z"), std::nullopt);
    EXPECT_EQ(iso_time("2026-12-18 01:02:03Z"), std::nullopt);
    EXPECT_EQ(iso_time("2026-12-18T01:02:03.Z"), std::nullopt);
}

// A listing kept from before the outage shows what this computer uploaded or deleted since.
TEST(OutageAnswers, AKeptListingIsBroughtUpToWhatWasSeenSince) {
    SeenVersions seen;
    // The third field is a time in epoch seconds, and 1797555723 is 2026-12-18T01:02:03Z, as the
    // iso_time test shows.
    seen.held("docs/p/a.txt", {"\"a\"", 1, 0});
    seen.held("docs/p/novo arquivo.txt", {"\"n\"", 5, 1797555723});
    seen.held("docs/p/sub/x.txt", {"\"x\"", 2, 0});
    seen.held("docs/p/nova/y.txt", {"\"y\"", 3, 0});
    seen.held("docs/outra/z.txt", {"\"z\"", 4, 0});
    seen.held("docs/p/apagado.txt", {"\"d\"", 6, 0});
    // Held and then forgotten, so this key counts as deleted.
    seen.forget("docs/p/apagado.txt");
    const std::string kept =
        "<ListBucketResult><Name>docs</Name><Prefix>p%2F</Prefix><EncodingType>url</EncodingType>"
        "<Contents><Key>p%2Fa.txt</Key><ETag>\"a\"</ETag><Size>1</Size></Contents>"
        "<Contents><Key>p%2Fapagado.txt</Key><ETag>\"d\"</ETag><Size>6</Size></Contents>"
        "<CommonPrefixes><Prefix>p%2Fsub%2F</Prefix></CommonPrefixes></ListBucketResult>";
    // The query names prefix p/ with '/' as delimiter. A file right under p/ becomes a Contents
    // entry, one deeper becomes its folder's common prefix, keys under another prefix stay out,
    // and the forgotten key is removed.
    const std::string page = listing_with_what_was_seen(
        kept, "docs", "delimiter=%2F&encoding-type=url&prefix=p%2F", seen);
    std::vector<std::string> keys;
    for (const auto& object : listed_objects(page)) keys.push_back(object.key);
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"p/a.txt", "p/novo arquivo.txt"}));
    // The added file carries the time held for it as LastModified, in the form iso_time reads.
    EXPECT_NE(page.find("<Key>p/novo%20arquivo.txt</Key><LastModified>2026-12-18T01:02:03.000Z"),
              std::string::npos)
        << page;
    EXPECT_NE(page.find("<CommonPrefixes><Prefix>p/nova/</Prefix></CommonPrefixes>"),
              std::string::npos)
        << page;
    // A folder the page has already is not listed twice, another prefix's files not at all.
    EXPECT_EQ(page.find("sub%2F"), page.rfind("sub%2F"));
    EXPECT_EQ(page.find("p/sub/"), std::string::npos);
    EXPECT_EQ(page.find("outra"), std::string::npos);
    // A later page of the same listing only loses what was deleted.
    const std::string later = listing_with_what_was_seen(
        kept, "docs", "continuation-token=abc&delimiter=%2F&encoding-type=url&prefix=p%2F", seen);
    // A page after the first, marked by its continuation token, gets no additions, only removals.
    EXPECT_EQ(later.find("novo"), std::string::npos);
    EXPECT_EQ(later.find("apagado"), std::string::npos);
}

// rclone hears at once: folders it listed and files it saw are answered from what the bridge
// kept (never "not found" for a file last seen present), everything that needs the service is
// refused at once: an upload with 503, which rclone keeps queued and tries again, anything someone
// waits on with 424, which rclone does not try again; a write's failure is kept as "no answer"
// for the user's notice.
TEST_F(GuardedBridge, WithoutTheServiceWhatWasSeenIsAnsweredAndTheRestRefusedAtOnce) {
    // The bucket lives on the heap so the test can end it midway.
    auto bucket = std::make_unique<ConditionalBucket>();
    bucket->put("docs/a.txt", "conteúdo", "PC-A");
    start(*bucket);
    // A listing and a HEAD made while the service still answers give the bridge something kept to
    // answer from.
    ASSERT_EQ(send("GET", "/docs?list-type=2"), 200);
    ASSERT_EQ(send("HEAD", "/docs/a.txt"), 200);
    const std::size_t requests_before = bucket->seen().size();
    bucket.reset();  // the service is gone: every connection refused

    auto reply = [&](std::string method, std::string target, std::string_view body = {}) {
        HttpRequest request;
        request.method = std::move(method);
        request.url = ponte_->url() + target;
        request.headers = {{"X-Tarvo-Ponte", ponte_->secret().expose_copy()}};
        request.body = as_bytes(body);
        auto response = client_->send(request);
        EXPECT_TRUE(response.has_value());
        std::pair<int, std::string> out{0, ""};
        if (!response) return std::make_pair(out, std::vector<HttpHeader>{});
        auto all = read_body_up_to(**response, 1 << 20);
        out = {(*response)->status, all ? std::string(as_text(*all)) : ""};
        return std::make_pair(out, (*response)->headers);
    };
    const auto started = std::chrono::steady_clock::now();
    auto [listing, listing_headers] = reply("GET", "/docs?list-type=2");
    EXPECT_EQ(listing.first, 200);
    // The earlier listing comes back from what the bridge kept, with a.txt in it.
    EXPECT_NE(listing.second.find("<Key>a.txt</Key>"), std::string::npos);
    auto [head, head_headers] = reply("HEAD", "/docs/a.txt");
    EXPECT_EQ(head.first, 200);
    auto header = [](const std::vector<HttpHeader>& headers, std::string_view name) {
        for (const auto& [n, v] : headers)
            if (equal_ignoring_ascii_case(n, name)) return v;
        return std::string();
    };
    // The HEAD is answered from what was seen: the ETag and the length of the bytes.
    EXPECT_EQ(header(head_headers, "etag"), md5_etag("conteúdo"));
    EXPECT_EQ(header(head_headers, "content-length"),
              std::to_string(std::string("conteúdo").size()));
    EXPECT_EQ(reply("HEAD", "/docs/never-seen.txt").first.first, 404);
    // A download, a delete and a listing never made before all get 424. An upload gets 503 and is
    // recorded as a failure with status 0, which means no answer.
    EXPECT_EQ(reply("GET", "/docs/a.txt").first.first, 424);
    EXPECT_EQ(reply("PUT", "/docs/new.txt", "novo").first.first, 503);
    EXPECT_EQ(ponte_->upload_failures().last("docs/new.txt"), UploadFailure{});
    EXPECT_EQ(reply("DELETE", "/docs/a.txt").first.first, 424);
    EXPECT_EQ(reply("GET", "/docs?list-type=2&prefix=other%2F").first.first, 424);
    EXPECT_TRUE(ponte_->service_lost());
    // At once: no answer waited on the dead service for long.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // The earlier requests did reach the bucket before it went away.
    EXPECT_GT(requests_before, 0u);
}

// Runs the same test against a bucket that ignores conditions and against one that refuses them
// with 501.
class ServiceWithoutConditions : public GuardedBridge,
                                 public ::testing::WithParamInterface<ConditionalBucket::Mode> {};

TEST_P(ServiceWithoutConditions, IsCheckedWithAHeadAndKeepsBothVersions) {
    ConditionalBucket bucket(GetParam());
    start(bucket);
    // The first upload is preceded by a check of how the service treats conditions, and that check
    // leaves only the one object.
    ASSERT_EQ(send("PUT", "/docs/a.txt", "base"), 200);
    // The probe left nothing behind.
    EXPECT_EQ(bucket.objects().size(), 1u);
    bucket.put("docs/a.txt", "theirs", "PC-A");
    // The conflict is found without any condition, and both versions are kept.
    ASSERT_EQ(send("PUT", "/docs/a.txt", "mine"), 200);
    EXPECT_EQ(bucket.bytes("docs/a.txt"), "mine");
    EXPECT_EQ(bucket.bytes(COPY_OF_A), "theirs");
    // Once known, uploads go without conditions the service would refuse or ignore.
    for (const auto& seen : bucket.seen())
        if (seen.target.find("/docs/a.txt") != std::string::npos && seen.method == "PUT") {
            // No PUT to docs/a.txt carries a condition, not even the first one.
            EXPECT_FALSE(seen.header("if-match") || seen.header("if-none-match"));
        }
}

INSTANTIATE_TEST_SUITE_P(IgnoredOrRefused, ServiceWithoutConditions,
                         ::testing::Values(ConditionalBucket::Mode::Ignore,
                                           ConditionalBucket::Mode::Refuse));

}  // namespace
}  // namespace tarvo
