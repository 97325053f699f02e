/*
 * Runs the browser sign-in from start to finish. It opens a loopback listener, registers a client
 * when the account has none, and sends the browser to the authorization URL with a PKCE challenge
 * and a random state. It then serves callbacks until parse_callback accepts one. The code is
 * exchanged, together with the verifier and the same redirect URI and resource, for tokens, and
 * the access token is used to request the storage credential that accept_credential saves. A
 * failure after the tokens arrive revokes the refresh token, and login logs the start and the
 * outcome of the whole run.
 */
#include "auth/login.h"

#include <array>

#include "auth/credential.h"
#include "auth/form.h"
#include "auth/registration.h"
#include "common/crypto.h"
#include "common/encoding.h"
#include "log/log.h"
#include "platform/random.h"
#include "common/url.h"
#include "net/loopback_server.h"
#include "texts/signin.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;

// wait_for_callback rechecks the stop request and the deadline between waits of this length, so a
// cancel takes effect within about a quarter second.
constexpr auto POLL = 250ms;
// The browser takes its small answer at once; a client that does not cannot hold the
// controller's thread for longer than this.
constexpr auto ANSWER_STALL = 1s;
// "/callback?" alone is 10 characters, so a shorter target cannot carry the required prefix.
constexpr std::size_t MIN_TARGET = 10;
// Upper bound on a target taken from any local client before it is parsed.
constexpr std::size_t MAX_TARGET = 8192;
constexpr std::string_view PAGE_TYPE = "text/plain; charset=UTF-8";

// The verifier stays in wiping memory until the code exchange; the challenge and state go into the
// authorization URL, and the state is compared again on the callback.
struct Pkce {
    SecretString verifier;
    std::string challenge;
    std::string state;
};

// The verifier is the base64url text of 32 random bytes, which are wiped once encoded. The
// challenge is the base64url of the verifier's SHA-256, which matches code_challenge_method S256.
Result<Pkce> new_pkce() {
    std::array<std::uint8_t, 32> random{};
    if (auto got = os_random_bytes(random); !got) return std::unexpected(got.error());
    Pkce pkce;
    pkce.verifier = SecretString(base64url_encode(random));
    secure_wipe(random.data(), random.size());
    pkce.challenge = base64url_encode(sha256(pkce.verifier.view()));
    auto state = random_token();
    if (!state) return std::unexpected(state.error());
    pkce.state = std::move(*state);
    return pkce;
}

// The port of a saved redirect URI, which every later sign-in binds again.
Result<std::uint16_t> saved_port(const Account& account) {
    // With no saved URI the port is 0; sign_in then builds the redirect URI from the address the
    // listener reports, and registration saves that URI.
    if (account.redirect_uri.empty()) return 0;
    auto url = Url::parse(account.redirect_uri.view());
    if (!url) return std::unexpected(url.error());
    if (url->hostname() != "127.0.0.1" || url->pathname() != "/callback")
        return fail(texts::signin::CALLBACK_INVALID);
    if (!url->explicit_port()) return fail(texts::signin::CALLBACK_PORT_MISSING);
    return *url->explicit_port();
}

std::string authorization_url(const Service& service, std::string_view client_id, const Pkce& pkce,
                              std::string_view redirect_uri) {
    FormPairs query = {
        {"response_type", "code"},
        {"client_id", std::string(client_id)},
        {"state", pkce.state},
        {"code_challenge", pkce.challenge},
        {"code_challenge_method", "S256"},
        {"redirect_uri", std::string(redirect_uri)},
        {"scope", "tarvo.drive offline_access"},
        {"resource", service.service_url("files/desktop")},
    };
    // Pairs are form-urlencoded, so the resource URL and the redirect URI travel as encoded
    // values.
    return service.service_url("auth/oauth2/authorize") + "?" + form_urlencode(query);
}

Result<void> answer(LoopbackExchange& exchange, unsigned status, std::string_view body,
                    bool no_store, bool close) {
    std::vector<LoopbackHeader> headers = {{"Content-Type", std::string(PAGE_TYPE)}};
    if (no_store) headers.push_back({"Cache-Control", "no-store"});
    return exchange.respond(status, std::move(headers), body, close);
}

