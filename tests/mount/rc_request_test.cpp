// One rc request: a connection that rclone closed while it was kept (the computer slept) is
// tried once more on a fresh one, and what still fails is told in the user's language.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>

#include "../net/test_server.h"
#include "mount/drive_mount.h"
#include "texts/drive.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;
using test::Connection;
using test::RawRequest;
using test::TestServer;

constexpr std::string_view STATS = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}";

HttpClientSettings rc_settings(std::chrono::milliseconds limit) {
    return HttpClientSettings{.user_agent = std::nullopt,
                              .max_redirects = 0,
                              .total_timeout = limit,
                              .proxy = ProxyMode::None};
}

HttpRequest stats_request(const TestServer& server) {
    return HttpRequest{.method = "POST", .url = server.url("/vfs/stats"), .body = as_bytes("{}")};
}

// What a connection that died while it was kept gives a request: no HTTP answer, then the end
// (every client fails on it at once, and none tries again by itself).
constexpr std::string_view BROKEN = "\x15\x03\x01\x00\x02\x02\x28\r\n\r\n";

// Answers the first request of every connection; a later request on a kept connection finds
// it broken.
class StaleAfterFirst {
  public:
    void operator()(Connection& c, const RawRequest&) {
        int seen = 0;
        {
            std::lock_guard lock(mutex_);
            seen = ++requests_[&c];
        }
        if (seen == 1) {
            c.write(STATS);
            return;
        }
        c.write(BROKEN);
        c.close();
    }

  private:
    std::mutex mutex_;
    std::map<Connection*, int> requests_;
};

TEST(RcRequest, AStaleConnectionIsTriedOnceMoreOnAFreshOne) {
#ifdef _WIN32
    GTEST_SKIP() << "Wine's WinHTTP keeps one connection pool for the whole process, so a new "
                    "client is no fresh connection there (Windows keeps one pool per session)";
#endif
    StaleAfterFirst stale;
    TestServer server([&](Connection& c, const RawRequest& r) { stale(c, r); });
    const auto settings = rc_settings(3s);
    auto client = make_http_client(settings).value();
    for (int poll = 0; poll < 3; ++poll) {
        auto response = send_rc_request(client, settings, stats_request(server));
        ASSERT_TRUE(response.has_value()) << poll << ": " << response.error().full_form();
        EXPECT_EQ((*response)->status, 200);
        auto body = read_body_up_to(**response, 100);
        ASSERT_TRUE(body.has_value());
    }
}

TEST(RcRequest, WhatStillFailsIsToldInTheUsersLanguage) {
    struct Case {
        const char* name;
        TestServer::Handler handler;
        std::chrono::milliseconds limit;
        std::size_t tries;
    };
    const Case cases[] = {
        {"every connection broken",
         [](Connection& c, const RawRequest&) {
             c.write(BROKEN);
             c.close();
         },
         3s, 2},
        // A hung rclone costs the limit once, not twice.
        {"no answer within the limit", [](Connection& c, const RawRequest&) { c.stall(); }, 500ms,
         1},
    };
    for (const auto& k : cases) {
        TestServer server(k.handler);
        const auto settings = rc_settings(k.limit);
        auto client = make_http_client(settings).value();
        auto response = send_rc_request(client, settings, stats_request(server));
        ASSERT_FALSE(response.has_value()) << k.name;
        EXPECT_EQ(response.error().short_form(), texts::drive::RC_UNANSWERED) << k.name;
        EXPECT_GT(response.error().chain().size(), 1u) << k.name << ": the client's text below";
        EXPECT_EQ(server.requests().size(), k.tries) << k.name;
    }
}

}  // namespace
}  // namespace tarvo
