/*
 * Portuguese messages for the HTTP client, proxies, server certificates, URLs and the loopback
 * server. Case differs: client texts such as URL_INVALID start with a capital, while the response_
 * builders, listen_failed and the causes from RESPONSE_REASON_INVALID to LOCAL_SERVER_START_FAILED
 * are lowercase. Builders append their argument unchanged, quoted in some, and return a new
 * std::string. Numbers go through std::to_string, so they show in plain decimal with no grouping.
 */
#pragma once
// HTTP: requests, replies, addresses, proxies, certificates and the loopback server.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvo::texts::net {

inline constexpr char HTTP_START_FAILED[] = "Falha ao iniciar HTTP";
inline constexpr char CERTIFICATE_UNTRUSTED[] = "Certificado do servidor não confiável";
inline constexpr char ROOT_CERTIFICATE_INVALID[] = "Certificado raiz inválido";
inline constexpr char CHAIN_BUILD_FAILED[] = "Falha ao montar a cadeia de certificados do servidor";
inline constexpr char CHAIN_CHECK_FAILED[] =
    "Falha ao verificar a cadeia de certificados do servidor";
inline constexpr char CHAIN_EMPTY[] = "Cadeia de certificados vazia";
inline constexpr char CERTIFICATE_INVALID[] = "Certificado inválido";
inline constexpr char PROXY_CREDENTIALS_INVALID[] = "Proxy com credenciais inválidas";
inline constexpr char URL_INVALID[] = "URL inválida";
inline constexpr char BODY_TOO_LARGE[] = "Corpo da requisição grande demais";
// BODY_SHORT and BODY_LONG are the two sides of a request body that did not match its declared
// length.
inline constexpr char BODY_SHORT[] =
    "O corpo da requisição terminou antes do comprimento declarado";
inline constexpr char BODY_LONG[] = "O corpo da requisição passou do comprimento declarado";
inline constexpr char NO_STATUS[] = "Resposta HTTP sem status válido";
inline constexpr char REDIRECT_INVALID[] = "Redirecionamento inválido";
// Covers a redirect that asks again for a request body already sent once.
inline constexpr char REDIRECT_BODY_AGAIN[] =
    "O redirecionamento pede de novo um corpo que já foi enviado";
inline constexpr char CA_SETUP_FAILED[] = "Falha ao preparar as autoridades certificadoras";
inline constexpr char NO_CA[] = "Nenhuma autoridade certificadora para verificar o servidor";
inline constexpr char REQUEST_SETUP_FAILED[] = "Falha ao configurar a requisição HTTP";
inline constexpr char REQUEST_START_FAILED[] = "Falha ao iniciar a requisição HTTP";
inline constexpr char OPENSSL_MISMATCH[] =
    "A biblioteca HTTP do sistema não usa o OpenSSL esperado";
// The limit is passed in, not fixed here: too_many_redirects(5) gives "Redirecionamentos demais:
// mais de 5".
inline std::string too_many_redirects(int limit) {
    return "Redirecionamentos demais: mais de " + std::to_string(limit);
}

inline constexpr char RESPONSE_REASON_INVALID[] = "frase de estado inválida na resposta";
inline constexpr char CLIENT_IDLE[] = "o cliente ficou tempo demais sem receber nem enviar dados";
inline constexpr char SERVER_ENDED_EXCHANGE[] = "o servidor encerrou a troca antes do fim";
inline constexpr char CLIENT_CONNECTION_FAILED[] = "a conexão com o cliente falhou";
inline constexpr char INVALID_REQUEST_HAS_NO_BODY[] = "a requisição inválida não tem corpo";
// EXCHANGE_OVER and the RESPONSE_ texts below name the state an exchange was already in when a
// step came too early or too late.
inline constexpr char EXCHANGE_OVER[] = "a troca já terminou";
inline constexpr char NO_ROOM_FOR_BODY[] = "nenhum espaço para ler o corpo da requisição";
inline constexpr char CLIENT_CONNECTION_BROKEN[] = "a conexão com o cliente já falhou";
inline constexpr char REQUEST_BODY_FAILED[] = "o corpo da requisição já falhou";
inline constexpr char RESPONSE_BEFORE_BODY[] =
    "a resposta começou antes de o corpo ser pedido ao cliente";
