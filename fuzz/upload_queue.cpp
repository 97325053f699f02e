// rclone's "vfs/queue" reply: the files waiting to be sent. A reply that reads gives names the
// program shows the user, so each must be text it can show.

#include "common/utf8.h"
#include "harness.h"
#include "mount/rc_replies.h"

using namespace tarvo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto queue = read_upload_queue(fuzz::as_text(data, size));
    if (!queue) return 0;
    for (const auto& item : *queue) {
        FUZZ_CHECK(is_valid_utf8(item.name));
        FUZZ_CHECK(!item.keeps_failing() || (item.tries >= 2 && !item.uploading));
    }
    return 0;
}
