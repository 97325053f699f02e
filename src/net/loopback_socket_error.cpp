#include "net/loopback_socket_error.h"

#ifdef _WIN32
#include "windows/system_error.h"
#else
#include "posix/system_error.h"
#endif

namespace tarvo {

UserError loopback_socket_error(const boost::system::error_code& error) {
    // Boost renders Windows messages in the ANSI code page; the platform helpers give UTF-8.
    if (error.category() == boost::system::system_category()) {
#ifdef _WIN32
        return windows_error(static_cast<unsigned long>(error.value()));
#else
        return posix_error(error.value());
#endif
    }
    return UserError(error.message());
}

}  // namespace tarvo
