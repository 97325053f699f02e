/*
 * Unit tests for three sign-in pieces. parse_callback pulls the authorization code out of a
 * redirect target only when the target has the expected shape and state. login is run while its
 * loopback callback port is already taken. check_origin sorts server origins into accepted,
 * malformed and not secure. Each table-driven test runs every case through the function and
 * compares only the outcome, so adding a row pins a new rule.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../log/support/collecting_sink.h"
#include "auth/login.h"
#include "auth/service.h"
#include "net/loopback_server.h"
#include "texts/signin.h"

namespace tarvo {
namespace {

TEST(ParseCallback, AcceptsOnlyOneCodeAndTheExpectedState) {
    // The state the caller expects; every accepted target carries exactly this value, once.
    const std::string state = "Zm9vYmFyYmF6cXV4MTIzNA";
    struct Case {
        std::string target;
        std::optional<std::string> code;
    };
    // Prefix for the length cases: the two padded targets come out at exactly 8192 and 8193
    // characters, so the pair pins 8192 as the longest target still accepted.
    const std::string padding_8192 = "/callback?state=" + state + "&code=c&pad=";
    // A code comes back only for the exact path /callback with one non-empty code and one matching
    // state, and percent escapes and plus signs are decoded. An error parameter, a repeated key, a
    // trailing slash or a longer path is refused.
    const Case cases[] = {
        {"/callback?code=abc&state=" + state, "abc"},
        {"/callback?state=" + state + "&code=a%26b", "a&b"},
        {"/callback?code=a+b&state=" + state, "a b"},
        {"/callback?state=" + state, std::nullopt},
        {"/callback?code=&state=" + state, std::nullopt},
        {"/callback?code=a&code=b&state=" + state, std::nullopt},
        {"/callback?code=a&state=" + state + "&state=" + state, std::nullopt},
        {"/callback?code=a&state=" + state + "&error=access_denied", std::nullopt},
        {"/callback?code=a&state=other", std::nullopt},
        {"/callback/?code=a&state=" + state, std::nullopt},
        {"/callbackx?code=a&state=" + state, std::nullopt},
        {"/favicon.ico", std::nullopt},
        {padding_8192 + std::string(8192 - padding_8192.size(), 'x'), "c"},
        {padding_8192 + std::string(8193 - padding_8192.size(), 'x'), std::nullopt},
    };
    for (const auto& c : cases) {
        auto code = parse_callback(c.target, state);
        // ASSERT stops the loop at the first mismatch, so code is never dereferenced when it is
        // absent; the message is cut to 80 characters because the padded targets run to thousands.
        ASSERT_EQ(code.has_value(), c.code.has_value()) << c.target.substr(0, 80);
        if (code) {
            EXPECT_EQ(code->view(), *c.code);
        }
    }
}

// The user reads a fixed text; the log keeps the system's reason, here before any request.
TEST(SignInLog, AFailedSignInLeavesItsCause) {
    // Holds a loopback port open so that login cannot listen on the redirect address built from
    // that port below.
    auto squatter = LoopbackServer::open();
    ASSERT_TRUE(squatter.has_value());
    const std::string port = std::to_string(squatter->port());
    Account account;
    account.redirect_uri = SecretString("http://127.0.0.1:" + port + "/callback");
    const Service service("https://drive.example");
    bool browser_opened = false;
    LoginEnvironment environment{service, [&](std::string_view) -> Result<void> {
                                     browser_opened = true;
                                     return {};
                                 }};
    LogCapture log;
    std::stop_source stop;
    auto result =
        login(environment, account, std::filesystem::temp_directory_path(), stop.get_token());
    ASSERT_FALSE(result.has_value());
    // Failing to listen has to stop login before the browser callback runs.
    EXPECT_FALSE(browser_opened);
    EXPECT_EQ(result.error().full_form(),
              "Não foi possível abrir o retorno do login. Tente novamente.");
    // The log line carries the port and the lower-level listen error, whose wording after the
    // colon varies by system, so only the prefix is matched.
    EXPECT_TRUE(log.has("WARN auth: retorno do login na porta " + port +
                        " not opened: não foi possível escutar em 127.0.0.1:" + port + ": "))
        << log.all();
    EXPECT_TRUE(log.has("WARN auth: login falhou: " + result.error().full_form())) << log.all();
}

TEST(CheckOrigin, AcceptsHttpsOrLoopbackHttpOnly) {
    struct Case {
        const char* origin;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"https://drive.example", std::nullopt},
        {"https://drive.example/", std::nullopt},
        {"http://127.0.0.1:8080", std::nullopt},
        {"http://127.0.0.1", std::nullopt},
        {"https://drive.example/api", texts::signin::SERVER_INVALID},
        {"https://drive.example/?q", texts::signin::SERVER_INVALID},
        {"https://drive.example#", texts::signin::SERVER_INVALID},
        {"https://ana@drive.example", texts::signin::SERVER_INVALID},
        {"https://:pw@drive.example", texts::signin::SERVER_INVALID},
        {"http://localhost:8080", texts::signin::SERVER_NOT_HTTPS},
        {"http://127.0.0.2", texts::signin::SERVER_NOT_HTTPS},
        {"http://drive.example", texts::signin::SERVER_NOT_HTTPS},
        {"ftp://drive.example", texts::signin::SERVER_NOT_HTTPS},
        {"wss://drive.example:8443/", texts::signin::SERVER_NOT_HTTPS},
        // The shape is checked before the scheme, whatever the scheme.
        {"ftp://drive.example/path", texts::signin::SERVER_INVALID},
        {"FTP://ana:pw@drive.example", texts::signin::SERVER_INVALID},
        {"ws://drive.example?x", texts::signin::SERVER_INVALID},
    };
    for (const auto& c : cases) {
        auto checked = check_origin(c.origin);
        if (!c.error) {
            EXPECT_TRUE(checked) << c.origin << ": " << checked.error().full_form();
        } else {
            ASSERT_FALSE(checked) << c.origin;
            EXPECT_EQ(checked.error().full_form(), *c.error) << c.origin;
        }
    }
    EXPECT_FALSE(check_origin("not a url"));
}

}  // namespace
}  // namespace tarvo
