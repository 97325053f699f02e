// The HTTP client against local servers that answer with canned bytes and record what they
// received. Runs in both builds (libcurl on Linux, WinHTTP under Wine).

#include "net/http_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_server.h"
#include "texts/net.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;
using test::Connection;
using test::RawRequest;
using test::TestServer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

#ifdef _WIN32
// Wine's sockets are slow: keep volumes small there.
constexpr std::size_t LARGE_BODY = 16u << 20;
#else
// 64u << 20 is 64 MiB (67,108,864 bytes) and 16u << 20 is 16 MiB. The streaming test checks that
// fewer than half of these bytes were written while nobody read. That only means something if half
// the body is far larger than what socket and client buffers can hold.
constexpr std::size_t LARGE_BODY = 64u << 20;
#endif

// A null value removes the variable. On Windows, `_putenv_s` with an empty string also removes it,
// so both branches give the same result: the variable is gone, not set to an empty value.
void set_env(const char* name, const char* value) {
#ifdef _WIN32
    _putenv_s(name, value ? value : "");
#else
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
#endif
}

// Clears the proxy variables for a test and restores nothing: tests own the environment.
struct CleanProxyEnvironment {
    // Clearing here means the client a test builds never sees proxy settings left in the process
    // by the shell or by an earlier test.
    CleanProxyEnvironment() { clear(); }
    // Clearing again on destruction keeps a variable set by one proxy test from reaching the next
    // test, which runs in the same process.
    ~CleanProxyEnvironment() { clear(); }
    // Static, so a test can reset the variables between rounds of a loop while its fixture is
    // still alive, as the proxy-variable test does before each name.
    static void clear() {
        // Both letter cases are cleared because outside Windows they are separate variables, and
        // the lower-case test sets both to different proxies.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                 "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
            set_env(name, nullptr);
    }
};

// `EXPECT` rather than `ASSERT`, because gtest's fatal assertions only work in functions returning
// void. The library's full text goes into the failure message.
std::unique_ptr<HttpClient> client(HttpClientSettings settings = {}) {
    auto made = make_http_client(settings);
    EXPECT_TRUE(made.has_value()) << made.error().full_form();
    return std::move(*made);
}

// Returns null on failure after recording the error text, so callers follow with
// `ASSERT_TRUE(response)` and stop the test there.
std::unique_ptr<HttpResponse> send_ok(HttpClient& http, const HttpRequest& request) {
    auto response = http.send(request);
    EXPECT_TRUE(response.has_value()) << response.error().full_form();
    if (!response) return nullptr;
    return std::move(*response);
}

// Reads at most 1 MiB (1 << 20). On failure the error is recorded and an empty string is returned,
// which also makes any following comparison fail.
std::string body_text(HttpResponse& response) {
    auto body = read_body_up_to(response, 1 << 20);
    EXPECT_TRUE(body.has_value()) << body.error().full_form();
    return body ? std::string(as_text(*body)) : std::string();
}

// Every test in this file, and in `ProxyTest` through inheritance, starts and ends with no proxy
// variables set, because the fixture owns a `CleanProxyEnvironment`.
class HttpClientTest : public ::testing::Test {
  protected:
    CleanProxyEnvironment env_;
};

