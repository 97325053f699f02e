/*
 * Tests the account store, where save_account writes an Account and load_account reads it back
 * from account.bin in a given folder. The stored form is compact JSON with a fixed key order,
 * protected with protect_data and written under a temporary name that is then renamed onto
 * account.bin. The AccountStore fixture gives each test a fresh record folder and a separate
 * protection key folder. Its helpers plant or decrypt the protected file directly, so tests can
 * feed any JSON to the loader or inspect what a save wrote. A table of accepted and refused
 * documents covers parsing. Other tests cover a missing file, foreign or cut blobs, leftover
 * temporary files and system errors.
 */
#include "account/account.h"

#include <gtest/gtest.h>

#include <string>

#include "../platform/support/foreign_blob.h"
#include "../platform/support/temp_folder.h"
#include "platform/protect.h"
#include "texts/account.h"
#include "texts/system.h"

namespace tarvo {
namespace {

using test::read_bytes;
using test::TempFolder;
using test::write_bytes;

// Short form a load reports when the protected blob cannot be opened, whether it was protected for
// another user or cut short.
constexpr const char* PROTECTION_REFUSED = texts::system::PROTECT_FAILED;

// Every field is non-empty and hard to encode: quotes and backslashes, control characters, an
// embedded NUL, non-ASCII text and a full credential, so a round trip that changes any byte fails
// the comparison.
Account full_account() {
    Account account;
    account.client_id = SecretString("client \"quoted\" \\ back\\slash");
    account.redirect_uri = SecretString("http://127.0.0.1:53682/callback");
    // The length 18 is passed because the literal holds a NUL: "ctl" (3), seven control bytes, "
    // end" (4), the NUL and "nul" (3) make 18. Building from the plain C string would stop at the
    // NUL and drop the last four bytes.
    account.refresh_token = SecretString(std::string_view("ctl\x01\x1f\n\r\t\b\f end\0nul", 18));
    account.credential = Credential{SecretString("0123456789abcdef0123456789ABCDEF-000"),
                                    SecretString("ffffffff-ffff-ffff-ffff-ffffffffffff"),
                                    SecretString("s3cr3t/+=\"\\"),
                                    SecretString("http://127.0.0.1:8787/api/files/s3"),
                                    SecretString("joão.ção@exemplo.com.br ☃ 😀")};
    return account;
}

// SetUp hands keys_'s path to use_private_protection_key before any test body runs, so every
// protect_data and unprotect_data call in a test comes after it. keys_ and folder_ are separate
// folders, so the key files never sit beside account.bin.
class AccountStore : public ::testing::Test {
  protected:
    void SetUp() override { test::use_private_protection_key(keys_.path()); }

    // The record file load_account and save_account use inside folder_.
    std::filesystem::path file() const { return folder_.path() / "account.bin"; }
    // The name a save writes before renaming. Tests check it is gone after saves and loads, and
    // they plant stale or partial copies of it.
    std::filesystem::path temp_file() const { return folder_.path() / "account.bin.tmp"; }

    // Protects raw JSON the way the store would, bypassing serialize_account, so reordered,
    // duplicated or malformed documents reach load_account. value() throws if protection fails,
    // which fails the test.
    void write_plain(std::string_view json) {
        write_bytes(file(), protect_data(as_bytes(json)).value());
    }
    // Reverse of write_plain: the exact JSON text the last save produced, for byte comparisons.
    std::string decrypted_file() {
        auto plain = unprotect_data(read_bytes(file())).value();
        return std::string(as_text(plain));
    }

