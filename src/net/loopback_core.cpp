#include "net/loopback_core.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string_view>
#include <utility>

#include "platform/system_error.h"

namespace tarvo::loopback_detail {

namespace {

using namespace std::chrono_literals;

// How long a closing connection may go on sending what we no longer read; reading it meanwhile
// lets the client see our answer instead of a reset.
constexpr auto LINGER_LIMIT = 2s;
// Pause after a failed accept (for example when out of descriptors) before the next one.
constexpr auto ACCEPT_RETRY = 50ms;
// A head deadline seen this long after it passed was missed (the thread did not run); what the
// client sent meanwhile then gets LATE_GRACE to be read.
constexpr auto LATE_DEADLINE = 500ms;
constexpr auto LATE_GRACE = 1s;

bool is_parse_error(const boost::system::error_code& error) {
    return error.category() == http::make_error_code(http::error::header_limit).category() &&
           error != http::error::end_of_stream && error != http::error::partial_message;
}

bool asks_for_continue(const http::request_parser<http::buffer_body>& parser) {
    const auto& message = parser.get();
    if (message.version() < 11 || parser.is_done()) return false;
    for (const auto& field : message) {
        if (boost::beast::iequals(field.name_string(), "expect") &&
            boost::beast::iequals(field.value(), "100-continue"))
            return true;
    }
    return false;
}

constexpr std::string_view BAD_REQUEST =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view HEAD_TOO_LARGE =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\n"
    "Connection: close\r\n\r\n";
constexpr std::string_view FORBIDDEN =
    "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

}  // namespace

// Only a lone "chunked" is a transfer coding we can frame; anything else leaves the body's end
// unknown, so such a request must not be read as if it had none.
bool acceptable_transfer_coding(const http::request_parser<http::buffer_body>& parser) {
    int codings = 0;
    bool only_chunked = true;
    for (const auto& field : parser.get()) {
        if (!boost::beast::iequals(field.name_string(), "transfer-encoding")) continue;
        std::string_view list = field.value();
        for (;;) {
            std::size_t comma = list.find(',');
            std::string_view element = list.substr(0, comma);
            while (!element.empty() && (element.front() == ' ' || element.front() == '\t'))
                element.remove_prefix(1);
            while (!element.empty() && (element.back() == ' ' || element.back() == '\t'))
                element.remove_suffix(1);
            if (!element.empty()) {
                ++codings;
                only_chunked = only_chunked && boost::beast::iequals(element, "chunked");
            }
            if (comma == std::string_view::npos) break;
            list.remove_prefix(comma + 1);
        }
        if (codings == 0) only_chunked = false;  // a field that names no coding at all
    }
    return codings == 0 ? only_chunked : codings == 1 && only_chunked;
}

ExchangeState exchange_for(const http::request_parser<http::buffer_body>& parser) {
    ExchangeState state;
    const auto& message = parser.get();
    state.request.method = std::string(message.method_string());
    state.request.target = std::string(message.target());
    state.request.version = message.version();
    for (const auto& field : message)
        state.request.headers.push_back(
            {std::string(field.name_string()), std::string(field.value())});
    if (auto length = parser.content_length()) state.request.content_length = *length;
    state.request.chunked = parser.chunked();
    state.head_request = message.method() == http::verb::head;
    state.continue_pending = asks_for_continue(parser);
    // HTTP/1.0 connections end after one answer, even when the client offers keep-alive.
    state.close_after = message.version() < 11 || !parser.keep_alive();
    return state;
}

Connection::Connection(std::shared_ptr<Core> owner, tcp::socket accepted)
    : core(std::move(owner)),
      socket(std::move(accepted)),
      buffer(core->options.max_head_bytes + 16 * 1024),
      timer(core->io) {
    core->open_connections.fetch_add(1);
}

Connection::~Connection() {
    release_slot();
}

void Connection::release_slot() noexcept {
    if (holds_slot.exchange(false)) core->open_connections.fetch_sub(1);
}

Core::Core(const LoopbackOptions& opts) : options(opts) {}

void Core::accept_next() {
    acceptor.async_accept(
        [self = shared_from_this()](boost::system::error_code error, tcp::socket socket) {
            if (error == asio::error::operation_aborted || self->is_stopped()) return;
            if (error) {
                self->accept_retry.expires_after(ACCEPT_RETRY);
                self->accept_retry.async_wait([self](boost::system::error_code wait_error) {
                    if (!wait_error && !self->is_stopped()) self->accept_next();
                });
                return;
            }
            boost::system::error_code ignored;
            if (!keep_socket_from_children(static_cast<std::intptr_t>(socket.native_handle()))) {
                socket.close(ignored);
                self->accept_next();
                return;
            }
            if (self->open_connections.load() >= self->options.max_connections &&
                !self->displace_oldest_waiting()) {
                socket.close(ignored);
                self->accept_next();
                return;
            }
            // Small answers must not wait for the client's delayed acknowledgement; the
            // exchange's blocking reads and writes wait with a deadline of their own.
            socket.set_option(tcp::no_delay(true), ignored);
            socket.non_blocking(true, ignored);
            auto connection = std::make_shared<Connection>(self, std::move(socket));
            self->read_head(connection);
            self->accept_next();
        });
}

void Core::arm_deadline(const std::shared_ptr<Connection>& connection,
                        std::chrono::steady_clock::duration limit) {
    unsigned round = ++connection->timer_round;
    connection->timer.expires_after(limit);
    connection->timer.async_wait([connection, round](boost::system::error_code error) {
        if (error || round != connection->timer_round) return;
        boost::system::error_code ignored;
        connection->socket.close(ignored);
    });
}

void Core::arm_head_deadline(const std::shared_ptr<Connection>& connection,
                             std::chrono::steady_clock::duration limit, bool late_grace) {
    unsigned round = ++connection->timer_round;
    connection->head_deadline_passed = false;
    connection->timer.expires_after(limit);
    connection->timer.async_wait([self = shared_from_this(), connection, round,
                                  late_grace](boost::system::error_code error) {
        if (error || round != connection->timer_round) return;
        // A deadline seen long after it passed means that this thread did not run meanwhile
        // (the computer slept, the process was stopped): what the client sent in time may be
        // waiting unread. It gets one short while to be read before the deadline counts.
        if (late_grace &&
            std::chrono::steady_clock::now() - connection->timer.expiry() > LATE_DEADLINE) {
            self->arm_head_deadline(connection, LATE_GRACE, false);
            return;
        }
        // The whole head may be read already, its completion queued behind this deadline:
        // closing here would hand that head out on a closed socket. The read under way is
        // cancelled instead, and no other read starts.
        connection->head_deadline_passed = true;
        boost::system::error_code ignored;
        connection->socket.cancel(ignored);
    });
}

bool Core::displace_oldest_waiting() {
    std::shared_ptr<Connection> oldest;
    for (const auto& connection : active)
        if (connection->holds_slot &&
            (!oldest || connection->waiting_since < oldest->waiting_since))
            oldest = connection;
    if (!oldest) return false;
    // Its pending operation ends with an error and drops it; its place is free at once.
    oldest->release_slot();
    ++oldest->timer_round;
    oldest->timer.cancel();
    boost::system::error_code ignored;
    oldest->socket.close(ignored);
    return true;
}

http::request_parser<http::buffer_body>& Core::new_head_parser(Connection& connection) {
    auto& parser = connection.parser.emplace();
    parser.header_limit(
        static_cast<std::uint32_t>(std::min<std::size_t>(options.max_head_bytes, UINT32_MAX)));
    parser.body_limit(boost::none);
    return parser;
}

template <class Work>
void Core::on_server_thread(std::shared_ptr<Connection> connection, Work step) {
    {
        std::lock_guard lock(mutex);
        // Posting under the lock orders this before the shutdown that `stop` posts.
        if (!stopped) {
            asio::post(io, [self = shared_from_this(), connection = std::move(connection),
                            step = std::move(step)] { step(self, connection); });
            return;
        }
    }
    boost::system::error_code ignored;
    connection->socket.close(ignored);
}

void Core::read_head(const std::shared_ptr<Connection>& connection, bool resume) {
    if (is_stopped()) {
        boost::system::error_code ignored;
        connection->socket.close(ignored);
        return;
    }
    auto& parser = resume ? *connection->parser : new_head_parser(*connection);
    connection->waiting_since = std::chrono::steady_clock::now();
    active.insert(connection);
    arm_head_deadline(connection, options.head_timeout, true);
    http::async_read_header(
        connection->head_stream, connection->buffer, parser,
        [self = shared_from_this(), connection](boost::system::error_code error, std::size_t) {
            self->active.erase(connection);
            ++connection->timer_round;
            connection->timer.cancel();
            // Displaced or shut down meanwhile: its place is given away, whatever arrived.
            if (!connection->socket.is_open()) return;
            self->settle_head(connection, error);
        });
}

bool Core::admit_head(Connection& connection, boost::system::error_code& error) {
    auto& head = *connection.parser;
    if (!error && !acceptable_transfer_coding(head)) error = http::error::bad_transfer_encoding;
    if (error) return false;
    if (head.chunked()) head.body_limit(options.max_chunked_body);
    connection.exchange = exchange_for(head);
    return !options.admit || options.admit(connection.exchange.request);
}

void Core::settle_head(const std::shared_ptr<Connection>& connection,
                       boost::system::error_code error) {
    if (admit_head(*connection, error)) {
        offer(connection);
        return;
    }
    settle_refused_head(connection, error);
}

void Core::settle_refused_head(const std::shared_ptr<Connection>& connection,
                               boost::system::error_code error) {
    if (!error) {
        refuse(connection, FORBIDDEN);
        return;
    }
    if (!is_parse_error(error)) {
        // The client went away, its time ran out or the server is stopping: nobody to
        // answer.
        boost::system::error_code ignored;
        connection->socket.close(ignored);
        return;
    }
    auto fault =
        error == http::error::header_limit ? LoopbackFault::HeadTooLarge : LoopbackFault::Malformed;
    if (!options.deliver_faulty_requests) {
        refuse(connection, fault == LoopbackFault::HeadTooLarge ? HEAD_TOO_LARGE : BAD_REQUEST);
        return;
    }
    ExchangeState state;
    state.fault = fault;
    state.close_after = true;
    connection->exchange = std::move(state);
    offer(connection);
}

bool Core::read_head_here(std::shared_ptr<Connection>& connection) {
    if (is_stopped()) {
        boost::system::error_code ignored;
        connection->socket.close(ignored);
        connection.reset();
        return false;
    }
    auto& head = new_head_parser(*connection);
    StallGuardedSocket stream(connection->socket, options.next_request_wait, connection->cut,
                              std::chrono::steady_clock::now() + options.next_request_wait);
    boost::system::error_code error;
    http::read_header(stream, connection->buffer, head, error);
    if (error == asio::error::timed_out) {
        // Not whole yet: the server's read goes on with the same parser, which may have taken
        // the request line from the buffer already.
        on_server_thread(std::move(connection), [](const std::shared_ptr<Core>& self,
                                                   const std::shared_ptr<Connection>& held) {
            self->read_head(held, true);
        });
        return false;
    }
    if (admit_head(*connection, error)) return true;
    // Not for this thread: the server's thread refuses, answers or closes as for any head.
    on_server_thread(std::move(connection), [error](const std::shared_ptr<Core>& self,
                                                    const std::shared_ptr<Connection>& held) {
        self->settle_refused_head(held, error);
    });
    return false;
}

void Core::refuse(const std::shared_ptr<Connection>& connection, std::string_view answer) {
    active.insert(connection);
    arm_deadline(connection, LINGER_LIMIT);
    asio::async_write(
        connection->socket, asio::buffer(answer.data(), answer.size()),
        [self = shared_from_this(), connection](boost::system::error_code error, std::size_t) {
            self->active.erase(connection);
            ++connection->timer_round;
            connection->timer.cancel();
            if (error) {
                boost::system::error_code ignored;
                connection->socket.close(ignored);
                return;
            }
            self->linger_close(connection);
        });
}

void Core::linger_close(const std::shared_ptr<Connection>& connection) {
    boost::system::error_code error;
    bool stopping = is_stopped();
    if (!stopping) connection->socket.shutdown(tcp::socket::shutdown_send, error);
    if (stopping || error) {
        connection->socket.close(error);
        return;
    }
    active.insert(connection);
    arm_deadline(connection, LINGER_LIMIT);
    connection->discard.resize(16384);
    drain(connection);
}

void Core::drain(const std::shared_ptr<Connection>& connection) {
    connection->socket.async_read_some(
        asio::buffer(connection->discard),
        [self = shared_from_this(), connection](boost::system::error_code error, std::size_t) {
            if (!error) {
                self->drain(connection);
                return;
            }
            ++connection->timer_round;
            connection->timer.cancel();
            boost::system::error_code ignored;
            connection->socket.close(ignored);
            self->active.erase(connection);
        });
}

void Core::shut_down() {
    boost::system::error_code ignored;
    acceptor.close(ignored);
    accept_retry.cancel();
    for (const auto& connection : active) {
        connection->timer.cancel();
        connection->socket.close(ignored);
    }
    work.reset();
}

void Core::offer(std::shared_ptr<Connection> connection) {
    {
        std::lock_guard lock(mutex);
        if (!stopped) {
            ready.push_back(std::move(connection));
            ready_changed.notify_one();
            return;
        }
    }
    boost::system::error_code ignored;
    connection->socket.close(ignored);
}

void Core::hand_back(std::shared_ptr<Connection> connection, bool keep_alive) {
    on_server_thread(std::move(connection), [keep_alive](const std::shared_ptr<Core>& self,
                                                         const std::shared_ptr<Connection>& held) {
        if (keep_alive)
            self->read_head(held);
        else
            self->linger_close(held);
    });
}

void Core::stop() {
    std::deque<std::shared_ptr<Connection>> dropped;
    {
        std::lock_guard lock(mutex);
        if (stopped) return;
        stopped = true;
        dropped.swap(ready);
        asio::post(io, [self = shared_from_this()] { self->shut_down(); });
    }
    ready_changed.notify_all();
    // `dropped` closes the waiting connections here; none has an operation pending.
}

bool Core::is_stopped() {
    std::lock_guard lock(mutex);
    return stopped;
}

}  // namespace tarvo::loopback_detail
