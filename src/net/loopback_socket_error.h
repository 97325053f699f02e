#pragma once

#include <boost/system/error_code.hpp>

#include "common/user_error.h"

namespace tarvo {

// A socket or parser failure as the program writes errors: the system's own text and code for
// system errors, the library's text otherwise.
UserError loopback_socket_error(const boost::system::error_code& error);

}  // namespace tarvo
