/*
 * Turns an Account into compact JSON and back, and keeps it encrypted in the data folder. Two
 * tables pair each JSON key with a member pointer, so write_members and read_members walk the same
 * keys in the same order. serialize_account writes the three account texts, then "credential" as
 * an object of five texts or null, and parse_account reads that same shape. save_account encrypts
 * the text with protect_data and writes it through a temporary file; load_account reverses this
 * with unprotect_data.
 */
#include "account/account.h"

#include <array>
#include <utility>

#include "common/json.h"
#include "platform/files.h"
#include "platform/protect.h"
#include "texts/account.h"
#include "texts/parse.h"

namespace tarvo {
namespace {

// One table drives both writing and reading, so a key added here is both written and required when
// reading.
template <class Record>
struct Field {
    std::string_view key;
    SecretString Record::*member;
};

constexpr std::array<Field<Account>, 3> ACCOUNT_TEXTS{{
    {"client_id", &Account::client_id},
    {"redirect_uri", &Account::redirect_uri},
    {"refresh_token", &Account::refresh_token},
}};

constexpr std::array<Field<Credential>, 5> CREDENTIAL_TEXTS{{
    {"userId", &Credential::user_id},
    {"accessKeyId", &Credential::access_key_id},
    {"secret", &Credential::secret},
    {"endpoint", &Credential::endpoint},
    {"email", &Credential::email},
}};

template <class Record, std::size_t N>
void write_members(SecretString& out, const Record& record,
                   const std::array<Field<Record>, N>& fields, bool& first) {
    for (const auto& field : fields) {
        // The flag is shared by reference, so a comma goes before every member but the first:
        // three fields give {"client_id":…,"redirect_uri":…,"refresh_token":…}.
        if (!first) out.push_back(',');
        first = false;
        json_append_string(out, field.key);
        out.push_back(':');
        json_append_string(out, (record.*field.member).view());
    }
}

template <class Record, std::size_t N>
Result<void> read_members(const SecretJson& object, Record& record,
                          const std::array<Field<Record>, N>& fields) {
    for (const auto& field : fields) {
        auto text = json_secret_string(object, field.key);
        // The first key that json_secret_string cannot read ends the read with its error; members
        // already moved stay only in the caller's record, which parse_account then drops.
        if (!text) return std::unexpected(text.error());
        record.*field.member = std::move(*text);
    }
    return {};
}

}  // namespace

SecretString serialize_account(const Account& account) {
    SecretString out;
    out.reserve(128);
    out.push_back('{');
    bool first = true;
    write_members(out, account, ACCOUNT_TEXTS, first);
    // The credential key is always written, as null when there is no credential.
    out.append(",\"credential\":");
    if (!account.credential) {
        out.append("null");
    } else {
        out.push_back('{');
        bool first_of_credential = true;
        write_members(out, *account.credential, CREDENTIAL_TEXTS, first_of_credential);
        out.push_back('}');
    }
    out.push_back('}');
    return out;
}

Result<Account> parse_account(std::string_view text) {
    auto document = parse_json_strict<SecretJson>(text);
    if (!document) return std::unexpected(document.error());
    if (!document->is_object()) return fail(texts::parse::JSON_NOT_OBJECT);
    Account account;
    if (auto read = read_members(*document, account, ACCOUNT_TEXTS); !read)
        return std::unexpected(read.error());
    // A missing credential member and a null one both leave the account without a credential; any
    // other value that is not an object fails.
    if (json_has(*document, "credential")) {
        const SecretJson& value = *json_member(*document, "credential").value();
        if (value.is_object()) {
            Credential credential;
            if (auto read = read_members(value, credential, CREDENTIAL_TEXTS); !read)
                return std::unexpected(read.error());
            account.credential = std::move(credential);
        } else if (!value.is_null()) {
            return fail(texts::account::CREDENTIAL_MEMBER_INVALID);
        }
    }
    return account;
}

Result<Account> load_account(const std::filesystem::path& data_dir) {
    auto blob = read_file_if_present(data_dir / ACCOUNT_FILE);
    if (!blob) return std::unexpected(blob.error());
    // A missing file reads as an empty account, not as an error.
    if (!*blob) return Account{};
    auto plain = unprotect_data(**blob);
    if (!plain) return std::unexpected(plain.error());
    auto account = parse_account(as_text(*plain));
    if (!account) return fail(texts::account::RECOVERY_FAILED, account.error());
    return account;
}

Result<void> save_account(const std::filesystem::path& data_dir, const Account& account) {
    SecretString plain = serialize_account(account);
    auto blob = protect_data(as_bytes(plain.view()));
    // The plaintext is wiped before the error check, so it is cleared whether or not encryption
    // worked.
    plain.wipe();
    if (!blob) return std::unexpected(blob.error());
    const auto temporary = data_dir / ACCOUNT_TEMP_FILE;
    // If the temporary file cannot be written, the old account.bin is left as it was.
    if (auto written = write_file_flushed(temporary, *blob); !written) return written;
    return replace_file(temporary, data_dir / ACCOUNT_FILE);
}

}  // namespace tarvo
