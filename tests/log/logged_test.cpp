#include "log/logged.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/bytes.h"
#include "log/log.h"
#include "support/collecting_sink.h"

namespace tarvo {
namespace {

struct TextCase {
    const char* what;
    const char* input;
    const char* logged;
};

TEST(LoggedUrl, KeepsSchemeHostPortAndPathOnly) {
    const TextCase cases[] = {
        {"a plain URL", "https://h.example/a/b", "https://h.example/a/b"},
        {"the query goes", "https://b.example/p/1?X-Amz-Signature=abc&X-Amz-Credential=k",
         "https://b.example/p/1"},
        {"the fragment goes", "https://h.example/cb#code=abc", "https://h.example/cb"},
        {"user information goes", "http://user:pa55@proxy.example:8080/x",
         "http://proxy.example:8080/x"},
        {"an explicit port stays", "http://127.0.0.1:53682/callback?code=c&state=s",
         "http://127.0.0.1:53682/callback"},
        {"a default port is not written", "https://h.example:443/", "https://h.example/"},
        {"a bare origin gets its path", "https://h.example", "https://h.example/"},
        {"a token in a path segment of a query-less URL is path", "https://h.example/a%20b/c",
         "https://h.example/a%20b/c"},
        {"not a URL", "token=abc", "<não é URL>"},
        {"another scheme", "ftp://u:p@h/x", "<não é URL>"},
        {"empty", "", "<não é URL>"},
    };
    for (const auto& c : cases) EXPECT_EQ(logged_url(c.input), c.logged) << c.what;
}

TEST(LoggedHeaders, ShowNamesAndOnlyTheValuesThatAreNoSecret) {
    struct HeaderCase {
        const char* name;
        const char* value;
        const char* logged;
    };
    const HeaderCase cases[] = {
        {"Content-Type", "application/json", "Content-Type: application/json"},
        {"Content-Length", "12", "Content-Length: 12"},
        {"Range", "bytes=0-99", "Range: bytes=0-99"},
        {"Authorization", "AWS4-HMAC-SHA256 Credential=AKID/x, Signature=abc",
         "Authorization: [removido]"},
        {"authorization", "Bearer eyJ", "authorization: [removido]"},
        {"Proxy-Authorization", "Basic dGFydm8=", "Proxy-Authorization: [removido]"},
        {"Cookie", "sid=1", "Cookie: [removido]"},
        {"Set-Cookie", "sid=1; HttpOnly", "Set-Cookie: [removido]"},
        {"X-Tarvo-Ponte", "0123456789abcdef", "X-Tarvo-Ponte: [removido]"},
        {"X-Amz-Date", "20260101T000000Z", "X-Amz-Date: [removido]"},
        {"x-amz-security-token", "FQoG", "x-amz-security-token: [removido]"},
        {"X-Amz-Content-Sha256", "UNSIGNED-PAYLOAD", "X-Amz-Content-Sha256: [removido]"},
        {"X-Api-Key", "k1", "X-Api-Key: [removido]"},
        {"X-Upload-Token", "t1", "X-Upload-Token: [removido]"},
        {"X-Auth-Request", "a1", "X-Auth-Request: [removido]"},
        {"Ocp-Apim-Subscription-Key", "k2", "Ocp-Apim-Subscription-Key: [removido]"},
        {"X-Session-Id", "s1", "X-Session-Id: [removido]"},
        {"Keep-Alive", "timeout=5", "Keep-Alive: timeout=5"},
        {"ETag", "\"abc\"", "ETag: \"abc\""},
    };
    for (const auto& c : cases) EXPECT_EQ(logged_header(c.name, c.value), c.logged) << c.name;

    // Both header shapes of the program: pairs and name/value records.
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"Accept", "application/json"}, {"Authorization", "Bearer abc"}};
    EXPECT_EQ(logged_headers(pairs), "Accept: application/json, Authorization: [removido]");
    struct Record {
        std::string name;
        std::string value;
    };
    const std::vector<Record> records = {{"X-Tarvo-Ponte", "s3cr3t"}, {"Host", "127.0.0.1:1"}};
    EXPECT_EQ(logged_headers(records), "X-Tarvo-Ponte: [removido], Host: 127.0.0.1:1");
    EXPECT_EQ(logged_headers(std::vector<Record>{}), "");
}

