// rclone's record beside a file of its write cache.

#include "harness.h"
#include "mount/cache_metadata.h"

using namespace tarvo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto metadata = read_metadata(fuzz::as_text(data, size));
    if (!metadata) FUZZ_CHECK(!metadata.error().full_form().empty());
    return 0;
}
