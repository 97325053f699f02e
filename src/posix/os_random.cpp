/*
 * Fills the whole span from getrandom, looping because one call may return fewer bytes than asked
 * and retrying when a signal interrupts it; an empty span returns at once.
 */
#include <sys/random.h>

#include <cerrno>

#include "platform/random.h"
#include "posix/system_error.h"

namespace tarvo {

Result<void> os_random_bytes(std::span<std::uint8_t> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        ssize_t got = getrandom(out.data() + filled, out.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_posix_error());
        }
        filled += static_cast<std::size_t>(got);
    }
    return {};
}

}  // namespace tarvo
