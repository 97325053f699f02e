#include "common/utf8.h"
#include "devtool.h"
#include "mount/cache_inspection.h"

namespace tarvo::devtool {

// "clean" or "dirty" for a cache folder, as a connect would judge it before mounting.
int inspect_cache_command(std::span<const std::string> args, Output& output) {
    if (args.size() != 1) {
        output.err += "uso: tarvo-devtool inspect-cache PASTA_DO_CACHE\n";
        return 2;
    }
    auto dirty = inspect_cache(utf8_path(args[0]));
    if (!dirty) {
        output.out += "error\t" + dirty.error().full_form() + "\n";
        return 1;
    }
    output.out += *dirty ? "dirty\n" : "clean\n";
    return 0;
}

}  // namespace tarvo::devtool
