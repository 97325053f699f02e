#include "ponte/ponte.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/ascii.h"
#include "common/hex_digits.h"
#include "common/url.h"
#include "log/log.h"
#include "platform/random.h"
#include "platform/session.h"
#include "ponte/bucket_send.h"
#include "ponte/guarded_requests.h"
#include "ponte/listing_store.h"
#include "ponte/native_upload.h"
#include "ponte/outage_answers.h"
#include "ponte/signing.h"
#include "ponte/version_guard.h"
#include "texts/bridge.h"
#include "texts/net.h"

namespace tarvo {
namespace {

constexpr std::uint64_t NATIVE_UPLOAD_ABOVE = 4'194'304;
// One read from the bucket, one write to rclone.
constexpr std::size_t RELAY_PIECE = 256 * 1024;
// Bodies up to this size are read whole before they are sent (a redirect can send them again);
// larger ones (the parts of rclone's own multipart uploads) stream through.
constexpr std::uint64_t FORWARD_HELD_UP_TO = 256 * 1024;
// A listing page of 1,000 entries is a few hundred KiB; what lies past this is not looked at.
constexpr std::size_t ANSWER_BODY_KEPT = 4 * 1024 * 1024;
// Request threads kept waiting for the next request, and for how long at most.
constexpr std::size_t IDLE_REQUEST_THREADS = 16;
constexpr std::chrono::seconds IDLE_THREAD_LIFETIME{30};
// How long a request thread waits for the next request on its connection before the loopback
// server's thread takes the connection back.
constexpr std::chrono::milliseconds NEXT_REQUEST_WAIT{20};

// The relay's piece, one per request thread and reused by its next requests. Object bytes are
// the user's data, not the program's secrets: it is neither zero-filled nor wiped.
std::uint8_t* relay_piece() {
    thread_local std::unique_ptr<std::uint8_t[]> piece(new std::uint8_t[RELAY_PIECE]);
    return piece.get();
}

const LoopbackHeader* first_header(const LoopbackRequest& request, std::string_view name) {
    for (const auto& header : request.headers)
        if (equal_ignoring_ascii_case(header.name, name)) return &header;
    return nullptr;
}

bool goes_to_native_upload(const LoopbackRequest& request) {
    return request.method == "PUT" && request.target.find("uploadId=") == std::string::npos &&
           first_header(request, "x-amz-copy-source") == nullptr && request.content_length &&
           *request.content_length > NATIVE_UPLOAD_ABOVE;
}

bool dropped_on_forward(std::string_view name) {
    static constexpr std::array<std::string_view, 9> DROPPED = {
        "host",           "connection",           "transfer-encoding",
        "content-length", "accept-encoding",      "authorization",
        "x-amz-date",     "x-amz-content-sha256", PONTE_SECRET_HEADER};
    for (auto dropped : DROPPED)
        if (equal_ignoring_ascii_case(name, dropped)) return true;
    // The bridge already holds the body: the upstream client must not wait for a 100 that may
    // never come.
    return equal_ignoring_ascii_case(name, "expect");
}

// Fields that belong to one connection rather than to the message (RFC 9110 7.6.1), with the
// proxy credentials of that hop, and every field a "Connection" header names. They are dropped
// both ways.
class HopByHop {
  public:
    template <class Headers, class Name, class Value>
    HopByHop(const Headers& headers, Name name_of, Value value_of) {
        for (const auto& header : headers) {
            if (!equal_ignoring_ascii_case(name_of(header), "connection")) continue;
            std::string_view list = value_of(header);
            while (!list.empty()) {
                std::size_t comma = list.find(',');
                std::string_view option = list.substr(0, comma);
                while (!option.empty() && (option.front() == ' ' || option.front() == '\t'))
                    option.remove_prefix(1);
                while (!option.empty() && (option.back() == ' ' || option.back() == '\t'))
                    option.remove_suffix(1);
                if (!option.empty()) named_.emplace_back(option);
                list =
                    comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
            }
        }
    }

