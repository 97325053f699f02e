/*
 * Tests remove_updater_folders, which deletes from a temporary folder only the folders a hand-off
 * creates and returns those it could not remove. The third argument is a pair of durations. With
 * both at zero a folder in use is reported at once, and the Windows-only tests give larger values
 * so that removal is retried. A std::stop_token can end those retries early. Each test works in
 * its own TempFolder.
 */
#include "update/leftovers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <string>
#include <vector>

#include "../platform/support/temp_folder.h"
#include "platform/update_handoff.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempFolder;

// Writes a small file and any folders it needs, so the folder under test is not empty.
void put_file(const fs::path& file) {
    fs::create_directories(file.parent_path());
    test::write_bytes(file, {'M', 'Z'});
}

// Sorted, so the comparison does not depend on the order in which the directory is listed.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    return names;
}

// Only the folders a hand-off makes go, whatever they hold; anything else of the temporary
// folder stays, a file named like them included.
TEST(UpdaterLeftovers, OnlyTheHandOffsFoldersGo) {
    TempFolder temporary;
    const fs::path root = temporary.path();
    // Worked example: prefixed folders with a non-empty suffix of letters, digits, '_' and '-' go,
    // even empty ones or ones with nested content. The bare prefix, a suffix with a dot, a file, a
    // different case, a nested match and the updater file itself all stay.
    put_file(root / "tarvo-drive-update-Ab3_x-9" / "tarvo-drive-updater.exe");
    put_file(root / "tarvo-drive-update-zz" / "sub" / "deeper.txt");
    fs::create_directories(root / "tarvo-drive-update-empty");
    put_file(root / "tarvo-drive-update-file");
    fs::create_directories(root / "tarvo-drive-update-");
    fs::create_directories(root / "tarvo-drive-update-a.b");
    fs::create_directories(root / "Tarvo-Drive-Update-upper");
    put_file(root / "outro" / "tarvo-drive-update-inside" / "x.exe");
    put_file(root / "tarvo-drive-updater.exe");

    // Zero durations mean no waiting. An empty result means every matching folder was removed.
    const auto left = remove_updater_folders(root, std::stop_token(), {0ms, 0ms});
    EXPECT_EQ(left, std::vector<fs::path>{});
    const std::vector<std::string> expected = {
        "Tarvo-Drive-Update-upper", "outro",
        "tarvo-drive-update-",      "tarvo-drive-update-a.b",
        "tarvo-drive-update-file",  "tarvo-drive-updater.exe"};
    EXPECT_EQ(names_in(root), expected);
    // Only the top level is searched, so a matching name inside another folder is kept.
    EXPECT_TRUE(fs::exists(root / "outro" / "tarvo-drive-update-inside" / "x.exe"));
}

TEST(UpdaterLeftovers, AMissingTemporaryFolderLeavesNothingToDo) {
    TempFolder temporary;
    // A missing folder gives an empty list rather than an error.
    EXPECT_EQ(remove_updater_folders(temporary.path() / "sumiu", std::stop_token(), {0ms, 0ms}),
              std::vector<fs::path>{});
}

#ifdef _WIN32
// An updater still running holds its file: its folder is left while it does, and goes once it
// lets go within the time given.
TEST(UpdaterLeftovers, AFolderInUseGoesOnceItIsFree) {
    TempFolder temporary;
    const fs::path folder = temporary.path() / "tarvo-drive-update-emuso";
    put_file(folder / "tarvo-drive-updater.exe");
    // Keeps the updater file open, as a running updater would, so its folder cannot be deleted.
    auto held = hold_for_reading(folder / "tarvo-drive-updater.exe");
    ASSERT_TRUE(held) << held.error().full_form();

    // With zero time to wait, the held folder is reported at once and its contents are left as
    // they were.
    EXPECT_EQ(remove_updater_folders(temporary.path(), std::stop_token(), {0ms, 0ms}),
              std::vector<fs::path>{folder});
    EXPECT_TRUE(fs::exists(folder / "tarvo-drive-updater.exe"));

    // Removal runs on another thread with time to retry, while this thread lets go of the file.
    auto removing = std::async(std::launch::async, [&] {
        return remove_updater_folders(temporary.path(), std::stop_token(), {60'000ms, 20ms});
    });
    held->close();
    // The 30 s bound makes a removal that never ends fail the test instead of hanging it.
    ASSERT_EQ(removing.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(removing.get(), std::vector<fs::path>{});
    EXPECT_FALSE(fs::exists(folder));
}

// The program's end does not wait for an updater that keeps its folder.
TEST(UpdaterLeftovers, AStopEndsTheRetries) {
    TempFolder temporary;
    const fs::path folder = temporary.path() / "tarvo-drive-update-preso";
    put_file(folder / "tarvo-drive-updater.exe");
    auto held = hold_for_reading(folder / "tarvo-drive-updater.exe");
    ASSERT_TRUE(held) << held.error().full_form();
    std::stop_source stop;
    auto removing = std::async(std::launch::async, [&] {
        // The retry times are far longer than the test, so only the stop can end the call. The
        // folder still held is returned.
        return remove_updater_folders(temporary.path(), stop.get_token(), {600'000ms, 60'000ms});
    });
    stop.request_stop();
    ASSERT_EQ(removing.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(removing.get(), std::vector<fs::path>{folder});
}
#endif

}  // namespace
}  // namespace tarvo