TEST(LoggedReply, ShowsStatusSizeAndOnlyTheSafeFieldsOfAKnownErrorShape) {
    const TextCase cases[] = {
        {"an empty body", "", "estado 204, 0 bytes"},
        {"a token reply shows no member",
         R"({"access_token":"a1","refresh_token":"r1","token_type":"Bearer"})",
         "estado 200, 64 bytes"},
        {"an OAuth error", R"({"error":"invalid_grant","error_description":"code expired"})",
         "estado 400, 60 bytes: invalid_grant: code expired"},
        {"an OAuth error without description", R"({"error":"invalid_client"})",
         "estado 401, 26 bytes: invalid_client"},
        {"other members of an OAuth error stay out",
         R"({"error":"invalid_grant","refresh_token":"r1"})",
         "estado 400, 46 bytes: invalid_grant"},
        {"a storage error",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>AccessDenied</Code>"
         "<Message>Access Denied</Message></Error>",
         "estado 403, 111 bytes: AccessDenied: Access Denied"},
        {"a signature error shows none of its signing details",
         "<Error><Code>SignatureDoesNotMatch</Code><Message>The request signature we calculated "
         "does not match</Message><AWSAccessKeyId>AKID</AWSAccessKeyId><StringToSign>AWS4 x"
         "</StringToSign><SignatureProvided>abc</SignatureProvided></Error>",
         "estado 403, 232 bytes: SignatureDoesNotMatch: The request signature we calculated "
         "does not match"},
        {"XML that is no error document", "<ListBucketResult><Name>b</Name></ListBucketResult>",
         "estado 200, 51 bytes"},
        {"plain text", "secret=abc", "estado 500, 10 bytes"},
        {"broken JSON", R"({"error":"x")", "estado 400, 12 bytes"},
        {"a field cannot forge a line", R"({"error":"a\nERROR ponte: forged"})",
         "estado 400, 34 bytes: a ERROR ponte: forged"},
    };
    for (const auto& c : cases) {
        const std::string body = c.input;
        const int status = std::stoi(std::string(c.logged).substr(7, 3));
        EXPECT_EQ(logged_reply(status, as_bytes(body)), c.logged) << c.what;
    }
}

TEST(LoggedReply, CutsALongField) {
    const std::string body = R"({"error":")" + std::string(500, 'x') + R"("})";
    EXPECT_EQ(logged_reply(400, as_bytes(body)),
              "estado 400, 512 bytes: " + std::string(200, 'x') + "…");
}

// ---- causes

TEST(LogCause, AFailureIsLoggedWithItsWholeChain) {
    LogCapture capture;
    log_failure(LogLevel::Warning, "auth", "login falhou",
                UserError("Não foi possível concluir o login",
                          UserError("resposta de token com estado 400 Bad Request")));
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" WARN auth: login falhou: Não foi possível concluir o login: "
                            "resposta de token com estado 400 Bad Request\n"),
              std::string::npos)
        << lines[0];
}

TEST(LogCause, AnExceptionIsDescribedByWhatItSays) {
    EXPECT_EQ(current_exception_text(), "nenhuma exceção");
    try {
        throw std::runtime_error("disk on fire");
    } catch (...) {
        EXPECT_EQ(current_exception_text(), "exceção: disk on fire");
    }
    try {
        throw 42;
    } catch (...) {
        EXPECT_EQ(current_exception_text(), "exceção desconhecida");
    }

    LogCapture capture;
    try {
        throw std::logic_error("broken invariant");
    } catch (...) {
        log_current_exception("app", "controlador terminou");
    }
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" ERROR app: controlador terminou: exceção: broken invariant\n"),
              std::string::npos)
        << lines[0];
}

}  // namespace
}  // namespace tarvo
