// WinHTTP transport, synchronous. WinHTTP checks host names and dates but is told to accept an
// unknown root; the SENDING_REQUEST callback then checks the chain against our own roots and
// closes the request before anything is sent when it fails. The whole-request deadline is
// kept by bounding every blocking call with the time left and by a watchdog that closes the
// request handle when the deadline passes (or when the caller gives the request up). Redirects
// are followed here, one request per hop, so that each hop gets its own proxy and credentials
// never reach another origin.

#include <windows.h>
// after windows.h
#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/secret.h"
#include "common/url.h"
#include "net/ca_bundle.h"
#include "net/http_client_testing.h"
#include "net/http_internal.h"
#include "net/proxy_env.h"
#include "net/request_url.h"
#include "windows/handles.h"
#include "windows/system_error.h"
#include "windows/winhttp_chain.h"
#include "windows/text.h"
#include "texts/net.h"

namespace tarvo {
namespace {

using Clock = std::chrono::steady_clock;

// How often a waiting request asks whether its caller still wants it.
constexpr auto ABANDON_CHECK = std::chrono::milliseconds(200);
// One piece of a streamed request body.
constexpr std::size_t SEND_PIECE = 256 * 1024;

// A WinHTTP session, connection or request.
using OwnedInternet = OwnedNullable<HINTERNET, WinHttpCloseHandle>;

// Proxy servers, resolved from the environment by our own rules.
Result<std::wstring> proxy_server_text(const ProxyAddress& address) {
    // An IPv6 literal gets brackets so its colons are not read as the port separator: host ::1
    // with port 8080 gives "[::1]:8080".
    std::string host =
        address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host;
    return to_wide(host + ":" + std::to_string(address.port));
}

// Shared through shared_ptr by the client and each Exchange it creates, so the cached sessions
// outlive any single request.
struct ClientState {
    HttpClientSettings settings;
    ProxyEnvironment proxy_env;
    std::shared_ptr<TrustedRoots> roots;
    std::optional<std::wstring> agent;
    // One session per proxy in use ("" for direct connections): Wine honours only a session's
    // proxy, not one set on a request.
    std::mutex sessions_mutex;
    std::map<std::string, OwnedInternet> sessions;

