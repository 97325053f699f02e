/*
 * Joins an error's messages, outermost first, with ": " between them: {"a", "b"} gives "a: b".
 */
#include "common/user_error.h"

namespace tarvo {

std::string UserError::full_form() const {
    std::string text;
    for (const auto& message : chain_) {
        if (!text.empty()) text += ": ";
        text += message;
    }
    return text;
}

}  // namespace tarvo
