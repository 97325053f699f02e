#include "app/wiring.h"

#include <gtest/gtest.h>

#include "../platform/support/temp_folder.h"
#include "texts/update.h"

namespace tarvo {
namespace {

// The update operations are the real ones: an origin that is not https is refused before any
// request, and a data folder without downloads has nothing waiting.
TEST(Wiring, UpdatesUseTheRealSubsystem) {
    test::TempFolder folder;
    auto check = make_real_controller_operations()->check_for_update(folder.path(),
                                                                     "http://127.0.0.1:9/", {});
    ASSERT_FALSE(check.has_value());
    EXPECT_EQ(check.error().full_form(), texts::update::SERVER_INVALID);
    auto services = make_real_startup_services();
    EXPECT_EQ(services->find_pending_update(folder.path()),
              (Result<std::optional<std::filesystem::path>>(std::nullopt)));
}

// Sign-out asks the real inspection: a cache with a change not yet uploaded must say so, and
// a broken one must be refused rather than reported clean.
TEST(Wiring, InspectCacheReadsTheCacheFolder) {
    auto operations = make_real_controller_operations();
    test::TempFolder folder;
    const auto root = folder.path() / "cache" / "u";
    EXPECT_EQ(operations->inspect_cache(root), Result<bool>(false));

    std::filesystem::create_directories(root / "vfs" / "tarvo");
    std::filesystem::create_directories(root / "vfsMeta" / "tarvo");
    test::write_bytes(root / "vfs" / "tarvo" / "a.txt", {'a', 'b'});
    const std::string record =
        R"({"Dirty":true,"Size":2,"Rs":[{"Pos":0,"Size":2}],"Fingerprint":"","ModTime":"t","ATime":"t"})";
    test::write_bytes(root / "vfsMeta" / "tarvo" / "a.txt", {record.begin(), record.end()});
    EXPECT_EQ(operations->inspect_cache(root), Result<bool>(true));

    test::write_bytes(root / "vfs" / "tarvo" / "b.txt", {'b'});
    auto orphan = operations->inspect_cache(root);
    ASSERT_FALSE(orphan.has_value());
    EXPECT_EQ(orphan.error().short_form(), "Arquivo sem metadados; cache preservado: " +
                                               (root / "vfs" / "tarvo" / "b.txt").string());
}

}  // namespace
}  // namespace tarvo
