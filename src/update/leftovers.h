#pragma once
// The updater copies that hand-offs leave in the temporary folder: a folder
// "tarvo-drive-update-…" holding tarvo-drive-updater.exe. The updater starts the program again
// just before it ends, so its own folder can only go once it has ended; the program removes
// every such folder after its start.

#include <chrono>
#include <filesystem>
#include <stop_token>
#include <string_view>
#include <vector>

namespace tarvo {

inline constexpr std::string_view UPDATER_FOLDER_PREFIX = "tarvo-drive-update-";

struct LeftoverRetry {
    // How long a folder still in use (its updater running) is tried again, and how often.
    std::chrono::milliseconds limit{60'000};
    std::chrono::milliseconds pause{500};
};

// Removes every updater folder directly in `temporary`; one still in use is tried again until it
// goes, `retry.limit` has passed or `stop` is requested. Gives the folders left. Anything else in
// `temporary`, a file or a link of that name included, is left alone.
std::vector<std::filesystem::path> remove_updater_folders(const std::filesystem::path& temporary,
                                                          std::stop_token stop,
                                                          const LeftoverRetry& retry = {});

}  // namespace tarvo
