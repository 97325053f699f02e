/*
 * Forwards one rclone PUT of an object through the service's multipart upload API instead of
 * passing it on whole. It POSTs "?uploads" to the object URL with rclone's metadata, reads the
 * JSON reply giving a part size, an upload id, a secret key and a URL per part, streams each part
 * of rclone's body to its URL, then sends the completion through send_upload so the version guard
 * conditions it. Control requests share the content type and declared size held in UploadTarget
 * and are each signed afresh. A failure once parts are being sent deletes the upload and answers
 * rclone 502.
 */
#include "ponte/native_upload.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "common/ascii.h"
#include "common/json.h"
#include "common/url.h"
#include "ponte/bucket_send.h"
#include "ponte/guarded_requests.h"
#include "ponte/signing.h"
#include "texts/bridge.h"

namespace tarvo {
namespace {

// Cap on the initiation reply read into memory: 64 MiB.
constexpr std::size_t ENVIO_LIMIT = 64 * 1024 * 1024;

// What every control request of one upload shares.
struct UploadTarget {
    // Held by reference: an UploadTarget must not outlive the context it was made from.
    const PonteContext& context;
    std::string object_url;
    std::string size_text;
    std::string content_type;
    // Copied into every request so transfers stop once rclone has gone; abort_with clears it on
    // its copy.
    std::function<bool()> abandoned;
};

// Signs with the context's keys at the clock's current time, after the content type and size
// headers and any extra ones are in place.
Result<HttpRequest> upload_api_request(const UploadTarget& target, std::string_view method,
                                       std::string_view query,
                                       const std::vector<HttpHeader>& extra) {
    auto url = Url::parse(target.object_url + "?" + std::string(query));
    if (!url) return std::unexpected(url.error());
    HttpRequest request;
    request.method = std::string(method);
    request.url = url->href();
    request.headers.emplace_back("content-type", target.content_type);
    request.headers.emplace_back("x-tarvo-upload-size", target.size_text);
    request.headers.insert(request.headers.end(), extra.begin(), extra.end());
    for (auto& header : sign_request(method, *url, target.context.access_key_id,
                                     target.context.secret_access_key, target.context.clock->now()))
        request.headers.push_back(std::move(header));
    // Asks for an unencoded answer, so the initiation reply can be parsed as it arrives.
    request.headers.emplace_back("accept-encoding", "identity");
    request.abandoned = target.abandoned;
    return request;
}

Result<std::unique_ptr<HttpResponse>> call_upload_api(const UploadTarget& target,
                                                      std::string_view method,
                                                      std::string_view query,
                                                      const std::vector<HttpHeader>& extra) {
    auto request = TRY(upload_api_request(target, method, query, extra));
    return send_to_bucket(target.context, request);
}

// The object URL is the upstream URL without its query.
std::string without_query(const Url& url) {
    std::string href = url.href();
    return href.substr(0, href.find_first_of("?#"));
}

}  // namespace

// Strict JSON; a missing or mistyped member, or any non-string in "urls", is wrapped in
// NATIVE_UPLOAD_REPLY_INVALID; the upload key stays a secret string.
Result<EnvioNativo> parse_envio_nativo(std::string_view text) {
    auto invalid = [](UserError cause) {
        return fail(texts::bridge::NATIVE_UPLOAD_REPLY_INVALID, std::move(cause));
    };
    auto json = parse_json_strict<SecretJson>(text);
    if (!json) return invalid(json.error());
    EnvioNativo envio;
    auto part_size = json_u64(*json, "partSize");
    if (!part_size) return invalid(part_size.error());
    envio.part_size = *part_size;
    auto upload_id = json_string(*json, "uploadId");
    if (!upload_id) return invalid(upload_id.error());
    envio.upload_id = std::move(*upload_id);
    auto upload_key = json_secret_string(*json, "uploadKey");
    if (!upload_key) return invalid(upload_key.error());
    envio.upload_key = std::move(*upload_key);
    auto urls = json_array(*json, "urls");
    if (!urls) return invalid(urls.error());
    for (const auto& url : **urls) {
        if (!url.is_string()) return invalid(UserError(texts::bridge::URLS_MEMBER_INVALID));
        const auto& text_ref = url.get_ref<const SecretJson::string_t&>();
        envio.urls.emplace_back(text_ref.data(), text_ref.size());
    }
    return envio;
}

Result<void> upload_native(const PonteContext& context, LoopbackExchange& exchange) {
    const LoopbackRequest& request = exchange.request();
    auto upstream = Url::parse(context.endpoint + request.target);
    if (!upstream) return std::unexpected(upstream.error());

    // No content length counts as 0: the first part is then 0 bytes, the loop stops at once and
    // the completion is sent for an empty upload.
    const std::uint64_t declared = request.content_length.value_or(0);
    UploadTarget target{context, without_query(*upstream), std::to_string(declared),
                        "application/octet-stream", while_client_waits(exchange)};
    // The first content-type header wins; without one the object is sent as
    // application/octet-stream.
    for (const auto& header : request.headers) {
        if (equal_ignoring_ascii_case(header.name, "content-type")) {
            target.content_type = header.value;
            break;
        }
    }

    // rclone's metadata (its modification time and checksum) and the computer's name go with
    // the object, as on a plain PUT.
    std::vector<HttpHeader> metadata;
    UploadIdentity ours;
    ours.size = declared;
    // rclone's own computer header is dropped and replaced below by this computer's name, when the
    // guard knows it.
    for (const auto& header : request.headers) {
        if (!starts_with_ignoring_ascii_case(header.name, "x-amz-meta-") ||
            equal_ignoring_ascii_case(header.name, COMPUTER_HEADER))
            continue;
        metadata.emplace_back(header.name, header.value);
        if (equal_ignoring_ascii_case(header.name, "x-amz-meta-md5chksum"))
            ours.md5chksum = header.value;
        if (equal_ignoring_ascii_case(header.name, "x-amz-meta-mtime")) ours.mtime = header.value;
    }
    if (context.versions && !context.versions->computer.empty())
        metadata.emplace_back(COMPUTER_HEADER, context.versions->computer);
    auto initiated = call_upload_api(target, "POST", "uploads", metadata);
    if (!initiated) return std::unexpected(initiated.error());
    // A refused initiation reaches rclone unchanged, before any part is read.
    if (!is_success_status((*initiated)->status)) return relay_response(exchange, **initiated);
    auto body = read_body_up_to(**initiated, ENVIO_LIMIT);
    if (!body) return std::unexpected(body.error());
    auto envio = parse_envio_nativo(as_text(*body));
    if (!envio) return std::unexpected(envio.error());
    // The initiation answer is freed once its body is parsed.
    initiated->reset();

    const std::string upload_id_query = "uploadId=" + uri_encode(envio->upload_id);
    const std::vector<HttpHeader> key_header = {
        {"x-tarvo-upload-key", envio->upload_key.expose_copy()}};

    auto abort_with = [&](UserError why) -> Result<void> {
        // Sent even when rclone has gone, so the upload does not linger at the service.
        UploadTarget stay = target;
        stay.abandoned = nullptr;
        (void)call_upload_api(stay, "DELETE", upload_id_query, key_header);
        (void)exchange.respond(502, {}, "");
        return std::unexpected(std::move(why));
    };

    // Each part streams from rclone's body straight to its URL, with the length it must have,
    // so reading rclone and sending upstream overlap and no part is held in memory.
    std::uint64_t left = declared;
    for (const std::string& part_url : envio->urls) {
        // With 25 MiB declared and a 10 MiB part size, parts are 10, 10 and 5 MiB; the loop stops
        // when nothing is left or the URLs run out.
        const std::uint64_t part_size = std::min<std::uint64_t>(envio->part_size, left);
        if (part_size == 0) break;  // the body has ended

        std::uint64_t taken = 0;
        std::optional<UserError> read_failure;
        HttpRequest put;
        put.method = "PUT";
        put.url = part_url;
        put.abandoned = target.abandoned;
        put.bulk_body = true;
        put.body_source = body_from_rclone(exchange, part_size, read_failure, taken);
        auto sent = context.client->send(put);
        // Checked before the send result, so a failed read of rclone's body is reported as such
        // even when the send also failed.
        if (read_failure)
            return abort_with(UserError(texts::bridge::RCLONE_UPLOAD_UNREADABLE, *read_failure));
        if (!sent) {
            note_unanswered(context, sent.error());
            return abort_with(upstream_failure(sent.error()));
        }
        // Any answer, even a refusal, counts as the service being reached.
        context.reach->answered();
        if (!is_success_status((*sent)->status))
            return abort_with(UserError(texts::bridge::part_refused(status_text((*sent)->status))));
        // An answer before the whole part went out would leave its rest in front of the next.
        if (taken != part_size) return abort_with(UserError(texts::bridge::BUCKET_ANSWERED_EARLY));
        left -= part_size;
    }

    auto completion = TRY(upload_api_request(target, "POST", upload_id_query, key_header));
    // The completion is what puts the object in place: the write the guard conditions.
    BucketRequest what = classify_bucket_request("PUT", request.target, false);
    what.kind = BucketRequest::Kind::MultipartComplete;
    // send_upload may keep the bucket's other version under a conflict name and send the
    // completion again.
    auto completed = TRY(send_upload(context, completion, what, ours));
    note_answer_head(context, what, *completed, declared);
    // Without version tracking, or when the answer's body teaches nothing, the answer is relayed
    // without keeping its body.
    if (!context.versions || !wants_answer_body(what, completed->status))
        return relay_response(exchange, *completed);
    std::string answer_body;
    // Up to 64 KiB of the relayed body is copied out for the guard to read.
    TRY(relay_response(exchange, *completed, &answer_body, 64 * 1024));
    note_answer_body(context, what, answer_body);
    return {};
}

}  // namespace tarvo