    TempFolder keys_;
    TempFolder folder_;
};

// A missing file is the first-run case. The load succeeds with a default Account instead of an
// error, and it must not create the file as a side effect.
TEST_F(AccountStore, MissingFileGivesTheEmptyAccountAndCreatesNothing) {
    auto account = load_account(folder_.path());
    ASSERT_TRUE(account) << account.error().full_form();
    EXPECT_EQ(*account, Account{});
    EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(AccountStore, RoundTripKeepsEveryTextByteForByte) {
    // Two passes, so both the object form and the null form of credential survive. The second pass
    // also overwrites the file the first one wrote.
    for (bool with_credential : {true, false}) {
        Account saved = full_account();
        if (!with_credential) saved.credential.reset();
        ASSERT_TRUE(save_account(folder_.path(), saved));
        auto loaded = load_account(folder_.path());
        ASSERT_TRUE(loaded) << loaded.error().full_form();
        EXPECT_EQ(*loaded, saved);
        // The temporary file must have been renamed away, not left beside the record.
        EXPECT_FALSE(std::filesystem::exists(temp_file()));
    }
}

TEST_F(AccountStore, EmptyAccountIsTheCompact71ByteRecord) {
    const std::string expected =
        R"({"client_id":"","redirect_uri":"","refresh_token":"","credential":null})";
    // Checks the literal itself, so a stray space in it fails here and not as a confusing mismatch
    // further down.
    ASSERT_EQ(expected.size(), 71u);
    // No whitespace, and an absent credential is written as null. The saved file decrypts to these
    // same 71 bytes.
    EXPECT_EQ(serialize_account(Account{}).view(), expected);
    ASSERT_TRUE(save_account(folder_.path(), Account{}));
    EXPECT_EQ(decrypted_file(), expected);
}

TEST_F(AccountStore, FileIsEncryptedAndFieldsKeepTheirOrder) {
    ASSERT_TRUE(save_account(folder_.path(), full_account()));
    auto raw = read_bytes(file());
    // The secret must not appear in clear in the raw file, which shows the bytes on disk went
    // through protection.
    EXPECT_EQ(std::string(raw.begin(), raw.end()).find("s3cr3t"), std::string::npos);
    std::string text = decrypted_file();
    std::vector<std::size_t> positions;
    // The first position of each key must rise in this order: the four top-level keys, then the
    // five credential keys inside the credential object.
    for (auto key : {"\"client_id\"", "\"redirect_uri\"", "\"refresh_token\"", "\"credential\"",
                     "\"userId\"", "\"accessKeyId\"", "\"secret\"", "\"endpoint\"", "\"email\""})
        positions.push_back(text.find(key));
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end())) << text;
    // The whole record is a single line.
    EXPECT_EQ(text.find('\n'), std::string::npos);
}

// Unknown keys, even nested ones, are skipped on load. Account has no place to keep them, so the
// next save writes only the four known keys, in their fixed order and no longer in the file's
// order.
TEST_F(AccountStore, UnknownKeysLoadAndAreGoneAfterTheNextSave) {
    write_plain(R"({"extra":{"deep":[1,2]},"refresh_token":"t","credential":null,)"
                R"("redirect_uri":"r","client_id":"c","more":true})");
    auto loaded = load_account(folder_.path());
    ASSERT_TRUE(loaded) << loaded.error().full_form();
    EXPECT_EQ(loaded->client_id, "c");
    EXPECT_EQ(loaded->redirect_uri, "r");
    EXPECT_EQ(loaded->refresh_token, "t");
    ASSERT_TRUE(save_account(folder_.path(), *loaded));
    EXPECT_EQ(decrypted_file(),
              R"({"client_id":"c","redirect_uri":"r","refresh_token":"t","credential":null})");
}

// One row of the parse table: the document planted in the file and whether load_account must
// accept it. PrintTo makes gtest show the row's name instead of the JSON.
struct ParseCase {
    const char* name;
    std::string json;
    bool accepted;
    friend void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }
};

// A complete credential object, reused to build the duplicate-credential case.
const std::string CREDENTIAL =
    R"({"userId":"u","accessKeyId":"a","secret":"s","endpoint":"e","email":"m"})";

// Wraps any credential value (an object, null or a wrong type) in an otherwise valid top-level
// object, so a case varies only the credential.
std::string with_credential(const std::string& credential) {
    return R"({"client_id":"c","redirect_uri":"r","refresh_token":"t","credential":)" + credential +
           "}";
}

// Parameterised over ParseCase while keeping AccountStore's folders and key setup.
class AccountReading : public AccountStore, public ::testing::WithParamInterface<ParseCase> {};

