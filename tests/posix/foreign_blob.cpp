/*
 * Test helpers that steer protection by setting XDG_CONFIG_HOME: one protects data inside a
 * throwaway config home and restores the caller's setting, the other points the variable at a
 * chosen folder for the rest of the process.
 */
#include "../platform/support/foreign_blob.h"

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "../platform/support/temp_folder.h"
#include "platform/protect.h"

namespace tarvo::test {

// The throwaway home is removed on return, so the blob's key lives nowhere the caller can reach.
std::vector<std::uint8_t> protect_for_another_user(std::span<const std::uint8_t> plain) {
    const char* own = std::getenv("XDG_CONFIG_HOME");
    std::optional<std::string> saved = own ? std::optional<std::string>(own) : std::nullopt;
    TempFolder other_home;
    ::setenv("XDG_CONFIG_HOME", other_home.path().c_str(), 1);
    auto blob = protect_data(plain);
    if (saved)
        ::setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
    return blob.value();
}

void use_private_protection_key(const std::filesystem::path& folder) {
    ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
}

}  // namespace tarvo::test
