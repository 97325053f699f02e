// libcurl transport. Each response owns a multi handle that read() drives; the write callback
// puts the body straight into the caller's buffer and keeps what does not fit in the
// response's fixed buffer, pausing the transfer when that is full, so memory stays bounded
// whatever the body size. Finished (multi, easy) pairs go back to a pool so that connections
// are reused. The trusted roots are parsed once into one OpenSSL store that every TLS
// connection shares: handing curl the PEM instead makes it copy and compare 200 KiB for every
// request and parse it again for every connection.

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/secret.h"
#include "net/ca_bundle.h"
#include "net/http_client_testing.h"
#include "net/http_internal.h"
#include "net/proxy_env.h"
#include "net/request_url.h"
#include "texts/net.h"

namespace tarvo {
namespace {

constexpr std::size_t BODY_BUFFER_SIZE = 256 * 1024;
// curl's own receive and send buffers (16 and 64 KiB by default): larger pieces mean fewer
// system calls and callbacks per byte for large transfers.
constexpr long CURL_RECEIVE_BUFFER = 256 * 1024;
constexpr long CURL_SEND_BUFFER = 256 * 1024;
constexpr std::size_t IDLE_TRANSFERS_KEPT = 8;
// How often a waiting request asks whether its caller still wants it.
constexpr auto ABANDON_CHECK = std::chrono::milliseconds(200);

using Clock = std::chrono::steady_clock;

struct Transfer {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    // The body bytes that do not fit the caller's buffer; allocated at its first use, not
    // zero-filled, and kept with the pooled handle for the next request.
    std::unique_ptr<std::uint8_t[]> held;
    Transfer() : multi(curl_multi_init()), easy(curl_easy_init()) {}
    ~Transfer() {
        if (easy) curl_easy_cleanup(easy);
        if (multi) curl_multi_cleanup(multi);
    }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
};

using RootStore = std::shared_ptr<X509_STORE>;
using PendingRoots = std::shared_future<Result<RootStore>>;

// The certificates of a PEM text, read the way curl reads a CA blob, in a fresh store that trusts
// nothing else: no system file or folder, no partial chain.
Result<RootStore> parse_roots(std::string_view pem) {
    RootStore store(X509_STORE_new(), &X509_STORE_free);
    if (!store) return fail(texts::net::CA_SETUP_FAILED);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
    if (!bio) return fail(texts::net::CA_SETUP_FAILED);
    std::unique_ptr<STACK_OF(X509_INFO), void (*)(STACK_OF(X509_INFO)*)> infos(
        PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr),
        [](STACK_OF(X509_INFO) * list) { sk_X509_INFO_pop_free(list, X509_INFO_free); });
    int added = 0;
    for (int i = 0; infos && i < sk_X509_INFO_num(infos.get()); ++i) {
        X509_INFO* info = sk_X509_INFO_value(infos.get(), i);
        if (info->x509 && X509_STORE_add_cert(store.get(), info->x509) != 1)
            return fail(texts::net::CA_SETUP_FAILED);
        if (info->x509) ++added;
    }
    ERR_clear_error();
    if (added == 0) return fail(texts::net::NO_CA);
    // As curl sets up its own store: the roots first when a server sends an old intermediate.
    X509_STORE_set_flags(store.get(), X509_V_FLAG_TRUSTED_FIRST);
    return store;
}

// The built-in set, parsed once for the whole program on a thread of its own: OpenSSL takes
// tens of milliseconds over it, which the first client's creation should not wait for.
PendingRoots built_in_roots() {
    static const PendingRoots pending = []() -> PendingRoots {
        try {
            return std::async(std::launch::async, [] { return parse_roots(embedded_ca_bundle()); });
        } catch (const std::system_error&) {
            std::promise<Result<RootStore>> now;
            now.set_value(parse_roots(embedded_ca_bundle()));
            return now.get_future();
        }
    }();
    return pending;
}

// Called by curl for each new TLS connection (to the server or to an HTTPS proxy), after its
// own store was set up: ours takes its place, shared by reference.
CURLcode use_roots(CURL*, void* ssl_ctx, void* pending) {
    const Result<RootStore>& roots = static_cast<const PendingRoots*>(pending)->get();
    if (!roots) return CURLE_SSL_CACERT_BADFILE;
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), roots->get());
    return CURLE_OK;
}

