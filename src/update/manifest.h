#pragma once
// The signed release manifest: its strict JSON form, its checks and the version it names.

#include <compare>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/user_error.h"

namespace tarvo {

inline constexpr std::uint64_t MAX_INSTALLER_SIZE = 104'857'600;
inline constexpr std::size_t MANIFEST_LIMIT = 16'384;

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    auto operator<=>(const Version&) const = default;
};

// Three decimal numbers joined by "."; no sign, no leading zero unless the part is "0".
// "Versão inválida" for any other shape; a part above 2^64 - 1 fails with the number's error.
Result<Version> parse_version(std::string_view text);

struct Manifest {
    std::string version;
    std::string sha256;
    std::uint64_t size = 0;
    std::string signature;
    bool operator==(const Manifest&) const = default;
};

// Exactly the four members with their JSON types; a repeated or unknown member is refused.
Result<Manifest> parse_manifest(std::span<const std::uint8_t> bytes);

// Compact JSON, members in the order version, sha256, size, signature.
Result<std::string> manifest_json(const Manifest& manifest);

// The bytes the signature covers: version, sha256 and size, each followed by a line feed.
std::string signed_message(const Manifest& manifest);

// Form, then signature under `public_key_hex` (64 hex digits); the first failure wins. Returns
// the parsed version.
Result<Version> validate_manifest(const Manifest& manifest, std::string_view public_key_hex);

}  // namespace tarvo
