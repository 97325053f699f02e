#pragma once

#include <filesystem>
#include <string>

namespace tarvo {

// The Run value that starts `program` in the background: its plain path in quotes (the shell
// may not start a "\\?\" path at logon) and "--background".
std::wstring autostart_command(const std::filesystem::path& program);

}  // namespace tarvo
