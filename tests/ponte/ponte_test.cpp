#include "ponte/ponte.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio.hpp>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

#include "../net/test_server.h"
#include "fake_bucket.h"
#include "common/ascii.h"
#include "ponte/native_upload.h"
#include "ponte/signing.h"
#include "texts/bridge.h"
#include "texts/net.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t MiB = 1024 * 1024;

void answer_ok(const Seen&, LoopbackExchange& exchange) {
    (void)exchange.respond(200, {{"ETag", "\"e\""}}, "");
}

struct Reply {
    int status = 0;
    std::vector<HttpHeader> headers;
    std::string body;
    std::optional<std::string> header(std::string_view name) const {
        for (const auto& [n, v] : headers)
            if (equal_ignoring_ascii_case(n, name)) return v;
        return std::nullopt;
    }
};

// Plays rclone against a running bridge.
class PonteTest : public ::testing::Test {
  protected:
    void start(FakeBucket& bucket, std::string endpoint_path = "/api/files/s3") {
        start_at(bucket.origin() + endpoint_path);
    }
    void start_at(const std::string& endpoint, PonteLimits limits = {}) {
        auto started = Ponte::start(
            "AKID-0001", SecretString("bucket-secret"), endpoint,
            [this, held = held_by_bridge_](std::string_view line) {
                std::lock_guard lock(log_mutex_);
                log_.emplace_back(line);
            },
            limits, 0, account_);
        ASSERT_TRUE(started.has_value()) << started.error().full_form();
        ponte_ = *started;
        HttpClientSettings settings;
        settings.proxy = ProxyMode::None;
        client_ = std::move(*make_http_client(settings));
    }

    Reply send(std::string method, std::string target, std::vector<HttpHeader> headers,
               std::string_view body = {}, bool with_secret = true) {
        HttpRequest request;
        request.method = std::move(method);
        request.url = ponte_->url() + target;
        if (with_secret)
            headers.insert(headers.begin(), {"X-Tarvo-Ponte", ponte_->secret().expose_copy()});
        request.headers = std::move(headers);
        request.body = {reinterpret_cast<const std::uint8_t*>(body.data()), body.size()};
        auto response = client_->send(request);
        EXPECT_TRUE(response.has_value()) << (response ? "" : response.error().full_form());
        if (!response) return {};
        Reply reply{(*response)->status, (*response)->headers, {}};
        auto all = read_body_up_to(**response, 64 * MiB);
        EXPECT_TRUE(all.has_value());
        if (all) reply.body = std::string(as_text(*all));
        return reply;
    }

    std::vector<std::string> log() {
        std::lock_guard lock(log_mutex_);
        return log_;
    }
    // Every request the bridge handles carries a copy of its settings, the log included: once
    // nothing but this fixture holds the log, no request of the bridge is left running.
    bool nothing_held_by_bridge() const { return held_by_bridge_.use_count() == 1; }
    void clear_log() {
        std::lock_guard lock(log_mutex_);
        log_.clear();
    }

    // The relay's own rules are checked with a bucket of this computer's alone; the version
    // guard's tests turn it on.
    PonteAccount account_{.guard_versions = false};
    std::shared_ptr<Ponte> ponte_;
    std::unique_ptr<HttpClient> client_;
    std::mutex log_mutex_;
    std::vector<std::string> log_;
    // Shared with the bridge's log only.
    std::shared_ptr<int> held_by_bridge_ = std::make_shared<int>(0);
};

TEST_F(PonteTest, OnlyTheFirstBridgeHeaderWithTheExactSecretIsAdmitted) {
    FakeBucket bucket(answer_ok);
    start(bucket);
    const std::string secret = ponte_->secret().expose_copy();
    ASSERT_EQ(secret.size(), 64u);
    EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos);

    struct Case {
        const char* what;
        std::vector<HttpHeader> headers;
        int status;
    };
    const Case cases[] = {
        {"no header", {}, 403},
        {"lower-case name", {{"x-tarvo-ponte", secret}}, 200},
        {"extra trailing character", {{"X-Tarvo-Ponte", secret + "0"}}, 403},
        {"one character short", {{"X-Tarvo-Ponte", secret.substr(1)}}, 403},
        {"last character differs",
         {{"X-Tarvo-Ponte", secret.substr(0, 63) + (secret[63] == '0' ? "1" : "0")}},
         403},
        {"right one after a wrong one",
         {{"X-Tarvo-Ponte", "wrong"}, {"X-Tarvo-Ponte", secret}},
         403},
    };
    for (const auto& c : cases) {
        Reply reply = send("GET", "/docs/a", c.headers, {}, false);
        EXPECT_EQ(reply.status, c.status) << c.what;
        if (c.status == 403) {
            EXPECT_EQ(reply.body, "") << c.what;
        }
    }
    EXPECT_EQ(bucket.seen().size(), 1u);
    EXPECT_TRUE(log().empty());
}

