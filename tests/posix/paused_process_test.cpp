// A computer that sleeps stops every process at once and lets them go on together, with the
// clock moved on. The time limits that wait on a peer (the loopback server's stall limit, the
// HTTP client's idle limit) must count the time spent waiting, not the time nobody ran: after
// the pause the peer is given the rest of its limit. Here the test's own process is stopped
// (SIGSTOP) with the peer inside it, longer than the limit, and the peer answers soon after.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "../net/test_server.h"
#include "net/http_client.h"
#include "net/loopback_server.h"

extern char** environ;

namespace tarvo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto LIMIT = 1500ms;
constexpr auto PAUSE = 2500ms;  // longer than the limit
constexpr auto AFTER_WAKING = 300ms;

// Stops this whole process soon and lets it go on after PAUSE, as a sleep does.
class Sleep {
  public:
    Sleep() {
        const std::string script = "sleep 0.1; kill -STOP " + std::to_string(::getpid()) +
                                   "; sleep " + std::to_string(PAUSE.count() / 1000.0) +
                                   "; kill -CONT " + std::to_string(::getpid());
        char sh[] = "sh";
        char c[] = "-c";
        std::string copy = script;
        char* argv[] = {sh, c, copy.data(), nullptr};
        if (::posix_spawnp(&helper_, "sh", nullptr, nullptr, argv, environ) != 0) helper_ = -1;
    }
    ~Sleep() {
        int status = 0;
        if (helper_ > 0) ::waitpid(helper_, &status, 0);
    }
    bool started() const { return helper_ > 0; }

  private:
    pid_t helper_ = -1;
};

// Returns once this thread saw the process stopped and going on again (a gap in its own
// 10 ms naps far longer than a nap), plus AFTER_WAKING; without a gap, after a while.
void wait_for_waking() {
    const auto began = Clock::now();
    auto last = began;
    while (last - began < 4 * PAUSE) {
        std::this_thread::sleep_for(10ms);
        auto now = Clock::now();
        if (now - last > PAUSE / 2) break;
        last = now;
    }
    std::this_thread::sleep_for(AFTER_WAKING);
}

TEST(PausedProcess, LoopbackBodyReadGoesOnWhenTheClientWasStoppedWithTheServer) {
    auto opened = LoopbackServer::open({.stall_timeout = LIMIT});
    ASSERT_TRUE(opened) << opened.error().full_form();
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket client(io);
    client.connect({boost::asio::ip::address_v4::loopback(), opened->port()});
    boost::asio::write(
        client,
        boost::asio::buffer(std::string_view("PUT /a HTTP/1.1\r\nContent-Length: 4\r\n\r\n")));
    auto exchange = opened->next_for(20000ms);
    ASSERT_TRUE(exchange);

    Sleep sleep;
    ASSERT_TRUE(sleep.started());
    auto sender = std::async(std::launch::async, [&] {
        wait_for_waking();
        boost::asio::write(client, boost::asio::buffer(std::string_view("body")));
    });
    char piece[16];
    auto got = exchange->read_body(piece);
    sender.get();
    ASSERT_TRUE(got) << got.error().full_form();
    EXPECT_EQ(std::string(piece, *got), std::string("body").substr(0, *got));
    ASSERT_TRUE(exchange->respond(200, {}, "ok"));
}

TEST(PausedProcess, HttpIdleLimitGivesTheServerItsRestAfterTheProcessWasStopped) {
    test::TestServer server([](test::Connection& connection, const test::RawRequest&) {
        wait_for_waking();
        connection.write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    });
    HttpClientSettings settings;
    settings.idle_timeout = LIMIT;
    auto client = make_http_client(settings);
    ASSERT_TRUE(client) << client.error().full_form();

    Sleep sleep;
    ASSERT_TRUE(sleep.started());
    auto response = (*client)->send(HttpRequest{.url = server.url("/slow")});
    ASSERT_TRUE(response) << response.error().full_form();
    EXPECT_EQ((*response)->status, 200);
}

}  // namespace
}  // namespace tarvo
