#pragma once

#include <cstdint>

#include "common/user_error.h"

namespace tarvo {

// A port on 127.0.0.1 that the system has just handed out and that nobody listens on now.
Result<std::uint16_t> free_loopback_port();

}  // namespace tarvo
