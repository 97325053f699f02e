// The driver afl-fuzz runs: persistent mode with the test case in shared memory, and the edge
// coverage that GCC's -fsanitize-coverage=trace-pc reports, written into afl's map. afl's own
// runtime (afl-compiler-rt.o) brings the fork server and the loop; its GCC plugin does not load
// into Debian's GCC, so the map is filled here.
//
// With a file argument it runs that file once, as the replay program does (for afl-tmin and
// for looking at a crash under a debugger).

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "harness.h"

extern "C" {
extern unsigned int* __afl_fuzz_len;
extern unsigned char* __afl_fuzz_ptr;
extern unsigned char* __afl_area_ptr;
int __afl_persistent_loop(unsigned int max_count);
void __afl_manual_init();
// Tells afl's runtime to take test cases from shared memory instead of standard input.
int __afl_sharedmem_fuzzing = 1;

// Called at every basic block; the edge is the pair of the previous and the current block.
__attribute__((no_sanitize_coverage, no_sanitize_address, no_sanitize_undefined)) void
__sanitizer_cov_trace_pc() {
    static std::uintptr_t previous;
    auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    pc = ((pc >> 4) ^ (pc << 8)) & 0xFFFF;
    __afl_area_ptr[pc ^ previous]++;
    previous = pc >> 1;
}

// GCC also reports floating-point comparisons, which afl's runtime has no use for.
__attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpf(float, float) {}
__attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpd(double, double) {}
}

namespace {

// afl-fuzz looks for these texts in the binary to choose persistent mode and the deferred
// fork server.
__attribute__((used)) volatile const char* persistent_mark = "##SIG_AFL_PERSISTENT##";
__attribute__((used)) volatile const char* deferred_mark = "##SIG_AFL_DEFER_FORKSRV##";

constexpr std::size_t MAX_INPUT = 1 << 20;
unsigned char from_stdin[MAX_INPUT];

void run_exact(const unsigned char* data, std::size_t size) {
    // A buffer of exactly the input's size, so a read past its end is caught.
    auto* copy = static_cast<std::uint8_t*>(std::malloc(size == 0 ? 1 : size));
    if (size != 0) std::memcpy(copy, data, size);
    LLVMFuzzerTestOneInput(copy, size);
    std::free(copy);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        for (int i = 1; i < argc; ++i) {
            std::ifstream in(argv[i], std::ios::binary);
            std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                             std::istreambuf_iterator<char>());
            run_exact(bytes.data(), bytes.size());
        }
        return 0;
    }
    (void)persistent_mark;
    (void)deferred_mark;
    __afl_manual_init();
    while (__afl_persistent_loop(100000)) {
        if (__afl_fuzz_ptr != nullptr) {
            run_exact(__afl_fuzz_ptr, *__afl_fuzz_len);
        } else {
            ssize_t got = read(0, from_stdin, MAX_INPUT);
            run_exact(from_stdin, got > 0 ? static_cast<std::size_t>(got) : 0);
        }
    }
    return 0;
}
