/*
 * Portuguese texts for checking, downloading and handing over to the installer of an update. Most
 * are fixed constants. Three helpers put a numeric code into a fixed sentence, each taking the
 * code type its caller has. CANCELLED and SERVER_INVALID share names with constants in
 * texts::signin, so callers must qualify them by namespace.
 */
#pragma once
// The update check, the download and the hand-off to the installer.

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvo::texts::update {

inline constexpr char CHECK_INTERRUPTED[] = "Verificação interrompida";
// The update server gave no answer (no connection, no reply).
inline constexpr char SERVER_UNREACHABLE[] = "Não foi possível acessar o servidor de atualizações";

// Unsigned code followed by a full stop: 5 gives "...troca de versão: 5.".
inline std::string switch_event_failed(unsigned long code) {
    return "Não foi possível preparar a troca de versão: " + std::to_string(code) + ".";
}

// Signed code, so a negative value keeps its sign: -1 gives "(código -1).".
inline std::string start_failed(long code) {
    return "Não foi possível iniciar a atualização (código " + std::to_string(code) + ").";
}

// A 32-bit unsigned code in parentheses: 2 gives "A atualização não foi concluída (código 2).".
inline std::string not_completed(std::uint32_t code) {
    return "A atualização não foi concluída (código " + std::to_string(code) + ").";
}

inline constexpr char SERVER_INVALID[] = "Servidor de atualização inválido";
inline constexpr char INSTALLER_TOO_LARGE[] = "Instalador excede o tamanho assinado";
inline constexpr char INSTALLER_INCOMPLETE[] = "Instalador incompleto ou adulterado";
// Same sentence as PREPARE_FAILED_FULL_STOP, which adds only the closing full stop.
inline constexpr char PREPARE_FAILED[] = "Não foi possível preparar a atualização";
inline constexpr char INSTALLER_WITHOUT_FOLDER[] = "Instalador sem pasta";
inline constexpr char MANIFEST_TOO_LARGE[] = "Manifesto de atualização muito grande";
inline constexpr char NOT_NEWER[] = "Atualização não é mais recente";
inline constexpr char INSTALLER_SIZE_INVALID[] = "Tamanho do instalador inválido";
inline constexpr char INSTALLER_TAMPERED[] = "Instalador adulterado";
inline constexpr char CHECK_FAILED[] = "Falha ao consultar atualização";
inline constexpr char DOWNLOAD_FAILED[] = "Falha ao baixar atualização";
inline constexpr char DOWNLOAD_SIZE_UNEXPECTED[] = "Tamanho do download inesperado";
inline constexpr char REOPEN_FAILED[] =
    "Não foi possível reabrir o Tarvo Drive. Abra-o pelo menu Iniciar.";
inline constexpr char ALREADY_RUNNING[] = "Já existe uma atualização em andamento.";
inline constexpr char PREPARE_FAILED_FULL_STOP[] = "Não foi possível preparar a atualização.";
inline constexpr char INSTALLER_START_FAILED[] =
    "Não foi possível iniciar o instalador da atualização.";
inline constexpr char NOT_READY[] = "A atualização não ficou pronta. O aplicativo continua aberto.";
inline constexpr char ARGUMENTS_INVALID[] = "Argumentos da atualização inválidos.";
inline constexpr char PROCESS_INVALID[] = "Processo inválido.";
inline constexpr char UPDATE_PROCESS_INVALID[] = "Processo da atualização inválido.";
inline constexpr char ORIGINAL_UNAVAILABLE[] = "O aplicativo original não está disponível.";
inline constexpr char ORIGINAL_UNCONFIRMED[] = "Não foi possível confirmar o aplicativo original.";
inline constexpr char ORIGINAL_MISMATCH[] = "O processo original não corresponde ao aplicativo.";
inline constexpr char REQUEST_EXPIRED[] = "A solicitação de atualização expirou.";
inline constexpr char PREPARE_SIGNAL_FAILED[] = "Falha ao preparar a atualização.";
inline constexpr char APP_DID_NOT_EXIT[] = "O aplicativo não encerrou. A atualização foi adiada.";
// Distinct from texts::signin::CANCELLED, which has other words.
inline constexpr char CANCELLED[] = "A atualização foi cancelada ou não pôde iniciar.";
// Lower case, like the other fragment-style texts.
inline constexpr char UNKNOWN_ERROR[] = "erro desconhecido";
inline constexpr char NO_PROCESS[] = "O instalador não retornou um processo.";
inline constexpr char STILL_RUNNING[] =
    "O instalador ainda não terminou. Aguarde antes de tentar novamente.";
inline constexpr char RESULT_UNKNOWN[] = "Não foi possível verificar o resultado da atualização.";
inline constexpr char VERSION_INVALID[] = "Versão inválida";
inline constexpr char HASH_INVALID[] = "Hash inválido";
// Texts for a version, hash or signature that does not parse or match.
inline constexpr char SIGNATURE_INVALID[] = "Assinatura da atualização inválida";
}  // namespace tarvo::texts::update
