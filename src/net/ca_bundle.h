#pragma once
// The root certification authorities built into the program (PEM text): the Mozilla set, and in
// development builds the simulator's development CA after it.

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/user_error.h"

namespace tarvo {

std::string_view embedded_ca_bundle();

// The DER bytes of every "CERTIFICATE" block of a PEM text, in order.
Result<std::vector<std::vector<std::uint8_t>>> pem_certificates(std::string_view pem);

}  // namespace tarvo
