#pragma once
// Failures of the operating system the program runs on: windows, files, processes, the
// instance lock and the protected credential.

#include <string>
#include <string_view>

namespace tarvo::texts::system {

inline constexpr char TEXT_HAS_NUL[] = "Texto contém caractere nulo.";
inline constexpr char SUPERVISE_FAILED[] = "Não foi possível supervisionar a unidade.";
inline constexpr char SUPERVISE_SETUP_FAILED[] =
    "Não foi possível configurar a supervisão da unidade.";
inline constexpr char SUPERVISE_BIND_FAILED[] =
    "Não foi possível vincular a unidade ao aplicativo.";
inline constexpr char ACTIVATE_FAILED[] = "Não foi possível ativar o aplicativo.";
inline constexpr char SHOW_FAILED[] = "Não foi possível exibir o aplicativo.";
inline constexpr char PROTECT_FAILED[] =
    "Não foi possível proteger ou recuperar a credencial do Windows.";
inline constexpr char CREDENTIAL_TOO_LARGE[] = "Credencial grande demais.";
inline constexpr char CONFIG_FOLDER_UNKNOWN[] = "pasta de configuração do usuário desconhecida";
inline constexpr char KEY_DAMAGED[] = "chave de proteção danificada";
inline constexpr char PROTECTED_DATA_INCOMPLETE[] = "dados protegidos incompletos";
inline constexpr char PROFILE_UNAVAILABLE[] = "Perfil do Windows indisponível";
inline constexpr char DOCUMENTS_UNAVAILABLE[] = "Pasta Documentos indisponível";
inline constexpr char SYSTEM_ERROR[] = "Erro do sistema";
inline constexpr char ICON_FAILED[] = "Não foi possível criar o ícone na área de notificação.";
inline constexpr char ICON_REFUSED[] = "o sistema recusou o ícone";
inline constexpr char INTERFACE_FAILED[] = "Falha na interface do Windows.";
inline constexpr char ACTIVATION_FAILED[] = "Falha ao receber ativação do aplicativo.";
inline constexpr char INTERFACE_REGISTER_FAILED[] = "Não foi possível registrar a interface.";
inline constexpr char INTERFACE_START_FAILED[] =
    "Não foi possível iniciar a interface do Tarvo Drive.";
inline std::string session_lock_failed(std::string_view cause) {
    return "Não foi possível proteger a sessão: " + std::string(cause);
}

inline std::string environment_name_invalid(std::string_view name) {
    return "Nome de variável de ambiente inválido: " + std::string(name);
}

inline constexpr char AUTOSTART_FAILED[] = "Não foi possível atualizar a inicialização automática.";

// "O Windows não conseguiu abrir o navegador ou a pasta (código N)."
inline std::string shell_open_failed(long code) {
    return "O Windows não conseguiu abrir o navegador ou a pasta (código " + std::to_string(code) +
           ").";
}

// Followed by the path.
inline constexpr char PATH_UNREACHABLE[] = "Não foi possível acessar o caminho ";

// Where the files the user moved out of the cache go: in Documents on Windows, in the data
// folder in the Linux stand-in.
inline constexpr char RECOVERED_FOLDER_IN_DOCUMENTS[] = "Tarvo Drive – Recuperados";
inline constexpr char RECOVERED_FOLDER[] = "Recuperados";

}  // namespace tarvo::texts::system
