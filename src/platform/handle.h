#pragma once
// Sole owner of one operating-system handle (a HANDLE on Windows, a file descriptor here),
// closed exactly once: by close() or when the owner goes away.

#include <cstdint>
#include <utility>

namespace tarvo {

class OwnedHandle {
  public:
    using Closer = void (*)(std::intptr_t);

    OwnedHandle() = default;
    OwnedHandle(std::intptr_t value, Closer closer) : value_(value), closer_(closer) {}
    OwnedHandle(OwnedHandle&& other) noexcept
        : value_(other.value_), closer_(std::exchange(other.closer_, nullptr)) {}
    OwnedHandle& operator=(OwnedHandle&& other) noexcept {
        if (this != &other) {
            close();
            value_ = other.value_;
            closer_ = std::exchange(other.closer_, nullptr);
        }
        return *this;
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    ~OwnedHandle() { close(); }

    bool is_open() const { return closer_ != nullptr; }
    std::intptr_t value() const { return value_; }

    void close() {
        if (auto closer = std::exchange(closer_, nullptr)) closer(value_);
    }

  private:
    std::intptr_t value_ = 0;
    Closer closer_ = nullptr;
};

}  // namespace tarvo
