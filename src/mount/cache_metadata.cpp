/*
 * Turns the text of one rclone cache metadata file into a Metadata value. The text is parsed
 * strictly, then Dirty, Size, the range list and three strings are read one by one. The first
 * member that is missing or of the wrong type ends the read with that member's error.
 */
#include "mount/cache_metadata.h"

#include "common/json.h"

namespace tarvo {
namespace {

Result<Range> read_range(const Json& value) {
    auto pos = json_u64(value, "Pos");
    if (!pos) return std::unexpected(pos.error());
    auto size = json_u64(value, "Size");
    if (!size) return std::unexpected(size.error());
    return Range{.Pos = *pos, .Size = *size};
}

Result<std::vector<Range>> read_ranges(const Json& record) {
    std::vector<Range> ranges;
    // A missing or null Rs gives an empty list rather than a failure. Otherwise every item must
    // carry both Pos and Size.
    if (!json_has(record, "Rs") || record.at("Rs").is_null()) return ranges;
    auto list = json_array(record, "Rs");
    if (!list) return std::unexpected(list.error());
    for (const Json& item : **list) {
        auto range = read_range(item);
        if (!range) return std::unexpected(range.error());
        ranges.push_back(*range);
    }
    return ranges;
}

}  // namespace

Result<Metadata> read_metadata(std::string_view text) {
    auto record = parse_json_strict(text);
    if (!record) return std::unexpected(record.error());
    Metadata metadata;
    auto dirty = json_bool(*record, "Dirty");
    if (!dirty) return std::unexpected(dirty.error());
    metadata.Dirty = *dirty;
    auto size = json_u64(*record, "Size");
    if (!size) return std::unexpected(size.error());
    metadata.Size = *size;
    auto ranges = read_ranges(*record);
    if (!ranges) return std::unexpected(ranges.error());
    metadata.Rs = std::move(*ranges);
    // The strings are read in this order, so a record lacking several of them fails on Fingerprint
    // first.
    for (auto [key, target] :
         {std::pair{"Fingerprint", &metadata.Fingerprint}, std::pair{"ModTime", &metadata.ModTime},
          std::pair{"ATime", &metadata.ATime}}) {
        auto value = json_string(*record, key);
        if (!value) return std::unexpected(value.error());
        *target = std::move(*value);
    }
    return metadata;
}

}  // namespace tarvo
