#pragma once
// The saved connection of this computer and the encrypted file "account.bin" that keeps it.

#include <filesystem>
#include <optional>
#include <string_view>

#include "common/secret.h"
#include "common/user_error.h"

namespace tarvo {

struct Credential {
    SecretString user_id;
    SecretString access_key_id;
    SecretString secret;
    SecretString endpoint;
    SecretString email;
    bool operator==(const Credential&) const = default;
};

struct Account {
    SecretString client_id;
    SecretString redirect_uri;
    SecretString refresh_token;
    std::optional<Credential> credential;
    bool operator==(const Account&) const = default;

    bool connected() const { return credential.has_value(); }
};

inline constexpr std::string_view ACCOUNT_FILE = "account.bin";
inline constexpr std::string_view ACCOUNT_TEMP_FILE = "account.bin.tmp";

// The compact JSON text of the file, members in record order.
SecretString serialize_account(const Account& account);
// The parser's own complaint on failure (the caller puts its message in front).
Result<Account> parse_account(std::string_view text);

// The empty account when there is no file; the file is never changed by reading it.
Result<Account> load_account(const std::filesystem::path& data_dir);
// Writes the temporary file and renames it over the old one, so the old record stays whole
// until the new one is complete on disk.
Result<void> save_account(const std::filesystem::path& data_dir, const Account& account);

}  // namespace tarvo
