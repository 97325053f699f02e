#pragma once
// Windows: server certificate chains checked against our own roots only (an exclusive root
// store), never against the system's stores.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/user_error.h"
#include "windows/handles.h"

namespace tarvo {

class TrustedRoots {
  public:
    // Roots as DER certificates.
    static Result<std::shared_ptr<TrustedRoots>> create(
        const std::vector<std::vector<std::uint8_t>>& roots);
    TrustedRoots(const TrustedRoots&) = delete;
    TrustedRoots& operator=(const TrustedRoots&) = delete;

    // `server_certificate` is a PCCERT_CONTEXT whose store holds what the server sent along.
    // Success only when the chain ends at one of these roots, the SSL policy holds and the
    // chain has no error at all. Host names are not checked here.
    Result<void> verify(const void* server_certificate) const;

    // The same for a chain given as DER certificates, the server's own first.
    Result<void> verify_der(std::span<const std::vector<std::uint8_t>> chain) const;

  private:
    TrustedRoots() = default;
    // The engine reads the store: declared after it, released before it.
    OwnedCertificateStore store_;
    OwnedChainEngine engine_;
};

}  // namespace tarvo