// The server records the raw request, so this checks the bytes on the wire, not what the client
// claims to have sent.
TEST_F(HttpClientTest, SendsMethodUrlHeadersAndBodyExactly) {
    TestServer server(TestServer::canned("HTTP/1.1 204 No Content\r\n\r\n"));
    struct Case {
        std::optional<std::string> user_agent;
        std::string method;
        std::string target;
        std::string body;
    };
    // The paths hold %2F and %20, and dot segments already resolved by the URL serializer;
    // the transport must not touch any of it.
    const std::vector<Case> cases = {
        {"TarvoDrive/0.1.4", "POST", "/files/a%2Fb%20c/d.txt?x=%20y&z=%2F",
         std::string("a\0b\r\nc", 6)},
        {std::nullopt, "PUT", "/bucket/%2E%2E/k%20ey?uploadId=1&partNumber=2", "body"},
        {std::nullopt, "DELETE", "/a/..%2F/b", ""},
        {"ua", "GET", "/%7Euser/./x", ""},
    };
    auto http = client();
    for (const auto& c : cases) {
        HttpRequest request;
        request.method = c.method;
        // The target is appended to the server's address unchanged. The request line the server
        // sees must therefore equal it byte for byte, percent escapes and dot segments included.
        request.url = server.url(c.target);
        // Mixed-case names, an empty value and a value with an inner space. The check below wants
        // all four back in this order and spelling.
        request.headers = {{"X-First", "1"},
                           {"content-type", "text/plain"},
                           {"X-Empty", ""},
                           {"x-amz-meta-a", "b c"}};
        // The first body is built with an explicit length of 6 so its NUL and CRLF survive. It
        // must arrive as exactly 6 bytes, with `Content-Length: 6`.
        request.body = as_bytes(c.body);
        HttpClientSettings settings;
        settings.user_agent = c.user_agent;
        // A client per case because the user agent is a client setting, not a request field.
        auto response = send_ok(*client(settings), request);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 204);
    }
    // Each send completes before the next starts, so the recorded requests are in case order and
    // `seen[i]` belongs to `cases[i]`.
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        const auto& r = seen[i];
        SCOPED_TRACE(c.target);
        EXPECT_EQ(r.request_line(), c.method + " " + c.target + " HTTP/1.1");
        EXPECT_EQ(r.body, c.body);
        // When the setting is `nullopt`, the header must be absent altogether: the client adds no
        // user agent of its own.
        EXPECT_EQ(r.header("User-Agent"), c.user_agent);
        EXPECT_EQ(r.header("Host"), "127.0.0.1:" + std::to_string(server.port()));
        // With an empty body, GET and DELETE may either omit Content-Length or send 0.
        // `value_or("0")` accepts both.
        if (c.method == "GET" || c.method == "DELETE") {
            EXPECT_EQ(r.header("Content-Length").value_or("0"), "0");
        } else {
            // PUT and POST always declare the length, even when it is zero, as with the
            // DELETE-like empty body test further down.
            EXPECT_EQ(r.header("Content-Length"), std::to_string(c.body.size()));
        }
        // The length is known up front, so neither chunked encoding nor a 100-continue handshake
        // may appear.
        EXPECT_EQ(r.header("Transfer-Encoding"), std::nullopt);
        EXPECT_EQ(r.header("Expect"), std::nullopt);
        // The caller's headers keep their order, names and values.
        std::vector<std::string> ours;
        for (const auto& line : r.header_lines()) {
            // The name is everything before the first colon. Transport-added headers such as Host
            // are filtered out by the name check below.
            std::string name = line.substr(0, line.find(':'));
            // WinHTTP writes an empty value as "Name: ": the same header.
            if (name == "X-First" || name == "content-type" || name == "X-Empty" ||
                name == "x-amz-meta-a")
                ours.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
        }
        // Trailing spaces are trimmed with `find_last_not_of(' ') + 1`, so "X-Empty: " becomes
        // "X-Empty:" while "X-First: 1" is unchanged.
        EXPECT_THAT(ours, ElementsAre("X-First: 1", "content-type: text/plain",
                                      "X-Empty:", "x-amz-meta-a: b c"));
    }
}