TEST_F(PonteTest, ForwardsWithAFreshSignatureAndKeepsOtherHeaders) {
    FakeBucket bucket([](const Seen&, LoopbackExchange& exchange) {
        (void)exchange.respond(206, {{"Content-Range", "bytes 0-1/10"}, {"x-amz-meta-mtime", "1"}},
                               "ab");
    });
    start(bucket, "/api/files/s3/");  // a trailing "/" in the endpoint is dropped
    Reply reply = send("GET", "/docs/dir/a%20b.txt?x-id=GetObject",
                       {{"Authorization", "AWS4-HMAC-SHA256 Credential=rclone"},
                        {"X-Amz-Date", "20000101T000000Z"},
                        {"X-Amz-Content-Sha256", "abc"},
                        {"Content-Type", "text/plain"},
                        {"Range", "bytes=0-1"},
                        {"X-Amz-Meta-Mtime", "1700000000"}});
    EXPECT_EQ(reply.status, 206);
    EXPECT_EQ(reply.body, "ab");
    EXPECT_EQ(reply.header("content-range"), "bytes 0-1/10");

    auto seen = bucket.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/api/files/s3/docs/dir/a%20b.txt?x-id=GetObject");
    EXPECT_EQ(seen[0].header("x-tarvo-ponte"), std::nullopt);
    EXPECT_EQ(seen[0].header("content-type"), "text/plain");
    EXPECT_EQ(seen[0].header("range"), "bytes=0-1");
    EXPECT_EQ(seen[0].header("x-amz-meta-mtime"), "1700000000");
    EXPECT_EQ(seen[0].header("accept-encoding"), "identity");
    EXPECT_EQ(seen[0].header("x-amz-content-sha256"), "UNSIGNED-PAYLOAD");
    EXPECT_NE(seen[0].header("x-amz-date"), "20000101T000000Z");
    auto authorization = seen[0].header("authorization").value_or("");
    EXPECT_EQ(authorization.rfind("AWS4-HMAC-SHA256 Credential=AKID-0001/", 0), 0u)
        << authorization;
    int signatures = 0;
    for (const auto& h : seen[0].headers)
        signatures += h.name == "authorization" || h.name == "Authorization";
    EXPECT_EQ(signatures, 1);
}

TEST_F(PonteTest, HeadKeepsTheDeclaredLengthWithoutBodyOrChunking) {
    FakeBucket bucket([](const Seen&, LoopbackExchange& exchange) {
        LoopbackResponse head;
        head.status = 200;
        head.content_length = 1073741824;
        (void)exchange.start_response(head);
        (void)exchange.finish();
    });
    start(bucket);
    Reply reply = send("HEAD", "/docs/big.bin", {});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("content-length"), "1073741824");
    EXPECT_EQ(reply.header("transfer-encoding"), std::nullopt);
    EXPECT_EQ(reply.body, "");
}

TEST_F(PonteTest, AnUnknownLengthIsRelayedChunked) {
    FakeBucket bucket([](const Seen&, LoopbackExchange& exchange) {
        LoopbackResponse answer;
        answer.status = 200;
        (void)exchange.start_response(answer);
        (void)exchange.write_body("one,");
        (void)exchange.write_body("two");
        (void)exchange.finish();
    });
    start(bucket);
    Reply reply = send("GET", "/docs?list-type=2", {});
    EXPECT_EQ(reply.body, "one,two");
    EXPECT_EQ(reply.header("transfer-encoding"), "chunked");
    EXPECT_EQ(reply.header("content-length"), std::nullopt);
}

// With nothing kept to answer from, rclone hears at once: 424 for a listing (503 only for an
// upload, which it keeps queued and tries again); the next requests within a moment are not
// sent to the dead bucket again.
TEST_F(PonteTest, AnUnreachableBucketIsToldAtOnceWithOneLogLine) {
    // A port nobody listens on: a port freed by a closed test server could be taken by another
    // test running beside this one, which might hold the connection without answering.
    const std::string dead_origin = "http://127.0.0.1:1";
    auto started = Ponte::start("AKID", SecretString("s"), dead_origin + "/api/files/s3?sig=secret",
                                [this](std::string_view line) { log_.emplace_back(line); });
    ASSERT_TRUE(started.has_value());
    ponte_ = *started;
    HttpClientSettings settings;
    settings.proxy = ProxyMode::None;
    client_ = std::move(*make_http_client(settings));
    Reply reply = send("GET", "/docs?list-type=2", {});
    EXPECT_EQ(reply.status, 424);
    EXPECT_NE(reply.body.find("<Code>ServiceUnavailable</Code>"), std::string::npos);
    EXPECT_EQ(send("GET", "/docs/b", {}).status, 424);
    EXPECT_EQ(send("PUT", "/docs/c", {}, "c").status, 503);
    auto lines = log();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("[ponte] ", 0), 0u);
    EXPECT_EQ(lines[0].back(), '\n');
}

TEST_F(PonteTest, TheLastRefusalOfEachUploadIsKeptUntilItGoesUp) {
    std::atomic<int> put_status{403};
    FakeBucket bucket([&put_status](const Seen& seen, LoopbackExchange& exchange) {
        if (seen.method == "PUT" && put_status != 200)
            (void)exchange.respond(static_cast<unsigned>(put_status.load()), {},
                                   "<Error><Code>AccessDenied</Code></Error>");
        else if (seen.method == "GET")
            (void)exchange.respond(404, {}, "<Error><Code>NoSuchKey</Code></Error>");
        else
            (void)exchange.respond(200, {}, "");
    });
    start(bucket);
    const std::string key = "docs/Financeiro/notas 2024.pdf";
    EXPECT_EQ(send("PUT", "/docs/Financeiro/notas%202024.pdf?x-id=PutObject", {}, "x").status, 403);
    EXPECT_EQ(ponte_->upload_failures().last(key), (UploadFailure{403, "AccessDenied"}));
    // Reading is no upload: a missing object says nothing of one.
    EXPECT_EQ(send("GET", "/docs/other.txt", {}).status, 404);
    EXPECT_FALSE(ponte_->upload_failures().last("docs/other.txt"));
    put_status = 200;
    EXPECT_EQ(send("PUT", "/docs/Financeiro/notas%202024.pdf", {}, "x").status, 200);
    EXPECT_FALSE(ponte_->upload_failures().last(key));
}

TEST_F(PonteTest, AnUploadThatGotNoAnswerIsKeptAsSuch) {
    auto started = Ponte::start("AKID", SecretString("s"), "http://127.0.0.1:1/api/files/s3",
                                [this](std::string_view line) { log_.emplace_back(line); });
    ASSERT_TRUE(started.has_value());
    ponte_ = *started;
    HttpClientSettings settings;
    settings.proxy = ProxyMode::None;
    client_ = std::move(*make_http_client(settings));
    EXPECT_EQ(send("PUT", "/docs/a.txt", {}, "x").status, 503);
    EXPECT_EQ(ponte_->upload_failures().last("docs/a.txt"), UploadFailure{});
    // Also when answered without trying the service again.
    EXPECT_EQ(send("PUT", "/docs/b.txt", {}, "x").status, 503);
    EXPECT_EQ(ponte_->upload_failures().last("docs/b.txt"), UploadFailure{});
}

