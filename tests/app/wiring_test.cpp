#include "app/wiring.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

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
    collect(operations->connect_drive("data", Credential{}));
    collect(operations->inspect_cache("data/cache/u"));
    collect(operations->set_autostart(true));
    collect(operations->check_for_update("data", "https://h"));
    for (const auto& failure : failures)
        EXPECT_TRUE(failure.short_form().ends_with("nesta versão."));
    EXPECT_EQ(account, Account{});
    EXPECT_FALSE(exit_requested);
}

}  // namespace
}  // namespace tarvo