// No body field is given at all. The client must still declare length 0 and must not invent a
// Content-Type.
TEST_F(HttpClientTest, EmptyPostAndPutDeclareZeroLength) {
    TestServer server(TestServer::canned("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
    auto http = client();
    for (const char* method : {"POST", "PUT"}) {
        HttpRequest request{.method = method, .url = server.url("/empty")};
        auto response = send_ok(*http, request);
        ASSERT_TRUE(response);
    }
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    for (const auto& r : seen) {
        EXPECT_EQ(r.header("Content-Length"), "0") << r.head;
        EXPECT_EQ(r.header("Content-Type"), std::nullopt) << r.head;
    }
}

TEST_F(HttpClientTest, LargeRequestBodyIsSentWholeWithoutAskingToContinue) {
    TestServer server(TestServer::canned("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
    // 3 MiB with a byte pattern that changes every position, so a dropped, doubled or shifted byte
    // makes the final comparison fail.
    std::string body(3u << 20, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 13 % 256);
    auto http = client();
    for (const char* method : {"PUT", "POST"}) {
        auto response = send_ok(
            *http, {.method = method, .url = server.url("/upload"), .body = as_bytes(body)});
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 200);
    }
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    for (const auto& r : seen) {
        EXPECT_EQ(r.header("Content-Length"), std::to_string(body.size()));
        // No Expect header means the client does not wait for a 100 Continue before sending the
        // body.
        EXPECT_EQ(r.header("Expect"), std::nullopt);
        // `EXPECT_TRUE` on `==` instead of `EXPECT_EQ`, so a failure does not print two 3 MiB
        // strings.
        EXPECT_TRUE(r.body == body);
    }
}

TEST_F(HttpClientTest, BodyOutlivesTheCallerWhenTheServerAnswersEarly) {
    // The server sends the answer's head on the request's head alone, waits, and only then
    // takes the body: the client must keep sending the original bytes after send() returned.
    std::string received;
    std::mutex received_mutex;
    TestServer server(
        [&](Connection& c, const RawRequest& r) {
            c.write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n");
            // 300 ms in which the client holds the response and the test below overwrites and
            // frees its own copy of the body.
            std::this_thread::sleep_for(300ms);
            // Reads exactly the declared length. A missing header would read nothing and make the
            // final comparison fail.
            std::string body = c.read_exact(std::stoull(r.header("Content-Length").value_or("0")));
            {
                std::lock_guard lock(received_mutex);
                received = std::move(body);
            }
            c.write("ok");
        },
        false);
    // Larger than the socket buffers hold.
    std::string original(16u << 20, '\0');
    for (std::size_t i = 0; i < original.size(); ++i) original[i] = static_cast<char>(i * 31 % 256);
    // A copy: `original` stays intact for the comparison while `body`, the buffer handed to the
    // request, is destroyed.
    std::string body = original;
    auto http = client();
    auto response =
        send_ok(*http, {.method = "PUT", .url = server.url("/early"), .body = as_bytes(body)});
    ASSERT_TRUE(response);
    // If the client still pointed at the caller's buffer instead of owning its bytes, the server
    // would receive 'X's or freed memory.
    std::fill(body.begin(), body.end(), 'X');
    body = std::string();
    // The "ok" is written only after the server has read the whole upload, so this read waits for
    // the upload to finish.
    EXPECT_EQ(body_text(*response), "ok");
    // Response, client and server are released in this order, so the handler has finished and
    // `received` holds its final value before it is compared.
    response.reset();
    http.reset();
    server.stop();
    std::lock_guard lock(received_mutex);
    EXPECT_TRUE(received == original) << "received " << received.size() << " bytes";
}

// No server listens; each request must be refused by the client itself. The cases are a space in
// the method, CRLF in a header value, a space in a header name, a non-HTTP scheme, and user info
// in the URL.
TEST_F(HttpClientTest, RefusesRequestsThatWouldChangeTheWireFormat) {
    auto http = client();
    const std::vector<HttpRequest> bad = {
        {.method = "GET X", .url = "http://127.0.0.1:9/"},
        {.method = "GET", .url = "http://127.0.0.1:9/", .headers = {{"X-A", "b\r\nInjected: 1"}}},
        {.method = "GET", .url = "http://127.0.0.1:9/", .headers = {{"Bad Name", "x"}}},
        {.method = "GET", .url = "ftp://127.0.0.1/"},
        {.method = "GET", .url = "http://user:pw@127.0.0.1:9/"},
    };
    for (const auto& request : bad) {
        auto response = http->send(request);
        EXPECT_FALSE(response.has_value()) << request.method << " " << request.url;
    }
}

// Duplicate headers must stay separate entries, and names keep their original case and arrival
// order.
TEST_F(HttpClientTest, ResponseHeadInOrderAndDeclaredLength) {
    TestServer server(TestServer::canned(
        "HTTP/1.1 201 Quite Created\r\nX-B: 2\r\nx-a: 1\r\nSet-Thing: one\r\nSet-Thing: two\r\n"
        "Content-Length: 5\r\nETag: \"e\"\r\n\r\nhello"));
    auto http = client();
    auto response = send_ok(*http, {.url = server.url("/h")});
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 201);
    // The reason phrase is kept as sent, not replaced by the standard text for 201.
    EXPECT_EQ(response->reason, "Quite Created");
    std::vector<HttpHeader> expected = {{"X-B", "2"},
                                        {"x-a", "1"},
                                        {"Set-Thing", "one"},
                                        {"Set-Thing", "two"},
                                        {"Content-Length", "5"},
                                        {"ETag", "\"e\""}};
    EXPECT_EQ(response->headers, expected);
    EXPECT_EQ(response->content_length, 5u);
    // Lookup by name ignores case: "x-b" finds "X-B".
    EXPECT_EQ(response->header("x-b"), "2");
    EXPECT_EQ(body_text(*response), "hello");
}

// The chunk extension ";ext=1" is ignored, the one-byte chunk supplies the space, and the trailer
// after the zero chunk is dropped. That gives "hello" + " " + "world!".
TEST_F(HttpClientTest, ChunkedAnswerHasNoDeclaredLengthAndArrivesWhole) {
    TestServer server(
        TestServer::canned("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                           "5\r\nhello\r\n1;ext=1\r\n \r\n6\r\nworld!\r\n0\r\nTrailer: x\r\n\r\n"));
    auto http = client();
    auto response = send_ok(*http, {.url = server.url("/chunked")});
    ASSERT_TRUE(response);
    // Chunked answers carry no Content-Length, so there is no declared length to report.
    EXPECT_EQ(response->content_length, std::nullopt);
    EXPECT_EQ(body_text(*response), "hello world!");
}

TEST_F(HttpClientTest, HeadKeepsTheDeclaredLengthOfAHugeBody) {
    TestServer server(
        TestServer::canned("HTTP/1.1 200 OK\r\nContent-Length: 1073741824\r\nETag: \"x\"\r\n\r\n"));
    auto http = client();
    auto response = send_ok(*http, {.method = "HEAD", .url = server.url("/big")});
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    // 1073741824 bytes (1 GiB) are declared, but a HEAD answer has no body, so the first read must
    // return 0 at once.
    EXPECT_EQ(response->content_length, 1073741824u);
    std::uint8_t byte[16];
    auto got = response->read(byte);
    ASSERT_TRUE(got.has_value()) << got.error().full_form();
    EXPECT_EQ(*got, 0u);
    // The connection stays usable: the client did not wait for a gigabyte.
    auto again = send_ok(*http, {.method = "HEAD", .url = server.url("/big")});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->content_length, 1073741824u);
}

// The body is exactly 10 bytes. A limit of 10 accepts it, and a limit of 9 fails with a message
// naming the limit.
TEST_F(HttpClientTest, ReadBodyUpToRefusesOneByteTooMany) {
    TestServer server(
        TestServer::canned("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789"));
    auto http = client();
    // A fresh request each round, since the previous body has been consumed.
    for (std::size_t limit : {10u, 9u}) {
        auto response = send_ok(*http, {.url = server.url("/ten")});
        ASSERT_TRUE(response);
        auto body = read_body_up_to(*response, limit);
        if (limit == 10) {
            ASSERT_TRUE(body.has_value()) << body.error().full_form();
            EXPECT_EQ(as_text(*body), "0123456789");
        } else {
            ASSERT_FALSE(body.has_value());
            EXPECT_THAT(body.error().full_form(), HasSubstr("9 bytes"));
        }
    }
}

// A chain of redirects: /r/N answers 302 to /r/N-1 and /r/0 answers 200.
TestServer::Handler redirect_chain() {
    // For "GET /r/2 HTTP/1.1": after the first space the text is "/r/2 HTTP/1.1", cutting at the
    // next space leaves "/r/2", and `substr(3)` skips "/r/" to give 2.
    return [](Connection& c, const RawRequest& r) {
        std::string line = r.request_line();
        std::string target = line.substr(line.find(' ') + 1);
        target = target.substr(0, target.find(' '));
        int n = std::stoi(target.substr(3));
        if (n == 0) {
            c.write("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone");
        } else {
            c.write("HTTP/1.1 302 Found\r\nLocation: /r/" + std::to_string(n - 1) +
                    "\r\nContent-Length: 7\r\n\r\nmove on");
        }
    };
}

// A chain of 2 needs two follows. So a maximum of 0 returns the 302 itself, 2 or 3 reach "done",
// and 1 fails. Chain 10 with a maximum of 10 sits exactly at the limit.
TEST_F(HttpClientTest, RedirectsNeverFollowedOrFollowedUpToTheLimit) {
    TestServer server(redirect_chain());
    struct Case {
        int max_redirects;
        int chain;
        int status;  // 0: a failure
        std::string body;
    };
    const std::vector<Case> cases = {
        {0, 2, 302, "move on"}, {3, 2, 200, "done"},   {2, 2, 200, "done"},
        {1, 2, 0, ""},          {10, 10, 200, "done"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("max " + std::to_string(c.max_redirects) + " chain " +
                     std::to_string(c.chain));
        HttpClientSettings settings;
        settings.max_redirects = c.max_redirects;
        // A client per case because the redirect limit is a client setting.
        auto http = client(settings);
        auto response = http->send({.url = server.url("/r/" + std::to_string(c.chain))});
        if (c.status == 0) {
            EXPECT_FALSE(response.has_value());
            continue;
        }
        ASSERT_TRUE(response.has_value()) << response.error().full_form();
        EXPECT_EQ((*response)->status, c.status);
        if (c.status == 302) {
            // With redirects off, the caller gets the 302 untouched: its relative Location and its
            // own body "move on".
            EXPECT_EQ((*response)->header("Location"), "/r/1");
        }
        EXPECT_EQ(body_text(**response), c.body);
    }
}

TEST_F(HttpClientTest, ConnectTimeLimit) {
    // A listener whose accept queue is full and never served: the handshake gets no answer.
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor full(io);
    boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), 0);
    full.open(endpoint.protocol());
    full.bind(endpoint);
    // The smallest backlog, and nothing ever accepts, so a few pending handshakes leave no room
    // for the client's.
    full.listen(0);
    auto port = full.local_endpoint().port();
    std::vector<std::unique_ptr<boost::asio::ip::tcp::socket>> fillers;
    for (int i = 0; i < 8; ++i) {
        // Started and never waited for: the handshakes fill the queue.
        auto s = std::make_unique<boost::asio::ip::tcp::socket>(io);
        s->async_connect({endpoint.address(), port}, [](const boost::system::error_code&) {});
        fillers.push_back(std::move(s));
    }
    // Gives the filler handshakes time to take the queue before the client tries.
    std::this_thread::sleep_for(200ms);

    HttpClientSettings settings;
    settings.connect_timeout = 500ms;
    auto http = client(settings);
    auto start = std::chrono::steady_clock::now();
    auto response = http->send({.url = "http://127.0.0.1:" + std::to_string(port) + "/"});
    auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(response.has_value());
    // At least 400 ms allows for timer slack below the 500 ms limit. The 20 s bound is far below
    // what an unlimited connect would wait.
    EXPECT_GE(elapsed, 400ms);
    EXPECT_LT(elapsed, 20s) << "the connect limit was not applied";
}

TEST_F(HttpClientTest, WholeRequestLimitCoversTheHeadAndTheBody) {
    TestServer silent([](Connection& c, const RawRequest&) { c.stall(); });
    TestServer slow_body([](Connection& c, const RawRequest&) {
        c.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nfirst part");
        c.stall();
    });
    HttpClientSettings settings;
    settings.total_timeout = 1s;
    auto http = client(settings);

    auto start = std::chrono::steady_clock::now();
    // The head never arrives, so the one-second limit ends `send()` itself.
    auto head = http->send({.url = silent.url("/")});
    EXPECT_FALSE(head.has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);

    start = std::chrono::steady_clock::now();
    // Here the head arrives in time and `send()` succeeds. The limit still covers the read,
    // because the 90 missing body bytes never come.
    auto response = send_ok(*http, {.url = slow_body.url("/")});
    ASSERT_TRUE(response);
    auto body = read_body_up_to(*response, 1000);
    EXPECT_FALSE(body.has_value()) << "a stalled body must end at the deadline";
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);

    // A per-request limit replaces the client's; a client without a limit waits.
    HttpClientSettings unlimited;
    // Default settings carry no total limit.
    auto patient = client(unlimited);
    TestServer late([](Connection& c, const RawRequest&) {
        // 1.5 s is longer than the other client's 1 s limit. Success shows that this client has no
        // limit, and the 300 ms request below shows that a request's own limit applies.
        std::this_thread::sleep_for(1500ms);
        c.write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    });
    auto answered = send_ok(*patient, {.url = late.url("/")});
    ASSERT_TRUE(answered);
    EXPECT_EQ(body_text(*answered), "ok");
    auto cut = patient->send({.url = late.url("/"), .total_timeout = 300ms});
    EXPECT_FALSE(cut.has_value());
}

TEST_F(HttpClientTest, IdleLimitEndsASilentServerButNotASlowSteadyOne) {
    TestServer silent([](Connection& c, const RawRequest&) { c.stall(); });
    TestServer stops_midway([](Connection& c, const RawRequest&) {
        c.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nfirst part");
        c.stall();
    });
    // 40 bytes in four writes 250 ms apart: about a second in all, but each gap is well below the
    // 1000 ms idle limit.
    TestServer steady([](Connection& c, const RawRequest&) {
        c.write("HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n");
        for (int i = 0; i < 4; ++i) {
            std::this_thread::sleep_for(250ms);
            c.write("0123456789");
        }
    });
    HttpClientSettings settings;
    settings.idle_timeout = 1000ms;
    auto http = client(settings);

    auto head = http->send({.url = silent.url("/")});
    ASSERT_FALSE(head.has_value());
    // The user-facing text gives the idle limit in whole seconds: 1000 ms shows as "1 s".
    EXPECT_EQ(head.error().full_form(), "O servidor ficou sem responder por 1 s");

    auto response = send_ok(*http, {.url = stops_midway.url("/")});
    ASSERT_TRUE(response);
    auto body = read_body_up_to(*response, 1000);
    ASSERT_FALSE(body.has_value());
    // An idle stall in the middle of the body fails the read with the same text as a stall before
    // the head.
    EXPECT_EQ(body.error().full_form(), "O servidor ficou sem responder por 1 s");

    // A second in all, but never more than a quarter of it without a byte.
    auto slow = send_ok(*http, {.url = steady.url("/")});
    ASSERT_TRUE(slow);
    EXPECT_EQ(body_text(*slow), "0123456789012345678901234567890123456789");
}

TEST_F(HttpClientTest, AnAbandonedRequestEndsWhileTheServerIsSilent) {
#ifdef _WIN32
    GTEST_SKIP() << "Wine does not end a blocked WinHTTP call when another thread closes its "
                    "handle (Windows does)";
#endif
    TestServer silent([](Connection& c, const RawRequest&) { c.stall(); });
    auto http = client();
    auto start = std::chrono::steady_clock::now();
    std::atomic<int> asked{0};
    // The client polls this callback while it waits. Here it asks to give up after 500 ms, and the
    // counter shows the callback was consulted at all.
    auto response = http->send({.url = silent.url("/"), .abandoned = [&] {
                                    ++asked;
                                    return std::chrono::steady_clock::now() - start > 500ms;
                                }});
    ASSERT_FALSE(response.has_value());
    // Giving up is reported with its own fixed text, not as a timeout or a transport failure.
    EXPECT_EQ(response.error().full_form(), texts::net::ABANDONED);
    EXPECT_GT(asked.load(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST_F(HttpClientTest, AStreamedBodyGoesOutWithItsLength) {
    TestServer server(TestServer::canned("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
    auto http = client();
    const std::size_t size = 3u << 20;
    std::size_t given = 0;
    auto source = [&](std::span<std::uint8_t> into) -> Result<std::size_t> {
        // Small, uneven pieces.
        std::size_t n = std::min<std::size_t>(into.size(), 1000 + given % 7000);
        // Each byte's value depends on its absolute offset, so the check below can compare byte i
        // against i % 253 regardless of how the pieces were cut.
        for (std::size_t i = 0; i < n; ++i) into[i] = static_cast<std::uint8_t>((given + i) % 253);
        given += n;
        return n;
    };
    auto response = send_ok(
        *http,
        {.method = "PUT", .url = server.url("/up"), .body_source = HttpBodySource{size, source}});
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Content-Length"), std::to_string(size));
    ASSERT_EQ(requests[0].body.size(), size);
    bool intact = true;
    for (std::size_t i = 0; i < size; ++i)
        intact = intact && static_cast<std::uint8_t>(requests[0].body[i]) == i % 253;
    EXPECT_TRUE(intact);

    // A source that fails ends the request with its failure.
    auto failing = http->send(
        {.method = "PUT",
         .url = server.url("/up"),
         .body_source = HttpBodySource{size, [](std::span<std::uint8_t>) -> Result<std::size_t> {
                                           // The source's error text must come back as the
                                           // request's full error, unchanged.
                                           return fail("the source broke");
                                       }}});
    ASSERT_FALSE(failing.has_value());
    EXPECT_EQ(failing.error().full_form(), "the source broke");
}

TEST_F(HttpClientTest, CredentialsNeverFollowARedirectToAnotherOrigin) {
    TestServer other(TestServer::canned("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nother"));
    // `/same` redirects with 307 to a relative `/final` on this server. `/cross` redirects to an
    // absolute URL on the other server. Anything else answers "same".
    TestServer first([&](Connection& c, const RawRequest& r) {
        std::string line = r.request_line();
        if (line.find(" /same ") != std::string::npos)
            c.write(
                "HTTP/1.1 307 Temporary Redirect\r\nLocation: /final\r\nContent-Length: 0\r\n\r\n");
        else if (line.find(" /cross ") != std::string::npos)
            c.write("HTTP/1.1 307 Temporary Redirect\r\nLocation: " + other.url("/final") +
                    "\r\nContent-Length: 0\r\n\r\n");
        else
            c.write("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nsame");
    });
    HttpClientSettings settings;
    settings.max_redirects = 10;
    auto http = client(settings);
    // The Authorization header may follow a redirect only within the same origin. Other caller
    // headers always follow.
    const std::vector<HttpHeader> headers = {{"Authorization", "AWS4-HMAC-SHA256 Signature=s3cr3t"},
                                             {"x-amz-meta-kept", "yes"}};
    auto same = send_ok(*http, {.method = "PUT", .url = first.url("/same"), .headers = headers});
    ASSERT_TRUE(same);
    EXPECT_EQ(body_text(*same), "same");
    auto cross = send_ok(*http, {.method = "PUT", .url = first.url("/cross"), .headers = headers});
    ASSERT_TRUE(cross);
    EXPECT_EQ(body_text(*cross), "other");

    auto at_first = first.requests();
    // Three requests reached this server: `/same`, the redirected `/final`, and `/cross`. Entry 1
    // is therefore the same-origin follow-up.
    ASSERT_EQ(at_first.size(), 3u);
    // A 307 keeps the method, so the follow-up is still a PUT.
    EXPECT_EQ(at_first[1].request_line(), "PUT /final HTTP/1.1");
    EXPECT_EQ(at_first[1].header("Authorization"), "AWS4-HMAC-SHA256 Signature=s3cr3t");
    auto at_other = other.requests();
    ASSERT_EQ(at_other.size(), 1u);
    EXPECT_EQ(at_other[0].request_line(), "PUT /final HTTP/1.1");
    // The cross-origin request lost its credentials but kept the metadata header checked next.
    EXPECT_EQ(at_other[0].header("Authorization"), std::nullopt);
    EXPECT_EQ(at_other[0].header("x-amz-meta-kept"), "yes");
}

TEST_F(HttpClientTest, LargeBodyIsStreamedWithTheServerHeldBack) {
    std::atomic<std::size_t> written{0};
    TestServer server([&](Connection& c, const RawRequest&) {
        boost::system::error_code ec;
        // A small server send buffer limits how much the kernel can absorb on that side. The error
        // is ignored because the option only tightens the measurement.
        c.socket().set_option(boost::asio::socket_base::send_buffer_size(64 * 1024), ec);
        c.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(LARGE_BODY) + "\r\n\r\n");
        std::string piece(64 * 1024, '\0');
        for (std::size_t sent = 0; sent < LARGE_BODY; sent += piece.size()) {
            for (std::size_t i = 0; i < piece.size(); ++i)
                piece[i] = static_cast<char>((sent + i) * 7 % 251);
            // `write` fails once the client side is gone, which ends the handler.
            if (!c.write(piece)) return;
            written += piece.size();
        }
    });
    auto http = client();
    auto response = send_ok(*http, {.url = server.url("/large")});
    ASSERT_TRUE(response);
    EXPECT_EQ(response->content_length, LARGE_BODY);
    // While nobody reads, only socket and client buffers fill up: the body is not gathered.
    std::this_thread::sleep_for(1s);
    // After a second with no reads, less than half the body has been written (under 32 MiB of 64
    // MiB on Linux). That shows the client does not pull the body into memory ahead of the reader.
    EXPECT_LT(written.load(), LARGE_BODY / 2);

    // Reads until a read returns 0, which marks the end of the body. The offset pattern is checked
    // along the way.
    std::vector<std::uint8_t> piece(65536);
    std::size_t total = 0;
    bool intact = true;
    while (true) {
        auto got = response->read(piece);
        ASSERT_TRUE(got.has_value()) << got.error().full_form();
        if (*got == 0) break;
        for (std::size_t i = 0; i < *got; ++i)
            intact = intact && piece[i] == static_cast<std::uint8_t>((total + i) * 7 % 251);
        total += *got;
    }
    EXPECT_EQ(total, LARGE_BODY);
    EXPECT_TRUE(intact);
}

TEST_F(HttpClientTest, DroppingAResponseAbandonsItsBody) {
    TestServer server([](Connection& c, const RawRequest& r) {
        if (r.request_line().starts_with("GET /endless")) {
            c.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
            // The server writes chunks until a write fails, which happens only after the client
            // side has closed the connection.
            while (c.write("4\r\nmore\r\n")) {
            }
            c.close();
        } else {
            c.write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        }
    });
    auto http = client();
    {
        auto response = send_ok(*http, {.url = server.url("/endless")});
        ASSERT_TRUE(response);
        std::uint8_t piece[100];
        // One read starts the body. The response is then dropped at the end of the scope with the
        // body endless.
        ASSERT_TRUE(response->read(piece).has_value());
    }
    // This succeeds only if dropping the response did not try to drain the endless body.
    auto next = send_ok(*http, {.url = server.url("/after")});
    ASSERT_TRUE(next);
    EXPECT_EQ(body_text(*next), "ok");
}

TEST_F(HttpClientTest, ManyThreadsShareOneClient) {
    TestServer server([](Connection& c, const RawRequest& r) {
        // `substr(4)` skips "GET ", and the path found is echoed back as the body.
        std::string target = r.request_line().substr(4);
        target = target.substr(0, target.find(' '));
        c.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(target.size()) + "\r\n\r\n" +
                target);
    });
    auto http = client();
    std::atomic<int> right{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                std::string target = "/t" + std::to_string(t) + "/" + std::to_string(i);
                auto response = http->send({.url = server.url(target)});
                if (!response) continue;
                auto body = read_body_up_to(**response, 100);
                if (body && as_text(*body) == target) ++right;
            }
        });
    }
    for (auto& t : threads) t.join();
    // Six threads times five requests is 30. Each success means a thread got the echo of its own
    // path, so answers were never crossed between threads.
    EXPECT_EQ(right.load(), 30);
}

TEST_F(HttpClientTest, AHeadComesBeforeAFailureOfTheBodyThatArrivedWithIt) {
    // The whole answer, cut after a few bytes of its body, arrives at once: the head is still
    // delivered (its declared length can be judged), and the cut comes with the body.
    TestServer server([](Connection& c, const RawRequest&) {
        // The answer declares 100000 bytes, sends 5, then closes.
        c.write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nabcde");
        c.close();
    });
    auto http = client();
    // Whether the end is seen in the same step as the head depends on timing: several rounds.
    for (int round = 0; round < 20; ++round) {
        auto response = http->send({.url = server.url("/cut")});
        // The head must be delivered even when the close arrives together with it. The failure
        // belongs to the body read that follows.
        ASSERT_TRUE(response.has_value()) << round << ": " << response.error().full_form();
        EXPECT_EQ((*response)->status, 200);
        EXPECT_EQ((*response)->content_length, 100000u);
#ifndef _WIN32
        // Wine's WinHTTP ends such a body as if it were complete.
        EXPECT_FALSE(read_body_up_to(**response, 1 << 20).has_value());
#endif
    }
}

TEST_F(HttpClientTest, TransportFailureCarriesTheLibraryText) {
    // A port that was just free: the connection is refused.
    boost::asio::io_context io;
    // Binding port 0 gets a free port from the system. Closing the acceptor right after leaves
    // nothing listening there.
    boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    auto port = probe.local_endpoint().port();
    probe.close();
    auto http = client();
    auto response = http->send({.url = "http://127.0.0.1:" + std::to_string(port) + "/"});
    ASSERT_FALSE(response.has_value());
#ifdef _WIN32
    EXPECT_THAT(response.error().full_form(), HasSubstr("(os error 12029)"));
#else
    EXPECT_THAT(response.error().full_form(), HasSubstr("Failed to connect"));
#endif
}

// Each canned server answers with its own name, so the body returned by `fetch` tells which one
// the request reached.
class ProxyTest : public HttpClientTest {
  protected:
    TestServer origin_{TestServer::canned("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\norigin")};
    TestServer proxy_{TestServer::canned("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nproxy")};
    TestServer other_proxy_{
        TestServer::canned("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nother")};
    std::string proxy_address() const {
        return "http://127.0.0.1:" + std::to_string(proxy_.port());
    }

    // A new client per call with the given mode, built after the test has set the variables. An
    // empty string means the request failed.
    std::string fetch(ProxyMode mode, const std::string& url) {
        HttpClientSettings settings;
        settings.proxy = mode;
        auto response = send_ok(*client(settings), {.url = url});
        return response ? body_text(*response) : "";
    }
};

TEST_F(ProxyTest, HttpProxyVariableIsHonouredInEitherCase) {
    // The origin's name does not resolve: only the proxy can answer.
    const std::string url = "http://origin.invalid:8080/a%2Fb?q=1";
    for (const char* name : {"HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) {
        SCOPED_TRACE(name);
        // Cleared each round so exactly one variable names the proxy.
        CleanProxyEnvironment::clear();
        set_env(name, proxy_address().c_str());
        EXPECT_EQ(fetch(ProxyMode::FromEnvironment, url), "proxy");
    }
    auto seen = proxy_.requests();
    ASSERT_EQ(seen.size(), 4u);
    for (const auto& r : seen) {
        // Through a plain proxy, the request line carries the absolute URL with its escapes
        // intact, and Host names the origin with its port.
        EXPECT_EQ(r.request_line(), "GET " + url + " HTTP/1.1");
        EXPECT_EQ(r.header("Host"), "origin.invalid:8080");
    }
}

TEST_F(ProxyTest, SchemeVariableWinsOverAllProxy) {
    // ALL_PROXY points at the other proxy. Getting "proxy" back shows that HTTP_PROXY took
    // precedence for an http URL.
    set_env("ALL_PROXY", ("http://127.0.0.1:" + std::to_string(other_proxy_.port())).c_str());
    set_env("HTTP_PROXY", proxy_address().c_str());
    EXPECT_EQ(fetch(ProxyMode::FromEnvironment, "http://origin.invalid/x"), "proxy");
}

TEST_F(ProxyTest, HttpsGoesThroughATunnelOfTheHttpsProxy) {
    TestServer tunnel_refuser([](Connection& c, const RawRequest&) {
        c.write("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        c.close();
    });
    set_env("HTTP_PROXY", proxy_address().c_str());
    set_env("HTTPS_PROXY", ("http://127.0.0.1:" + std::to_string(tunnel_refuser.port())).c_str());
    HttpClientSettings settings;
    auto response = client(settings)->send({.url = "https://origin.invalid/secret?x=1"});
    // Accepts either a failure or any non-200 answer, since the tunnel was refused with 403.
    EXPECT_FALSE(response.has_value() && (*response)->status == 200);
    auto seen = tunnel_refuser.requests();
    ASSERT_GE(seen.size(), 1u);
    // Only host and port, with 443 as the default for https, reach the proxy. The path and query
    // stay inside the tunnel.
    EXPECT_EQ(seen[0].request_line(), "CONNECT origin.invalid:443 HTTP/1.1");
    // HTTP_PROXY is never used for an https URL.
    EXPECT_TRUE(proxy_.requests().empty());
}

#ifndef _WIN32
// Windows keeps one variable whatever its letter case.
TEST_F(ProxyTest, LowerCaseWinsOverUpperCase) {
    set_env("http_proxy", proxy_address().c_str());
    // Both cases are set to different proxies. Getting "proxy" back shows the lower-case variable
    // was used.
    set_env("HTTP_PROXY", ("http://127.0.0.1:" + std::to_string(other_proxy_.port())).c_str());
    EXPECT_EQ(fetch(ProxyMode::FromEnvironment, "http://origin.invalid/x"), "proxy");
}
#endif

TEST_F(ProxyTest, NoProxyListAndNoProxyClientGoDirect) {
    set_env("HTTP_PROXY", proxy_address().c_str());
    for (const char* list : {"127.0.0.1", "example.com, 127.0.0.0/8", "*"}) {
        SCOPED_TRACE(list);
        set_env("NO_PROXY", list);
        EXPECT_EQ(fetch(ProxyMode::FromEnvironment, origin_.url("/direct")), "origin");
    }
    set_env("NO_PROXY", "example.com,127.0.0.2");
    EXPECT_EQ(fetch(ProxyMode::FromEnvironment, origin_.url("/via")), "proxy");
    set_env("NO_PROXY", nullptr);
    // With the None mode, HTTP_PROXY, which is still set, is ignored.
    EXPECT_EQ(fetch(ProxyMode::None, origin_.url("/none")), "origin");
    EXPECT_EQ(proxy_.requests().size(), 1u);
    // The origin received the three list cases plus the None case. The proxy received only `/via`.
    EXPECT_EQ(origin_.requests().size(), 4u);
}

}  // namespace
}  // namespace tarvo
