// The Linux stand-in of the system services.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "../platform/support/foreign_blob.h"
#include "../platform/support/temp_folder.h"
#include "platform/autostart.h"
#include "platform/instance.h"
#include "platform/protect.h"
#include "platform/session.h"
#include "texts/system.h"

namespace tarvo {
namespace {

using test::TempFolder;

class StandIn : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
        // The protection test later stats the key file under this same folder, so the key has to
        // be set up here and not in the user's real configuration.
        test::use_private_protection_key(config_.path());
    }
    // Both folders are members, so they exist before SetUp runs and last until the fixture is
    // destroyed after the test body.
    TempFolder runtime_;
    TempFolder config_;
};

TEST_F(StandIn, OneRunningCopyAndActivationsReachIt) {
    // The first acquire in a fresh runtime folder must win and return Primary. Its handles stay
    // held until they are closed at the end of the test.
    auto first = acquire_instance({"p"});
    ASSERT_TRUE(first) << first.error().full_form();
    ASSERT_TRUE(std::holds_alternative<Primary>(*first));
    auto tray_event = open_activation_event();
    ASSERT_TRUE(tray_event);
    // Nobody has asked for activation yet, so taking it reports false.
    EXPECT_EQ(take_activation(*tray_event), false);

    // A second start with "--background" among its arguments finds the primary running but stays
    // quiet, so no activation is recorded.
    auto quiet = acquire_instance({"p", "x", "--background"});
    ASSERT_TRUE(quiet);
    EXPECT_TRUE(std::holds_alternative<AlreadyRunning>(*quiet));
    EXPECT_EQ(take_activation(*tray_event), false);

    for (int starts : {1, 3}) {
        for (int i = 0; i < starts; ++i) {
            // "--backgroundx" is not the exact flag, so each of these starts counts as a loud one
            // that signals the primary.
            auto loud = acquire_instance({"p", "--backgroundx"});
            ASSERT_TRUE(loud);
            EXPECT_TRUE(std::holds_alternative<AlreadyRunning>(*loud));
        }
        // One start and three starts both read true exactly once. Signals sent between two takes
        // collapse into one, and the take clears it.
        EXPECT_EQ(take_activation(*tray_event), true) << starts;
        EXPECT_EQ(take_activation(*tray_event), false) << "signals between two looks count once";
    }

    // Closing both the mutex and the activation event of the Primary frees the single-copy hold.
    // The next start then wins again even though it asks for the background.
    std::get<Primary>(*first).mutex.close();
    std::get<Primary>(*first).activation_event.close();
    auto next = acquire_instance({"p", "--background"});
    ASSERT_TRUE(next);
    EXPECT_TRUE(std::holds_alternative<Primary>(*next));
}

TEST_F(StandIn, SessionLockIsExclusive) {
    TempFolder data;
    auto held = open_session_lock(data.path());
    ASSERT_TRUE(held);
    auto second = open_session_lock(data.path());
    ASSERT_FALSE(second);
    // The refusal carries the system's own message for the held lock, not a catalogue text.
    EXPECT_EQ(second.error().full_form(), "Resource temporarily unavailable (os error 11)");
    held->close();
    EXPECT_TRUE(open_session_lock(data.path()));
}

TEST_F(StandIn, DataFolderFollowsTheEnvironment) {
    ::setenv("LOCALAPPDATA", "/x/local", 1);
    EXPECT_EQ(local_app_data().value(), "/x/local");
    ::unsetenv("LOCALAPPDATA");
    ::setenv("XDG_DATA_HOME", "/x/data", 1);
    EXPECT_EQ(local_app_data().value(), "/x/data");
    ::unsetenv("XDG_DATA_HOME");
    ::setenv("HOME", "/x/home", 1);
    EXPECT_EQ(local_app_data().value(), std::filesystem::path("/x/home/.local/share"));
    ::unsetenv("HOME");
    // With none of the three variables set there is no folder to offer, and the error is the
    // profile text from the catalogue.
    auto missing = local_app_data();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().full_form(), texts::system::PROFILE_UNAVAILABLE);
}

TEST_F(StandIn, ProtectionRoundTripsAndRefusesTamperingAndOtherKeys) {
    // The round trips cover an empty text, non-ASCII JSON and a 5000-byte text.
    for (std::string plain :
         {std::string(), std::string("{\"client_id\":\"ção\"}"), std::string(5000, 'x')}) {
        auto blob = protect_data(as_bytes(plain));
        ASSERT_TRUE(blob) << blob.error().full_form();
        auto back = unprotect_data(*blob);
        ASSERT_TRUE(back) << back.error().full_form();
        EXPECT_EQ(as_text(*back), plain);
    }
    auto blob = protect_data(as_bytes("segredo")).value();
    EXPECT_NE(protect_data(as_bytes("segredo")).value(), blob) << "a fresh nonce every time";
    // Each damaged input must be refused: an empty blob, the blob one byte short, the blob with
    // its low bit flipped at the first, middle and last byte (positions 0, 30 and 59 for a 60-byte
    // blob), and a blob protected under another user's key.
    std::vector<std::vector<std::uint8_t>> damaged;
    damaged.push_back({});
    damaged.emplace_back(blob.begin(), blob.end() - 1);
    for (std::size_t at : {std::size_t{0}, blob.size() / 2, blob.size() - 1}) {
        auto flipped = blob;
        flipped[at] ^= 1;
        damaged.push_back(flipped);
    }
    damaged.push_back(test::protect_for_another_user(as_bytes("segredo")));
    for (const auto& bad : damaged) {
        auto result = unprotect_data(bad);
        ASSERT_FALSE(result);
        // Every refusal, whatever the damage, carries the same short text.
        EXPECT_EQ(result.error().short_form(), texts::system::PROTECT_FAILED);
    }
    struct stat info {};
    ASSERT_EQ(::stat((config_.path() / "tarvo-drive" / "protection.key").c_str(), &info), 0);
    // The key file is readable and writable only by its owner and holds exactly 32 bytes.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 32);
}

TEST(Autostart, OnWritesADesktopEntryForThisProgramAndOffRemovesIt) {
    TempFolder config;
    // The variable is restored at the end. Its value is copied into a string because the pointer
    // returned by getenv may no longer be valid after setenv.
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    const std::string kept = saved ? saved : "";
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    const auto entry = config.path() / "autostart" / "tarvo-drive.desktop";

    // Turning autostart off when no entry exists still succeeds.
    ASSERT_TRUE(set_autostart(false));  // nothing there yet: still a success
    ASSERT_TRUE(set_autostart(true));
    std::ifstream in(entry);
    std::string text{std::istreambuf_iterator<char>(in), {}};
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // The entry must hold a whole Exec line, with a newline on both sides, that runs this test
    // binary (resolved through /proc/self/exe) in quotes with --background.
    EXPECT_NE(text.find("\nExec=\"" + self + "\" --background\n"), std::string::npos) << text;
    ASSERT_TRUE(set_autostart(true));  // rewriting is fine
    ASSERT_TRUE(set_autostart(false));
    EXPECT_FALSE(std::filesystem::exists(entry));

    // A file where the folder should be: the failure says so.
    std::filesystem::remove_all(config.path() / "autostart");
    // A plain file at the autostart folder's path makes writing the entry fail, and the failure
    // carries the catalogue's autostart text.
    std::ofstream(config.path() / "autostart") << "x";
    auto refused = set_autostart(true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().short_form(), texts::system::AUTOSTART_FAILED);

    if (saved)
        setenv("XDG_CONFIG_HOME", kept.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace tarvo
