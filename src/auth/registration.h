#pragma once
// Registering this computer as a native public OAuth client (RFC 7591).

#include <filesystem>
#include <string_view>

#include "account/account.h"
#include "auth/service.h"

namespace tarvo {

// On success the account holds `client_id` and `redirect_uri` and has been saved;
// on a failure before the save it is unchanged.
Result<void> register_client(const Service& service, Account& account,
                             std::string_view redirect_uri, HttpClient& client,
                             const std::filesystem::path& data_dir);

}  // namespace tarvo
