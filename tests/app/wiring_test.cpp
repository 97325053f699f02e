#include "app/wiring.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

TEST(Wiring, OriginFormsAcceptedAndRefused) {
    struct Case {
        const char* origin;
        const char* failure;  // nullptr: accepted
    };
    const char* invalid = "Servidor inválido";
    const char* insecure = "O servidor deve usar HTTPS";
    for (const auto& c : std::vector<Case>{{"https://drive.tarvo.com.br", nullptr},
                                           {"https://drive.tarvo.com.br:8443", nullptr},
                                           {"https://drive.tarvo.com.br/", nullptr},
                                           {"http://127.0.0.1", nullptr},
                                           {"http://127.0.0.1:8787", nullptr},
                                           {"http://127.0.0.1:8787/", nullptr},
                                           {"http://localhost:8787", insecure},
                                           {"http://127.0.0.1.example.com", insecure},
                                           {"http://example.com", insecure},
                                           {"https://", invalid},
                                           {"https://h/api", invalid},
                                           {"https://user@h", invalid},
                                           {"https://h?x=1", invalid},
                                           {"https://h#f", invalid},
                                           {"http://127.0.0.1:99999", invalid},
                                           {"http://127.0.0.1:", invalid},
                                           {"ftp://h", invalid},
                                           {"drive.tarvo.com.br", invalid}}) {
        auto checked = check_origin_form(c.origin);
        if (!c.failure) {
            EXPECT_TRUE(checked) << c.origin;
        } else {
            ASSERT_FALSE(checked) << c.origin;
            EXPECT_EQ(checked.error().full_form(), c.failure) << c.origin;
        }
    }
}

// Until a subsystem lands, its operation must say so rather than pretend to work.
TEST(Wiring, MissingSubsystemsFailClearly) {
    auto operations = make_real_controller_operations();
    Account account;
    auto [sender, receiver] = make_channel<TrayCommand>();
    bool exit_requested = false;
    std::vector<UserError> failures;
    auto collect = [&](const auto& result) {
        ASSERT_FALSE(result.has_value());
        failures.push_back(result.error());
    };
    collect(operations->login(account, "data", receiver, exit_requested));
    collect(operations->connect_drive("data", Credential{}));
    collect(operations->inspect_cache("data/cache/u"));
    collect(operations->sign_out(account, "data"));
    collect(operations->set_autostart(true));
    collect(operations->shell_open("T:\\"));
    collect(operations->check_for_update("data", "https://h"));
    for (const auto& failure : failures)
        EXPECT_TRUE(failure.short_form().ends_with("nesta versão."));
    EXPECT_EQ(account, Account{});
    EXPECT_FALSE(exit_requested);
}

}  // namespace
}  // namespace tarvo
