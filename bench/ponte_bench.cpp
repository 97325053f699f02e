// Throughput and latency of the bridge next to the same requests sent straight to a fast
// upstream and through a plain byte relay (socat), all on loopback, in one run.
//
//   ponte-bench DEVTOOL [MiB] [PART_MiB] [SMALL_REQUESTS] [ROUNDS]
//
// The upstream is this program started again as "ponte-bench upstream": a GET server that
// answers from memory with sendfile, a PUT sink that discards what it reads, and the native
// upload's initiate / part / complete answers; a PUT whose If-Match names another ETag than its
// objects' "e" fails with 412, unless started with "ignore-conditions". Nothing is checked for
// signatures: the bench measures moving bytes, the tests check what is sent.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Sizes on the command line are given in these units, and the fill page is one of them.
constexpr std::uint64_t MiB = 1024 * 1024;
constexpr std::size_t SMALL_BODY = 512;

// The message ends with errno's text, which only means something right after a failing system
// call.
[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "ponte-bench: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

// Loops because send may take fewer bytes than asked for. MSG_NOSIGNAL turns a closed peer into a
// false return instead of a SIGPIPE, and a return of 0 also counts as failure.
bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool write_all(int fd, const std::string& text) {
    return write_all(fd, text.data(), text.size());
}

// Reads one request or answer head; `pending` keeps what came after it.
std::optional<std::string> read_head(int fd, std::string& pending) {
    char piece[65536];
    for (;;) {
        // pending is searched before reading, so a head already buffered by an earlier recv is
        // returned without blocking.
        auto end = pending.find("\r\n\r\n");
        if (end != std::string::npos) {
            // The returned head keeps its blank line. For pending "GET / HTTP/1.1\r\n\r\nBODY", it
            // returns everything up to the blank line and leaves "BODY" in pending.
            std::string head = pending.substr(0, end + 4);
            pending.erase(0, end + 4);
            return head;
        }
        ssize_t n = ::recv(fd, piece, sizeof piece, 0);
        // Returns nullopt if the peer closes or an error occurs before a full head has arrived.
        if (n <= 0) return std::nullopt;
        pending.append(piece, static_cast<std::size_t>(n));
    }
}

// Both the head and the name are lowercased for the search, but the value is cut from the original
// head so its case is kept. Requiring "\r\n" before the name means the request line never matches,
// and neither does a header whose name only ends with `name`.
std::optional<std::string> header(const std::string& head, std::string name) {
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    auto at = lower.find("\r\n" + name + ":");
    if (at == std::string::npos) return std::nullopt;
    // at + 3 + name.size() skips the CRLF, the name and the colon, and the leading spaces are
    // skipped after that. For "\r\nContent-Length: 42\r\n" this yields "42".
    auto start = head.find_first_not_of(' ', at + 3 + name.size());
    return head.substr(start, head.find("\r\n", start) - start);
}

// Discards `size` bytes, starting with those already in `pending`.
bool discard(int fd, std::string& pending, std::uint64_t size) {
    // Body bytes that arrived together with the head are dropped first, so only the remainder is
    // read from the socket.
    std::uint64_t from_pending = std::min<std::uint64_t>(size, pending.size());
    pending.erase(0, from_pending);
    size -= from_pending;
    // Each serving thread keeps its own 1 MiB buffer across requests, so concurrent connections
    // never share one.
    static thread_local std::vector<char> sink(1 << 20);
    while (size > 0) {
        ssize_t n = ::recv(fd, sink.data(), std::min<std::uint64_t>(sink.size(), size), 0);
        if (n <= 0) return false;
        size -= static_cast<std::uint64_t>(n);
    }
    return true;
}

// Binds only to 127.0.0.1. Port 0 lets the kernel choose, and port_of reads the choice back.
int listen_loopback(std::uint16_t port = 0) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) die("bind");
    if (::listen(fd, 128) != 0) die("listen");
    return fd;
}

std::uint16_t port_of(int fd) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

