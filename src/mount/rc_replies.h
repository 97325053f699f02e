#pragma once
// What the drive reads from rclone's remote control, and the status line made from it.

#include <cstdint>
#include <string>
#include <string_view>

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

// The "diskCache" member of a "vfs/stats" reply; the reader's complaint otherwise.
Result<DiskCache> read_disk_cache(std::string_view stats_reply);

// The "Name" of an "operations/fsinfo" reply.
Result<std::string> read_fsinfo_name(std::string_view reply);

// The tray's line for a mounted drive: failed uploads first, then the files still to send.
std::string drive_status_line(char letter, const DiskCache& cache);

}  // namespace tarvo
