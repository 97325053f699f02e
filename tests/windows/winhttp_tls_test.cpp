// WinHTTP against a real TLS server under Wine: Node's https module, started through Wine's
// ability to run a Linux program, with the throwaway certificates made at build time.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "net/http_client.h"
#include "net/http_client_testing.h"
#include "texts/net.h"

namespace tarvo {
namespace {

using ::testing::HasSubstr;

// A missing file gives an empty string, which the polling loop below reads as "no port yet".
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string cert_path(const char* name) {
    return std::string(TARVO_TEST_CERT_DIR) + "/" + name;
}

// One Node TLS server serves the whole suite. Its port lives in static state shared by every test,
// and it stays 0 while no server is running.
class WinHttpTls : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The port file is named after this process so that concurrent runs don't share one. It is
        // removed first so a port left by an earlier run is never read.
        port_file_ = cert_path(("port-" + std::to_string(GetCurrentProcessId())).c_str());
        std::remove(port_file_.c_str());
        // The server gets the key, the chain file (so the intermediate is sent along with the
        // leaf) and the path where it writes its port.
        std::string command = std::string(TARVO_TEST_NODE) + " " + TARVO_TEST_TLS_SERVER + " " +
                              cert_path("server.key") + " " + cert_path("chain.pem") + " " +
                              port_file_;
        std::wstring wide(command.begin(), command.end());
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        ASSERT_TRUE(CreateProcessW(nullptr, wide.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                   nullptr, &startup, &process))
            << GetLastError();
        // Both handles are closed at once because the process is never waited on. It is stopped
        // through /quit in TearDownTestSuite.
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        // Polls up to 300 times, 100 ms apart, so about 30 s in all, until the file holds a
        // nonzero number. Reading an empty file leaves port_ at 0.
        for (int i = 0; i < 300 && port_ == 0; ++i) {
            std::istringstream(read_file(port_file_)) >> port_;
            if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_NE(port_, 0) << "the TLS server did not start: " << command;
    }
    static void TearDownTestSuite() {
        // With no server started there is nothing to stop.
        if (port_ == 0) return;
        // Only a client trusting the throwaway root can reach the server, so one is made just to
        // send /quit. Its result is ignored.
        auto http = make_http_client_trusting({}, read_file(cert_path("root.pem")));
        if (http) (void)(*http)->send({.url = url("localhost", "/quit")});
        std::remove(port_file_.c_str());
    }
    static std::string url(const char* host, const char* path = "/secret") {
        return std::string("https://") + host + ":" + std::to_string(port_) + path;
    }

    static inline std::string port_file_;
    static inline int port_ = 0;
};

// A default client trusts only the built-in set, which lacks the throwaway root, so the handshake
// is refused as untrusted.
TEST_F(WinHttpTls, ThrowawayRootIsRefusedByTheBuiltInSet) {
    auto http = make_http_client({});
    ASSERT_TRUE(http.has_value());
    auto response = (*http)->send({.url = url("localhost")});
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().short_form(), texts::net::CERTIFICATE_UNTRUSTED);
}

// Trusting the throwaway root lets the request through, and the server's body, read up to 100
// bytes, must be "secure".
TEST_F(WinHttpTls, TestDoorTrustsTheThrowawayRoot) {
    auto http = make_http_client_trusting({}, read_file(cert_path("root.pem")));
    ASSERT_TRUE(http.has_value());
    auto response = (*http)->send({.url = url("localhost")});
    ASSERT_TRUE(response.has_value()) << response.error().full_form();
    EXPECT_EQ((*response)->status, 200);
    auto body = read_body_up_to(**response, 100);
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(as_text(*body), "secure");
}

TEST_F(WinHttpTls, NameAndRootAreBothChecked) {
    auto trusting = make_http_client_trusting({}, read_file(cert_path("root.pem")));
    ASSERT_TRUE(trusting.has_value());
    EXPECT_FALSE((*trusting)->send({.url = url("127.0.0.1")}).has_value());
    auto wrong_root = make_http_client_trusting({}, read_file(cert_path("other.pem")));
    ASSERT_TRUE(wrong_root.has_value());
    auto refused = (*wrong_root)->send({.url = url("localhost")});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().short_form(), texts::net::CERTIFICATE_UNTRUSTED);
    auto intermediate_only =
        make_http_client_trusting({}, read_file(cert_path("intermediate.pem")));
    ASSERT_TRUE(intermediate_only.has_value());
    EXPECT_FALSE((*intermediate_only)->send({.url = url("localhost")}).has_value());
}

}  // namespace
}  // namespace tarvo
