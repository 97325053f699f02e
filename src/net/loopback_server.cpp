/*
 * Carries out one HTTP exchange per request on a loopback connection and hands these exchanges to
 * callers of the server. LoopbackServer::open binds and listens, starts the I/O thread and posts
 * the first accept. next and next_for take connections from the core's ready queue under its mutex
 * and wrap each one in a LoopbackExchange. The exchange owns the connection, plus an ExchangeState
 * moved out of it, while the caller reads the body and writes the answer; start_response only
 * builds the head, which leaves with the first body write or at finish. finish or the destructor
 * then parks the connection for next_on_connection, hands it back to the core, or closes it.
 */
#include "net/loopback_server.h"

#include "common/ascii.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_cat.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <algorithm>
#include <system_error>
#include <utility>

#include "log/log.h"
#include "net/loopback_core.h"
#include "net/loopback_socket_error.h"
#include "platform/system_error.h"
#include "texts/net.h"

namespace tarvo {

using namespace loopback_detail;

namespace {

// What a body read asks the system for at once (Beast reads at most this much per call).
constexpr std::size_t BODY_READ_ROOM = 64 * 1024;

// Field values and reason phrases: anything but control characters (tab allowed), so that no
// caller-supplied text can end a line early.
bool is_field_text(std::string_view text) {
    // Bytes are taken unsigned, so 0x80 and above (UTF-8 text among them) pass; only C0 controls
    // other than tab, and DEL, fail, and empty text passes.
    for (unsigned char c : text)
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    return true;
}

Result<void> check_response(const LoopbackResponse& response) {
    // Only final statuses with three digits pass: read_body sends 100 Continue itself, and 1000 or
    // more would not fit the status line.
    if (response.status < 200 || response.status > 999)
        return fail(texts::net::response_status_invalid(response.status));
    if (!is_field_text(response.reason)) return fail(texts::net::RESPONSE_REASON_INVALID);
    for (const auto& header : response.headers) {
        if (!is_http_token(header.name))
            return fail(texts::net::response_header_name_invalid(header.name));
        if (!is_field_text(header.value))
            return fail(texts::net::response_header_value_invalid(header.name));
        // start_response writes these framing headers itself, from content_length and the close
        // flags, so a caller's copy could contradict them; iequals matches them in any letter
        // case.
        if (boost::beast::iequals(header.name, "content-length") ||
            boost::beast::iequals(header.name, "transfer-encoding") ||
            boost::beast::iequals(header.name, "connection"))
            return fail(texts::net::response_header_reserved(header.name));
    }
    return {};
}

std::string reason_for(unsigned status, const std::string& given) {
    // A caller's reason wins. Otherwise a known status gets its standard phrase (404 gives "Not
    // Found"), and an unknown one such as 299 gives an empty reason, so the line is "HTTP/1.1 299
    // \r\n".
    if (!given.empty()) return given;
    auto known = boost::beast::http::int_to_status(status);
    if (known == boost::beast::http::status::unknown) return {};
    return std::string(boost::beast::http::obsolete_reason(known));
}

// Each blocking read and write of an exchange goes through this wrapper, which gets the stall
// timeout and the cut flag along with the socket.
StallGuardedSocket guarded(Connection& connection) {
    return StallGuardedSocket(connection.socket, connection.core->options.stall_timeout,
                              connection.cut);
}

UserError socket_failure(const boost::system::error_code& error) {
    // timed_out counts as an idle client and operation_aborted as the exchange being ended on this
    // side; any other code keeps the system's text.
    if (error == asio::error::timed_out) return UserError(texts::net::CLIENT_IDLE);
    if (error == asio::error::operation_aborted)
        return UserError(texts::net::SERVER_ENDED_EXCHANGE);
    return loopback_socket_error(error);
}

UserError lost_connection(const boost::system::error_code& error) {
    return UserError(texts::net::CLIENT_CONNECTION_FAILED, socket_failure(error));
}

template <class Buffers>
Result<void> send(Connection& connection, ExchangeState& state, const Buffers& buffers) {
    boost::system::error_code error;
    auto stream = guarded(connection);
    asio::write(stream, buffers, error);
    // A failed write marks the exchange broken, so later write_body and finish calls fail at once
    // and the connection is not reused.
    if (error) {
        state.broken = true;
        return std::unexpected(lost_connection(error));
    }
    return {};
}

// The answer's head, when it has not gone out yet, leaves in the same write as `buffers`.
template <class Buffers>
Result<void> send_after_head(Connection& connection, ExchangeState& state, const Buffers& buffers) {
    if (state.pending_head.empty()) return send(connection, state, buffers);
    // The head is moved out and cleared before the send, so a failed send cannot leave it pending
    // to go out again in front of later bytes; a moved-from string need not be empty, hence the
    // clear.
    std::string head = std::move(state.pending_head);
    state.pending_head.clear();
    return send(connection, state,
                boost::beast::buffers_cat(asio::buffer(head.data(), head.size()), buffers));
}

// Sent when a chunked body grows past max_chunked_body; Connection: close tells the client that no
// further request will be read here.
constexpr std::string_view BODY_TOO_LARGE =
    "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

}  // namespace

// --- LoopbackExchange ---------------------------------------------------------------------

LoopbackExchange::LoopbackExchange(std::shared_ptr<Connection> connection)
    : connection_(std::move(connection)),
      state_(std::make_unique<ExchangeState>(std::move(connection_->exchange))) {}

LoopbackExchange::LoopbackExchange(LoopbackExchange&&) noexcept = default;

// The current connection is let go first, as the destructor would do, so an exchange that is
// assigned over still parks, hands back or closes its connection.
LoopbackExchange& LoopbackExchange::operator=(LoopbackExchange&& other) noexcept {
    if (this != &other) {
        let_go();
        connection_ = std::move(other.connection_);
        state_ = std::move(other.state_);
    }
    return *this;
}

LoopbackExchange::~LoopbackExchange() {
    let_go();
}

void LoopbackExchange::let_go() {
    // connection_ is tested first because a moved-from exchange has no state_. Only a parked
    // connection (a finished keep-alive answer) goes back to the core; any other live connection
    // is closed, which is how an abandoned exchange cuts its client off.
    if (connection_ && state_->parked) {
        state_->parked = false;
        auto core = connection_->core;
        core->hand_back(std::move(connection_), true);
        return;
    }
    close_connection();
}

std::optional<LoopbackExchange> LoopbackExchange::next_on_connection() {
    // parked is cleared and the connection moved out before the read, so this exchange no longer
    // owns the connection and its destructor does nothing, whatever read_head_here decides.
    if (!connection_ || !state_->parked) return std::nullopt;
    state_->parked = false;
    auto connection = std::move(connection_);
    auto core = connection->core;
    if (!core->read_head_here(connection)) return std::nullopt;
    return LoopbackExchange(std::move(connection));
}

void LoopbackExchange::close_connection() {
    if (!connection_) return;
    boost::system::error_code ignored;
    connection_->socket.close(ignored);
    connection_.reset();
}

const LoopbackRequest& LoopbackExchange::request() const {
    return state_->request;
}

LoopbackFault LoopbackExchange::fault() const {
    return state_->fault;
}

bool LoopbackExchange::response_started() const {
    return state_->response_started;
}

LoopbackCutter LoopbackExchange::cutter() const {
    return LoopbackCutter(connection_);
}

void LoopbackCutter::cut() const noexcept {
    // This only sets an atomic flag, so it can come from any thread; once the connection is gone,
    // the weak pointer fails to lock and nothing happens.
    if (auto connection = connection_.lock()) connection->cut.store(true);
}

bool LoopbackExchange::client_gone() {
    // A parked exchange has its answer done and reports false.
    if (!connection_ || state_->parked) return false;
    if (state_->broken || connection_->cut.load()) return true;
    auto& socket = connection_->socket;
    boost::system::error_code error;
    const bool was_non_blocking = socket.non_blocking();
    socket.non_blocking(true, error);
    // When the mode cannot be switched, the check is skipped and the client counts as present, so
    // a peek never blocks here.
    if (error) return false;
    char byte = 0;
    // message_peek leaves any waiting byte in the socket for the parser, and the old blocking mode
    // is restored afterwards so later reads behave as before.
    socket.receive(asio::buffer(&byte, 1), tcp::socket::message_peek, error);
    boost::system::error_code ignored;
    socket.non_blocking(was_non_blocking, ignored);
    // Nothing to read yet means the client is still connected.
    if (error == asio::error::would_block || error == asio::error::try_again) return false;
    // End of stream or a reset; a byte waiting means the client is still there.
    return error.failed();
}

Result<std::size_t> LoopbackExchange::read_body(std::span<char> into) {
    auto& state = *state_;
    // The order matters: a faulty head has no body, and an ended exchange has no connection. A
    // finished body returns 0 before the broken and failed flags are checked, so the end stays
    // readable even after a later write failure.
    if (state.fault != LoopbackFault::None) return fail(texts::net::INVALID_REQUEST_HAS_NO_BODY);
    if (!connection_ || state.parked) return fail(texts::net::EXCHANGE_OVER);
    if (into.empty()) return fail(texts::net::NO_ROOM_FOR_BODY);
    auto& parser = *connection_->parser;
    if (parser.is_done()) return 0;
    if (state.broken) return fail(texts::net::CLIENT_CONNECTION_BROKEN);
    if (state.body_failed) return fail(texts::net::REQUEST_BODY_FAILED);
    if (state.continue_pending) {
        // The client holds the body back until told to go on, which a started answer forbids.
        if (state.response_started) return fail(texts::net::RESPONSE_BEFORE_BODY);
        static constexpr std::string_view go_on = "HTTP/1.1 100 Continue\r\n\r\n";
        if (auto sent = send(*connection_, state, asio::buffer(go_on.data(), go_on.size())); !sent)
            return std::unexpected(sent.error());
        // Cleared only once the interim answer has gone out; a failed send leaves the exchange
        // broken instead.
        state.continue_pending = false;
    }
    // The head was read with a small buffer; body reads as small as that would cost one system
    // call per 512 bytes. The room goes again once the body is read.
    if (connection_->buffer.capacity() < BODY_READ_ROOM)
        connection_->buffer.reserve(BODY_READ_ROOM);
    for (;;) {
        // Each round points the parser's body at the caller's span, with more=true because more
        // may follow. After read_some, body.size is the room left over, so got is the room minus
        // that: with a 4096-byte span and 1000 bytes arriving, size is 3096 and 1000 is returned.
        auto& body = parser.get().body();
        body.data = into.data();
        body.size = into.size();
        body.more = true;
        boost::system::error_code error;
        auto stream = guarded(*connection_);
        http::read_some(stream, connection_->buffer, parser, error);
        // need_buffer only means that the caller's span is full, which is a normal place to stop.
        if (error == http::error::need_buffer) error = {};
        if (error == http::error::body_limit) return refuse_large_body();
        if (error) {
            // The client may still be listening (it only stopped sending, or sent a short
            // body): it can get an answer, and the connection ends after that.
            state.body_failed = true;
            state.close_after = true;
            return fail(texts::net::REQUEST_BODY_UNREADABLE, socket_failure(error));
        }
        std::size_t got = into.size() - parser.get().body().size;
        // The enlarged buffer is given back only when no bytes of a next request are already
        // waiting in it.
        if (parser.is_done() && connection_->buffer.size() == 0)
            connection_->buffer.shrink_to_fit();
        // A round that yields no body bytes, such as one that only takes in chunk framing, reads
        // again, so 0 comes back only at the end of the body.
        if (got > 0 || parser.is_done()) return got;
    }
}

Result<std::size_t> LoopbackExchange::refuse_large_body() {
    auto& state = *state_;
    // The rest of the body stays unread, so the connection cannot carry another request and later
    // writes must fail.
    state.broken = true;
    auto refused =
        fail(texts::net::chunked_body_too_large(connection_->core->options.max_chunked_body));
    // With an answer already started, no 413 can be sent; only the error is returned, and the
    // caller's finish then closes the connection because the exchange is broken.
    if (state.response_started) return refused;
    state.response_started = true;
    // Marked answered and finished, so later start_response, write_body and finish calls are
    // refused.
    state.finished = true;
    if (!send(*connection_, state, asio::buffer(BODY_TOO_LARGE.data(), BODY_TOO_LARGE.size()))) {
        close_connection();
        return refused;
    }
    // Lingers, so that a client still sending sees the answer instead of a reset.
    auto core = connection_->core;
    core->hand_back(std::move(connection_), false);
    return refused;
}

Result<void> LoopbackExchange::start_response(const LoopbackResponse& response) {
    auto& state = *state_;
    // The checks run before response_started is set, so an invalid response can be corrected and
    // retried; a broken connection, by contrast, uses up the single answer.
    if (!connection_ || state.response_started) return fail(texts::net::RESPONSE_STARTED);
    if (auto checked = check_response(response); !checked) return checked;
    state.response_started = true;
    if (state.broken) return fail(texts::net::CLIENT_CONNECTION_BROKEN);

    // HEAD, 204 and 304 answers carry no body. HEAD and 304 still send a declared length while 204
    // drops it: a HEAD answer with content_length 500 sends "Content-Length: 500", and write_body
    // refuses non-empty bytes.
    state.no_body = state.head_request || response.status == 204 || response.status == 304;
    if (response.status != 204) state.declared = response.content_length;
    // Without a length, HTTP/1.1 gets chunked framing and HTTP/1.0 gets a body that ends when the
    // connection closes.
    if (!state.no_body && !state.declared) {
        if (state.request.version >= 11)
            state.chunked = true;
        else
            state.close_delimited = true;
    }
    // A body the client still holds back for "100 Continue" never comes: the connection
    // cannot carry another request.
    if (state.continue_pending && !connection_->parser->is_done()) state.close_after = true;
    if (response.close) state.close_after = true;

    // Caller headers keep their given order and the server's framing headers follow; status 200
    // with an empty reason starts "HTTP/1.1 200 OK\r\n".
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " +
                       reason_for(response.status, response.reason) + "\r\n";
    for (const auto& header : response.headers) head += header.name + ": " + header.value + "\r\n";
    if (state.declared) head += "Content-Length: " + std::to_string(*state.declared) + "\r\n";
    if (state.chunked) head += "Transfer-Encoding: chunked\r\n";
    if (state.close_after || state.close_delimited) head += "Connection: close\r\n";
    head += "\r\n";
    state.pending_head = std::move(head);
    return {};
}

Result<void> LoopbackExchange::write_body(std::string_view bytes) {
    auto& state = *state_;
    if (!state.response_started) return fail(texts::net::RESPONSE_BODY_BEFORE_HEAD);
    if (!connection_ || state.finished) return fail(texts::net::RESPONSE_FINISHED);
    // broken is checked before emptiness, so even an empty write reports a broken connection.
    // Otherwise an empty write does nothing, which keeps chunked framing from sending a zero-size
    // chunk that would end the body.
    if (state.broken) return fail(texts::net::CLIENT_CONNECTION_BROKEN);
    if (bytes.empty()) return {};
    if (state.no_body) return fail(texts::net::RESPONSE_WITHOUT_BODY);
    auto data = asio::buffer(bytes.data(), bytes.size());
    if (state.declared) {
        // The check compares against the remaining room, so the sum cannot overflow: with 10
        // declared and 8 written, a 3-byte write is refused and marks the exchange broken, and
        // finish then closes the connection.
        if (bytes.size() > *state.declared - state.written) {
            state.broken = true;
            return fail(texts::net::response_body_too_long(*state.declared));
        }
        auto sent = send_after_head(*connection_, state, data);
        if (sent) state.written += bytes.size();
        return sent;
    }
    if (state.chunked) return send_after_head(*connection_, state, http::make_chunk(data));
    // Close-delimited: plain bytes, and the body ends when finish closes the connection, because
    // keep_alive is false then.
    return send_after_head(*connection_, state, data);
}

Result<void> LoopbackExchange::finish() {
    auto& state = *state_;
    if (!state.response_started) return fail(texts::net::RESPONSE_NOT_STARTED);
    if (!connection_ || state.finished) return fail(texts::net::RESPONSE_FINISHED);
    state.finished = true;
    // A broken answer cannot be completed, so the connection closes and the client sees the answer
    // cut off.
    if (state.broken) {
        close_connection();
        return fail(texts::net::RESPONSE_INCOMPLETE);
    }
    // Closing tells the client that a short body ended early. no_body answers are exempt because
    // HEAD and 304 declare a length they never send.
    if (state.declared && !state.no_body && state.written < *state.declared) {
        close_connection();
        return fail(texts::net::response_body_too_short(*state.declared));
    }
    // A default Result<void> holds success, so a fixed-length answer whose head already left with
    // its body sends nothing more; a pending head (an empty body, for instance) goes out alone.
    Result<void> sent;
    if (state.chunked)
        sent = send_after_head(*connection_, state, http::make_chunk_last());
    else if (!state.pending_head.empty())
        sent = send_after_head(*connection_, state, asio::const_buffer());
    if (!sent) {
        close_connection();
        return sent;
    }
    // Reuse needs all of these: no close asked for or implied, a well-formed head, a request body
    // read to its end (so the next bytes start a new request), and no cut.
    bool keep_alive = !state.close_after && !state.close_delimited &&
                      state.fault == LoopbackFault::None && connection_->parser->is_done() &&
                      !connection_->cut.load();
    // With next_request_wait set, the connection stays parked in this exchange until
    // next_on_connection or let_go decides; otherwise the core takes it now, to reuse or close.
    if (keep_alive && connection_->core->options.next_request_wait.count() > 0) {
        state.parked = true;
        return {};
    }
    auto core = connection_->core;
    core->hand_back(std::move(connection_), keep_alive);
    return {};
}

Result<void> LoopbackExchange::respond(unsigned status, std::vector<LoopbackHeader> headers,
                                       std::string_view body, bool close) {
    LoopbackResponse response{status, {}, std::move(headers), body.size(), close};
    if (auto started = start_response(response); !started) return started;
    // A no-body answer skips write_body, so a HEAD request counts the body text in Content-Length
    // but never sends it.
    if (!state_->no_body)
        if (auto written = write_body(body); !written) return written;
    return finish();
}

// --- LoopbackServer -----------------------------------------------------------------------

LoopbackServer::LoopbackServer(std::shared_ptr<Core> core) : core_(std::move(core)) {}

LoopbackServer::LoopbackServer(LoopbackServer&&) noexcept = default;

LoopbackServer& LoopbackServer::operator=(LoopbackServer&& other) noexcept {
    // The old core ends up in the local and is stopped and joined by its destructor at return.
    // Self-assignment leaves this server with its own core.
    LoopbackServer old(std::move(other));
    std::swap(core_, old.core_);
    return *this;
}

LoopbackServer::~LoopbackServer() {
    // A moved-from server has no core. The join comes after stop so that no handler runs while
    // active is cleared; exchanges already handed out keep their own shared_ptr to the connection.
    if (!core_) return;
    core_->stop();
    if (core_->io_thread.joinable()) core_->io_thread.join();
    core_->active.clear();
}

Result<LoopbackServer> LoopbackServer::open(const LoopbackOptions& options) {
    auto core = std::make_shared<Core>(options);
    tcp::endpoint endpoint(asio::ip::address_v4::loopback(), options.port);
    boost::system::error_code error;
    // One error code chains open, bind, listen and the port lookup, so the first failure skips the
    // rest; local_endpoint gives the real port when options.port is 0.
    core->acceptor.open(endpoint.protocol(), error);
    if (!error) {
        // Exclusive on Windows; reusable after TIME_WAIT elsewhere.
        auto prepared =
            prepare_listener_socket(static_cast<std::intptr_t>(core->acceptor.native_handle()));
        if (!prepared) return fail(texts::net::listen_failed(options.port), prepared.error());
    }
    if (!error) core->acceptor.bind(endpoint, error);
    if (!error) core->acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (!error) core->port = core->acceptor.local_endpoint(error).port();
    if (error) return fail(texts::net::listen_failed(options.port), loopback_socket_error(error));
    try {
        // A raw pointer is enough because core_ keeps the Core alive and the destructor joins this
        // thread first. run starts again after an escaped exception and returns for good only once
        // it has no work left or is stopped.
        core->io_thread = std::thread([raw = core.get()] {
            for (;;) {
                try {
                    raw->io.run();
                    return;
                } catch (...) {
                    // A handler failed (out of memory); the other connections go on.
                    log_current_exception("loopback", "tratamento da conexão terminou");
                }
            }
        });
    } catch (const std::system_error& e) {
        // std::thread throws system_error when no thread can be started.
        return fail(texts::net::LOCAL_SERVER_START_FAILED, UserError(e.what()));
    }
    // The first accept runs on the io thread, and the lambda keeps core alive until then.
    asio::post(core->io, [core] { core->accept_next(); });
    return LoopbackServer(std::move(core));
}

std::uint16_t LoopbackServer::port() const {
    return core_->port;
}

std::string LoopbackServer::address() const {
    return "127.0.0.1:" + std::to_string(core_->port);
}

std::expected<LoopbackExchange, LoopbackWait> LoopbackServer::next() {
    std::unique_lock lock(core_->mutex);
    core_->ready_changed.wait(lock, [&] { return core_->stopped || !core_->ready.empty(); });
    // stopped is checked first, so a stopped server returns Stopped even while heads are still
    // queued.
    if (core_->stopped) return std::unexpected(LoopbackWait::Stopped);
    auto connection = std::move(core_->ready.front());
    core_->ready.pop_front();
    return LoopbackExchange(std::move(connection));
}

std::expected<LoopbackExchange, LoopbackWait> LoopbackServer::next_for(
    std::chrono::milliseconds limit) {
    std::unique_lock lock(core_->mutex);
    core_->ready_changed.wait_for(lock, limit,
                                  [&] { return core_->stopped || !core_->ready.empty(); });
    if (core_->stopped) return std::unexpected(LoopbackWait::Stopped);
    // The queue itself tells a timeout apart from an arrival, so a head that arrives right at the
    // limit is still taken.
    if (core_->ready.empty()) return std::unexpected(LoopbackWait::Timeout);
    auto connection = std::move(core_->ready.front());
    core_->ready.pop_front();
    return LoopbackExchange(std::move(connection));
}

void LoopbackServer::stop() const {
    core_->stop();
}

}  // namespace tarvo
