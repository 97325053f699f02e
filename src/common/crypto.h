#pragma once
// SHA-256, HMAC-SHA256 and Ed25519 signature checks (libgcrypt underneath).

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "common/bytes.h"
#include "common/user_error.h"

namespace tarvo {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::span<const std::uint8_t> data);
inline Sha256Digest sha256(std::string_view text) {
    return sha256(as_bytes(text));
}

// MD5 names content, never guards it: S3 tags an object uploaded whole with its MD5.
using Md5Digest = std::array<std::uint8_t, 16>;
Md5Digest md5(std::span<const std::uint8_t> data);

// Streaming SHA-256 for data that never sits whole in memory (downloads, uploads).
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    void update(std::span<const std::uint8_t> data);
    void update(std::string_view text) { update(as_bytes(text)); }
    // Ends the computation; the object may not be updated afterwards.
    Sha256Digest finish();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

Sha256Digest hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);

inline constexpr std::size_t ED25519_PUBLIC_KEY_SIZE = 32;
inline constexpr std::size_t ED25519_SIGNATURE_SIZE = 64;

// True only for a valid RFC 8032 signature of `message` under `public_key`; a key or signature
// of the wrong size, a non-canonical S or a point that does not decode is simply not valid.
bool ed25519_verify(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t> signature);

}  // namespace tarvo
