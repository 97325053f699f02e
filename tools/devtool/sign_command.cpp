/*
 * Prints the signing headers for one request as "name: value" lines. The method, address, key id
 * and time come from the arguments, and the secret comes from the environment.
 */
#include <charconv>
#include <chrono>
#include <cstdlib>

#include "common/url.h"
#include "devtool.h"
#include "ponte/signing.h"

namespace tarvo::devtool {

// The secret comes from the environment so that it never shows in a process list.
int sign_command(std::span<const std::string> args, Output& output) {
    if (args.size() != 4) {
        output.err += "uso: tarvo-devtool sign MÉTODO ENDEREÇO ACCESS_KEY_ID SEGUNDOS_UNIX\n";
        return 2;
    }
    const char* secret = std::getenv("TARVO_SECRET_ACCESS_KEY");
    if (secret == nullptr) {
        output.err += "error\tdefina TARVO_SECRET_ACCESS_KEY\n";
        return 2;
    }
    auto url = Url::parse(args[1]);
    if (!url) {
        output.err += "error\t" + url.error().full_form() + "\n";
        return 1;
    }
    long long seconds = 0;
    const std::string& text = args[3];
    // The whole argument must be an integer with nothing after it. "123x" leaves end short of the
    // text's end and is rejected with code 2, and so is a number too large for long long.
    auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (problem != std::errc() || end != text.data() + text.size()) {
        output.err += "error\tSEGUNDOS_UNIX inválido: " + text + "\n";
        return 2;
    }
    // The time comes from the argument rather than the clock, so the same input always prints the
    // same headers.
    auto now = std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
    for (const auto& [name, value] :
         sign_request(args[0], *url, args[2], SecretString(secret), now))
        output.out += name + ": " + value + "\n";
    return 0;
}

}  // namespace tarvo::devtool
