#include "common/json.h"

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
    for (const auto& c : cases) EXPECT_EQ(bool(parse_json_strict(c.text)), c.accepted) << c.text;
}

TEST(JsonStrict, KeepsTheParserMessageAsCause) {
    auto result = parse_json_strict("{\"a\":");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().short_form(), "JSON inválido");
    ASSERT_EQ(result.error().chain().size(), 2u);
    EXPECT_NE(result.error().chain()[1].find("parse error"), std::string::npos);

    auto duplicate = parse_json_strict(R"({"x":1,"x":1})");
    EXPECT_EQ(duplicate.error().full_form(), "JSON inválido: membro repetido: \"x\"");
}

TEST(JsonStrict, SecretDocumentsKeepTheirTextOutOfTheCause) {
    // An unterminated string: the parser quotes what it read, here the secret.
    const std::string text = R"({"secret":"hunter2-very-secret)";
    auto plain = parse_json_strict(text);
    ASSERT_FALSE(plain);
    EXPECT_NE(plain.error().full_form().find("hunter2"), std::string::npos);
    auto secret = parse_json_strict<SecretJson>(text);
    ASSERT_FALSE(secret);
    EXPECT_EQ(secret.error().full_form().find("hunter2"), std::string::npos)
        << secret.error().full_form();
    EXPECT_NE(secret.error().full_form().find("parse error"), std::string::npos)
        << secret.error().full_form();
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
    EXPECT_EQ(json_u64(doc, "big").value(), 18446744073709551615u);
    for (const char* key : {"neg", "f", "e", "huge", "s", "b"})
        EXPECT_FALSE(json_u64(doc, key)) << key;
    EXPECT_EQ(json_bool(doc, "b").value(), true);
    EXPECT_FALSE(json_bool(doc, "n"));
    EXPECT_TRUE(json_object(doc, "o"));
    EXPECT_FALSE(json_object(doc, "l"));
    EXPECT_TRUE(json_array(doc, "l"));
    EXPECT_FALSE(json_array(doc, "o"));
    EXPECT_EQ(json_string(doc, "missing").error().full_form(), "membro ausente: \"missing\"");
    EXPECT_EQ(json_u64(doc, "f").error().full_form(),
              "o membro \"f\" não é um número inteiro sem sinal");
}

TEST(JsonStrict, UnknownMembersRefusedOnlyWhenAsked) {
    auto doc = parse_json_strict(R"({"a":1,"b":2,"extra":3})").value();
    EXPECT_TRUE(json_u64(doc, "a"));
    EXPECT_EQ(json_refuse_unknown(doc, {"a", "b"}).error().full_form(),
              "membro desconhecido: \"extra\"");
    EXPECT_TRUE(json_refuse_unknown(doc, {"a", "b", "extra"}));
}

TEST(JsonStrict, SecretDocumentsGiveSecretTexts) {
    auto doc = parse_json_strict<SecretJson>(R"({"secret":"s3cr\"et","dup":1})").value();
    EXPECT_EQ(json_secret_string(doc, "secret").value(), "s3cr\"et");
    EXPECT_FALSE(parse_json_strict<SecretJson>(R"({"k":"a","k":"b"})"));
}

TEST(JsonWrite, CompactKeepsOrderAndWritesUtf8) {
    OrderedJson value;
    value["z"] = "ação — “x”";
    value["a"] = 1;
    value["m"] = OrderedJson::array({true, nullptr});
    EXPECT_EQ(json_write(value).value(), "{\"z\":\"ação — “x”\",\"a\":1,\"m\":[true,null]}");
    OrderedJson bad;
    bad["x"] = std::string("\xff");
    EXPECT_FALSE(json_write(bad));
}

TEST(JsonWrite, AppendedStringsMatchTheWriterAndReadBack) {
    const std::string samples[] = {"plain", "quote\" back\\slash", std::string("nul\0x", 5),
                                   "\x01\x1f\b\f\n\r\t", "ção/ü\x7f"};
    for (const auto& s : samples) {
        std::string ours;
        json_append_string(ours, s);
        EXPECT_EQ(ours, OrderedJson(s).dump()) << s;
        EXPECT_EQ(parse_json_strict(ours).value().get<std::string>(), s);
    }
}

}  // namespace
}  // namespace tarvo
