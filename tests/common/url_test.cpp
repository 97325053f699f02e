#include "common/url.h"

#include <gtest/gtest.h>

#include "common/url_idna.h"
#include "texts/parse.h"

namespace tarvo {
namespace {

struct Accepted {
    const char* input;
    const char* base;  // nullptr: none
    const char* href;
};

Result<Url> parse_with(const char* input, const char* base) {
    if (!base) return Url::parse(input);
    auto parsed_base = Url::parse(base);
    if (!parsed_base) return std::unexpected(parsed_base.error());
    return Url::parse(input, *parsed_base);
}

// Expected serializations are those of the WHATWG URL Standard (and Node's URL).
TEST(Url, SerializesAsTheStandardDoes) {
    const Accepted cases[] = {
        // The standard's own examples.
        {"https:example.org", nullptr, "https://example.org/"},
        {"https://////example.com///", nullptr, "https://example.com///"},
        {"https://example.com/././foo", nullptr, "https://example.com/foo"},
        {"https:example.org", "https://example.com/", "https://example.com/example.org"},
        {"\\example\\..\\demo/.\\", "https://example.com/", "https://example.com/demo/"},
        {"example", "https://example.com/demo", "https://example.com/example"},
        {"https://user:password@example.org/", nullptr, "https://user:password@example.org/"},
        {"https://example.org/foo bar", nullptr, "https://example.org/foo%20bar"},
        {"https://EXAMPLE.com/../x", nullptr, "https://example.com/x"},
        {"https://example.org//", nullptr, "https://example.org//"},
        {"https://example.com/[]?[]#[]", nullptr, "https://example.com/[]?[]#[]"},
        {"https://example/%?%#%", nullptr, "https://example/%?%#%"},
        {"https://example/%25?%25#%25", nullptr, "https://example/%25?%25#%25"},
        // IPv4 in its number forms.
        {"http://0x7f.1/", nullptr, "http://127.0.0.1/"},
        {"http://0300.0250.0.01", nullptr, "http://192.168.0.1/"},
        {"http://2130706433/", nullptr, "http://127.0.0.1/"},
        {"http://0x7F000001/", nullptr, "http://127.0.0.1/"},
        {"http://017700000001/", nullptr, "http://127.0.0.1/"},
        {"http://127.1/", nullptr, "http://127.0.0.1/"},
        {"http://1.2.65535", nullptr, "http://1.2.255.255/"},
        {"http://4294967295", nullptr, "http://255.255.255.255/"},
        {"http://127.0.0.1./", nullptr, "http://127.0.0.1/"},
        {"http://%31%32%37.0.0.1/", nullptr, "http://127.0.0.1/"},
        // IPv6, compressed in canonical form.
        {"http://[0:0::1]", nullptr, "http://[::1]/"},
        {"http://[::ffff:192.168.0.1]", nullptr, "http://[::ffff:c0a8:1]/"},
        {"http://[1:0:0:2:0:0:0:3]", nullptr, "http://[1:0:0:2::3]/"},
        {"http://[0:0:1:0:0:0:0:0]", nullptr, "http://[0:0:1::]/"},
        {"http://[ABCD::1]:8080/x", nullptr, "http://[abcd::1]:8080/x"},
        // Domains: lower case, percent-decoded, IDNA.
        {"HTTP://H/", nullptr, "http://h/"},
        {"http://%41.com", nullptr, "http://a.com/"},
        {"http://faß.example", nullptr, "http://xn--fa-hia.example/"},
        {"http://ÉTÉ.com", nullptr, "http://xn--t-9fab.com/"},
        {"http://XN--FA-HIA.example", nullptr, "http://xn--fa-hia.example/"},
        {"http://a。b", nullptr, "http://a.b/"},
        {"http://XN--A_B-.xn--~-jv3s/", nullptr, "http://xn--a_b-.xn--~-jv3s/"},
        // Ports: the scheme's default disappears.
        {"http://h:80/", nullptr, "http://h/"},
        {"http://h:443/", nullptr, "http://h:443/"},
        {"https://h:443/", nullptr, "https://h/"},
        {"https://h:080/", nullptr, "https://h:80/"},
        {"http://h:/", nullptr, "http://h/"},
        // White space, userinfo, percent-encode sets, dot segments.
        {"ht\ttp://h\n/a\r", nullptr, "http://h/a"},
        {" \x01http://h/ \x1f", nullptr, "http://h/"},
        {"http://a b:c@d@h/", nullptr, "http://a%20b:c%40d@h/"},
        {"http://:@h/", nullptr, "http://h/"},
        {"http://h/?a'b c", nullptr, "http://h/?a%27b%20c"},
        {"http://h/#a`b c", nullptr, "http://h/#a%60b%20c"},
        {"http://h/a`{b}", nullptr, "http://h/a%60%7Bb%7D"},
        {"http://h/%2e/a/%2E%2e/b/.%2e", nullptr, "http://h/"},
        {"http://h/b/.a/..", nullptr, "http://h/b/"},
        {"http://h/\xff", nullptr, "http://h/%EF%BF%BD"},
        {"http://h/?", nullptr, "http://h/?"},
        {"http://h/#", nullptr, "http://h/#"},
        // Relative references.
        {"//other/x?y", "http://h/a/b", "http://other/x?y"},
        {"?q", "http://h/a/b?old#f", "http://h/a/b?q"},
        {"#g", "http://h/a/b?old#f", "http://h/a/b?old#g"},
        {"", "http://h/a/b?old#f", "http://h/a/b?old"},
        {"../../../c", "http://h/a/b", "http://h/c"},
        {"http:rel", "http://h/a/b", "http://h/a/rel"},
        {"https:rel", "http://h/a/b", "https://rel/"},
        {"\\\\x\\y", "https://h/", "https://x/y"},
    };
    for (const auto& c : cases) {
        auto url = parse_with(c.input, c.base);
        ASSERT_TRUE(url) << c.input << ": " << url.error().full_form();
        EXPECT_EQ(url->href(), c.href) << c.input;
        // What the serializer writes parses back to the same URL.
        auto again = Url::parse(url->href());
        ASSERT_TRUE(again) << url->href();
        EXPECT_EQ(*again, *url) << c.input;
    }
}

TEST(Url, RefusesInvalidInputWithTheReason) {
    const char* refused[] = {
        "https://ex ample.org/",
        "example",
        "https://example.com:demo",
        "http://[www.example.com]/",
        "http://4294967296",
        "http://1.2.3.4.5",
        "http://1.256.3.4",
        "http://test.42",
        "http://09",
        "http://a.b.c.0x10/",
        "http://[1::2::3]",
        "http://[::1.2.3]",
        "http://[::1",
        "http://a%2Fb",
        "http://a%00b/",
        "http://h:65536",
        "http://h:8a",
        "http://u@/",
        "http://xn--/",
        "http://",
        "http://%ff/",
    };
    for (const char* input : refused) {
        auto url = Url::parse(input);
        ASSERT_FALSE(url) << input << " gave " << url->href();
        EXPECT_EQ(url.error().short_form(), texts::parse::ADDRESS_INVALID) << input;
        EXPECT_EQ(url.error().chain().size(), 2u) << input;
    }
}

TEST(Url, RefusesOtherSchemesAndUnsupportedHostLetters) {
    auto base = Url::parse("http://h/");
    ASSERT_TRUE(base);
    const char* schemes[] = {
        "file:///etc/passwd", "mailto:a@b",       "javascript:alert(1)", "ws://h/",
        "FTP://h/",           "data:text/plain,x"};
    for (const char* input : schemes) {
        for (auto url : {Url::parse(input), Url::parse(input, *base)}) {
            ASSERT_FALSE(url) << input;
            EXPECT_EQ(url.error().full_form(), std::string(texts::parse::ADDRESS_UNSUPPORTED) +
                                                   ": " + texts::parse::ONLY_HTTP)
                << input;
        }
    }
    // Valid for the standard, but beyond the letters our IDNA step maps exactly.
    for (const char* input : {"http://a×b/", "http://ab\u0639/", "http://\u0130/"}) {
        auto url = Url::parse(input);
        ASSERT_FALSE(url) << input;
        EXPECT_EQ(url.error().short_form(), texts::parse::ADDRESS_UNSUPPORTED) << input;
    }
}

TEST(Url, GettersHaveNodesMeanings) {
    auto url = Url::parse("HTTPS://us%20er:pa:ss@Example.COM:8443/a%20b/./c?x=1&y#frag");
    ASSERT_TRUE(url) << url.error().full_form();
    EXPECT_EQ(url->href(), "https://us%20er:pa%3Ass@example.com:8443/a%20b/c?x=1&y#frag");
    EXPECT_EQ(url->protocol(), "https:");
    EXPECT_EQ(url->username(), "us%20er");
    EXPECT_EQ(url->password(), "pa%3Ass");
    EXPECT_EQ(url->host(), "example.com:8443");
    EXPECT_EQ(url->hostname(), "example.com");
    EXPECT_EQ(url->port(), "8443");
    EXPECT_EQ(url->pathname(), "/a%20b/c");
    EXPECT_EQ(url->search(), "?x=1&y");
    EXPECT_EQ(url->hash(), "#frag");
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_EQ(url->explicit_port(), 8443);
    EXPECT_EQ(url->effective_port(), 8443);
    EXPECT_EQ(url->query(), "x=1&y");
    EXPECT_EQ(url->request_target(), "/a%20b/c?x=1&y");

    // An empty query is kept (the request carries "?") though the getter shows nothing.
    auto empty_query = Url::parse("http://[::1]/?#");
    ASSERT_TRUE(empty_query);
    EXPECT_EQ(empty_query->search(), "");
    EXPECT_EQ(empty_query->hash(), "");
    EXPECT_EQ(empty_query->query(), "");
    EXPECT_EQ(empty_query->request_target(), "/?");
    EXPECT_EQ(empty_query->host(), "[::1]");
    EXPECT_EQ(empty_query->explicit_port(), std::nullopt);
    EXPECT_EQ(empty_query->effective_port(), 80);

    auto no_query = Url::parse("https://h");
    ASSERT_TRUE(no_query);
    EXPECT_EQ(no_query->query(), std::nullopt);
    EXPECT_EQ(no_query->request_target(), "/");
    EXPECT_EQ(no_query->effective_port(), 443);
}

TEST(Url, SignerSeesTheHostAndPathAsSerialized) {
    // A path segment a%20b.txt stays encoded once; the default port leaves the host alone.
    auto on_default = Url::parse("https://bucket.example:443/api/files/s3/a%20b.txt?uploads");
    ASSERT_TRUE(on_default);
    EXPECT_EQ(on_default->host(), "bucket.example");
    EXPECT_EQ(on_default->pathname(), "/api/files/s3/a%20b.txt");
    EXPECT_EQ(on_default->query(), "uploads");
    auto on_9000 = Url::parse("http://127.0.0.1:9000/b/k%2Fey");
    ASSERT_TRUE(on_9000);
    EXPECT_EQ(on_9000->host(), "127.0.0.1:9000");
    EXPECT_EQ(on_9000->pathname(), "/b/k%2Fey");
}

TEST(FormUrlencoded, EncodesAsTheAuthorizeUrlNeeds) {
    EXPECT_EQ(form_urlencode_component("tarvo.drive offline_access"), "tarvo.drive+offline_access");
    EXPECT_EQ(form_urlencode_component("http://127.0.0.1:5000/callback"),
              "http%3A%2F%2F127.0.0.1%3A5000%2Fcallback");
    EXPECT_EQ(form_urlencode_component("AZaz09*-._"), "AZaz09*-._");
    EXPECT_EQ(form_urlencode_component("~!'()+&=%é"), "%7E%21%27%28%29%2B%26%3D%25%C3%A9");
    EXPECT_EQ(form_urlencode_component(std::string("\0\x7f", 2)), "%00%7F");
    EXPECT_EQ(form_urlencode({{"response_type", "code"}, {"scope", "a b"}, {"", ""}}),
              "response_type=code&scope=a+b&=");
    EXPECT_EQ(form_urlencode({}), "");
}

TEST(FormUrlencoded, DecodesAsTheCallbackAndSignerRead) {
    const std::pair<const char*, FormPairs> cases[] = {
        {"state=a&code=b+c%2Bd", {{"state", "a"}, {"code", "b c+d"}}},
        {"b=2&a=1&a=0", {{"b", "2"}, {"a", "1"}, {"a", "0"}}},
        {"prefix=a+b&delimiter=%2f", {{"prefix", "a b"}, {"delimiter", "/"}}},
        {"uploads", {{"uploads", ""}}},
        {"&&a&=b&c=&d==e", {{"a", ""}, {"", "b"}, {"c", ""}, {"d", "=e"}}},
        {"", {}},
        {"a=%e2%82%ac&b=%zz%4", {{"a", "€"}, {"b", "%zz%4"}}},
        // Bytes that are not UTF-8 become U+FFFD, one per maximal ill-formed part.
        {"a=%ff&b=%e2%82&c=%c0%af&d=%ed%a0%80",
         {{"a", "\uFFFD"}, {"b", "\uFFFD"}, {"c", "\uFFFD\uFFFD"}, {"d", "\uFFFD\uFFFD\uFFFD"}}},
        {"x=%f0%9f%98%80y", {{"x", "😀y"}}},
    };
    for (const auto& [text, pairs] : cases) EXPECT_EQ(form_urldecode(text), pairs) << text;
}

TEST(FormUrlencoded, ReadsTheQueryOfACallbackTarget) {
    auto url = Url::parse("http://127.0.0.1/callback?code=abc%2Fd&state=x y&error");
    ASSERT_TRUE(url);
    ASSERT_TRUE(url->query());
    EXPECT_EQ(form_urldecode(*url->query()),
              (FormPairs{{"code", "abc/d"}, {"state", "x y"}, {"error", ""}}));
}

TEST(Punycode, MatchesRfc3492) {
    const std::pair<std::u32string, const char*> cases[] = {
        {U"bücher", "bcher-kva"},  {U"münchen", "mnchen-3ya"},
        {U"日本語", "wgv71a119e"}, {U"他们为什么不说中文", "ihqwcrb4cv8a8dqg056pqjye"},
        {U"abc", "abc-"},          {U"ü", "tda"},
    };
    for (const auto& [text, encoded] : cases) {
        EXPECT_EQ(url_detail::punycode_encode(text), encoded);
        EXPECT_EQ(url_detail::punycode_decode(encoded), text) << encoded;
    }
    for (const char* bad : {"-a", "99999999999", "tda!", "\xc3\xbc"})
        EXPECT_FALSE(url_detail::punycode_decode(bad)) << bad;
}

}  // namespace
}  // namespace tarvo
