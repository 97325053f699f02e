#include "../platform/support/foreign_blob.h"

// dpapi.h needs the types of windows.h first.
// clang-format off
#include <windows.h>
#include <dpapi.h>
// clang-format on

#include <filesystem>

namespace tarvo::test {

// Extra entropy gives a key the plain call cannot derive, as another user's logon would.
std::vector<std::uint8_t> protect_for_another_user(std::span<const std::uint8_t> plain) {
    static char other[] = "another user";
    DATA_BLOB input{static_cast<DWORD>(plain.size()), const_cast<BYTE*>(plain.data())};
    DATA_BLOB entropy{sizeof other, reinterpret_cast<BYTE*>(other)};
    DATA_BLOB output{};
    if (!CryptProtectData(&input, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &output))
        return {};
    std::vector<std::uint8_t> blob(output.pbData, output.pbData + output.cbData);
    LocalFree(output.pbData);
    return blob;
}

void use_private_protection_key(const std::filesystem::path&) {}

}  // namespace tarvo::test
