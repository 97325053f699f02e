// Where Boost's own checks go in builds with assertions (BOOST_ENABLE_ASSERT_DEBUG_HANDLER):
// as assert() does, except for one check of Beast 1.81 that is wrong.

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace boost {

void assertion_failed_msg(char const* expr, char const* msg, char const* function, char const* file,
                          long line) {
    // Beast's chunk parser expects at least 5 bytes when it returns to a last chunk whose
    // trailer has not come yet, but a client that sends "0\r\n" and then one byte gives it 4;
    // the parser itself handles that (Beast fixed the check in a later release, pull request
    // 2861). A local client must not be able to end the program with it.
    if (std::string_view(expr) == "n >= 5" &&
        std::string_view(function).find("parse_chunk_header") != std::string_view::npos)
        return;
    std::fprintf(stderr, "%s:%ld: %s: Assertion `%s' failed.%s%s\n", file, line, function, expr,
                 msg != nullptr ? " " : "", msg != nullptr ? msg : "");
    std::abort();
}

void assertion_failed(char const* expr, char const* function, char const* file, long line) {
    assertion_failed_msg(expr, nullptr, function, file, line);
}

}  // namespace boost