    // Returns the cached session for this proxy or opens one. The map keeps ownership, so the raw
    // handle stays valid as long as the ClientState. The lock spans lookup and open, so two
    // threads asking for the same new proxy open one session.
    Result<HINTERNET> session_for(const std::optional<std::string>& proxy) {
        std::string key = proxy.value_or("");
        std::lock_guard lock(sessions_mutex);
        if (auto found = sessions.find(key); found != sessions.end()) return found->second.get();
        std::wstring server;
        if (proxy) {
            // A proxy string that does not parse fails here, before any session is opened or
            // cached.
            server = TRY(proxy_server_text(TRY(parse_http_proxy(*proxy))));
        }
        OwnedInternet session(WinHttpOpen(
            agent ? agent->c_str() : nullptr,
            proxy ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY,
            proxy ? server.c_str() : WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
        TRY(check_win32(static_cast<bool>(session)));
        DWORD connections = 64;
        WinHttpSetOption(session.get(), WINHTTP_OPTION_MAX_CONNS_PER_SERVER, &connections,
                         sizeof connections);
        HINTERNET handle = session.get();
        // The handle is taken out before the move, since `session` is empty after emplace.
        sessions.emplace(key, std::move(session));
        return handle;
    }
};

// One request's handles and what its callbacks found. The watchdog may close the request
// handle from its own thread; `mutex` guards the handle.
class Exchange {
  public:
    // `deadline` is absolute and shared by all hops of one redirected request; `abandoned` may be
    // empty, and then the watchdog never polls it.
    Exchange(std::shared_ptr<ClientState> client, std::optional<Clock::time_point> deadline,
             std::function<bool()> abandoned)
        : client_(std::move(client)), deadline_(deadline), abandoned_(std::move(abandoned)) {}

    // The watchdog is stopped first: `finished_`, set under the mutex, ends its wait, and the join
    // ensures it no longer touches `request_` when close_request runs.
    ~Exchange() {
        if (watchdog_.joinable()) {
            {
                std::lock_guard lock(mutex_);
                finished_ = true;
            }
            wake_.notify_all();
            watchdog_.join();
        }
        close_request();
    }

    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    Result<void> open(const RequestUrl& url, const HttpRequest& request);
    Result<void> send(const HttpRequest& request);
    Result<void> send_streamed(const HttpBodySource& source);
    Result<std::size_t> read(std::span<std::uint8_t> out);
    HINTERNET request() const { return request_.get(); }

    // Sets the per-call limits to what is left of the deadline; fails once it has passed.
    Result<void> bound_next_call(bool connecting);

  private:
    static void CALLBACK on_status(HINTERNET handle, DWORD_PTR context, DWORD status, void* info,
                                   DWORD length);
    void check_server_certificate(HINTERNET handle);
    Result<void> apply_proxy(const RequestUrl& url);
    // Marks the request closed as well, so a later blocking call or bound_next_call fails as
    // cancelled instead of using a null handle.
    void close_request() {
        std::lock_guard lock(mutex_);
        request_.reset();
        request_closed_ = true;
    }
    void watch();
    // Runs one blocking WinHTTP call on the request handle. The watchdog closes the handle only
    // while such a call runs, so the handle is never used after it was closed.
    template <class Call>
    Result<void> blocking(Call call) {
        // The handle is copied out under the lock and `in_call_` is raised so the watchdog knows
        // it may close it; the call itself runs unlocked, or the watchdog could never interrupt
        // it.
        HINTERNET request = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (request_closed_) return std::unexpected(failure(ERROR_WINHTTP_OPERATION_CANCELLED));
            in_call_ = true;
            request = request_.get();
        }
        bool ok = call(request);
        DWORD code = ok ? 0 : GetLastError();
        std::lock_guard lock(mutex_);
        in_call_ = false;
        // A call that returned success still fails when the certificate check rejected the server
        // or the deadline passed in the meantime; failure() picks which error is shown.
        if (!ok || certificate_error_ || expired_) return std::unexpected(failure(code));
        return {};
    }
    // Causes are ranked: certificate error, then abandonment, then the deadline, then the system
    // code. A timeout code while idle_bound_ is set becomes the server-silent message naming the
    // idle limit.
    UserError failure(DWORD code) const {
        if (certificate_error_) return *certificate_error_;
        if (was_abandoned_) return UserError(std::string(texts::net::ABANDONED));
        if (expired_) return windows_error(ERROR_WINHTTP_TIMEOUT);
        // Wine reports the socket's own time-out (WSAETIMEDOUT) where Windows says 12002.
        if ((code == ERROR_WINHTTP_TIMEOUT || code == 10060) && idle_bound_)
            return UserError(
                texts::net::server_silent(duration_text(*client_->settings.idle_timeout)));
        return windows_error(code);
    }

    std::shared_ptr<ClientState> client_;
    std::optional<Clock::time_point> deadline_;
    // Declared before the request, released after it.
    OwnedInternet connect_;
    OwnedInternet request_;
    bool https_ = false;
    // Set once by check_server_certificate; after that further checks return early and every call
    // fails with it.
    std::optional<UserError> certificate_error_;

    std::mutex mutex_;
    std::condition_variable wake_;
    // `request_closed_` and `in_call_` are read and written only under `mutex_`; once closed, the
    // request stays closed for the life of the exchange.
    bool request_closed_ = false;
    bool in_call_ = false;
    bool finished_ = false;
    // Atomic because bound_next_call reads and sets it without the mutex while the watchdog may
    // set it too.
    std::atomic<bool> expired_{false};
    std::function<bool()> abandoned_;
    bool was_abandoned_ = false;
    // The per-call limits in force are the idle limit, not what is left of the deadline.
    bool idle_bound_ = false;
    // Started only by open(), and only when there is a deadline or an abandon check.
    std::thread watchdog_;
};

void CALLBACK Exchange::on_status(HINTERNET handle, DWORD_PTR context, DWORD status, void* info,
                                  DWORD length) {
    // The context is the Exchange pointer set in open(); a notification that carries zero is
    // ignored.
    auto* exchange = reinterpret_cast<Exchange*>(context);
    if (!exchange) return;
    if (status == WINHTTP_CALLBACK_STATUS_SENDING_REQUEST)
        exchange->check_server_certificate(handle);
    (void)info;
    (void)length;
}

void Exchange::check_server_certificate(HINTERNET handle) {
    // Checked once per exchange: plain http has no certificate, and after a failure the request is
    // already closed.
    if (!https_ || certificate_error_) return;
    OwnedCertificate certificate;
    // WinHTTP hands back a duplicated certificate context, which OwnedCertificate frees when this
    // returns.
    DWORD size = sizeof(PCCERT_CONTEXT);
    Result<void> verdict;
    if (!WinHttpQueryOption(handle, WINHTTP_OPTION_SERVER_CERT_CONTEXT, certificate.put(), &size) ||
        !certificate) {
        verdict = fail(texts::net::CERTIFICATE_UNTRUSTED, last_windows_error());
    } else {
        verdict = client_->roots->verify(certificate.get());
    }
    if (!verdict) {
        certificate_error_ = verdict.error();
        // Nothing of the request may leave for a server we do not trust.
        close_request();
    }
}

// Sets the proxy on the request as well, chosen by the same environment rules as the session
// picked in open(), and passes any user and password in the proxy address to WinHTTP.
Result<void> Exchange::apply_proxy(const RequestUrl& url) {
    std::optional<std::string> proxy;
    if (client_->settings.proxy == ProxyMode::FromEnvironment)
        proxy = proxy_for(client_->proxy_env, url);
    WINHTTP_PROXY_INFO info{};
    std::wstring server;
    if (!proxy) {
        info.dwAccessType = WINHTTP_ACCESS_TYPE_NO_PROXY;
    } else {
        auto address = TRY(parse_http_proxy(*proxy));
        server = TRY(proxy_server_text(address));
        info.dwAccessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
        info.lpszProxy = server.data();
        info.lpszProxyBypass = nullptr;
        if (!address.username.empty()) {
            auto user = to_wide(address.username);
            auto password = to_wide(address.password);
            if (!user || !password) return fail(texts::net::PROXY_CREDENTIALS_INVALID);
            WinHttpSetOption(request_.get(), WINHTTP_OPTION_PROXY_USERNAME, user->data(),
                             static_cast<DWORD>(user->size()));
            WinHttpSetOption(request_.get(), WINHTTP_OPTION_PROXY_PASSWORD, password->data(),
                             static_cast<DWORD>(password->size()));
        }
    }
    return check_win32(WinHttpSetOption(request_.get(), WINHTTP_OPTION_PROXY, &info, sizeof info));
}

Result<void> Exchange::open(const RequestUrl& url, const HttpRequest& request) {
    // Recorded first, so the certificate callback knows whether there is anything to check.
    https_ = url.https;
    auto host = to_wide(url.bare_host());
    auto method = to_wide(request.method);
    auto target = to_wide(url.target);
    if (!host || !method || !target) return fail(texts::net::URL_INVALID);
    std::optional<std::string> proxy;
    if (client_->settings.proxy == ProxyMode::FromEnvironment)
        proxy = proxy_for(client_->proxy_env, url);
    // The session carries the proxy that routes the connection; see ClientState.
    HINTERNET session = TRY(client_->session_for(proxy));
    connect_.reset(WinHttpConnect(session, host->c_str(), url.port, 0));
    TRY(check_win32(static_cast<bool>(connect_)));
    // The target goes out as the URL serializer wrote it: no escaping, no normalising.
    DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
                  (url.https ? WINHTTP_FLAG_SECURE : 0);
    // A null version leaves WinHTTP at its default HTTP version.
    request_.reset(WinHttpOpenRequest(connect_.get(), method->c_str(), target->c_str(), nullptr,
                                      WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
    TRY(check_win32(static_cast<bool>(request_)));

    // WinHTTP would carry every added header, the signature too, to wherever a redirect
    // points: redirects are followed by WinHttpClient instead.
    DWORD features =
        WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION | WINHTTP_DISABLE_REDIRECTS;
    TRY(check_win32(WinHttpSetOption(request_.get(), WINHTTP_OPTION_DISABLE_FEATURE, &features,
                                     sizeof features)));
    // Our own chain check in the callback replaces the system's root stores.
    // Also on plain http, for a redirect to https; there WinHTTP may refuse the option.
    DWORD security = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    // On https the request cannot go on without the flag, since our roots may be unknown to the
    // system; on http a refusal is let pass.
    if (!WinHttpSetOption(request_.get(), WINHTTP_OPTION_SECURITY_FLAGS, &security,
                          sizeof security) &&
        url.https)
        return std::unexpected(last_windows_error());
    TRY(apply_proxy(url));

    // The callback finds this Exchange through the context value; send_once holds it by unique_ptr
    // and it cannot be copied, so the address stays the same.
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(this);
    TRY(check_win32(
        WinHttpSetOption(request_.get(), WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)));
    // Only send-request notifications are asked for; SENDING_REQUEST among them is where the chain
    // is checked.
    TRY(check_win32(WinHttpSetStatusCallback(request_.get(), &Exchange::on_status,
                                             WINHTTP_CALLBACK_FLAG_SEND_REQUEST,
                                             0) != WINHTTP_INVALID_STATUS_CALLBACK));

    // With neither deadline nor abandon check there is nothing to watch, and the destructor skips
    // the join.
    if (deadline_ || abandoned_) watchdog_ = std::thread([this] { watch(); });
    return {};
}

// Wakes at the next abandon poll or at the deadline, whichever is sooner, and ends once
// `finished_` is set. With the deadline 500 ms away and an abandon check, it polls at 200 and 400
// ms, then at 500 ms marks the exchange expired.
void Exchange::watch() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // With no abandon check, `deadline_` is set, since open() starts this thread only then.
        auto wake = abandoned_ ? Clock::now() + ABANDON_CHECK : *deadline_;
        if (deadline_) wake = std::min(wake, *deadline_);
        if (wake_.wait_until(lock, wake, [this] { return finished_; })) return;
        // Past the deadline the exchange counts as expired even between calls; the handle is
        // closed only while a call runs, otherwise bound_next_call reports the expiry on the next
        // call.
        if (deadline_ && Clock::now() >= *deadline_) {
            expired_ = true;
            if (in_call_ && !request_closed_) {
                request_.reset();
                request_closed_ = true;
            }
            return;
        }
        // Asked only while the request thread waits inside WinHTTP, so the two never use the
        // caller's resources at the same time.
        if (in_call_ && !request_closed_ && abandoned_()) {
            was_abandoned_ = true;
            request_.reset();
            request_closed_ = true;
            return;
        }
    }
}

// Example: connect 30 s, idle 60 s, 10 s left gives rest and connect 10 000 ms with idle_bound_
// false; 90 s left gives rest 60 000 ms from the idle limit, connect 30 000 ms, idle_bound_ true.
Result<void> Exchange::bound_next_call(bool connecting) {
    if (certificate_error_) return std::unexpected(*certificate_error_);
    int connect_ms = static_cast<int>(
        std::min<std::int64_t>(client_->settings.connect_timeout.count(), INT_MAX));
    int rest_ms = 0;  // 0: no limit
    const auto& idle = client_->settings.idle_timeout;
    // At least 1 ms, since 0 would mean no limit to WinHTTP.
    if (idle) rest_ms = static_cast<int>(std::clamp<std::int64_t>(idle->count(), 1, INT_MAX));
    idle_bound_ = idle.has_value();
    if (deadline_) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - Clock::now())
                        .count();
        if (left <= 0 || expired_) {
            expired_ = true;
            return std::unexpected(windows_error(ERROR_WINHTTP_TIMEOUT));
        }
        // The time left replaces the idle limit when there is none or when it is shorter; a
        // timeout is then reported as the deadline's, not as a silent server.
        if (!idle || left < rest_ms) {
            rest_ms = static_cast<int>(std::min<std::int64_t>(left, INT_MAX));
            idle_bound_ = false;
        }
        connect_ms = std::min(connect_ms, rest_ms);
    }
    std::lock_guard lock(mutex_);
    if (request_closed_) return std::unexpected(failure(ERROR_WINHTTP_OPERATION_CANCELLED));
    // While connecting, name resolution gets the connect limit; for later calls it gets the
    // general per-call limit.
    int resolve_ms = connecting ? connect_ms : rest_ms;
    TRY(check_win32(WinHttpSetTimeouts(request_.get(), resolve_ms, connect_ms, rest_ms, rest_ms)));
    // Without this one the wait for the answer's head has no limit at all.
    DWORD response_ms = static_cast<DWORD>(rest_ms);
    WinHttpSetOption(request_.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_ms,
                     sizeof response_ms);
    return {};
}

Result<void> Exchange::send(const HttpRequest& request) {
    std::string lines;
    // Headers go in as one CRLF-joined block, each name and value as the caller gave it.
    for (const auto& [name, value] : request.headers) lines += name + ": " + value + "\r\n";
    const auto& source = request.body_source;
    const std::uint64_t body_size = source ? source->length : request.body.size();
    // An empty body still gets "Content-Length: 0" when method_sends_length says so; a caller's
    // own Content-Length is kept and not doubled.
    bool sends_length = body_size > 0 || method_sends_length(request.method);
    if (sends_length && !has_header(request, "Content-Length"))
        lines += "Content-Length: " + std::to_string(body_size) + "\r\n";
    if (!lines.empty()) {
        auto wide = to_wide(lines);
        // Header values may hold credentials: our copies do not outlive this call.
        secure_wipe(lines.data(), lines.size());
        if (!wide) return std::unexpected(wide.error());
        bool added =
            WinHttpAddRequestHeaders(request_.get(), wide->c_str(),
                                     static_cast<DWORD>(wide->size()), WINHTTP_ADDREQ_FLAG_ADD);
        DWORD code = GetLastError();
        secure_wipe(wide->data(), wide->size() * sizeof(wchar_t));
        if (!added) return std::unexpected(windows_error(code));
    }
    if (source) return send_streamed(*source);
    // WinHttpSendRequest takes DWORD lengths, so an in-memory body larger than MAXDWORD bytes
    // cannot go in one call.
    if (request.body.size() > MAXDWORD) return fail(texts::net::BODY_TOO_LARGE);
    if (auto bounded = bound_next_call(true); !bounded) return bounded;
    DWORD length = static_cast<DWORD>(request.body.size());
    // An empty body passes no buffer at all rather than a pointer into an empty vector.
    void* body = length ? const_cast<std::uint8_t*>(request.body.data()) : WINHTTP_NO_REQUEST_DATA;
    auto sent = blocking([&](HINTERNET handle) {
        return WinHttpSendRequest(handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0, body, length, length,
                                  0) != FALSE;
    });
    if (!sent) return sent;
    // Bounded again before the response wait: no connect phase now, and the time left recomputed.
    if (auto bounded = bound_next_call(false); !bounded) return bounded;
    return blocking(
        [](HINTERNET handle) { return WinHttpReceiveResponse(handle, nullptr) != FALSE; });
}

Result<void> Exchange::send_streamed(const HttpBodySource& source) {
    if (auto bounded = bound_next_call(true); !bounded) return bounded;
    // The Content-Length header is ours, so any length goes.
    auto sent = blocking([&](HINTERNET handle) {
        // Ignoring the total length lets the body follow through WinHttpWriteData; the
        // Content-Length header added in send() tells the server its size.
        return WinHttpSendRequest(handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA,
                                  0, WINHTTP_IGNORE_REQUEST_TOTAL_LENGTH, 0) != FALSE;
    });
    if (!sent) return sent;
    // The buffer holds at most SEND_PIECE bytes: a 1 MiB body goes as four 256 KiB reads, and a
    // 0-byte body allocates nothing and skips the loop.
    std::vector<std::uint8_t> piece(
        static_cast<std::size_t>(std::min<std::uint64_t>(SEND_PIECE, source.length)));
    std::uint64_t left = source.length;
    while (left > 0) {
        std::span<std::uint8_t> room(
            piece.data(), static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), left)));
        auto got = source.read(room);
        if (!got) return std::unexpected(got.error());
        // The source must deliver exactly `length` bytes: a zero read before that means a short
        // body, more than the room asked for a long one.
        if (*got == 0) return fail(texts::net::BODY_SHORT);
        if (*got > room.size()) return fail(texts::net::BODY_LONG);
        std::size_t at = 0;
        // WinHttpWriteData may take less than offered, so the rest of the piece is written again,
        // each write under a fresh bound.
        while (at < *got) {
            if (auto bounded = bound_next_call(false); !bounded) return bounded;
            DWORD written = 0;
            auto done = blocking([&](HINTERNET handle) {
                return WinHttpWriteData(handle, piece.data() + at, static_cast<DWORD>(*got - at),
                                        &written) != FALSE;
            });
            if (!done) return done;
            at += written;
        }
        left -= *got;
    }
    if (auto bounded = bound_next_call(false); !bounded) return bounded;
    return blocking(
        [](HINTERNET handle) { return WinHttpReceiveResponse(handle, nullptr) != FALSE; });
}

