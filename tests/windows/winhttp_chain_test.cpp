// The chain check of the WinHTTP transport, as a unit: throwaway certificates made at build
// time (root → intermediate → "localhost") against exclusive root stores.

#include "windows/winhttp_chain.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "net/ca_bundle.h"
#include "texts/net.h"

namespace tarvo {
namespace {

using Der = std::vector<std::uint8_t>;

// Expects exactly one certificate in the PEM file. On a missing or malformed file the failure is
// recorded and an empty DER comes back, so the case that uses it fails instead of crashing.
Der certificate(const char* name) {
    std::ifstream in(std::string(TARVO_TEST_CERT_DIR) + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto certificates = pem_certificates(text.str());
    EXPECT_TRUE(certificates.has_value() && certificates->size() == 1) << name;
    return certificates && !certificates->empty() ? certificates->front() : Der{};
}

// The list becomes an exclusive store, so it is the only source of trust. The error is streamed
// only when the expectation fails, that is only when there is no value, and nullptr then reaches
// the caller's ASSERT_TRUE.
std::shared_ptr<TrustedRoots> roots(std::vector<Der> list) {
    auto made = TrustedRoots::create(list);
    EXPECT_TRUE(made.has_value()) << made.error().full_form();
    return made ? *made : nullptr;
}

// The built-in set does not hold the throwaway root, so appending it to that set is what separates
// the second case from the third.
TEST(WinHttpChain, AcceptsOnlyChainsEndingAtAHeldRoot) {
    const Der root = certificate("root.pem");
    const Der other = certificate("other.pem");
    const Der intermediate = certificate("intermediate.pem");
    const Der server = certificate("server.pem");
    auto builtin = pem_certificates(embedded_ca_bundle());
    ASSERT_TRUE(builtin.has_value());
    auto with_test_root = *builtin;
    with_test_root.push_back(root);

    // One case: the roots handed to the store, the certificates as a server sends them with the
    // leaf first, and whether verification must pass.
    struct Case {
        const char* what;
        std::vector<Der> store;
        std::vector<Der> sent;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"full chain, its root held", {root}, {server, intermediate}, true},
        {"full chain, its root among the built-in set",
         with_test_root,
         {server, intermediate},
         true},
        {"unknown root: only the built-in set", *builtin, {server, intermediate}, false},
        {"unknown root: an unrelated root held", {other}, {server, intermediate}, false},
        {"partial chain: intermediate not sent", {root}, {server}, false},
        {"partial chain: only the intermediate held",
         {intermediate},
         {server, intermediate},
         false},
        {"a root presented as the server's certificate", {other}, {root}, false},
    };
    // Each case gets a new store, so roots from one case never count in another.
    for (const auto& c : cases) {
        auto trusted = roots(c.store);
        ASSERT_TRUE(trusted) << c.what;
        auto verdict = trusted->verify_der(c.sent);
        // On refusal the full error is appended, so an unexpected refusal shows its reason next to
        // the case's description.
        EXPECT_EQ(verdict.has_value(), c.accepted)
            << c.what << (verdict ? "" : ": " + verdict.error().full_form());
    }
}

// The refusal keeps the short text shared with the transport and, as the second item of its chain,
// the system's own message carrying "(os error ".
TEST(WinHttpChain, RefusalCarriesTheSystemText) {
    auto trusted = roots({certificate("other.pem")});
    ASSERT_TRUE(trusted);
    auto verdict = trusted->verify_der(
        std::vector<Der>{certificate("server.pem"), certificate("intermediate.pem")});
    ASSERT_FALSE(verdict.has_value());
    EXPECT_EQ(verdict.error().short_form(), texts::net::CERTIFICATE_UNTRUSTED);
    ASSERT_EQ(verdict.error().chain().size(), 2u);
    EXPECT_NE(verdict.error().chain()[1].find("(os error "), std::string::npos);
}

}  // namespace
}  // namespace tarvo
