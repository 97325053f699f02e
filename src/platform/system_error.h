#pragma once
// Error numbers of the platform itself (errno values, Windows error codes), as the program
// writes them.

#include <cstdint>

#include "common/user_error.h"

namespace tarvo {

// The system's own text for an error number of this platform, a space and "(os error N)".
UserError platform_error(int code);

// Sets what a loopback listener's socket needs before it is bound: on Windows, that no other
// program may bind the same port beside it; elsewhere, that a saved port can be bound again
// while old connections on it linger in TIME_WAIT (on Windows that option would let two
// sockets share a port). No child program inherits it.
Result<void> prepare_listener_socket(std::intptr_t socket);

// Keeps a socket out of every child program (close-on-exec; on Windows not inheritable): a
// child holding a listener or a connection would keep its port or its peer waiting.
Result<void> keep_socket_from_children(std::intptr_t socket);

}  // namespace tarvo
