#pragma once
// The drive while the service gives no answer at all: rclone still gets one at once. Listings
// and HEADs of what the bridge saw are answered from what it kept, so folders stay browsable,
// a save goes into rclone's cache at once and a cached file never looks deleted; anything that
// needs the service (data not in rclone's cache, every write) is told 503 at once, and rclone
// keeps its writes queued until the service answers again. An HTTP error of the service is never
// taken for this: it is relayed as it is.

#include <cstdint>
#include <string>

#include "common/user_error.h"
#include "net/loopback_server.h"
#include "ponte/guarded_requests.h"
#include "ponte/ponte.h"
#include "ponte/seen_versions.h"

namespace tarvo {

// Answers rclone without the service: from what the bridge kept, or 503 when the request needs
// the service. Fails only when the answer cannot be written.
Result<void> answer_without_service(const PonteContext& context, LoopbackExchange& exchange,
                                    const BucketRequest& what);

// A listing page kept from before, brought up to what this computer saw since: objects it
// uploaded or was shown below the page's prefix are added, objects it deleted are left out.
// `bucket` and `query` are the request's (the query as sent, percent-encoded).
std::string listing_with_what_was_seen(std::string_view kept, std::string_view bucket,
                                       std::string_view query, const SeenVersions& seen);

// "Sun, 06 Nov 1994 08:49:37 GMT" for a time in seconds since 1970.
std::string http_date(std::int64_t seconds);

}  // namespace tarvo
