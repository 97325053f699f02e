#pragma once
// HTTP/1.1 server on 127.0.0.1 for programs that talk to us from the same machine (the
// browser's sign-in callback, rclone's S3 requests).
//
// Threading: the server reads request heads on one internal thread, so idle or slow clients
// never hold up a caller. Every other local program may be hostile: heads have a deadline,
// body reads and answer writes give up on a client that stops moving bytes, and the number of
// open connections is bounded without letting an attacker lock a legitimate client out.
// `next`/`next_for` hand out one `LoopbackExchange` per request head; the caller answers it on any
// thread it likes (moving it there), and exchanges on different connections proceed in parallel. An
// exchange is used by one thread at a time; its body reads and writes block that thread. When an
// exchange ends cleanly on a keep-alive connection, the server goes back to reading that
// connection's next request. `stop` may be called from any thread. Destroying the server (not while
// another thread waits in `next`) stops it and closes every connection that is not inside an
// exchange; exchanges under way may finish afterwards.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/user_error.h"

namespace tarvo {

struct LoopbackHeader {
    std::string name;
    std::string value;
    bool operator==(const LoopbackHeader&) const = default;
};

struct LoopbackRequest;

struct LoopbackOptions {
    // 0 lets the system choose.
    std::uint16_t port = 0;
    // Request line plus header lines, terminating blank line included.
    std::size_t max_head_bytes = 65536;
    // false: the server itself answers a malformed head with 400 and a too large one with 431,
    // then closes the connection. true: such requests come out of `next` as exchanges whose
    // `fault()` says what was wrong, so the caller can write its own answer.
    bool deliver_faulty_requests = false;
    // From the moment the server starts waiting for a request head (also between requests on
    // a kept-alive connection) until the head is complete; a connection that takes longer is
    // closed.
    std::chrono::milliseconds head_timeout = std::chrono::seconds(15);
    // Inside an exchange: a body read or an answer write fails, and the connection closes,
    // when the client moves no byte for this long.
    std::chrono::milliseconds stall_timeout = std::chrono::seconds(60);
    // Open connections at most. A connection beyond it displaces the one that has waited
    // longest for its request head; when every connection is inside an exchange or queued for
    // `next`, the new one is closed at once.
    std::size_t max_connections = 128;
    // A chunked request body that grows past this is refused with 413 and the connection
    // closes (a body with a declared length is the caller's to bound).
    std::uint64_t max_chunked_body = 64ull * 1024 * 1024;
    // Runs for every well-formed head, on the server's thread (or on the thread that reads a
    // connection's next request, see `next_request_wait`). false: the server itself
    // answers 403 with an empty body and closes the connection; the request never comes out
    // of `next`, so no caller thread is spent on it.
    std::function<bool(const LoopbackRequest&)> admit;
    // Above 0: an exchange answered on a kept-alive connection keeps the connection until it
    // is destroyed, and `next_on_connection` may wait this long on the caller's thread for the
    // next request on it. A client that sends its requests one after another on a connection
    // is then served without handing each head from the server's thread to the caller's and
    // the connection back. 0: the connection goes back to the server's thread at `finish`.
    std::chrono::milliseconds next_request_wait{0};
};

enum class LoopbackFault { None, HeadTooLarge, Malformed };

namespace loopback_detail {
struct Connection;
struct Core;
struct ExchangeState;
}  // namespace loopback_detail

// Ends an exchange from another thread, for an owner that cannot wait for it any longer: the
// exchange's blocked body reads and answer writes fail within a fraction of a second, and its
// `client_gone` turns true, so a caller waiting on someone else gives up too. The connection
// closes when the exchange ends. Harmless once the exchange is over.
class LoopbackCutter {
  public:
    LoopbackCutter() = default;
    void cut() const noexcept;

  private:
    friend class LoopbackExchange;
    explicit LoopbackCutter(std::weak_ptr<loopback_detail::Connection> connection)
        : connection_(std::move(connection)) {}
    std::weak_ptr<loopback_detail::Connection> connection_;
};

struct LoopbackRequest {
    std::string method;
    // Exactly as received, no decoding or normalisation.
    std::string target;
    // 11 for HTTP/1.1, 10 for HTTP/1.0.
    unsigned version = 11;
    // In the order received, names in the case received.
    std::vector<LoopbackHeader> headers;
    // The declared body length; nullopt for a chunked body (or none at all: then `chunked` is
    // false and the body is empty).
    std::optional<std::uint64_t> content_length;
    bool chunked = false;
};

struct LoopbackResponse {
    unsigned status = 200;
    // Empty: the standard reason phrase of the status.
    std::string reason;
    // Must not name Content-Length, Transfer-Encoding or Connection: the server frames the
    // message itself.
    std::vector<LoopbackHeader> headers;
    // Set: sent as Content-Length, never switched to chunked, and the body must be exactly
    // that long; a HEAD answer and a 304 carry the length but no body, a 204 carries neither.
    // Unset: chunked for HTTP/1.1 clients, ended by closing the connection for HTTP/1.0.
    std::optional<std::uint64_t> content_length;
    // The connection closes after this answer ("Connection: close").
    bool close = false;
};

class LoopbackExchange {
  public:
    LoopbackExchange(LoopbackExchange&&) noexcept;
    LoopbackExchange& operator=(LoopbackExchange&&) noexcept;
    LoopbackExchange(const LoopbackExchange&) = delete;
    LoopbackExchange& operator=(const LoopbackExchange&) = delete;
    // An exchange left without a finished answer closes its connection: the client sees the
    // connection end instead of an answer (or a truncated one).
    ~LoopbackExchange();

