#include "net/loopback_server.h"
#include "texts/net.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <array>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarvo {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Long enough never to end a healthy test, short enough to fail a hung one.
constexpr auto PATIENCE = 20s;

// A client that sees the server's exact bytes.
class RawClient {
  public:
    explicit RawClient(std::uint16_t port) : socket_(io_) {
        socket_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    }

    void send(std::string_view bytes) { asio::write(socket_, asio::buffer(bytes)); }

    boost::system::error_code try_send(std::string_view bytes) {
        boost::system::error_code error;
        asio::write(socket_, asio::buffer(bytes), error);
        return error;
    }

    std::string read_exact(std::size_t count) {
        while (pending_.size() < count && fill()) {
        }
        auto taken = pending_.substr(0, count);
        pending_.erase(0, taken.size());
        return taken;
    }

    // Everything until the server ends the connection.
    std::string read_to_end() {
        while (fill()) {
        }
        return std::exchange(pending_, {});
    }

  private:
    // False once the connection has ended. A server that goes quiet fails the test instead of
    // hanging it.
    bool fill() {
        char chunk[4096];
        boost::system::error_code error;
        std::size_t got = 0;
        bool done = false;
        socket_.async_read_some(asio::buffer(chunk),
                                [&](boost::system::error_code read_error, std::size_t count) {
                                    error = read_error;
                                    got = count;
                                    done = true;
                                });
        io_.restart();
        io_.run_for(PATIENCE);
        if (!done) {
            ADD_FAILURE() << "the server sent nothing more; so far: " << pending_;
            socket_.close();
            io_.restart();
            io_.run();
            return false;
        }
        pending_.append(chunk, got);
        return !error;
    }

    asio::io_context io_;
    tcp::socket socket_;
    std::string pending_;
};

LoopbackServer open_server(LoopbackOptions options = {}) {
    auto server = LoopbackServer::open(options);
    if (!server) throw std::runtime_error(server.error().full_form());
    return std::move(*server);
}

LoopbackExchange take(LoopbackServer& server) {
    auto exchange =
        server.next_for(std::chrono::duration_cast<std::chrono::milliseconds>(PATIENCE));
    if (!exchange) throw std::runtime_error("no request arrived");
    return std::move(*exchange);
}

// Shows a parameterised case by its `name` member in test output.
template <class Case>
requires requires(const Case& c) {
    std::string_view(c.name);
}
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

// Names parameterised cases after their `name` member.
struct CaseName {
    template <class Param>
    std::string operator()(const testing::TestParamInfo<Param>& case_info) const {
        return case_info.param.name;
    }
};

void expect_bytes(RawClient& client, const std::string& expected) {
    EXPECT_EQ(client.read_exact(expected.size()), expected);
}

std::string read_whole_body(LoopbackExchange& exchange, std::size_t piece = 4096) {
    std::string body;
    std::vector<char> buffer(piece);
    for (;;) {
        auto got = exchange.read_body(buffer);
        if (!got) throw std::runtime_error(got.error().full_form());
        if (*got == 0) return body;
        body.append(buffer.data(), *got);
    }
}

// --- binding and waiting ------------------------------------------------------------------

TEST(LoopbackBinding, ChosenPortIsReportedAndReachable) {
    auto server = open_server();
    ASSERT_NE(server.port(), 0);
    EXPECT_EQ(server.address(), "127.0.0.1:" + std::to_string(server.port()));

    RawClient client(server.port());
    client.send("GET /x HTTP/1.1\r\nHost: a\r\n\r\n");
    auto exchange = take(server);
    EXPECT_EQ(exchange.request().target, "/x");
}

TEST(LoopbackBinding, GivenPortIsBoundAndAPortInUseIsRefusedWithTheSystemText) {
    auto first = open_server();
    std::uint16_t port = first.port();

    auto second = LoopbackServer::open({.port = port});
    ASSERT_FALSE(second);
    const auto& chain = second.error().chain();
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0], texts::net::listen_failed(port));
    EXPECT_NE(chain[1].find("(os error "), std::string::npos) << chain[1];

    first = open_server();  // the old server goes away and frees its port
    auto again = LoopbackServer::open({.port = port});
    ASSERT_TRUE(again) << again.error().full_form();
    EXPECT_EQ(again->port(), port);
}

#ifdef _WIN32
TEST(LoopbackBinding, NoOtherSocketMayShareThePortEvenWithAddressReuse) {
    auto server = open_server();
    asio::io_context io;
    tcp::acceptor intruder(io);
    intruder.open(tcp::v4());
    // On Windows this option alone would let a second socket bind a port in use.
    intruder.set_option(asio::socket_base::reuse_address(true));
    boost::system::error_code error;
    intruder.bind(tcp::endpoint(asio::ip::address_v4::loopback(), server.port()), error);
    EXPECT_TRUE(error) << "a second socket was bound to the listener's port";
}
#endif

TEST(LoopbackWaiting, TimedWaitGivesTimeoutWhenNothingArrives) {
    auto server = open_server();
    auto started = std::chrono::steady_clock::now();
    auto result = server.next_for(100ms);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), LoopbackWait::Timeout);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms);
}

TEST(LoopbackWaiting, StopFromAnotherThreadWakesTheWaiterAndEndsLaterWaits) {
    auto server = open_server();
    RawClient idle(server.port());  // connected, never sends: must not keep the waiter
    auto waiter = std::async(std::launch::async, [&] { return server.next(); });
    std::this_thread::sleep_for(50ms);
    server.stop();
    ASSERT_EQ(waiter.wait_for(PATIENCE), std::future_status::ready);
    auto woken = waiter.get();
    ASSERT_FALSE(woken);
    EXPECT_EQ(woken.error(), LoopbackWait::Stopped);

    EXPECT_EQ(server.next_for(0ms).error(), LoopbackWait::Stopped);
    EXPECT_EQ(server.next().error(), LoopbackWait::Stopped);
    EXPECT_EQ(idle.read_to_end(), "");  // the idle connection was closed
}