    bool drops(std::string_view name) const {
        static constexpr std::array<std::string_view, 8> ALWAYS = {
            "connection", "keep-alive", "proxy-connection",    "te",
            "upgrade",    "trailer",    "proxy-authorization", "proxy-authenticate"};
        for (auto always : ALWAYS)
            if (equal_ignoring_ascii_case(name, always)) return true;
        if (equal_ignoring_ascii_case(name, "transfer-encoding")) return true;
        for (const auto& named : named_)
            if (equal_ignoring_ascii_case(name, named)) return true;
        return false;
    }

  private:
    std::vector<std::string> named_;
};

// A header the loopback server can write as it stands: a token for a name, and a value of
// visible ASCII, spaces and tabs only.
bool is_relayable(std::string_view name, std::string_view value) {
    if (!is_http_token(name)) return false;
    for (unsigned char c : value)
        if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return false;
    return true;
}

bool is_dot_segment(std::string_view segment) {
    auto single = [](std::string_view part) {
        return part == "." || equal_ignoring_ascii_case(part, "%2e");
    };
    if (single(segment)) return true;
    for (std::size_t cut : {std::size_t{1}, std::size_t{3}})
        if (segment.size() > cut && single(segment.substr(0, cut)) && single(segment.substr(cut)))
            return true;
    return false;
}

}  // namespace

// Only a path below the endpoint may be joined to it: an origin-form target ("/" first) with no
// "." or ".." segment, written plainly or percent-encoded, and no backslash, which the URL parser
// reads as "/". Anything else would be normalised to another path of the service and signed.
bool is_plain_target(std::string_view target) {
    if (target.empty() || target.front() != '/') return false;
    for (unsigned char c : target)
        if (c <= 0x20 || c == 0x7F || c == '#') return false;
    std::string_view path = target.substr(0, target.find('?'));
    if (path.find('\\') != std::string_view::npos) return false;
    while (!path.empty()) {
        path.remove_prefix(1);  // the "/"
        std::size_t slash = path.find('/');
        if (is_dot_segment(path.substr(0, slash))) return false;
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
    }
    return true;
}

namespace {

void log_failure(const PonteContext& context, const UserError& error) {
    if (context.log)
        context.log("[ponte] " + redact_for_log(error.full_form()) + "\n");
    else
        log_error("ponte", error.full_form());
}

}  // namespace

std::function<bool()> while_client_waits(LoopbackExchange& exchange) {
    return [&exchange] { return exchange.client_gone(); };
}

UserError upstream_failure(UserError error) {
    if (error.full_form() == texts::net::ABANDONED)
        return UserError(texts::bridge::RCLONE_GAVE_UP, std::move(error));
    return error;
}

void note_unanswered(const PonteContext& context, const UserError& error) {
    if (error.chain().back() != texts::net::ABANDONED) context.reach->unanswered();
}

Result<std::shared_ptr<HttpClient>> new_ponte_client(std::chrono::milliseconds idle_limit) {
    HttpClientSettings settings;
    settings.user_agent = std::nullopt;
    settings.max_redirects = 10;
    settings.total_timeout = std::nullopt;
    settings.idle_timeout = idle_limit;
    auto client = make_http_client(settings);
    if (!client) return std::unexpected(client.error());
    return std::shared_ptr<HttpClient>(std::move(*client));
}

Result<void> relay_response(LoopbackExchange& exchange, HttpResponse& upstream, std::string* copy,
                            std::size_t copy_limit) {
    LoopbackResponse answer;
    answer.status = static_cast<unsigned>(upstream.status);
    answer.content_length = upstream.content_length;
    const HopByHop hop(
        upstream.headers, [](const HttpHeader& h) -> std::string_view { return h.first; },
        [](const HttpHeader& h) -> std::string_view { return h.second; });
    for (const auto& [name, value] : upstream.headers) {
        if (equal_ignoring_ascii_case(name, "content-length") || hop.drops(name)) continue;
        // Non-ASCII, control bytes or a name that is no token: left out, not a failed answer.
        if (!is_relayable(name, value)) continue;
        answer.headers.push_back({name, value});
    }
    if (auto started = exchange.start_response(answer); !started) return started;
    const std::span<std::uint8_t> piece(relay_piece(), RELAY_PIECE);
    for (;;) {
        auto got = upstream.read(piece);
        if (!got) return std::unexpected(upstream_failure(got.error()));
        if (*got == 0) break;
        const std::string_view passed(reinterpret_cast<const char*>(piece.data()), *got);
        if (copy && copy->size() < copy_limit)
            copy->append(passed.substr(0, copy_limit - copy->size()));
        auto written = exchange.write_body(passed);
        if (!written) return written;
    }
    return exchange.finish();
}

HttpBodySource body_from_rclone(LoopbackExchange& exchange, std::uint64_t length,
                                std::optional<UserError>& read_failure, std::uint64_t& taken) {
    return HttpBodySource{
        length,
        [&exchange, &read_failure, &taken](std::span<std::uint8_t> into) -> Result<std::size_t> {
            // Fills the piece whole: fewer, larger writes upstream.
            std::size_t filled = 0;
            while (filled < into.size()) {
                auto got = exchange.read_body(
                    {reinterpret_cast<char*>(into.data()) + filled, into.size() - filled});
                if (!got) {
                    read_failure = got.error();
                    return std::unexpected(*read_failure);
                }
                if (*got == 0) break;
                filled += *got;
            }
            if (filled == 0 && !into.empty()) {
                read_failure = UserError(texts::bridge::BODY_SHORT);
                return std::unexpected(*read_failure);
            }
            taken += filled;
            return filled;
        }};
}

Result<void> forward_request(const PonteContext& context, LoopbackExchange& exchange) {
    const LoopbackRequest& request = exchange.request();
    auto url = Url::parse(context.endpoint + request.target);
    if (!url) return std::unexpected(url.error());
    const BucketRequest what = classify_bucket_request(
        request.method, request.target, first_header(request, "x-amz-copy-source") != nullptr);
    using Kind = BucketRequest::Kind;
    const bool guarded_write = what.kind == Kind::Upload || what.kind == Kind::MultipartComplete;

    if (what.kind == Kind::Delete) {
        // Drains rclone's (empty) body first, so the connection can serve its next request.
        std::array<char, 4096> drain;
        for (;;) {
            auto got = exchange.read_body(drain);
            if (!got) return fail(texts::bridge::RCLONE_REQUEST_UNREADABLE, got.error());
            if (*got == 0) break;
        }
        auto decision = check_delete(context, what);
        if (!decision) return std::unexpected(decision.error());
        // Kept: rclone is told it is done; the other computer's version comes back with the
        // next listing.
        if (*decision != DeleteDecision::Forward) return exchange.respond(204, {}, "");
    }

    // A large declared body goes upstream as it arrives, so the bridge holds none of it; a whole
    // object is held, so that it can be sent again after a conflict.
    const bool streamed =
        !guarded_write && request.content_length && *request.content_length > FORWARD_HELD_UP_TO;
    std::vector<std::uint8_t> body;
    if (!streamed) {
        std::array<char, 64 * 1024> piece;
        for (;;) {
            auto got = exchange.read_body(piece);
            if (!got) return fail(texts::bridge::RCLONE_REQUEST_UNREADABLE, got.error());
            if (*got == 0) break;
            body.insert(body.end(), piece.begin(),
                        piece.begin() + static_cast<std::ptrdiff_t>(*got));
        }
    }

    if (!is_http_token(request.method)) return fail(texts::bridge::method_invalid(request.method));

    HttpRequest upstream;
    upstream.method = request.method;
    upstream.url = url->href();
    const HopByHop hop(
        request.headers, [](const LoopbackHeader& h) -> std::string_view { return h.name; },
        [](const LoopbackHeader& h) -> std::string_view { return h.value; });
    for (const auto& header : request.headers) {
        if (dropped_on_forward(header.name) || hop.drops(header.name)) continue;
        // The guard puts its own condition on every write.
        if (guarded_write && context.versions && is_condition_header(header.name)) continue;
        if (equal_ignoring_ascii_case(header.name, COMPUTER_HEADER)) continue;
        upstream.headers.emplace_back(header.name, header.value);
    }
    if ((what.kind == Kind::Upload || what.kind == Kind::MultipartInitiate) && context.versions &&
        !context.versions->computer.empty())
        upstream.headers.emplace_back(COMPUTER_HEADER, context.versions->computer);
    for (auto& header : sign_request(request.method, *url, context.access_key_id,
                                     context.secret_access_key, context.clock->now()))
        upstream.headers.push_back(std::move(header));
    upstream.headers.emplace_back("accept-encoding", "identity");
    upstream.body = body;
    std::optional<UserError> read_failure;
    std::uint64_t taken = 0;
    if (streamed)
        upstream.body_source =
            body_from_rclone(exchange, *request.content_length, read_failure, taken);
    upstream.abandoned = while_client_waits(exchange);
    upstream.bulk_body = true;

    Result<std::unique_ptr<HttpResponse>> response = [&] {
        if (!guarded_write) return send_to_bucket(context, upstream);
        UploadIdentity ours;
        if (what.kind == Kind::Upload) {
            ours.body = body;
            ours.size = body.size();
            if (auto* sum = first_header(request, "x-amz-meta-md5chksum"))
                ours.md5chksum = sum->value;
            if (auto* mtime = first_header(request, "x-amz-meta-mtime")) ours.mtime = mtime->value;
        }
        return send_upload(context, upstream, what, ours);
    }();
    if (read_failure)
        return fail(texts::bridge::RCLONE_REQUEST_UNREADABLE, std::move(*read_failure));
    if (!response) {
        if (streamed) note_unanswered(context, response.error());
        return std::unexpected(response.error());
    }
    note_answer_head(context, what, **response,
                     streamed ? request.content_length : std::optional<std::uint64_t>(body.size()));
    if (!context.versions || !wants_answer_body(what, (*response)->status))
        return relay_response(exchange, **response);
    std::string answer_body;
    TRY(relay_response(exchange, **response, &answer_body, ANSWER_BODY_KEPT));
    note_answer_body(context, what, answer_body);
    if ((what.kind == Kind::Listing || what.kind == Kind::BucketList) && context.listings &&
        answer_body.size() < ANSWER_BODY_KEPT)
        context.listings->keep(request.target, answer_body);
    return {};
}

void handle_request(const PonteContext& context, LoopbackExchange& exchange) {
    const LoopbackRequest& request = exchange.request();
    const LoopbackHeader* key = first_header(request, PONTE_SECRET_HEADER);
    if (key == nullptr || !constant_time_equal(key->value, context.header_secret.view())) {
        (void)exchange.respond(403, {}, "");
        return;
    }
    if (!is_plain_target(request.target)) {
        (void)exchange.respond(400, {}, "");
        return;
    }
    // The service gave a request no answer a moment ago: rclone is answered at once from what
    // the bridge kept, without waiting on the service again. An upload's failure is noted before
    // rclone hears of it.
    auto without_service = [&] {
        if (is_upload_method(request.method))
            context.failures->record(object_key(request.target), {});
        (void)answer_without_service(
            context, exchange,
            classify_bucket_request(request.method, request.target,
                                    first_header(request, "x-amz-copy-source") != nullptr));
    };
    if (context.versions && context.reach->recently_lost()) return without_service();
    Result<void> outcome = goes_to_native_upload(request) ? upload_native(context, exchange)
                                                          : forward_request(context, exchange);
    if (outcome) return;
    log_failure(context, outcome.error());
    if (!exchange.response_started() && context.versions && context.reach->recently_lost())
        return without_service();
    if (is_upload_method(request.method)) context.failures->record(object_key(request.target), {});
    if (!exchange.response_started()) (void)exchange.respond(500, {}, "");
}

namespace ponte_detail {

// The bridge's request threads, owned so that none outlives its bridge. A thread that has
// answered its request waits a while for the next one, so a request seldom pays for starting a
// thread; when none is waiting a new one starts, so there is no limit on requests under way.
// Threads that ended are joined as new requests come, and the bridge's release waits for the
// rest.
class RequestThreads {
  public:
    ~RequestThreads() { finish_all(std::chrono::milliseconds(0)); }

