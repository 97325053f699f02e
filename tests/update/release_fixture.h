/*
 * Gives the update tests two things: releases signed with a fixed Ed25519 key through libgcrypt,
 * and an HTTP client answered from a table. options() hands the code under test an UpdateOptions
 * with the test public key, the version, and a factory that records the settings it receives and
 * returns a Client bound to this ScriptedHttp. Client::send logs each URL and turns a table entry
 * into a Response. Each Response::read records the buffer size and how far into the body the
 * reader was prepared to go. Clients and responses hold references to their ScriptedHttp, so it
 * must outlive them.
 */
#pragma once
// Signed releases and a scripted HTTP transport for the update tests.

#include <gcrypt.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/crypto.h"
#include "common/encoding.h"
#include "net/http_client.h"
#include "texts/net.h"
#include "update/update.h"

namespace tarvo::test {

// RFC 8032, test 1: a key pair anyone can sign with, which is exactly what tests need.
inline constexpr std::string_view TEST_SECRET_KEY =
    "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
// Pairs with TEST_SECRET_KEY. options() passes it on, so manifests signed by sign() verify under
// it.
inline constexpr std::string_view TEST_PUBLIC_KEY =
    "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

// Builds an EdDSA private key from the two hex keys and signs the message as given (eddsa flag,
// SHA-512), then concatenates the signature's r and s values.
inline std::vector<std::uint8_t> ed25519_sign(std::string_view message,
                                              std::string_view secret_hex = TEST_SECRET_KEY,
                                              std::string_view public_hex = TEST_PUBLIC_KEY) {
    auto secret = hex_decode(secret_hex).value();
    auto pub = hex_decode(public_hex).value();
    gcry_sexp_t key = nullptr;
    gcry_sexp_t data = nullptr;
    gcry_sexp_t signature = nullptr;
    gcry_sexp_build(
        &key, nullptr, "(private-key (ecc (curve Ed25519) (flags eddsa) (q %b) (d %b)))",
        static_cast<int>(pub.size()), pub.data(), static_cast<int>(secret.size()), secret.data());
    gcry_sexp_build(&data, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                    static_cast<int>(message.size()), message.data());
    gcry_pk_sign(&signature, data, key);
    std::vector<std::uint8_t> out;
    // r first, then s, which is the order the two halves take in an Ed25519 signature.
    for (const char* part : {"r", "s"}) {
        gcry_sexp_t found = gcry_sexp_find_token(signature, part, 0);
        std::size_t length = 0;
        const char* bytes = gcry_sexp_nth_data(found, 1, &length);
        out.insert(out.end(), bytes, bytes + length);
        gcry_sexp_release(found);
    }
    gcry_sexp_release(signature);
    gcry_sexp_release(data);
    gcry_sexp_release(key);
    return out;
}

struct Release {
    Manifest manifest;
    std::vector<std::uint8_t> installer;
};

// Signs whatever signed_message takes from the manifest. Call it after setting the fields, since
// later changes to them are not covered by the signature.
inline void sign(Manifest& manifest) {
    manifest.signature = base64_encode(ed25519_sign(signed_message(manifest)));
}

// Installer bytes follow a fixed pattern of index and version length, so the same arguments always
// give the same installer and different version lengths give different bytes. For example, with
// version "0.1.4" (length 5): i=0 gives 5, and i=2 gives (262+5)&0xff = 11.
inline Release make_release(std::string version, std::size_t length = 1000) {
    Release release;
    for (std::size_t i = 0; i < length; ++i)
        release.installer.push_back(static_cast<std::uint8_t>((i * 131 + version.size()) & 0xff));
    release.manifest.version = std::move(version);
    // Hash and size are set before signing, so the signature is made over the finished manifest.
    release.manifest.sha256 = hex_encode(sha256(release.installer));
    release.manifest.size = release.installer.size();
    sign(release.manifest);
    return release;
}

// Defaults to status 200 with no body and no declared length.
struct Reply {
    int status = 200;
    std::vector<std::uint8_t> body;
    // Nothing: no declared length (as a chunked answer).
    std::optional<std::uint64_t> content_length;
};

inline std::vector<std::uint8_t> as_vector(std::string_view text) {
    return {text.begin(), text.end()};
}

// Declares the exact text length, unlike a Reply built with no length.
inline Reply json_reply(const std::string& text) {
    return Reply{200, std::vector<std::uint8_t>(text.begin(), text.end()), text.size()};
}

// Answers from a table of URLs; remembers what was asked and how much each read wanted.
class ScriptedHttp {
  public:
    // Looked up by the exact URL string. Any URL not in the table fails in send.
    std::map<std::string, Reply> replies;
    std::vector<std::string> requested;
    std::vector<std::size_t> read_sizes;
    // Per URL: the furthest byte any read asked for (bytes already delivered plus the room
    // offered), which is how far the client was willing to read the body.
    std::map<std::string, std::uint64_t> reach;
    // Holds the settings passed to the most recent client factory call, so a test can check what
    // the updater configured.
    std::optional<HttpClientSettings> settings;

    // The factory captures this, so every client it makes reports into, and reads replies from,
    // this same object.
    UpdateOptions options(std::string version = "0.1.4") {
        return {std::string(TEST_PUBLIC_KEY), std::move(version),
                [this](const HttpClientSettings& given) -> Result<std::unique_ptr<HttpClient>> {
                    settings = given;
                    return std::make_unique<Client>(*this);
                }};
    }

  private:
    class Response final : public HttpResponse {
      public:
        Response(ScriptedHttp& owner, const std::string& url, const Reply& reply,
                 std::function<bool()> abandoned)
            : owner_(owner), url_(url), body_(reply.body), abandoned_(std::move(abandoned)) {
            status = reply.status;
            content_length = reply.content_length;
        }
        // The abandon check runs before anything is recorded. Once the body is used up, n is 0 and
        // read returns 0. For example, with a body of 1000, an offset of 900 and a buffer of 4096,
        // the read copies 100 bytes and sets reach to 4996.
        Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
            // As the real clients do while a body is read.
            if (abandoned_ && abandoned_()) return fail(std::string(texts::net::ABANDONED));
            owner_.read_sizes.push_back(buffer.size());
            auto& reach = owner_.reach[url_];
            // max keeps the furthest point ever asked for, so a smaller later read never lowers
            // it.
            reach = std::max<std::uint64_t>(reach, offset_ + buffer.size());
            std::size_t n = std::min(buffer.size(), body_.size() - offset_);
            std::copy_n(body_.begin() + static_cast<std::ptrdiff_t>(offset_), n, buffer.begin());
            offset_ += n;
            return n;
        }

      private:
        ScriptedHttp& owner_;
        std::string url_;
        std::vector<std::uint8_t> body_;
        std::size_t offset_ = 0;
        std::function<bool()> abandoned_;
    };

    class Client final : public HttpClient {
      public:
        explicit Client(ScriptedHttp& owner) : owner_(owner) {}
        // The URL is logged before either failure, so requests that were abandoned or refused
        // still appear in requested.
        Result<std::unique_ptr<HttpResponse>> send(const HttpRequest& request) override {
            owner_.requested.push_back(request.url);
            if (request.abandoned && request.abandoned())
                return fail(std::string(texts::net::ABANDONED));
            auto found = owner_.replies.find(request.url);
            if (found == owner_.replies.end()) return fail("Conexão recusada");
            return std::make_unique<Response>(owner_, request.url, found->second,
                                              request.abandoned);
        }

      private:
        ScriptedHttp& owner_;
    };
};

}  // namespace tarvo::test
