/*
 * Moves a file that cache inspection refused out of rclone's cache into a given folder.
 * drive_path_of drops the first part of the path below vfs or vfsMeta, leaving the file's place on
 * the drive. move_refused_file plans the record's move into a records subfolder and the data
 * file's move beside it. It checks every target before moving anything, then moves the record
 * first and tries to put it back when the data move fails.
 */
#include "mount/cache_recovery.h"

#include <iterator>
#include <optional>
#include <vector>

#include "log/log.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/session.h"
#include "texts/drive.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;

// No root, no empty, "." or ".." part: the path stays below whatever it is joined to.
bool plain_relative(const fs::path& path) {
    // For example, "tarvo/../x" and "/tarvo/x" are both refused.
    if (path.empty() || path.has_root_name() || path.has_root_directory()) return false;
    for (const auto& part : path)
        if (part.empty() || part == "." || part == "..") return false;
    return true;
}

struct Move {
    fs::path from;
    fs::path to;
};

}  // namespace

fs::path drive_path_of(const fs::path& relative) {
    auto part = relative.begin();
    // A path of one part has nothing to drop and is returned unchanged; "tarvo/docs/a.txt" gives
    // "docs/a.txt".
    if (part == relative.end() || std::next(part) == relative.end()) return relative;
    fs::path below;
    for (++part; part != relative.end(); ++part) below /= *part;
    return below;
}

Result<void> move_refused_file(const fs::path& cache_root, const fs::path& relative,
                               const fs::path& folder) {
    if (!plain_relative(relative))
        return fail(texts::drive::unexpected_cache_path(display_path(relative)));
    const fs::path on_drive = drive_path_of(relative);
    // The record first: a data file left without it is refused again, never taken as clean.
    const std::vector<Move> planned{
        {cache_root / "vfsMeta" / relative,
         folder / fs::path(texts::drive::RECORDS_FOLDER) / on_drive},
        {cache_root / "vfs" / relative, folder / on_drive},
    };
    std::vector<Move> moves;
    for (const Move& move : planned) {
        auto source = path_status(move.from);
        if (!source) return std::unexpected(source.error());
        // Only a regular file is moved. A missing side is skipped, so a record without data, or
        // data without a record, moves alone.
        if (source->kind != PathKind::File) continue;
        auto target = path_status(move.to);
        if (!target) return std::unexpected(target.error());
        // Every target is checked before the first rename, so a taken name stops the move with
        // nothing changed.
        if (target->kind != PathKind::Missing)
            return fail(texts::drive::recovered_name_taken(display_path(move.to)));
        moves.push_back(move);
    }
    // Neither side present as a file means the refused file is already gone from the cache.
    if (moves.empty())
        return fail(texts::drive::refused_file_gone(display_path(cache_root / "vfs" / relative)));

    std::optional<Move> done;
    for (const Move& move : moves) {
        auto moved = [&]() -> Result<void> {
            if (auto made = create_folders(move.to.parent_path()); !made) return made;
            return rename_new(move.from, move.to);
        }();
        if (!moved) {
            if (done) {
                // Only the record can have moved before a failure. A failed move back is only
                // logged, and the error returned is still the original move's.
                if (auto back = rename_new(done->to, done->from); !back)
                    log_error("mount",
                              "o registro movido não voltou ao cache: " + back.error().full_form());
            }
            return fail(texts::drive::move_failed(display_path(move.from)), moved.error());
        }
        log_info("mount", "movido para a pasta Recuperados: " + display_path(move.from) + " → " +
                              display_path(move.to));
        done = move;
    }
    return {};
}

}  // namespace tarvo
