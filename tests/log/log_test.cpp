#include "log/log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "log/log_file.h"
#include "support/collecting_sink.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;

// ---- redaction

struct RedactionCase {
    const char* what;
    const char* text;
    const char* logged;
};

TEST(LogRedaction, KeepsWhatHelpsAndRemovesEverySecret) {
    const RedactionCase cases[] = {
        {"plain text stays", "K: — conectado", "K: — conectado"},
        {"an error chain stays", "Falha ao renovar token: 400 Bad Request",
         "Falha ao renovar token: 400 Bad Request"},
        {"a question mark outside a URL stays", "sem endereço?", "sem endereço?"},
        {"URL query cut, chain colon kept",
         "o bucket recusou: https://b.example/p/1?X-Amz-Signature=abc: 403",
         "o bucket recusou: https://b.example/p/1: 403"},
        {"every URL loses its query", "a http://h/x?y=1 e http://h/z?k",
         "a http://h/x e http://h/z"},
        {"a pair's value stops before the colon of an error chain",
         "falha: https://h.example/b/password=abc/d: motivo",
         "falha: https://h.example/b/password=[removido]: motivo"},
        {"an empty pair before the colon of an error chain stays",
         "falha: https://h.example/b/aX-Amz-Signature=: motivo",
         "falha: https://h.example/b/aX-Amz-Signature=: motivo"},
        {"a path segment named like a header is no header",
         "falha: https://h.example/b/X-Amz-Signature: motivo",
         "falha: https://h.example/b/X-Amz-Signature: motivo"},
        {"a header name anywhere in a URL's path is no header",
         "falha: https://h.example/b/%X-Amz-Signature?q=1: motivo",
         "falha: https://h.example/b/%X-Amz-Signature: motivo"},
        {"a header name after a URL and a space still is one",
         "https://h.example/b/ X-Amz-Signature: abc",
         "https://h.example/b/ X-Amz-Signature: [removido]"},
        {"an apostrophe in a URL's path does not end it",
         "falha: https://b.example/it's/a?X-Amz-Signature=abc: motivo",
         "falha: https://b.example/it's/a: motivo"},
        {"an apostrophe in front of a URL quotes it",
         "em 'https://b.example/p?X-Amz-Signature=abc' falhou", "em 'https://b.example/p' falhou"},
        {"fragment cut", "abrir https://h.example/cb#code=abc", "abrir https://h.example/cb"},
        {"user information of a URL", "proxy http://user:pa55@proxy.example:8080/ falhou",
         "proxy http://[removido]@proxy.example:8080/ falhou"},
        {"scheme in capitals", "HTTPS://H.EXAMPLE/a?token=x", "HTTPS://H.EXAMPLE/a"},
        {"Authorization header to the end",
         "cabeçalho Authorization: AWS4-HMAC-SHA256 Credential=AKID/20260101/auto/s3/"
         "aws4_request, SignedHeaders=host, Signature=abc",
         "cabeçalho Authorization: [removido]"},
        {"bridge secret header", "X-Tarvo-Ponte: 0123", "X-Tarvo-Ponte: [removido]"},
        {"security token header", "x-amz-security-token:FQoG", "x-amz-security-token:[removido]"},
        {"signature as a pair", "X-Amz-Signature=deadbeef&X-Amz-Date=20260101",
         "X-Amz-Signature=[removido]&X-Amz-Date=20260101"},
        {"credential as a pair", "X-Amz-Credential=AKID%2F20260101 resto",
         "X-Amz-Credential=[removido] resto"},
        {"bearer token", "Authorization Bearer eyJhbGciOi.x.y recusado",
         "Authorization Bearer [removido] recusado"},
        {"basic token", "basic dGFydm86c2VuaGE=", "basic [removido]"},
        {"password pair", "rc-user=tarvo rc-pass=s3nha&x=1",
         "rc-user=tarvo rc-pass=[removido]&x=1"},
        {"form body", "grant_type=refresh_token&refresh_token=r1&client_id=c",
         "grant_type=refresh_token&refresh_token=[removido]&client_id=c"},
        {"code and verifier", "code=abc&code_verifier=xyz&state=s1",
         "code=[removido]&code_verifier=[removido]&state=[removido]"},
        {"JSON members", R"({"access_token":"a1","token_type":"Bearer","expires_in":3600})",
         R"({"access_token":"[removido]","token_type":"[removido]","expires_in":3600})"},
        {"JSON credential", R"({"accessKeyId":"k","secret":"s","endpoint":"https://e/api"})",
         R"({"accessKeyId":"[removido]","secret":"[removido]","endpoint":"https://e/api"})"},
        {"a word that only contains 'key' is no secret", "monkey=1 keyboard=2",
         "monkey=1 keyboard=2"},
        {"64 hex digits",
         "segredo 3b1f0a9c8d7e6f5a4b3c2d1e0f9a8b7c6d5e4f3a2b1c0d9e8f7a6b5c4d3e2f1a0 fim",
         "segredo [removido] fim"},
        {"base64 key material", "chave wJalrXUtnFEMIK7MDENGbPxRfiCYEXAMPLEKEY+9 fim",
         "chave [removido] fim"},
        {"a UUID stays", "pasta cache/3f2a1b4c-1234-5678-9abc-def012345678",
         "pasta cache/3f2a1b4c-1234-5678-9abc-def012345678"},
        {"a path stays", "/home/u/.local/share/Tarvo/Drive/cache/arquivos/relatorio-2026.pdf",
         "/home/u/.local/share/Tarvo/Drive/cache/arquivos/relatorio-2026.pdf"},
        {"line breaks cannot forge lines", "a\nERROR ponte: falso\r\nb", "a ERROR ponte: falso  b"},
    };
    for (const auto& c : cases) EXPECT_EQ(redact_for_log(c.text), c.logged) << c.what;
}

TEST(LogRedaction, NoSecretOfAConnectionSurvives) {
    // Everything that passes through a connect, in the forms the program handles them.
    const std::string secret_key = "wJalrXUtnFEMIK7MDENGbPxRfiCYEXAMPLEKEY";
    std::string bridge_secret;
    for (int i = 0; i < 4; ++i) bridge_secret += "0123456789abcdef";
    const std::string refresh = "rt-4f1e7c2a9b";
    // The header forms run to the end of the text, so they come last.
    const std::string text = R"({"secretAccessKey":")" + secret_key + R"(","refresh_token":")" +
                             refresh + R"("} https://h/cb?code=c0de&state=st4te Bearer )" +
                             refresh + " segredo " + bridge_secret +
                             " x-tarvo-ponte: " + bridge_secret;
    const std::string logged = redact_for_log(text);
    for (const std::string& secret :
         {secret_key, bridge_secret, refresh, std::string("c0de"), std::string("st4te")})
        EXPECT_EQ(logged.find(secret), std::string::npos) << secret << " in " << logged;
}

