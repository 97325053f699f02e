/*
 * Extracts the DER bytes of every PEM certificate block, in order of appearance. Text outside the
 * BEGIN and END markers is skipped. A block with no END marker, or with bad base64, fails the
 * whole call.
 */
#include <string>

#include "common/encoding.h"
#include "net/ca_bundle.h"
#include "texts/net.h"

namespace tarvo {

Result<std::vector<std::vector<std::uint8_t>>> pem_certificates(std::string_view pem) {
    constexpr std::string_view begin = "-----BEGIN CERTIFICATE-----";
    constexpr std::string_view end = "-----END CERTIFICATE-----";
    std::vector<std::vector<std::uint8_t>> out;
    std::size_t at = 0;
    // Each search starts just past the previous END marker, so no block is read twice; whitespace
    // inside a block is dropped before decoding.
    while ((at = pem.find(begin, at)) != std::string_view::npos) {
        std::size_t body = at + begin.size();
        std::size_t stop = pem.find(end, body);
        if (stop == std::string_view::npos) return fail(texts::net::PEM_WITHOUT_END);
        std::string base64;
        for (char c : pem.substr(body, stop - body)) {
            if (c != '\n' && c != '\r' && c != ' ' && c != '\t') base64.push_back(c);
        }
        auto der = base64_decode(base64);
        if (!der) return fail(texts::net::PEM_INVALID, der.error());
        out.push_back(std::move(*der));
        at = stop + end.size();
    }
    return out;
}

}  // namespace tarvo