// TCP_NODELAY sends small heads at once instead of holding them back under Nagle's algorithm,
// which would inflate the small-GET latency.
int connect_loopback(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        die("connect to port " + std::to_string(port));
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// ---- the upstream

struct Upstream {
    // sendfile copies GET bodies straight from this memory-backed descriptor.
    int object_fd = -1;  // the GET object, in memory
    std::uint64_t object_size = 0;
    // Size of each native upload part. When it is zero, the initiate answer lists no part URLs.
    std::uint64_t part_size = 0;
    // The listening port, written into every part URL so that part uploads come back to this
    // process.
    std::uint16_t port = 0;
    bool honour_conditions = true;
};

// The Content-Length is taken from `body`. `extra` must be whole header lines, each ending in
// CRLF, because only the blank line is added after it.
void answer(int fd, const std::string& status, const std::string& body,
            const std::string& extra = {}) {
    write_all(fd, "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\n" + extra + "\r\n" + body);
}

// Answers one connection's requests in order until the peer closes or a write fails. Each request
// body is read and dropped before the answer, so the next head starts at the right byte.
void serve(const Upstream& up, int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string pending;
    for (;;) {
        auto head = read_head(fd, pending);
        if (!head) break;
        std::string line = head->substr(0, head->find("\r\n"));
        std::string method = line.substr(0, line.find(' '));
        std::string target = line.substr(method.size() + 1);
        target = target.substr(0, target.find(' '));
        // A request without Content-Length is treated as having no body.
        std::uint64_t length = std::stoull(header(*head, "content-length").value_or("0"));
        if (!discard(fd, pending, length)) break;

        // Branch order matters: /small is tested before the generic GET, and the If-Match test
        // comes before every later PUT branch, so a PUT with a wrong tag never reaches the
        // catch-all 200.
        if (method == "GET" && target.find("/small") != std::string::npos) {
            answer(fd, "200 OK", std::string(SMALL_BODY, 's'));
        } else if (method == "PUT" && up.honour_conditions && header(*head, "if-match") &&
                   *header(*head, "if-match") != "\"e\"") {
            // Every object it holds is tagged "e": any other condition fails, as S3's would.
            answer(fd, "412 Precondition Failed", "<Error><Code>PreconditionFailed</Code></Error>");
        } else if (method == "HEAD" && target.find("/smallput") != std::string::npos) {
            // HEAD on a "/smallput" key reports 16 bytes and tag "e", which is the only tag the
            // If-Match test accepts.
            write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 16\r\nETag: \"e\"\r\n\r\n");
        } else if (method == "GET" || method == "HEAD") {
            // HEAD gets the same head as GET, including the full object length, but no body.
            std::string reply =
                "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(up.object_size) +
                "\r\nETag: \"big\"\r\n\r\n";
            if (!write_all(fd, reply)) break;
            if (method == "GET") {
                off_t offset = 0;
                // sendfile advances `offset` itself. The loop continues because one call may send
                // fewer bytes than are left.
                while (static_cast<std::uint64_t>(offset) < up.object_size) {
                    ssize_t n = ::sendfile(fd, up.object_fd, &offset, up.object_size - offset);
                    if (n <= 0) return (void)::close(fd);
                }
            }
        } else if (method == "POST" && target.ends_with("?uploads")) {
            // The part count is rounded up: 100 MiB with 16 MiB parts gives 7 URLs, numbered
            // /part/1 to /part/7 on this upstream.
            std::uint64_t size = std::stoull(header(*head, "x-tarvo-upload-size").value_or("0"));
            std::uint64_t parts = up.part_size ? (size + up.part_size - 1) / up.part_size : 0;
            std::string json = "{\"partSize\":" + std::to_string(up.part_size) +
                               ",\"uploadId\":\"bench\",\"uploadKey\":\"k\",\"urls\":[";
            for (std::uint64_t i = 1; i <= parts; ++i)
                json += (i > 1 ? ",\"" : "\"") + std::string("http://127.0.0.1:") +
                        std::to_string(up.port) + "/part/" + std::to_string(i) + "?sig=x\"";
            json += "]}";
            answer(fd, "200 OK", json, "Content-Type: application/json\r\n");
        } else if (method == "DELETE") {
            // 204 is written with no body and no Content-Length.
            write_all(fd, "HTTP/1.1 204 No Content\r\n\r\n");
        } else {
            // Part PUTs, plain PUTs and the completing POST all land here with tag "e". Only the
            // POST gets a body.
            answer(fd, "200 OK", method == "POST" ? "<Complete/>" : "", "ETag: \"e\"\r\n");
        }
    }
    ::close(fd);
}