// The service counts as lost after a request it gave no answer to, whatever the request; any
// answer of the bucket, a refusal included, says it is back.
TEST_F(PonteTest, TheServiceIsLostAfterARequestWithoutAnswerAndBackWithAnyAnswer) {
    std::atomic<bool> answering{false};
    FakeBucket bucket([&answering](const Seen&, LoopbackExchange& exchange) {
        // Not answering ends the connection without a word.
        if (answering) (void)exchange.respond(503, {}, "<Error><Code>SlowDown</Code></Error>");
    });
    start(bucket);
    EXPECT_FALSE(ponte_->service_lost());
    EXPECT_EQ(send("GET", "/docs?list-type=2", {}).status, 500);
    EXPECT_TRUE(ponte_->service_lost());
    answering = true;
    EXPECT_EQ(send("PUT", "/docs/a.txt", {}, "x").status, 503);
    EXPECT_FALSE(ponte_->service_lost());
}

// The bridge tells a credential the bucket no longer takes from a file it refuses: a file
// refused again and again, beside a root that lists, never counts; the key named unknown on any
// request does at once.
TEST_F(PonteTest, TheCredentialCountsAsRefusedOnlyWhenTheBucketRefusesTheKey) {
    std::atomic<bool> withdrawn{false};
    FakeBucket bucket([&withdrawn](const Seen& seen, LoopbackExchange& exchange) {
        if (withdrawn)
            (void)exchange.respond(403, {}, "<Error><Code>InvalidAccessKeyId</Code></Error>");
        else if (seen.target.starts_with("/api/files/s3/docs/privado"))
            (void)exchange.respond(403, {}, "<Error><Code>AccessDenied</Code></Error>");
        else
            (void)exchange.respond(200, {}, "");
    });
    start(bucket);
    const CredentialWatch& watch = ponte_->credential_watch();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(send("PUT", "/docs/privado.txt", {}, "x").status, 403);
        EXPECT_EQ(send("HEAD", "/docs/privado.txt", {}).status, 403);
        EXPECT_TRUE(watch.wants_root_listing());
        EXPECT_EQ(send("GET", "/", {}).status, 200);
        EXPECT_FALSE(watch.wants_root_listing());
    }
    EXPECT_FALSE(watch.refused());
    withdrawn = true;
    EXPECT_EQ(send("GET", "/docs?list-type=2", {}).status, 403);
    EXPECT_TRUE(watch.refused());
}

// ---- a computer clock that is off

// The answer's Date as a server writes it.
std::string http_date(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    static constexpr const char* DAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto seconds = floor<std::chrono::seconds>(when);
    const auto days = floor<std::chrono::days>(seconds);
    const year_month_day date{days};
    const hh_mm_ss time{seconds - days};
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02u %s %04d %02d:%02d:%02d GMT",
                  DAYS[weekday(days).c_encoding()], static_cast<unsigned>(date.day()),
                  MONTHS[static_cast<unsigned>(date.month()) - 1], static_cast<int>(date.year()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

// A bucket whose clock is an hour ahead of this computer's: it tells its time in every answer
// and, as S3 does, refuses a signature more than 15 minutes from it.
void answer_an_hour_ahead(const Seen& seen, LoopbackExchange& exchange) {
    const auto now = std::chrono::system_clock::now() + 1h;
    const std::string date = seen.header("x-amz-date").value_or("");
    if (date < amz_request_time(now - 15min) || date > amz_request_time(now + 15min)) {
        (void)exchange.respond(403, {{"Date", http_date(now)}, {"Content-Type", "application/xml"}},
                               "<Error><Code>RequestTimeTooSkewed</Code></Error>");
        return;
    }
    (void)exchange.respond(200, {{"Date", http_date(now)}}, "ok");
}

TEST_F(PonteTest, ABucketAnHourAheadIsSignedForWithItsOwnTime) {
    // The first request of a bridge learns the bucket's time from its refusal (for HEAD, from
    // the refusal's Date alone) and is sent once more.
    for (const char* first_method : {"GET", "HEAD", "DELETE"}) {
        FakeBucket bucket(answer_an_hour_ahead);
        start(bucket);
        Reply first = send(first_method, "/docs/a.txt", {});
        EXPECT_EQ(first.status, 200) << first_method;
        ASSERT_EQ(bucket.seen().size(), 2u) << first_method;
        EXPECT_GT(bucket.seen()[1].header("x-amz-date"), bucket.seen()[0].header("x-amz-date"));
        // From then on every request, with a body or not, goes through the first time.
        EXPECT_EQ(send("PUT", "/docs/a.txt", {}, "hello").status, 200);
        EXPECT_EQ(send("GET", "/docs?list-type=2", {}).body, "ok");
        EXPECT_EQ(send("HEAD", "/docs/a.txt", {}).status, 200);
        EXPECT_EQ(bucket.seen().size(), 5u) << first_method;
        EXPECT_TRUE(log().empty());
    }
}

TEST_F(PonteTest, ARequestWithABodyIsNotSentTwiceAndTheRefusalReachesRcloneWhole) {
    FakeBucket bucket(answer_an_hour_ahead);
    start(bucket);
    Reply refused = send("PUT", "/docs/a.txt", {}, "hello");
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body, "<Error><Code>RequestTimeTooSkewed</Code></Error>");
    EXPECT_EQ(bucket.seen().size(), 1u);
    // rclone's own retry of it then carries the bucket's time.
    EXPECT_EQ(send("PUT", "/docs/a.txt", {}, "hello").status, 200);
}

TEST_F(PonteTest, OtherRefusalsAreRelayedWithTheirBodyAndNotRetried) {
    const std::string big(200 * 1024, 'x');  // more than is read ahead for the code
    FakeBucket bucket([&big](const Seen& seen, LoopbackExchange& exchange) {
        if (seen.target.starts_with("/api/files/s3/docs/big"))
            (void)exchange.respond(404, {}, "<Error><Code>NoSuchKey</Code></Error>" + big);
        else
            (void)exchange.respond(403, {}, "<Error><Code>AccessDenied</Code></Error>");
    });
    start(bucket);
    Reply denied = send("GET", "/docs/a.txt", {});
    EXPECT_EQ(denied.status, 403);
    EXPECT_EQ(denied.body, "<Error><Code>AccessDenied</Code></Error>");
    Reply missing = send("GET", "/docs/big", {});
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "<Error><Code>NoSuchKey</Code></Error>" + big);
    EXPECT_EQ(bucket.seen().size(), 2u);
}

