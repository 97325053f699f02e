// The service's JSON replies the sign-in reads, each through the reader the program uses:
// first byte 0 the token reply (its Content-Type, a line feed, then the body), 1 the storage
// credential, 2 the client registration. Bodies arrive in pieces of a size the second byte
// chooses, as a network read would give them.

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "account/account.h"
#include "auth/credential.h"
#include "auth/registration.h"
#include "auth/service.h"
#include "auth/tokens.h"
#include "harness.h"

using namespace tarvo;

namespace {

class ReplyResponse : public HttpResponse {
  public:
    ReplyResponse(std::string_view body, std::size_t piece) : body_(body), piece_(piece) {}

    Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
        std::size_t count = std::min({buffer.size(), piece_, body_.size()});
        std::copy_n(body_.begin(), count, buffer.begin());
        body_.remove_prefix(count);
        return count;
    }

  private:
    std::string_view body_;
    std::size_t piece_;
};

class ReplyClient : public HttpClient {
  public:
    ReplyClient(std::string_view body, std::size_t piece) : body_(body), piece_(piece) {}

    Result<std::unique_ptr<HttpResponse>> send(const HttpRequest&) override {
        auto response = std::make_unique<ReplyResponse>(body_, piece_);
        response->status = 200;
        response->headers = {{"Content-Type", "application/json"}};
        return response;
    }

  private:
    std::string_view body_;
    std::size_t piece_;
};

// The registration saves the account on success: into a folder of this process, with the
// key file of the Linux stand-in of DPAPI beside it.
const std::filesystem::path& data_dir() {
    static const std::filesystem::path dir = [] {
        auto base = std::filesystem::exists("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                        : std::filesystem::temp_directory_path();
        auto made = base / ("tarvo-fuzz-replies-" + std::to_string(getpid()));
        std::filesystem::create_directories(made / "config");
        setenv("XDG_CONFIG_HOME", (made / "config").c_str(), 1);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(data_dir(), ignored);
        });
        return made;
    }();
    return dir;
}

void token_reply(std::string_view input, std::size_t piece) {
    std::string_view type = fuzz::take_until(input, '\n');
    ReplyResponse response(input, piece);
    response.status = 200;
    if (!type.empty()) response.headers.emplace_back("Content-Type", std::string(type));
    auto tokens = accept_token_reply(response);
    if (!tokens) return;
    FUZZ_CHECK(!input.empty());
    (void)tokens->access_token.view();
}

void credential_reply(std::string_view input, std::size_t piece) {
    ReplyClient client(input, piece);
    auto credential = request_credential(built_in_service(), client, SecretString("access"));
    if (credential) FUZZ_CHECK(!input.empty());
}

void registration_reply(std::string_view input, std::size_t piece) {
    ReplyClient client(input, piece);
    Account account;
    auto registered = register_client(built_in_service(), account,
                                      "http://127.0.0.1:49152/callback", client, data_dir());
    if (!registered) return;
    FUZZ_CHECK(!account.client_id.empty());
    auto saved = load_account(data_dir());
    FUZZ_CHECK(saved.has_value() && *saved == account);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    std::string_view input = fuzz::as_text(data + 2, size - 2);
    std::size_t piece = 1 + data[1] % 64 * 64;
    switch (data[0] % 3) {
        case 0:
            token_reply(input, piece);
            break;
        case 1:
            credential_reply(input, piece);
            break;
        default:
            registration_reply(input, piece);
            break;
    }
    return 0;
}
