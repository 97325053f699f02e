/*
 * Parses, writes and checks the signed release manifest. parse_manifest accepts a strict JSON
 * object of exactly four members, and manifest_json writes them back in a fixed order.
 * signed_message builds the bytes the signature covers. validate_manifest checks the version's
 * shape, the digest, the size bound and then the Ed25519 signature, and returns the parsed
 * Version.
 */
#include "update/manifest.h"

#include <charconv>
#include <vector>

#include "common/ascii.h"
#include "common/crypto.h"
#include "common/encoding.h"
#include "common/json.h"
#include "texts/parse.h"
#include "texts/update.h"

namespace tarvo {
namespace {

// This list is quoted in the unknown-member error.
constexpr std::string_view MEMBERS = R"("version", "sha256", "size", "signature")";

// `text` is known to be digits only.
Result<std::uint64_t> version_part(std::string_view text) {
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc::result_out_of_range) return fail(texts::parse::number_too_large(64, text));
    if (ec != std::errc() || end != text.data() + text.size())
        return fail(texts::update::VERSION_INVALID);
    return value;
}

// A digest must be exactly 64 characters, each a lower-case hex digit; an upper-case digest is
// refused.
bool is_lower_hex_digest(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!is_lower_hex_digit(c)) return false;
    return true;
}

}  // namespace

// Every '.' splits, with empty parts kept. So "1..2" gives three parts with an empty middle,
// refused for being empty, and "1.2" gives two. "1.20.3" becomes {1, 20, 3}, while "01.2.3" fails
// the leading-zero rule.
Result<Version> parse_version(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = text.find('.', start);
        // With no '.' left, npos as the count takes the rest of the text.
        parts.push_back(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (parts.size() != 3) return fail(texts::update::VERSION_INVALID);
    // Every part's shape first, so that a malformed text never reads as a number error.
    for (auto part : parts) {
        if (part.empty() || (part.size() > 1 && part.front() == '0'))
            return fail(texts::update::VERSION_INVALID);
        for (char c : part)
            if (!is_ascii_digit(c)) return fail(texts::update::VERSION_INVALID);
    }
    Version version;
    // The three parts fill major, minor and patch in order through these pointers.
    std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        auto value = version_part(parts[i]);
        if (!value) return std::unexpected(value.error());
        *fields[i] = *value;
    }
    return version;
}

Result<Manifest> parse_manifest(std::span<const std::uint8_t> bytes) {
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    auto json = parse_json_strict(text);
    if (!json) return std::unexpected(json.error());
    if (!json->is_object())
        return fail(texts::parse::JSON_INVALID, UserError(texts::parse::JSON_NOT_OBJECT));
    // Every key is checked before any value is read, so an unknown member is reported even when a
    // known member also has the wrong type.
    for (auto it = json->begin(); it != json->end(); ++it) {
        const std::string& name = it.key();
        if (name != "version" && name != "sha256" && name != "size" && name != "signature")
            return fail(texts::parse::JSON_INVALID,
                        UserError(texts::parse::member_unknown_expected(name, MEMBERS)));
    }
    Manifest manifest;
    // Each member is read with its own type, and the first one that is missing or wrongly typed
    // ends the parse.
    auto version = json_string(*json, "version");
    if (!version) return fail(texts::parse::JSON_INVALID, version.error());
    auto sha = json_string(*json, "sha256");
    if (!sha) return fail(texts::parse::JSON_INVALID, sha.error());
    auto size = json_u64(*json, "size");
    if (!size) return fail(texts::parse::JSON_INVALID, size.error());
    auto signature = json_string(*json, "signature");
    if (!signature) return fail(texts::parse::JSON_INVALID, signature.error());
    manifest.version = std::move(*version);
    manifest.sha256 = std::move(*sha);
    manifest.size = *size;
    manifest.signature = std::move(*signature);
    return manifest;
}

Result<std::string> manifest_json(const Manifest& manifest) {
    OrderedJson json = OrderedJson::object();
    json["version"] = manifest.version;
    json["sha256"] = manifest.sha256;
    json["size"] = manifest.size;
    json["signature"] = manifest.signature;
    return json_write(json);
}

std::string signed_message(const Manifest& manifest) {
    // For example, version "1.2.3" with size 100 gives "1.2.3\n" + sha256 + "\n100\n". The
    // signature member itself is not covered.
    return manifest.version + "\n" + manifest.sha256 + "\n" + std::to_string(manifest.size) + "\n";
}

Result<Version> validate_manifest(const Manifest& manifest, std::string_view public_key_hex) {
    auto version = parse_version(manifest.version);
    // The form checks come before any decoding, so a bad version, digest or size never reports as
    // a signature error.
    if (!version) return version;
    if (!is_lower_hex_digest(manifest.sha256)) return fail(texts::update::HASH_INVALID);
    // The size must be 1 to MAX_INSTALLER_SIZE bytes, inclusive.
    if (manifest.size == 0 || manifest.size > MAX_INSTALLER_SIZE)
        return fail(texts::update::INSTALLER_SIZE_INVALID);
    const std::string message = signed_message(manifest);
    auto signature = base64_decode(manifest.signature);
    // A signature that is not valid base64 returns the decoder's own error, not SIGNATURE_INVALID.
    if (!signature) return std::unexpected(signature.error());
    auto key = hex_decode(public_key_hex);
    // A key that is not hex or has the wrong length, a signature of the wrong length and a failed
    // verification all give the same SIGNATURE_INVALID. The lengths are checked before
    // ed25519_verify is reached.
    if (!key || key->size() != ED25519_PUBLIC_KEY_SIZE ||
        signature->size() != ED25519_SIGNATURE_SIZE ||
        !ed25519_verify(*key, as_bytes(message), *signature))
        return fail(texts::update::SIGNATURE_INVALID);
    return version;
}

}  // namespace tarvo