Result<std::size_t> Exchange::read(std::span<std::uint8_t> out) {
    if (out.empty()) return 0;
    TRY(bound_next_call(false));
    DWORD got = 0;
    // At most 1 GiB per call, so the size always fits the DWORD WinHTTP takes; a read of zero
    // bytes marks the end of the body.
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(out.size(), 1u << 30));
    TRY(blocking([&](HINTERNET handle) {
        return WinHttpReadData(handle, out.data(), want, &got) != FALSE;
    }));
    return got;
}

// The first call, with no buffer, should fail for lack of room and give the size in bytes; any
// other error is returned. One extra character leaves room for the terminator, and the second
// call's size, without terminator, trims the string.
Result<std::wstring> query_text(HINTERNET request, DWORD what) {
    DWORD size = 0;
    WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                        WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::unexpected(last_windows_error());
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    TRY(check_win32(WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, text.data(),
                                        &size, WINHTTP_NO_HEADER_INDEX)));
    text.resize(size / sizeof(wchar_t));
    return text;
}

// Wraps an Exchange whose response head has arrived; read_head fills status, reason, headers and
// content length from the raw header text before any body is read.
class WinHttpResponse final : public HttpResponse {
  public:
    explicit WinHttpResponse(std::unique_ptr<Exchange> exchange) : exchange_(std::move(exchange)) {}