TEST_P(AccountReading, AcceptsOrRefusesAndNeverTouchesTheFile) {
    write_plain(GetParam().json);
    // A load must never rewrite or repair the file, even one it refuses, so its bytes are compared
    // before and after.
    auto before = read_bytes(file());
    auto loaded = load_account(folder_.path());
    EXPECT_EQ(read_bytes(file()), before);
    EXPECT_FALSE(std::filesystem::exists(temp_file()));
    if (GetParam().accepted) {
        EXPECT_TRUE(loaded) << loaded.error().full_form();
        return;
    }
    // A refusal always reports RECOVERY_FAILED as its short form. The parser's own message is kept
    // as a cause further down the chain, hence at least two links.
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().short_form(), texts::account::RECOVERY_FAILED);
    EXPECT_GE(loaded.error().chain().size(), 2u) << "the parser's complaint comes as the cause";
}

// Accepted rows: keys in any order at both levels, no credential key at all, unknown keys and
// trailing whitespace. Refused rows: each missing required key, duplicates at any level (unknown
// keys included), wrong JSON types, anything but whitespace after the object, a top-level array,
// empty input and a cut-off document.
INSTANTIATE_TEST_SUITE_P(
    Cases, AccountReading,
    ::testing::Values(
        ParseCase{"KeysInAnyOrder",
                  R"({"credential":null,"refresh_token":"t","client_id":"c","redirect_uri":"r"})",
                  true},
        ParseCase{"CredentialAbsent", R"({"client_id":"c","redirect_uri":"r","refresh_token":"t"})",
                  true},
        ParseCase{
            "CredentialKeysInAnyOrderWithUnknown",
            with_credential(
                R"({"email":"m","x":[],"endpoint":"e","secret":"s","accessKeyId":"a","userId":"u"})"),
            true},
        ParseCase{"WhiteSpaceAfterTheObject", with_credential("null") + " \r\n\t ", true},
        ParseCase{"MissingClientId",
                  R"({"redirect_uri":"r","refresh_token":"t","credential":null})", false},
        ParseCase{"MissingRedirectUri",
                  R"({"client_id":"c","refresh_token":"t","credential":null})", false},
        ParseCase{"MissingRefreshToken",
                  R"({"client_id":"c","redirect_uri":"r","credential":null})", false},
        ParseCase{
            "CredentialMissingEmail",
            with_credential(R"({"userId":"u","accessKeyId":"a","secret":"s","endpoint":"e"})"),
            false},
        ParseCase{"CredentialMissingSecret",
                  with_credential(R"({"userId":"u","accessKeyId":"a","endpoint":"e","email":"m"})"),
                  false},
        ParseCase{"DuplicateTopLevelKey",
                  R"({"client_id":"c","client_id":"d","redirect_uri":"r","refresh_token":"t"})",
                  false},
        ParseCase{"DuplicateUnknownKey",
                  R"({"client_id":"c","x":1,"x":2,"redirect_uri":"r","refresh_token":"t"})", false},
        ParseCase{
            "DuplicateCredentialKey",
            with_credential(
                R"({"userId":"u","userId":"v","accessKeyId":"a","secret":"s","endpoint":"e","email":"m"})"),
            false},
        ParseCase{"DuplicateCredential", with_credential(CREDENTIAL + R"(,"credential":null)"),
                  false},
        ParseCase{"NumberForText", R"({"client_id":1,"redirect_uri":"r","refresh_token":"t"})",
                  false},
        ParseCase{"NullForText", R"({"client_id":"c","redirect_uri":"r","refresh_token":null})",
                  false},
        ParseCase{"TextForCredential", with_credential(R"("none")"), false},
        ParseCase{"ArrayForCredential", with_credential("[]"), false},
        ParseCase{"FalseForCredential", with_credential("false"), false},
        ParseCase{"NumberInCredential",
                  with_credential(
                      R"({"userId":"u","accessKeyId":"a","secret":7,"endpoint":"e","email":"m"})"),
                  false},
        ParseCase{"TextAfterTheObject", with_credential("null") + " x", false},
        ParseCase{"SecondObject", with_credential("null") + "{}", false},
        ParseCase{"ArrayAtTop", R"([{"client_id":"c","redirect_uri":"r","refresh_token":"t"}])",
                  false},
        ParseCase{"Empty", "", false},
        ParseCase{"Truncated", R"({"client_id":"c","redirect_uri":"r")", false}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// protect_for_another_user gives a blob this user's key cannot open. The load fails at the
// protection step, not the parser, and the foreign file is left byte for byte.
TEST_F(AccountStore, BlobOfAnotherUserIsRefusedWithTheProtectionMessage) {
    auto blob = test::protect_for_another_user(as_bytes(serialize_account(full_account()).view()));
    ASSERT_FALSE(blob.empty());
    write_bytes(file(), blob);
    auto loaded = load_account(folder_.path());
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().short_form(), PROTECTION_REFUSED);
    EXPECT_EQ(read_bytes(file()), blob);
}

// Dropping the last byte breaks the protected blob. The refusal comes from the protection step,
// and the damaged file is kept as it was so nothing is lost.
TEST_F(AccountStore, DamagedBlobIsRefusedAndLeftAsItWas) {
    ASSERT_TRUE(save_account(folder_.path(), full_account()));
    auto blob = read_bytes(file());
    blob.resize(blob.size() - 1);
    write_bytes(file(), blob);
    auto loaded = load_account(folder_.path());
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().short_form(), PROTECTION_REFUSED);
    EXPECT_EQ(read_bytes(file()), blob);
}

