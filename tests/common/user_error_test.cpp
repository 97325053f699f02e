#include "common/user_error.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tarvo
