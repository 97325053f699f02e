#include "common/secret.h"

namespace tarvo {

SecretReleaseObserver secret_release_observer = nullptr;

void secure_wipe(void* data, std::size_t size) noexcept {
    if (data == nullptr || size == 0) return;
    volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) p[i] = 0;
    // Keeps the stores from being treated as dead before the memory is freed.
    __asm__ __volatile__("" : : "r"(data) : "memory");
}

}  // namespace tarvo
