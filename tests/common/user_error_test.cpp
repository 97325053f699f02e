#include "common/user_error.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tarvo {
namespace {

TEST(UserError, ShortFormIsOutermostAndFullFormJoinsTheChain) {
    UserError root("Access is denied. (os error 5)");
    UserError middle("O Tarvo Drive já está aberto em outra sessão deste usuário", root);
    UserError top("Falhou", middle);
    EXPECT_EQ(top.short_form(), "Falhou");
    EXPECT_EQ(top.full_form(),
              "Falhou: O Tarvo Drive já está aberto em outra sessão deste usuário: "
              "Access is denied. (os error 5)");
    EXPECT_EQ(root.full_form(), root.short_form());
    EXPECT_EQ(top.chain().size(), 3u);
}

TEST(UserError, FailBuildsAnUnexpectedResult) {
    Result<int> result = fail("fora", UserError("dentro"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full_form(), "fora: dentro");
}

TEST(UserError, TheKindOfTheCauseIsTheKindOfTheWhole) {
    EXPECT_EQ(UserError("fora").kind(), ErrorKind::Shown);
    UserError refused(ErrorKind::CredentialRefused, "recusada");
    UserError wrapped("Não foi possível iniciar a unidade", UserError("meio", refused));
    EXPECT_EQ(wrapped.kind(), ErrorKind::CredentialRefused);
    EXPECT_EQ(wrapped.full_form(), "Não foi possível iniciar a unidade: meio: recusada");
    EXPECT_NE(refused, UserError("recusada"));
}

Result<int> number(bool ok, int value) {
    if (!ok) return fail("sem número", UserError("causa"));
    return value;
}

Result<void> nothing(bool ok) {
    if (!ok) return fail("sem nada");
    return {};
}

// Each step runs only while the ones before it succeeded; `steps` records how far it got.
Result<std::string> chain(bool first, bool second, bool third, std::vector<std::string>& steps) {
    const int a = TRY(number(first, 2));
    steps.push_back("a");
    TRY(nothing(second));
    steps.push_back("b");
    const int b = TRY(number(third, 3));
    steps.push_back("c");
    return std::to_string(a * b);
}

TEST(UserError, TryGivesTheValueOrReturnsTheErrorAtOnce) {
    struct Case {
        bool first, second, third;
        Result<std::string> expected;
        std::vector<std::string> steps;
    };
    const std::vector<Case> cases = {
        {true, true, true, std::string("6"), {"a", "b", "c"}},
        {false, true, true, fail("sem número", UserError("causa")), {}},
        {true, false, true, fail("sem nada"), {"a"}},
        {true, true, false, fail("sem número", UserError("causa")), {"a", "b"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> steps;
        EXPECT_EQ(chain(c.first, c.second, c.third, steps), c.expected);
        EXPECT_EQ(steps, c.steps);
    }
}

Result<std::unique_ptr<int>> boxed(int value) {
    return std::make_unique<int>(value);
}

Result<int> unboxed(int value) {
    // A value that can only move comes out of TRY by moving.
    std::unique_ptr<int> box = TRY(boxed(value));
    return *box + 1;
}

TEST(UserError, TryMovesItsValueOut) {
    EXPECT_EQ(unboxed(41), 42);
}

}  // namespace
}  // namespace tarvo