struct ClientState {
    HttpClientSettings settings;
    ProxyEnvironment proxy_env;
    PendingRoots roots;
    std::mutex pool_mutex;
    std::vector<std::unique_ptr<Transfer>> idle;

    std::unique_ptr<Transfer> take() {
        {
            std::lock_guard lock(pool_mutex);
            if (!idle.empty()) {
                auto transfer = std::move(idle.back());
                idle.pop_back();
                return transfer;
            }
        }
        auto transfer = std::make_unique<Transfer>();
        if (!transfer->multi || !transfer->easy) return nullptr;
        return transfer;
    }
    void give_back(std::unique_ptr<Transfer> transfer) {
        std::lock_guard lock(pool_mutex);
        if (idle.size() < IDLE_TRANSFERS_KEPT) idle.push_back(std::move(transfer));
    }
};

std::string_view trim_line(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    return line;
}

class CurlResponse final : public HttpResponse {
  public:
    CurlResponse(std::shared_ptr<ClientState> client, std::unique_ptr<Transfer> transfer)
        : client_(std::move(client)), transfer_(std::move(transfer)) {
        error_[0] = 0;
    }

    ~CurlResponse() override {
        if (attached_) curl_multi_remove_handle(transfer_->multi, transfer_->easy);
        // Header values may hold credentials.
        for (curl_slist* item = header_list_; item; item = item->next)
            secure_wipe(item->data, std::strlen(item->data));
        if (header_list_) curl_slist_free_all(header_list_);
        if (transfer_) {
            // Bytes of a body that may hold secrets are wiped where they were ever put; the rest
            // of the buffer never held anything.
            if (!bulk_body_ && touched_ > 0) secure_wipe(transfer_->held.get(), touched_);
            curl_easy_reset(transfer_->easy);
            client_->give_back(std::move(transfer_));
        }
    }

    CurlResponse(const CurlResponse&) = delete;
    CurlResponse& operator=(const CurlResponse&) = delete;

    Result<void> start(const HttpRequest& request);
    Result<std::size_t> read(std::span<std::uint8_t> out) override;

  private:
    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t on_upload(char* data, std::size_t size, std::size_t count, void* self);
    static int on_seek(void* self, curl_off_t offset, int origin);

    void header_line(std::string_view line);
    std::size_t body_piece(const char* data, std::size_t size);
    // Drives the transfer until `ready` holds or the transfer ends.
    template <class Ready>
    Result<void> drive(Ready ready);
    UserError transfer_error(CURLcode code) const;

    std::shared_ptr<ClientState> client_;
    std::unique_ptr<Transfer> transfer_;
    bool attached_ = false;
    curl_slist* header_list_ = nullptr;
    char error_[CURL_ERROR_SIZE];
    bool follow_redirects_ = false;

    // The head being received; a later head (interim 1xx, followed redirect) replaces it.
    int pending_status_ = 0;
    std::string pending_reason_;
    std::vector<HttpHeader> pending_headers_;
    bool head_complete_ = false;

    // transfer_->held, BODY_BUFFER_SIZE bytes once a piece did not fit the caller's buffer.
    std::uint8_t* buffer_ = nullptr;
    // How far into the buffer bytes were ever written.
    std::size_t touched_ = 0;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool paused_ = false;
    bool done_ = false;
    CURLcode result_ = CURLE_OK;

    // The caller's buffer of the read() under way: body bytes go there first.
    std::span<std::uint8_t> direct_;
    std::size_t direct_filled_ = 0;
    bool bulk_body_ = false;

    std::span<const std::uint8_t> upload_;
    std::size_t upload_offset_ = 0;
    SecretBytes upload_rest_;
    std::optional<HttpBodySource> source_;
    std::uint64_t source_left_ = 0;
    std::optional<UserError> source_error_;