// ---- the line

TEST(LogLine, HasUtcTimeLevelAndSubsystem) {
    using namespace std::chrono;
    const auto time = sys_days(2026y / 1 / 31) + 12h + 34min + 56s + 789ms;
    EXPECT_EQ(format_log_line(time, LogLevel::Error, "ponte", "o bucket recusou: 403"),
              "2026-01-31T12:34:56.789Z ERROR ponte: o bucket recusou: 403\n");
    EXPECT_EQ(format_log_line(time, LogLevel::Info, "app", "Desconectado"),
              "2026-01-31T12:34:56.789Z INFO app: Desconectado\n");
    EXPECT_EQ(format_log_line(time, LogLevel::Warning, "mount", "https://h/?a=1"),
              "2026-01-31T12:34:56.789Z WARN mount: https://h/\n");
}

TEST(LogLine, AHugeTextIsCutOnACharacterBoundary) {
    std::string text(5000, 'x');
    text.replace(1999, 2, "é");  // a two-byte character across the cut
    const auto line = format_log_line({}, LogLevel::Info, "app", text);
    EXPECT_LT(line.size(), 2100u);
    EXPECT_EQ(line.back(), '\n');
    EXPECT_NE(line.find(" […]\n"), std::string::npos);
    EXPECT_EQ(line.find("\xC3 "), std::string::npos);
}

// ---- the file

