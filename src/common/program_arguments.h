#pragma once
// The program's own command-line words: read by its start and written by whatever starts it
// again (the logon entry, the update hand-off), so both sides spell them once, here.

#include <string_view>

namespace tarvo {

// A start that shows nothing: at logon and after an update.
inline constexpr std::string_view BACKGROUND_ARGUMENT = "--background";
// A start that does not look for a waiting installer: the one right after an update.
inline constexpr std::string_view SKIP_UPDATE_ARGUMENT = "--skip-update";
// Right after the program path: the copy that installs an update, followed by the waiting
// process id, the installer path and the program path.
inline constexpr std::string_view APPLY_UPDATE_ARGUMENT = "--apply-update";

}  // namespace tarvo
