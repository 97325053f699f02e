// The transport-independent pieces: URL splitting, proxy rules, declared lengths, PEM, status.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "net/ca_bundle.h"
#include "net/http_client.h"
#include "net/http_internal.h"
#include "net/proxy_env.h"
#include "net/request_url.h"
#include "texts/net.h"

namespace tarvo {
namespace {

TEST(RequestUrl, SplitsSerializedUrls) {
    struct Case {
        std::string url;
        bool https;
        std::string host;
        int port;
        bool explicit_port;
        std::string target;
    };
    const std::vector<Case> cases = {
        {"https://example.com/", true, "example.com", 443, false, "/"},
        {"http://127.0.0.1:8787/api/x?y=%20#frag", false, "127.0.0.1", 8787, true, "/api/x?y=%20"},
        {"https://[::1]:9443/a%2Fb", true, "[::1]", 9443, true, "/a%2Fb"},
        {"http://[2001:db8::1]/", false, "[2001:db8::1]", 80, false, "/"},
        {"http://h/..%2F/./?", false, "h", 80, false, "/..%2F/./?"},
    };
    for (const auto& c : cases) {
        auto split = split_request_url(c.url);
        ASSERT_TRUE(split.has_value()) << c.url;
        EXPECT_EQ(split->https, c.https) << c.url;
        EXPECT_EQ(split->host, c.host) << c.url;
        EXPECT_EQ(split->port, c.port) << c.url;
        EXPECT_EQ(split->explicit_port, c.explicit_port) << c.url;
        EXPECT_EQ(split->target, c.target) << c.url;
    }
    EXPECT_EQ(split_request_url("http://[::1]:80/")->bare_host(), "::1");
    for (const char* bad : {"ftp://h/", "http://u:p@h/", "http://h:99999/", "http://h:x/",
                            "http:///", "http://h/a b", "HTTP://h/"}) {
        EXPECT_FALSE(split_request_url(bad).has_value()) << bad;
    }
    // The failure names the scheme only: the rest of a refused URL may carry a signature.
    const std::pair<const char*, const char*> refused[] = {
        {"ftp://u:p@h/x?X-Amz-Signature=abc", "URL não suportada (apenas http e https): ftp:"},
        {"HTTPS://h/?token=1", "URL não suportada (apenas http e https): HTTPS:"},
        {"/relative?token=1", "URL não suportada (apenas http e https)"},
    };
    for (const auto& [url, error] : refused)
        EXPECT_EQ(split_request_url(url).error().full_form(), error) << url;
}

TEST(NoProxy, MatchesLikeCurl) {
    struct Case {
        std::string list;
        std::string host;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"*", "anything.example", true},
        {"example.com", "example.com", true},
        {"example.com", "api.example.com", true},
        {".example.com", "api.example.com", true},
        {".example.com", "example.com", true},
        {"example.com", "badexample.com", false},
        {"EXAMPLE.com", "api.Example.COM", true},
        {"a.test, example.com", "example.com", true},
        {"a.test,,b.test", "b.test", true},
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.1", "127.0.0.10", false},
        {"10.0.0.0/8", "10.20.30.40", true},
        {"10.0.0.0/8", "11.0.0.1", false},
        {"192.168.1.0/24", "192.168.2.1", false},
        {"0.0.0.0/0", "8.8.8.8", true},
        {"::1", "::1", true},
        {"[::1]", "::1", true},
        {"", "example.com", false},
        {"*.example.com", "api.example.com", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(no_proxy_matches(c.list, c.host), c.matches)
            << "'" << c.list << "' vs " << c.host;
    }
}

TEST(ProxyFor, PicksTheSchemeVariableThenAllProxy) {
    ProxyEnvironment env{.http_proxy = "http://h:1",
                         .https_proxy = "http://s:2",
                         .all_proxy = "http://a:3",
                         .no_proxy = "direct.test"};
    auto for_url = [&](const char* url) { return proxy_for(env, *split_request_url(url)); };
    EXPECT_EQ(for_url("http://x.test/"), "http://h:1");
    EXPECT_EQ(for_url("https://x.test/"), "http://s:2");
    EXPECT_EQ(for_url("https://api.direct.test/"), std::nullopt);
    env.https_proxy.reset();
    EXPECT_EQ(for_url("https://x.test/"), "http://a:3");
    env = {};
    EXPECT_EQ(for_url("https://x.test/"), std::nullopt);
}

TEST(ProxyAddress, ReadsHttpProxiesOnly) {
    auto plain = parse_http_proxy("proxy.local:3128");
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->host, "proxy.local");
    EXPECT_EQ(plain->port, 3128);
    auto full = parse_http_proxy("http://user:secret@[::1]:8080/");
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(full->host, "::1");
    EXPECT_EQ(full->port, 8080);
    EXPECT_EQ(full->username, "user");
    EXPECT_EQ(full->password, "secret");
    EXPECT_EQ(parse_http_proxy("HTTP://p")->port, 1080);
    for (const char* bad :
         {"socks5://p:1080", "https://p:443", "http://p:0", "http://:80", "http://p:x"}) {
        EXPECT_FALSE(parse_http_proxy(bad).has_value()) << bad;
    }
}

TEST(ProxyAddress, MessagesLeaveTheUserInformationOut) {
    struct Case {
        const char* proxy;
        std::string message;
    };
    const Case cases[] = {
        {"socks5://ana:S3cret-pw@proxy.local:1080",
         texts::net::proxy_unsupported("socks5://proxy.local:1080")},
        {"https://ana:S3cret-pw@proxy.local/x@y",
         texts::net::proxy_unsupported("https://proxy.local/x@y")},
        {"http://ana:S3cret-pw@[::1", texts::net::proxy_invalid("[::1")},
        {"http://ana:S3cret-pw@proxy.local:99999",
         texts::net::proxy_port_invalid("proxy.local:99999")},
        {"http://ana:S3cret-pw@:80", texts::net::proxy_invalid(":80")},
    };
    for (const auto& c : cases) {
        auto parsed = parse_http_proxy(c.proxy);
        ASSERT_FALSE(parsed) << c.proxy;
        EXPECT_EQ(parsed.error().full_form(), c.message);
    }
}

TEST(DeclaredLength, OnlyAnExactSingleLength) {
    using H = std::vector<HttpHeader>;
    EXPECT_EQ(declared_length(H{{"Content-Length", "1073741824"}}), 1073741824u);
    EXPECT_EQ(declared_length(H{{"content-length", " 7 "}}), 7u);
    EXPECT_EQ(declared_length(H{{"Content-Length", "5"}, {"Content-Length", "5"}}), 5u);
    EXPECT_EQ(declared_length(H{{"Content-Length", "5"}, {"Content-Length", "6"}}), std::nullopt);
    EXPECT_EQ(declared_length(H{{"Content-Length", "5"}, {"Transfer-Encoding", "chunked"}}),
              std::nullopt);
    EXPECT_EQ(declared_length(H{{"Content-Length", "-1"}}), std::nullopt);
    EXPECT_EQ(declared_length(H{{"Content-Length", "99999999999999999999999"}}), std::nullopt);
    EXPECT_EQ(declared_length(H{{"ETag", "x"}}), std::nullopt);
    // Only digits: a sign, an inner blank or another base is no exact length (the bridge once
    // read "+5" as 5 with a parser of its own).
    for (const char* odd : {"+5", "", "5 5", "0x10", "5;", "\t"})
        EXPECT_EQ(declared_length(H{{"Content-Length", odd}}), std::nullopt) << odd;
}

TEST(StatusLine, ThreeDigitsAfterTheVersion) {
    struct Case {
        std::string line;
        std::optional<int> status;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"HTTP/1.1 200 OK", 200, "OK"},
        {"HTTP/1.1 404 Not Found", 404, "Not Found"},
        {"HTTP/1.0 204", 204, ""},
        {"HTTP/1.1 200 ", 200, ""},
        {"HTTP/2 503 Service Unavailable", 503, "Service Unavailable"},
        {"HTTP/1.1 100 Continue", 100, "Continue"},
        {"HTTP/1.1 2x0 OK", std::nullopt, ""},
        {"HTTP/1.1 -20 OK", std::nullopt, ""},
        {"HTTP/1.1 20 OK", std::nullopt, ""},
        {"HTTP/1.1 2000 OK", std::nullopt, ""},
        {"HTTP/1.1 +200 OK", std::nullopt, ""},
        {"HTTP/1.1", std::nullopt, ""},
        {"HTTP/1.1 ", std::nullopt, ""},
        {"ICY 200 OK", std::nullopt, ""},
        {"", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        auto parsed = parse_status_line(c.line);
        ASSERT_EQ(parsed.has_value(), c.status.has_value()) << c.line;
        if (!parsed) continue;
        EXPECT_EQ(parsed->status, *c.status) << c.line;
        EXPECT_EQ(parsed->reason, c.reason) << c.line;
    }
}

TEST(HeaderLines, FieldsContinuationsAndNoise) {
    struct Case {
        std::vector<std::string> lines;
        std::vector<HttpHeader> headers;
    };
    const std::vector<Case> cases = {
        {{"ETag: \"e\""}, {{"ETag", "\"e\""}}},
        {{"X-A:\t spaced \t"}, {{"X-A", "spaced"}}},
        {{"X-Empty:"}, {{"X-Empty", ""}}},
        {{"X-Url: http://h:1/"}, {{"X-Url", "http://h:1/"}}},
        {{"X-Fold: one", "  two", "\tthree"}, {{"X-Fold", "one two three"}}},
        {{"  orphan"}, {}},
        {{"no colon here", "", "X-B: b"}, {{"X-B", "b"}}},
        {{"X-A: 1", "x-a: 2"}, {{"X-A", "1"}, {"x-a", "2"}}},
    };
    for (const auto& c : cases) {
        std::vector<HttpHeader> headers;
        for (const auto& line : c.lines) add_header_line(headers, line);
        EXPECT_EQ(headers, c.headers) << c.lines.front();
    }
}

TEST(EmbeddedRoots, HoldTheMozillaSet) {
    auto roots = pem_certificates(embedded_ca_bundle());
    ASSERT_TRUE(roots.has_value()) << roots.error().full_form();
    EXPECT_GT(roots->size(), 100u);
    // ISRG Root X1 (Let's Encrypt) is in every recent Mozilla set.
    EXPECT_NE(embedded_ca_bundle().find(
                  "MIIFazCCA1OgAwIBAgIRAIIQz7DSQONZRGPgu2OCiwAwDQYJKoZIhvcNAQELBQAw"),
              std::string_view::npos);
    for (const auto& der : *roots) EXPECT_EQ(der.at(0), 0x30);
}

TEST(Pem, SplitsCertificatesAndRefusesDamage) {
    const std::string pem =
        "junk\n-----BEGIN CERTIFICATE-----\nMAMCAQE=\n-----END CERTIFICATE-----\n"
        "-----BEGIN CERTIFICATE-----\r\nMAA=\r\n-----END CERTIFICATE-----\r\n";
    auto certificates = pem_certificates(pem);
    ASSERT_TRUE(certificates.has_value());
    ASSERT_EQ(certificates->size(), 2u);
    EXPECT_EQ((*certificates)[0], (std::vector<std::uint8_t>{0x30, 0x03, 0x02, 0x01, 0x01}));
    EXPECT_FALSE(pem_certificates("-----BEGIN CERTIFICATE-----\nMAA=\n").has_value());
    EXPECT_FALSE(pem_certificates("-----BEGIN CERTIFICATE-----\nM!A=\n-----END CERTIFICATE-----")
                     .has_value());
}

TEST(StatusText, StandardPhraseOrUnknown) {
    EXPECT_EQ(status_text(404), "404 Not Found");
    EXPECT_EQ(status_text(503), "503 Service Unavailable");
    EXPECT_EQ(status_text(299), "299 <unknown status code>");
    EXPECT_EQ(status_error(403).full_form(), "HTTP status 403 Forbidden");
}

}  // namespace
}  // namespace tarvo