// ---- routing and the native upload

struct NativeService {
    std::size_t part_size = 5 * MiB;
    std::size_t url_count = 3;
    int part_status = 200;
    int initiate_status = 200;
    std::string upload_id = "id/with+and=";
};

FakeBucket::Answer native_service(const NativeService& setup, std::string origin_holder[1]) {
    return [&setup, origin_holder](const Seen& seen, LoopbackExchange& exchange) {
        if (seen.method == "POST" && seen.target.ends_with("?uploads")) {
            if (setup.initiate_status != 200) {
                (void)exchange.respond(static_cast<unsigned>(setup.initiate_status),
                                       {{"Content-Type", "application/xml"}},
                                       "<Error><Code>EntityTooLarge</Code></Error>");
                return;
            }
            std::string urls;
            for (std::size_t i = 1; i <= setup.url_count; ++i)
                urls += (i > 1 ? "," : "") + std::string("\"") + origin_holder[0] + "/parts/" +
                        std::to_string(i) + "?X-Amz-Signature=s3cr3t\"";
            (void)exchange.respond(200, {{"Content-Type", "application/json"}},
                                   "{\"partSize\":" + std::to_string(setup.part_size) +
                                       ",\"uploadId\":\"" + setup.upload_id +
                                       "\",\"uploadKey\":\"k-1\",\"extra\":1,\"urls\":[" + urls +
                                       "]}");
        } else if (seen.target.starts_with("/parts/")) {
            (void)exchange.respond(static_cast<unsigned>(setup.part_status), {}, "");
        } else {
            (void)exchange.respond(200, {{"ETag", "\"done\""}}, "<Complete/>");
        }
    };
}

class NativeUploadTest : public PonteTest {
  protected:
    void start_native() {
        bucket_ = std::make_unique<FakeBucket>(native_service(setup_, origin_));
        origin_[0] = bucket_->origin();
        start(*bucket_);
    }
    std::vector<Seen> seen() { return bucket_->seen(); }

    NativeService setup_;
    std::string origin_[1];
    std::unique_ptr<FakeBucket> bucket_;
};

std::string pattern(std::size_t size) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i % 251);
    return data;
}

TEST_F(NativeUploadTest, RoutingTable) {
    setup_.part_size = 8 * MiB;
    start_native();
    struct Case {
        const char* what;
        std::string target;
        std::vector<HttpHeader> headers;
        std::size_t size;
        bool native;
    };
    const Case cases[] = {
        {"exactly 4 MiB", "/docs/a", {}, 4'194'304, false},
        {"one byte more", "/docs/a", {}, 4'194'305, true},
        {"a part of rclone's own multipart",
         "/docs/a?partNumber=1&uploadId=xyz",
         {},
         4'194'305,
         false},
        {"uploadId= anywhere", "/docs/uploadId=/a", {}, 4'194'305, false},
        {"server-side copy", "/docs/a", {{"X-AMZ-COPY-SOURCE", "/docs/b"}}, 4'194'305, false},
    };
    for (const auto& c : cases) {
        std::size_t before = seen().size();
        Reply reply = send("PUT", c.target, c.headers, pattern(c.size));
        EXPECT_EQ(reply.status, 200) << c.what;
        auto now = seen();
        ASSERT_GT(now.size(), before) << c.what;
        const Seen& first = now[before];
        if (c.native) {
            EXPECT_EQ(first.method, "POST") << c.what;
            EXPECT_EQ(first.target, "/api/files/s3/docs/a?uploads") << c.what;
        } else {
            EXPECT_EQ(first.method, "PUT") << c.what;
            EXPECT_EQ(first.body.size(), c.size) << c.what;
            EXPECT_EQ(now.size(), before + 1) << c.what;
        }
    }
}

TEST_F(NativeUploadTest, TwelveMebibytesGoInFiveFiveTwoThenComplete) {
    start_native();
    const std::string data = pattern(12 * MiB);
    Reply reply = send("PUT", "/docs/big.bin?x-id=PutObject", {}, data);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("etag"), "\"done\"");
    EXPECT_EQ(reply.body, "<Complete/>");

    auto all = seen();
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[0].target, "/api/files/s3/docs/big.bin?uploads");
    EXPECT_EQ(all[0].header("x-tarvo-upload-size"), "12582912");
    EXPECT_EQ(all[0].header("content-type"), "application/octet-stream");
    EXPECT_EQ(all[0].body, "");
    std::string joined;
    const std::size_t sizes[] = {5 * MiB, 5 * MiB, 2 * MiB};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(all[1 + i].method, "PUT");
        EXPECT_EQ(all[1 + i].target, "/parts/" + std::to_string(i + 1) + "?X-Amz-Signature=s3cr3t");
        EXPECT_EQ(all[1 + i].body.size(), sizes[i]);
        EXPECT_EQ(all[1 + i].header("authorization"), std::nullopt);
        EXPECT_EQ(all[1 + i].header("x-tarvo-upload-key"), std::nullopt);
        joined += all[1 + i].body;
    }
    EXPECT_TRUE(joined == data);
    EXPECT_EQ(all[4].method, "POST");
    EXPECT_EQ(all[4].target, "/api/files/s3/docs/big.bin?uploadId=id%2Fwith%2Band%3D");
    EXPECT_EQ(all[4].header("x-tarvo-upload-key"), "k-1");
    EXPECT_EQ(all[4].header("x-tarvo-upload-size"), "12582912");
}

