// What the loopback server adds to a small request on a kept-alive connection, the way rclone
// lists folders through the bridge: one request at a time, each answered from a thread of its
// own with a small body. The same client runs against a bare socket server that answers with
// the same bytes in one write; the difference of the medians is the server's own cost.
//
//     loopback_latency [REQUESTS]

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "net/loopback_server.h"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

const std::string REQUEST =
    "GET /bucket?list-type=2&prefix=docs%2F HTTP/1.1\r\nHost: 127.0.0.1\r\n"
    "User-Agent: rclone/v1\r\nX-Tarvo-Ponte: 0123456789abcdef\r\n\r\n";
const std::string BODY(300, 'x');

// Sends REQUEST `count` times on one connection, each after the previous answer arrived
// whole; the round-trip times in microseconds.
std::vector<double> measure(std::uint16_t port, int count) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    socket.set_option(tcp::no_delay(true));  // as Go's HTTP client does
    asio::streambuf incoming;
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        auto started = Clock::now();
        asio::write(socket, asio::buffer(REQUEST));
        std::size_t head = asio::read_until(socket, incoming, "\r\n\r\n");
        std::string text(asio::buffers_begin(incoming.data()),
                         asio::buffers_begin(incoming.data()) + static_cast<long>(head));
        incoming.consume(head);
        std::size_t at = text.find("Content-Length: ");
        std::size_t length = std::strtoul(text.c_str() + at + 16, nullptr, 10);
        if (incoming.size() < length)
            asio::read(socket, incoming, asio::transfer_exactly(length - incoming.size()));
        incoming.consume(length);
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - started).count());
    }
    return times;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// Answers every request head with the same bytes the loopback server sends, in one write.
std::uint16_t start_bare_server(asio::io_context& io, tcp::acceptor& acceptor) {
    acceptor.open(tcp::v4());
    acceptor.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    acceptor.listen();
    std::thread([&io, &acceptor] {
        tcp::socket socket(io);
        acceptor.accept(socket);
        socket.set_option(tcp::no_delay(true));
        const std::string answer =
            "HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\n"
            "Content-Length: " +
            std::to_string(BODY.size()) + "\r\n\r\n" + BODY;
        asio::streambuf incoming;
        boost::system::error_code error;
        for (;;) {
            std::size_t head = asio::read_until(socket, incoming, "\r\n\r\n", error);
            if (error) return;
            incoming.consume(head);
            asio::write(socket, asio::buffer(answer), error);
            if (error) return;
        }
    }).detach();
    return acceptor.local_endpoint().port();
}

void report(const char* what, const std::vector<double>& times) {
    std::printf("%-32s p50 %8.1f us   p90 %8.1f us   p99 %8.1f us\n", what, percentile(times, 0.5),
                percentile(times, 0.9), percentile(times, 0.99));
}

}  // namespace

int main(int argc, char** argv) {
    int count = argc > 1 ? std::atoi(argv[1]) : 2000;
    if (count < 10) count = 10;

    auto server = tarvo::LoopbackServer::open();
    if (!server) {
        std::fprintf(stderr, "%s\n", server.error().full_form().c_str());
        return 1;
    }
    std::thread accepting([&] {
        while (auto exchange = server->next()) {
            std::thread([exchange = std::move(*exchange)]() mutable {
                (void)exchange.respond(200, {{"Content-Type", "application/xml"}}, BODY);
            }).detach();
        }
    });

    asio::io_context bare_io;
    tcp::acceptor bare_acceptor(bare_io);
    std::uint16_t bare_port = start_bare_server(bare_io, bare_acceptor);

    (void)measure(server->port(), 50);  // warm-up
    auto bare = measure(bare_port, count);
    auto loopback = measure(server->port(), count);
    std::printf("%d small GETs on one kept-alive connection, %zu-byte answers\n", count,
                BODY.size());
    report("bare socket server", bare);
    report("loopback server", loopback);
    std::printf("added by the loopback server (p50): %.3f ms\n",
                (percentile(loopback, 0.5) - percentile(bare, 0.5)) / 1000.0);
    server->stop();
    accepting.join();
    return 0;
}
