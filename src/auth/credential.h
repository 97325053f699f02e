#pragma once
// The storage credential of this computer: obtained at the end of a sign-in,
// bound to one account, withdrawn with the refresh token at sign-out.

#include <filesystem>

#include "account/account.h"
#include "auth/service.h"
#include "auth/tokens.h"

namespace tarvo {

Result<Credential> request_credential(const Service& service, HttpClient& client,
                                      const SecretString& access_token);

// Checks the credential and saves it with the refresh token; refuses another
// account (after withdrawing the new key). On failure account.bin is unchanged.
// Nothing left behind stays usable: a refused credential is withdrawn and its
// refresh token revoked; once the new one is saved, the key and refresh token it
// replaced are withdrawn and revoked. That clean-up is best effort: its failures
// are logged to standard error and never fail the sign-in.
Result<void> accept_credential(const Service& service, Account& account,
                               const std::filesystem::path& data_dir, HttpClient& client,
                               const SecretString& access_token, const SecretString& refresh_token,
                               Credential credential);

Result<void> delete_access_key(const Service& service, HttpClient& client,
                               const SecretString& access_token, std::string_view access_key_id);

// POSTs the token to the revocation endpoint; the service's status, or the
// client's error when no answer came.
Result<int> revoke_refresh_token(const Service& service, HttpClient& client,
                                 std::string_view client_id, const SecretString& refresh_token);

// A sign-in that fails after the tokens were issued revokes their refresh token
// (best effort, logged).
void abandon_sign_in_tokens(const Service& service, HttpClient& client, std::string_view client_id,
                            const SecretString& refresh_token);

Result<TokenResponse> refresh_access(const Service& service, HttpClient& client,
                                     std::string_view client_id, const SecretString& refresh_token,
                                     std::string_view resource);

// Withdraws the key, revokes the refresh token, then forgets both and saves.
// `client_id` and `redirect_uri` stay.
Result<void> sign_out(const Service& service, Account& account,
                      const std::filesystem::path& data_dir);

// For a credential the bucket no longer takes: removes it from the account (in memory even
// when the save fails, so it is never mounted with again) and saves the account. The client
// registration stays, and so does the refresh token, for the next sign-in to revoke.
Result<void> forget_credential(Account& account, const std::filesystem::path& data_dir);

// COMPUTERNAME, or "Windows" when it is unset or not valid text.
std::string device_name();

}  // namespace tarvo
