#include "net/loopback_socket_error.h"

#include "platform/system_error.h"

namespace tarvo {

UserError loopback_socket_error(const boost::system::error_code& error) {
    // Boost renders Windows messages in the ANSI code page; the platform's own texts are UTF-8.
    if (error.category() == boost::system::system_category()) return platform_error(error.value());
    return UserError(error.message());
}

}  // namespace tarvo
