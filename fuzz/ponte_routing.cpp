// The bridge's routing of one rclone request: the first line is "METHOD TARGET". A target the
// bridge accepts must join the endpoint to a URL below the endpoint's own path, and that URL
// is what gets signed.

#include <chrono>

#include "common/url.h"
#include "harness.h"
#include "log/log.h"
#include "ponte/ponte.h"
#include "ponte/signing.h"

using namespace tarvo;

namespace {

constexpr std::string_view ENDPOINT = "https://s3.example.test/tarvo-bucket";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = fuzz::as_text(data, size);
    std::string_view line = fuzz::take_until(input, '\n');
    std::string_view method = fuzz::take_until(line, ' ');
    std::string_view target = line;

    if (!is_plain_target(target)) return 0;
    auto url = Url::parse(std::string(ENDPOINT) + std::string(target));
    FUZZ_CHECK(url.has_value());
    FUZZ_CHECK(url->hostname() == "s3.example.test");
    FUZZ_CHECK(url->pathname().starts_with("/tarvo-bucket/"));
    FUZZ_CHECK(url->href().starts_with(std::string(ENDPOINT) + "/"));
    FUZZ_CHECK(!url->fragment());

    auto headers = sign_request(method, *url, "AKIAFUZZ", SecretString("fuzz-secret"),
                                std::chrono::system_clock::time_point(std::chrono::seconds(0)));
    FUZZ_CHECK(headers.size() == 3);
    FUZZ_CHECK(headers[2].second.starts_with("AWS4-HMAC-SHA256 Credential=AKIAFUZZ/"));

    // The log line of a failure keeps nothing of the URL's query.
    const std::string logged = redact_for_log("falha: " + url->href() + ": motivo");
    FUZZ_CHECK(logged.find('?') == std::string::npos);
    FUZZ_CHECK(logged.starts_with("falha: ") && logged.ends_with(": motivo"));
    return 0;
}
