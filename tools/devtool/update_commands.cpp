#include "devtool.h"
#include "platform/folders.h"
#include "update/update.h"

namespace tarvo::devtool {
namespace {

std::filesystem::path utf8_path(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace

// Runs the program's own update check, with its built-in key, version and trusted roots.
int check_update_command(std::span<const std::string> args, Output& output) {
    if (args.size() != 2) {
        output.err += "uso: tarvo-devtool check-update PASTA_DE_DADOS ORIGEM\n";
        return 2;
    }
    auto result = check_for_update(utf8_path(args[0]), args[1]);
    if (!result) {
        output.out += "error\t" + result.error().full_form() + "\n";
        return 1;
    }
    if (!*result)
        output.out += "none\n";
    else
        output.out += "ready\t" + display_path(**result) + "\n";
    return 0;
}

// The version of a waiting installer, after the same checks the program makes before using it.
int verify_installer_command(std::span<const std::string> args, Output& output) {
    if (args.size() != 1) {
        output.err += "uso: tarvo-devtool verify-installer INSTALADOR\n";
        return 2;
    }
    auto manifest = verify_installer(utf8_path(args[0]));
    if (!manifest) {
        output.out += "error\t" + manifest.error().full_form() + "\n";
        return 1;
    }
    output.out += manifest->version + "\n";
    return 0;
}

}  // namespace tarvo::devtool