TEST(LoopbackWaiting, RequestsNotYetTakenAreDroppedByStop) {
    auto server = open_server();
    RawClient client(server.port());
    client.send("GET / HTTP/1.1\r\n\r\n");
    std::this_thread::sleep_for(100ms);  // read or not yet, it must not come out after stop
    server.stop();
    EXPECT_EQ(server.next_for(0ms).error(), LoopbackWait::Stopped);
    EXPECT_EQ(client.read_to_end(), "");
}

// --- request head and body ----------------------------------------------------------------

TEST(LoopbackRequest, HeadKeepsOrderCaseAndTheRawTarget) {
    auto server = open_server();
    RawClient client(server.port());
    client.send(
        "PROPFIND /a%2Fb/../c?x=1&y=%20&z=%zz HTTP/1.1\r\n"
        "Host: 127.0.0.1\r\n"
        "X-Tarvo-Ponte: s3cr3t\r\n"
        "x-amz-meta-Mixed: Value With Spaces\r\n"
        "X-Dup: 1\r\n"
        "x-dup: 2\r\n"
        "Content-Length: 0\r\n"
        "\r\n");
    auto exchange = take(server);
    const auto& request = exchange.request();
    EXPECT_EQ(exchange.fault(), LoopbackFault::None);
    EXPECT_EQ(request.method, "PROPFIND");
    EXPECT_EQ(request.target, "/a%2Fb/../c?x=1&y=%20&z=%zz");
    EXPECT_EQ(request.version, 11u);
    std::vector<LoopbackHeader> expected{{"Host", "127.0.0.1"},
                                         {"X-Tarvo-Ponte", "s3cr3t"},
                                         {"x-amz-meta-Mixed", "Value With Spaces"},
                                         {"X-Dup", "1"},
                                         {"x-dup", "2"},
                                         {"Content-Length", "0"}};
    EXPECT_EQ(request.headers, expected);
    EXPECT_EQ(request.content_length, 0u);
    EXPECT_FALSE(request.chunked);
    EXPECT_EQ(read_whole_body(exchange), "");
}

struct BodyCase {
    const char* name;
    std::string head;
    std::string first_part;  // what the client sends before the server reads
    std::string rest;
    std::optional<std::uint64_t> content_length;
    bool chunked;
};

class LoopbackRequestBody : public testing::TestWithParam<BodyCase> {};

TEST_P(LoopbackRequestBody, ArrivesIncrementallyBeforeTheClientSentItAll) {
    const auto& param = GetParam();
    auto server = open_server();
    RawClient client(server.port());
    client.send(param.head + param.first_part);
    auto exchange = take(server);
    EXPECT_EQ(exchange.request().content_length, param.content_length);
    EXPECT_EQ(exchange.request().chunked, param.chunked);

    // The first bytes come out while the rest has not even been sent.
    std::string body;
    std::array<char, 3> small;
    while (body.size() < 5) {
        auto got = exchange.read_body(small);
        ASSERT_TRUE(got) << got.error().full_form();
        ASSERT_GT(*got, 0u);
        body.append(small.data(), *got);
    }
    EXPECT_EQ(body, "hello");
    client.send(param.rest);
    body += read_whole_body(exchange, 3);
    EXPECT_EQ(body, "hello, incremental world");
    auto again = exchange.read_body(small);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, 0u);

    ASSERT_TRUE(exchange.respond(200, {}, "ok"));
    expect_bytes(client, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
}

