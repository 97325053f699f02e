/*
 * Tests the strict JSON reader, the typed member accessors and the writers. Strict parsing is
 * judged by a table of accepted and refused texts. The separate reader for secret documents is
 * held to the same verdicts and values, while its error messages must not carry the document's
 * text. The member accessors must refuse any type other than the one asked for, and the writers
 * must match the general library's output and read back unchanged.
 */
#include "common/json.h"
#include "texts/parse.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

TEST(JsonStrict, ParsingTable) {
    struct Case {
        const char* text;
        bool accepted;
    };
    const Case cases[] = {
        {R"({"a":1})", true},
        {"{\"a\":1} \n\t", true},           // white space after the object
        {R"({"a":1,"a":2})", false},        // duplicate member
        {R"({"o":{"k":1,"k":1}})", false},  // duplicate in a nested object
        {R"([{"k":1},{"k":1}])", true},     // same name in sibling objects
        {R"({"a":{"k":1},"k":1})", true},   // same name at another depth
        {R"({"a":1} x)", false},            // text after the object
        {R"({"a":1}{})", false},            // a second value
        {R"({"a":1,})", false},             // trailing comma
        {R"({"a":/*c*/1})", false},         // comments
        {"", false},
        {R"({"a":"\ud800"})", false},  // lone surrogate escape
    };
    // Only the verdict is checked here: bool() of the result says whether parsing succeeded.
    for (const auto& c : cases) EXPECT_EQ(bool(parse_json_strict(c.text)), c.accepted) << c.text;
}

TEST(JsonStrict, KeepsTheParserMessageAsCause) {
    auto result = parse_json_strict("{\"a\":");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().short_form(), texts::parse::JSON_INVALID);
    // The chain holds two entries: the short form first, then the underlying parser's message as
    // its cause.
    ASSERT_EQ(result.error().chain().size(), 2u);
    EXPECT_NE(result.error().chain()[1].find("parse error"), std::string::npos);

    auto duplicate = parse_json_strict(R"({"x":1,"x":1})");
    // full_form joins the chain with ": ", so a repeated member reads as the fixed invalid text
    // followed by the member's quoted name.
    EXPECT_EQ(duplicate.error().full_form(), std::string(texts::parse::JSON_INVALID) + ": " +
                                                 texts::parse::member_repeated("\"x\""));
}

TEST(JsonStrict, SecretDocumentsKeepTheirTextOutOfTheCause) {
    // The general parser quotes what it read, here the secret; a secret document's error
    // gives only a position. An apostrophe in the secret once ended the cut-out quote early.
    const std::string cases[] = {
        R"({"secret":"hunter2-very-secret)",
        "{\"secret\":\"S3CR'ET-TAIL-hunter2\x01\"}",
        "{\"secret\":\"S3CR'ET-TAIL-hunter2\", \"n\": 1e999}",
        "{\"secret\":\"S3CR'ET-TAIL-hunter2\" x}",
    };
    // Each text fails in a different way: an unterminated string, a control byte inside a string,
    // a number out of range, and text after a value. This checks every one of these error paths
    // for leakage.
    for (const auto& text : cases) {
        auto secret = parse_json_strict<SecretJson>(text);
        ASSERT_FALSE(secret) << text;
        const std::string message = secret.error().full_form();
        // Three separate pieces are searched for, since a cut-short quote could keep any part of
        // the secret.
        for (const char* piece : {"hunter2", "ET-TAIL", "S3CR"})
            EXPECT_EQ(message.find(piece), std::string::npos) << message;
        EXPECT_TRUE(message.starts_with(std::string(texts::parse::JSON_INVALID) + ": ")) << message;
        // The message must locate the failure by byte position rather than by quoting the text.
        EXPECT_NE(message.find(" no byte "), std::string::npos) << message;
    }
    // The same text through the general parser does quote the secret, which shows that the
    // searched pieces would be found if they were present.
    auto plain = parse_json_strict(cases[0]);
    ASSERT_FALSE(plain);
    EXPECT_NE(plain.error().full_form().find("hunter2"), std::string::npos);
}

// The secret documents' reader against the general parser: the same verdict and, when both
// accept, the same value.
TEST(JsonStrict, SecretReaderAgreesWithTheGeneralParser) {
    const std::string cases[] = {
        R"({"a":1})",
        "{\"a\":1} \n\t",
        R"({"a":1,"a":2})",
        R"({"o":{"k":1,"k":1}})",
        R"([{"k":1},{"k":1}])",
        R"({"a":{"k":1},"k":1})",
        R"({"a":1} x)",
        R"({"a":1}{})",
        R"({"a":1,})",
        R"({"a":/*c*/1})",
        "",
        " ",
        R"({"a":"\ud800"})",
        R"({"a":"\udc00x"})",
        R"({"a":"\ud83d\ude00 \u00e7\u0041\/\b\f\n\r\t\"\\"})",
        R"({"a":"\x"})",
        R"({"a":"\u12"})",
        "{\"a\":\"\x7f\xc3\xa7\xe2\x80\x94\xf0\x9f\x98\x80\"}",
        "{\"a\":\"\xc0\xaf\"}",
        "{\"a\":\"\xed\xa0\x80\"}",
        "{\"a\":\"\xf4\x90\x80\x80\"}",
        "{\"a\":\"\xe2\x80\"}",
        "{\"a\":\"\x80\"}",
        "{\"a\":\"tab\there\"}",
        R"([0,-0,1,-1,18446744073709551615,18446744073709551616,-9223372036854775808])",
        R"([-9223372036854775809,1.5,-2.5e-3,1E+2,0.0,1e-400])",
        R"([01])",
        R"([1.])",
        R"([.5])",
        R"([-])",
        R"([1e])",
        R"([+1])",
        R"([1e999])",
        R"([-1e999])",
        "[1,2]",
        "[]",
        "{}",
        "[[],{}]",
        R"([true,false,null])",
        R"([tru])",
        R"([nul])",
        R"("x")",
        "7",
        "null",
        R"({"a" : [ 1 , 2 ] , "b" : { } })",
        "{\"a\":1}\x00",
        R"({1:2})",
        R"({"a" 1})",
        R"(["a")",
        std::string(70, '[') + std::string(70, ']'),
        std::string(40, '[') + std::string(40, ']'),
    };
    for (const auto& text : cases) {
        auto general = parse_json_strict(text);
        auto secret = parse_json_strict<SecretJson>(text);
        // Seventy levels exceed the secret reader's nesting bound, so only its refusal is checked.
        // Forty levels stay within the bound and must agree with the general parser.
        if (text.starts_with(std::string(70, '['))) {
            EXPECT_FALSE(secret) << "nesting beyond the bound is refused";
            continue;
        }
        ASSERT_EQ(bool(general), bool(secret))
            << text << ": " << (general ? secret.error().full_form() : general.error().full_form());
        if (general) {
            // The secret value is dumped and reparsed into the general type, so both sides are
            // compared as the same kind of value in the same text form.
            EXPECT_EQ(general->dump(), Json::parse(secret->dump()).dump()) << text;
        }
    }
}

