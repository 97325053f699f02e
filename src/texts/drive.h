/*
 * Portuguese messages for the drive: mounting and stopping it, choosing its letter, checking and
 * migrating its cache, recovering a cache left with pending files, and moving refused files to the
 * Recuperados folder. Builders append a file, folder or path to a fixed phrase, mostly after a
 * colon, and return a new std::string. Constants differ in whether they end with a period, as
 * CACHE_NAME_UNKNOWN and its _FULL_STOP twin show. The REFUSED_ texts are fragments:
 * app::refused_file_on_drive and refused_file_under_drive place one after a file's name and add
 * the final period themselves.
 */
#pragma once
// The drive: mounting, stopping, the cache and its recovery.

#include <string>
#include <string_view>

namespace tarvo::texts::drive {

// Names the executable without its path and asks for a reinstall, so no folder shows in the
// message.
inline constexpr char RCLONE_MISSING[] = "rclone.exe não encontrado. Reinstale o Tarvo Drive.";
inline constexpr char NOT_STARTED[] =
    "A unidade não iniciou. Consulte rclone.log na pasta do Tarvo Drive.";
// Names the connection and the WinFsp installation as the things to check after a slow mount.
inline constexpr char TOO_SLOW[] =
    "A montagem demorou demais. Verifique a conexão e a instalação do WinFsp.";
inline constexpr char INTERRUPTED[] =
    "A unidade foi interrompida. Clique em Conectar para restaurá-la.";
inline constexpr char FILES_UNREACHABLE[] =
    "Não foi possível acessar seus arquivos. Verifique a conexão ou entre novamente.";
inline constexpr char FILES_STILL_OPEN[] =
    "Há arquivos abertos ou aguardando envio. Feche os arquivos e aguarde antes de sair.";
// A failed request to rclone's remote control, whatever failed.
inline constexpr char RC_UNANSWERED[] = "Não foi possível consultar a unidade";
// The reason shown when the bridge saw nothing of a failed upload.
inline constexpr char UNKNOWN_UPLOAD_FAILURE[] = "motivo desconhecido";
inline constexpr char START_FAILED[] = "Não foi possível iniciar a unidade";
inline constexpr char CREDENTIAL_REFUSED[] = "O servidor recusou a credencial da conexão";
// Both pending texts ask for a reconnect to finish the upload. They differ only in their opening,
// "Há" here and "Restaram" below.
inline constexpr char PENDING_AFTER_EXIT[] =
    "Há arquivos pendentes. Reconecte para concluir o envio.";
inline constexpr char PENDING_AFTER_STOP[] =
    "Restaram arquivos pendentes. Reconecte para concluir o envio.";
// Asks the user to wait and try again, while STOP_TOO_SLOW below only reports that the stop ran
// late.
inline constexpr char STILL_STOPPING[] =
    "A unidade ainda está sendo encerrada. Aguarde e tente novamente.";
inline constexpr char STOP_TOO_SLOW[] = "A unidade não encerrou a tempo.";
inline constexpr char PENDING_CHECK_FAILED[] =
    "Não foi possível verificar arquivos pendentes; o cache foi preservado";
// Lowercase and without a period, unlike its neighbours, so it reads as a cause inside a longer
// message.
inline constexpr char UPLOAD_QUEUE_ITEM_INVALID[] = "item da fila de envio não é um objeto";

// Drive letters.
inline constexpr char DRIVES_UNKNOWN[] = "Não foi possível consultar as unidades do Windows";
// Sits beside DRIVES_UNKNOWN: that one reports a failed query of Windows' drives, this one a query
// that found every letter taken.
inline constexpr char NO_FREE_LETTER[] = "Não há letra de unidade disponível";

// Recovery of a cache left with pending files.
inline std::string recovery_folder_exists(std::string_view folder) {
    // The folder follows a colon: recovery_folder_exists("C:\Rec") gives "A pasta de recuperação
    // já existe; os arquivos foram preservados: C:\Rec".
    return "A pasta de recuperação já existe; os arquivos foram preservados: " +
           std::string(folder);
}
inline constexpr char RECOVERY_INTERRUPTED[] =
    "A recuperação foi interrompida; o cache foi preservado.";
inline constexpr char RECOVERY_STILL_MOUNTED[] = "A montagem de recuperação ainda está ativa.";
// Ends with the same assurance as RECOVERY_INTERRUPTED that the cache was kept.
inline constexpr char RECOVERY_STILL_PENDING[] =
    "A recuperação ainda tem arquivos pendentes. Verifique a conexão e tente "
    "novamente; o cache foi preservado.";

// The cache check, each naming the file or folder it refuses.
inline std::string cache_size_differs(std::string_view file) {
    // Each cache-check builder appends its argument last, after a colon (write_interrupted after
    // "em"), with no period after it.
    return "Tamanho do cache divergiu; arquivo preservado: " + std::string(file);
}
inline constexpr char CACHE_RANGE_INVALID[] = "Intervalo de cache inválido";
inline std::string cache_incomplete(std::string_view file) {
    return "Cache incompleto; arquivo preservado: " + std::string(file);
}
inline std::string write_interrupted(std::string_view file) {
    // Unlike its neighbours, this message asks the user to act: to recover the file kept at the
    // given place.
    return "Gravação interrompida; recupere o arquivo preservado em " + std::string(file);
}
inline std::string cache_without_fingerprint(std::string_view file) {
    return "Cache sem identificação: " + std::string(file);
}
inline std::string cache_link(std::string_view path) {
    // Takes a path, not a file name, since the refused entry is a link.
    return "O cache contém um link inesperado: " + std::string(path);
}
inline std::string metadata_invalid(std::string_view file) {
    return "Metadados inválidos; o cache foi preservado: " + std::string(file);
}
inline std::string metadata_dates_invalid(std::string_view file) {
    return "Metadados de data inválidos: " + std::string(file);
}
inline std::string file_without_metadata(std::string_view file) {
    return "Arquivo sem metadados; cache preservado: " + std::string(file);
}

// What is wrong with a file the cache check refuses, as the question to the user says it after
// the file's name.
inline constexpr char REFUSED_COPY_INCOMPLETE[] =
    "a cópia guardada neste computador ficou incompleta, provavelmente por uma gravação "
    "interrompida";
// Like the other REFUSED_ texts, lowercase with no final period. app::refused_file_on_drive(path,
// REFUSED_RECORD_DAMAGED) ends "impede a conexão da unidade: as informações guardadas sobre ele
// neste computador estão danificadas.", with the period coming from that builder.
inline constexpr char REFUSED_RECORD_DAMAGED[] =
    "as informações guardadas sobre ele neste computador estão danificadas";
inline constexpr char REFUSED_RECORD_MISSING[] =
    "faltam as informações guardadas sobre ele neste computador";

// The cache's name and its migration.
inline std::string journal_unreadable(std::string_view journal) {
    // journal_unreadable("C:\cache\journal") gives "Registro de migração do cache ilegível; o
    // cache foi preservado: C:\cache\journal".
    return "Registro de migração do cache ilegível; o cache foi preservado: " +
           std::string(journal);
}
inline constexpr char MIGRATION_INVALID[] = "Migração de cache inválida.";
// cache_conflict and caches_conflicting both name the root where files were kept. Only the wording
// differs, with "em" here and a colon there missing.
inline std::string cache_conflict(std::string_view root) {
    return "Conflito de cache; arquivos preservados em " + std::string(root);
}
inline constexpr char RCLONE_CACHE_NAME_INVALID[] =
    "Nome de cache retornado pelo rclone é inválido.";
// Both this and RCLONE_CACHE_NAME_INVALID reject a cache name. Only the other one says the name
// came from rclone, and it ends with a period.
inline constexpr char CACHE_NAME_INVALID[] = "Nome de cache inválido";
inline constexpr char CACHE_LAYOUT_UNEXPECTED[] =
    "Estrutura de cache inesperada; arquivos preservados.";
inline std::string caches_conflicting(std::string_view root) {
    return "Há caches conflitantes; os arquivos foram preservados em " + std::string(root);
}
inline constexpr char CACHE_PAIR_INCOMPLETE[] = "Par de cache incompleto; arquivos preservados.";
// Identical to CACHE_NAME_UNKNOWN_FULL_STOP except for the final period, so a change of wording
// must be made to both.
inline constexpr char CACHE_NAME_UNKNOWN[] = "Não foi possível identificar o cache da unidade";
inline constexpr char CACHE_NAME_UNKNOWN_FULL_STOP[] =
    "Não foi possível identificar o cache da unidade.";

// Moving a refused file to the Recuperados folder.
// The folder there that keeps the moved files' cache records.
inline constexpr char RECORDS_FOLDER[] = "Metadados do cache";
// Each move builder tells what happened to the cache or file (nothing moved, cache kept, or file
// already gone) before the path after a colon.
inline std::string unexpected_cache_path(std::string_view path) {
    return "Caminho inesperado no cache; nada foi movido: " + std::string(path);
}
inline std::string recovered_name_taken(std::string_view path) {
    // The text says that nothing was moved when the name was already taken in the Recuperados
    // folder.
    return "Já existe um arquivo com esse nome na pasta Recuperados; nada foi movido: " +
           std::string(path);
}
inline std::string move_failed(std::string_view path) {
    return "Não foi possível mover o arquivo para a pasta Recuperados; o cache foi preservado: " +
           std::string(path);
}
inline std::string refused_file_gone(std::string_view path) {
    return "O arquivo recusado não está mais no cache: " + std::string(path);
}

}  // namespace tarvo::texts::drive