    std::function<bool()> abandoned_;
    bool was_abandoned_ = false;
    // Bumped by every callback that moves the transfer on.
    std::uint64_t progress_ = 0;
};

std::size_t CurlResponse::on_header(char* data, std::size_t size, std::size_t count, void* self) {
    ++static_cast<CurlResponse*>(self)->progress_;
    static_cast<CurlResponse*>(self)->header_line(std::string_view(data, size * count));
    return size * count;
}

void CurlResponse::header_line(std::string_view raw) {
    std::string_view line = trim_line(raw);
    if (line.starts_with("HTTP/")) {
        pending_headers_.clear();
        auto parsed = parse_status_line(line);
        pending_status_ = parsed ? parsed->status : 0;
        pending_reason_ = parsed ? std::move(parsed->reason) : std::string();
        return;
    }
    if (line.empty()) {
        bool interim = pending_status_ >= 100 && pending_status_ < 200 && pending_status_ != 101;
        // A redirect curl may follow is settled only when its body or the end arrives.
        bool maybe_followed = follow_redirects_ && pending_status_ >= 300 && pending_status_ < 400;
        if (!interim && !maybe_followed) head_complete_ = true;
        return;
    }
    add_header_line(pending_headers_, line);
}

std::size_t CurlResponse::on_body(char* data, std::size_t size, std::size_t count, void* self) {
    return static_cast<CurlResponse*>(self)->body_piece(data, size * count);
}