int run_upstream(std::uint64_t object_size, std::uint64_t part_size, bool honour_conditions) {
    Upstream up;
    up.object_size = object_size;
    up.part_size = part_size;
    up.honour_conditions = honour_conditions;
    // Keeping the object in anonymous memory leaves the disk out of GET throughput.
    up.object_fd = ::memfd_create("object", 0);
    if (up.object_fd < 0 || ::ftruncate(up.object_fd, static_cast<off_t>(object_size)) != 0)
        die("memfd");
    // Touch every page once so that sendfile serves from memory.
    std::vector<char> page(MiB, 'o');
    // Writes 1 MiB at a time, with the last write cut short: a 2.5 MiB object takes writes of 1, 1
    // and 0.5 MiB.
    for (std::uint64_t at = 0; at < object_size; at += page.size())
        if (::pwrite(up.object_fd, page.data(),
                     std::min<std::uint64_t>(page.size(), object_size - at),
                     static_cast<off_t>(at)) < 0)
            die("pwrite");
    int listener = listen_loopback();
    up.port = port_of(listener);
    // The port is printed alone and flushed because the parent reads it as the first line from a
    // pipe.
    std::printf("%u\n", up.port);
    std::fflush(stdout);
    // Never returns. Each connection gets a detached thread that reads `up`, and the process ends
    // only when the parent sends SIGTERM.
    for (;;) {
        int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) continue;
        std::thread(serve, std::cref(up), fd).detach();
    }
}

// ---- child processes

struct Child {
    pid_t pid = -1;
    FILE* out = nullptr;
};

// The child's stdout goes into a pipe the parent reads. Its stdin comes from a pipe whose write
// end the parent keeps open. env_extra entries are "NAME=value" strings added to the child's
// environment before exec.
Child spawn(std::vector<std::string> argv, std::vector<std::string> env_extra = {}) {
    int pipe_out[2];
    int pipe_in[2];
    if (::pipe(pipe_out) != 0 || ::pipe(pipe_in) != 0) die("pipe");
    pid_t pid = ::fork();
    if (pid < 0) die("fork");
    if (pid == 0) {
        ::dup2(pipe_out[1], 1);
        ::dup2(pipe_in[0], 0);
        ::close(pipe_out[0]);
        ::close(pipe_in[1]);
        for (auto& e : env_extra) ::putenv(e.data());
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        // Reached only if exec fails. 127 is the shell's code for a command that cannot run, and
        // _exit skips the atexit handlers and stdio buffers copied from the parent.
        std::perror(args[0]);
        ::_exit(127);
    }
    ::close(pipe_out[1]);
    ::close(pipe_in[0]);  // the write end stays open: the bridge runs until its input ends
    return {pid, ::fdopen(pipe_out[0], "r")};
}

// Returns an empty string at end of input and strips a trailing CR or LF. A line longer than 511
// characters comes back in pieces.
std::string read_line(FILE* in) {
    char line[512];
    if (!std::fgets(line, sizeof line, in)) return {};
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// Reaps the child after SIGTERM. A Child that was never spawned keeps pid -1 and is skipped.
void end(Child& child) {
    if (child.pid > 0) {
        ::kill(child.pid, SIGTERM);
        ::waitpid(child.pid, nullptr, 0);
    }
}

// Parses a line such as "VmRSS:   2048 kB": stoull skips the spaces and stops at " kB", giving
// 2048. Returns 0 when the field is absent.
std::uint64_t status_kib(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(field + ":")) return std::stoull(line.substr(field.size() + 1));
    return 0;
}

