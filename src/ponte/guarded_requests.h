#pragma once
// The bridge's requests as the version guard sees them: what each answer teaches of the
// versions this computer saw, uploads sent on condition, deletes checked first.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/user_error.h"
#include "net/http_client.h"
#include "ponte/ponte.h"
#include "ponte/version_guard.h"

namespace tarvo {

struct BucketRequest {
    enum class Kind {
        Other,
        Listing,            // GET of a bucket with list-type=2
        BucketList,         // GET of the endpoint itself: the buckets
        Head,               // HEAD of an object
        Download,           // GET of an object
        Upload,             // PUT of a whole object
        Copy,               // PUT with x-amz-copy-source: the object is the destination
        MultipartInitiate,  // POST ?uploads
        MultipartComplete,  // POST ?uploadId=…
        Delete,             // DELETE of an object
    };
    Kind kind = Kind::Other;
    std::string key;     // "arquivos/a/notas.txt", decoded; empty for a bucket
    std::string bucket;  // "arquivos"
};

BucketRequest classify_bucket_request(std::string_view method, std::string_view target,
                                      bool copy_source);

// What an upload of rclone's is, for telling a resent upload from another version.
struct UploadIdentity {
    // The body, when the bridge holds it whole: its MD5 is worked out only for a conflict.
    std::optional<std::span<const std::uint8_t>> body;
    std::optional<std::string> md5chksum;  // rclone's own metadata
    std::optional<std::string> mtime;      // rclone's modification time metadata
    std::optional<std::uint64_t> size;
};

// From the answer's head (status, ETag, length), before it is relayed.
void note_answer_head(const PonteContext& context, const BucketRequest& request,
                      const HttpResponse& answer, std::optional<std::uint64_t> sent_size);
// Whether the answer's body tells versions (a listing, a copy or completion result).
bool wants_answer_body(const BucketRequest& request, int status);
// From the answer's body, once relayed.
void note_answer_body(const PonteContext& context, const BucketRequest& request,
                      std::string_view body);

// Sends an upload (a whole object, a completion) on condition of the version this computer saw;
// where the bucket holds another, keeps that one under a conflict name first and sends again.
// `request` is signed already; its body must be resendable.
Result<std::unique_ptr<HttpResponse>> send_upload(const PonteContext& context, HttpRequest& request,
                                                  const BucketRequest& what,
                                                  const UploadIdentity& ours);

enum class DeleteDecision {
    Forward,      // the bucket holds what this computer saw: delete it
    AlreadyGone,  // nothing to delete: answer rclone that it is done
    Kept,         // another computer changed it: answered as done, not carried out
};
Result<DeleteDecision> check_delete(const PonteContext& context, const BucketRequest& what);

// The condition headers this request must not carry from rclone: the guard sets its own.
bool is_condition_header(std::string_view name);

}  // namespace tarvo