std::size_t CurlResponse::body_piece(const char* data, std::size_t size) {
    head_complete_ = true;
    ++progress_;
    const std::size_t total = size;
    // The caller's buffer only while ours is empty, so that the bytes keep their order.
    std::size_t direct_room = begin_ == end_ ? direct_.size() - direct_filled_ : 0;
    if (end_ + size - std::min(size, direct_room) > BODY_BUFFER_SIZE && begin_ > 0) {
        std::memmove(buffer_, buffer_ + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    // A paused piece comes back whole: take all of it or nothing.
    if (end_ + size - std::min(size, direct_room) > BODY_BUFFER_SIZE) {
        paused_ = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    std::size_t direct = std::min(size, direct_room);
    if (direct) {
        std::memcpy(direct_.data() + direct_filled_, data, direct);
        direct_filled_ += direct;
        data += direct;
        size -= direct;
    }
    if (size) {
        if (buffer_ == nullptr) {
            if (!transfer_->held)
                transfer_->held.reset(new (std::nothrow) std::uint8_t[BODY_BUFFER_SIZE]);
            // Taking less than offered ends the transfer with a write error.
            if (!transfer_->held) return 0;
            buffer_ = transfer_->held.get();
        }
        std::memcpy(buffer_ + end_, data, size);
        end_ += size;
        touched_ = std::max(touched_, end_);
    }
    return total;
}

std::size_t CurlResponse::on_upload(char* data, std::size_t size, std::size_t count, void* self) {
    auto* response = static_cast<CurlResponse*>(self);
    ++response->progress_;
    if (response->source_) {
        std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(size * count, response->source_left_));
        if (want == 0) return 0;
        auto got = response->source_->read(std::span(reinterpret_cast<std::uint8_t*>(data), want));
        if (!got || *got == 0 || *got > want) {
            response->source_error_ = got ? (*got == 0 ? UserError(texts::net::BODY_SHORT)
                                                       : UserError(texts::net::BODY_LONG))
                                          : got.error();
            return CURL_READFUNC_ABORT;
        }
        response->source_left_ -= *got;
        return *got;
    }
    std::size_t n = std::min(size * count, response->upload_.size() - response->upload_offset_);
    if (n) std::memcpy(data, response->upload_.data() + response->upload_offset_, n);
    response->upload_offset_ += n;
    return n;
}

int CurlResponse::on_seek(void* self, curl_off_t offset, int origin) {
    auto* response = static_cast<CurlResponse*>(self);
    if (response->source_) return CURL_SEEKFUNC_CANTSEEK;
    if (origin != SEEK_SET || offset < 0 ||
        static_cast<std::size_t>(offset) > response->upload_.size())
        return CURL_SEEKFUNC_CANTSEEK;
    response->upload_offset_ = static_cast<std::size_t>(offset);
    return CURL_SEEKFUNC_OK;
}

UserError CurlResponse::transfer_error(CURLcode code) const {
    if (source_error_) return *source_error_;
    if (was_abandoned_) return UserError(std::string(texts::net::ABANDONED));
    if (error_[0]) return UserError(error_);
    return UserError(curl_easy_strerror(code));
}

template <class Ready>
Result<void> CurlResponse::drive(Ready ready) {
    const auto& idle_limit = client_->settings.idle_timeout;
    // Idle is the time spent waiting here for the transfer to move, no wait counted for more
    // than it asked: time away from here (the caller writing what it read, or the whole process
    // stopped by a computer's sleep) is not the server's silence.
    auto idle = Clock::duration::zero();
    auto last_check = Clock::now();
    std::uint64_t seen = progress_;
    while (!ready() && !done_) {
        int running = 0;
        CURLMcode mc = curl_multi_perform(transfer_->multi, &running);
        if (mc != CURLM_OK) return fail(curl_multi_strerror(mc));
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(transfer_->multi, &left)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == transfer_->easy) {
                done_ = true;
                result_ = message->data.result;
            }
        }
        if (ready() || done_) break;
        auto now = Clock::now();
        if (progress_ != seen) {
            seen = progress_;
            idle = Clock::duration::zero();
        } else if (idle_limit && idle >= *idle_limit) {
            return fail(texts::net::server_silent(duration_text(*idle_limit)));
        }
        if (abandoned_ && now - last_check >= ABANDON_CHECK) {
            last_check = now;
            if (abandoned_()) {
                was_abandoned_ = true;
                return fail(std::string(texts::net::ABANDONED));
            }
        }
        auto wait = std::chrono::milliseconds(1000);
        if (abandoned_) wait = std::min<std::chrono::milliseconds>(wait, ABANDON_CHECK);
        if (idle_limit)
            wait = std::min(
                wait, std::max(std::chrono::milliseconds(1),
                               std::chrono::ceil<std::chrono::milliseconds>(*idle_limit - idle)));
        mc = curl_multi_poll(transfer_->multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
        if (mc != CURLM_OK) return fail(curl_multi_strerror(mc));
        idle += std::min<Clock::duration>(Clock::now() - now, wait);
    }
    // What the caller waits for may arrive in the same step as a failure after it (a head, then
    // the connection cut inside the body): it gets what arrived, and the failure comes with the
    // next read, so a head is judged (its declared length, say) before a body error can win. A
    // failure of our own request body still ends the request at once.
    if (done_ && result_ != CURLE_OK && (!ready() || source_error_))
        return std::unexpected(transfer_error(result_));
    return {};
}

Result<void> CurlResponse::start(const HttpRequest& request) {
    const HttpClientSettings& settings = client_->settings;
    auto url = split_request_url(request.url);
    if (!url) return std::unexpected(url.error());

    CURL* easy = transfer_->easy;
    auto set = [&](CURLoption option, auto value) -> bool {
        return curl_easy_setopt(easy, option, value) == CURLE_OK;
    };
    bool ok =
        set(CURLOPT_ERRORBUFFER, error_) && set(CURLOPT_NOSIGNAL, 1L) &&
        set(CURLOPT_URL, request.url.c_str()) && set(CURLOPT_PATH_AS_IS, 1L) &&
        set(CURLOPT_PROTOCOLS_STR, "http,https") &&
        set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https") &&
        set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) &&
        set(CURLOPT_SSL_VERIFYPEER, 1L) && set(CURLOPT_SSL_VERIFYHOST, 2L) &&
        set(CURLOPT_PROXY_SSL_VERIFYPEER, 1L) && set(CURLOPT_PROXY_SSL_VERIFYHOST, 2L) &&
        // Only the built-in roots: no CA folder or file of the system.
        set(CURLOPT_CAINFO, static_cast<char*>(nullptr)) &&
        set(CURLOPT_PROXY_CAINFO, static_cast<char*>(nullptr)) &&
        set(CURLOPT_CAPATH, static_cast<char*>(nullptr)) &&
        set(CURLOPT_PROXY_CAPATH, static_cast<char*>(nullptr)) &&
        set(CURLOPT_SSL_CTX_FUNCTION, &use_roots) &&
        set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(&client_->roots)) &&
        // A chain must end at one of our roots, not at any certificate we hold.
        set(CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NO_PARTIALCHAIN)) &&
        set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) && set(CURLOPT_BUFFERSIZE, CURL_RECEIVE_BUFFER) &&
        set(CURLOPT_UPLOAD_BUFFERSIZE, CURL_SEND_BUFFER) &&
        set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count())) &&
        set(CURLOPT_HEADERFUNCTION, &CurlResponse::on_header) && set(CURLOPT_HEADERDATA, this) &&
        set(CURLOPT_WRITEFUNCTION, &CurlResponse::on_body) && set(CURLOPT_WRITEDATA, this);

    follow_redirects_ = settings.max_redirects > 0;
    ok = ok && set(CURLOPT_FOLLOWLOCATION, follow_redirects_ ? 1L : 0L) &&
         set(CURLOPT_MAXREDIRS, static_cast<long>(settings.max_redirects));
    auto total = request.total_timeout ? request.total_timeout : settings.total_timeout;
    ok =
        ok && set(CURLOPT_TIMEOUT_MS, total ? std::max(1L, static_cast<long>(total->count())) : 0L);
    if (settings.user_agent) ok = ok && set(CURLOPT_USERAGENT, settings.user_agent->c_str());

    std::optional<std::string> proxy;
    if (settings.proxy == ProxyMode::FromEnvironment) proxy = proxy_for(client_->proxy_env, *url);
    // An empty text switches off curl's own reading of the environment.
    ok = ok && set(CURLOPT_PROXY, proxy ? proxy->c_str() : "") && set(CURLOPT_NOPROXY, "");

    upload_ = request.body;
    source_ = request.body_source;
    source_left_ = source_ ? source_->length : 0;
    abandoned_ = request.abandoned;
    bulk_body_ = request.bulk_body;
    const std::uint64_t body_size = source_ ? source_->length : request.body.size();
    bool sends_body = body_size > 0 || method_sends_length(request.method);
    if (request.method == "HEAD") {
        ok = ok && set(CURLOPT_NOBODY, 1L);
    } else if (sends_body) {
        ok = ok && set(CURLOPT_UPLOAD, 1L) &&
             set(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body_size)) &&
             set(CURLOPT_READFUNCTION, &CurlResponse::on_upload) && set(CURLOPT_READDATA, this) &&
             set(CURLOPT_SEEKFUNCTION, &CurlResponse::on_seek) && set(CURLOPT_SEEKDATA, this);
        if (request.method != "PUT") ok = ok && set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else if (request.method != "GET") {
        ok = ok && set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (!ok) return fail(error_[0] ? error_ : texts::net::REQUEST_SETUP_FAILED);

    // curl adds "Accept: */*" and, for larger uploads, "Expect: 100-continue"; neither is
    // ours to send unless the caller asks.
    auto append = [&](const std::string& line) {
        curl_slist* next = curl_slist_append(header_list_, line.c_str());
        if (next) header_list_ = next;
        return next != nullptr;
    };
    for (const auto& [name, value] : request.headers) {
        // "Name;" is curl's way to send a header with an empty value.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        ok = ok && append(line);
        secure_wipe(line.data(), line.size());
    }
    if (!has_header(request, "Accept")) ok = ok && append("Accept:");
    if (!has_header(request, "Expect")) ok = ok && append("Expect:");
    if (!ok || curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_list_) != CURLE_OK)
        return fail(texts::net::REQUEST_SETUP_FAILED);

    if (curl_multi_add_handle(transfer_->multi, easy) != CURLM_OK)
        return fail(texts::net::REQUEST_START_FAILED);
    attached_ = true;

    if (auto driven = drive([this] { return head_complete_; }); !driven) return driven;
    if (pending_status_ == 0) return fail(texts::net::NO_STATUS);
    status = pending_status_;
    reason = std::move(pending_reason_);
    headers = std::move(pending_headers_);
    content_length = declared_length(headers);

    // The caller's body is valid only until now; a server that answered before taking all of
    // it gets the rest from a wiping copy.
    if (upload_offset_ < upload_.size()) {
        upload_rest_.assign(upload_.begin(), upload_.end());
        upload_ = upload_rest_;
    } else {
        upload_ = {};
        upload_offset_ = 0;
    }
    return {};
}