TEST_F(NativeUploadTest, PartCountFollowsTheBodyNotTheUrls) {
#ifdef _WIN32
    // Under Wine this case hangs now and then (seen once in four runs): the test's WinHTTP
    // client can stay blocked sending a body the bridge has stopped reading. The host runs it.
    GTEST_SKIP() << "intermittent hang of Wine's WinHTTP client while sending";
#endif
    struct Case {
        const char* what;
        std::size_t size;
        std::size_t urls;
        std::size_t expected_parts;
    };
    const Case cases[] = {
        {"ends on a part boundary", 10 * MiB, 3, 2},
        {"fewer bytes than urls", 5 * MiB + 1, 4, 2},
        {"no urls at all", 5 * MiB, 0, 0},
        {"more bytes than urls", 11 * MiB, 2, 2},
    };
    for (const auto& c : cases) {
        setup_ = NativeService{};
        setup_.url_count = c.urls;
        bucket_.reset();
        start_native();
        Reply reply = send("PUT", "/docs/f", {}, pattern(c.size));
        EXPECT_EQ(reply.status, 200) << c.what;
        auto all = seen();
        ASSERT_EQ(all.size(), c.expected_parts + 2) << c.what;
        for (std::size_t i = 1; i <= c.expected_parts; ++i)
            EXPECT_FALSE(all[i].body.empty()) << c.what;
        EXPECT_EQ(all.back().method, "POST") << c.what;
        EXPECT_NE(all.back().target.find("uploadId="), std::string::npos) << c.what;
    }
}

TEST_F(NativeUploadTest, ContentTypeIsAnnouncedOnAllThreeControlCalls) {
    setup_.part_status = 403;
    start_native();
    (void)send("PUT", "/docs/pic", {{"Content-Type", "image/png"}}, pattern(5 * MiB));
    setup_.part_status = 200;
    (void)send("PUT", "/docs/pic", {{"Content-Type", "image/png"}}, pattern(5 * MiB));
    std::vector<std::string> control_types;
    for (const auto& s : seen())
        if (!s.target.starts_with("/parts/"))
            control_types.push_back(s.header("content-type").value_or("-"));
    // initiate + abort, then initiate + complete
    EXPECT_EQ(control_types,
              (std::vector<std::string>{"image/png", "image/png", "image/png", "image/png"}));
}

TEST_F(NativeUploadTest, ARefusedPartAbortsAndAnswers502) {
    setup_.part_status = 403;
    start_native();
    Reply reply = send("PUT", "/docs/f", {}, pattern(12 * MiB));
    EXPECT_EQ(reply.status, 502);
    EXPECT_EQ(reply.body, "");
    auto all = seen();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[2].method, "DELETE");
    EXPECT_EQ(all[2].target, "/api/files/s3/docs/f?uploadId=id%2Fwith%2Band%3D");
    EXPECT_EQ(all[2].header("x-tarvo-upload-key"), "k-1");
    auto lines = log();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[ponte] o bucket recusou a parte: 403 Forbidden\n");
}

TEST_F(NativeUploadTest, ARefusedInitiateIsRelayedAsTheAnswer) {
    setup_.initiate_status = 413;
    start_native();
    Reply reply = send("PUT", "/docs/f", {}, pattern(5 * MiB));
    EXPECT_EQ(reply.status, 413);
    EXPECT_EQ(reply.body, "<Error><Code>EntityTooLarge</Code></Error>");
    EXPECT_EQ(seen().size(), 1u);
    EXPECT_TRUE(log().empty());
}

TEST(EnvioNativoReading, IsStrictAboutTheFourMembers) {
    struct Case {
        const char* json;
        bool ok;
    };
    const Case cases[] = {
        {R"({"partSize":5,"uploadId":"u","uploadKey":"k","urls":["a"],"other":true})", true},
        {R"({"partSize":5,"uploadId":"u","uploadKey":"k","urls":[]})", true},
        {R"({"partSize":-5,"uploadId":"u","uploadKey":"k","urls":[]})", false},
        {R"({"partSize":5.0,"uploadId":"u","uploadKey":"k","urls":[]})", false},
        {R"({"partSize":5,"uploadId":"u","uploadKey":"k"})", false},
        {R"({"partSize":5,"uploadId":"u","uploadKey":"k","urls":[1]})", false},
        {R"({"partSize":5,"uploadId":"u","uploadId":"v","uploadKey":"k","urls":[]})", false},
        {R"({"partSize":18446744073709551615,"uploadId":"u","uploadKey":"k","urls":[]})", true},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_envio_nativo(c.json).has_value(), c.ok) << c.json;
}

// ---- misbehaving peers

