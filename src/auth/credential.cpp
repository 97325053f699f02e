#include "auth/credential.h"

#include "auth/form.h"
#include "common/json.h"
#include "platform/environment.h"

namespace tarvo {
namespace {

Result<std::unique_ptr<HttpResponse>> send_json(HttpClient& client, std::string_view method,
                                                const std::string& url,
                                                const SecretString& access_token,
                                                const OrderedJson& body) {
    auto text = json_write(body);
    if (!text) return std::unexpected(text.error());
    SecretString authorization("Bearer ");
    authorization.append(access_token.view());
    HttpRequest request;
    request.method = std::string(method);
    request.url = url;
    request.headers = {{"Authorization", authorization.expose_copy()},
                       {"Content-Type", "application/json"}};
    request.body = as_bytes(*text);
    auto response = client.send(request);
    secure_wipe(request.headers[0].second.data(), request.headers[0].second.size());
    return response;
}

}  // namespace

std::string device_name() {
    return environment_text("COMPUTERNAME").value_or("Windows");
}

Result<Credential> request_credential(const Service& service, HttpClient& client,
                                      const SecretString& access_token) {
    auto response = send_json(client, "POST", service.service_url("files/desktop"), access_token,
                              OrderedJson{{"deviceName", device_name()}});
    if (!response) return std::unexpected(response.error());
    if (is_error_status((*response)->status))
        return fail("Não foi possível autorizar a unidade", status_error((*response)->status));
    auto body = read_reply_body(**response);
    if (!body) return std::unexpected(body.error());
    auto json = parse_json_strict<SecretJson>(as_text(*body));
    if (!json) return std::unexpected(json.error());
    Credential credential;
    struct Field {
        const char* name;
        SecretString Credential::*member;
    };
    for (auto [name, member] :
         {Field{"userId", &Credential::userId}, Field{"accessKeyId", &Credential::accessKeyId},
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
    auto response = send_json(client, "DELETE", service.service_url("files/desktop"), access_token,
                              OrderedJson{{"accessKeyId", std::string(access_key_id)}});
    if (!response) return std::unexpected(response.error());
    if (is_error_status((*response)->status))
        return std::unexpected(status_error((*response)->status));
    return {};
}

Result<void> accept_credential(const Service& service, Account& account,
                               const std::filesystem::path& data_dir, HttpClient& client,
                               const SecretString& access_token, const SecretString& refresh_token,
                               Credential credential) {
    if (credential.endpoint.view() != service.service_url("files/s3"))
        return fail("Servidor devolveu um destino de arquivos inesperado");
    if (credential.accessKeyId.empty() || credential.secret.empty())
        return fail("Credencial incompleta");
    if (account.credential && account.credential->userId.view() != credential.userId.view()) {
        if (auto withdrawn =
                delete_access_key(service, client, access_token, credential.accessKeyId.view());
            !withdrawn)
            return withdrawn;
        return fail(
            "Entre com a mesma conta do Tarvo Drive. Para trocar de conta, desconecte a conta "
            "atual primeiro.");
    }
    account.refresh_token = refresh_token;
    account.credential = std::move(credential);
    return save_account(data_dir, account);
}

Result<TokenResponse> refresh_access(const Service& service, HttpClient& client,
                                     std::string_view client_id, const SecretString& refresh_token,
                                     std::string_view resource) {
    SecretString body = secret_form_body({{"grant_type", "refresh_token"},
                                          {"refresh_token", refresh_token.view()},
                                          {"client_id", client_id},
                                          {"resource", resource}});
    return call_token_endpoint(client, service.service_url("auth/oauth2/token"), body);
}

Result<void> sign_out(const Service& service, Account& account,
                      const std::filesystem::path& data_dir) {
    auto client = new_http_client();
    if (!client) return std::unexpected(client.error());

    if (account.credential) {
        auto tokens = refresh_access(service, **client, account.client_id.view(),
                                     account.refresh_token, service.service_url("files/desktop"));
        if (!tokens)
            return fail(
                "Não foi possível revogar a conexão. Conecte novamente e tente sair da conta.");
        if (tokens->refresh_token) {
            account.refresh_token = *tokens->refresh_token;
            if (auto saved = save_account(data_dir, account); !saved) return saved;
        }
        auto response = send_json(
            **client, "DELETE", service.service_url("files/desktop"), tokens->access_token,
            OrderedJson{{"accessKeyId", account.credential->accessKeyId.expose_copy()}});
        if (!response) return std::unexpected(response.error());
        if (is_error_status((*response)->status))
            return fail("Não foi possível revogar este computador",
                        status_error((*response)->status));
    }

    if (!account.refresh_token.empty()) {
        SecretString body = secret_form_body({{"client_id", account.client_id.view()},
                                              {"token", account.refresh_token.view()},
                                              {"token_type_hint", "refresh_token"}});
        HttpRequest request;
        request.method = "POST";
        request.url = service.service_url("auth/oauth2/revoke");
        request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
        request.body = as_bytes(body.view());
        auto response = (*client)->send(request);
        if (!response) return std::unexpected(response.error());
        if (is_error_status((*response)->status))
            return fail("Não foi possível encerrar a autorização",
                        status_error((*response)->status));
    }

    account.credential.reset();
    account.refresh_token.wipe();
    return save_account(data_dir, account);
}

}  // namespace tarvo