Result<std::size_t> CurlResponse::read(std::span<std::uint8_t> out) {
    if (out.empty()) return 0;
    if (begin_ == end_) {
        direct_ = out;
        direct_filled_ = 0;
        Result<void> driven;
        if (paused_) {
            paused_ = false;
            // Hands the held piece to the write callback at once.
            curl_easy_pause(transfer_->easy, CURLPAUSE_CONT);
        }
        driven = drive([this] { return direct_filled_ > 0 || begin_ != end_; });
        std::size_t direct = direct_filled_;
        direct_ = {};
        direct_filled_ = 0;
        if (!driven) return std::unexpected(driven.error());
        if (direct > 0) return direct;
    }
    std::size_t n = std::min(out.size(), end_ - begin_);
    if (n == 0) return 0;  // the end of the body (the held buffer may not exist at all)
    std::memcpy(out.data(), buffer_ + begin_, n);
    if (!bulk_body_) secure_wipe(buffer_ + begin_, n);
    begin_ += n;
    if (begin_ == end_) begin_ = end_ = 0;
    return n;
}

class CurlHttpClient final : public HttpClient {
  public:
    explicit CurlHttpClient(std::shared_ptr<ClientState> state) : state_(std::move(state)) {}

    Result<std::unique_ptr<HttpResponse>> send(const HttpRequest& request) override {
        if (auto checked = check_request(request); !checked)
            return std::unexpected(checked.error());
        auto transfer = state_->take();
        if (!transfer) return fail(texts::net::HTTP_START_FAILED);
        auto response = std::make_unique<CurlResponse>(state_, std::move(transfer));
        if (auto started = response->start(request); !started)
            return std::unexpected(started.error());
        return response;
    }

