#pragma once
// The token endpoint's answer, taken under the same rules for the code
// exchange and the refresh grant.

#include <optional>

#include "common/secret.h"
#include "common/user_error.h"
#include "net/http_client.h"

namespace tarvo {

struct TokenResponse {
    SecretString access_token;
    std::string token_type;
    std::optional<SecretString> refresh_token;
    std::optional<std::uint64_t> expires_in;
    std::optional<std::string> scope;
};

// Status exactly 200, a JSON content type when one is declared, a non-empty
// body holding "access_token" and "token_type" as texts.
Result<TokenResponse> accept_token_reply(HttpResponse& response);

// POSTs a form to the token endpoint with Accept: application/json.
Result<TokenResponse> call_token_endpoint(HttpClient& client, const std::string& token_url,
                                          const SecretString& form_body);

}  // namespace tarvo
