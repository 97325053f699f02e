// Stand-in for the Windows data protection: AES-256-GCM under a random key that belongs to the
// user (a 0600 file in the user's configuration folder). A blob made under another key fails
// its tag check, as a blob of another Windows user fails there.

#include "platform/protect.h"

#include <fcntl.h>
#include <gcrypt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <mutex>
#include <string>

#include "platform/random.h"
#include "platform/environment.h"
#include "posix/system_error.h"
#include "texts/system.h"

namespace tarvo {
namespace {

// The blob layout is nonce, ciphertext, tag. The ciphertext is as long as the plain data, so 100
// plain bytes make a 12 + 100 + 16 = 128-byte blob.
constexpr std::size_t KEY_SIZE = 32;
constexpr std::size_t NONCE_SIZE = 12;
constexpr std::size_t TAG_SIZE = 16;

void ensure_gcrypt() {
    static std::once_flag once;
    // The setup runs once per process. If libgcrypt was already initialized elsewhere, its
    // settings are left alone.
    std::call_once(once, [] {
        if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) return;
        // The version check must come before the other control calls, since it initializes the
        // library.
        gcry_check_version(nullptr);
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    });
}

// Every failure of protection is reported under the same PROTECT_FAILED text, with the cause
// attached.
std::unexpected<UserError> refused(UserError cause) {
    return fail(texts::system::PROTECT_FAILED, std::move(cause));
}

UserError gcrypt_error(gcry_error_t error) {
    return UserError(gcry_strerror(error));
}

// XDG_CONFIG_HOME wins over HOME/.config. With neither variable set there is no folder and
// protection fails.
Result<std::filesystem::path> key_folder() {
    if (auto config = non_empty_environment_text("XDG_CONFIG_HOME"))
        return std::filesystem::path(*config) / "tarvo-drive";
    if (auto home = non_empty_environment_text("HOME"))
        return std::filesystem::path(*home) / ".config" / "tarvo-drive";
    return std::unexpected(UserError(texts::system::CONFIG_FOLDER_UNKNOWN));
}

Result<SecretBytes> read_key(const std::filesystem::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_posix_error());
    // One byte more than a key is read, so an overlong file shows up as damaged instead of being
    // cut short. A 32-byte file passes; a 40-byte file fills 33 and is refused; a shorter file, or
    // one whose read fails, is also refused.
    SecretBytes key(KEY_SIZE + 1);
    std::size_t filled = 0;
    while (filled < key.size()) {
        ssize_t got = ::read(fd, key.data() + filled, key.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        filled += static_cast<std::size_t>(got);
    }
    ::close(fd);
    if (filled != KEY_SIZE) return std::unexpected(UserError(texts::system::KEY_DAMAGED));
    // This drops the spare byte that was only there to detect an overlong file.
    key.resize(KEY_SIZE);
    return key;
}

// The key is written under a name of its own and linked into place, so a racing start or a
// crash never leaves a partial key behind.
Result<SecretBytes> create_key(const std::filesystem::path& folder,
                               const std::filesystem::path& file) {
    SecretBytes key(KEY_SIZE);
    if (auto filled = os_random_bytes(key); !filled) return std::unexpected(filled.error());
    auto suffix = random_token();
    if (!suffix) return std::unexpected(suffix.error());
    // The random suffix keeps drafts from racing starts apart, and O_EXCL below refuses an
    // existing name.
    const auto draft = folder / ("protection.key." + *suffix);
    int fd = ::open(draft.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(last_posix_error());
    bool written =
        ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
    UserError write_error = last_posix_error();
    // A failing close also counts as a failed write, because the key must be on disk before it is
    // linked.
    written = (::close(fd) == 0) && written;
    if (!written) {
        ::unlink(draft.c_str());
        return std::unexpected(std::move(write_error));
    }
    // link does not replace an existing name. EEXIST therefore means another start placed its key
    // first; that key is read and used, so both processes share one key. The draft is removed
    // whether or not the link succeeds.
    int linked = ::link(draft.c_str(), file.c_str());
    int link_errno = errno;
    ::unlink(draft.c_str());
    if (linked == 0) return key;
    if (link_errno == EEXIST) return read_key(file);
    return std::unexpected(posix_error(link_errno));
}

Result<SecretBytes> user_key() {
    auto folder = key_folder();
    if (!folder) return std::unexpected(folder.error());
    std::error_code error;
    std::filesystem::create_directories(folder->parent_path(), error);
    if (error) return std::unexpected(posix_error(error.value()));
    if (::mkdir(folder->c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(last_posix_error());
    const auto file = *folder / "protection.key";
    auto key = read_key(file);
    // A key is created only when the file is absent (ENOENT). A damaged or unreadable key returns
    // its error instead of being replaced, since a new key would make every earlier blob fail its
    // tag check.
    if (key || ::access(file.c_str(), F_OK) == 0 || errno != ENOENT) return key;
    return create_key(*folder, file);
}

// Owns the libgcrypt handle so it is closed on every return path, including the failed steps in
// open_cipher.
struct Cipher {
    gcry_cipher_hd_t handle = nullptr;
    ~Cipher() {
        if (handle) gcry_cipher_close(handle);
    }
};

Result<void> open_cipher(Cipher& cipher, const SecretBytes& key,
                         std::span<const std::uint8_t> nonce) {
    ensure_gcrypt();
    gcry_error_t error =
        gcry_cipher_open(&cipher.handle, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_GCM, 0);
    // Each step runs only if the one before succeeded. A handle that was opened is still closed by
    // Cipher.
    if (!error) error = gcry_cipher_setkey(cipher.handle, key.data(), key.size());
    if (!error) error = gcry_cipher_setiv(cipher.handle, nonce.data(), nonce.size());
    if (error) return std::unexpected(gcrypt_error(error));
    return {};
}

bool too_large(std::size_t size) {
    // Sizes above 4294967295 bytes are refused on both sides.
    return size > std::numeric_limits<std::uint32_t>::max();
}

}  // namespace

Result<std::vector<std::uint8_t>> protect_data(std::span<const std::uint8_t> plain) {
    if (too_large(plain.size())) return fail(texts::system::CREDENTIAL_TOO_LARGE);
    auto key = user_key();
    if (!key) return refused(key.error());
    std::vector<std::uint8_t> blob(NONCE_SIZE + plain.size() + TAG_SIZE);
    // Each call draws a fresh nonce and stores it in front of the ciphertext, so the same data
    // protected twice gives different blobs.
    if (auto filled = os_random_bytes(std::span(blob).first(NONCE_SIZE)); !filled)
        return refused(filled.error());
    Cipher cipher;
    if (auto opened = open_cipher(cipher, *key, std::span(blob).first(NONCE_SIZE)); !opened)
        return refused(opened.error());
    // gcry_cipher_final marks the single encrypt call below as the last data, so the tag can be
    // taken afterwards.
    gcry_error_t error = gcry_cipher_final(cipher.handle);
    if (!error)
        error = gcry_cipher_encrypt(cipher.handle, blob.data() + NONCE_SIZE, plain.size(),
                                    plain.data(), plain.size());
    if (!error)
        error =
            gcry_cipher_gettag(cipher.handle, blob.data() + NONCE_SIZE + plain.size(), TAG_SIZE);
    if (error) return refused(gcrypt_error(error));
    return blob;
}

Result<SecretBytes> unprotect_data(std::span<const std::uint8_t> blob) {
    if (too_large(blob.size())) return fail(texts::system::CREDENTIAL_TOO_LARGE);
    // A blob needs at least 28 bytes for the nonce and the tag; exactly 28 bytes decodes to empty
    // data.
    if (blob.size() < NONCE_SIZE + TAG_SIZE)
        return refused(UserError(texts::system::PROTECTED_DATA_INCOMPLETE));
    auto key = user_key();
    if (!key) return refused(key.error());
    const std::size_t length = blob.size() - NONCE_SIZE - TAG_SIZE;
    Cipher cipher;
    if (auto opened = open_cipher(cipher, *key, blob.first(NONCE_SIZE)); !opened)
        return refused(opened.error());
    SecretBytes plain(length);
    gcry_error_t error = gcry_cipher_final(cipher.handle);
    if (!error)
        error = gcry_cipher_decrypt(cipher.handle, plain.data(), length, blob.data() + NONCE_SIZE,
                                    length);
    if (!error)
        error = gcry_cipher_checktag(cipher.handle, blob.data() + NONCE_SIZE + length, TAG_SIZE);
    // Decryption writes the plain bytes before the tag is checked, so on a mismatch they are wiped
    // before returning.
    if (error) {
        secure_wipe(plain.data(), plain.size());
        return refused(gcrypt_error(error));
    }
    return plain;
}

}  // namespace tarvo
