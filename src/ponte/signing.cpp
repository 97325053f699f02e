/*
 * Builds the AWS Signature Version 4 headers for a request to the bucket. sign_request formats the
 * time and builds the canonical request from the method, path, sorted query and a fixed set of
 * three headers. It hashes that into the string to sign, then takes an HMAC of it with a signing
 * key derived from the secret and the day. A single mutex-guarded entry caches the last signing
 * key for the whole process.
 */
#include "ponte/signing.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "common/crypto.h"
#include "common/bytes.h"
#include "common/encoding.h"
#include "common/percent_encoding.h"

namespace tarvo {
namespace {

constexpr std::string_view ALGORITHM = "AWS4-HMAC-SHA256";
constexpr std::string_view UNSIGNED_PAYLOAD = "UNSIGNED-PAYLOAD";
constexpr std::string_view SIGNED_HEADERS = "host;x-amz-content-sha256;x-amz-date";
constexpr std::string_view SCOPE_TAIL = "/us-east-1/s3/aws4_request";

// A chain of HMACs: "AWS4" plus the secret keys the date, and each result keys the next step:
// region, service, then "aws4_request".
Sha256Digest derive_signing_key(const SecretString& secret, std::string_view date) {
    SecretString first_key("AWS4");
    first_key.append(secret.view());
    auto key = hmac_sha256(as_bytes(first_key.view()), as_bytes(date));
    key = hmac_sha256(key, as_bytes("us-east-1"));
    key = hmac_sha256(key, as_bytes("s3"));
    auto signing_key = hmac_sha256(key, as_bytes("aws4_request"));
    // Only the intermediate key is wiped; the caller gets the final signing key.
    secure_wipe(key.data(), key.size());
    return signing_key;
}

// The signing key depends only on the secret and the day: the last one derived spares four of
// the five HMACs of nearly every request. One entry for the process, shared by every thread.
class LastSigningKey {
  public:
    // The check runs under the lock, but the HMACs run outside it so other threads are not held
    // up. Two threads on a new day may both derive the key; they store equal keys, and the later
    // one wins.
    Sha256Digest of(const SecretString& secret, std::string_view date) {
        {
            std::lock_guard lock(mutex_);
            if (derived_ && date == date_ && constant_time_equal(secret.view(), secret_.view()))
                return key_;
        }
        auto key = derive_signing_key(secret, date);
        std::lock_guard lock(mutex_);
        secret_ = secret;
        date_.assign(date);
        key_ = key;
        derived_ = true;
        return key;
    }

  private:
    std::mutex mutex_;
    SecretString secret_;
    std::string date_;
    Sha256Digest key_{};
    bool derived_ = false;
};

Sha256Digest signing_key_of(const SecretString& secret, std::string_view date) {
    // Never destroyed: a request thread still signing while the process ends finds it whole.
    static auto* last = new LastSigningKey;
    return last->of(secret, date);
}

}  // namespace

std::string uri_encode(std::string_view bytes) {
    return percent_encode(bytes, EncodeSet::Unreserved);
}

// Formats as "YYYYMMDDTHHMMSSZ" in UTC, for example "19941106T084937Z" for 1994-11-06 08:49:37.
std::string amz_request_time(std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    auto seconds = floor<std::chrono::seconds>(now);
    // Times before the epoch are clamped to it, giving "19700101T000000Z".
    if (seconds.time_since_epoch().count() < 0) seconds = sys_seconds{};
    auto days = floor<std::chrono::days>(seconds);
    year_month_day date{days};
    hh_mm_ss time{seconds - days};
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02u%02uT%02d%02d%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

// Each decoded name and value is re-encoded with uri_encode, then the pairs are sorted by name and
// then by value. For example, "b=2&a=1" gives "a=1&b=2". An absent query gives an empty string.
std::string canonical_query(const Url& url) {
    if (!url.query()) return {};
    std::vector<std::pair<std::string, std::string>> pairs;
    for (auto& [name, value] : form_urldecode(*url.query()))
        pairs.emplace_back(uri_encode(name), uri_encode(value));
    std::stable_sort(pairs.begin(), pairs.end());
    std::string out;
    for (const auto& [name, value] : pairs) {
        if (!out.empty()) out += '&';
        out += name;
        out += '=';
        out += value;
    }
    return out;
}

// One line per part. The headers are in alphabetical order to match SIGNED_HEADERS, and the blank
// line closes the header block. The path is used as url.pathname() gives it.
std::string canonical_request(std::string_view method, const Url& url,
                              std::string_view request_time) {
    std::string out;
    out.append(method).append("\n");
    out.append(url.pathname()).append("\n");
    out.append(canonical_query(url)).append("\n");
    out.append("host:").append(url.host()).append("\n");
    out.append("x-amz-content-sha256:").append(UNSIGNED_PAYLOAD).append("\n");
    out.append("x-amz-date:").append(request_time).append("\n");
    out.append("\n");
    out.append(SIGNED_HEADERS).append("\n");
    out.append(UNSIGNED_PAYLOAD);
    return out;
}

SignatureHeaders sign_request(std::string_view method, const Url& url,
                              std::string_view access_key_id, const SecretString& secret_access_key,
                              std::chrono::system_clock::time_point now) {
    std::string request_time = amz_request_time(now);
    // The first eight characters are the day, for example "19941106". This gives a scope of
    // "19941106/us-east-1/s3/aws4_request".
    std::string date = request_time.substr(0, 8);
    std::string scope = date + std::string(SCOPE_TAIL);

    std::string string_to_sign;
    string_to_sign.append(ALGORITHM).append("\n");
    string_to_sign.append(request_time).append("\n");
    string_to_sign.append(scope).append("\n");
    string_to_sign.append(hex_encode(sha256(canonical_request(method, url, request_time))));

    // This is a copy of the cached key, so wiping it after the HMAC leaves the cache intact.
    auto key = signing_key_of(secret_access_key, date);
    auto signature = hmac_sha256(key, as_bytes(string_to_sign));
    secure_wipe(key.data(), key.size());

    std::string authorization;
    authorization.append(ALGORITHM)
        .append(" Credential=")
        .append(access_key_id)
        .append("/")
        .append(scope);
    authorization.append(", SignedHeaders=").append(SIGNED_HEADERS);
    authorization.append(", Signature=").append(hex_encode(signature));
    return {{"x-amz-date", request_time},
            {"x-amz-content-sha256", std::string(UNSIGNED_PAYLOAD)},
            {"authorization", std::move(authorization)}};
}

}  // namespace tarvo
