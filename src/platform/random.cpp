/*
 * Builds tokens from operating-system random bytes; a failure to fill them is passed on unchanged.
 */
#include "platform/random.h"

#include <array>

#include "common/encoding.h"

namespace tarvo {

Result<std::string> random_token() {
    std::array<std::uint8_t, 16> bytes{};
    if (auto filled = os_random_bytes(bytes); !filled) return std::unexpected(filled.error());
    return base64url_encode(bytes);
}

}  // namespace tarvo
