#pragma once
// Internals shared by the loopback server and its exchanges.

#include <boost/asio/async_result.hpp>
#include <boost/asio/detail/socket_ops.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

#include "net/loopback_server.h"

namespace tarvo::loopback_detail {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

// What one exchange has done so far; touched only by the thread holding the exchange.
struct ExchangeState {
    LoopbackRequest request;
    LoopbackFault fault = LoopbackFault::None;
    bool head_request = false;
    bool continue_pending = false;
    bool close_after = false;  // decided by the request; the answer says "Connection: close"
    bool response_started = false;
    bool finished = false;
    bool broken = false;       // the stream can no longer carry a correct message
    bool body_failed = false;  // the request body cannot be read on; an answer still can
    bool no_body = false;      // HEAD, 204, 304
    bool chunked = false;
    bool close_delimited = false;
    // Answered on a kept-alive connection that the exchange still holds for the next request.
    bool parked = false;
    std::optional<std::uint64_t> declared;
    std::uint64_t written = 0;
    std::string pending_head;  // taken by start_response, sent with the first bytes after it
};

// A head is refused when its transfer coding is anything but one "chunked" (or none).
bool acceptable_transfer_coding(const http::request_parser<http::buffer_body>& parser);
// What an exchange starts from, once the head is complete and acceptable.
ExchangeState exchange_for(const http::request_parser<http::buffer_body>& parser);

// How often a blocked read or write looks whether its exchange was cut.
inline constexpr std::chrono::milliseconds CUT_CHECK{100};

// The connection's socket (non-blocking since accept) for blocking reads and writes on a caller's
// thread: each gives up when the client moves no byte for the stall limit, so a client that
// never reads its answer or never finishes its body cannot hold the thread, at once when the
// exchange is cut, and with a fixed `until` at that moment whatever the client moved (a head
// trickled in a byte at a time must not hold the thread for the whole of its stall limits).
class StallGuardedSocket {
  public:
    using executor_type = tcp::socket::executor_type;

    StallGuardedSocket(
        tcp::socket& socket, std::chrono::milliseconds stall, const std::atomic<bool>& cut,
        std::chrono::steady_clock::time_point until = std::chrono::steady_clock::time_point::max())
        : socket_(socket),
          stall_(std::max(stall, std::chrono::milliseconds(0))),
          cut_(cut),
          until_(until) {}

    executor_type get_executor() { return socket_.get_executor(); }

    template <class Buffers>
    std::size_t read_some(const Buffers& buffers, boost::system::error_code& error) {
        return transfer<true>(buffers, error);
    }
    template <class Buffers>
    std::size_t read_some(const Buffers& buffers) {
        boost::system::error_code error;
        std::size_t done = read_some(buffers, error);
        if (error) throw boost::system::system_error(error);
        return done;
    }
    template <class Buffers>
    std::size_t write_some(const Buffers& buffers, boost::system::error_code& error) {
        return transfer<false>(buffers, error);
    }
    template <class Buffers>
    std::size_t write_some(const Buffers& buffers) {
        boost::system::error_code error;
        std::size_t done = write_some(buffers, error);
        if (error) throw boost::system::system_error(error);
        return done;
    }

  private:
    template <bool Reading, class Buffers>
    std::size_t transfer(const Buffers& buffers, boost::system::error_code& error) {
        namespace ops = asio::detail::socket_ops;
        using Clock = std::chrono::steady_clock;
        for (;;) {
            if (cut_.load()) {
                error = asio::error::operation_aborted;
                return 0;
            }
            std::size_t done = 0;
            if constexpr (Reading)
                done = socket_.read_some(buffers, error);
            else
                done = socket_.write_some(buffers, error);
            if (error != asio::error::would_block && error != asio::error::try_again) return done;
            // The stall limit counts from here; the wait is cut into short slices so that a cut
            // is seen soon. Only the time spent waiting counts, no slice for more than its own
            // length: a process stopped in the middle (a computer's sleep, which stops the client
            // as well) does not find its client stalled for the time nobody ran.
            auto waited = Clock::duration::zero();
            int ready = 0;
            while (ready == 0) {
                if (cut_.load()) {
                    error = asio::error::operation_aborted;
                    return 0;
                }
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(stall_ - waited);
                if (until_ != Clock::time_point::max())
                    left = std::min(
                        left, std::chrono::ceil<std::chrono::milliseconds>(until_ - Clock::now()));
                if (left <= std::chrono::milliseconds(0)) {
                    error = asio::error::timed_out;
                    return 0;
                }
                const auto slice = std::min(left, CUT_CHECK);
                auto handle = socket_.native_handle();
                const auto before = Clock::now();
                ready = Reading
                            ? ops::poll_read(handle, 0, static_cast<int>(slice.count()), error)
                            : ops::poll_write(handle, 0, static_cast<int>(slice.count()), error);
                if (ready < 0) return 0;
                waited += std::min<Clock::duration>(Clock::now() - before, slice);
            }
        }
    }

    tcp::socket& socket_;
    std::chrono::milliseconds stall_;
    const std::atomic<bool>& cut_;
    std::chrono::steady_clock::time_point until_;
};

struct Core;
struct Connection;

// The connection's socket as the head read sees it: once the head's deadline has passed, no
// further read starts (it fails at once). The deadline itself only cancels a read under way,
// so that a head that had already arrived when the deadline's turn came is still served.
class HeadReadStream {
  public:
    using executor_type = tcp::socket::executor_type;

