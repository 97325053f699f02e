/*
 * Portuguese texts for the bridge's failures and for the notices about a file changed on two
 * computers. Fixed causes are char arrays. Each builder joins fixed phrases with its arguments,
 * unchanged, into a new std::string, and checks or escapes nothing. The causes are lowercase with
 * no final period. The three notices about a changed file are whole sentences that end in one.
 */
#pragma once
// The loopback bridge between rclone and the bucket.

#include <string>
#include <string_view>

namespace tarvo::texts::bridge {

inline constexpr char NATIVE_UPLOAD_REPLY_INVALID[] = "resposta do envio nativo inválida";
inline constexpr char URLS_MEMBER_INVALID[] = "o membro \"urls\" não é uma lista de textos";
inline constexpr char RCLONE_UPLOAD_UNREADABLE[] = "não foi possível ler o envio do rclone";
inline constexpr char BUCKET_ANSWERED_EARLY[] =
    "o bucket respondeu antes de receber a parte inteira";
inline constexpr char RCLONE_GAVE_UP[] = "o rclone desistiu do pedido";
inline constexpr char BODY_SHORT[] = "o corpo terminou antes do tamanho declarado";
inline constexpr char RCLONE_REQUEST_UNREADABLE[] = "não foi possível ler o pedido do rclone";
inline constexpr char NO_RANDOM[] = "sem fonte de aleatoriedade";
inline constexpr char NO_PORT[] = "tradutor do Drive sem porta TCP";
inline constexpr char REQUEST_NOT_SERVED[] = "não foi possível atender um pedido";
inline constexpr char NO_THREAD[] = "sem recursos para uma nova thread";
inline constexpr char SERVER_UNREACHABLE[] = "falha na comunicação com o servidor";
// The status is appended after a colon as given, so part_refused("403") reads "o bucket recusou a
// parte: 403".
inline std::string part_refused(std::string_view status) {
    return "o bucket recusou a parte: " + std::string(status);
}

inline std::string method_invalid(std::string_view method) {
    return "método HTTP inválido: " + std::string(method);
}

// The bridge could not start, and why.
inline std::string start_failed(std::string_view cause) {
    // Only puts the bridge's name in front of the cause. No period is added, so a cause that ends
    // in one keeps it.
    return "tradutor do Drive: " + std::string(cause);
}

// Why an upload failed, in the user's words, from the bucket's status and code.
inline std::string server_error(std::string_view answer) {
    // The answer goes inside parentheses unchanged: server_error("500") gives "erro no servidor
    // (500)". server_refused differs only in its leading words.
    return "erro no servidor (" + std::string(answer) + ")";
}

inline std::string server_refused(std::string_view answer) {
    return "o servidor recusou (" + std::string(answer) + ")";
}

// What a conflict copy's name gets before its extension: " (conflito de PC-A 2026-12-18
// 01h02m03s)".
inline constexpr char UNKNOWN_COMPUTER[] = "outro computador";
inline std::string conflict_suffix(std::string_view computer, std::string_view time_text) {
    // An empty computer name becomes UNKNOWN_COMPUTER, so conflict_suffix("", "2026-12-18
    // 01h02m03s") gives " (conflito de outro computador 2026-12-18 01h02m03s)". The leading space
    // lets the suffix sit right after the base name.
    return " (conflito de " + std::string(computer.empty() ? UNKNOWN_COMPUTER : computer) + " " +
           std::string(time_text) + ")";
}

// What the user is told when two computers changed the same file.
inline std::string both_versions_kept(std::string_view file, std::string_view copy_name) {
    // The file and copy names are inserted as given, so any quoting or path form they need must
    // come from the caller.
    return "O arquivo " + std::string(file) +
           " foi alterado em outro computador. As duas versões foram mantidas: a outra está em " +
           std::string(copy_name) + ".";
}
inline std::string delete_not_done(std::string_view file) {
    return "O arquivo " + std::string(file) +
           " foi alterado em outro computador e por isso não foi apagado.";
}
inline std::string deleted_elsewhere_kept_here(std::string_view file) {
    return "O arquivo " + std::string(file) +
           " foi apagado em outro computador; a versão deste computador foi mantida.";
}
// Lowercase and without a period, like the other causes, unlike the three sentences above it.
inline constexpr char VERSION_CHANGED_AGAIN[] =
    "a versão no servidor mudou de novo durante a cópia de conflito";
inline std::string bucket_answered(std::string_view status) {
    return "o servidor respondeu " + std::string(status);
}

}  // namespace tarvo::texts::bridge
