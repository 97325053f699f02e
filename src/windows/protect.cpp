#include "platform/protect.h"

// dpapi.h needs the types of windows.h first.
// clang-format off
#include <windows.h>
#include <dpapi.h>
// clang-format on

#include <limits>

#include "texts/system.h"
#include "windows/system_error.h"

namespace tarvo {
namespace {

bool too_large(std::size_t size) {
    return size > std::numeric_limits<DWORD>::max();
}

DATA_BLOB input_blob(std::span<const std::uint8_t> bytes) {
    return DATA_BLOB{static_cast<DWORD>(bytes.size()), const_cast<BYTE*>(bytes.data())};
}

// Copies Windows' output into our own memory and wipes theirs before it goes back.
template <class Bytes>
Bytes take_output(DATA_BLOB& output) {
    Bytes copy(output.pbData, output.pbData + output.cbData);
    if (output.pbData) {
        SecureZeroMemory(output.pbData, output.cbData);
        LocalFree(output.pbData);
    }
    return copy;
}

std::unexpected<UserError> refused() {
    return fail(texts::system::PROTECT_FAILED, last_windows_error());
}

}  // namespace

Result<std::vector<std::uint8_t>> protect_data(std::span<const std::uint8_t> plain) {
    if (too_large(plain.size())) return fail(texts::system::CREDENTIAL_TOO_LARGE);
    DATA_BLOB input = input_blob(plain);
    DATA_BLOB output{};
    if (!CryptProtectData(&input, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &output))
        return refused();
    return take_output<std::vector<std::uint8_t>>(output);
}

Result<SecretBytes> unprotect_data(std::span<const std::uint8_t> blob) {
    if (too_large(blob.size())) return fail(texts::system::CREDENTIAL_TOO_LARGE);
    DATA_BLOB input = input_blob(blob);
    DATA_BLOB output{};
    if (!CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &output))
        return refused();
    return take_output<SecretBytes>(output);
}

}  // namespace tarvo
