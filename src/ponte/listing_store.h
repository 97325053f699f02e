#pragma once
// The last good answer of every listing the bridge relayed, so that the drive can still be
// browsed while the service gives no answer. One file per listing request in a folder of its
// own, at most `limit` bytes in all; the listings used longest ago go first.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo {

class ListingStore {
  public:
    static constexpr std::uint64_t DEFAULT_LIMIT = 64ull * 1024 * 1024;

    // `folder` empty: kept in memory only. Otherwise what an earlier run kept there is found
    // again (the folder is made when the first listing is kept).
    explicit ListingStore(std::filesystem::path folder = {}, std::uint64_t limit = DEFAULT_LIMIT);

    // The answer to the listing request `target` (path and query as rclone sent them).
    void keep(std::string_view target, std::string_view body);
    std::optional<std::string> find(std::string_view target);

    std::uint64_t bytes() const;

  private:
    struct Entry {
        std::uint64_t size = 0;
        std::uint64_t touched = 0;
        std::string digest;  // of the body, once known: an unchanged listing is not written again
        std::optional<std::string> body;  // in memory only
    };
    void trim();

    std::filesystem::path folder_;
    std::uint64_t limit_;
    mutable std::mutex mutex_;
    std::map<std::string, Entry> entries_;  // by the file name made from the target
    std::uint64_t total_ = 0;
    std::uint64_t clock_ = 0;
};

// The file name a listing request is kept under: 64 hex digits of its digest and ".xml".
std::string listing_file_name(std::string_view target);

}  // namespace tarvo
