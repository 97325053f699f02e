/*
 * Turns rclone remote-control replies into plain values and builds the tray's status line from
 * them. Each reader parses the whole reply strictly before it looks for its member, and any
 * missing or mistyped member fails the whole read with the JSON helper's complaint, so no partial
 * result comes back. drive_status_line works on the counters that read_disk_cache produces.
 */
#include "mount/rc_replies.h"

#include "common/json.h"
#include "texts/drive.h"
#include "texts/status.h"

namespace tarvo {

Result<DiskCache> read_disk_cache(std::string_view stats_reply) {
    auto stats = parse_json_strict(stats_reply);
    if (!stats) return std::unexpected(stats.error());
    auto disk_cache = json_object(*stats, "diskCache");
    if (!disk_cache) return std::unexpected(disk_cache.error());
    DiskCache counters;
    // The loop writes through pointers into `counters`. The first counter that is absent or not an
    // unsigned 64-bit number ends the read, so a DiskCache is returned only with all three set.
    for (auto [key, target] : {std::pair{"uploadsInProgress", &counters.uploads_in_progress},
                               std::pair{"uploadsQueued", &counters.uploads_queued},
                               std::pair{"erroredFiles", &counters.errored_files}}) {
        auto value = json_u64(**disk_cache, key);
        if (!value) return std::unexpected(value.error());
        *target = *value;
    }
    return counters;
}

// An empty queue gives an empty vector. Any entry that is not an object, or that lacks "name",
// "tries" or "uploading", fails the whole queue rather than being skipped.
Result<std::vector<QueuedUpload>> read_upload_queue(std::string_view queue_reply) {
    auto reply = parse_json_strict(queue_reply);
    if (!reply) return std::unexpected(reply.error());
    auto queue = json_array(*reply, "queue");
    if (!queue) return std::unexpected(queue.error());
    std::vector<QueuedUpload> items;
    for (const auto& entry : **queue) {
        if (!entry.is_object()) return fail(texts::drive::UPLOAD_QUEUE_ITEM_INVALID);
        QueuedUpload item;
        auto name = json_string(entry, "name");
        if (!name) return std::unexpected(name.error());
        item.name = std::move(*name);
        auto tries = json_u64(entry, "tries");
        if (!tries) return std::unexpected(tries.error());
        item.tries = *tries;
        auto uploading = json_bool(entry, "uploading");
        if (!uploading) return std::unexpected(uploading.error());
        item.uploading = *uploading;
        items.push_back(std::move(item));
    }
    return items;
}

Result<std::string> read_fsinfo_name(std::string_view reply) {
    auto info = parse_json_strict(reply);
    if (!info) return std::unexpected(info.error());
    return json_string(*info, "Name");
}

std::string drive_status_line(char letter, const DiskCache& cache, bool service_lost) {
    // The order sets precedence: an unreachable service hides failed uploads, and failed uploads
    // hide the pending count.
    if (service_lost) return texts::status::SERVICE_UNREACHABLE;
    if (cache.errored_files > 0) return texts::status::UPLOADS_FAILING;
    // Counters are rclone's; a sum past 64 bits would only come from a broken reply.
    std::uint64_t pending = cache.uploads_in_progress + cache.uploads_queued;
    // An unsigned sum that wrapped is smaller than either operand. For example, UINT64_MAX - 1 in
    // progress plus 5 queued wraps to 3; that is below the first operand, so the count is pinned
    // at UINT64_MAX.
    if (pending < cache.uploads_in_progress) pending = UINT64_MAX;
    if (pending > 0) return texts::status::uploading(letter, pending);
    return texts::status::connected(letter);
}

}  // namespace tarvo
