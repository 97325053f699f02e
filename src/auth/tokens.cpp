/*
 * Turns a token endpoint answer into a TokenResponse. call_token_endpoint sends the form and hands
 * the response to accept_token_reply, which checks status, content type and body before reading
 * the fields. The required fields fail the reply when they are missing or not texts; the optional
 * ones are read only when present.
 */
#include "auth/tokens.h"

#include "auth/service.h"
#include "common/ascii.h"
#include "common/json.h"
#include "texts/signin.h"

namespace tarvo {

Result<TokenResponse> accept_token_reply(HttpResponse& response) {
    // Any status other than 200 is refused, including other 2xx codes; the body is logged before
    // failing.
    if (response.status != 200) {
        log_refused_reply("pedido de token recusado", response);
        return fail(texts::signin::token_reply_status(status_text(response.status)));
    }
    // A missing Content-Type passes, and a declared one must start with application/json, ignoring
    // case.
    if (auto type = response.header("content-type");
        type && !starts_with_ignoring_ascii_case(*type, "application/json"))
        return fail(texts::signin::token_reply_not_json(*type));
    auto body = read_reply_body(response);
    if (!body) return std::unexpected(body.error());
    if (body->empty()) return fail(texts::signin::TOKEN_REPLY_EMPTY);
    // The parsed JSON is held in secret storage because it carries the tokens.
    auto json = parse_json_strict<SecretJson>(as_text(*body));
    if (!json) return std::unexpected(json.error());

    TokenResponse tokens;
    auto access = json_secret_string(*json, "access_token");
    if (!access) return std::unexpected(access.error());
    tokens.access_token = std::move(*access);
    auto type = json_string(*json, "token_type");
    if (!type) return std::unexpected(type.error());
    tokens.token_type = std::move(*type);
    // A field that is present but of the wrong type fails the whole reply instead of being
    // dropped.
    if (json_has(*json, "refresh_token")) {
        auto refresh = json_secret_string(*json, "refresh_token");
        if (!refresh) return std::unexpected(refresh.error());
        tokens.refresh_token = std::move(*refresh);
    }
    if (json_has(*json, "expires_in")) {
        auto expires = json_u64(*json, "expires_in");
        if (!expires) return std::unexpected(expires.error());
        tokens.expires_in = *expires;
    }
    if (json_has(*json, "scope")) {
        auto scope = json_string(*json, "scope");
        if (!scope) return std::unexpected(scope.error());
        tokens.scope = std::move(*scope);
    }
    return tokens;
}

Result<TokenResponse> call_token_endpoint(HttpClient& client, const std::string& token_url,
                                          const SecretString& form_body) {
    HttpRequest request;
    request.method = "POST";
    request.url = token_url;
    request.headers = {{"Accept", "application/json"},
                       {"Content-Type", "application/x-www-form-urlencoded"}};
    // The body is viewed as bytes of the caller's SecretString, which must outlive the send.
    request.body = as_bytes(form_body.view());
    auto response = client.send(request);
    if (!response) return std::unexpected(response.error());
    return accept_token_reply(**response);
}

}  // namespace tarvo
