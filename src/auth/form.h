#pragma once
// Form bodies that may carry tokens, built straight into wiping memory.

#include <initializer_list>
#include <string_view>
#include <utility>

#include "common/secret.h"

namespace tarvo {

// name=value pairs joined by "&", each piece application/x-www-form-urlencoded
// (letters, digits and * - . _ kept, space as "+", every other byte %XX).
SecretString secret_form_body(
    std::initializer_list<std::pair<std::string_view, std::string_view>> pairs);

}  // namespace tarvo