std::string refusal(const LoopbackExchange& exchange) {
    // The reason is only logged, and it follows the order of the checks in wait_for_callback.
    if (exchange.fault() != LoopbackFault::None) return "malformed request";
    if (exchange.request().method != "GET") return "not a GET request";
    return "not the expected callback (target, state or code)";
}

// Serves the listener until a valid callback arrives, a stop is requested or time runs out.
Result<SecretString> wait_for_callback(const LoginEnvironment& environment,
                                       LoopbackServer& listener, const std::string& state,
                                       const std::stop_token& stop) {
    // The deadline is fixed once, so refused requests never extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + environment.wait_limit;
    int refused = 0;
    for (;;) {
        if (stop.stop_requested()) return fail(texts::signin::CANCELLED);
        if (std::chrono::steady_clock::now() >= deadline) return fail(texts::signin::TIMED_OUT);

        // A timeout only loops back to recheck stop and deadline; any other wait result means the
        // listener is unusable.
        auto exchange = listener.next_for(POLL);
        if (!exchange) {
            if (exchange.error() == LoopbackWait::Timeout) continue;
            return fail(texts::signin::CALLBACK_CLOSED);
        }
        std::optional<SecretString> code;
        // Faulty requests are delivered here so that they also get the 400 answer; only a
        // well-formed GET is parsed.
        if (exchange->fault() == LoopbackFault::None && exchange->request().method == "GET")
            code = parse_callback(exchange->request().target, state);
        if (!code) {
            // The first one only: a local client must not be able to flood the log.
            if (refused++ == 0) log_warning("auth", "retorno recusado: " + refusal(*exchange));
            // A stray or hostile local client must not end the user's sign-in: whether it
            // takes its answer is its own affair. Closing after the answer keeps it from
            // queueing more requests on the same connection.
            (void)answer(*exchange, 400, texts::signin::CALLBACK_PAGE_INVALID, false, true);
            continue;
        }
        // The success page is marked no-store. If it cannot be delivered, the sign-in fails with
        // that error and the code is never exchanged.
        if (auto sent = answer(*exchange, 200, texts::signin::SUCCESS_PAGE, true, false); !sent) {
            log_failure(LogLevel::Warning, "auth", "página de retorno não entregue", sent.error());
            return std::unexpected(sent.error());
        }
        return std::move(*code);
    }
}

}  // namespace

std::optional<SecretString> parse_callback(std::string_view target,
                                           std::string_view expected_state) {
    // Size and prefix are checked before any parsing. Parsing under a fixed origin leaves only
    // path and query in play.
    if (target.size() < MIN_TARGET || target.size() > MAX_TARGET) return std::nullopt;
    if (!target.starts_with("/callback?")) return std::nullopt;
    auto url = Url::parse("http://127.0.0.1" + std::string(target));
    if (!url) return std::nullopt;
    std::optional<SecretString> code;
    std::optional<std::string> state;
    int codes = 0;
    int states = 0;
    for (auto& [name, value] : form_urldecode(url->query().value_or(""))) {
        // Any error parameter rejects the callback, whatever else it carries.
        if (name == "error") return std::nullopt;
        if (name == "code") {
            ++codes;
            code = SecretString(value);
            // The decoded copy is wiped once the code is held in wiping memory.
            secure_wipe(value.data(), value.size());
        } else if (name == "state") {
            ++states;
            state = std::move(value);
        }
    }
    // Exactly one code and one state are required, so "/callback?code=a&code=b&state=s" is
    // rejected. "/callback?code=&state=s" is rejected by the empty check.
    if (codes != 1 || states != 1 || code->empty()) return std::nullopt;
    // Digests make the comparison's time independent of where the texts differ.
    if (!constant_time_equal(sha256(*state), sha256(expected_state))) return std::nullopt;
    return code;
}

