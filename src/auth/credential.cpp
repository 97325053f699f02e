/*
 * Manages this computer's files credential at the service: it asks for one with an access token,
 * withdraws access keys, revokes refresh tokens, and refreshes access. Requests that carry a JSON
 * body go through send_json, which adds the bearer header and wipes the header's plain copy after
 * sending. accept_credential and sign_out also keep "account.bin" in order. The new state is saved
 * before old keys or tokens are withdrawn, and a sign-out changes the account in memory only after
 * the file is saved. Clean-up that only withdraws leftovers is best effort and is logged, never
 * returned.
 */
#include "auth/credential.h"

#include "auth/form.h"
#include "common/json.h"
#include "log/log.h"
#include "platform/environment.h"
#include "texts/signin.h"

namespace tarvo {
namespace {

// Clean-up failures never fail the operation, so the log is where they show.
void log_cleanup_failure(std::string_view what, const UserError& error) {
    // Logged as a warning, with the error's full form after the given words.
    log_warning("conta", std::string(what) + ": " + error.full_form());
}

// Working credentials that this computer no longer holds must not stay usable at the service.
// Best effort: a failure here is logged and never fails the operation that let them go.
void withdraw_key_quietly(const Service& service, HttpClient& client,
                          const SecretString& access_token, std::string_view access_key_id) {
    // An empty id means there is no key to withdraw, so no request is sent.
    if (access_key_id.empty()) return;
    if (auto withdrawn = delete_access_key(service, client, access_token, access_key_id);
        !withdrawn)
        log_cleanup_failure("chave de acesso não retirada", withdrawn.error());
}

void revoke_token_quietly(const Service& service, HttpClient& client, std::string_view client_id,
                          const SecretString& refresh_token) {
    // An empty token means there is nothing to revoke.
    if (refresh_token.empty()) return;
    auto status = revoke_refresh_token(service, client, client_id, refresh_token);
    // revoke_refresh_token fails only when the request cannot be made, so a refused revocation is
    // caught here by its status.
    if (!status)
        log_cleanup_failure("token de renovação não revogado", status.error());
    else if (is_error_status(*status))
        log_cleanup_failure("token de renovação não revogado", status_error(*status));
}

Result<std::unique_ptr<HttpResponse>> send_json(HttpClient& client, std::string_view method,
                                                const std::string& url,
                                                const SecretString& access_token,
                                                const OrderedJson& body) {
    auto text = json_write(body);
    // If the body cannot be serialized, the function returns before any request exists.
    if (!text) return std::unexpected(text.error());
    // The header value is built inside a SecretString. Only the request gets a plain copy.
    SecretString authorization("Bearer ");
    authorization.append(access_token.view());
    HttpRequest request;
    request.method = std::string(method);
    request.url = url;
    request.headers = {{"Authorization", authorization.expose_copy()},
                       {"Content-Type", "application/json"}};
    request.body = as_bytes(*text);
    auto response = client.send(request);
    // headers[0] is the Authorization entry, since it is listed first. Its plain copy is wiped
    // whether or not the send worked. The response goes back as it is, refusals included, and
    // callers check its status.
    secure_wipe(request.headers[0].second.data(), request.headers[0].second.size());
    return response;
}

}  // namespace

std::string device_name() {
    // Uses the COMPUTERNAME environment variable, and falls back to "Windows" when it is unset.
    return environment_text("COMPUTERNAME").value_or("Windows");
}

Result<Credential> request_credential(const Service& service, HttpClient& client,
                                      const SecretString& access_token) {
    // POSTs the device name to the service's files/desktop URL, authorized by the sign-in's access
    // token.
    auto response = send_json(client, "POST", service.service_url("files/desktop"), access_token,
                              OrderedJson{{"deviceName", device_name()}});
    if (!response) return std::unexpected(response.error());
    // A refusal is logged with the reply and becomes DRIVE_NOT_AUTHORIZED, with the status as the
    // cause.
    if (is_error_status((*response)->status)) {
        log_refused_reply("pedido de credencial recusado", **response);
        return fail(texts::signin::DRIVE_NOT_AUTHORIZED, status_error((*response)->status));
    }
    auto body = read_reply_body(**response);
    if (!body) return std::unexpected(body.error());
    // Parsed strictly into a SecretJson, so the credential's values stay in secret strings.
    auto json = parse_json_strict<SecretJson>(as_text(*body));
    if (!json) return std::unexpected(json.error());
    Credential credential;
    // Pairs each JSON name with the Credential member it fills, so one loop reads all five. The
    // first field that fails to read fails the whole request, and a partly filled credential is
    // never returned.
    struct Field {
        const char* name;
        SecretString Credential::*member;
    };
    for (auto [name, member] :
         {Field{"userId", &Credential::user_id}, Field{"accessKeyId", &Credential::access_key_id},
          Field{"secret", &Credential::secret}, Field{"endpoint", &Credential::endpoint},
          Field{"email", &Credential::email}}) {
        auto value = json_secret_string(*json, name);
        if (!value) return std::unexpected(value.error());
        credential.*member = std::move(*value);
    }
    return credential;
}

Result<void> delete_access_key(const Service& service, HttpClient& client,
                               const SecretString& access_token, std::string_view access_key_id) {
    // Same URL as the request, with the DELETE method and the key's id in the body.
    auto response = send_json(client, "DELETE", service.service_url("files/desktop"), access_token,
                              OrderedJson{{"accessKeyId", std::string(access_key_id)}});
    if (!response) return std::unexpected(response.error());
    if (is_error_status((*response)->status)) {
        log_refused_reply("retirada da chave de acesso recusada", **response);
        // Only the status becomes the error here, with no user text. Callers either log it or
        // return it.
        return std::unexpected(status_error((*response)->status));
    }
    return {};
}

Result<int> revoke_refresh_token(const Service& service, HttpClient& client,
                                 std::string_view client_id, const SecretString& refresh_token) {
    // The form body holds the token, so it is built as a SecretString. The hint tells the service
    // which kind of token it is.
    SecretString body = secret_form_body({{"client_id", client_id},
                                          {"token", refresh_token.view()},
                                          {"token_type_hint", "refresh_token"}});
    HttpRequest request;
    request.method = "POST";
    request.url = service.service_url("auth/oauth2/revoke");
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    request.body = as_bytes(body.view());
    auto response = client.send(request);
    if (!response) return std::unexpected(response.error());
    // A refusal is logged but not returned as an error. The caller gets the status and decides.
    if (is_error_status((*response)->status))
        log_refused_reply("revogação do token recusada", **response);
    return (*response)->status;
}

void abandon_sign_in_tokens(const Service& service, HttpClient& client, std::string_view client_id,
                            const SecretString& refresh_token) {
    // Only the refresh token is let go here. This path has no access key to withdraw.
    revoke_token_quietly(service, client, client_id, refresh_token);
}

Result<void> accept_credential(const Service& service, Account& account,
                               const std::filesystem::path& data_dir, HttpClient& client,
                               const SecretString& access_token, const SecretString& refresh_token,
                               Credential credential) {
    // A refused credential was issued all the same: withdraw it and its sign-in's token.
    auto refuse = [&](std::string_view message) -> Result<void> {
        withdraw_key_quietly(service, client, access_token, credential.access_key_id.view());
        revoke_token_quietly(service, client, account.client_id.view(), refresh_token);
        return fail(std::string(message));
    };
    // The endpoint must equal the service's files/s3 URL exactly. An endpoint on any other host or
    // path is refused, and the credential is withdrawn.
    if (credential.endpoint.view() != service.service_url("files/s3"))
        return refuse(texts::signin::UNEXPECTED_FILES_ENDPOINT);
    // Both the key id and the secret are needed to reach the files.
    if (credential.access_key_id.empty() || credential.secret.empty())
        return refuse(texts::signin::CREDENTIAL_INCOMPLETE);
    // A credential for a different user never replaces the current one. The new key is withdrawn,
    // and here a failed withdrawal is returned instead of SAME_ACCOUNT_ONLY. The account is left
    // untouched.
    if (account.credential && account.credential->user_id.view() != credential.user_id.view()) {
        auto withdrawn =
            delete_access_key(service, client, access_token, credential.access_key_id.view());
        revoke_token_quietly(service, client, account.client_id.view(), refresh_token);
        if (!withdrawn) return withdrawn;
        return fail(texts::signin::SAME_ACCOUNT_ONLY);
    }
    // Keeps the old key and token aside so they can be let go once the new ones are saved.
    std::optional<Credential> replaced = std::move(account.credential);
    SecretString replaced_token = std::move(account.refresh_token);
    account.refresh_token = refresh_token;
    account.credential = std::move(credential);
    // If the save fails, the function returns before anything old is withdrawn, so the keys the
    // file still names remain valid.
    if (auto saved = save_account(data_dir, account); !saved) return saved;
    // account.bin no longer names the old key and token: nobody holds them any more.
    if (replaced && replaced->access_key_id.view() != account.credential->access_key_id.view())
        withdraw_key_quietly(service, client, access_token, replaced->access_key_id.view());
    // A token that did not change is still in use and is not revoked.
    if (replaced_token.view() != account.refresh_token.view())
        revoke_token_quietly(service, client, account.client_id.view(), replaced_token);
    return {};
}

Result<TokenResponse> refresh_access(const Service& service, HttpClient& client,
                                     std::string_view client_id, const SecretString& refresh_token,
                                     std::string_view resource) {
    SecretString body = secret_form_body({{"grant_type", "refresh_token"},
                                          {"refresh_token", refresh_token.view()},
                                          {"client_id", client_id},
                                          {"resource", resource}});
    // A refresh grant that asks for access to the given resource.
    return call_token_endpoint(client, service.service_url("auth/oauth2/token"), body);
}

Result<void> sign_out(const Service& service, Account& account,
                      const std::filesystem::path& data_dir) {
    // One client serves every request of the sign-out.
    auto client = new_http_client();
    if (!client) return std::unexpected(client.error());

    if (account.credential) {
        // A fresh access token for files/desktop is needed to withdraw the key. If it cannot be
        // had, the sign-out ends with nothing changed locally.
        auto tokens = refresh_access(service, **client, account.client_id.view(),
                                     account.refresh_token, service.service_url("files/desktop"));
        if (!tokens) return fail(texts::signin::REVOKE_CONNECTION_FAILED);
        // A refresh token the service rotated is saved at once, so a later failure still leaves
        // the file with a usable token.
        if (tokens->refresh_token) {
            account.refresh_token = *tokens->refresh_token;
            if (auto saved = save_account(data_dir, account); !saved) return saved;
        }
        auto response = send_json(
            **client, "DELETE", service.service_url("files/desktop"), tokens->access_token,
            OrderedJson{{"accessKeyId", account.credential->access_key_id.expose_copy()}});
        if (!response) return std::unexpected(response.error());
        // 404: the key is already gone (an earlier sign-out withdrew it and then failed at
        // the revocation), which is what this step wants.
        int status = (*response)->status;
        // Example: a 404 goes on to revocation, while a 403 stops here with
        // REVOKE_COMPUTER_FAILED.
        if (is_error_status(status) && status != 404) {
            log_refused_reply("retirada da chave de acesso recusada", **response);
            return fail(texts::signin::REVOKE_COMPUTER_FAILED, status_error(status));
        }
    }

    // Runs even when there is no credential, so a sign-in that stopped before getting a credential
    // still lets its token go.
    if (!account.refresh_token.empty()) {
        auto status = revoke_refresh_token(service, **client, account.client_id.view(),
                                           account.refresh_token);
        if (!status) return std::unexpected(status.error());
        // A refused revocation stops the sign-out before the local save, so the account stays
        // signed in.
        if (is_error_status(*status))
            return fail(texts::signin::END_AUTHORIZATION_FAILED, status_error(*status));
    }

    // The account in memory changes only once the file does: after a failed save the program
    // goes on as "account.bin" holds it, rather than showing a sign-out the next start undoes.
    Account signed_out = account;
    signed_out.credential.reset();
    // The refresh token is wiped in the copy, not just replaced.
    signed_out.refresh_token.wipe();
    if (auto saved = save_account(data_dir, signed_out); !saved) return saved;
    // Reached only after the save succeeded.
    account = std::move(signed_out);
    return {};
}

Result<void> forget_credential(Account& account, const std::filesystem::path& data_dir) {
    // Changes only the local account. No request goes to the service, and the refresh token stays.
    account.credential.reset();
    return save_account(data_dir, account);
}

}  // namespace tarvo