    // Runs `work` on a waiting thread or a new one; false when no thread can be had.
    bool start(LoopbackCutter cutter, std::function<void()> work) {
        std::lock_guard lock(mutex_);
        auto job = jobs_.emplace(jobs_.end());
        job->cutter = std::move(cutter);
        job->work = std::move(work);
        ++running_;
        if (waiting_ > 0) {
            // That waiting thread is spoken for: the next start does not count on it too.
            --waiting_;
            queue_.push_back(job);
            work_came_.notify_one();
            return true;
        }
        auto worker = workers_.emplace(workers_.end());
        try {
            worker->thread = std::thread([this, worker, job] { serve(worker, job); });
        } catch (const std::system_error&) {
            workers_.erase(worker);
            jobs_.erase(job);
            --running_;
            return false;
        }
        return true;
    }

    // Joins the threads that have ended.
    void reap() {
        std::list<Worker> ended;
        {
            std::lock_guard lock(mutex_);
            for (auto it = workers_.begin(); it != workers_.end();) {
                auto next = std::next(it);
                if (it->done) ended.splice(ended.end(), workers_, it);
                it = next;
            }
        }
        for (auto& worker : ended) worker.thread.join();
    }

    // Waits up to `limit` for every request to end, cuts off the ones still running, then joins
    // every thread; gives the number cut off. A cut request gives up within a fraction of a
    // second: its reads and writes to rclone fail and its upstream request is abandoned.
    std::size_t finish_all(std::chrono::milliseconds limit) {
        std::list<Worker> all;
        std::size_t cut = 0;
        {
            std::unique_lock lock(mutex_);
            closing_ = true;
            work_came_.notify_all();
            if (!changed_.wait_for(lock, limit, [this] { return running_ == 0; }))
                for (auto& job : jobs_) {
                    job.cutter.cut();
                    ++cut;
                }
            changed_.wait(lock, [this] { return running_ == 0; });
            all.splice(all.end(), workers_);
        }
        for (auto& worker : all) worker.thread.join();
        return cut;
    }