  private:
    std::shared_ptr<ClientState> state_;
};

Result<void> init_curl() {
    static CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (result != CURLE_OK) return fail(curl_easy_strerror(result));
    // The store handed to curl's TLS must come from the same OpenSSL that curl uses.
    static const bool same_openssl = [] {
        const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
        std::string ours = "OpenSSL/" + std::to_string(OPENSSL_VERSION_MAJOR) + ".";
        return info && info->ssl_version && std::string_view(info->ssl_version).starts_with(ours);
    }();
    if (!same_openssl) return fail(texts::net::OPENSSL_MISMATCH);
    return {};
}

}  // namespace

Result<std::unique_ptr<HttpClient>> make_http_client_trusting(const HttpClientSettings& settings,
                                                              std::string_view extra_ca_pem) {
    if (auto ready = init_curl(); !ready) return std::unexpected(ready.error());
    auto state = std::make_shared<ClientState>();
    state->settings = settings;
    if (settings.proxy == ProxyMode::FromEnvironment)
        state->proxy_env = ProxyEnvironment::from_process();
    if (extra_ca_pem.empty()) {
        state->roots = built_in_roots();
    } else {
        std::string pem(embedded_ca_bundle());
        pem += '\n';
        pem += extra_ca_pem;
        auto roots = parse_roots(pem);
        if (!roots) return std::unexpected(roots.error());
        std::promise<Result<RootStore>> ready;
        ready.set_value(std::move(*roots));
        state->roots = ready.get_future();
    }
    return std::make_unique<CurlHttpClient>(std::move(state));
}

Result<std::unique_ptr<HttpClient>> make_http_client(const HttpClientSettings& settings) {
    return make_http_client_trusting(settings, {});
}

}  // namespace tarvo