    Result<void> read_head() {
        std::string text =
            from_wide(TRY(query_text(exchange_->request(), WINHTTP_QUERY_RAW_HEADERS_CRLF)));
        std::string_view rest = text;
        bool first = true;
        while (!rest.empty()) {
            std::size_t end = rest.find("\r\n");
            std::string_view line = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
            // The first line must parse as a status line or the response fails; every later line,
            // empty ones included, goes to add_header_line.
            if (first) {
                first = false;
                auto parsed = parse_status_line(line);
                if (!parsed) return fail(texts::net::NO_STATUS);
                status = parsed->status;
                reason = std::move(parsed->reason);
                continue;
            }
            add_header_line(headers, line);
        }
        content_length = declared_length(headers);
        return {};
    }

    // Body reads go through the exchange, so each is bounded by the deadline and can be cut off by
    // the watchdog.
    Result<std::size_t> read(std::span<std::uint8_t> out) override { return exchange_->read(out); }

  private:
    std::unique_ptr<Exchange> exchange_;
};

// Scheme, port and host (case-insensitive) must all match: the same host over http and https is
// two origins, as are ports 443 and 8443.
bool same_origin(const RequestUrl& a, const RequestUrl& b) {
    return a.https == b.https && a.port == b.port && equal_ignoring_ascii_case(a.host, b.host);
}

