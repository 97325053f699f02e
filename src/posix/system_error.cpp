#include "posix/system_error.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace tarvo {

UserError posix_error(int code) {
    char buffer[256] = {};
    // GNU strerror_r may return a static text instead of filling the buffer.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    return UserError(std::string(text) + " (os error " + std::to_string(code) + ")");
}

UserError last_posix_error() {
    return posix_error(errno);
}

}  // namespace tarvo
