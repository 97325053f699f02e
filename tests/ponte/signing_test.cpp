/*
 * Checks S3 request signing: percent-encoding, the canonical query and request, the request
 * timestamp, and the three headers sign_request returns. Each piece feeds the next:
 * amz_request_time formats the time, canonical_request combines method, path, sorted query and the
 * signed headers, and sign_request turns that, the key id, the secret and the day into x-amz-date,
 * x-amz-content-sha256 and authorization. The last test fixes signatures computed apart from this
 * code and signs them in varied order and from several threads, so a signing key reused across
 * secrets or days would be caught.
 */
#include "ponte/signing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace tarvo {
namespace {

using namespace std::chrono;

// Parses a test URL; a text that does not parse is reported as a failure of the calling test.
Url url(std::string_view text) {
    auto parsed = Url::parse(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return *parsed;
}

// Builds a UTC instant from calendar fields; the arguments are not checked for a real date.
system_clock::time_point at(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
    return sys_days{year{y} / month{m} / day{d}} + hours{hh} + minutes{mm} + seconds{ss};
}

TEST(UriEncode, KeepsUnreservedAndEscapesEveryOtherByteInUpperCase) {
    EXPECT_EQ(uri_encode("AZaz09-._~"), "AZaz09-._~");
    // Space, '*', '/', '+', '=' and '%' are all escaped, with upper-case hex.
    EXPECT_EQ(uri_encode("a b*/+=%"), "a%20b%2A%2F%2B%3D%25");
    // Bytes above 0x7F are escaped one byte at a time, not as characters.
    EXPECT_EQ(uri_encode("\xC3\xA7\xFF"), "%C3%A7%FF");
    // The view is built with an explicit length, so the NUL byte is part of the input.
    EXPECT_EQ(uri_encode(std::string_view("\0", 1)), "%00");
}

TEST(CanonicalQuery, DecodesAsFormDataThenReencodesAndSorts) {
    struct Case {
        const char* url;
        const char* expected;
    };
    // Pairs sort by name, then by value, so a=0 precedes a=1, and byte order puts "B" before "a".
    // '+' decodes to a space and comes back as %20, and %2f comes back as %2F. A name with no '='
    // gets an empty value, empty pairs vanish, and only the first '=' splits. The undecodable %FF
    // becomes the replacement character's UTF-8, %EF%BF%BD.
    const Case cases[] = {
        {"http://h/b?b=2&a=1&a=0", "a=0&a=1&b=2"},
        {"http://h/b?prefix=a+b&delimiter=%2f", "delimiter=%2F&prefix=a%20b"},
        {"http://h/b?v=~.&w=*&x=/", "v=~.&w=%2A&x=%2F"},
        {"http://h/b", ""},
        {"http://h/b?", ""},
        {"http://h/b?uploads", "uploads="},
        {"http://h/b?&&a=1&&", "a=1"},
        {"http://h/b?a=x=y", "a=x%3Dy"},
        {"http://h/b?a=%FF", "a=%EF%BF%BD"},
        {"http://h/b?B=1&a=1", "B=1&a=1"},
    };
    for (const auto& c : cases) EXPECT_EQ(canonical_query(url(c.url)), c.expected) << c.url;
}

TEST(RequestTime, IsUtcWithWholeSecondsAndNeverBefore1970) {
    // Fractions are dropped, not rounded: 09:15:02.999 is written as 091502.
    EXPECT_EQ(amz_request_time(at(2025, 3, 1, 9, 15, 2) + milliseconds(999)), "20250301T091502Z");
    EXPECT_EQ(amz_request_time(at(2024, 2, 29, 23, 59, 59)), "20240229T235959Z");
    // 400 days before 1970 is written as the epoch itself.
    EXPECT_EQ(amz_request_time(system_clock::time_point{} - hours(24 * 400)), "19700101T000000Z");
}

// The path keeps its %20 as given and the query is sorted. Then come the host and the two x-amz
// headers, a blank line, the signed header names and the unsigned payload marker.
TEST(CanonicalRequest, UsesTheSerializedHostAndPathAsTheyAre) {
    EXPECT_EQ(
        canonical_request("GET", url("http://127.0.0.1:9000/api/files/s3/docs/a%20b.txt?b=2&a=1"),
                          "20250301T091502Z"),
        "GET\n/api/files/s3/docs/a%20b.txt\na=1&b=2\nhost:127.0.0.1:9000\n"
        "x-amz-content-sha256:UNSIGNED-PAYLOAD\nx-amz-date:20250301T091502Z\n\n"
        "host;x-amz-content-sha256;x-amz-date\nUNSIGNED-PAYLOAD");
    // A default port is not part of the host value.
    EXPECT_NE(canonical_request("GET", url("https://drive.example:443/x"), "t")
                  .find("\nhost:drive.example\n"),
              std::string::npos);
    // Only the default port is dropped; 9000 stays in the host value.
    EXPECT_NE(canonical_request("GET", url("https://drive.example:9000/x"), "t")
                  .find("\nhost:drive.example:9000\n"),
              std::string::npos);
}

TEST(SignRequest, GivesTheThreeHeadersInOrderWithTheScopeOfTheDay) {
    SecretString secret("wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY");
    auto headers = sign_request("PUT", url("http://127.0.0.1:8787/api/files/s3/docs/f?uploads"),
                                "AKIDEXAMPLE", secret, at(2025, 3, 1, 9, 15, 2));
    ASSERT_EQ(headers.size(), 3u);
    EXPECT_EQ(headers[0], (std::pair<std::string, std::string>{"x-amz-date", "20250301T091502Z"}));
    EXPECT_EQ(headers[1],
              (std::pair<std::string, std::string>{"x-amz-content-sha256", "UNSIGNED-PAYLOAD"}));
    EXPECT_EQ(headers[2].first, "authorization");
    const std::string prefix =
        "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20250301/us-east-1/s3/aws4_request, "
        "SignedHeaders=host;x-amz-content-sha256;x-amz-date, Signature=";
    // The credential scope is the day of the request time, a fixed region and the s3 service; the
    // signature that follows is 64 hex digits.
    ASSERT_EQ(headers[2].second.substr(0, prefix.size()), prefix);
    EXPECT_EQ(headers[2].second.size(), prefix.size() + 64);

    // Every input changes the signature.
    auto signature = [&](std::string_view method, std::string_view target,
                         std::string_view secret_text, system_clock::time_point now) {
        return sign_request(method, url(target), "AKIDEXAMPLE", SecretString(secret_text), now)[2]
            .second;
    };
    auto base = signature("PUT", "http://127.0.0.1:8787/api/files/s3/docs/f?uploads", secret.view(),
                          at(2025, 3, 1, 9, 15, 2));
    EXPECT_EQ(base, headers[2].second);
    // Method, path, secret and a time one second later each change the signature, the last through
    // the signed x-amz-date.
    EXPECT_NE(base, signature("POST", "http://127.0.0.1:8787/api/files/s3/docs/f?uploads",
                              secret.view(), at(2025, 3, 1, 9, 15, 2)));
    EXPECT_NE(base, signature("PUT", "http://127.0.0.1:8787/api/files/s3/docs/g?uploads",
                              secret.view(), at(2025, 3, 1, 9, 15, 2)));
    EXPECT_NE(base, signature("PUT", "http://127.0.0.1:8787/api/files/s3/docs/f?uploads", "other",
                              at(2025, 3, 1, 9, 15, 2)));
    EXPECT_NE(base, signature("PUT", "http://127.0.0.1:8787/api/files/s3/docs/f?uploads",
                              secret.view(), at(2025, 3, 1, 9, 15, 3)));
}

TEST(SignRequest, KeyOfEachSecretAndDayWhateverCameBefore) {
    // Signatures worked out apart from this code; one thread signs them in turn, so a signing
    // key kept from an earlier request with another secret or day would show.
    struct Case {
        const char* secret;
        system_clock::time_point now;
        const char* signature;
    };
    // Two passes in list order make each case follow a different one: another secret, the next day
    // just after midnight, the last second of the first day, then the first case again.
    const Case cases[] = {
        {"secret-a", at(2025, 3, 1, 9, 15, 2),
         "f3f497ca3a5c2996c6516ff0f32367ba5a3084d2bdbb131747f19e3b701f24e1"},
        {"secret-b", at(2025, 3, 1, 9, 15, 2),
         "479b6b453ff3464f44769e7b5aa9be09b1e27df8f15b461332d245ea18a05b0a"},
        {"secret-a", at(2025, 3, 2, 0, 0, 1),
         "89ca36ccb94971757810b157605722757e9181a190caa6d9d9bc7d7ba5603d04"},
        {"secret-a", at(2025, 3, 1, 23, 59, 59),
         "0e2cbce2306e76021cc26e6c59c22cb31eeeaa94822d9e2673dec2b4ce9542e2"},
        {"secret-a", at(2025, 3, 1, 9, 15, 2),
         "f3f497ca3a5c2996c6516ff0f32367ba5a3084d2bdbb131747f19e3b701f24e1"},
    };
    const Url target = url("http://127.0.0.1:9000/api/files/s3/docs/a%20b.txt?b=2&a=1");
    auto signature_of = [&](const Case& c) {
        auto authorization =
            sign_request("GET", target, "AKIDEXAMPLE", SecretString(c.secret), c.now)[2].second;
        // The last 64 characters of the header are the signature itself.
        return authorization.substr(authorization.size() - 64);
    };
    for (int pass = 0; pass < 2; ++pass)
        for (const auto& c : cases)
            EXPECT_EQ(signature_of(c), c.signature) << c.secret << " " << amz_request_time(c.now);

    // Request threads sign at once, with other secrets and days in between.
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                // Each thread starts at a different case, so different secrets and days are signed
                // at the same moment. Failures are only counted, in an atomic shared by the
                // threads.
                const auto& c = cases[(t + i) % std::size(cases)];
                if (signature_of(c) != c.signature) wrong.fetch_add(1);
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace tarvo
