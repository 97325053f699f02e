/*
 * Exercises login and sign_out against FakeService, a local service simulator whose modes and
 * faults shape its replies and whose request log and state show what was sent and what stays
 * valid. TestBrowser plays the browser on its own thread: login calls its opener, and it follows
 * the authorization redirect to the loopback callback. StrayClient opens raw sockets to that
 * listener to send unwanted or endless traffic. The SignIn fixture gives each test a fresh
 * service, data folder, empty Account and stop source, which the tests use to cancel a wait. A
 * final test covers device_name and its fallback.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <stop_token>
#include <thread>

#include "../log/support/collecting_sink.h"
#include "auth/credential.h"
#include "auth/login.h"
#include "auth/registration.h"
#include "fake_service.h"
#include "common/url.h"
#include "net/loopback_server.h"
#include "texts/signin.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;
using test::FakeService;
using test::TempDir;

HttpClientSettings plain_settings() {
    HttpClientSettings settings;
    settings.proxy = ProxyMode::None;
    settings.total_timeout = 10s;
    return settings;
}

// A status of -1 marks a request that failed outright; body then holds that error's full form.
struct Page {
    int status = 0;
    std::string body;
};

// Sends one request and reads at most 1 << 20 = 1048576 bytes of body. An unreadable body leaves
// it empty but keeps the status. When location is given, it receives the Location header, or "" if
// there is none.
Page fetch(HttpClient& client, std::string method, std::string url,
           std::string* location = nullptr) {
    HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    auto response = client.send(request);
    if (!response) return {-1, response.error().full_form()};
    if (location) *location = std::string((*response)->header("location").value_or(""));
    auto body = read_body_up_to(**response, 1 << 20);
    return {(*response)->status, body ? std::string(as_text(*body)) : ""};
}

// Plays the user's browser: opens the authorization page and follows the service's redirect
// to the loopback callback, after sending the listener whatever requests the test asks for.
class TestBrowser {
  public:
    struct Visit {
        std::string method;
        std::string target;  // below the listener's origin
    };

    // Joins so the browsing thread, which uses this object, never outlives it.
    ~TestBrowser() { join(); }

    // login calls the returned function to open the authorization URL. It stores the URL and
    // starts browse on a new thread, then returns at once so login can go on to wait for the
    // callback. Assigning to thread_ while it still holds a joinable thread ends the program, so
    // one TestBrowser serves one sign-in.
    std::function<Result<void>(std::string_view)> opener() {
        return [this](std::string_view url) -> Result<void> {
            opened_url = std::string(url);
            thread_ = std::thread([this] { browse(); });
            return {};
        };
    }
    void join() {
        if (thread_.joinable()) thread_.join();
    }

    std::vector<Visit> first_visits;
    bool follow_redirect = true;
    std::string opened_url;
    std::string redirect;
    // Stored after redirect is written, so a thread that sees true may then read redirect.
    std::atomic<bool> redirected{false};  // `redirect` is set
    std::vector<Page> pages;              // the first visits, then the callback

  private:
    // The authorization page is expected to answer 302 toward the callback. Any other status is
    // recorded as the only page, and no callback is sent.
    void browse() {
        auto client = std::move(*make_http_client(plain_settings()));
        Page authorize = fetch(*client, "GET", opened_url, &redirect);
        redirected = true;
        if (authorize.status != 302) {
            pages.push_back(authorize);
            return;
        }
        std::string listener = redirect.substr(0, redirect.find("/callback"));
        for (const auto& visit : first_visits)
            pages.push_back(fetch(*client, visit.method, listener + visit.target));
        // With follow_redirect false the callback is never sent, so login keeps waiting until it
        // is stopped or another thread sends it.
        if (follow_redirect) pages.push_back(fetch(*client, "GET", redirect));
    }

    std::thread thread_;
};

// Reads the whole file as raw bytes, so the tests can prove account.bin is left byte for byte
// unchanged.
std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A local client the user never asked for, talking to the sign-in listener.
class StrayClient {
  public:
    explicit StrayClient(std::uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~StrayClient() {
        if (fd_ >= 0) close(fd_);
    }
    bool connected() const { return connected_; }
    // Sends as much as the connection takes without blocking for long.
    void send_text(std::string_view text) {
        // 200000 µs is a 0.2 s send timeout, so a peer that stops reading cannot hold the sender.
        // The loop then ends at the first send that returns 0 or less. MSG_NOSIGNAL keeps a closed
        // peer from raising SIGPIPE.
        timeval limit{0, 200000};
        setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        while (!text.empty()) {
            auto sent = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
            if (sent <= 0) return;
            text.remove_prefix(static_cast<std::size_t>(sent));
        }
    }
    // Ends the connection with a reset instead of an orderly close.
    void reset() {
        // Linger on with a zero timeout makes close drop unsent data and send a reset instead of
        // an orderly end.
        linger hard{1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        close(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
    bool connected_ = false;
};

std::uint16_t listener_port(const std::string& redirect) {
    auto url = Url::parse(redirect);
    // Gives 0 when the URI does not parse or has no explicit port.
    return url && url->explicit_port() ? *url->explicit_port() : 0;
}

int count_requests(const Json& log, std::string_view method, std::string_view path) {
    int count = 0;
    // Each comparison adds 0 or 1, so count is the number of entries matching both method and
    // path.
    for (const auto& entry : log) count += entry["method"] == method && entry["path"] == path;
    return count;
}

class SignIn : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(service_.running()); }

    // Joins the browser only after login returns, so every page it fetched is recorded before the
    // test reads them.
    Result<void> sign_in(TestBrowser& browser, std::chrono::milliseconds limit = 20s) {
        LoginEnvironment environment{service_info_, browser.opener(), limit};
        auto result = login(environment, account_, data_.path(), stop_.get_token());
        browser.join();
        return result;
    }

    Result<void> sign_in() {
        TestBrowser browser;
        return sign_in(browser);
    }

    FakeService service_;
    Service service_info_{service_.origin()};
    TempDir data_;
    Account account_;
    // The controller's: requested when the user chooses Exit.
    std::stop_source stop_;
};

// After the first sign-in the saved account holds a client, a refresh token and a credential for
// the files endpoint. The second sign-in must not register again: the log shows one registration
// in all, and the callback goes to the same saved redirect URI.
TEST_F(SignIn, FirstSignInRegistersAndLaterOnesReuseTheClientAndPort) {
    auto first = sign_in();
    ASSERT_TRUE(first) << first.error().full_form();
    auto saved = load_account(data_.path());
    ASSERT_TRUE(saved.has_value());
    ASSERT_TRUE(saved->credential.has_value());
    EXPECT_FALSE(saved->client_id.empty());
    EXPECT_FALSE(saved->refresh_token.empty());
    EXPECT_EQ(saved->credential->endpoint.view(), service_.origin() + "/api/files/s3");
    const std::string first_redirect(saved->redirect_uri.view());
    EXPECT_TRUE(first_redirect.starts_with("http://127.0.0.1:") &&
                first_redirect.ends_with("/callback"));

    TestBrowser browser;
    auto again = sign_in(browser);
    ASSERT_TRUE(again) << again.error().full_form();
    EXPECT_EQ(count_requests(service_.request_log(), "POST", "/api/auth/oauth2/register"), 1);
    EXPECT_TRUE(browser.redirect.starts_with(first_redirect + "?"));
    EXPECT_EQ(load_account(data_.path())->client_id, saved->client_id);
}

// account_ is reset each time, so every case goes through registration. A 302 reply is read as a
// reply and not followed. An empty clientId or a 503 fails the sign-in with its own text, and
// leaves no client id behind.
TEST_F(SignIn, RegistrationRepliesAreReadAsTheyCome) {
    struct Case {
        const char* what;
        Json reply;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"a 302 is decoded, not followed", {{"status", 302}}, std::nullopt},
        {"an empty client_id", {{"clientId", ""}}, texts::signin::REGISTRATION_WITHOUT_ID},
        {"a refusal", {{"status", 503}}, texts::signin::REGISTER_FAILED},
    };
    for (const auto& c : cases) {
        account_ = Account{};
        service_.set_mode({{"registrationReply", c.reply}});
        auto result = sign_in();
        if (!c.error) {
            EXPECT_TRUE(result) << c.what << ": " << result.error().full_form();
        } else {
            ASSERT_FALSE(result) << c.what;
            EXPECT_EQ(result.error().short_form(), *c.error) << c.what;
            EXPECT_TRUE(account_.client_id.empty()) << c.what;
        }
    }
}

// Another server already holds the saved port. The log is cleared just before, so an empty log
// shows the sign-in failed without sending the service any request.
TEST_F(SignIn, ASavedPortInUseFailsWithoutRegisteringAgain) {
    ASSERT_TRUE(sign_in());
    auto port = Url::parse(account_.redirect_uri.view())->explicit_port();
    LoopbackOptions options;
    options.port = *port;
    auto squatter = LoopbackServer::open(options);
    ASSERT_TRUE(squatter.has_value());
    service_.clear_log();
    auto result = sign_in();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full_form(), texts::signin::CALLBACK_OPEN_FAILED);
    EXPECT_EQ(service_.request_log().size(), 0u);
}

// The user sees a fixed text; the log keeps the cause it leaves out, and no token.
TEST_F(SignIn, AFailureLeavesItsCauseInTheLog) {
    ASSERT_TRUE(sign_in());
    {
        service_.set_mode({{"tokenReply", {{"status", 201}}}});
        LogCapture log;
        auto result = sign_in();
        // Restores normal token replies for the second block, which fails earlier, at opening the
        // callback.
        service_.set_mode({{"tokenReply", nullptr}});
        ASSERT_FALSE(result);
        EXPECT_TRUE(log.has("WARN auth: pedido de token recusado: estado 201, ")) << log.all();
        EXPECT_TRUE(
            log.has("WARN auth: troca do código falhou: resposta de token com estado 201 "
                    "Created"))
            << log.all();
        // The user-facing error is logged whole as well, and the last check makes sure no token
        // name appears anywhere in the log.
        EXPECT_TRUE(log.has("WARN auth: login falhou: " + result.error().full_form())) << log.all();
        EXPECT_FALSE(log.has("access_token")) << log.all();
    }
    {
        const auto port = *Url::parse(account_.redirect_uri.view())->explicit_port();
        LoopbackOptions options;
        options.port = port;
        auto squatter = LoopbackServer::open(options);
        ASSERT_TRUE(squatter.has_value());
        LogCapture log;
        ASSERT_FALSE(sign_in());
        // The log names the port twice, once in the context and once in the underlying listen
        // error.
        EXPECT_TRUE(log.has(
            "WARN auth: retorno do login na porta " + std::to_string(port) +
            " not opened: não foi possível escutar em 127.0.0.1:" + std::to_string(port) + ": "))
            << log.all();
    }
}

// Each malformed, wrong-method, wrong-state or error callback gets a 400 with the fixed invalid
// page, while login keeps waiting. The real callback that follows still gets 200 and the success
// page, which gives visits + 1 pages.
TEST_F(SignIn, BadCallbacksGetTheErrorPageWhileTheWaitGoesOn) {
    TestBrowser browser;
    browser.first_visits = {
        {"GET", "/callback"},
        {"GET", "/callback?state=x"},
        {"GET", "/favicon.ico"},
        {"POST", "/callback?code=c&state=s"},
        {"GET", "/callback?code=c&state=someone-else"},
        {"GET", "/callback?error=access_denied&state=s"},
    };
    auto result = sign_in(browser);
    ASSERT_TRUE(result) << result.error().full_form();
    ASSERT_EQ(browser.pages.size(), browser.first_visits.size() + 1);
    for (std::size_t i = 0; i < browser.first_visits.size(); ++i) {
        EXPECT_EQ(browser.pages[i].status, 400) << browser.first_visits[i].target;
        EXPECT_EQ(browser.pages[i].body, texts::signin::CALLBACK_PAGE_INVALID)
            << browser.first_visits[i].target;
    }
    EXPECT_EQ(browser.pages.back().status, 200);
    EXPECT_EQ(browser.pages.back().body, texts::signin::SUCCESS_PAGE);
}

TEST_F(SignIn, AHeadRequestGetsItsErrorAnswerAndTheWaitGoesOn) {
    TestBrowser browser;
    browser.first_visits = {{"HEAD", "/callback"}, {"HEAD", "/callback?code=c&state=s"}};
    auto result = sign_in(browser);
    ASSERT_TRUE(result) << result.error().full_form();
    // Three pages: both HEAD requests, then the real callback. A HEAD answer carries no body, so
    // only its status shows the rejection.
    ASSERT_EQ(browser.pages.size(), 3u);
    EXPECT_EQ(browser.pages[0].status, 400);
    EXPECT_EQ(browser.pages[0].body, "");
    EXPECT_EQ(browser.pages[2].status, 200);
}

// The sign-in once ended when a local client made the answer to a rejected request fail.
TEST_F(SignIn, StrayClientsThatResetOrNeverReadDoNotEndTheSignIn) {
    // The port is then read from the saved redirect URI, so the stray clients can connect before
    // the browser even opens.
    ASSERT_TRUE(sign_in());  // registered: the listener's port is known beforehand
    const std::uint16_t port = listener_port(std::string(account_.redirect_uri.view()));
    ASSERT_NE(port, 0);
    TestBrowser browser;
    browser.follow_redirect = false;
    // Waits 300 ms so the listener is likely open. It then sends five clients that each reset
    // right after one request, and a sixth that pipelines 20000 requests of 28 bytes, about 560
    // KB, and never reads. Since the browser does not follow the redirect, this thread sends the
    // real callback itself once redirect is known.
    std::thread stray([&] {
        std::this_thread::sleep_for(300ms);
        for (int i = 0; i < 5; ++i) {
            StrayClient resetting(port);
            resetting.send_text("GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n");
            resetting.reset();
        }
        StrayClient greedy(port);
        std::string pipelined;
        for (int i = 0; i < 20000; ++i) pipelined += "GET /x HTTP/1.1\r\nHost: x\r\n\r\n";
        greedy.send_text(pipelined);
        std::this_thread::sleep_for(300ms);
        // The user's own callback still gets through.
        auto client = std::move(*make_http_client(plain_settings()));
        while (!browser.redirected) std::this_thread::sleep_for(20ms);
        Page page = fetch(*client, "GET", browser.redirect);
        EXPECT_EQ(page.status, 200);
    });
    auto result = sign_in(browser);
    stray.join();
    ASSERT_TRUE(result) << result.error().full_form();
}

TEST_F(SignIn, ExitIsHonouredWhileAClientFloodsTheListenerWithoutReading) {
    ASSERT_TRUE(sign_in());
    const std::uint16_t port = listener_port(std::string(account_.redirect_uri.view()));
    TestBrowser browser;
    browser.follow_redirect = false;
    std::atomic<bool> done{false};
    // Keeps opening clients that each send 2000 requests of 19 bytes, 38000 bytes, without
    // reading. At most 50 stay open after each pass, the oldest being closed first.
    std::thread flood([&] {
        std::string pipelined;
        for (int i = 0; i < 2000; ++i) pipelined += "GET /x HTTP/1.1\r\n\r\n";
        std::vector<std::unique_ptr<StrayClient>> clients;
        while (!done) {
            clients.push_back(std::make_unique<StrayClient>(port));
            clients.back()->send_text(pipelined);
            if (clients.size() > 50) clients.erase(clients.begin());
        }
    });
    std::thread user([this] {
        std::this_thread::sleep_for(1s);
        // Stands for the user choosing Exit one second into the wait. The sign-in must then end as
        // CANCELLED well within 10 s, even though its own limit is 60 s.
        stop_.request_stop();
    });
    auto started = std::chrono::steady_clock::now();
    auto result = sign_in(browser, 60s);
    auto took = std::chrono::steady_clock::now() - started;
    done = true;
    user.join();
    flood.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full_form(), texts::signin::CANCELLED);
    EXPECT_LT(took, 10s);
}

TEST_F(SignIn, ADeniedConsentKeepsWaitingUntilTheDeadline) {
    service_.set_mode({{"consent", "deny"}});
    TestBrowser browser;
    // Only the 1500 ms limit ends this sign-in: the one page the browser records is a 400, and
    // login keeps waiting after it.
    auto result = sign_in(browser, 1500ms);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full_form(), texts::signin::TIMED_OUT);
    ASSERT_EQ(browser.pages.size(), 1u);
    EXPECT_EQ(browser.pages[0].status, 400);
}

TEST_F(SignIn, ExitDuringTheWaitEndsItPromptly) {
    TestBrowser browser;
    browser.follow_redirect = false;
    std::thread user([this] {
        std::this_thread::sleep_for(300ms);
        stop_.request_stop();
    });
    auto started = std::chrono::steady_clock::now();
    auto result = sign_in(browser, 60s);
    auto took = std::chrono::steady_clock::now() - started;
    user.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full_form(), texts::signin::CANCELLED);
    EXPECT_LT(took, 10s);
}

// Stop is already requested before login starts, so it must return CANCELLED without waiting.
TEST_F(SignIn, AnExitChosenBeforeTheWaitCancelsAtOnce) {
    stop_.request_stop();
    TestBrowser browser;
    browser.follow_redirect = false;
    auto result = sign_in(browser, 60s);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full_form(), texts::signin::CANCELLED);
}

// The service mode changes per case while account_ is kept, so later cases reuse the registration.
// The JSON content type is accepted in any case and with parameters, and a missing content type is
// accepted too. A 201 status, text/html or an empty body fails with FINISH_FAILED, and a reply
// without a refresh token fails with NO_REFRESH.
TEST_F(SignIn, TokenRepliesTable) {
    struct Case {
        const char* what;
        Json shape;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"201 instead of 200", {{"status", 201}}, texts::signin::FINISH_FAILED},
        {"JSON type in capitals with a charset",
         {{"contentType", "APPLICATION/JSON; charset=utf-8"}},
         std::nullopt},
        {"no content type", {{"contentType", nullptr}}, std::nullopt},
        {"text/html", {{"contentType", "text/html"}}, texts::signin::FINISH_FAILED},
        {"empty body", {{"emptyBody", true}}, texts::signin::FINISH_FAILED},
        {"no refresh token", {{"omitRefresh", true}}, texts::signin::NO_REFRESH},
    };
    for (const auto& c : cases) {
        service_.set_mode({{"tokenReply", c.shape}});
        auto result = sign_in();
        if (!c.error) {
            EXPECT_TRUE(result) << c.what << ": " << result.error().full_form();
        } else {
            ASSERT_FALSE(result) << c.what;
            EXPECT_EQ(result.error().full_form(), *c.error) << c.what;
        }
    }
}

TEST_F(SignIn, TheCredentialIsChecked) {
    struct Case {
        const char* what;
        Json shape;
        std::string error;
    };
    const std::string s3 = service_.origin() + "/api/files/s3";
    const Case cases[] = {
        {"endpoint with a trailing slash",
         {{"endpoint", s3 + "/"}},
         texts::signin::UNEXPECTED_FILES_ENDPOINT},
        {"empty key id", {{"accessKeyId", ""}}, texts::signin::CREDENTIAL_INCOMPLETE},
        {"empty secret", {{"secret", ""}}, texts::signin::CREDENTIAL_INCOMPLETE},
    };
    for (const auto& c : cases) {
        service_.set_mode({{"credentialReply", c.shape}});
        const std::size_t keys_before = service_.state()["keys"].size();
        auto result = sign_in();
        ASSERT_FALSE(result) << c.what;
        EXPECT_EQ(result.error().full_form(), c.error) << c.what;
        EXPECT_FALSE(load_account(data_.path())->credential.has_value()) << c.what;
        // What was issued for the refused credential does not stay usable. (A key whose id
        // the reply left out cannot be named, so it cannot be withdrawn.)
        Json state = service_.state();
        EXPECT_TRUE(state["refreshTokens"].empty()) << c.what;
        // The key count shows whether the issued key was withdrawn. For the endpoint and secret
        // cases the count stays at keys_before. With an empty key id it grows by 1, because that
        // key cannot be named.
        EXPECT_EQ(state["keys"].size(), keys_before + (c.shape.contains("accessKeyId") ? 1 : 0))
            << c.what;
    }
}

TEST_F(SignIn, AnotherAccountIsRefusedAndItsNewKeyWithdrawn) {
    ASSERT_TRUE(sign_in());
    const std::string before = file_bytes(data_.path() / "account.bin");
    const Account saved = account_;
    // The simulator now signs the user in as a different identity.
    service_.set_mode(
        {{"user",
          {{"userId", "00000000-0000-4000-8000-000000000000"}, {"email", "bia@example.com"}}}});
    service_.clear_log();
    auto result = sign_in();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full_form(), texts::signin::SAME_ACCOUNT_ONLY);
    // Nothing of the first account changes, in the file or in memory. The key issued to the other
    // identity is withdrawn with one DELETE, and its refresh token is revoked.
    EXPECT_EQ(file_bytes(data_.path() / "account.bin"), before);
    EXPECT_EQ(account_, saved);
    auto log = service_.request_log();
    EXPECT_EQ(count_requests(log, "DELETE", "/api/files/desktop"), 1);
    Json state = service_.state();
    Json keys = state["keys"];
    EXPECT_EQ(keys.size(), 1u);  // only the first account's key is alive
    EXPECT_TRUE(keys.contains(std::string(saved.credential->access_key_id.view())));
    // The other account's refresh token is revoked too; the saved one stays.
    ASSERT_EQ(state["refreshTokens"].size(), 1u);
    EXPECT_TRUE(state["refreshTokens"].contains(std::string(saved.refresh_token.view())));
}

// A second sign-in as the same identity leaves exactly one live key and one live refresh token,
// both the new ones, and saves the new token.
TEST_F(SignIn, TheSameAccountReplacesTheCredentialAndWithdrawsWhatItReplaced) {
    ASSERT_TRUE(sign_in());
    const std::string old_key(account_.credential->access_key_id.view());
    const std::string old_token(account_.refresh_token.view());
    ASSERT_TRUE(sign_in());
    EXPECT_NE(account_.credential->access_key_id.view(), old_key);
    Json state = service_.state();
    ASSERT_EQ(state["keys"].size(), 1u);
    EXPECT_TRUE(state["keys"].contains(std::string(account_.credential->access_key_id.view())));
    ASSERT_EQ(state["refreshTokens"].size(), 1u);
    EXPECT_TRUE(state["refreshTokens"].contains(std::string(account_.refresh_token.view())));
    EXPECT_EQ(load_account(data_.path())->refresh_token, account_.refresh_token);
}

TEST_F(SignIn, AFailedCleanUpNeverFailsTheSignIn) {
    ASSERT_TRUE(sign_in());
    // Each fault fires once. The key withdrawal and the token revocation of the clean-up both
    // fail, yet the new credential is still saved.
    service_.add_fault(
        {{"count", 1}, {"method", "DELETE"}, {"path", "/api/files/desktop"}, {"status", 500}});
    service_.add_fault(
        {{"count", 1}, {"method", "POST"}, {"path", "/api/auth/oauth2/revoke"}, {"status", 503}});
    auto again = sign_in();
    ASSERT_TRUE(again) << again.error().full_form();
    EXPECT_TRUE(load_account(data_.path())->credential.has_value());
}

TEST_F(SignIn, ARefusedCredentialRequestRevokesTheNewToken) {
    // The credential request itself is refused, so the refresh token just issued must not stay
    // usable.
    service_.add_fault(
        {{"count", 1}, {"method", "POST"}, {"path", "/api/files/desktop"}, {"status", 500}});
    auto result = sign_in();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().short_form(), texts::signin::DRIVE_NOT_AUTHORIZED);
    EXPECT_TRUE(service_.state()["refreshTokens"].empty());
}

// Runs with the same fixture as SignIn, under its own suite name.
class SignOut : public SignIn {};

TEST_F(SignOut, WithdrawsTheKeyAndRevokesTheRotatedToken) {
    ASSERT_TRUE(sign_in());
    // In this mode the service answers a refresh with a new refresh token.
    service_.set_mode({{"rotateRefresh", true}});
    service_.clear_log();
    const std::string key(account_.credential->access_key_id.view());
    auto result = sign_out(service_info_, account_, data_.path());
    ASSERT_TRUE(result) << result.error().full_form();

    auto log = service_.request_log();
    // Sign-out first refreshes, then withdraws the key, then revokes the token, in exactly three
    // requests.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0]["path"], "/api/auth/oauth2/token");
    EXPECT_EQ(log[1]["method"], "DELETE");
    EXPECT_EQ(log[2]["path"], "/api/auth/oauth2/revoke");
    // The revocation names the replacement token the refresh gave.
    Json state = service_.state();
    EXPECT_TRUE(state["refreshTokens"].empty());
    EXPECT_FALSE(state["keys"].contains(key));
    auto saved = load_account(data_.path());
    EXPECT_FALSE(saved->credential.has_value());
    EXPECT_TRUE(saved->refresh_token.empty());
    // Client id and redirect URI stay saved, so a later sign-in can reuse the registration and
    // port.
    EXPECT_FALSE(saved->client_id.empty());
    EXPECT_FALSE(saved->redirect_uri.empty());
}

TEST_F(SignOut, TheRotatedTokenIsSavedBeforeTheKeyWithdrawalFails) {
    ASSERT_TRUE(sign_in());
    service_.set_mode({{"rotateRefresh", true}});
    service_.add_fault(
        {{"count", 1}, {"method", "DELETE"}, {"path", "/api/files/desktop"}, {"status", 500}});
    const std::string old_token(account_.refresh_token.view());
    auto result = sign_out(service_info_, account_, data_.path());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().short_form(), texts::signin::REVOKE_COMPUTER_FAILED);
    auto saved = load_account(data_.path());
    EXPECT_TRUE(saved->credential.has_value());
    // The rotated token is on disk and still live, so a later sign-out can use it although this
    // one failed.
    EXPECT_NE(saved->refresh_token.view(), old_token);
    EXPECT_TRUE(
        service_.state()["refreshTokens"].contains(std::string(saved->refresh_token.view())));
}

TEST_F(SignOut, AFailedRevocationDoesNotBlockTheNextSignOut) {
    ASSERT_TRUE(sign_in());
    service_.add_fault(
        {{"count", 1}, {"method", "POST"}, {"path", "/api/auth/oauth2/revoke"}, {"status", 503}});
    auto first = sign_out(service_info_, account_, data_.path());
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().short_form(), texts::signin::END_AUTHORIZATION_FAILED);
    EXPECT_TRUE(account_.credential.has_value());
    // The key is gone already; the retry's 404 for it must not stop the revocation.
    auto second = sign_out(service_info_, account_, data_.path());
    ASSERT_TRUE(second) << second.error().full_form();
    EXPECT_FALSE(load_account(data_.path())->credential.has_value());
    EXPECT_TRUE(service_.state()["refreshTokens"].empty());
}

TEST_F(SignOut, AnUnreachableServiceKeepsEverything) {
    ASSERT_TRUE(sign_in());
    const std::string before = file_bytes(data_.path() / "account.bin");
    Service gone{"http://127.0.0.1:9"};
    // No service answers at this origin, so sign-out fails with REVOKE_CONNECTION_FAILED and
    // leaves both the file and account_ untouched.
    auto result = sign_out(gone, account_, data_.path());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full_form(), texts::signin::REVOKE_CONNECTION_FAILED);
    EXPECT_EQ(file_bytes(data_.path() / "account.bin"), before);
    EXPECT_TRUE(account_.credential.has_value());
}

TEST_F(SignOut, AFailedSaveKeepsTheAccountAsTheFileHoldsIt) {
    ASSERT_TRUE(sign_in());
    const Account before = account_;
    // The temporary file cannot be written (as on a full disk).
    std::filesystem::create_directory(data_.path() / "account.bin.tmp");
    auto result = sign_out(service_info_, account_, data_.path());
    ASSERT_FALSE(result);
    EXPECT_TRUE(account_.credential.has_value()) << "the tray would show a sign-out";
    EXPECT_EQ(account_, before);
    EXPECT_EQ(load_account(data_.path()).value(), account_);
}

TEST_F(SignOut, WithoutCredentialOnlyTheTokenIsRevokedAndWithoutTokenNothingIsSent) {
    account_.client_id = SecretString("client-1");
    account_.refresh_token = SecretString("left-over");
    service_.clear_log();
    // The simulator does not know this client: the revocation is refused, and so nothing changes.
    auto refused = sign_out(service_info_, account_, data_.path());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().short_form(), texts::signin::END_AUTHORIZATION_FAILED);
    auto log = service_.request_log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["path"], "/api/auth/oauth2/revoke");

    account_.refresh_token = SecretString();
    service_.clear_log();
    // With no token nothing is sent, yet sign-out succeeds and the saved account keeps its client
    // id.
    ASSERT_TRUE(sign_out(service_info_, account_, data_.path()));
    EXPECT_EQ(service_.request_log().size(), 0u);
    EXPECT_EQ(load_account(data_.path())->client_id.view(), "client-1");
}

TEST(DeviceName, IsTheComputerNameOrWindows) {
    const char* saved = std::getenv("COMPUTERNAME");
    // getenv's pointer can be invalidated by the setenv calls below, so the value is copied first
    // and restored at the end.
    std::string kept = saved ? saved : "";
    unsetenv("COMPUTERNAME");
    // With no COMPUTERNAME set, device_name falls back to "Windows".
    EXPECT_EQ(device_name(), "Windows");
    setenv("COMPUTERNAME", "PC-DA-ANA", 1);
    EXPECT_EQ(device_name(), "PC-DA-ANA");
    // A value of raw high bytes is expected to give the same fallback as an unset name.
    setenv("COMPUTERNAME", "\xff\xfe", 1);
    EXPECT_EQ(device_name(), "Windows");
    if (saved)
        setenv("COMPUTERNAME", kept.c_str(), 1);
    else
        unsetenv("COMPUTERNAME");
}

}  // namespace
}  // namespace tarvo
