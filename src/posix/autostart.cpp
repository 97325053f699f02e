/*
 * Turns starting at login on or off through an XDG autostart desktop entry that runs this
 * executable with BACKGROUND_ARGUMENT. Enabling writes the entry to a temporary file beside it and
 * renames it into place, so the entry is replaced only by a complete file. Failures come back as
 * Result errors carrying the system error.
 */
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/autostart.h"
#include "platform/environment.h"
#include "platform/instance.h"
#include "posix/system_error.h"
#include "texts/system.h"

namespace tarvo {
namespace {

// An XDG autostart entry, the desktop's counterpart of the Windows Run key.
std::filesystem::path entry_path() {
    auto config = environment_text("XDG_CONFIG_HOME");
    std::filesystem::path base;
    // A relative or absent XDG_CONFIG_HOME is ignored in favour of HOME/.config, and a missing
    // HOME gives "/.config".
    if (config && config->starts_with('/')) {
        base = *config;
    } else {
        base = std::filesystem::path(environment_text("HOME").value_or("/")) / ".config";
    }
    return base / "autostart" / "tarvo-drive.desktop";
}

// Desktop entry Exec quoting: inside double quotes, " ` $ and \ take a backslash.
std::string quoted_argument(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

Result<void> set_autostart(bool on) {
    const auto entry = entry_path();
    std::error_code error;
    // Removing an entry that does not exist returns false without an error, which counts as
    // success.
    if (!on) {
        if (!std::filesystem::remove(entry, error) && error)
            return fail(texts::system::AUTOSTART_FAILED, posix_error(error.value()));
        return {};
    }
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::unexpected(posix_error(error.value()));
    std::filesystem::create_directories(entry.parent_path(), error);
    if (error) return fail(texts::system::AUTOSTART_FAILED, posix_error(error.value()));

    // "%" introduces field codes in Exec, so a literal one is doubled.
    std::string exec = quoted_argument(executable.string());
    // For example, "/opt/a%b" becomes "/opt/a%%b". Stepping past at+2 skips the inserted pair, so
    // the loop never meets the same percent twice.
    for (std::size_t at = exec.find('%'); at != std::string::npos; at = exec.find('%', at + 2))
        exec.insert(at, "%");
    const auto temporary = entry.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << "[Desktop Entry]\nType=Application\nName=Tarvo Drive\nExec=" << exec << " "
            << BACKGROUND_ARGUMENT << "\n"
            << "X-GNOME-Autostart-enabled=true\n";
        out.flush();
        // Flushing before checking the stream state catches write failures before the rename puts
        // the file in place.
        if (!out) return fail(texts::system::AUTOSTART_FAILED, last_posix_error());
    }
    std::filesystem::rename(temporary, entry, error);
    if (error) return fail(texts::system::AUTOSTART_FAILED, posix_error(error.value()));
    return {};
}

}  // namespace tarvo
