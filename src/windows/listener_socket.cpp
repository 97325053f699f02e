// winsock2.h must come before anything that pulls in windows.h.
#include <winsock2.h>

#include "platform/system_error.h"
#include "windows/system_error.h"

namespace tarvo {

UserError platform_error(int code) {
    return windows_error(static_cast<unsigned long>(code));
}

Result<void> keep_socket_from_children(std::intptr_t socket) {
    // Asio opens its sockets without WSA_FLAG_NO_HANDLE_INHERIT.
    return check_win32(
        SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0));
}

Result<void> prepare_listener_socket(std::intptr_t socket) {
    TRY(keep_socket_from_children(socket));
    BOOL on = TRUE;
    if (setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                   reinterpret_cast<const char*>(&on), sizeof on) != 0)
        return std::unexpected(windows_error(static_cast<unsigned long>(WSAGetLastError())));
    return {};
}

}  // namespace tarvo
