#pragma once
// The hand-off to an updater copy of the program, which runs the waiting installer and starts
// the program again. The running side is begin_update; the updater side is apply_update.

#include <chrono>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "common/user_error.h"
#include "update/update.h"

namespace tarvo {

inline constexpr std::string_view UPDATER_NAME = "tarvo-drive-updater.exe";
inline constexpr std::string_view INSTALLER_SWITCHES =
    "/SILENT /SUPPRESSMSGBOXES /SP- /NORESTART /NOCLOSEAPPLICATIONS /NORESTARTAPPLICATIONS "
    "/RESTARTEXITCODE=3010";

struct HandoffTiming {
    // How long each side waits to see the other.
    std::chrono::milliseconds side_wait{30'000};
    std::chrono::milliseconds installer_wait{1'800'000};
};

// Success means the updater has taken over: the caller must end the program at once.
Result<void> begin_update(const std::filesystem::path& installer, const UpdateOptions& options,
                          const HandoffTiming& timing = {});
// `arguments`: what follows "--apply-update" (process id, installer path, program path).
Result<void> apply_update(std::span<const std::string> arguments, const UpdateOptions& options,
                          const HandoffTiming& timing = {});
Result<void> run_installer(const std::filesystem::path& installer,
                           const std::filesystem::path& program, const HandoffTiming& timing = {});
Result<void> relaunch_app(const std::filesystem::path& program);

// Reads a process id: decimal, an optional leading "+", at most 2^32 - 1.
Result<std::uint32_t> parse_process_id(std::string_view text);

}  // namespace tarvo
