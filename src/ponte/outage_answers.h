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

namespace tarvo {

// Answers rclone without the service: from what the bridge kept, or 503 when the request needs
// the service. Fails only when the answer cannot be written.
Result<void> answer_without_service(const PonteContext& context, LoopbackExchange& exchange,
                                    const BucketRequest& what);

// "Sun, 06 Nov 1994 08:49:37 GMT" for a time in seconds since 1970.
std::string http_date(std::int64_t seconds);

}  // namespace tarvo
