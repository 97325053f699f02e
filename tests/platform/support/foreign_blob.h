#pragma once
// Data protected for someone else: what a file copied from another user's profile holds.

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace tarvo::test {

std::vector<std::uint8_t> protect_for_another_user(std::span<const std::uint8_t> plain);

// Points the current user's protection at a folder of the test's own (no effect on Windows).
void use_private_protection_key(const std::filesystem::path& folder);

}  // namespace tarvo::test