TEST(JsonStrict, MemberTypesAreExact) {
    auto doc =
        parse_json_strict(R"({"s":"t","n":42,"neg":-1,"f":1.0,"e":1e3,"big":18446744073709551615,
        "huge":18446744073709551616,"b":true,"nul":null,"o":{},"l":[]})")
            .value();
    EXPECT_EQ(json_string(doc, "s").value(), "t");
    EXPECT_FALSE(json_string(doc, "n"));
    EXPECT_FALSE(json_string(doc, "nul"));
    EXPECT_EQ(json_u64(doc, "n").value(), 42u);
    // 2^64 - 1 fits and is read back; "huge" is one more and is refused below.
    EXPECT_EQ(json_u64(doc, "big").value(), 18446744073709551615u);
    // Negative, float-written (1.0, 1e3) and non-number members are all refused, even though 1.0
    // and 1e3 hold whole values.
    for (const char* key : {"neg", "f", "e", "huge", "s", "b"})
        EXPECT_FALSE(json_u64(doc, key)) << key;
    EXPECT_EQ(json_bool(doc, "b").value(), true);
    EXPECT_FALSE(json_bool(doc, "n"));
    EXPECT_TRUE(json_object(doc, "o"));
    EXPECT_FALSE(json_object(doc, "l"));
    EXPECT_TRUE(json_array(doc, "l"));
    EXPECT_FALSE(json_array(doc, "o"));
    // A missing member and a wrong type give distinct messages, each naming the member in quotes.
    EXPECT_EQ(json_string(doc, "missing").error().full_form(),
              texts::parse::member_missing("\"missing\""));
    EXPECT_EQ(json_u64(doc, "f").error().full_form(), texts::parse::member_not_unsigned("\"f\""));
}

TEST(JsonStrict, UnknownMembersRefusedOnlyWhenAsked) {
    auto doc = parse_json_strict(R"({"a":1,"b":2,"extra":3})").value();
    EXPECT_TRUE(json_u64(doc, "a"));
    // Only names outside the given list are reported. Reading members does not refuse extras on
    // its own, as the call above shows.
    EXPECT_EQ(json_refuse_unknown(doc, {"a", "b"}).error().full_form(),
              "membro desconhecido: \"extra\"");
    EXPECT_TRUE(json_refuse_unknown(doc, {"a", "b", "extra"}));
}

TEST(JsonStrict, SecretDocumentsGiveSecretTexts) {
    // The escaped quote comes back unescaped. The "dup" member is present but is never read.
    auto doc = parse_json_strict<SecretJson>(R"({"secret":"s3cr\"et","dup":1})").value();
    EXPECT_EQ(json_secret_string(doc, "secret").value(), "s3cr\"et");
    // The secret reader refuses repeated members, just as the general one does.
    EXPECT_FALSE(parse_json_strict<SecretJson>(R"({"k":"a","k":"b"})"));
}

TEST(JsonWrite, CompactKeepsOrderAndWritesUtf8) {
    OrderedJson value;
    value["z"] = "ação — “x”";
    value["a"] = 1;
    value["m"] = OrderedJson::array({true, nullptr});
    EXPECT_EQ(json_write(value).value(), "{\"z\":\"ação — “x”\",\"a\":1,\"m\":[true,null]}");
    OrderedJson bad;
    // A lone 0xff byte is not valid UTF-8, so writing fails instead of producing text.
    bad["x"] = std::string("\xff");
    EXPECT_FALSE(json_write(bad));
}

TEST(JsonWrite, AppendedStringsMatchTheWriterAndReadBack) {
    // The third sample is built with length 5 so that its embedded NUL is kept.
    const std::string samples[] = {"plain", "quote\" back\\slash", std::string("nul\0x", 5),
                                   "\x01\x1f\b\f\n\r\t", "ção/ü\x7f"};
    for (const auto& s : samples) {
        std::string ours;
        json_append_string(ours, s);
        // The appended form must equal the library's dump byte for byte, and it must then parse
        // back to the original.
        EXPECT_EQ(ours, OrderedJson(s).dump()) << s;
        EXPECT_EQ(parse_json_strict(ours).value().get<std::string>(), s);
    }
}

}  // namespace
}  // namespace tarvo