// Credentials stay with the origin the caller addressed, as curl does.
bool stays_with_origin(std::string_view name) {
    return equal_ignoring_ascii_case(name, "authorization") ||
           equal_ignoring_ascii_case(name, "cookie");
}

// Sends a request and follows redirects itself, one Exchange per hop, rewriting method, body and
// headers between hops.
class WinHttpClient final : public HttpClient {
  public:
    explicit WinHttpClient(std::shared_ptr<ClientState> state) : state_(std::move(state)) {}

    Result<std::unique_ptr<HttpResponse>> send(const HttpRequest& request) override {
        if (auto checked = check_request(request); !checked)
            return std::unexpected(checked.error());
        auto first = split_request_url(request.url);
        if (!first) return std::unexpected(first.error());
        // A per-request total overrides the client's; the deadline is fixed once here and covers
        // all hops together.
        auto total = request.total_timeout ? request.total_timeout : state_->settings.total_timeout;
        std::optional<Clock::time_point> deadline;
        if (total) deadline = Clock::now() + *total;

        // `hop` is rewritten for each redirect; the caller's request stays as it was.
        HttpRequest hop = request;
        const int max_redirects = state_->settings.max_redirects;
        for (int redirects = 0;; ++redirects) {
            auto url = split_request_url(hop.url);
            if (!url) return std::unexpected(url.error());
            auto response = send_once(*url, hop, deadline);
            if (!response) return response;
            int status = (*response)->status;
            bool redirect =
                status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
            auto location = (*response)->header("Location");
            // A max_redirects of 0 turns following off, and any response without Location, or not
            // a redirect, is returned as is.
            if (max_redirects == 0 || !redirect || !location) return response;
            // With max_redirects 2, the first two redirects are followed and a third redirect
            // response fails here.
            if (redirects == max_redirects)
                return fail(texts::net::too_many_redirects(max_redirects));
            auto base = Url::parse(hop.url);
            if (!base) return std::unexpected(base.error());
            // Location is resolved against the URL of the hop that returned it, so relative
            // locations work.
            auto next = Url::parse(*location, *base);
            if (!next) return fail(texts::net::REDIRECT_INVALID, next.error());
            // The previous response, with its Exchange and handles, is closed before the next hop
            // opens.
            response->reset();

            // 303 turns any method but HEAD into GET; 301 and 302 do so only for POST; 307 and 308
            // keep method and body.
            bool to_get = (status == 303 && hop.method != "HEAD") ||
                          ((status == 301 || status == 302) && hop.method == "POST");
            if (to_get) {
                hop.method = "GET";
                hop.body = {};
                hop.body_source.reset();
                std::erase_if(hop.headers, [](const HttpHeader& h) {
                    return equal_ignoring_ascii_case(h.first, "content-length") ||
                           equal_ignoring_ascii_case(h.first, "content-type");
                });
            } else if (hop.body_source) {
                // A streamed body can be read only once, so a redirect that must send it again
                // fails.
                return fail(texts::net::REDIRECT_BODY_AGAIN);
            }
            hop.url = next->href();
            auto next_split = split_request_url(hop.url);
            if (!next_split) return std::unexpected(next_split.error());
            // Compared with the first URL, not the previous hop; headers once dropped stay
            // dropped, even if a later hop returns to the first origin.
            if (!same_origin(*first, *next_split))
                std::erase_if(hop.headers,
                              [](const HttpHeader& h) { return stays_with_origin(h.first); });
        }
    }

