#pragma once
// The host parser of special URLs: IPv6 in brackets, IPv4 in every number form, else a domain
// name brought to ASCII. Hosts are kept in their serialized form.

#include <expected>
#include <string>
#include <string_view>

#include "common/url_idna.h"

namespace tarvo::url_detail {

std::expected<std::string, HostFailure> parse_host(std::u32string_view input);

}  // namespace tarvo::url_detail
