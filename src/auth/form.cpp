/*
 * Builds a form body straight into a SecretString: each name and value is percent-encoded in the
 * Form set, and the pairs are joined as name=value with "&".
 */
#include "auth/form.h"

#include "common/percent_encoding.h"

namespace tarvo {

SecretString secret_form_body(
    std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
    SecretString body;
    bool first = true;
    for (const auto& [name, value] : pairs) {
        // The flag puts "&" only between pairs, so one pair gives "a=b" and an empty list gives an
        // empty body.
        if (!first) body.append("&");
        first = false;
        append_percent_encoded(body, name, EncodeSet::Form);
        body.append("=");
        append_percent_encoded(body, value, EncodeSet::Form);
    }
    return body;
}

}  // namespace tarvo
