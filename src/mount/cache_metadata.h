#pragma once
// The record rclone keeps beside every file of its write cache.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/user_error.h"

namespace tarvo {

// A stretch of the file that is present in the cached data file.
struct Range {
    std::uint64_t Pos = 0;
    std::uint64_t Size = 0;
    bool operator==(const Range&) const = default;
};

struct Metadata {
    bool Dirty = false;
    std::uint64_t Size = 0;
    std::vector<Range> Rs;  // empty when the record has null or nothing
    std::string Fingerprint;
    std::string ModTime;
    std::string ATime;
    bool operator==(const Metadata&) const = default;
};

// Reads one metadata file's text. Unknown members are ignored; the others must have their
// exact JSON types, and no object may name a member twice.
Result<Metadata> read_metadata(std::string_view text);

}  // namespace tarvo