Result<TokenResponse> exchange_code(const Service& service, HttpClient& client,
                                    std::string_view client_id, std::string_view code,
                                    std::string_view verifier, std::string_view redirect_uri,
                                    std::string_view resource) {
    // The redirect URI and resource must be the same texts that were sent in the authorization
    // URL; sign_in passes them unchanged.
    SecretString body = secret_form_body({{"grant_type", "authorization_code"},
                                          {"code", code},
                                          {"code_verifier", verifier},
                                          {"client_id", client_id},
                                          {"redirect_uri", redirect_uri},
                                          {"resource", resource}});
    return call_token_endpoint(client, service.service_url("auth/oauth2/token"), body);
}

namespace {

Result<void> sign_in(const LoginEnvironment& environment, Account& account,
                     const std::filesystem::path& data_dir, const std::stop_token& stop) {
    const Service& service = environment.service;
    // The origin is checked before any port is bound or request sent.
    if (auto checked = check_origin(service.origin()); !checked) return checked;

    auto port = saved_port(account);
    if (!port) return std::unexpected(port.error());
    LoopbackOptions options;
    options.port = *port;
    // Malformed requests reach wait_for_callback so they can be refused there. The stall limit
    // keeps a slow client from holding the thread.
    options.deliver_faulty_requests = true;
    options.stall_timeout = ANSWER_STALL;
    auto listener = LoopbackServer::open(options);
    if (!listener) {
        log_failure(LogLevel::Warning, "auth",
                    "retorno do login na porta " + std::to_string(*port) + " not opened",
                    listener.error());
        return fail(texts::signin::CALLBACK_OPEN_FAILED);
    }
    const std::string redirect_uri = "http://" + listener->address() + "/callback";

    auto client = new_http_client();
    if (!client) return std::unexpected(client.error());
    // Registration happens only when the account has no client_id, and register_client saves the
    // client_id with this redirect URI. Later sign-ins then bind the same port through saved_port.
    if (account.client_id.empty()) {
        if (auto registered = register_client(service, account, redirect_uri, **client, data_dir);
            !registered)
            return registered;
    }

    auto pkce = new_pkce();
    if (!pkce) return std::unexpected(pkce.error());
    const std::string resource = service.service_url("files/desktop");
    if (auto opened = environment.open_browser(
            authorization_url(service, account.client_id.view(), *pkce, redirect_uri));
        !opened)
        return opened;

    auto code = wait_for_callback(environment, *listener, pkce->state, stop);
    if (!code) return std::unexpected(code.error());
    // The listener is stopped once the code is in hand, before the network exchange.
    listener->stop();

    auto tokens = exchange_code(service, **client, account.client_id.view(), code->view(),
                                pkce->verifier.view(), redirect_uri, resource);
    if (!tokens) {
        log_failure(LogLevel::Warning, "auth", "troca do código falhou", tokens.error());
        return fail(texts::signin::FINISH_FAILED);
    }
    // A reply without a refresh token ends the sign-in before any credential is requested.
    if (!tokens->refresh_token) return fail(texts::signin::NO_REFRESH);

    auto credential = request_credential(service, **client, tokens->access_token);
    if (!credential) {
        // Tokens already issued are revoked, best effort, before the credential error is returned.
        abandon_sign_in_tokens(service, **client, account.client_id.view(), *tokens->refresh_token);
        return std::unexpected(credential.error());
    }
    // accept_credential saves the credential, refuses another account and withdraws whatever it
    // replaces.
    return accept_credential(service, account, data_dir, **client, tokens->access_token,
                             *tokens->refresh_token, std::move(*credential));
}

}  // namespace

Result<void> login(const LoginEnvironment& environment, Account& account,
                   const std::filesystem::path& data_dir, std::stop_token stop) {
    // Only fixed texts and the error are logged, never the code or tokens.
    log_info("auth", "login iniciado");
    auto signed_in = sign_in(environment, account, data_dir, stop);
    if (signed_in)
        log_info("auth", "login concluído");
    else
        log_failure(LogLevel::Warning, "auth", "login falhou", signed_in.error());
    return signed_in;
}

}  // namespace tarvo
