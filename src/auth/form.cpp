#include "auth/form.h"

namespace tarvo {
namespace {

void append_encoded(SecretString& out, std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    for (unsigned char c : text) {
        bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '*' || c == '-' || c == '.' || c == '_';
        if (kept) {
            const char one[1] = {static_cast<char>(c)};
            out.append({one, 1});
        } else if (c == ' ') {
            out.append("+");
        } else {
            const char escaped[3] = {'%', HEX[c >> 4], HEX[c & 0x0F]};
            out.append({escaped, 3});
        }
    }
}

}  // namespace

SecretString secret_form_body(
    std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
    SecretString body;
    bool first = true;
    for (const auto& [name, value] : pairs) {
        if (!first) body.append("&");
        first = false;
        append_encoded(body, name);
        body.append("=");
        append_encoded(body, value);
    }
    return body;
}

}  // namespace tarvo
