/*
 * Keeps uploads and deletes that pass through the bridge from overwriting or removing a version
 * the bucket got from elsewhere. classify_bucket_request sorts each request by method and target,
 * and note_answer_head and note_answer_body record in the shared SeenVersions which ETag the
 * bucket showed or took for each "bucket/key". send_upload puts if-match or if-none-match on an
 * upload when the service honours write conditions, which one probe per guard finds out. After a
 * refused condition it looks at the object with HEAD, copies a version written elsewhere aside and
 * sends again; where conditions are ignored, it looks before sending. check_delete compares the
 * bucket's current ETag with the one seen here before a delete goes on.
 */
#include "ponte/guarded_requests.h"

#include <array>
#include <span>

#include "common/ascii.h"
#include "common/crypto.h"
#include "common/hex_digits.h"
#include "common/url.h"
#include "log/log.h"
#include "platform/random.h"
#include "ponte/bucket_answers.h"
#include "ponte/bucket_send.h"
#include "ponte/server_clock.h"
#include "ponte/signing.h"
#include "ponte/upload_failures.h"
#include "texts/bridge.h"
#include "texts/net.h"

namespace tarvo {
namespace {

// Sends of one upload under conditions: at most two look-and-settle rounds, and the third answer
// is returned whatever it is.
constexpr int MAX_ROUNDS = 3;

// Last-Modified as a count since the epoch; a missing or unreadable header gives 0, as a listing
// entry does.
std::int64_t modified_of(const HttpResponse& answer) {
    auto text = answer.header("last-modified");
    auto time = text ? parse_http_date(*text) : std::nullopt;
    return time ? time->time_since_epoch().count() : 0;
}

// The name must match a whole parameter up to its '=': "uploads" matches both "uploads" and
// "uploads=", while "uploadIdX=1" does not match "uploadId".
bool has_query_param(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        std::string_view param = query.substr(0, amp);
        if (param.substr(0, param.find('=')) == name) return true;
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return false;
}

// Two digits per byte, high half first: {0xAB, 0x01} gives "ab01".
std::string lower_hex(std::span<const std::uint8_t> bytes) {
    std::string out;
    for (std::uint8_t byte : bytes) {
        out += LOWER_HEX_DIGITS[byte >> 4];
        out += LOWER_HEX_DIGITS[byte & 15];
    }
    return out;
}

// The object as the bucket holds it now.
struct TheirVersion {
    SeenVersion version;
    std::string computer;  // plain, or empty
    // The x-amz-meta-mtime and x-amz-meta-md5chksum headers as the bucket returned them, or
    // nothing when absent; is_this_upload compares them with the upload's own.
    std::optional<std::string> mtime;
    std::optional<std::string> md5chksum;
};

std::optional<std::string> header_text(const HttpResponse& answer, std::string_view name) {
    auto value = answer.header(name);
    if (!value) return std::nullopt;
    return std::string(*value);
}

// Builds a request the bridge sends for itself: the given headers, then the signature made with
// the bucket clock as now learned, then accept-encoding identity, which asks for an uncompressed
// body.
HttpRequest own_request(const PonteContext& context, std::string_view method,
                        std::string_view target, std::vector<HttpHeader> headers) {
    HttpRequest request;
    request.method = std::string(method);
    request.headers = std::move(headers);
    auto url = Url::parse(context.endpoint + std::string(target));
    if (!url) return request;  // an empty URL: the send fails and says why
    request.url = url->href();
    for (auto& header : sign_request(method, *url, context.access_key_id, context.secret_access_key,
                                     context.clock->now()))
        request.headers.push_back(std::move(header));
    request.headers.emplace_back("accept-encoding", "identity");
    return request;
}

// What the bucket holds at the key now: a version, or nothing.
Result<std::optional<TheirVersion>> look_at(const PonteContext& context, std::string_view key) {
    // A 404 is an answer, not a failure: the object is absent. Any other non-success status fails
    // with that status. An answer without ETag or Content-Length leaves them empty and 0.
    HttpRequest head = own_request(context, "HEAD", target_of_key(key), {});
    auto answer = TRY(send_to_bucket(context, head));
    if (answer->status == 404) return std::optional<TheirVersion>();
    if (!is_success_status(answer->status))
        return fail(texts::bridge::bucket_answered(status_text(answer->status)));
    TheirVersion theirs;
    theirs.version.etag = header_text(*answer, "etag").value_or("");
    theirs.version.size = answer->content_length.value_or(0);
    if (auto computer = answer->header(COMPUTER_HEADER))
        theirs.computer = plain_computer_name(*computer).value_or("");
    theirs.mtime = header_text(*answer, "x-amz-meta-mtime");
    theirs.md5chksum = header_text(*answer, "x-amz-meta-md5chksum");
    return std::optional<TheirVersion>(std::move(theirs));
}

// Whether the bucket already holds exactly this upload: rclone sends an upload again when its
// answer was lost.
bool is_this_upload(const VersionGuard& guard, const UploadIdentity& ours,
                    const TheirVersion& theirs) {
    // Any one of three tests is enough: the body's MD5 in lowercase hex against their ETag, when
    // the body is at hand; equal md5chksum metadata; or equal mtime metadata and size written by
    // the same named computer, never by two unnamed ones.
    if (ours.body && same_etag(theirs.version.etag, lower_hex(md5(*ours.body)))) return true;
    if (ours.md5chksum && theirs.md5chksum && *ours.md5chksum == *theirs.md5chksum) return true;
    return ours.mtime && theirs.mtime && *ours.mtime == *theirs.mtime && ours.size &&
           *ours.size == theirs.version.size && !guard.computer.empty() &&
           theirs.computer == guard.computer;
}

// Copies the bucket's version to a conflict name beside it; gives that name's key.
Result<std::string> keep_aside(const PonteContext& context, const BucketRequest& what,
                               const TheirVersion& theirs) {
    VersionGuard& guard = *context.versions;
    // The conflict name is made from the key, the computer that wrote their version and the local
    // time, or a zero time when the guard has no clock.
    const std::string copy_key =
        conflict_key(what.key, theirs.computer,
                     guard.local_time ? guard.local_time() : std::string("0000-00-00 00h00m00s"));
    std::vector<HttpHeader> headers = {{"x-amz-copy-source", target_of_key(what.key)}};
    // Only that version: one written meanwhile is met at the next round.
    if (guard.support.load() == ConditionSupport::Honoured)
        headers.emplace_back("x-amz-copy-source-if-match", theirs.version.etag);
    HttpRequest copy = own_request(context, "PUT", target_of_key(copy_key), std::move(headers));
    auto answer = TRY(send_to_bucket(context, copy));
    // A 412 means the if-match failed: their version changed after the look, so nothing is copied
    // and the upload fails.
    if (answer->status == 412) return fail(texts::bridge::VERSION_CHANGED_AGAIN);
    if (!is_success_status(answer->status))
        return fail(texts::bridge::bucket_answered(status_text(answer->status)));
    // The copy's new ETag is read from the CopyObjectResult body; when that fails, the key is
    // still returned but the copy is not recorded as shown.
    auto body = read_body_up_to(*answer, 64 * 1024);
    auto etag = body ? result_etag(as_text(*body)) : std::nullopt;
    // Shown here, so a delete of the copy from this computer goes through.
    if (etag) guard.seen->shown(copy_key, {*etag, theirs.version.size});
    return copy_key;
}

// Decides what the upload replaces now that the bucket holds `theirs`, keeping their version
// first when it is not this upload; gives the version to put the upload's condition on.
Result<std::optional<SeenVersion>> settle(const PonteContext& context, const BucketRequest& what,
                                          const UploadIdentity& ours,
                                          const std::optional<SeenVersion>& base,
                                          const std::optional<TheirVersion>& theirs) {
    VersionGuard& guard = *context.versions;
    // With nothing at the key, an upload that had a base means the object was deleted elsewhere,
    // so a notice is added. The empty result becomes if-none-match * in set_condition.
    if (!theirs) {
        if (base) {
            log_info("ponte", "apagado em outro computador, enviado de novo: " + what.key +
                                  " (ETag visto aqui " + base->etag + ")");
            guard.notices.add({ConflictNotice::Kind::DeletedElsewhere, what.key, {}});
        }
        return std::optional<SeenVersion>();
    }
    // Without an ETag nothing tells the versions apart; a conflict copy then would be a guess.
    if (theirs->version.etag.empty()) return base;
    // Their version is either this same upload sent again or the one this computer based the
    // upload on, so the upload may replace it without a copy.
    if (is_this_upload(guard, ours, *theirs) ||
        (base && same_etag(base->etag, theirs->version.etag)))
        return std::optional<SeenVersion>(theirs->version);
    // Otherwise their version was written elsewhere: it is copied aside first, and the upload is
    // then conditioned on it so that it replaces exactly that version. A failed copy fails the
    // upload.
    auto copy_key = TRY(keep_aside(context, what, *theirs));
    log_info("ponte", "conflito em " + what.key + ": ETag visto aqui " +
                          (base ? base->etag : std::string("nenhum")) + ", ETag no servidor " +
                          theirs->version.etag + "; a outra versão foi copiada para " + copy_key);
    guard.notices.add(
        {ConflictNotice::Kind::BothKept, what.key, std::string(file_name_of(copy_key))});
    return std::optional<SeenVersion>(theirs->version);
}

void set_condition(HttpRequest& request, const std::optional<SeenVersion>& base) {
    // Condition headers already present, from rclone or from an earlier round, are removed first
    // so that only one condition goes out.
    std::erase_if(request.headers,
                  [](const HttpHeader& h) { return is_condition_header(h.first); });
    // A base gives if-match on its ETag; no base gives if-none-match *, which holds only while no
    // object exists at the key.
    if (base)
        request.headers.emplace_back("if-match", base->etag);
    else
        request.headers.emplace_back("if-none-match", "*");
}

bool is_condition_refusal(int status, const std::optional<SeenVersion>& base) {
    // A 404 counts only with a base, meaning an if-match on an object deleted meanwhile. Without a
    // base the upload carried if-none-match, and a 404 is some other refusal.
    return status == 412 || status == 409 || (status == 404 && base);
}

// Asks the service, without touching a user's object, whether it honours write conditions:
// a conditional PUT of a fresh key that no object can match.
ConditionSupport probe_conditions(const PonteContext& context, std::string_view bucket) {
    // Of 16 random bytes, the first 8 as 16 hex digits make a fresh key under the bucket, and all
    // 16, quoted as 32 hex digits, make an if-match for an object that does not exist.
    std::array<std::uint8_t, 16> random{};
    if (!os_random_bytes(random)) return ConditionSupport::Unknown;
    const std::string key =
        std::string(bucket) + "/.tarvo-drive-teste-" + lower_hex(std::span(random).first(8));
    HttpRequest probe = own_request(context, "PUT", target_of_key(key),
                                    {{"if-match", "\"" + lower_hex(random) + "\""}});
    auto answer = send_to_bucket(context, probe);
    if (!answer) {
        log_failure(LogLevel::Warning, "ponte", "teste de gravação condicional", answer.error());
        return ConditionSupport::Unknown;
    }
    const int status = (*answer)->status;
    // The body is not needed, so the answer is released before the delete below.
    answer->reset();
    // A refusal shows the condition was weighed: 412 for the failed match, 404 or 409 as answers
    // for the missing object.
    if (status == 412 || status == 404 || status == 409) {
        log_info("ponte", "o serviço respeita gravações condicionais");
        return ConditionSupport::Honoured;
    }
    // 501 says conditions are unsupported. A success means the condition was ignored and the test
    // object was written, so it is deleted again.
    if (status == 501 || is_success_status(status)) {
        log_info("ponte", "o serviço não respeita gravações condicionais (" + status_text(status) +
                              "): cada envio é conferido antes com um HEAD");
        if (is_success_status(status)) {
            HttpRequest remove = own_request(context, "DELETE", target_of_key(key), {});
            auto removed = send_to_bucket(context, remove);
            if (!removed || !is_success_status((*removed)->status))
                log_warning("ponte", "o objeto de teste " + key + " ficou no servidor");
        }
        return ConditionSupport::Ignored;
    }
    // Any other answer, such as a 403, gives Unknown, which is stored, so the next upload probes
    // again.
    log_info("ponte", "teste de gravação condicional sem resposta clara (" + status_text(status) +
                          "): tentado de novo no próximo envio");
    return ConditionSupport::Unknown;
}

ConditionSupport condition_support(const PonteContext& context, std::string_view bucket) {
    VersionGuard& guard = *context.versions;
    // Checked once without the lock so a known answer costs nothing, and again under the lock
    // because another thread may have finished a probe meanwhile: at most one probe runs per guard
    // at a time.
    if (auto known = guard.support.load(); known != ConditionSupport::Unknown) return known;
    std::lock_guard one_probe(guard.probing);
    if (auto known = guard.support.load(); known != ConditionSupport::Unknown) return known;
    const ConditionSupport found = probe_conditions(context, bucket);
    guard.support.store(found);
    return found;
}

}  // namespace

bool is_condition_header(std::string_view name) {
    return equal_ignoring_ascii_case(name, "if-match") ||
           equal_ignoring_ascii_case(name, "if-none-match");
}

BucketRequest classify_bucket_request(std::string_view method, std::string_view target,
                                      bool copy_source) {
    BucketRequest out;
    const std::size_t mark = target.find('?');
    const std::string_view query =
        mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
    // Keys are kept as "bucket/key" throughout, the bucket being the part before the first slash.
    const std::string path = object_key(target);
    const std::size_t slash = path.find('/');
    out.bucket = path.substr(0, slash);
    // Without a bucket, only a GET (the list of buckets) gets a kind; anything else keeps the
    // default.
    if (out.bucket.empty()) {
        if (method == "GET") out.kind = BucketRequest::Kind::BucketList;
        return out;
    }
    // A bucket with no key, as in "/b" or "/b/": only a GET with list-type=2, a ListObjectsV2
    // page, gets a kind.
    if (slash == std::string::npos || slash + 1 == path.size()) {
        if (method == "GET" && query.find("list-type=2") != std::string_view::npos)
            out.kind = BucketRequest::Kind::Listing;
        return out;
    }
    out.key = path;
    const bool upload_id = has_query_param(query, "uploadId");
    using Kind = BucketRequest::Kind;
    // A GET with uploadId anywhere in its query, and a PUT or DELETE with an uploadId parameter,
    // keep the default kind.
    if (method == "HEAD")
        out.kind = Kind::Head;
    else if (method == "GET" && query.find("uploadId") == std::string_view::npos)
        out.kind = Kind::Download;
    else if (method == "PUT" && !upload_id)
        out.kind = copy_source ? Kind::Copy : Kind::Upload;
    else if (method == "POST" && has_query_param(query, "uploads"))
        out.kind = Kind::MultipartInitiate;
    else if (method == "POST" && upload_id)
        out.kind = Kind::MultipartComplete;
    else if (method == "DELETE" && !upload_id)
        out.kind = Kind::Delete;
    return out;
}

void note_answer_head(const PonteContext& context, const BucketRequest& request,
                      const HttpResponse& answer, std::optional<std::uint64_t> sent_size) {
    // Without a version guard, nothing is recorded.
    if (!context.versions) return;
    SeenVersions& seen = *context.versions->seen;
    const int status = answer.status;
    const auto etag = answer.header("etag");
    using Kind = BucketRequest::Kind;
    switch (request.kind) {
        case Kind::Head:
            // A HEAD records the version it showed, or on a 404 the absence it showed.
            if (status == 200 && etag)
                seen.shown(
                    request.key,
                    {std::string(*etag), answer.content_length.value_or(0), modified_of(answer)},
                    true);
            else if (status == 404)
                seen.shown_absent(request.key);
            break;
        case Kind::Download:
            if ((status == 200 || status == 206) && etag) {
                std::uint64_t size = answer.content_length.value_or(0);
                // "bytes 0-99/1234": the whole object's size follows the slash.
                if (auto range = answer.header("content-range"); status == 206 && range) {
                    const std::size_t slash = range->rfind('/');
                    if (slash != std::string_view::npos) {
                        size = 0;
                        for (char c : range->substr(slash + 1))
                            size = is_ascii_digit(static_cast<unsigned char>(c))
                                       ? size * 10 + static_cast<std::uint64_t>(c - '0')
                                       : 0;
                    }
                }
                seen.held(request.key, {std::string(*etag), size, modified_of(answer)});
            } else if (status == 404) {
                seen.shown_absent(request.key);
            }
            break;
        case Kind::Upload:
        case Kind::MultipartComplete:
            if (is_success_status(status) && etag)
                seen.held(request.key, {std::string(*etag), sent_size.value_or(0)});
            break;
        case Kind::Delete:
            if (is_success_status(status)) seen.forget(request.key);
            break;
        default:
            break;
    }
}

bool wants_answer_body(const BucketRequest& request, int status) {
    using Kind = BucketRequest::Kind;
    // Only a 200 answer to a listing, bucket list, copy or completion is asked for its body, which
    // note_answer_body reads.
    return status == 200 && (request.kind == Kind::Listing || request.kind == Kind::BucketList ||
                             request.kind == Kind::Copy || request.kind == Kind::MultipartComplete);
}

void note_answer_body(const PonteContext& context, const BucketRequest& request,
                      std::string_view body) {
    if (!context.versions) return;
    SeenVersions& seen = *context.versions->seen;
    // The bucket list names no objects.
    if (request.kind == BucketRequest::Kind::BucketList) return;
    if (request.kind == BucketRequest::Kind::Listing) {
        for (auto& object : listed_objects(body))
            seen.shown(request.bucket + "/" + object.key,
                       {std::move(object.etag), object.size, object.modified});
        return;
    }
    // A completion can fail with status 200 and an error document: only a result counts.
    if (auto etag = result_etag(body)) seen.held(request.key, {std::move(*etag), 0});
}

Result<std::unique_ptr<HttpResponse>> send_upload(const PonteContext& context, HttpRequest& request,
                                                  const BucketRequest& what,
                                                  const UploadIdentity& ours) {
    // Without a version guard, uploads go straight through.
    if (!context.versions) return send_to_bucket(context, request);
    VersionGuard& guard = *context.versions;
    std::optional<SeenVersion> base = guard.seen->base(what.key);

    if (condition_support(context, what.bucket) == ConditionSupport::Ignored) {
        // Without conditions the bucket is looked at first; a write between the look and the
        // upload is not seen. A look the bucket refuses leaves the upload to meet the same
        // refusal, which rclone then hears.
        std::erase_if(request.headers,
                      [](const HttpHeader& h) { return is_condition_header(h.first); });
        auto theirs = look_at(context, what.key);
        // Only a look that ends in the abandoned text ends the upload here; any other failed look
        // falls through to the send.
        if (!theirs && theirs.error().chain().back() == texts::net::ABANDONED)
            return std::unexpected(upstream_failure(theirs.error()));
        // There is nothing to settle when the bucket holds nothing and this computer saw nothing.
        // A failed settle, such as a failed conflict copy, fails the upload.
        if (theirs && (*theirs || base)) TRY(settle(context, what, ours, base, *theirs));
        // The look took time and may have taught the bucket's clock, so the upload's signature is
        // made again before it goes out.
        sign_again(context, request);
        return send_to_bucket(context, request);
    }

    // Honoured, or not known yet (the probe met a refusal or no answer): a service that takes
    // conditions is held to them, one that refuses them says so with 501.
    for (int round = 1;; ++round) {
        set_condition(request, base);
        auto answer = TRY(send_to_bucket(context, request));
        // A 501 shows conditions are not honoured after all. That is stored, and the upload starts
        // again; the stored value sends it down the unconditioned path.
        if (answer->status == 501) {
            guard.support.store(ConditionSupport::Ignored);
            answer.reset();
            return send_upload(context, request, what, ours);
        }
        // If if-match "A" meets a 412 and look_at finds "B" from another computer, settle copies B
        // aside and returns B, and round 2 sends if-match "B".
        if (round == MAX_ROUNDS || !is_condition_refusal(answer->status, base)) return answer;
        answer.reset();
        auto theirs = TRY(look_at(context, what.key));
        base = TRY(settle(context, what, ours, base, theirs));
        sign_again(context, request);
    }
}

Result<DeleteDecision> check_delete(const PonteContext& context, const BucketRequest& what) {
    // Forward without looking when there is no guard or this computer never saw the key.
    if (!context.versions) return DeleteDecision::Forward;
    VersionGuard& guard = *context.versions;
    const auto shown = guard.seen->last_shown(what.key);
    const auto base = guard.seen->base(what.key);
    if (!shown && !base) return DeleteDecision::Forward;
    auto theirs = TRY(look_at(context, what.key));
    // The bucket holds nothing at the key, so the record is dropped and AlreadyGone is returned.
    if (!theirs) {
        guard.seen->forget(what.key);
        return DeleteDecision::AlreadyGone;
    }
    // The delete goes on when there is no ETag to compare, or their ETag matches the one last
    // shown or the upload base. An empty shown ETag also counts as a match.
    const bool seen_here =
        theirs->version.etag.empty() ||
        (shown && (shown->etag.empty() || same_etag(shown->etag, theirs->version.etag))) ||
        (base && same_etag(base->etag, theirs->version.etag));
    if (seen_here) return DeleteDecision::Forward;
    // Either shown or base is set here, since the case with neither returned above.
    log_info("ponte", "não apagado, alterado em outro computador: " + what.key +
                          " (ETag visto aqui " + (shown ? shown->etag : base->etag) +
                          ", no servidor " + theirs->version.etag + ")");
    // The next delete, from a view that shows this version, goes through.
    guard.seen->shown(what.key, theirs->version);
    // The delete is held back and a notice records it.
    guard.notices.add({ConflictNotice::Kind::DeleteKept, what.key, {}});
    return DeleteDecision::Kept;
}

}  // namespace tarvo
