#pragma once
// What every fuzz target shares: the entry point both drivers call, and checks that end the
// run with a report when a property of the parser does not hold.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

// One input, any bytes. Returns 0; a broken property aborts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace tarvo::fuzz {

[[noreturn]] inline void property_failed(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: property does not hold: %s\n", file, line, what);
    std::abort();
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Splits off the text before the first `separator` (the whole input when there is none).
inline std::string_view take_until(std::string_view& input, char separator) {
    std::size_t at = input.find(separator);
    std::string_view piece = input.substr(0, at);
    input = at == std::string_view::npos ? std::string_view() : input.substr(at + 1);
    return piece;
}

}  // namespace tarvo::fuzz

#define FUZZ_CHECK(condition) \
    ((condition) ? (void)0 : ::tarvo::fuzz::property_failed(#condition, __FILE__, __LINE__))
