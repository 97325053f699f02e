/*
 * Reads one environment variable as UTF-8 text and gives nothing when the name can't be converted,
 * the variable is unset, or its value is not valid Unicode.
 */
#include <windows.h>

#include "platform/environment.h"
#include "windows/text.h"

namespace tarvo {

std::optional<std::string> environment_text(std::string_view name) {
    auto wide_name = to_wide(name);
    if (!wide_name) return std::nullopt;
    // With no buffer, the call reports the room needed, closing null included.
    DWORD size = GetEnvironmentVariableW(wide_name->c_str(), nullptr, 0);
    if (size == 0) return std::nullopt;
    std::wstring value(size, L'\0');
    DWORD written = GetEnvironmentVariableW(wide_name->c_str(), value.data(), size);
    // A result at least as large as the buffer means the value grew between the two calls; it is
    // treated as absent.
    if (written == 0 || written >= size) return std::nullopt;
    value.resize(written);
    // An unpaired surrogate is not Unicode text.
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, value.data(),
                            static_cast<int>(value.size()), nullptr, 0, nullptr, nullptr) == 0)
        return std::nullopt;
    return from_wide(value);
}

}  // namespace tarvo
