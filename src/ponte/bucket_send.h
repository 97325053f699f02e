#pragma once
// Sending a request the bridge has signed to the bucket, and reading the bucket's refusals.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/user_error.h"
#include "net/http_client.h"
#include "ponte/ponte.h"

namespace tarvo {

// Sends `request`, which carries the three signature headers made with `context.clock`, and
// learns the bucket's clock from the answer. A request without a body that the bucket refused
// for its time (403 RequestTimeTooSkewed) is signed again with the clock just learned and sent
// once more. An error answer comes back whole: its body is read ahead only to learn its code.
Result<std::unique_ptr<HttpResponse>> send_to_bucket(const PonteContext& context,
                                                     HttpRequest& request);

// Puts a fresh signature, made with the bucket's clock as now learned, in place of the one the
// request carries.
void sign_again(const PonteContext& context, HttpRequest& request);

// The code of an S3 error answer ("AccessDenied" from <Error><Code>AccessDenied</Code>…), or
// nothing when the body has none.
std::optional<std::string> s3_error_code(std::string_view body);

}  // namespace tarvo
