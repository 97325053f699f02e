/*
 * Replaces the global new and delete so that each heap block carries its requested size in a
 * header just before it. When a thread has set a watcher through WatchReleases, release hands the
 * watcher the block's user bytes and size before freeing them. Only frees on that same thread are
 * reported.
 */
#include "released_blocks.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// The size is stored in the header's first bytes. The 16-byte offset keeps malloc's alignment, up
// to 16 bytes, for the returned pointer.
constexpr std::size_t HEADER = 16;
thread_local tarvo::test::ReleaseWatcher current_watcher = nullptr;

void* allocate(std::size_t size) {
    auto* block = static_cast<unsigned char*>(std::malloc(size + HEADER));
    if (!block) throw std::bad_alloc();
    std::memcpy(block, &size, sizeof size);
    return block + HEADER;
}

void release(void* pointer) noexcept {
    if (!pointer) return;
    auto* block = static_cast<unsigned char*>(pointer) - HEADER;
    std::size_t size;
    std::memcpy(&size, block, sizeof size);
    // Clearing the watcher during the call stops frees made inside it from recursing into the
    // watcher.
    if (auto watcher = current_watcher) {
        // A watcher that frees something itself is not told of that block.
        current_watcher = nullptr;
        watcher(pointer, size);
        current_watcher = watcher;
    }
    std::free(block);
}

}  // namespace

namespace tarvo::test {

WatchReleases::WatchReleases(ReleaseWatcher watcher) {
    current_watcher = watcher;
}
WatchReleases::~WatchReleases() {
    current_watcher = nullptr;
}

}  // namespace tarvo::test

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* pointer) noexcept {
    release(pointer);
}
void operator delete[](void* pointer) noexcept {
    release(pointer);
}
// The size argument is ignored because the header already holds it.
void operator delete(void* pointer, std::size_t) noexcept {
    release(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept {
    release(pointer);
}
void operator delete(void* pointer, const std::nothrow_t&) noexcept {
    release(pointer);
}
void operator delete[](void* pointer, const std::nothrow_t&) noexcept {
    release(pointer);
}