bool has_program(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// ---- the client side

struct Target {
    std::string name;
    std::uint16_t port;
    std::string prefix;  // before the object path
    std::string extra;   // header lines
};

// The path follows the prefix, so the direct and relay targets ask for
// "/api/files/s3/bench/big.bin", while the bridge has an empty prefix and carries its secret in
// `extra`. Content-Length is added only when a length is given.
std::string request_head(const Target& t, const std::string& method, const std::string& path,
                         std::optional<std::uint64_t> length) {
    std::string head =
        method + " " + t.prefix + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + t.extra;
    if (length) head += "Content-Length: " + std::to_string(*length) + "\r\n";
    return head + "\r\n";
}

// Reads an answer whole; returns its status code (0 on a broken connection).
int read_answer(int fd, std::string& pending, std::vector<char>& sink) {
    auto head = read_head(fd, pending);
    if (!head) return 0;
    // The three status digits start at offset 9, just after "HTTP/1.1 ".
    int status = std::stoi(head->substr(9, 3));
    std::uint64_t length = std::stoull(header(*head, "content-length").value_or("0"));
    // Body bytes already buffered with the head count first, as in discard.
    std::uint64_t from_pending = std::min<std::uint64_t>(length, pending.size());
    pending.erase(0, from_pending);
    length -= from_pending;
    while (length > 0) {
        ssize_t n = ::recv(fd, sink.data(), std::min<std::uint64_t>(sink.size(), length), 0);
        if (n <= 0) return 0;
        length -= static_cast<std::uint64_t>(n);
    }
    return status;
}

// Counts decimal megabytes: 1 GiB moved in one second gives about 1073.7.
double mb_per_s(std::uint64_t bytes, Clock::duration took) {
    return static_cast<double>(bytes) / 1e6 / std::chrono::duration<double>(took).count();
}

// Timing starts after connect, so it covers the request and the whole body but not the handshake.
// A non-200 answer returns 0, which main's max leaves out.
double get_rate(const Target& t, std::uint64_t size) {
    int fd = connect_loopback(t.port);
    std::string pending;
    std::vector<char> sink(1 << 20);
    auto start = Clock::now();
    write_all(fd, request_head(t, "GET", "/bench/big.bin", std::nullopt));
    int status = read_answer(fd, pending, sink);
    auto took = Clock::now() - start;
    ::close(fd);
    if (status != 200) {
        std::fprintf(stderr, "ponte-bench: GET via %s answered %d\n", t.name.c_str(), status);
        return 0;
    }
    return mb_per_s(size, took);
}

double put_rate(const Target& t, std::uint64_t size) {
    int fd = connect_loopback(t.port);
    std::string pending;
    std::vector<char> data(1 << 20, 'u');
    auto start = Clock::now();
    write_all(fd, request_head(t, "PUT", "/bench/up.bin", size));
    // The body is sent in 1 MiB pieces. If a write fails, sending stops and the answer read
    // decides the result.
    for (std::uint64_t sent = 0; sent < size;) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(data.size(), size - sent));
        if (!write_all(fd, data.data(), n)) break;
        sent += n;
    }
    // The data buffer is reused as the read sink for the answer.
    int status = read_answer(fd, pending, data);
    auto took = Clock::now() - start;
    ::close(fd);
    if (status != 200) {
        std::fprintf(stderr, "ponte-bench: PUT via %s answered %d\n", t.name.c_str(), status);
        return 0;
    }
    return mb_per_s(size, took);
}

