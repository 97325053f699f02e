/*
 * Starts a bridge to the given endpoint, with the key id from the arguments and the secret from
 * the environment. It prints the bridge's url and secret, then blocks until standard input ends,
 * keeping the bridge alive for that long.
 */
#include <cstdio>
#include <cstdlib>

#include "devtool.h"
#include "ponte/ponte.h"

namespace tarvo::devtool {

// Runs a bridge until standard input ends (or the process is interrupted, which the default
// signal handling does).
int ponte_command(std::span<const std::string> args, Output& output) {
    if (args.size() != 2) {
        output.err += "uso: tarvo-devtool ponte ENDPOINT ACCESS_KEY_ID\n";
        return 2;
    }
    const char* secret = std::getenv("TARVO_SECRET_ACCESS_KEY");
    if (secret == nullptr) {
        output.err += "error\tdefina TARVO_SECRET_ACCESS_KEY\n";
        return 2;
    }
    // The arguments are passed in a different order than given: the access key id first and the
    // endpoint last.
    auto ponte = Ponte::start(args[1], SecretString(secret), args[0]);
    if (!ponte) {
        output.err += "error\t" + ponte.error().full_form() + "\n";
        return 1;
    }
    std::string first_lines =
        "url\t" + (*ponte)->url() + "\nsecret\t" + (*ponte)->secret().expose_copy() + "\n";
    // Without live, these lines would appear only after standard input closes, too late for a
    // caller waiting on them.
    if (output.live)
        output.live(first_lines);
    else
        output.out += first_lines;
    char line[256];
    // The lines read are thrown away; the loop only waits for the end of input.
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
    }
    return 0;
}

}  // namespace tarvo::devtool