    std::size_t running() const {
        std::lock_guard lock(mutex_);
        return running_;
    }

  private:
    struct Job {
        LoopbackCutter cutter;
        std::function<void()> work;
    };
    using JobEntry = std::list<Job>::iterator;
    struct Worker {
        std::thread thread;
        bool done = false;
    };
    using WorkerEntry = std::list<Worker>::iterator;

    void serve(WorkerEntry worker, JobEntry job) {
        for (;;) {
            try {
                job->work();
            } catch (...) {
                // handle_request reports its own failures; nothing else may end the thread.
                log_current_exception("ponte", "pedido terminou");
            }
            // The exchange (and its connection) goes here, outside the lock.
            job->work = nullptr;
            std::unique_lock lock(mutex_);
            jobs_.erase(job);
            --running_;
            changed_.notify_all();
            if (closing_ || waiting_ >= IDLE_REQUEST_THREADS) break;
            ++waiting_;
            work_came_.wait_for(lock, IDLE_THREAD_LIFETIME,
                                [this] { return !queue_.empty() || closing_; });
            if (queue_.empty()) {
                --waiting_;
                break;
            }
            job = queue_.front();
            queue_.pop_front();
        }
        std::lock_guard lock(mutex_);
        worker->done = true;
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::condition_variable work_came_;
    std::list<Job> jobs_;        // requests started and not yet ended
    std::list<JobEntry> queue_;  // handed to a waiting thread, not yet taken
    std::list<Worker> workers_;
    std::size_t running_ = 0;
    std::size_t waiting_ = 0;  // threads waiting for a request and not yet spoken for
    bool closing_ = false;
};

}  // namespace ponte_detail

Ponte::Ponte(std::string url, SecretString secret, std::shared_ptr<LoopbackServer> server,
             std::chrono::milliseconds release_wait)
    : url_(std::move(url)),
      secret_(std::move(secret)),
      server_(std::move(server)),
      release_wait_(release_wait),
      requests_(std::make_unique<ponte_detail::RequestThreads>()) {}

Ponte::~Ponte() {
    server_->stop();
    if (acceptor_.joinable()) acceptor_.join();
    if (std::size_t cut = requests_->finish_all(release_wait_); cut > 0)
        log_warning("ponte", std::to_string(cut) + " pedido(s) interrompido(s) ao encerrar");
}

std::uint16_t Ponte::port() const {
    return server_->port();
}

std::vector<ConflictNotice> Ponte::take_conflict_notices() {
    return versions_ ? versions_->notices.take() : std::vector<ConflictNotice>{};
}

std::size_t Ponte::requests_under_way() const {
    return requests_->running();
}

Result<std::shared_ptr<Ponte>> Ponte::start(std::string_view access_key_id,
                                            const SecretString& secret_access_key,
                                            std::string_view endpoint, PonteLog log,
                                            PonteLimits limits, std::uint16_t preferred_port,
                                            PonteAccount account) {
    std::array<std::uint8_t, 32> random{};
    if (!os_random_bytes(random)) return fail(texts::bridge::NO_RANDOM);
    SecretString secret;
    for (std::uint8_t byte : random) {
        const char digits[2] = {LOWER_HEX_DIGITS[byte >> 4], LOWER_HEX_DIGITS[byte & 0x0F]};
        secret.append({digits, 2});
    }
    secure_wipe(random.data(), random.size());

    // The server refuses a request without the secret before any request thread is spent on it.
    LoopbackOptions options;
    options.admit = [expected = secret](const LoopbackRequest& request) {
        const LoopbackHeader* key = first_header(request, PONTE_SECRET_HEADER);
        return key != nullptr && constant_time_equal(key->value, expected.view());
    };
    options.port = preferred_port;
    options.next_request_wait = NEXT_REQUEST_WAIT;
    auto opened = LoopbackServer::open(options);
    if (!opened && preferred_port != 0) {
        // Taken by another program, or still held by the last run's closed connections.
        options.port = 0;
        opened = LoopbackServer::open(options);
    }
    if (!opened) return fail(texts::bridge::start_failed(opened.error().full_form()));
    auto server = std::make_shared<LoopbackServer>(std::move(*opened));
    if (server->port() == 0) return fail(texts::bridge::NO_PORT);
    std::string url = "http://" + server->address();

    PonteContext context;
    context.access_key_id = std::string(access_key_id);
    context.secret_access_key = secret_access_key;
    context.endpoint = std::string(endpoint);
    while (!context.endpoint.empty() && context.endpoint.back() == '/') context.endpoint.pop_back();
    context.header_secret = secret;
    context.log = std::move(log);
    if (account.guard_versions) context.versions = std::make_shared<VersionGuard>();
    if (context.versions && !account.seen_versions_file.empty())
        context.versions->seen = std::make_shared<SeenVersions>(account.seen_versions_file);
    if (context.versions) {
        context.listings = std::make_shared<ListingStore>(account.listings_folder);
        context.versions->computer = plain_computer_name(account.computer_name).value_or("");
        context.versions->local_time =
            account.local_time ? std::move(account.local_time) : &local_time_folder_name;
    }
    auto client = new_ponte_client(limits.upstream_idle);
    if (!client) return fail(texts::bridge::start_failed(client.error().full_form()));
    context.client = std::move(*client);

    std::shared_ptr<Ponte> ponte(
        new Ponte(std::move(url), std::move(secret), server, limits.release_wait));
    ponte->failures_ = context.failures;
    ponte->reach_ = context.reach;
    ponte->credential_ = context.credential;
    ponte->versions_ = context.versions;
    try {
        // The bridge joins this thread and, through `requests`, every request thread.
        ponte->acceptor_ = std::thread([server, context, requests = ponte->requests_.get()]() {
            for (;;) {
                auto next = server->next();
                if (!next) break;
                requests->reap();
                LoopbackCutter cutter = next->cutter();
                auto exchange = std::make_shared<LoopbackExchange>(std::move(*next));
                bool started = requests->start(std::move(cutter), [context, exchange] {
                    handle_request(context, *exchange);
                    // rclone mostly sends its next request on a connection at once: serving it
                    // on this thread spares two thread hand-overs per request.
                    while (auto following = exchange->next_on_connection()) {
                        *exchange = std::move(*following);
                        handle_request(context, *exchange);
                    }
                });
                if (!started)
                    log_failure(context, UserError(texts::bridge::REQUEST_NOT_SERVED,
                                                   UserError(texts::bridge::NO_THREAD)));
            }
        });
    } catch (const std::system_error& e) {
        return fail(texts::bridge::start_failed(e.what()));
    }
    return ponte;
}

}  // namespace tarvo
