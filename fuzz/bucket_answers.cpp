// What the bucket's answers say of its objects' versions: listing pages and copy or completion
// results. Every key read is stored in the record of what this computer saw, so it must survive
// that record's text form; no ETag read is empty.

#include "harness.h"
#include "ponte/bucket_answers.h"
#include "ponte/seen_versions.h"

using namespace tarvo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    for (const auto& object : listed_objects(text)) {
        FUZZ_CHECK(!object.key.empty());
        FUZZ_CHECK(!object.etag.empty());
        FUZZ_CHECK(unescape_seen_field(escape_seen_field(object.key)) == object.key);
        FUZZ_CHECK(unescape_seen_field(escape_seen_field(object.etag)) == object.etag);
    }
    if (auto etag = result_etag(text)) FUZZ_CHECK(!etag->empty());
    if (auto decoded = xml_text(text)) FUZZ_CHECK(decoded->size() <= text.size() * 4);
    return 0;
}
