/*
 * Fills a buffer from the system's preferred random generator, one request per chunk of at most 1
 * GiB, and stops at the first failure.
 */
#include <windows.h>
#include <bcrypt.h>
#include <winternl.h>

#include <algorithm>

#include "platform/random.h"
#include "windows/system_error.h"

namespace tarvo {

Result<void> os_random_bytes(std::span<std::uint8_t> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        // The length is a ULONG, so the buffer is filled in pieces of at most 1 GiB.
        ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(out.size() - filled, 1u << 30));
        NTSTATUS status =
            BCryptGenRandom(nullptr, out.data() + filled, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        // A negative NTSTATUS is a failure; it is translated into a Win32 code for the error.
        if (status < 0) return std::unexpected(windows_error(RtlNtStatusToDosError(status)));
        filled += chunk;
    }
    return {};
}

}  // namespace tarvo
