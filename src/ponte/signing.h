#pragma once
// AWS Signature Version 4 for the bucket: unsigned payload, region us-east-1,
// service s3, and only host, x-amz-content-sha256 and x-amz-date signed.

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/secret.h"
#include "common/url.h"

namespace tarvo {

// Name/value pairs in the order they go on the request; names in lower case.
using SignatureHeaders = std::vector<std::pair<std::string, std::string>>;

// "x-amz-date", "x-amz-content-sha256" and "authorization", in that order.
SignatureHeaders sign_request(std::string_view method, const Url& url,
                              std::string_view access_key_id, const SecretString& secret_access_key,
                              std::chrono::system_clock::time_point now);

// ASCII letters, digits and - . _ ~ stand for themselves; every other byte is %XX (upper case).
std::string uri_encode(std::string_view bytes);

// The pieces of the signature, exposed for tests and the developer tool.
std::string amz_request_time(std::chrono::system_clock::time_point now);
std::string canonical_query(const Url& url);
std::string canonical_request(std::string_view method, const Url& url,
                              std::string_view request_time);

}  // namespace tarvo