  private:
    // One hop: a fresh Exchange opens, sends and reads the head; on any failure the Exchange is
    // destroyed, which stops its watchdog and closes its handles.
    Result<std::unique_ptr<HttpResponse>> send_once(const RequestUrl& url,
                                                    const HttpRequest& request,
                                                    std::optional<Clock::time_point> deadline) {
        auto exchange = std::make_unique<Exchange>(state_, deadline, request.abandoned);
        TRY(exchange->open(url, request));
        TRY(exchange->send(request));
        auto response = std::make_unique<WinHttpResponse>(std::move(exchange));
        TRY(response->read_head());
        return response;
    }

    std::shared_ptr<ClientState> state_;
};

}  // namespace

Result<std::unique_ptr<HttpClient>> make_http_client_trusting(const HttpClientSettings& settings,
                                                              std::string_view extra_ca_pem) {
    auto state = std::make_shared<ClientState>();
    state->settings = settings;
    if (settings.proxy == ProxyMode::FromEnvironment)
        state->proxy_env = ProxyEnvironment::from_process();

    // The embedded bundle is always among the roots; extra PEM certificates are added to it, never
    // put in its place.
    auto roots = TRY(pem_certificates(embedded_ca_bundle()));
    if (!extra_ca_pem.empty()) {
        auto extra = TRY(pem_certificates(extra_ca_pem));
        roots.insert(roots.end(), extra.begin(), extra.end());
    }
    state->roots = TRY(TrustedRoots::create(roots));
    if (settings.user_agent) state->agent = TRY(to_wide(*settings.user_agent));
    // The direct-connection session is opened up front, so a failing WinHttpOpen shows when the
    // client is made rather than on the first request.
    TRY(state->session_for(std::nullopt));
    return std::make_unique<WinHttpClient>(std::move(state));
}

Result<std::unique_ptr<HttpClient>> make_http_client(const HttpClientSettings& settings) {
    return make_http_client_trusting(settings, {});
}

}  // namespace tarvo