    const LoopbackRequest& request() const;
    // Not None: the head could not be read (its fields may be empty), there is no body, and
    // the connection closes after the answer.
    LoopbackFault fault() const;

    // Reads the next body bytes into `into` (not empty), blocking until some arrive; 0 at the
    // end of the body. When the body cannot be read to its end (for example it is shorter than
    // declared), reading fails from then on, but an answer may still be written; the
    // connection closes after it. A chunked body past `max_chunked_body` fails after the server
    // answered 413 itself (`response_started` is then true). Sends "100 Continue" first when the
    // client asked for it (once an answer has started without it, the body can no longer be
    // asked for and reading fails). Both Content-Length and chunked bodies arrive as plain bytes.
    Result<std::size_t> read_body(std::span<char> into);

    // Takes the status line and headers. They go out with the first body bytes, or at
    // `finish`, so that a small answer leaves in one write; a failure to send them shows there.
    Result<void> start_response(const LoopbackResponse& response);
    // Sends body bytes as they come; each non-empty call is one chunk in chunked framing. More
    // bytes than declared are refused (nothing of them is sent) and the connection closes.
    Result<void> write_body(std::string_view bytes);
    // Ends the answer. Fewer bytes than declared fail, and the connection closes. On a
    // keep-alive connection whose request body was read to its end, the server then waits for
    // the next request on it; otherwise the connection is closed.
    Result<void> finish();

    // After `finish` on a kept-alive connection (with `next_request_wait` set): the
    // connection's next request, read on the calling thread, when its head is complete within
    // that wait, well formed and admitted. Otherwise nothing, and the server's thread takes the
    // connection back and does with it what it does with any head (waits on, refuses, closes).
    std::optional<LoopbackExchange> next_on_connection();

    // start_response, write_body and finish with a declared length of body.size(); an answer
    // to HEAD carries that length and no body.
    Result<void> respond(unsigned status, std::vector<LoopbackHeader> headers,
                         std::string_view body, bool close = false);

    // True when the client has closed or reset its connection, checked without blocking and
    // without taking anything it sent. For a caller that waits on someone else before it
    // answers; a client that only shut down its sending side counts as gone.
    bool client_gone();

    // True once start_response accepted a response (even if writing it then failed): from
    // then on the client can no longer be given another answer.
    bool response_started() const;

    // For the thread that owns the exchange's thread (any thread may call it).
    LoopbackCutter cutter() const;

  private:
    friend class LoopbackServer;
    explicit LoopbackExchange(std::shared_ptr<loopback_detail::Connection> connection);

    void close_connection();
    // What the exchange's end does with its connection: back to the server after a finished
    // answer on a kept-alive connection, closed otherwise.
    void let_go();
    Result<std::size_t> refuse_large_body();

    // Null once the answer is finished and the connection went back to the server.
    std::shared_ptr<loopback_detail::Connection> connection_;
    std::unique_ptr<loopback_detail::ExchangeState> state_;
};

enum class LoopbackWait { Timeout, Stopped };

class LoopbackServer {
  public:
    // Listens on 127.0.0.1 and options.port. Fails with the system's text when the port
    // cannot be had (for example when another program holds it).
    static Result<LoopbackServer> open(const LoopbackOptions& options = {});

    LoopbackServer(LoopbackServer&&) noexcept;
    LoopbackServer& operator=(LoopbackServer&&) noexcept;
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;
    ~LoopbackServer();

    // Any thread.
    std::uint16_t port() const;
    // "127.0.0.1:" and the decimal port.
    std::string address() const;

    // The next request head, waiting until one arrives; Stopped once `stop` was called. A
    // failed accept (for example when out of descriptors) is retried, never reported.
    std::expected<LoopbackExchange, LoopbackWait> next();
    // As `next`, but gives Timeout when nothing arrived within `limit`.
    std::expected<LoopbackExchange, LoopbackWait> next_for(std::chrono::milliseconds limit);

    // Wakes every waiting `next` with Stopped, makes all later waits return Stopped, stops
    // accepting and closes every connection not inside an exchange. Any thread, any number
    // of times.
    void stop() const;

  private:
    explicit LoopbackServer(std::shared_ptr<loopback_detail::Core> core);

    std::shared_ptr<loopback_detail::Core> core_;
};

}  // namespace tarvo
