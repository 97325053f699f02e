#include "windows/text.h"
#include "texts/system.h"

#include <windows.h>

namespace tarvo {

Result<std::wstring> to_wide(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return fail(texts::system::TEXT_HAS_NUL);
    if (text.empty()) return std::wstring();
    int units =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), units);
    return wide;  // std::wstring keeps the terminating 0 after its last unit
}

std::string from_wide(std::wstring_view text) {
    if (text.empty()) return {};
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(),
                        bytes, nullptr, nullptr);
    return narrow;
}

}  // namespace tarvo
