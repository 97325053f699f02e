/*
 * Parses one address, optionally resolved against a base address, and prints its parts as one JSON
 * line with a 0 exit code. A usage error goes to the error stream with code 2. A failure to parse
 * either address, or to write the JSON, prints a tab-separated "error" line on the normal output
 * with code 1.
 */
#include "common/json.h"
#include "common/url.h"
#include "devtool.h"

namespace tarvo::devtool {
namespace {

Result<Url> parse_arguments(const std::string& input, const std::string* base_text) {
    // With no base, the input is parsed alone. Otherwise the base is parsed first, and its failure
    // is wrapped with its own message, so the error tells which argument failed.
    if (!base_text) return Url::parse(input);
    auto base = Url::parse(*base_text);
    if (!base) return fail("Base inválida", base.error());
    return Url::parse(input, *base);
}

}  // namespace

// Prints a parsed URL with Node's getter names, so its output can be compared with Node's.
int url_command(std::span<const std::string> args, Output& output) {
    if (args.empty() || args.size() > 2) {
        output.err += "uso: tarvo-devtool url ENDEREÇO [BASE]\n";
        return 2;
    }
    // A pointer to the second argument is passed only when there are exactly two arguments, so one
    // argument means no base.
    auto url = parse_arguments(args[0], args.size() == 2 ? &args[1] : nullptr);
    if (!url) {
        // Parse failures go to out, not err, so each parsed outcome appears on the same stream as
        // the successful JSON.
        output.out += "error\t" + url.error().full_form() + "\n";
        return 1;
    }
    OrderedJson fields = OrderedJson::object();
    fields["href"] = url->href();
    fields["protocol"] = url->protocol();
    fields["username"] = url->username();
    fields["password"] = url->password();
    fields["host"] = url->host();
    fields["hostname"] = url->hostname();
    fields["port"] = url->port();
    fields["pathname"] = url->pathname();
    fields["search"] = url->search();
    fields["hash"] = url->hash();
    // Writing the JSON can itself fail, and is reported in the same error-line form.
    auto text = json_write(fields);
    if (!text) {
        output.out += "error\t" + text.error().full_form() + "\n";
        return 1;
    }
    output.out += *text + "\n";
    return 0;
}

}  // namespace tarvo::devtool
