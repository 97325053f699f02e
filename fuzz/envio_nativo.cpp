// The service's answer to a native upload's initiate. What the bridge builds from an answer
// that reads (the upload's query, the part URLs it sends to) must stand as a URL.

#include "common/url.h"
#include "harness.h"
#include "ponte/native_upload.h"
#include "ponte/signing.h"

using namespace tarvo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto envio = parse_envio_nativo(fuzz::as_text(data, size));
    if (!envio) {
        FUZZ_CHECK(envio.error().full_form().starts_with("resposta do envio nativo inválida"));
        return 0;
    }
    const std::string query = "uploadId=" + uri_encode(envio->upload_id);
    auto url = Url::parse("https://bucket.s3.example.test/folder/file.bin?" + query);
    FUZZ_CHECK(url.has_value());
    // The id reaches the service exactly as encoded: the URL parser changes nothing in it.
    FUZZ_CHECK(url->query() == query);
    for (const auto& part : envio->urls) (void)Url::parse(part);
    return 0;
}
