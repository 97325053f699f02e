#pragma once
// A tiny HTTP/1.1 server for client tests: it records every request as raw bytes and lets each
// test answer with canned bytes (or stall, or stream). One thread per connection.

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tarvo::test {

struct RawRequest {
    std::string head;  // request line and headers, up to and including the blank line
    std::string body;

    std::string request_line() const { return head.substr(0, head.find("\r\n")); }
    // Header lines in order, exactly as sent ("Name: value").
    std::vector<std::string> header_lines() const {
        std::vector<std::string> lines;
        std::size_t at = head.find("\r\n") + 2;
        while (at < head.size()) {
            std::size_t end = head.find("\r\n", at);
            if (end == at) break;
            lines.push_back(head.substr(at, end - at));
            at = end + 2;
        }
        return lines;
    }
    std::optional<std::string> header(std::string_view name) const {
        for (const auto& line : header_lines()) {
            std::size_t colon = line.find(':');
            if (colon != name.size()) continue;
            bool same = true;
            for (std::size_t i = 0; i < colon; ++i)
                same = same && std::tolower(static_cast<unsigned char>(line[i])) ==
                                   std::tolower(static_cast<unsigned char>(name[i]));
            if (same) {
                std::size_t start = line.find_first_not_of(' ', colon + 1);
                return start == std::string::npos ? std::string() : line.substr(start);
            }
        }
        return std::nullopt;
    }
};

class TestServer;

class Connection {
  public:
    Connection(boost::asio::ip::tcp::socket socket, TestServer& server)
        : socket_(std::move(socket)), server_(server) {}

    // The next request on this connection; nothing at the end of the connection.
    std::optional<RawRequest> read_request();
    bool write(std::string_view bytes) {
        boost::system::error_code ec;
        socket_.non_blocking(false, ec);
        boost::asio::write(socket_, boost::asio::buffer(bytes.data(), bytes.size()), ec);
        return !ec;
    }
    // The next `size` bytes of the connection (for a server that answers before it reads a
    // request's body).
    std::string read_exact(std::size_t size);
    // Waits until the server stops (a server that never answers).
    void stall();
    void close() { keep_alive = false; }
    bool keep_alive = true;
    boost::asio::ip::tcp::socket& socket() { return socket_; }

  private:
    boost::asio::ip::tcp::socket socket_;
    TestServer& server_;
    std::string pending_;
};

class TestServer {
  public:
    using Handler = std::function<void(Connection&, const RawRequest&)>;

    // `read_bodies` false: the handler gets each request's head only and reads the body itself.
    explicit TestServer(Handler handler, bool read_bodies = true)
        : handler_(std::move(handler)), read_bodies_(read_bodies), acceptor_(io_) {
        using boost::asio::ip::tcp;
        tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), 0);
        acceptor_.open(endpoint.protocol());
        acceptor_.bind(endpoint);
        acceptor_.listen();
        port_ = acceptor_.local_endpoint().port();
        accept_thread_ = std::thread([this] { accept_loop(); });
    }

    // A server that answers every request with the same bytes.
    static Handler canned(std::string response) {
        return [response = std::move(response)](Connection& c, const RawRequest&) {
            c.write(response);
        };
    }

    ~TestServer() { stop(); }

    void stop() {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            stopping_ = true;
        }
        stopped_.notify_all();
        boost::system::error_code ec;
        // Wakes the blocking accept: connect once, then close.
        {
            boost::asio::io_context io;
            boost::asio::ip::tcp::socket poke(io);
            poke.connect({boost::asio::ip::make_address("127.0.0.1"), port_}, ec);
        }
        if (accept_thread_.joinable()) accept_thread_.join();
        acceptor_.close(ec);
        {
            std::lock_guard lock(mutex_);
            for (auto* connection : open_)
                connection->socket().shutdown(boost::asio::socket_base::shutdown_both, ec);
        }
        for (auto& t : threads_) t.join();
    }

    std::uint16_t port() const { return port_; }
    std::string url(std::string_view target = "/") const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(target);
    }
    std::vector<RawRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    void record(const RawRequest& request) {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }
    void wait_for_stop() {
        std::unique_lock lock(mutex_);
        stopped_.wait(lock, [this] { return stopping_; });
    }
    bool reads_bodies() const { return read_bodies_; }
    bool stopping() const {
        std::lock_guard lock(mutex_);
        return stopping_;
    }

  private:
    void accept_loop() {
        while (true) {
            boost::system::error_code ec;
            boost::asio::ip::tcp::socket socket(io_);
            acceptor_.accept(socket, ec);
            if (stopping()) return;
            if (ec) continue;
            std::lock_guard lock(mutex_);
            threads_.emplace_back([this, s = std::move(socket)]() mutable { serve(std::move(s)); });
        }
    }

    void serve(boost::asio::ip::tcp::socket socket) {
        Connection connection(std::move(socket), *this);
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            open_.push_back(&connection);
        }
        while (connection.keep_alive) {
            auto request = connection.read_request();
            if (!request) break;
            record(*request);
            handler_(connection, *request);
        }
        boost::system::error_code ec;
        connection.socket().shutdown(boost::asio::socket_base::shutdown_send, ec);
        std::lock_guard lock(mutex_);
        open_.remove(&connection);
    }

    Handler handler_;
    bool read_bodies_;
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
    std::thread accept_thread_;
    mutable std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    std::vector<RawRequest> requests_;
    std::list<Connection*> open_;
    std::vector<std::thread> threads_;
};

inline std::optional<RawRequest> Connection::read_request() {
    RawRequest request;
    char piece[65536];
    // Polls instead of blocking: under Wine a blocked receive does not wake when another
    // thread shuts the socket down, and idle client connections stay open for long.
    auto fill = [&]() -> bool {
        socket_.non_blocking(true);
        while (!server_.stopping()) {
            boost::system::error_code ec;
            std::size_t n = socket_.read_some(boost::asio::buffer(piece), ec);
            if (ec == boost::asio::error::would_block || ec == boost::asio::error::try_again) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            if (ec || n == 0) return false;
            pending_.append(piece, n);
            return true;
        }
        return false;
    };
    std::size_t end;
    while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
        if (!fill()) return std::nullopt;
    }
    request.head = pending_.substr(0, end + 4);
    pending_.erase(0, end + 4);
    std::size_t length = 0;
    if (auto value = request.header("Content-Length"); value && server_.reads_bodies())
        length = std::stoull(*value);
    while (pending_.size() < length) {
        if (!fill()) return std::nullopt;
    }
    request.body = pending_.substr(0, length);
    pending_.erase(0, length);
    return request;
}

inline std::string Connection::read_exact(std::size_t size) {
    char piece[65536];
    socket_.non_blocking(true);
    while (pending_.size() < size && !server_.stopping()) {
        boost::system::error_code ec;
        std::size_t n = socket_.read_some(boost::asio::buffer(piece), ec);
        if (ec == boost::asio::error::would_block || ec == boost::asio::error::try_again) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        if (ec || n == 0) break;
        pending_.append(piece, n);
    }
    std::string out = pending_.substr(0, std::min(size, pending_.size()));
    pending_.erase(0, out.size());
    return out;
}

inline void Connection::stall() {
    server_.wait_for_stop();
}

}  // namespace tarvo::test
