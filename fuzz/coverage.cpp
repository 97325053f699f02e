// Coverage for libFuzzer from GCC's instrumentation. GCC reports every basic block through
// -fsanitize-coverage=trace-pc, which libFuzzer no longer reads; the edge (previous block,
// this block) is counted here in libFuzzer's "extra counters" section, which it reads after
// every input. GCC's comparison reports (trace-cmp) go to libFuzzer's own hooks, which feed
// its table of recent comparisons.

#include <cstdint>

extern "C" {

__attribute__((section("__libfuzzer_extra_counters"), used))
std::uint8_t tarvo_edge_counters[1 << 16];

__attribute__((no_sanitize_coverage, no_sanitize_address, no_sanitize_undefined)) void
__sanitizer_cov_trace_pc() {
    static std::uintptr_t previous;
    auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    pc = ((pc >> 4) ^ (pc << 8)) & 0xFFFF;
    tarvo_edge_counters[pc ^ previous]++;
    previous = pc >> 1;
}

// GCC also reports floating-point comparisons, for which libFuzzer has no hook.
__attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpf(float, float) {}
__attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpd(double, double) {}
}
