/*
 * Provides POSIX error texts to platform-neutral code and prepares listening sockets. A listening
 * socket is first marked close-on-exec so spawned programs do not inherit it, then given
 * SO_REUSEADDR so its address can be bound again.
 */
#include <fcntl.h>
#include <sys/socket.h>

#include "platform/system_error.h"
#include "posix/system_error.h"

namespace tarvo {

UserError platform_error(int code) {
    return posix_error(code);
}

Result<void> keep_socket_from_children(std::intptr_t socket) {
    // The flags are read and rewritten, so descriptor flags other than FD_CLOEXEC are kept.
    int flags = ::fcntl(static_cast<int>(socket), F_GETFD);
    if (flags < 0 || ::fcntl(static_cast<int>(socket), F_SETFD, flags | FD_CLOEXEC) != 0)
        return std::unexpected(last_posix_error());
    return {};
}

Result<void> prepare_listener_socket(std::intptr_t socket) {
    if (auto kept = keep_socket_from_children(socket); !kept) return kept;
    int on = 1;
    if (setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        return std::unexpected(last_posix_error());
    return {};
}

}  // namespace tarvo
