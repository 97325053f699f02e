#pragma once
// What the drive reads from rclone's remote control, and the status line made from it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/user_error.h"

namespace tarvo {

// rclone's local write cache as "vfs/stats" reports it.
struct DiskCache {
    std::uint64_t uploads_in_progress = 0;
    std::uint64_t uploads_queued = 0;
    std::uint64_t errored_files = 0;
    bool operator==(const DiskCache&) const = default;

    bool idle() const {
        return uploads_in_progress == 0 && uploads_queued == 0 && errored_files == 0;
    }
};

// One file of rclone's upload queue as "vfs/queue" reports it.
struct QueuedUpload {
    // Its path below the remote's root, "/" between folders.
    std::string name;
    // How many times rclone has tried to upload it.
    std::uint64_t tries = 0;
    bool uploading = false;
    bool operator==(const QueuedUpload&) const = default;

    // Tried at least twice and waiting for the next try: every try so far has failed.
    bool keeps_failing() const { return tries >= 2 && !uploading; }
};

// The "queue" member of a "vfs/queue" reply, in rclone's order.
Result<std::vector<QueuedUpload>> read_upload_queue(std::string_view queue_reply);

// The "diskCache" member of a "vfs/stats" reply; the reader's complaint otherwise.
Result<DiskCache> read_disk_cache(std::string_view stats_reply);

// The "Name" of an "operations/fsinfo" reply.
Result<std::string> read_fsinfo_name(std::string_view reply);

// The tray's line for a mounted drive: files waiting on a service that does not answer first,
// then failed uploads, then the files still to send.
std::string drive_status_line(char letter, const DiskCache& cache, bool service_lost = false);

}  // namespace tarvo
