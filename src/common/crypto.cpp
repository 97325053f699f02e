/*
 * Computes SHA-256, MD5 and HMAC-SHA256 digests and checks Ed25519 signatures through libgcrypt,
 * initialized by each entry point through ensure_gcrypt. The streaming Sha256 keeps a digest
 * handle in a State that closes it when destroyed, so update may run any number of times before
 * finish reads the digest. Signature checks refuse wrong sizes and a non-canonical S before
 * libgcrypt sees the values.
 */
#include "common/crypto.h"

#include <limits>

#include <gcrypt.h>

#include <cstring>
#include <mutex>

namespace tarvo {
namespace {

// libgcrypt must be initialized before first use; call_once runs the version check and ends
// initialization exactly once, even when several threads hash at the same time.
void ensure_gcrypt() {
    static std::once_flag once;
    std::call_once(once, [] {
        gcry_check_version(nullptr);
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    });
}

// The group order L of edwards25519, little-endian.
constexpr std::array<std::uint8_t, 32> ED25519_ORDER = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// Compares the little-endian scalar with L from its most significant byte (index 31) downward; the
// first differing byte decides, so S is canonical only when strictly below L.
bool scalar_is_canonical(std::span<const std::uint8_t> s) {
    for (int i = 31; i >= 0; --i) {
        if (s[i] < ED25519_ORDER[i]) return true;
        if (s[i] > ED25519_ORDER[i]) return false;
    }
    return false;  // equal to L
}

struct SexpDeleter {
    void operator()(gcry_sexp_t s) const { gcry_sexp_release(s); }
};
using Sexp = std::unique_ptr<std::remove_pointer_t<gcry_sexp_t>, SexpDeleter>;

}  // namespace

Sha256Digest sha256(std::span<const std::uint8_t> data) {
    ensure_gcrypt();
    Sha256Digest out{};
    gcry_md_hash_buffer(GCRY_MD_SHA256, out.data(), data.data(), data.size());
    return out;
}

Md5Digest md5(std::span<const std::uint8_t> data) {
    ensure_gcrypt();
    Md5Digest out{};
    gcry_md_hash_buffer(GCRY_MD_MD5, out.data(), data.data(), data.size());
    return out;
}

struct Sha256::State {
    gcry_md_hd_t handle = nullptr;
    ~State() {
        if (handle) gcry_md_close(handle);
    }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    ensure_gcrypt();
    gcry_md_open(&state_->handle, GCRY_MD_SHA256, 0);
}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::uint8_t> data) {
    gcry_md_write(state_->handle, data.data(), data.size());
}

// gcry_md_read returns a pointer into the handle, so the 32 bytes are copied out before State
// closes it.
Sha256Digest Sha256::finish() {
    Sha256Digest out{};
    std::memcpy(out.data(), gcry_md_read(state_->handle, GCRY_MD_SHA256), out.size());
    return out;
}

Sha256Digest hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
    ensure_gcrypt();
    gcry_md_hd_t handle = nullptr;
    gcry_md_open(&handle, GCRY_MD_SHA256, GCRY_MD_FLAG_HMAC);
    gcry_md_setkey(handle, key.data(), key.size());
    gcry_md_write(handle, data.data(), data.size());
    Sha256Digest out{};
    std::memcpy(out.data(), gcry_md_read(handle, GCRY_MD_SHA256), out.size());
    gcry_md_close(handle);
    return out;
}

bool ed25519_verify(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t> signature) {
    if (public_key.size() != ED25519_PUBLIC_KEY_SIZE || signature.size() != ED25519_SIGNATURE_SIZE)
        return false;
    // The signature is R (first 32 bytes) then S (last 32); only S is a scalar, and one at or
    // above L is refused here.
    if (!scalar_is_canonical(signature.subspan(32))) return false;
    // libgcrypt takes the length as an int: a longer message would be cut short.
    if (message.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return false;
    ensure_gcrypt();
    gcry_sexp_t raw = nullptr;
    if (gcry_sexp_build(&raw, nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                        static_cast<int>(public_key.size()), public_key.data()) != 0)
        return false;
    // Each S-expression is owned by a Sexp as soon as it is built, so returning after a later
    // build fails still releases the earlier ones.
    Sexp key(raw);
    if (gcry_sexp_build(&raw, nullptr, "(sig-val (eddsa (r %b) (s %b)))", 32, signature.data(), 32,
                        signature.data() + 32) != 0)
        return false;
    Sexp sig(raw);
    if (gcry_sexp_build(&raw, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                        static_cast<int>(message.size()), message.data()) != 0)
        return false;
    Sexp data(raw);
    // gcry_pk_verify returns 0 only for a good signature; any error code, a point that does not
    // decode included, gives false.
    return gcry_pk_verify(sig.get(), data.get(), key.get()) == 0;
}

}  // namespace tarvo
