/*
 * Seals bytes with the Windows data protection API (CryptProtectData) so that only the current
 * Windows user can open them again, and opens such blobs back into SecretBytes. Both directions
 * refuse inputs whose size does not fit a DWORD, wrap the span in a DATA_BLOB and pass the result
 * to take_output, which copies it into memory this program owns and wipes and frees the buffer
 * Windows allocated.
 */
#include "platform/protect.h"

// dpapi.h needs the types of windows.h first.
// clang-format off
#include <windows.h>
#include <dpapi.h>
// clang-format on

#include <limits>
#include <string_view>
#include <utility>

#include "windows/handles.h"
#include "windows/system_error.h"
#include "texts/system.h"

namespace tarvo {
namespace {

// DATA_BLOB counts bytes in a DWORD, so a larger span would be cut short by the cast in
// input_blob.
bool too_large(std::size_t size) {
    return size > std::numeric_limits<DWORD>::max();
}

DATA_BLOB input_blob(std::span<const std::uint8_t> bytes) {
    // DATA_BLOB holds a non-const pointer; the API only reads its input blob.
    return DATA_BLOB{static_cast<DWORD>(bytes.size()), const_cast<BYTE*>(bytes.data())};
}

// Copies Windows' output into our own memory and wipes theirs before it goes back.
template <class Bytes>
Bytes take_output(DATA_BLOB& output) {
    // Ownership is taken before the copy, so LocalFree runs even if the copy throws.
    OwnedLocal<BYTE*> memory(std::exchange(output.pbData, nullptr));
    Bytes copy(memory.get(), memory.get() + output.cbData);
    if (memory) SecureZeroMemory(memory.get(), output.cbData);
    return copy;
}

}  // namespace

Result<std::vector<std::uint8_t>> protect_data(std::span<const std::uint8_t> plain) {
    if (too_large(plain.size())) return fail(texts::system::CREDENTIAL_TOO_LARGE);
    DATA_BLOB input = input_blob(plain);
    DATA_BLOB output{};
    // CRYPTPROTECT_UI_FORBIDDEN makes the call fail rather than show a prompt.
    TRY(check_win32(CryptProtectData(&input, nullptr, nullptr, nullptr, nullptr,
                                     CRYPTPROTECT_UI_FORBIDDEN, &output),
                    texts::system::PROTECT_FAILED));
    return take_output<std::vector<std::uint8_t>>(output);
}

Result<SecretBytes> unprotect_data(std::span<const std::uint8_t> blob) {
    if (too_large(blob.size())) return fail(texts::system::CREDENTIAL_TOO_LARGE);
    DATA_BLOB input = input_blob(blob);
    DATA_BLOB output{};
    TRY(check_win32(CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr,
                                       CRYPTPROTECT_UI_FORBIDDEN, &output),
                    texts::system::PROTECT_FAILED));
    return take_output<SecretBytes>(output);
}

}  // namespace tarvo