    explicit HeadReadStream(Connection& connection) : connection_(connection) {}
    executor_type get_executor();

    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token);

  private:
    Connection& connection_;
};

struct Connection {
    Connection(std::shared_ptr<Core> owner, tcp::socket accepted);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Gives up the connection's place under `max_connections` (once).
    void release_slot() noexcept;

    std::shared_ptr<Core> core;  // keeps the I/O context alive for sockets inside exchanges
    tcp::socket socket;
    // Survives requests: it may hold the next one already. Bounded, which also bounds a chunk
    // line with its extensions.
    boost::beast::flat_buffer buffer;
    std::optional<http::request_parser<http::buffer_body>> parser;
    // The deadline of whatever the internal thread waits for: a head, a refusal, a linger.
    asio::steady_timer timer;
    unsigned timer_round = 0;  // a deadline that fires after its phase ended must not act
    bool head_deadline_passed = false;
    HeadReadStream head_stream{*this};
    std::chrono::steady_clock::time_point waiting_since;
    std::atomic<bool> holds_slot{true};
    // Set from any thread by a LoopbackCutter: the exchange's blocked reads and writes give up.
    std::atomic<bool> cut{false};
    std::vector<char> discard;  // what a closing connection still sends
    ExchangeState exchange;     // of the head just read, until `next` hands it out
};

struct Core : std::enable_shared_from_this<Core> {
    explicit Core(const LoopbackOptions& opts);

    // Internal thread only.
    void accept_next();
    // `resume`: goes on with the head the connection's parser has begun.
    void read_head(const std::shared_ptr<Connection>& connection, bool resume = false);
    // What a complete head (or a failed head read) leads to: an exchange for `next`, a
    // refusal, or the connection closed.
    void settle_head(const std::shared_ptr<Connection>& connection,
                     boost::system::error_code error);
    // A head that was not admitted (`error` clear: it lacks what `admit` asks for) or not read.
    void settle_refused_head(const std::shared_ptr<Connection>& connection,
                             boost::system::error_code error);
    // Any thread holding the connection: true when the head just read is whole, its coding one
    // the server can frame and `admit` takes it; the exchange is then set up. A coding it cannot
    // frame turns `error` into bad_transfer_encoding.
    bool admit_head(Connection& connection, boost::system::error_code& error);
    void refuse(const std::shared_ptr<Connection>& connection, std::string_view answer);
    void linger_close(const std::shared_ptr<Connection>& connection);
    // Closes the connection's socket when the deadline passes within the current round.
    void arm_deadline(const std::shared_ptr<Connection>& connection,
                      std::chrono::steady_clock::duration limit);
    // The head's deadline: cancels the head read when it passes within the current round.
    // With `late_grace`, a deadline seen late is put off once by a short grace.
    void arm_head_deadline(const std::shared_ptr<Connection>& connection,
                           std::chrono::steady_clock::duration limit, bool late_grace);
    // At the connection limit: closes the connection that has waited longest for its head.
    bool displace_oldest_waiting();
    void drain(const std::shared_ptr<Connection>& connection);
    void shut_down();

    // The head parser of the connection's next request, with the server's limits.
    http::request_parser<http::buffer_body>& new_head_parser(Connection& connection);
    // Any thread.
    void offer(std::shared_ptr<Connection> connection);
    // The thread holding a kept-alive connection after an answer: reads its next head for up
    // to `next_request_wait`. True: the head is complete and admitted, and `exchange` holds it
    // for the calling thread. False: `connection` went to the server's thread, or was closed.
    bool read_head_here(std::shared_ptr<Connection>& connection);
    // After a finished exchange: read the next request, or close gracefully.
    void hand_back(std::shared_ptr<Connection> connection, bool keep_alive);
    // Runs `work` on the internal thread, or closes the connection when the server stopped.
    template <class Work>
    void on_server_thread(std::shared_ptr<Connection> connection, Work step);
    void stop();
    bool is_stopped();

    LoopbackOptions options;
    std::uint16_t port = 0;
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    asio::steady_timer accept_retry{io};
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::thread io_thread;

    std::atomic<std::size_t> open_connections{0};

    std::mutex mutex;
    std::condition_variable ready_changed;
    std::deque<std::shared_ptr<Connection>> ready;  // heads read, waiting for `next`
    bool stopped = false;

    // Connections with an operation pending on the internal thread; only that thread uses it.
    std::unordered_set<std::shared_ptr<Connection>> active;
};

inline HeadReadStream::executor_type HeadReadStream::get_executor() {
    return connection_.socket.get_executor();
}

template <class Buffers, class Token>
auto HeadReadStream::async_read_some(const Buffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [connection = &connection_](auto handler, const Buffers& into) {
            if (connection->head_deadline_passed) {
                asio::post(connection->socket.get_executor(),
                           boost::beast::bind_front_handler(
                               std::move(handler),
                               boost::system::error_code(asio::error::timed_out), std::size_t{0}));
                return;
            }
            connection->socket.async_read_some(into, std::move(handler));
        },
        token, buffers);
}

}  // namespace tarvo::loopback_detail