class ScratchFolder {
  public:
    ScratchFolder() {
        static std::atomic<int> counter{0};
        path_ = std::filesystem::temp_directory_path() /
                ("tarvo-log-test-" +
                 std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
                 std::to_string(counter++));
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

std::string read_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(LogFile, RotatesAtTheCapKeepingOnePreviousFile) {
    ScratchFolder folder;
    auto sink = make_log_file(folder.path(), 100);
    const auto current = folder.path() / std::string(LOG_FILE_NAME);
    const auto previous = folder.path() / std::string(PREVIOUS_LOG_FILE_NAME);
    // 30 bytes a line: three fit under 100, the fourth moves the file aside.
    auto line = [](int n) { return "line " + std::to_string(n) + std::string(22, '.') + "\n"; };
    for (int n = 10; n < 13; ++n) sink->write(line(n));
    EXPECT_EQ(read_text(current), line(10) + line(11) + line(12));
    EXPECT_FALSE(std::filesystem::exists(previous));

    sink->write(line(13));
    EXPECT_EQ(read_text(previous), line(10) + line(11) + line(12));
    EXPECT_EQ(read_text(current), line(13));

    for (int n = 14; n < 17; ++n) sink->write(line(n));
    // Only one previous file: the oldest lines are gone, the cap holds for both files.
    EXPECT_EQ(read_text(previous), line(13) + line(14) + line(15));
    EXPECT_EQ(read_text(current), line(16));
    EXPECT_LE(std::filesystem::file_size(current), 100u);
    EXPECT_LE(std::filesystem::file_size(previous), 100u);
}

TEST(LogFile, AppendsToTheFileOfAnEarlierRunAndCountsItsSize) {
    ScratchFolder folder;
    const auto current = folder.path() / std::string(LOG_FILE_NAME);
    std::ofstream(current, std::ios::binary) << std::string(90, 'e') << "\n";
    auto sink = make_log_file(folder.path(), 100);
    sink->write("new line\n");  // 91 + 9 = 100: still fits
    EXPECT_EQ(std::filesystem::file_size(current), 100u);
    sink->write("x\n");
    EXPECT_EQ(read_text(current), "x\n");
    EXPECT_EQ(std::filesystem::file_size(folder.path() / std::string(PREVIOUS_LOG_FILE_NAME)),
              100u);
}

TEST(LogFile, AFolderThatCannotBeWrittenCostsLinesNotTheProgram) {
    ScratchFolder folder;
    const auto missing = folder.path() / "no-such-folder";
    auto sink = make_log_file(missing, 100);
    sink->write("lost\n");
    EXPECT_FALSE(std::filesystem::exists(missing));
    // Once the folder is there, the next line is written.
    std::filesystem::create_directories(missing);
    sink->write("kept\n");
    EXPECT_EQ(read_text(missing / std::string(LOG_FILE_NAME)), "kept\n");
}

TEST(Log, LinesFromManyThreadsArriveWholeAndRedacted) {
    auto collect = std::make_shared<CollectingSink>();
    auto before = set_log_sink(collect);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i)
                log_error("ponte", "falha " + std::to_string(t) + "/" + std::to_string(i) +
                                       " em https://b/x?X-Amz-Signature=abc");
        });
    for (auto& thread : threads) thread.join();
    set_log_sink(before);

    auto lines = collect->lines();
    ASSERT_EQ(lines.size(), 400u);
    for (const auto& line : lines) {
        EXPECT_EQ(line.back(), '\n');
        EXPECT_EQ(lines_of(line).size(), 1u);
        EXPECT_NE(line.find("Z ERROR ponte: falha "), std::string::npos) << line;
        EXPECT_EQ(line.find("Signature"), std::string::npos) << line;
    }
}

TEST(Log, WritesThroughTheFileOfTheDataFolder) {
    ScratchFolder folder;
    auto before = set_log_sink(make_log_file(folder.path()));
    log_info("app", "Desconectado");
    log_error("app", "Erro: token=abc");
    set_log_sink(before);
    auto lines = lines_of(read_text(folder.path() / std::string(LOG_FILE_NAME)));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(" INFO app: Desconectado"), std::string::npos);
    EXPECT_NE(lines[1].find(" ERROR app: Erro: token=[removido]"), std::string::npos);
}

}  // namespace
}  // namespace tarvo
