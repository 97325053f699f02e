#pragma once
// What the controller and start-up say: questions, notifications and their own refusals.

#include <string>
#include <string_view>

namespace tarvo::texts::app {

// Asked after the cache check's own text when it refuses one file by name.
inline constexpr char MOVE_REFUSED_QUESTION[] =
    "Mover o arquivo para a pasta Recuperados e continuar?";

// Before that question: the refused file as the user knows it and what is wrong with it, in one
// sentence. On the drive's letter ("K:\arquivos\Relatórios\notas.docx") when one is known...
inline std::string refused_file_on_drive(std::string_view path, std::string_view what_is_wrong) {
    return "O arquivo " + std::string(path) +
           " impede a conexão da unidade: " + std::string(what_is_wrong) + ".";
}
// ...else by its path under the drive ("arquivos\Relatórios\notas.docx").
inline std::string refused_file_under_drive(std::string_view path, std::string_view what_is_wrong) {
    return "O arquivo " + std::string(path) +
           " do Tarvo Drive impede a conexão da unidade: " + std::string(what_is_wrong) + ".";
}
// Asked when Sair is refused because files wait to upload.
inline constexpr char LEAVE_PENDING_QUESTION[] =
    "Há arquivos aguardando envio. Sair mesmo assim? Eles ficam guardados e serão enviados "
    "quando o Tarvo Drive abrir de novo.";

// The notification after refused files were moved out of the cache, naming the folder.
inline std::string files_moved(int count, std::string_view folder) {
    std::string text =
        count == 1 ? std::string("Arquivo movido") : std::to_string(count) + " arquivos movidos";
    return text + " para a pasta Recuperados: " + std::string(folder) + ".";
}

// The notification for a file whose upload keeps failing, with the bucket's reason.
inline std::string upload_failed(std::string_view path, std::string_view reason) {
    return "Não foi possível enviar " + std::string(path) + ": " + std::string(reason) + ".";
}

inline constexpr char NO_CREDENTIAL[] = "Conexão sem credencial";
inline constexpr char DRIVE_NOT_CONNECTED[] = "A unidade não está conectada";
// After a sign-in, when another account's files still wait in this computer's cache.
inline constexpr char OTHER_ACCOUNT_FILES_WAITING[] =
    "Há arquivos de outra conta aguardando envio neste computador. Eles continuam guardados e "
    "serão enviados quando essa conta entrar de novo.";
inline constexpr char FILES_PENDING_SIGN_OUT[] =
    "Há arquivos pendentes. Reconecte antes de sair da conta.";
inline constexpr char SAVED_SERVER_MISMATCH[] =
    "Servidor da conexão salva não corresponde ao aplicativo";
inline constexpr char CONNECTION_ID_INVALID[] = "Identificação da conexão inválida";

// Start-up.
inline constexpr char SESSION_IN_USE[] =
    "O Tarvo Drive já está aberto em outra sessão deste usuário";
inline constexpr char CONTROLLER_CRASHED[] = "A conexão terminou inesperadamente";

inline std::string update_refused(std::string_view cause) {
    return "Atualização recusada: " + std::string(cause);
}

inline std::string update_failed(std::string_view cause) {
    return "Não foi possível atualizar: " + std::string(cause);
}

// The tray's channel to the controller is gone.
inline constexpr char CONTROLLER_GONE[] = "O processo de conexão não está disponível.";
inline constexpr char COMMAND_CHANNEL_CLOSED[] = "o canal de comandos está fechado";

}  // namespace tarvo::texts::app