// A bare connection to the bridge, for what an HTTP client would not send.
class RawClient {
  public:
    explicit RawClient(const std::string& url) : socket_(io_) {
        auto port = static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
        socket_.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    }
    void send(std::string_view bytes) {
        boost::asio::write(socket_, boost::asio::buffer(bytes.data(), bytes.size()));
    }
    void stop_sending() { socket_.shutdown(boost::asio::socket_base::shutdown_send); }
    void close() { socket_.close(); }
    // The status line of the answer; empty when the connection ends (or `limit` passes) first.
    std::string status_line(std::chrono::milliseconds limit = 20s) {
        read_while([this] { return received_.find("\r\n") == std::string::npos; }, limit);
        auto end = received_.find("\r\n");
        return end == std::string::npos ? std::string() : received_.substr(0, end);
    }
    // Everything up to the end of the connection, after the status line read before.
    std::string rest(std::chrono::milliseconds limit = 20s) {
        read_while([] { return true; }, limit);
        auto interim = received_.find("\r\n\r\n");
        // Drops an interim answer read before ("100 Continue").
        if (received_.starts_with("HTTP/1.1 1") && interim != std::string::npos)
            return received_.substr(interim + 4);
        return received_;
    }

  private:
    // Reads into `received_` while `more` says so, until the connection ends or `limit` passes.
    void read_while(const std::function<bool()>& more, std::chrono::milliseconds limit) {
        auto until = std::chrono::steady_clock::now() + limit;
        socket_.non_blocking(true);
        while (more() && std::chrono::steady_clock::now() < until) {
            char piece[4096];
            boost::system::error_code error;
            std::size_t n = socket_.read_some(boost::asio::buffer(piece), error);
            if (error == boost::asio::error::would_block) {
                std::this_thread::sleep_for(5ms);
                continue;
            }
            if (error) break;
            received_.append(piece, n);
        }
    }

    boost::asio::io_context io_;
    boost::asio::ip::tcp::socket socket_;
    std::string received_;
};

std::string raw_request(std::string_view method, std::string_view target, const std::string& secret,
                        std::string_view extra = {}) {
    return std::string(method) + " " + std::string(target) +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Tarvo-Ponte: " + secret + "\r\n" +
           std::string(extra) + "\r\n";
}

TEST_F(PonteTest, TargetsThatCouldLeaveTheEndpointAreRefusedWith400) {
    FakeBucket bucket(answer_ok);
    start(bucket);
    const std::string secret = ponte_->secret().expose_copy();
    struct Case {
        const char* target;
        bool forwarded;
    };
    const Case cases[] = {
        {"/docs/../../../auth/oauth2/revoke", false},
        {"/docs/%2e%2e/%2E%2E/auth", false},
        {"/docs/.%2e/x", false},
        {"/docs/%2e./x", false},
        {"/docs/./x", false},
        {"/docs/%2E/x", false},
        {"/docs/..", false},
        {"/docs/..?list-type=2", false},
        {"/docs\\..\\..\\auth", false},
        {"arquivos/x", false},
        {"http://evil.example/x", false},
        {"*", false},
        {"/docs/.../x", true},
        {"/docs/..a/x.", true},
        {"/docs/%2e%2e%2f/x", true},
        {"/docs/a?prefix=../../x", true},
    };
    for (const auto& c : cases) {
        std::size_t before = bucket.seen().size();
        RawClient rclone(ponte_->url());
        rclone.send(raw_request("GET", c.target, secret));
        std::string status = rclone.status_line();
        auto seen = bucket.seen();
        if (c.forwarded) {
            EXPECT_EQ(status, "HTTP/1.1 200 OK") << c.target;
            ASSERT_EQ(seen.size(), before + 1) << c.target;
            EXPECT_EQ(seen.back().target, "/api/files/s3" + std::string(c.target));
        } else {
            EXPECT_EQ(status, "HTTP/1.1 400 Bad Request") << c.target;
            EXPECT_EQ(seen.size(), before) << c.target;
        }
    }
}

TEST_F(PonteTest, HopByHopHeadersAreDroppedBothWays) {
    test::TestServer bucket(test::TestServer::canned(
        "HTTP/1.1 200 OK\r\nKeep-Alive: timeout=5\r\nConnection: keep-alive, X-Hop\r\n"
        "X-Hop: 1\r\nUpgrade: h2c\r\nProxy-Authenticate: Basic\r\nTrailer: X-Sum\r\n"
        "ETag: \"e\"\r\nContent-Length: 2\r\n\r\nok"));
    start_at(bucket.url("/api/files/s3"));
    // Sent as bytes: an HTTP client library would not let all of these through.
    RawClient rclone(ponte_->url());
    rclone.send(raw_request("PUT", "/docs/a", ponte_->secret().expose_copy(),
                            "Expect: 100-continue\r\nTE: trailers\r\nUpgrade: h2c\r\n"
                            "Keep-Alive: timeout=9\r\nProxy-Authorization: Basic YW5hOnB3\r\n"
                            "Proxy-Connection: keep-alive\r\nConnection: close, X-Private\r\n"
                            "X-Private: only for the bridge\r\nX-Amz-Meta-Kept: yes\r\n"
                            "Content-Length: 4\r\n"));
    EXPECT_EQ(rclone.status_line(), "HTTP/1.1 100 Continue");
    rclone.send("body");
    std::string answer = rclone.rest();
    std::string head = answer.substr(0, answer.find("\r\n\r\n"));
    EXPECT_NE(head.find("HTTP/1.1 200 OK"), std::string::npos) << answer;
    EXPECT_TRUE(answer.ends_with("\r\n\r\nok")) << answer;
    EXPECT_NE(head.find("\r\nETag: \"e\""), std::string::npos) << head;
    for (const char* name : {"Keep-Alive", "X-Hop", "Upgrade", "Proxy-Authenticate", "Trailer"})
        EXPECT_EQ(head.find(std::string("\r\n") + name + ":"), std::string::npos) << name;

    auto requests = bucket.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, "body");
    EXPECT_EQ(requests[0].header("x-amz-meta-kept"), "yes");
    for (const char* name : {"expect", "te", "upgrade", "keep-alive", "proxy-authorization",
                             "proxy-connection", "x-private"})
        EXPECT_EQ(requests[0].header(name), std::nullopt) << name;
    // WinHTTP writes a "Connection" of its own; rclone's never goes up.
    EXPECT_NE(requests[0].header("connection"), "close, X-Private");
}

