/*
 * Keeps a private in-memory store of DER roots and a chain engine that takes that store as its
 * exclusive root, then checks server certificates with it. `create` loads each root and ties the
 * engine to the store. `verify` builds a chain for a certificate context, finding intermediates in
 * the store the context came with, runs the SSL server policy and then demands a trust status with
 * no error bit. `verify_der` packs DER certificates into a fresh store and hands the first one to
 * `verify`.
 */
#include "windows/winhttp_chain.h"

#include <windows.h>
// after windows.h
#include <wincrypt.h>
#include <winhttp.h>

#include <cstddef>

#include "texts/net.h"
#include "windows/system_error.h"

namespace tarvo {
namespace {

// Every trust failure shows the same user-facing text, with the system's code as its cause.
UserError chain_error(DWORD code) {
    return UserError(texts::net::CERTIFICATE_UNTRUSTED, windows_error(code));
}

}  // namespace

Result<std::shared_ptr<TrustedRoots>> TrustedRoots::create(
    const std::vector<std::vector<std::uint8_t>>& roots) {
    // `new` rather than std::make_shared, since the constructor is private and make_shared could
    // not reach it.
    std::shared_ptr<TrustedRoots> out(new TrustedRoots());
    out->store_.reset(
        CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
    TRY(check_win32(static_cast<bool>(out->store_)));
    for (const auto& der : roots) {
        // Replace-existing lets the same root appear twice in `roots` without failing; a root that
        // does not decode fails the whole creation.
        TRY(check_win32(CertAddEncodedCertificateToStore(out->store_.get(), X509_ASN_ENCODING,
                                                         der.data(), static_cast<DWORD>(der.size()),
                                                         CERT_STORE_ADD_REPLACE_EXISTING, nullptr),
                        texts::net::ROOT_CERTIFICATE_INVALID));
    }
    CERT_CHAIN_ENGINE_CONFIG config{};
    // Wine refuses the full structure; up to hExclusiveRoot is all we need.
    config.cbSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, dwExclusiveFlags);
    config.hExclusiveRoot = out->store_.get();
    // No fetching of certificates or revocation lists over the network while verifying.
    config.dwFlags = CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL;
    TRY(check_win32(CertCreateCertificateChainEngine(&config, out->engine_.put())));
    return out;
}

Result<void> TrustedRoots::verify(const void* server_certificate) const {
    auto certificate = static_cast<PCCERT_CONTEXT>(server_certificate);
    // A null context fails as a chain that could not be built, before anything dereferences it.
    if (!certificate) return std::unexpected(chain_error(static_cast<DWORD>(CERT_E_CHAINING)));
    LPSTR server_auth = const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH);
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    // Asks for the server-authentication usage; with a single identifier, AND matching is simply
    // that one usage.
    para.RequestedUsage.Usage.rgpszUsageIdentifier = &server_auth;
    OwnedCertificateChain chain;
    // `certificate->hCertStore` offers the certificates the server sent as intermediates; only the
    // engine's exclusive store may supply the root.
    TRY(check_win32(
        CertGetCertificateChain(engine_.get(), certificate, nullptr, certificate->hCertStore, &para,
                                CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL, nullptr, chain.put()),
        texts::net::CHAIN_BUILD_FAILED));

    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.fdwChecks = SECURITY_FLAG_IGNORE_CERT_CN_INVALID;  // names are WinHTTP's check
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    TRY(check_win32(
        CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &status),
        texts::net::CHAIN_CHECK_FAILED));
    const DWORD trust = chain.get()->TrustStatus.dwErrorStatus;
    if (status.dwError != 0) return std::unexpected(chain_error(status.dwError));
    // Wine lets a partial chain pass the policy: the chain itself must be free of errors.
    if (trust != CERT_TRUST_NO_ERROR) {
        HRESULT code = CERT_E_UNTRUSTEDROOT;
        // The first bit found wins, in this order: a chain that is both partial and expired
        // reports CERT_E_CHAINING, and a status with none of these bits keeps
        // CERT_E_UNTRUSTEDROOT.
        if (trust & CERT_TRUST_IS_PARTIAL_CHAIN)
            code = CERT_E_CHAINING;
        else if (trust & CERT_TRUST_IS_NOT_TIME_VALID)
            code = CERT_E_EXPIRED;
        else if (trust &
                 (CERT_TRUST_IS_NOT_VALID_FOR_USAGE | CERT_TRUST_CTL_IS_NOT_VALID_FOR_USAGE))
            code = CERT_E_WRONG_USAGE;
        else if (trust & CERT_TRUST_IS_REVOKED)
            code = CRYPT_E_REVOKED;
        return std::unexpected(chain_error(static_cast<DWORD>(code)));
    }
    return {};
}

Result<void> TrustedRoots::verify_der(std::span<const std::vector<std::uint8_t>> chain) const {
    if (chain.empty()) return fail(texts::net::CHAIN_EMPTY);
    // The leaf is released before the store it lives in.
    OwnedCertificateStore sent(
        CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
    TRY(check_win32(static_cast<bool>(sent)));
    OwnedCertificate leaf;
    // Only the first certificate's context is kept, as `leaf`; the others stay in `sent` as
    // candidate intermediates. ADD_ALWAYS keeps duplicates instead of failing on them.
    for (std::size_t i = 0; i < chain.size(); ++i) {
        TRY(check_win32(
            CertAddEncodedCertificateToStore(sent.get(), X509_ASN_ENCODING, chain[i].data(),
                                             static_cast<DWORD>(chain[i].size()),
                                             CERT_STORE_ADD_ALWAYS, i == 0 ? leaf.put() : nullptr),
            texts::net::CERTIFICATE_INVALID));
    }
    // `verify` finds the intermediates through the leaf's own store, which is `sent`.
    return verify(leaf.get());
}

}  // namespace tarvo
