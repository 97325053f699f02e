/*
 * Portuguese messages for the saved connection: one says the "credential" member is neither an
 * object nor null, and one reports a failed recovery.
 */
#pragma once
// The saved connection.

#include <string>
#include <string_view>

namespace tarvo::texts::account {

inline constexpr char CREDENTIAL_MEMBER_INVALID[] =
    "o membro \"credential\" não é um objeto nem null";
inline constexpr char RECOVERY_FAILED[] =
    "A conexão salva não pôde ser recuperada; os arquivos locais foram preservados";

}  // namespace tarvo::texts::account
