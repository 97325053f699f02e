#pragma once
// Browser sign-in: authorization code with PKCE, answered on a loopback
// listener, then the storage credential for this computer.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <stop_token>

#include "account/account.h"
#include "auth/service.h"
#include "auth/tokens.h"

namespace tarvo {

struct LoginEnvironment {
    const Service& service;
    // Opens the authorization page in the user's browser.
    std::function<Result<void>(std::string_view url)> open_browser;
    // How long the browser has to come back; tests shorten it.
    std::chrono::milliseconds wait_limit = std::chrono::seconds(300);
};

// A stop requested before or while the browser is awaited ends the sign-in at once with a
// failure ("Login cancelado").
Result<void> login(const LoginEnvironment& environment, Account& account,
                   const std::filesystem::path& data_dir, std::stop_token stop);

// The code of a valid callback target (path and query as received), or nothing.
std::optional<SecretString> parse_callback(std::string_view target,
                                           std::string_view expected_state);

Result<TokenResponse> exchange_code(const Service& service, HttpClient& client,
                                    std::string_view client_id, std::string_view code,
                                    std::string_view verifier, std::string_view redirect_uri,
                                    std::string_view resource);

}  // namespace tarvo
