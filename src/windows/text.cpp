/*
 * Converts text between UTF-8 and the UTF-16 that Windows calls take, and cuts UTF-16 text to fit
 * a fixed-size field with an ellipsis.
 */
#include "windows/text.h"
#include "texts/system.h"

#include <windows.h>

namespace tarvo {

Result<std::wstring> to_wide(std::string_view text) {
    // A wide string handed on by c_str would end at the first NUL, silently dropping the rest.
    if (text.find('\0') != std::string_view::npos) return fail(texts::system::TEXT_HAS_NUL);
    if (text.empty()) return std::wstring();
    // The first call, with no buffer, returns the number of UTF-16 units; the second fills a
    // string of exactly that size.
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

std::wstring fit_field(std::wstring_view text, std::size_t units) {
    if (text.size() <= units) return std::wstring(text);
    if (units == 0) return {};
    std::size_t keep = units - 1;
    // With units 5 and a longer text, keep is 4; if unit 3 is a high surrogate keep drops to 3,
    // giving three units and the ellipsis.
    if (keep > 0 && text[keep - 1] >= 0xD800 && text[keep - 1] <= 0xDBFF) --keep;
    std::wstring fitted(text.substr(0, keep));
    fitted += L'\u2026';
    return fitted;
}

}  // namespace tarvo