TEST_F(PonteTest, OddUpstreamHeadersAreLeftOutAndTheAnswerStillGoesThrough) {
#ifdef _WIN32
    // Wine's WinHTTP loses what follows such header lines, and the bridge's answer only leaves
    // with its body: there is nothing to look at under Wine. Real Windows and curl deliver it.
    GTEST_SKIP() << "Wine's WinHTTP loses the answer after odd header lines";
#endif
    test::TestServer bucket(test::TestServer::canned(
        std::string("HTTP/1.1 200 OK\r\nX-Good: yes\r\nX-Control: a\x01z\r\nX-Delete: a\x7fz\r\n"
                    "Bad Name: v\r\nX-Meta-\xc3\xa9: v\r\nContent-Length: 4\r\n\r\ndata")));
    start_at(bucket.url("/api/files/s3"), PonteLimits{.upstream_idle = 2s});
    Reply reply = send("GET", "/docs/odd", {});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("x-good"), "yes");
    for (const char* name : {"x-control", "x-delete", "bad name", "x-meta-\xc3\xa9"})
        EXPECT_EQ(reply.header(name), std::nullopt) << name;
    EXPECT_EQ(reply.body, "data");
    EXPECT_TRUE(log().empty());
}

TEST_F(PonteTest, AShortBodyIsStillAnsweredWhileTheClientListens) {
    FakeBucket bucket(answer_ok);
    start(bucket);
    // A small body is read whole before anything goes upstream; a large one (a part of
    // rclone's own multipart upload) streams upstream as it arrives.
    const std::pair<const char*, std::string> cases[] = {
        {"held", "/docs/a"},
        {"streamed", "/docs/a?partNumber=1&uploadId=u"},
    };
    for (const auto& [what, target] : cases) {
        const std::string declared = what == std::string_view("held") ? "100" : "1048576";
        RawClient rclone(ponte_->url());
        rclone.send(raw_request("PUT", target, ponte_->secret().expose_copy(),
                                "Content-Length: " + declared + "\r\n") +
                    "only ten b");
        rclone.stop_sending();
        EXPECT_EQ(rclone.status_line(), "HTTP/1.1 500 Internal Server Error") << what;
        // The line is written before the 500 goes out.
        auto lines = log();
        ASSERT_EQ(lines.size(), 1u) << what;
        EXPECT_NE(lines[0].find(texts::bridge::RCLONE_REQUEST_UNREADABLE), std::string::npos)
            << lines[0];
        clear_log();
    }
    // Nothing incomplete was stored.
    for (const auto& seen : bucket.seen()) EXPECT_NE(seen.body.size(), 10u);
}

// The bucket side of a stalled upload: initiate answers, then one request (picked by the test)
// is read and never answered; the server notes when the bridge lets go of it.
struct StallingBucket {
    explicit StallingBucket(std::function<bool(const test::RawRequest&)> stall_on)
        : server([this, stall_on](test::Connection& c, const test::RawRequest& r) {
              if (stall_on(r)) {
                  stalled = true;
                  wait_for_close(c);
                  return;
              }
              if (r.request_line().starts_with("POST") &&
                  r.request_line().find("?uploads ") != std::string::npos) {
                  std::string json =
                      "{\"partSize\":8388608,\"uploadId\":\"u\",\"uploadKey\":"
                      "\"k\",\"urls\":[\"" +
                      server.url("/parts/1") + "\"]}";
                  c.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(json.size()) +
                          "\r\n\r\n" + json);
                  return;
              }
              c.write("HTTP/1.1 204 No Content\r\n\r\n");
          }) {}

    void wait_for_close(test::Connection& c) {
        auto until = std::chrono::steady_clock::now() + 30s;
        c.socket().non_blocking(true);
        while (std::chrono::steady_clock::now() < until && !server.stopping()) {
            char piece[4096];
            boost::system::error_code error;
            std::size_t n = c.socket().read_some(boost::asio::buffer(piece), error);
            if (error == boost::asio::error::would_block) {
                std::this_thread::sleep_for(10ms);
                continue;
            }
            if (error || n == 0) {
                let_go = true;
                c.close();
                return;
            }
        }
    }
    bool saw(std::string_view method) const {
        for (const auto& r : server.requests())
            if (r.request_line().starts_with(method)) return true;
        return false;
    }

    std::atomic<bool> stalled{false};
    std::atomic<bool> let_go{false};
    test::TestServer server;
};

