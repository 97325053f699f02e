/*
 * Finds and removes the updater folders that hand-offs leave in the temporary folder. It lists the
 * direct entries whose names pass the prefix-and-token rule, deletes each one, then retries the
 * ones still in use every retry.pause. It stops when none are left, the stop token fires or
 * retry.limit has passed, and returns what remains.
 */
#include "update/leftovers.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>

#include "common/utf8.h"
#include "log/log.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The folders a hand-off makes: the prefix and a random token of letters, digits, "-" and "_".
bool is_updater_folder(const fs::directory_entry& entry) {
    std::error_code error;
    // A link is refused even when it points at a directory, so removal never follows a link out of
    // the temporary folder.
    if (!entry.is_directory(error) || entry.is_symlink(error)) return false;
    const std::string name = utf8_text(entry.path().filename());
    // A bare prefix with no token is refused, as is any token character outside letters, digits,
    // '-' and '_'.
    if (!name.starts_with(UPDATER_FOLDER_PREFIX) || name.size() == UPDATER_FOLDER_PREFIX.size())
        return false;
    for (char c : std::string_view(name).substr(UPDATER_FOLDER_PREFIX.size()))
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_'))
            return false;
    return true;
}

std::vector<fs::path> updater_folders(const fs::path& temporary) {
    std::vector<fs::path> found;
    std::error_code error;
    // A listing error stops the scan but keeps the folders found so far, and is only logged.
    for (fs::directory_iterator it(temporary, error), end; !error && it != end; it.increment(error))
        if (is_updater_folder(*it)) found.push_back(it->path());
    if (error) log_warning("update", "pasta temporária não listada: " + error.message());
    return found;
}

// The folders that could not go yet.
std::vector<fs::path> remove_each(const std::vector<fs::path>& folders) {
    std::vector<fs::path> left;
    for (const auto& folder : folders) {
        std::error_code error;
        // remove_all with an error_code does not throw; a folder that still has a running updater
        // inside comes back for another try.
        fs::remove_all(folder, error);
        if (error) {
            left.push_back(folder);
        } else {
            log_info("update", "pasta do atualizador removida: " + utf8_text(folder));
        }
    }
    return left;
}

}  // namespace

std::vector<fs::path> remove_updater_folders(const fs::path& temporary, std::stop_token stop,
                                             const LeftoverRetry& retry) {
    // The first pass runs at once, before any wait, so folders not in use go without delay.
    std::vector<fs::path> left = remove_each(updater_folders(temporary));
    // retry.limit is counted from after the first pass.
    const auto deadline = Clock::now() + retry.limit;
    std::mutex lock;
    std::condition_variable_any woken;
    while (!left.empty() && !stop.stop_requested() && Clock::now() < deadline) {
        {
            std::unique_lock held(lock);
            // The predicate is always false, so this only returns when the pause ends or stop is
            // requested. The pause is clipped to the time left; for example, 200 ms before the
            // deadline it waits 200 ms, not 500.
            woken.wait_for(held, stop,
                           std::min<Clock::duration>(retry.pause, deadline - Clock::now()),
                           [] { return false; });
        }
        left = remove_each(left);
    }
    for (const auto& folder : left)
        log_warning("update", "pasta do atualizador ainda em uso: " + utf8_text(folder));
    return left;
}

}  // namespace tarvo