// A leftover 5000-byte temporary file must neither block the next save nor leak into it: it is
// overwritten, renamed, and the loaded record is the new one.
TEST_F(AccountStore, StaleTemporaryFileIsOverwrittenByTheNextSave) {
    write_bytes(temp_file(), std::vector<std::uint8_t>(5000, 0xAB));
    ASSERT_TRUE(save_account(folder_.path(), full_account()));
    EXPECT_FALSE(std::filesystem::exists(temp_file()));
    auto loaded = load_account(folder_.path());
    ASSERT_TRUE(loaded) << loaded.error().full_form();
    EXPECT_EQ(*loaded, full_account());
}

// Stands for a save that wrote the temporary file but never renamed it. The loop plants first the
// whole protected record and then half of it.
TEST_F(AccountStore, CrashBetweenWriteAndRenameLeavesTheOldRecordReadable) {
    Account old_record = full_account();
    ASSERT_TRUE(save_account(folder_.path(), old_record));
    Account newer;
    newer.client_id = SecretString("newer");
    auto complete = protect_data(as_bytes(serialize_account(newer).view())).value();
    // A complete temporary file and a cut-off one: neither is looked at until renamed.
    for (std::size_t kept : {complete.size(), complete.size() / 2}) {
        // Copies the first `kept` bytes: for a record of 400 bytes, 400 and then 200. The loader
        // must return old_record both times.
        write_bytes(temp_file(),
                    std::vector<std::uint8_t>(complete.begin(), complete.begin() + kept));
        auto loaded = load_account(folder_.path());
        ASSERT_TRUE(loaded) << loaded.error().full_form();
        EXPECT_EQ(*loaded, old_record);
    }
}

// A non-empty directory at account.bin makes the final rename fail. The error carries the system
// error code, and the directory and its content are left in place.
TEST_F(AccountStore, FailedRenameLeavesTheTargetAndReportsTheSystemError) {
    std::filesystem::create_directories(file() / "inside");
    auto saved = save_account(folder_.path(), full_account());
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().full_form().find("(os error "), std::string::npos)
        << saved.error().full_form();
    EXPECT_TRUE(std::filesystem::is_directory(file() / "inside"));
}

// A directory where the file should be cannot be read. Unlike a missing file, this must fail with
// the system error and must not fall back to the empty account.
TEST_F(AccountStore, UnreadableFileIsASystemErrorNotAnEmptyAccount) {
    std::filesystem::create_directories(file());
    auto loaded = load_account(folder_.path());
    ASSERT_FALSE(loaded);
    EXPECT_NE(loaded.error().full_form().find("(os error "), std::string::npos)
        << loaded.error().full_form();
    EXPECT_TRUE(std::filesystem::is_directory(file()));
}

}  // namespace
}  // namespace tarvo