template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 10s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TEST_F(PonteTest, ASilentUpstreamIsGivenUpWhenRcloneGoes) {
#ifdef _WIN32
    GTEST_SKIP() << "Wine does not end a blocked WinHTTP call when another thread closes its "
                    "handle (Windows does)";
#endif
    // A client that left unread bytes behind cannot be told from one that is still there (a
    // closed connection reads as its pending bytes first), so the upload cases, as rclone does
    // for large bodies, either wait for "100 Continue" or have sent everything.
    struct Case {
        const char* what;
        const char* method;
        std::size_t size;
        bool sends_body;
        const char* stall_line;
        bool aborts;
    };
    const Case cases[] = {
        {"GET waiting for the answer's head", "GET", 0, false, "GET ", false},
        {"native upload waiting for initiate", "PUT", 5 * MiB, false, "POST", false},
        {"native upload waiting for a part's answer", "PUT", 5 * MiB, true, "PUT /parts/1", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StallingBucket bucket(
            [&](const test::RawRequest& r) { return r.request_line().starts_with(c.stall_line); });
        start_at(bucket.server.url("/api/files/s3"));
        RawClient rclone(ponte_->url());
        std::string extra;
        if (c.size) extra = "Content-Length: " + std::to_string(c.size) + "\r\n";
        if (c.size && !c.sends_body) extra += "Expect: 100-continue\r\n";
        rclone.send(raw_request(c.method, "/docs/f", ponte_->secret().expose_copy(), extra) +
                    std::string(c.sends_body ? c.size : 0, 'x'));
        ASSERT_TRUE(eventually([&] { return bucket.stalled.load(); }));
        rclone.close();
        EXPECT_TRUE(eventually([&] { return bucket.let_go.load(); }, 5s));
        if (c.aborts) {
            EXPECT_TRUE(eventually([&] { return bucket.saw("DELETE"); }, 5s));
        }
        EXPECT_TRUE(eventually([&] {
            auto lines = log();
            return !lines.empty() &&
                   lines.back().find(texts::bridge::RCLONE_GAVE_UP) != std::string::npos;
        }));
        ponte_.reset();
        std::lock_guard lock(log_mutex_);
        log_.clear();
    }
}

TEST_F(PonteTest, AnUpstreamSilentPastTheIdleLimitGetsA500OrAnAbortedUpload) {
    struct Case {
        const char* what;
        const char* method;
        std::size_t size;
        const char* stall_line;
        const char* status;
    };
    const Case cases[] = {
        {"GET", "GET", 0, "GET ", "HTTP/1.1 500 Internal Server Error"},
        {"a native part", "PUT", 5 * MiB, "PUT /parts/1", "HTTP/1.1 502 Bad Gateway"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StallingBucket bucket(
            [&](const test::RawRequest& r) { return r.request_line().starts_with(c.stall_line); });
        start_at(bucket.server.url("/api/files/s3"), PonteLimits{.upstream_idle = 300ms});
        RawClient rclone(ponte_->url());
        std::string head = raw_request(
            c.method, "/docs/f", ponte_->secret().expose_copy(),
            c.size ? "Content-Length: " + std::to_string(c.size) + "\r\n" : std::string());
        rclone.send(head + std::string(c.size, 'x'));
        EXPECT_EQ(rclone.status_line(), c.status);
        EXPECT_TRUE(bucket.let_go.load() || eventually([&] { return bucket.let_go.load(); }));
        // The answer may reach rclone before its log line is written.
        EXPECT_TRUE(eventually([&] { return !log().empty(); }));
        auto lines = log();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("O servidor ficou sem responder por 300 ms"), std::string::npos)
            << lines[0];
        ponte_.reset();
        std::lock_guard lock(log_mutex_);
        log_.clear();
    }
}

TEST_F(NativeUploadTest, ABodyShorterThanDeclaredAbortsAndStillAnswers502) {
    start_native();
    RawClient rclone(ponte_->url());
    rclone.send(raw_request("PUT", "/docs/f", ponte_->secret().expose_copy(),
                            "Content-Length: 12582912\r\n") +
                pattern(6 * MiB));
    rclone.stop_sending();
    EXPECT_EQ(rclone.status_line(), "HTTP/1.1 502 Bad Gateway");
    auto all = seen();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().method, "DELETE");
    auto lines = log();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(texts::bridge::RCLONE_UPLOAD_UNREADABLE), std::string::npos)
        << lines[0];
}

}  // namespace
}  // namespace tarvo

namespace tarvo {
namespace {

// ---- releasing the bridge

TEST_F(PonteTest, ReleasingWaitsForARequestUnderWayAndLeavesNoThread) {
    std::atomic<bool> answered{false};
    FakeBucket bucket([&](const Seen&, LoopbackExchange& exchange) {
        std::this_thread::sleep_for(400ms);
        (void)exchange.respond(200, {}, "done");
        answered = true;
    });
    start(bucket);
    RawClient rclone(ponte_->url());
    rclone.send(raw_request("GET", "/docs/a", ponte_->secret().expose_copy()));
    ASSERT_TRUE(eventually([&] { return !bucket.seen().empty(); }));
    EXPECT_EQ(ponte_->requests_under_way(), 1u);

    ponte_.reset();
    // The release came back only after the request had its answer relayed and its thread ended.
    EXPECT_TRUE(answered.load());
    EXPECT_TRUE(nothing_held_by_bridge());
    EXPECT_EQ(rclone.status_line(), "HTTP/1.1 200 OK");
    EXPECT_NE(rclone.rest().find("done"), std::string::npos);
    EXPECT_TRUE(log().empty());
}

TEST_F(PonteTest, ReleasingCutsOffAClientThatNeverReadsAfterTheWaitLimit) {
    // More than the loopback buffers hold, so relaying blocks on the client that never reads.
    constexpr std::size_t size = 16 * MiB;
    FakeBucket bucket([&](const Seen&, LoopbackExchange& exchange) {
        LoopbackResponse answer;
        answer.content_length = size;
        if (!exchange.start_response(answer)) return;
        const std::string piece(MiB, 'x');
        for (std::size_t sent = 0; sent < size; sent += piece.size())
            if (!exchange.write_body(piece)) return;
        (void)exchange.finish();
    });
    PonteLimits limits;
    limits.release_wait = 300ms;
    start_at(bucket.origin() + "/api/files/s3", limits);
    RawClient rclone(ponte_->url());
    rclone.send(raw_request("GET", "/docs/big", ponte_->secret().expose_copy()));
    ASSERT_TRUE(eventually([&] { return !bucket.seen().empty(); }));
    std::this_thread::sleep_for(500ms);  // the relay fills the buffers and blocks
    ASSERT_EQ(ponte_->requests_under_way(), 1u);

    const auto before = std::chrono::steady_clock::now();
    ponte_.reset();
    const auto took = std::chrono::steady_clock::now() - before;
    // The wait limit and a cut that is seen within a fraction of a second, far below the 60 s
    // a stalled client would otherwise be given.
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 5s);
    EXPECT_TRUE(nothing_held_by_bridge());
    // The cut request is a failed request like any other: one log line.
    auto lines = log();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(texts::net::SERVER_ENDED_EXCHANGE), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace tarvo