inline constexpr char REQUEST_BODY_UNREADABLE[] = "não foi possível ler o corpo da requisição";
inline constexpr char RESPONSE_STARTED[] = "a resposta já começou";
inline constexpr char RESPONSE_BODY_BEFORE_HEAD[] = "o corpo da resposta veio antes do cabeçalho";
inline constexpr char RESPONSE_FINISHED[] = "a resposta já terminou";
inline constexpr char RESPONSE_WITHOUT_BODY[] = "esta resposta não leva corpo";
inline constexpr char RESPONSE_NOT_STARTED[] = "a resposta ainda não começou";
inline constexpr char RESPONSE_INCOMPLETE[] = "a resposta ficou incompleta e a conexão foi fechada";
inline constexpr char LOCAL_SERVER_START_FAILED[] = "não foi possível iniciar o servidor local";
// PEM_WITHOUT_END covers a certificate block with no end marker, and PEM_INVALID covers any other
// bad PEM text.
inline constexpr char PEM_WITHOUT_END[] = "Certificado PEM sem fim";
inline constexpr char PEM_INVALID[] = "Certificado PEM inválido";
inline constexpr char URL_BAD_CHARACTERS[] = "URL com caracteres inválidos";
inline constexpr char URL_WITH_CREDENTIALS[] = "URL com credenciais não suportada";
inline constexpr char URL_IPV6_INVALID[] = "URL com endereço IPv6 inválido";
inline constexpr char URL_PORT_INVALID[] = "URL com porta inválida";
inline constexpr char URL_WITHOUT_SERVER[] = "URL sem servidor";
// `duration` as "30 s" or "1500 ms".
inline std::string server_silent(std::string_view duration) {
    return "O servidor ficou sem responder por " + std::string(duration);
}

// The failure of a request given up by its caller.
inline constexpr char ABANDONED[] = "Requisição abandonada";

// Capitalised twin of bridge::method_invalid. The method is appended unquoted.
inline std::string method_invalid(std::string_view method) {
    return "Método HTTP inválido: " + std::string(method);
}

// The name is unquoted here, while the response_header_ builders below wrap it in double quotes.
inline std::string header_name_invalid(std::string_view name) {
    return "Nome de cabeçalho HTTP inválido: " + std::string(name);
}

// Takes only the header's name, so the bad value itself never appears in the message.
inline std::string header_value_invalid(std::string_view name) {
    return "Valor de cabeçalho HTTP inválido em " + std::string(name);
}

// reply_too_large(1048576) gives "Resposta HTTP maior que o limite de 1048576 bytes".
inline std::string reply_too_large(std::size_t limit) {
    return "Resposta HTTP maior que o limite de " + std::to_string(limit) + " bytes";
}

inline constexpr char URL_UNSUPPORTED[] = "URL não suportada (apenas http e https)";

// Followed by the URL's scheme only: the rest may carry a signature.
inline std::string url_unsupported(std::string_view scheme) {
    // Reuses URL_UNSUPPORTED, so both forms share one wording: url_unsupported("ftp") gives "URL
    // não suportada (apenas http e https): ftp". Whatever is passed is appended, so cutting the
    // URL down to its scheme must happen before the call.
    return std::string(URL_UNSUPPORTED) + ": " + std::string(scheme);
}

// Proxies, each named without its user information.
inline std::string proxy_unsupported(std::string_view proxy) {
    // Like url_unsupported, the proxy builders append their argument unchanged, so the user
    // information must be removed before the call.
    return "Proxy não suportado (apenas http://): " + std::string(proxy);
}

inline std::string proxy_invalid(std::string_view proxy) {
    return "Proxy inválido: " + std::string(proxy);
}

inline std::string proxy_port_invalid(std::string_view proxy) {
    return "Proxy com porta inválida: " + std::string(proxy);
}

// The loopback server's checks of what it is asked to send, and of the client.
inline std::string response_status_invalid(int status) {
    // response_status_invalid(99) gives "código de estado inválido na resposta: 99".
    return "código de estado inválido na resposta: " + std::to_string(status);
}

inline std::string response_header_name_invalid(std::string_view name) {
    // Quotes the name, so an empty name still shows as "" in the message.
    return "nome de cabeçalho inválido na resposta: \"" + std::string(name) + "\"";
}

inline std::string response_header_value_invalid(std::string_view name) {
    return "valor inválido no cabeçalho \"" + std::string(name) + "\" da resposta";
}

inline std::string response_header_reserved(std::string_view name) {
    // Refuses a header the text says belongs to the server itself, naming it in quotes.
    return "o cabeçalho \"" + std::string(name) + "\" da resposta é do próprio servidor";
}

inline std::string chunked_body_too_large(std::uint64_t limit) {
    // The limit is a std::uint64_t: chunked_body_too_large(10485760) gives "o corpo em partes da
    // requisição passa do limite de 10485760 bytes".
    return "o corpo em partes da requisição passa do limite de " + std::to_string(limit) + " bytes";
}

inline std::string response_body_too_long(std::uint64_t declared) {
    // response_body_too_long and response_body_too_short both report the declared length, not the
    // number of bytes actually sent.
    return "o corpo da resposta passa do comprimento declarado de " + std::to_string(declared) +
           " bytes";
}

inline std::string response_body_too_short(std::uint64_t declared) {
    return "o corpo da resposta ficou mais curto que o comprimento declarado de " +
           std::to_string(declared) + " bytes";
}

inline std::string listen_failed(int port) {
    return "não foi possível escutar em 127.0.0.1:" + std::to_string(port);
}

}  // namespace tarvo::texts::net
