/*
 * Dispatches tarvo-devtool's subcommands. A fixed table pairs each name with its usage text and
 * handler, and devtool_main looks up args[1] and hands the handler only the words after it.
 * devtool_main_on_standard_streams collects what the command buffered and writes it to the process
 * streams once the command returns, while long-running commands print through the live callback as
 * they go.
 */
#include "devtool.h"

#include <array>
#include <cstdio>
#include <string_view>

namespace tarvo::devtool {
namespace {

// The table's order is the order of the help text, and a name is matched against the entries in
// that order.
constexpr std::array COMMANDS = {
    CommandEntry{"url", "ENDEREÇO [BASE]", url_command},
    CommandEntry{
        "sign", "MÉTODO ENDEREÇO ACCESS_KEY_ID SEGUNDOS_UNIX  (segredo em TARVO_SECRET_ACCESS_KEY)",
        sign_command},
    CommandEntry{"ponte", "ENDPOINT ACCESS_KEY_ID  (segredo em TARVO_SECRET_ACCESS_KEY)",
                 ponte_command},
    CommandEntry{"inspect-cache", "PASTA_DO_CACHE", inspect_cache_command},
    CommandEntry{"check-update", "PASTA_DE_DADOS ORIGEM", check_update_command},
    CommandEntry{"verify-installer", "INSTALADOR", verify_installer_command},
};

std::string usage_text() {
    std::string text = "uso:\n";
    for (const auto& command : COMMANDS)
        text += std::string("  tarvo-devtool ") + command.name + " " + command.usage + "\n";
    return text;
}

}  // namespace

// A missing subcommand and an unknown name both end with exit code 2 and the full usage on
// standard error, the same code the commands use for bad arguments.
int devtool_main(std::span<const std::string> args, Output& output) {
    if (args.size() < 2) {
        output.err += usage_text();
        return 2;
    }
    const std::string_view name = args[1];
    for (const auto& command : COMMANDS)
        if (name == command.name) return command.run(args.subspan(2), output);
    output.err += "comando desconhecido: " + std::string(name) + "\n" + usage_text();
    return 2;
}

int devtool_main_on_standard_streams(std::span<const std::string> args) {
    Output output;
    output.live = [](std::string_view text) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    };
    // Buffered output is written only after the command returns, so anything sent through live
    // appears before it, and standard output is written before standard error.
    int code = devtool_main(args, output);
    std::fwrite(output.out.data(), 1, output.out.size(), stdout);
    std::fwrite(output.err.data(), 1, output.err.size(), stderr);
    return code;
}

}  // namespace tarvo::devtool