TEST(LoopbackRequestBodySize, BodiesAreNotCappedAtTheParserDefault) {
    // Beyond the parser's default of 1 MiB; kept small for Wine's slow sockets.
    constexpr std::size_t SIZE = 3 * 1024 * 1024 + 7;
    auto server = open_server();
    RawClient client(server.port());
    client.send("PUT /big HTTP/1.1\r\nContent-Length: " + std::to_string(SIZE) + "\r\n\r\n");
    auto sender = std::async(std::launch::async, [&] {
        std::string piece(64 * 1024, '\0');
        for (std::size_t sent = 0; sent < SIZE; sent += piece.size()) {
            piece.resize(std::min(piece.size(), SIZE - sent));
            for (std::size_t i = 0; i < piece.size(); ++i)
                piece[i] = static_cast<char>((sent + i) % 251);
            client.send(piece);
        }
    });
    auto exchange = take(server);
    std::vector<char> buffer(64 * 1024);
    std::size_t total = 0;
    bool intact = true;
    for (;;) {
        auto got = exchange.read_body(buffer);
        ASSERT_TRUE(got) << got.error().full_form();
        if (*got == 0) break;
        for (std::size_t i = 0; i < *got; ++i)
            intact = intact && buffer[i] == static_cast<char>((total + i) % 251);
        total += *got;
    }
    sender.get();
    EXPECT_EQ(total, SIZE);
    EXPECT_TRUE(intact);
    ASSERT_TRUE(exchange.respond(200, {}, ""));
    expect_bytes(client, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Framings, LoopbackRequestBody,
    testing::Values(BodyCase{"ContentLength", "PUT /o HTTP/1.1\r\nContent-Length: 24\r\n\r\n",
                             "hello", ", incremental world", 24, false},
                    BodyCase{"Chunked", "PUT /o HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
                             "5\r\nhello\r\n",
                             "6;ext=1\r\n, incr\r\nD\r\nemental world\r\n0\r\nX-Trailer: t\r\n\r\n",
                             std::nullopt, true}),
    CaseName());

// --- response framing ---------------------------------------------------------------------

TEST(LoopbackResponse, DeclaredLengthIsSentAsGivenWithHeadersInOrder) {
    auto server = open_server();
    RawClient client(server.port());
    client.send("GET / HTTP/1.1\r\n\r\n");
    auto exchange = take(server);
    ASSERT_TRUE(
        exchange.start_response({201, "", {{"X-B", "2"}, {"x-a", "1"}, {"ETag", "\"e\""}}, 11}));
    ASSERT_TRUE(exchange.write_body("hello"));
    ASSERT_TRUE(exchange.write_body(" world"));
    ASSERT_TRUE(exchange.finish());
    std::string expected =
        "HTTP/1.1 201 Created\r\nX-B: 2\r\nx-a: 1\r\nETag: \"e\"\r\nContent-Length: 11\r\n\r\n"
        "hello world";
    expect_bytes(client, expected);
}

TEST(LoopbackResponse, HeadAnswerCarriesTheDeclaredLengthAndNoBody) {
    auto server = open_server();
    RawClient client(server.port());
    client.send("HEAD /big HTTP/1.1\r\n\r\n");
    auto head = take(server);
    ASSERT_TRUE(head.start_response({200, "", {{"ETag", "\"x\""}}, 1073741824}));
    EXPECT_FALSE(head.write_body("x"));  // refused, and nothing of it reaches the client
    ASSERT_TRUE(head.finish());

    // The next answer follows at once: no body bytes came between.
    client.send("GET /small HTTP/1.1\r\n\r\n");
    auto get = take(server);
    EXPECT_EQ(get.request().target, "/small");
    ASSERT_TRUE(get.respond(200, {}, "ok"));
    std::string expected =
        "HTTP/1.1 200 OK\r\nETag: \"x\"\r\nContent-Length: 1073741824\r\n\r\n"
        "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    expect_bytes(client, expected);
}

TEST(LoopbackResponse, UnknownLengthIsSentChunked) {
    auto server = open_server();
    RawClient client(server.port());
    client.send("GET / HTTP/1.1\r\n\r\n");
    auto exchange = take(server);
    ASSERT_TRUE(exchange.start_response({200, "", {{"Content-Type", "text/plain"}}, std::nullopt}));
    ASSERT_TRUE(exchange.write_body("hello"));
    // Each piece goes out when written, not when the answer ends.
    expect_bytes(client,
                 "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n"
                 "\r\n5\r\nhello\r\n");
    ASSERT_TRUE(exchange.write_body(""));  // an empty piece must not end the body early
    ASSERT_TRUE(exchange.write_body(" chunked world"));
    ASSERT_TRUE(exchange.finish());
    expect_bytes(client, "e\r\n chunked world\r\n0\r\n\r\n");
}

TEST(LoopbackResponse, NoContentCarriesNeitherLengthNorBody) {
    auto server = open_server();
    RawClient client(server.port());
    client.send("DELETE /o HTTP/1.1\r\n\r\nGET /next HTTP/1.1\r\n\r\n");
    auto deleted = take(server);
    ASSERT_TRUE(deleted.start_response({204, "", {}, 0}));
    ASSERT_TRUE(deleted.finish());
    auto next = take(server);
    ASSERT_TRUE(next.respond(200, {}, ""));
    std::string expected =
        "HTTP/1.1 204 No Content\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    expect_bytes(client, expected);
}

struct WrongLengthCase {
    const char* name;
    std::vector<std::string> pieces;
    std::size_t failing_piece;  // pieces.size() when only finish fails
};

class LoopbackWrongLength : public testing::TestWithParam<WrongLengthCase> {};

TEST_P(LoopbackWrongLength, ClosesTheConnectionInsteadOfCorruptingIt) {
    auto server = open_server();
    RawClient client(server.port());
    client.send("GET / HTTP/1.1\r\n\r\n");
    auto exchange = take(server);
    ASSERT_TRUE(exchange.start_response({200, "", {}, 5}));
    const auto& pieces = GetParam().pieces;
    for (std::size_t i = 0; i < pieces.size(); ++i)
        EXPECT_EQ(exchange.write_body(pieces[i]).has_value(), i < GetParam().failing_piece) << i;
    EXPECT_FALSE(exchange.finish());
    EXPECT_EQ(client.read_to_end(), "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabc");
}

INSTANTIATE_TEST_SUITE_P(Cases, LoopbackWrongLength,
                         testing::Values(WrongLengthCase{"TooLong", {"abc", "def"}, 1},
                                         WrongLengthCase{"TooShort", {"abc"}, 1}),
                         CaseName());

TEST(LoopbackResponse, FramingHeadersAndLineBreaksFromTheCallerAreRefused) {
    auto server = open_server();
    RawClient client(server.port());
    client.send("GET / HTTP/1.1\r\n\r\n");
    auto exchange = take(server);
    std::vector<LoopbackResponse> refused{
        {200, "", {{"Content-Length", "3"}}, 3},
        {200, "", {{"transfer-encoding", "chunked"}}, std::nullopt},
        {200, "", {{"CONNECTION", "keep-alive"}}, 0},
        {200, "", {{"X-A", "1\r\nSet-Cookie: evil=1"}}, 0},
        {200, "", {{"Bad Name", "1"}}, 0},
        {200, "", {{"", "1"}}, 0},
        {200, "OK\r\nX-Evil: 1", {}, 0},
        {99, "", {}, 0},
        {1000, "", {}, 0},
    };
    for (const auto& response : refused) {
        EXPECT_FALSE(exchange.start_response(response));
        EXPECT_FALSE(exchange.response_started());
    }
    ASSERT_TRUE(exchange.respond(200, {}, "fine"));
    std::string expected = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nfine";
    expect_bytes(client, expected);
}

// --- connection reuse ---------------------------------------------------------------------

TEST(LoopbackKeepAlive, PipelinedRequestsOnOneConnectionAreServedInTurn) {
    auto server = open_server();
    RawClient client(server.port());
    client.send(
        "PUT /one HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc"
        "GET /two HTTP/1.1\r\n\r\n");
    auto one = take(server);
    EXPECT_EQ(one.request().target, "/one");
    EXPECT_EQ(read_whole_body(one), "abc");
    ASSERT_TRUE(one.respond(200, {}, "1"));
    auto two = take(server);
    EXPECT_EQ(two.request().target, "/two");
    ASSERT_TRUE(two.respond(200, {}, "2"));
    std::string expected =
        "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n1"
        "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n2";
    expect_bytes(client, expected);
}

// --- the next request read on the answering thread -----------------------------------------

constexpr std::string_view OK_ONE = "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n1";

LoopbackOptions waiting_for_next(std::chrono::milliseconds wait) {
    LoopbackOptions options;
    options.next_request_wait = wait;
    options.admit = [](const LoopbackRequest& request) {
        for (const auto& header : request.headers)
            if (header.name == "X-Key") return header.value == "right";
        return true;
    };
    return options;
}

TEST(LoopbackNextOnConnection, NextRequestIsTakenByTheAnsweringThreadOtherConnectionsByNext) {
    auto server = open_server(waiting_for_next(PATIENCE / 2));
    RawClient client(server.port());
    client.send(
        "PUT /one HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc"
        "PUT /two HTTP/1.1\r\nContent-Length: 2\r\n\r\nde");
    auto one = take(server);
    EXPECT_EQ(read_whole_body(one), "abc");
    ASSERT_TRUE(one.respond(200, {}, "1"));
    std::array<char, 8> room{};
    EXPECT_FALSE(one.read_body(room)) << "the answered exchange must not read the next request";
    auto two = one.next_on_connection();
    ASSERT_TRUE(two);
    EXPECT_EQ(two->request().target, "/two");
    EXPECT_EQ(read_whole_body(*two), "de");
    EXPECT_EQ(server.next_for(50ms).error(), LoopbackWait::Timeout);
    ASSERT_TRUE(two->respond(200, {}, "2"));
    expect_bytes(client, std::string(OK_ONE) + "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n2");

    RawClient other(server.port());
    other.send("GET /three HTTP/1.1\r\n\r\n");
    EXPECT_EQ(take(server).request().target, "/three");
}

// Whatever the answering thread does not take, the server's own thread settles as it settles
// any head: nothing is lost, refused twice or handed out unchecked.
struct NextCase {
    const char* name;
    std::chrono::milliseconds wait;
    std::string before;      // sent with the first request
    std::string after;       // sent once next_on_connection has given up
    std::string answers;     // what the client reads after the first answer, to the end
    const char* handed_out;  // the target `next` then gives, or null for none
};

class LoopbackNextOnConnection : public testing::TestWithParam<NextCase> {};

TEST_P(LoopbackNextOnConnection, WhatTheAnsweringThreadLeavesTheServerSettles) {
    const NextCase& c = GetParam();
    auto server = open_server(waiting_for_next(c.wait));
    RawClient client(server.port());
    client.send("GET /first HTTP/1.1\r\n\r\n" + c.before);
    {
        auto first = take(server);
        ASSERT_TRUE(first.respond(200, {}, "1"));
        EXPECT_FALSE(first.next_on_connection());
    }
    client.send(c.after);
    if (c.handed_out) {
        auto later = take(server);
        EXPECT_EQ(later.request().target, c.handed_out);
        ASSERT_TRUE(later.respond(200, {}, "1", true));
    } else {
        EXPECT_EQ(server.next_for(50ms).error(), LoopbackWait::Timeout);
    }
    EXPECT_EQ(client.read_to_end(), std::string(OK_ONE) + c.answers);
}

constexpr std::string_view CLOSE_ONE =
    "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nConnection: close\r\n\r\n1";

INSTANTIATE_TEST_SUITE_P(
    Cases, LoopbackNextOnConnection,
    testing::Values(
        NextCase{"NotAdmitted", PATIENCE / 2, "GET /x HTTP/1.1\r\nX-Key: wrong\r\n\r\n", "",
                 "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
                 nullptr},
        NextCase{"Malformed", PATIENCE / 2, "GET /x HTTP/1.1\r\nNo colon here\r\n\r\n", "",
                 "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
                 nullptr},
        NextCase{"NothingWithinTheWait", 100ms, "", "GET /later HTTP/1.1\r\n\r\n",
                 std::string(CLOSE_ONE), "/later"},
        NextCase{"HalfAHeadWithinTheWait", 100ms, "GET /split HTTP/1.1\r\nX-Key: ri", "ght\r\n\r\n",
                 std::string(CLOSE_ONE), "/split"},
        NextCase{"UnchunkableCoding", PATIENCE / 2,
                 "PUT /x HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\nxyz", "",
                 "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
                 nullptr}),
    CaseName());

TEST(LoopbackNextOnConnectionLifetime, AnAnsweredExchangeDroppedUnaskedGivesItsConnectionBack) {
    auto server = open_server(waiting_for_next(PATIENCE / 2));
    RawClient client(server.port());
    client.send("GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n\r\n");
    {
        auto a = take(server);
        ASSERT_TRUE(a.respond(200, {}, "1"));
    }
    auto b = take(server);
    EXPECT_EQ(b.request().target, "/b");
    ASSERT_TRUE(b.respond(200, {}, "1", true));
    EXPECT_EQ(client.read_to_end(), std::string(OK_ONE) + std::string(CLOSE_ONE));
}

TEST(LoopbackNextOnConnectionLifetime, AHeadTrickledInHoldsTheAnsweringThreadOnlyForTheWait) {
    auto server = open_server(waiting_for_next(100ms));
    RawClient client(server.port());
    client.send("GET /a HTTP/1.1\r\n\r\n");
    auto a = take(server);
    ASSERT_TRUE(a.respond(200, {}, "1"));
    // A byte every 20 ms: about a second for the whole head, each byte well inside the wait.
    const std::string slow = "GET /slow HTTP/1.1\r\nX-Pad: " + std::string(24, 'p') + "\r\n\r\n";
    std::thread trickle([&] {
        for (char byte : slow) {
            client.send(std::string_view(&byte, 1));
            std::this_thread::sleep_for(20ms);
        }
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(a.next_on_connection());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 700ms);
    auto later = take(server);
    trickle.join();
    EXPECT_EQ(later.request().target, "/slow");
}

TEST(LoopbackNextOnConnectionLifetime, AStoppedServerClosesTheConnectionInsteadOfReadingOn) {
    auto server = open_server(waiting_for_next(PATIENCE / 2));
    RawClient client(server.port());
    client.send("GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n\r\n");
    auto a = take(server);
    ASSERT_TRUE(a.respond(200, {}, "1"));
    server.stop();
    EXPECT_FALSE(a.next_on_connection());
    EXPECT_EQ(client.read_to_end(), OK_ONE);
}

struct ClosingCase {
    const char* name;
    std::string request;
    std::optional<std::uint64_t> length;
    std::string expected;
};

class LoopbackClosing : public testing::TestWithParam<ClosingCase> {};

TEST_P(LoopbackClosing, ConnectionEndsAfterTheAnswer) {
    const auto& param = GetParam();
    auto server = open_server();
    RawClient client(server.port());
    client.send(param.request);
    auto exchange = take(server);
    ASSERT_TRUE(exchange.start_response({200, "", {}, param.length}));
    ASSERT_TRUE(exchange.write_body("bye"));
    ASSERT_TRUE(exchange.finish());
    EXPECT_EQ(client.read_to_end(), param.expected);
    EXPECT_EQ(server.next_for(50ms).error(), LoopbackWait::Timeout);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoopbackClosing,
    testing::Values(
        ClosingCase{"ConnectionClose", "GET / HTTP/1.1\r\nConnection: close\r\n\r\n", 3,
                    "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\nbye"},
        ClosingCase{"Http10UnknownLengthEndsByClosing", "GET / HTTP/1.0\r\n\r\n", std::nullopt,
                    "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nbye"},
        ClosingCase{"Http10KeepAliveOfferIsDeclined",
                    "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", 3,
                    "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\nbye"}),
    CaseName());

TEST(LoopbackKeepAlive, UnreadBodyClosesTheConnectionAfterTheAnswer) {
    auto server = open_server();
    RawClient client(server.port());
    client.send("PUT /o HTTP/1.1\r\nContent-Length: 10\r\n\r\n0123");
    auto exchange = take(server);
    ASSERT_TRUE(exchange.respond(403, {}, ""));
    // The rest of the body must not be taken for a new request.
    client.send("456789");
    EXPECT_EQ(client.read_to_end(), "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(server.next_for(50ms).error(), LoopbackWait::Timeout);
}

TEST(LoopbackKeepAlive, ClientStillSendingItsBodyIsNotResetRightAfterTheAnswer) {
    // A client that writes its whole body before reading (as many do) must get to read the
    // answer: a reset would make some systems drop it unread.
    auto server = open_server();
    RawClient client(server.port());
    client.send("PUT /o HTTP/1.1\r\nContent-Length: 1048576\r\n\r\n" + std::string(1024, 'b'));
    auto exchange = take(server);
    ASSERT_TRUE(exchange.respond(403, {}, ""));
    EXPECT_EQ(client.read_to_end(), "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(client.try_send(std::string(16 * 1024, 'b'))) << i;
        std::this_thread::sleep_for(10ms);
    }
}

// --- Expect: 100-continue -----------------------------------------------------------------

TEST(LoopbackContinue, SentWhenTheBodyIsReadAndTheConnectionStaysUsable) {
    auto server = open_server();
    RawClient client(server.port());
    client.send("PUT /o HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
    auto exchange = take(server);
    auto reader = std::async(std::launch::async, [&] { return read_whole_body(exchange, 2); });
    expect_bytes(client, "HTTP/1.1 100 Continue\r\n\r\n");
    client.send("hello");
    ASSERT_EQ(reader.wait_for(PATIENCE), std::future_status::ready);
    EXPECT_EQ(reader.get(), "hello");
    ASSERT_TRUE(exchange.respond(200, {}, "ok"));
    // One interim answer only, then the final one.
    expect_bytes(client, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");

    client.send("GET /again HTTP/1.1\r\n\r\n");
    auto again = take(server);
    EXPECT_EQ(again.request().target, "/again");
}

TEST(LoopbackContinue, AnswerWithoutReadingNeitherInvitesNorAwaitsTheBody) {
    auto server = open_server();
    RawClient client(server.port());
    client.send("PUT /o HTTP/1.1\r\nexpect: 100-Continue\r\nContent-Length: 10\r\n\r\n");
    auto exchange = take(server);
    auto answer = std::async(std::launch::async, [&] { return exchange.respond(403, {}, ""); });
    ASSERT_EQ(answer.wait_for(PATIENCE), std::future_status::ready);
    EXPECT_TRUE(answer.get());
    EXPECT_FALSE(exchange.read_body(std::span<char>()));
    EXPECT_EQ(client.read_to_end(),
              "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

TEST(LoopbackContinue, Http10ClientsGetNoInterimAnswer) {
    auto server = open_server();
    RawClient client(server.port());
    client.send("PUT /o HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\nhi");
    auto exchange = take(server);
    EXPECT_EQ(read_whole_body(exchange), "hi");
    ASSERT_TRUE(exchange.respond(200, {}, ""));
    EXPECT_EQ(client.read_to_end(),
              "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

// --- faulty heads -------------------------------------------------------------------------

struct FaultCase {
    const char* name;
    std::string request;
    LoopbackFault fault;
    std::string own_answer;  // what the server says when it answers itself
};

class LoopbackFaulty : public testing::TestWithParam<FaultCase> {};

constexpr std::size_t SMALL_HEAD = 1024;

TEST_P(LoopbackFaulty, ServerAnswersItselfByDefault) {
    auto server = open_server({.max_head_bytes = SMALL_HEAD});
    RawClient client(server.port());
    client.send(GetParam().request);
    EXPECT_EQ(client.read_to_end(), GetParam().own_answer);
    EXPECT_EQ(server.next_for(50ms).error(), LoopbackWait::Timeout);
}

TEST_P(LoopbackFaulty, CallerMayAnswerWhenAskedToSeeThem) {
    auto server = open_server({.max_head_bytes = SMALL_HEAD, .deliver_faulty_requests = true});
    RawClient client(server.port());
    client.send(GetParam().request);
    auto exchange = take(server);
    EXPECT_EQ(exchange.fault(), GetParam().fault);
    EXPECT_FALSE(exchange.read_body(std::span<char>()));
    ASSERT_TRUE(exchange.respond(400, {{"Content-Type", "text/plain; charset=UTF-8"}}, "no"));
    EXPECT_EQ(client.read_to_end(),
              "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=UTF-8\r\n"
              "Content-Length: 2\r\nConnection: close\r\n\r\nno");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoopbackFaulty,
    testing::Values(
        FaultCase{"HeadTooLarge", "GET /" + std::string(SMALL_HEAD, 'a') + " HTTP/1.1\r\n\r\n",
                  LoopbackFault::HeadTooLarge,
                  "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\n"
                  "Connection: close\r\n\r\n"},
        FaultCase{"HeaderWithoutColon", "GET / HTTP/1.1\r\nNo colon here\r\n\r\n",
                  LoopbackFault::Malformed,
                  "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
        FaultCase{"BadLengthAndChunkedTogether",
                  "PUT / HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n",
                  LoopbackFault::Malformed,
                  "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
        // Only a lone "chunked" frames a body we can find the end of.
        FaultCase{"ChunkedThenAnotherCoding",
                  "PUT / HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n"
                  "5\r\nhello\r\n0\r\n\r\n",
                  LoopbackFault::Malformed,
                  "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
        FaultCase{"AnotherCodingThenChunked",
                  "PUT / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"
                  "5\r\nhello\r\n0\r\n\r\n",
                  LoopbackFault::Malformed,
                  "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
        FaultCase{"OtherCodingAlone", "PUT / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\nxyz",
                  LoopbackFault::Malformed,
                  "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
        FaultCase{"ChunkedInTwoFields",
                  "PUT / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n"
                  "\r\n0\r\n\r\n",
                  LoopbackFault::Malformed,
                  "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"}),
    CaseName());

TEST(LoopbackLimits, DefaultHeadLimitAdmitsAnEightKilobyteTarget) {
    auto server = open_server();
    std::string target = "/callback?" + std::string(8192 - 10, 'c');
    RawClient client(server.port());
    client.send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: " +
                std::string(2000, 'u') + "\r\n\r\n");
    auto exchange = take(server);
    EXPECT_EQ(exchange.fault(), LoopbackFault::None);
    EXPECT_EQ(exchange.request().target, target);
}

TEST(LoopbackLimits, LoneChunkedCodingInAnyCaseIsAccepted) {
    auto server = open_server();
    RawClient client(server.port());
    client.send("PUT / HTTP/1.1\r\nTransfer-Encoding:  Chunked \r\n\r\n3\r\nabc\r\n0\r\n\r\n");
    auto exchange = take(server);
    EXPECT_EQ(exchange.fault(), LoopbackFault::None);
    EXPECT_EQ(read_whole_body(exchange), "abc");
}

// An empty chunked body whose last line comes apart ("0\r\n", then "\r", then "\n") once
// tripped a wrong assertion of the HTTP parser and ended a build with assertions.
TEST(LoopbackLimits, EmptyChunkedBodyArrivingByteByByteIsRead) {
    auto server = open_server();
    RawClient client(server.port());
    client.send("PUT / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n");
    auto exchange = take(server);
    auto body = std::async(std::launch::async, [&] { return read_whole_body(exchange); });
    for (std::string_view piece : {"\r", "\n"}) {
        // The server reads each byte on its own.
        std::this_thread::sleep_for(100ms);
        client.send(piece);
    }
    ASSERT_EQ(body.wait_for(PATIENCE), std::future_status::ready);
    EXPECT_EQ(body.get(), "");
    ASSERT_TRUE(exchange.respond(200, {}, "ok"));
    expect_bytes(client, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
}

TEST(LoopbackLimits, OversizedChunkExtensionFailsTheReadInsteadOfGrowingTheBuffer) {
    auto server = open_server({.max_head_bytes = SMALL_HEAD});
    RawClient client(server.port());
    client.send("PUT / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n");
    auto exchange = take(server);
    auto sender = std::async(std::launch::async, [&] {
        // Stops by itself once the server has given up and closed.
        if (client.try_send("3;e=" + std::string(256 * 1024, 'x'))) return;
        (void)client.try_send("\r\nabc\r\n0\r\n\r\n");
    });
    std::vector<char> buffer(4096);
    auto got = exchange.read_body(buffer);
    EXPECT_FALSE(got);
    sender.get();
}

TEST(LoopbackLimits, ChunkedBodyPastTheLimitIsAnswered413ByTheServer) {
    auto server = open_server({.max_chunked_body = 10});
    RawClient client(server.port());
    client.send(
        "PUT / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n6\r\nabcdef\r\n"
        "6\r\nghijkl\r\n0\r\n\r\n");
    auto exchange = take(server);
    std::string body;
    std::vector<char> buffer(4);
    Result<std::size_t> got;
    while ((got = exchange.read_body(buffer)) && *got > 0) body.append(buffer.data(), *got);
    ASSERT_FALSE(got);
    EXPECT_LE(body.size(), 10u);
    EXPECT_TRUE(exchange.response_started());
    EXPECT_FALSE(exchange.respond(500, {}, ""));
    EXPECT_EQ(client.read_to_end(),
              "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

// --- hostile and stalled clients ----------------------------------------------------------

struct IdleCase {
    const char* name;
    std::string sent;  // what the client sends before going quiet
};

class LoopbackHeadDeadline : public testing::TestWithParam<IdleCase> {};

TEST_P(LoopbackHeadDeadline, ConnectionWithoutAWholeHeadIsClosed) {
    auto server = open_server({.head_timeout = 200ms});
    RawClient client(server.port());
    if (!GetParam().sent.empty()) client.send(GetParam().sent);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(client.read_to_end(), "");
    EXPECT_LT(std::chrono::steady_clock::now() - started, PATIENCE / 2);
    EXPECT_EQ(server.next_for(0ms).error(), LoopbackWait::Timeout);
}

INSTANTIATE_TEST_SUITE_P(Cases, LoopbackHeadDeadline,
                         testing::Values(IdleCase{"Idle", ""},
                                         IdleCase{"HalfSentHead", "GET /slow HTTP/1.1\r\nHo"}),
                         CaseName());

// As after a computer's sleep: the server's thread looks again only once a head's deadline has
// passed, and finds the whole head waiting beside the expired deadline. The head came in time,
// so it is served; the deadline must not close the socket under the exchange that follows (it
// wrote "Bad file descriptor" instead of the answer). The head is longer than one read, as
// rclone's are, so that the deadline's turn comes between its reads.
TEST(LoopbackHeadDeadline, HeadThatCameInTimeIsServedWhenTheServerLooksLate) {
    LoopbackOptions options{.head_timeout = 300ms};
    options.admit = [](const LoopbackRequest& request) {
        if (request.target == "/asleep") std::this_thread::sleep_for(900ms);
        return true;
    };
    auto server = open_server(options);
    RawClient late(server.port());
    std::this_thread::sleep_for(50ms);  // accepted: its head deadline runs
    RawClient sleeper(server.port());
    sleeper.send("GET /asleep HTTP/1.1\r\n\r\n");
    std::this_thread::sleep_for(100ms);  // the server's thread is held by the admission now
    late.send("GET /late HTTP/1.1\r\nX-Filler: " + std::string(2000, 'a') + "\r\n\r\n");

    std::optional<LoopbackExchange> asleep;
    std::optional<LoopbackExchange> served;
    for (int i = 0; i < 2; ++i) {
        auto exchange = take(server);
        (exchange.request().target == "/late" ? served : asleep).emplace(std::move(exchange));
    }
    ASSERT_TRUE(served);
    auto answered = served->respond(200, {}, "ok");
    ASSERT_TRUE(answered) << answered.error().full_form();
    expect_bytes(late, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
}

TEST(LoopbackHeadDeadline, IdleKeptAliveConnectionIsClosedAfterItsAnswer) {
    auto server = open_server({.head_timeout = 200ms});
    RawClient client(server.port());
    client.send("GET / HTTP/1.1\r\n\r\n");
    auto exchange = take(server);
    ASSERT_TRUE(exchange.respond(200, {}, "ok"));
    EXPECT_EQ(client.read_to_end(), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
}

TEST(LoopbackStall, ClientThatNeverReadsFailsTheWriteInsteadOfHoldingTheThread) {
    auto server = open_server({.stall_timeout = 300ms});
    RawClient client(server.port());
    client.send("GET /big HTTP/1.1\r\n\r\n");
    auto exchange = take(server);
    constexpr std::size_t TOTAL = 256 * 1024 * 1024;
    auto writer = std::async(std::launch::async, [&]() -> Result<void> {
        if (auto started = exchange.start_response({200, "", {}, TOTAL}); !started) return started;
        std::string piece(1024 * 1024, 'x');
        for (std::size_t sent = 0; sent < TOTAL; sent += piece.size())
            if (auto written = exchange.write_body(piece); !written) return written;
        return exchange.finish();
    });
    ASSERT_EQ(writer.wait_for(PATIENCE), std::future_status::ready);
    auto result = writer.get();
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().full_form().find("tempo demais"), std::string::npos)
        << result.error().full_form();
}

TEST(LoopbackStall, BodyThatStopsComingFailsTheRead) {
    auto server = open_server({.stall_timeout = 200ms});
    RawClient client(server.port());
    client.send("PUT / HTTP/1.1\r\nContent-Length: 10\r\n\r\nab");
    auto exchange = take(server);
    auto reader = std::async(std::launch::async, [&] {
        std::vector<char> buffer(64);
        Result<std::size_t> got;
        while ((got = exchange.read_body(buffer)) && *got > 0) {
        }
        return got;
    });
    ASSERT_EQ(reader.wait_for(PATIENCE), std::future_status::ready);
    EXPECT_FALSE(reader.get());
}

// An owner that cannot wait any longer cuts the exchange from another thread: a write blocked
// on a client that never reads, and a read waiting for a body that never comes, fail at once
// rather than after the stall limit, and the exchange reports its client as gone.
TEST(LoopbackCut, BlockedReadsAndWritesFailSoonAfterTheCut) {
    auto server = open_server({.stall_timeout = 60s});
    RawClient reader_client(server.port());
    reader_client.send("GET /big HTTP/1.1\r\n\r\n");
    auto writing = take(server);
    RawClient sender_client(server.port());
    sender_client.send("PUT / HTTP/1.1\r\nContent-Length: 10\r\n\r\nab");
    auto reading = take(server);
    const LoopbackCutter cut_writing = writing.cutter();
    const LoopbackCutter cut_reading = reading.cutter();
    EXPECT_FALSE(writing.client_gone());

    constexpr std::size_t TOTAL = 256 * 1024 * 1024;
    auto writer = std::async(std::launch::async, [&]() -> Result<void> {
        if (auto started = writing.start_response({200, "", {}, TOTAL}); !started) return started;
        std::string piece(1024 * 1024, 'x');
        for (std::size_t sent = 0; sent < TOTAL; sent += piece.size())
            if (auto written = writing.write_body(piece); !written) return written;
        return writing.finish();
    });
    auto reader = std::async(std::launch::async, [&] {
        std::vector<char> buffer(64);
        Result<std::size_t> got;
        while ((got = reading.read_body(buffer)) && *got > 0) {
        }
        return got;
    });
    // Both block: the stall limit is far away.
    EXPECT_EQ(writer.wait_for(500ms), std::future_status::timeout);
    EXPECT_EQ(reader.wait_for(10ms), std::future_status::timeout);

    const auto cut_at = std::chrono::steady_clock::now();
    cut_writing.cut();
    cut_reading.cut();
    ASSERT_EQ(writer.wait_for(5s), std::future_status::ready);
    ASSERT_EQ(reader.wait_for(5s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - cut_at, 5s);
    auto written = writer.get();
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().full_form().find(texts::net::SERVER_ENDED_EXCHANGE),
              std::string::npos)
        << written.error().full_form();
    EXPECT_FALSE(reader.get());
    EXPECT_TRUE(reading.client_gone());
}

TEST(LoopbackCut, ACutterOutlivingItsExchangeDoesNothing) {
    auto server = open_server();
    RawClient client(server.port());
    client.send("GET / HTTP/1.1\r\nConnection: close\r\n\r\n");
    LoopbackCutter cutter;
    {
        auto exchange = take(server);
        cutter = exchange.cutter();
        ASSERT_TRUE(exchange.respond(200, {}, "ok"));
    }
    cutter.cut();
    LoopbackCutter{}.cut();
    EXPECT_EQ(client.read_to_end(),
              "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
}

TEST(LoopbackConnectionLimit, NewClientIsServedWhileTheLimitIsHeldByIdleConnections) {
    constexpr std::size_t LIMIT = 8;
    auto server = open_server({.max_connections = LIMIT});
    std::vector<std::unique_ptr<RawClient>> idle;
    for (std::size_t i = 0; i < LIMIT; ++i) {
        idle.push_back(std::make_unique<RawClient>(server.port()));
        idle.back()->send("GET /half");
    }
    std::this_thread::sleep_for(100ms);  // all accepted
    for (int round = 0; round < 3; ++round) {
        RawClient client(server.port());
        client.send("GET /wanted HTTP/1.1\r\n\r\n");
        auto exchange = take(server);
        EXPECT_EQ(exchange.request().target, "/wanted");
        ASSERT_TRUE(exchange.respond(200, {}, "ok", true));
        EXPECT_EQ(client.read_to_end(),
                  "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
    }
    // The connections that waited longest made room, oldest first.
    EXPECT_EQ(idle[0]->read_to_end(), "");
    EXPECT_EQ(idle[2]->read_to_end(), "");
}

TEST(LoopbackConnectionLimit, ConnectionsInsideExchangesAreNeverDisplaced) {
    auto server = open_server({.max_connections = 2});
    RawClient first(server.port());
    first.send("GET /1 HTTP/1.1\r\n\r\n");
    auto one = take(server);
    RawClient second(server.port());
    second.send("GET /2 HTTP/1.1\r\n\r\n");
    auto two = take(server);
    RawClient third(server.port());
    EXPECT_EQ(third.read_to_end(), "");  // refused: no room, nobody to displace
    ASSERT_TRUE(one.respond(200, {}, "1"));
    ASSERT_TRUE(two.respond(200, {}, "2"));
    expect_bytes(first, "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n1");
    expect_bytes(second, "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n2");
}

TEST(LoopbackAdmission, RefusedRequestsAreAnsweredByTheServerAndNeverHandedOut) {
    LoopbackOptions options;
    options.admit = [](const LoopbackRequest& request) {
        for (const auto& header : request.headers)
            if (header.name == "X-Key" && header.value == "right") return true;
        return false;
    };
    auto server = open_server(options);
    RawClient stranger(server.port());
    stranger.send("GET /a HTTP/1.1\r\nX-Key: wrong\r\n\r\nGET /b HTTP/1.1\r\n\r\n");
    EXPECT_EQ(stranger.read_to_end(),
              "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(server.next_for(50ms).error(), LoopbackWait::Timeout);

    RawClient known(server.port());
    known.send("GET /c HTTP/1.1\r\nX-Key: right\r\n\r\n");
    auto exchange = take(server);
    EXPECT_EQ(exchange.request().target, "/c");
}

TEST(LoopbackResponse, HeadAnswerGivenABodyByRespondSendsOnlyItsLength) {
    auto server = open_server();
    RawClient client(server.port());
    client.send("HEAD /callback HTTP/1.1\r\n\r\nGET /next HTTP/1.1\r\n\r\n");
    auto head = take(server);
    ASSERT_TRUE(head.respond(400, {{"Content-Type", "text/plain"}}, "no"));
    auto next = take(server);
    ASSERT_TRUE(next.respond(200, {}, "ok"));
    expect_bytes(client,
                 "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\n"
                 "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
}

// --- threads and lifetime -----------------------------------------------------------------

TEST(LoopbackConcurrency, SlowExchangeDoesNotHoldUpAnotherConnection) {
    auto server = open_server();
    std::promise<void> release_slow;
    auto slow_released = release_slow.get_future().share();
    std::mutex ids_mutex;
    std::vector<std::thread::id> handler_ids;
    std::vector<std::thread> handlers;

    // The bridge's shape: one accepting thread, one thread per exchange.
    std::thread accepting([&] {
        while (auto exchange = server.next()) {
            handlers.emplace_back([&, exchange = std::move(*exchange)]() mutable {
                {
                    std::lock_guard lock(ids_mutex);
                    handler_ids.push_back(std::this_thread::get_id());
                }
                if (exchange.request().target == "/slow") slow_released.wait();
                (void)exchange.respond(200, {}, exchange.request().target);
            });
        }
    });

    RawClient idle(server.port());
    idle.send("GET /never-fini");  // a head that never ends
    RawClient slow(server.port());
    slow.send("GET /slow HTTP/1.1\r\n\r\n");
    RawClient fast(server.port());
    fast.send("GET /fast HTTP/1.1\r\n\r\n");

    // Answered while /slow is still held back.
    expect_bytes(fast, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n/fast");
    release_slow.set_value();
    expect_bytes(slow, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n/slow");

    server.stop();
    accepting.join();
    for (auto& handler : handlers) handler.join();
    ASSERT_EQ(handler_ids.size(), 2u);
    EXPECT_NE(handler_ids[0], handler_ids[1]);
}

TEST(LoopbackLifetime, ExchangeUnderWayFinishesAfterTheServerIsGone) {
    auto server = std::make_unique<LoopbackServer>(open_server());
    std::uint16_t port = server->port();
    RawClient client(port);
    client.send("PUT /o HTTP/1.1\r\nContent-Length: 4\r\n\r\nda");
    auto exchange = take(*server);
    server.reset();

    client.send("ta");
    EXPECT_EQ(read_whole_body(exchange), "data");
    ASSERT_TRUE(exchange.respond(200, {}, "stored"));
    // Nobody reads further requests now, so the connection ends after the answer.
    EXPECT_EQ(client.read_to_end(), "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nstored");
    EXPECT_THROW(RawClient{port}, boost::system::system_error);
}

TEST(LoopbackLifetime, ExchangeDroppedWithoutAnAnswerClosesTheConnection) {
    auto server = open_server();
    RawClient client(server.port());
    client.send("GET / HTTP/1.1\r\n\r\n");
    {
        auto exchange = take(server);
        EXPECT_FALSE(exchange.response_started());
    }
    EXPECT_EQ(client.read_to_end(), "");
}

TEST(LoopbackLifetime, UnfinishedChunkedAnswerIsCutOffWithoutItsLastChunk) {
    auto server = open_server();
    RawClient client(server.port());
    client.send("GET / HTTP/1.1\r\n\r\n");
    {
        auto exchange = take(server);
        ASSERT_TRUE(exchange.start_response({200, "", {}, std::nullopt}));
        ASSERT_TRUE(exchange.write_body("part"));
    }
    EXPECT_EQ(client.read_to_end(),
              "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\npart\r\n");
}

}  // namespace
}  // namespace tarvo
