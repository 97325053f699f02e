#pragma once
// For a test program of its own: released_blocks.cpp replaces the global allocation functions,
// so a test can look into every heap block as it is freed, before its memory goes back.

#include <cstddef>

namespace tarvo::test {

// Called with each block freed on the watching thread while it is set; it must not allocate.
using ReleaseWatcher = void (*)(const void* data, std::size_t size);

// Watches the blocks the calling thread frees while it lives.
class WatchReleases {
  public:
    explicit WatchReleases(ReleaseWatcher watcher);
    ~WatchReleases();
    WatchReleases(const WatchReleases&) = delete;
    WatchReleases& operator=(const WatchReleases&) = delete;
};

}  // namespace tarvo::test
