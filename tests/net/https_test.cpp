// TLS against a local Node HTTPS server whose certificate chains to a throwaway root made with
// the openssl command at test time (host build).

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "net/http_client.h"
#include "net/http_client_testing.h"

namespace tarvo {
namespace {

using ::testing::HasSubstr;

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class HttpsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::filesystem::temp_directory_path() / ("tarvo-https-" + std::to_string(getpid()));
        std::string make = std::string(TARVO_TEST_CERT_SCRIPT) + " " + dir_.string();
        ASSERT_EQ(std::system(make.c_str()), 0);
        std::string start = "node " + std::string(TARVO_TEST_TLS_SERVER) + " " +
                            (dir_ / "server.key").string() + " " + (dir_ / "chain.pem").string() +
                            " </dev/null";
        server_ = popen(("exec " + start).c_str(), "r");
        ASSERT_NE(server_, nullptr);
        ASSERT_EQ(std::fscanf(server_, "%d %d", &port_, &pid_), 2);
    }
    static void TearDownTestSuite() {
        if (pid_ > 0) kill(pid_, SIGTERM);
        if (server_) pclose(server_);
        std::filesystem::remove_all(dir_);
    }
    static std::string url(const char* host) {
        return std::string("https://") + host + ":" + std::to_string(port_) + "/secret";
    }

    static inline std::filesystem::path dir_;
    static inline FILE* server_ = nullptr;
    static inline int port_ = 0;
    static inline int pid_ = 0;
};

TEST_F(HttpsTest, ThrowawayRootIsRefusedByTheBuiltInSet) {
    // Even when OpenSSL's own defaults would point at it.
    setenv("SSL_CERT_FILE", (dir_ / "root.pem").c_str(), 1);
    setenv("SSL_CERT_DIR", dir_.c_str(), 1);
    auto http = make_http_client({});
    ASSERT_TRUE(http.has_value());
    auto response = (*http)->send({.url = url("localhost")});
    unsetenv("SSL_CERT_FILE");
    unsetenv("SSL_CERT_DIR");
    ASSERT_FALSE(response.has_value());
    EXPECT_THAT(response.error().full_form(), HasSubstr("certificate"));
}

TEST_F(HttpsTest, TestDoorTrustsTheThrowawayRoot) {
    auto http = make_http_client_trusting({}, read_file(dir_ / "root.pem"));
    ASSERT_TRUE(http.has_value());
    auto response = (*http)->send({.url = url("localhost")});
    ASSERT_TRUE(response.has_value()) << response.error().full_form();
    EXPECT_EQ((*response)->status, 200);
    auto body = read_body_up_to(**response, 100);
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(as_text(*body), "secure");
}

TEST_F(HttpsTest, NameAndRootAreBothChecked) {
    // The certificate names only "localhost".
    auto trusting = make_http_client_trusting({}, read_file(dir_ / "root.pem"));
    ASSERT_TRUE(trusting.has_value());
    EXPECT_FALSE((*trusting)->send({.url = url("127.0.0.1")}).has_value());
    // A different throwaway root does not help.
    auto wrong_root = make_http_client_trusting({}, read_file(dir_ / "other.pem"));
    ASSERT_TRUE(wrong_root.has_value());
    EXPECT_FALSE((*wrong_root)->send({.url = url("localhost")}).has_value());
    // An intermediate as the only anchor is a partial chain: refused, as on Windows.
    auto intermediate_only = make_http_client_trusting({}, read_file(dir_ / "intermediate.pem"));
    ASSERT_TRUE(intermediate_only.has_value());
    EXPECT_FALSE((*intermediate_only)->send({.url = url("localhost")}).has_value());
}

TEST_F(HttpsTest, EveryConnectionOfAClientIsCheckedAgainstItsOwnRoots) {
    auto trusting = make_http_client_trusting({}, read_file(dir_ / "root.pem"));
    auto built_in = make_http_client({});
    ASSERT_TRUE(trusting.has_value());
    ASSERT_TRUE(built_in.has_value());
    // Responses held open at once each take a connection of their own.
    std::vector<std::unique_ptr<HttpResponse>> open;
    for (int i = 0; i < 3; ++i) {
        auto response = (*trusting)->send({.url = url("localhost")});
        ASSERT_TRUE(response.has_value()) << i << ": " << response.error().full_form();
        EXPECT_EQ((*response)->status, 200);
        open.push_back(std::move(*response));
        // The other client's roots do not take in the throwaway one, before or after.
        auto refused = (*built_in)->send({.url = url("localhost")});
        ASSERT_FALSE(refused.has_value()) << i;
        EXPECT_THAT(refused.error().full_form(), HasSubstr("certificate"));
    }
    for (auto& response : open) {
        auto body = read_body_up_to(*response, 100);
        ASSERT_TRUE(body.has_value());
        EXPECT_EQ(as_text(*body), "secure");
    }
    // A wrong name still fails on a fresh connection of a client that already connected.
    EXPECT_FALSE((*trusting)->send({.url = url("127.0.0.1")}).has_value());
}

}  // namespace
}  // namespace tarvo
