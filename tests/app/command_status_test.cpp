/*
 * Checks the two statuses the tray shows around a command: status_during_command while it runs and
 * status_after_command once it ends. CountedDrive implements Mount with only a letter, a pending
 * count and a service-lost flag. Its other methods fail or return empty or false, so the cases
 * show the status functions need only those three values, the signed-in flag and the expired flag.
 */
#include "app/command_status.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "texts/status.h"

namespace tarvo {
namespace {

// A drive on `letter` whose last status counted `pending` files; nothing else is asked of it.
class CountedDrive final : public Mount {
  public:
    // lost defaults to false, so most cases describe a drive whose service still answers.
    CountedDrive(char letter, std::uint64_t pending, bool lost = false)
        : letter_(letter), pending_(pending), lost_(lost) {}
    bool service_lost() const override { return lost_; }
    char drive_letter() const override { return letter_; }
    std::uint64_t files_pending() const override { return pending_; }
    Result<std::string> status_text() override { return fail("não consultado"); }
    Result<std::vector<StuckUpload>> stuck_uploads() override { return fail("não consultado"); }
    std::vector<std::string> take_notices() override { return {}; }
    Result<void> stop() override { return fail("não consultado"); }
    Result<bool> exited() override { return false; }
    void kill_and_wait() override {}
    bool stop_refused_for_pending() const override { return false; }
    Result<void> quit_leaving_pending() override { return fail("não consultado"); }
    bool credential_refused() override { return false; }

  private:
    char letter_;
    std::uint64_t pending_;
    bool lost_;
};

// Gives an owned Mount; the cases pass it to the status functions as a raw pointer through get(),
// with nullptr meaning no drive.
std::unique_ptr<Mount> drive(char letter, std::uint64_t pending, bool lost = false) {
    return std::make_unique<CountedDrive>(letter, pending, lost);
}

// During a command the text is always WAIT and busy is set. Afterwards the text depends on the
// drive, the service and the credential. Both statuses carry the drive's pending count, or zero
// with no drive.
TEST(CommandStatus, BothStatusesCarryTheFilesTheDriveLastCountedPending) {
    struct Case {
        const char* name;
        std::unique_ptr<Mount> mount;
        bool signed_in;
        bool expired;
        Status during;
        Status after;
    };
    std::vector<Case> cases;
    cases.push_back({"files waiting", drive('K', 4), true, false,
                     Status{texts::status::WAIT, true, true, true, 4},
                     Status{texts::status::connected('K'), true, true, false, 4}});
    cases.push_back({"all stored", drive('T', 0), true, false,
                     Status{texts::status::WAIT, true, true, true, 0},
                     Status{texts::status::connected('T'), true, true, false, 0}});
    // Mounted from what the bridge kept while the service gives no answer: never "conectado".
    cases.push_back({"service away", drive('K', 1, true), true, false,
                     Status{texts::status::WAIT, true, true, true, 1},
                     Status{texts::status::SERVICE_UNREACHABLE, true, true, false, 1}});
    // Without a drive, mounted is false and the count is zero. signed_in is passed through as
    // given.
    cases.push_back({"no drive", nullptr, true, false,
                     Status{texts::status::WAIT, false, true, true, 0},
                     Status{texts::status::DISCONNECTED_CLICK_CONNECT, false, true, false, 0}});
    cases.push_back({"signed out", nullptr, false, false,
                     Status{texts::status::WAIT, false, false, true, 0},
                     Status{texts::status::DISCONNECTED_CLICK_CONNECT, false, false, false, 0}});
    // expired only changes the text after the command: with no drive, CONNECTION_EXPIRED replaces
    // the plain disconnected text.
    cases.push_back({"credential refused", nullptr, false, true,
                     Status{texts::status::WAIT, false, false, true, 0},
                     Status{texts::status::CONNECTION_EXPIRED, false, false, false, 0}});
    for (const auto& c : cases) {
        // Names the failing case, since all cases run in one loop.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(status_during_command(c.mount.get(), c.signed_in), c.during);
        EXPECT_EQ(status_after_command(c.mount.get(), c.signed_in, c.expired), c.after);
    }
}

}  // namespace
}  // namespace tarvo
