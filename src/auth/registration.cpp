/*
 * Registers this computer as a public native OAuth client. It POSTs JSON metadata naming the
 * redirect URI, the code and refresh grants, and no client authentication. It reads client_id from
 * the reply and saves it with the redirect URI.
 */
#include "auth/registration.h"

#include "common/json.h"
#include "texts/signin.h"

namespace tarvo {

Result<void> register_client(const Service& service, Account& account,
                             std::string_view redirect_uri, HttpClient& client,
                             const std::filesystem::path& data_dir) {
    OrderedJson body = {
        {"application_type", "native"},
        {"client_name", "Tarvo Drive"},
        {"grant_types", {"authorization_code", "refresh_token"}},
        {"redirect_uris", {std::string(redirect_uri)}},
        {"response_types", {"code"}},
        {"scope", "tarvo.drive offline_access"},
        {"token_endpoint_auth_method", "none"},
    };
    auto text = json_write(body);
    if (!text) return std::unexpected(text.error());

    HttpRequest request;
    request.method = "POST";
    request.url = service.service_url("auth/oauth2/register");
    request.headers = {{"Content-Type", "application/json"}};
    request.body = as_bytes(*text);
    auto response = client.send(request);
    if (!response) return std::unexpected(response.error());
    // The refused reply is logged in full for support, while the user's error keeps only the
    // status.
    if (is_error_status((*response)->status)) {
        log_refused_reply("registro recusado", **response);
        return fail(texts::signin::REGISTER_FAILED, status_error((*response)->status));
    }

    auto reply = read_reply_body(**response);
    if (!reply) return std::unexpected(reply.error());
    auto json = parse_json_strict(as_text(*reply));
    if (!json) return std::unexpected(json.error());
    auto client_id = json_string(*json, "client_id");
    if (!client_id) return std::unexpected(client_id.error());
    // A client_id that parses but is empty is refused, since sign_in uses an empty client_id to
    // decide whether to register.
    if (client_id->empty()) return fail(texts::signin::REGISTRATION_WITHOUT_ID);

    // The changes go into a copy that is saved first, so the caller's account changes only after a
    // successful save.
    Account updated = account;
    updated.client_id = SecretString(*client_id);
    updated.redirect_uri = SecretString(redirect_uri);
    if (auto saved = save_account(data_dir, updated); !saved) return saved;
    account = std::move(updated);
    return {};
}

}  // namespace tarvo
