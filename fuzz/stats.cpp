// rclone's remote-control replies: "vfs/stats" (first byte even) or "operations/fsinfo".

#include "harness.h"
#include "mount/rc_replies.h"

using namespace tarvo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view reply = fuzz::as_text(data + 1, size - 1);
    // An even first byte reads the rest as a vfs/stats reply, an odd one as an fsinfo reply.
    if ((data[0] & 1) == 0) {
        auto cache = read_disk_cache(reply);
        if (!cache) return 0;
        std::string line = drive_status_line('K', *cache);
        // Errored files give a fixed warning; otherwise the line ends in "conectado" exactly when
        // the cache is idle.
        if (cache->errored_files > 0)
            FUZZ_CHECK(line == "Há arquivos aguardando reenvio. Verifique sua conexão.");
        else
            FUZZ_CHECK(line.starts_with("K: — ") && (cache->idle() == line.ends_with("conectado")));
    } else {
        (void)read_fsinfo_name(reply);
    }
    return 0;
}
