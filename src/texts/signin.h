/*
 * Portuguese texts for the sign-in flow, device registration and the stored credential, shown to
 * the user or carried in errors. Most are fixed constants. Two helpers build a token-reply text by
 * appending a value to a fixed prefix.
 */
#pragma once
// Signing in through the browser, the device registration and the storage credential.

#include <string>
#include <string_view>

namespace tarvo::texts::signin {

inline constexpr char DRIVE_NOT_AUTHORIZED[] = "Não foi possível autorizar a unidade";
inline constexpr char UNEXPECTED_FILES_ENDPOINT[] =
    "Servidor devolveu um destino de arquivos inesperado";
inline constexpr char CREDENTIAL_INCOMPLETE[] = "Credencial incompleta";
inline constexpr char REVOKE_COMPUTER_FAILED[] = "Não foi possível revogar este computador";
inline constexpr char END_AUTHORIZATION_FAILED[] = "Não foi possível encerrar a autorização";
// Same words as CALLBACK_INVALID below but with a closing full stop, so the two constants are
// distinct texts.
inline constexpr char CALLBACK_PAGE_INVALID[] = "Retorno de login inválido.";
inline constexpr char CALLBACK_INVALID[] = "Retorno de login inválido";
inline constexpr char CALLBACK_PORT_MISSING[] = "Porta de login ausente";
inline constexpr char CANCELLED[] = "Login cancelado";
inline constexpr char TIMED_OUT[] =
    "Tempo de login esgotado. Clique em Conectar para tentar novamente.";
inline constexpr char CALLBACK_CLOSED[] = "o retorno do login foi encerrado";
inline constexpr char CALLBACK_OPEN_FAILED[] =
    "Não foi possível abrir o retorno do login. Tente novamente.";
inline constexpr char FINISH_FAILED[] =
    "Não foi possível concluir o login. Tente conectar novamente.";
inline constexpr char NO_REFRESH[] = "Login sem autorização de renovação";
inline constexpr char REGISTER_FAILED[] = "Não foi possível registrar este computador";
inline constexpr char REGISTRATION_WITHOUT_ID[] = "Registro sem identificação";
inline constexpr char SERVER_INVALID[] = "Servidor inválido";
// Begins in lower case, like the two token-reply helpers below.
inline constexpr char TOKEN_REPLY_EMPTY[] = "resposta de token vazia";
// The pages the browser shows after the sign-in comes back.
inline constexpr char SUCCESS_PAGE[] =
    "Login recebido. Pode fechar esta aba e voltar ao Tarvo Drive.";
// Text shown when the sign-in used an account other than the connected one; switching accounts
// needs a disconnect first.
inline constexpr char SAME_ACCOUNT_ONLY[] =
    "Entre com a mesma conta do Tarvo Drive. Para trocar de conta, desconecte a conta "
    "atual primeiro.";
inline constexpr char REVOKE_CONNECTION_FAILED[] =
    "Não foi possível revogar a conexão. Conecte novamente e tente sair da conta.";

// Copies the view into the result, so `status` need not be null-terminated or outlive the call;
// "401" gives "resposta de token com estado 401".
inline std::string token_reply_status(std::string_view status) {
    return "resposta de token com estado " + std::string(status);
}

// Same pattern as token_reply_status: `type` is appended after the colon and space, so "text/html"
// gives "...não é JSON: text/html".
inline std::string token_reply_not_json(std::string_view type) {
    return "resposta de token que não é JSON: " + std::string(type);
}

inline constexpr char SERVER_NOT_HTTPS[] = "O servidor deve usar HTTPS";
}  // namespace tarvo::texts::signin