// Median time of one small GET on a kept-alive connection, in milliseconds.
double small_p50(const Target& t, int count) {
    int fd = connect_loopback(t.port);
    std::string pending;
    std::vector<char> sink(65536);
    std::string request = request_head(t, "GET", "/bench/small", std::nullopt);
    std::vector<double> times;
    // The first 20 requests warm up the connection and are not timed.
    for (int i = 0; i < count + 20; ++i) {
        auto start = Clock::now();
        write_all(fd, request);
        if (read_answer(fd, pending, sink) != 200) {
            std::fprintf(stderr, "ponte-bench: small GET via %s failed\n", t.name.c_str());
            break;
        }
        if (i >= 20)  // the first ones warm up
            times.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    ::close(fd);
    if (times.empty()) return 0;
    // nth_element finds the middle value without a full sort. With an even count it takes the
    // upper middle: 1000 times give index 500.
    std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    // The same binary acts as the upstream, which main starts again through /proc/self/exe.
    if (argc >= 2 && std::string(argv[1]) == "upstream") {
        std::uint64_t size = argc > 2 ? std::stoull(argv[2]) : 1024 * MiB;
        std::uint64_t part = argc > 3 ? std::stoull(argv[3]) : 16 * MiB;
        // "ignore-conditions": a service that takes If-Match and If-None-Match and does nothing.
        const bool honour = !(argc > 4 && std::string(argv[4]) == "ignore-conditions");
        return run_upstream(size, part, honour);
    }
    if (argc < 2) {
        std::fprintf(stderr,
                     "uso: ponte-bench DEVTOOL [MiB] [PART_MiB] [SMALL_REQUESTS] [ROUNDS]\n");
        return 2;
    }
    const std::string devtool = argv[1];
    // "256" on the command line becomes 256 × 1048576 = 268435456 bytes.
    const std::uint64_t size = (argc > 2 ? std::stoull(argv[2]) : 1024) * MiB;
    const std::uint64_t part = (argc > 3 ? std::stoull(argv[3]) : 16) * MiB;
    const int small = argc > 4 ? std::stoi(argv[4]) : 1000;
    const int rounds = argc > 5 ? std::stoi(argv[5]) : 3;

    // The upstream receives byte counts, not MiB, and its first output line is its port.
    Child upstream =
        spawn({"/proc/self/exe", "upstream", std::to_string(size), std::to_string(part)});
    const auto up_port = static_cast<std::uint16_t>(std::stoi(read_line(upstream.out)));

    std::vector<Target> targets;
    targets.push_back({"direct", up_port, "/api/files/s3", ""});

    Child relay;
    if (has_program("socat")) {
        // Binding port 0 and closing the socket yields a free port number, which socat then
        // listens on.
        int probe = listen_loopback();
        std::uint16_t relay_port = port_of(probe);
        ::close(probe);
        relay =
            spawn({"socat", "-b262144",
                   "TCP-LISTEN:" + std::to_string(relay_port) + ",bind=127.0.0.1,reuseaddr,fork",
                   "TCP:127.0.0.1:" + std::to_string(up_port)});
        // socat gives no sign that it is ready, so a fixed pause lets it start listening before
        // the first connection.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        targets.push_back({"plain relay (socat -b262144)", relay_port, "/api/files/s3", ""});
    } else {
        std::fprintf(stderr,
                     "ponte-bench: socat not found (apt-get install socat): no relay rows\n");
    }

    // The bridge gets the upstream URL and a key id as arguments and the secret key through its
    // environment. Its first two lines must start with "url\t" and "secret\t".
    Child bridge =
        spawn({devtool, "ponte", "http://127.0.0.1:" + std::to_string(up_port) + "/api/files/s3",
               "AKIDBENCH"},
              {"TARVO_SECRET_ACCESS_KEY=bench-secret"});
    std::string url_line = read_line(bridge.out);
    std::string secret_line = read_line(bridge.out);
    if (!url_line.starts_with("url\t") || !secret_line.starts_with("secret\t")) {
        std::fprintf(stderr, "ponte-bench: the bridge did not start: %s\n", url_line.c_str());
        return 1;
    }
    // The bridge's port is the number after the last colon of its url line.
    const auto bridge_port =
        static_cast<std::uint16_t>(std::stoi(url_line.substr(url_line.rfind(':') + 1)));
    targets.push_back(
        {"bridge", bridge_port, "", "X-Tarvo-Ponte: " + secret_line.substr(7) + "\r\n"});
    // VmRSS is read in KiB before any traffic, as the baseline for growth.
    const std::uint64_t rss_before = status_kib(bridge.pid, "VmRSS");

    std::printf(
        "%llu MiB object, native parts of %llu MiB, best of %d rounds, loopback, %u cores\n",
        static_cast<unsigned long long>(size / MiB), static_cast<unsigned long long>(part / MiB),
        rounds, std::thread::hardware_concurrency());
    std::printf("%-30s %12s %12s %14s\n", "path", "GET MB/s", "PUT MB/s", "small GET p50");
    // Rounds in turn, best of each: the machine is shared, and one slow moment should not
    // decide a ratio.
    std::vector<double> gets(targets.size()), puts(targets.size()), p50s(targets.size());
    for (int round = 0; round < rounds; ++round)
        for (std::size_t i = 0; i < targets.size(); ++i) {
            gets[i] = std::max(gets[i], get_rate(targets[i], size));
            puts[i] = std::max(puts[i], put_rate(targets[i], size));
        }
    for (std::size_t i = 0; i < targets.size(); ++i) {
        // Small GETs run once per target, after all the throughput rounds.
        p50s[i] = small_p50(targets[i], small);
        std::printf("%-30s %12.0f %12.0f %11.3f ms\n", targets[i].name.c_str(), gets[i], puts[i],
                    p50s[i]);
    }
    // VmHWM is the peak resident size, and growth is the peak minus the starting size.
    const std::uint64_t peak = status_kib(bridge.pid, "VmHWM");
    // Direct is always first and the bridge always last. The relay sits at index 1 only when socat
    // was found, which is why a size of 3 means a relay row exists.
    const std::size_t b = targets.size() - 1;
    std::printf("bridge / direct:      GET %.2fx  PUT %.2fx\n", gets[b] / gets[0],
                puts[b] / puts[0]);
    if (targets.size() == 3)
        std::printf("bridge / plain relay: GET %.2fx  PUT %.2fx  (goals: >= 0.90x, >= 0.80x)\n",
                    gets[b] / gets[1], puts[b] / puts[1]);
    std::printf(
        "bridge RSS: %.1f MiB at start, peak %.1f MiB, growth %.1f MiB (goal: <= %llu MiB)\n",
        rss_before / 1024.0, peak / 1024.0, (peak - rss_before) / 1024.0,
        static_cast<unsigned long long>(part / MiB + 16));
    std::printf("added p50 per small GET on a kept-alive connection: %.3f ms over direct",
                p50s[b] - p50s[0]);
    if (targets.size() == 3) std::printf(", %.3f ms over the plain relay", p50s[b] - p50s[1]);
    std::printf(" (goal: <= 0.3 ms)\n");

    // Stops the children in reverse order of start. `relay` is skipped when socat was missing.
    end(bridge);
    end(relay);
    end(upstream);
    return 0;
}
