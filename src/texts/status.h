#pragma once
// The tray's status line, and the update line beside it.

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvo::texts::status {

inline constexpr char DISCONNECTED[] = "Desconectado";
inline constexpr char DISCONNECTED_CLICK_CONNECT[] = "Desconectado — clique em Conectar";
inline constexpr char WAIT[] = "Aguarde…";
inline constexpr char FINISH_SIGN_IN[] = "Conclua o login no navegador";
inline constexpr char MOUNTING[] = "Montando a unidade…";
inline constexpr char CONNECTION_EXPIRED[] =
    "Sua conexão expirou. Clique em Conectar para entrar novamente.";
// The service gave the last request no answer: the drive goes on with what it kept.
inline constexpr char SERVICE_UNREACHABLE[] =
    "Sem conexão com o servidor. Os arquivos ficam guardados e serão enviados quando ela voltar.";
inline constexpr char UPLOADS_FAILING[] = "Há arquivos aguardando reenvio. Verifique sua conexão.";

// "K: — conectado": the drive is mounted and every file is stored.
inline std::string connected(char letter) {
    return std::string(1, letter) + ": — conectado";
}

// "K: — enviando N arquivo(s)": files still to send.
inline std::string uploading(char letter, std::uint64_t files) {
    return std::string(1, letter) + ": — enviando " + std::to_string(files) + " arquivo(s)";
}

// The update line.
inline constexpr char CHECKING_UPDATES[] = "Verificando atualizações…";
inline constexpr char UPDATE_READY_ON_REOPEN[] =
    "Atualização pronta — será instalada ao reabrir o Tarvo Drive";
inline constexpr char UPDATE_READY_USE_EXIT[] =
    "Atualização pronta — feche pelo menu Sair e abra o Tarvo Drive novamente";
inline constexpr char UP_TO_DATE[] = "Tarvo Drive atualizado";

inline std::string update_unavailable(std::string_view reason) {
    return "Atualização indisponível: " + std::string(reason);
}

}  // namespace tarvo::texts::status
