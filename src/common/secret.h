#pragma once
// Memory for secrets (account texts, credentials, tokens, the plain account file): every byte
// of its capacity is overwritten with zeros before it is released.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/bytes.h"

namespace tarvo {

// Overwrites with zeros in a way the optimiser may not remove.
void secure_wipe(void* data, std::size_t size) noexcept;

template <class T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() noexcept = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept {
        secure_wipe(p, n * sizeof(T));
        std::allocator<T>{}.deallocate(p, n);
    }
    template <class U>
    bool operator==(const WipingAllocator<U>&) const noexcept {
        return true;
    }
};

using WipingString = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

// A text that wipes its heap buffer and its inline (small-string) buffer alike. The string
// object lives in storage of our own so that, once it is destroyed, the whole object (which
// keeps stale inline bytes after growing onto the heap) can be zeroed too.
class SecretString {
  public:
    SecretString() { new (storage_) WipingString(); }
    explicit SecretString(std::string_view text) { new (storage_) WipingString(text); }
    SecretString(const SecretString& other) : SecretString(other.view()) {}
    SecretString(SecretString&& other) noexcept {
        new (storage_) WipingString(std::move(other.text()));
        other.wipe();
    }
    SecretString& operator=(const SecretString& other) {
        if (this != &other) assign(other.view());
        return *this;
    }
    SecretString& operator=(SecretString&& other) noexcept {
        if (this != &other) {
            wipe();
            text() = std::move(other.text());
            other.wipe();
        }
        return *this;
    }
    ~SecretString() {
        wipe();
        text().~WipingString();
        secure_wipe(storage_, sizeof storage_);
    }

    std::string_view view() const noexcept { return text(); }
    const char* data() const noexcept { return text().data(); }
    char* data() noexcept { return text().data(); }
    std::size_t size() const noexcept { return text().size(); }
    std::size_t capacity() const noexcept { return text().capacity(); }
    bool empty() const noexcept { return text().empty(); }
    void reserve(std::size_t n) { text().reserve(n); }

    void assign(std::string_view value) {
        wipe();
        text().assign(value);
    }
    SecretString& append(std::string_view value) {
        text().append(value);
        return *this;
    }
    SecretString& push_back(char c) {
        text().push_back(c);
        return *this;
    }
    // Zeros over the whole capacity, terminator slot included, then empty.
    void wipe() noexcept {
        secure_wipe(text().data(), text().capacity() + 1);
        text().clear();
    }
    // Plain std::string copies are not wiped: only for values that leave secret keeping on
    // purpose (a header about to be sent, for example).
    std::string expose_copy() const { return std::string(view()); }

    bool operator==(const SecretString& other) const noexcept { return view() == other.view(); }
    bool operator==(std::string_view other) const noexcept { return view() == other; }

  private:
    WipingString& text() noexcept {
        return *std::launder(reinterpret_cast<WipingString*>(storage_));
    }
    const WipingString& text() const noexcept {
        return *std::launder(reinterpret_cast<const WipingString*>(storage_));
    }

    alignas(WipingString) unsigned char storage_[sizeof(WipingString)];
};

// Bytes that wipe their whole capacity when released or reallocated.
using SecretBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

// Whether two secrets are equal, in a time that depends on their lengths only: every byte is
// visited whatever the outcome, so the time does not tell where a difference lies.
bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept;
inline bool constant_time_equal(std::string_view a, std::string_view b) noexcept {
    return constant_time_equal(as_bytes(a), as_bytes(b));
}

}  // namespace tarvo
