#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tarvo {

// Well-formed UTF-8: shortest forms only, no surrogates, nothing past U+10FFFF.
bool is_valid_utf8(std::string_view text);

// A path from UTF-8 text, whatever the system's own narrow encoding.
inline std::filesystem::path utf8_path(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// A path's text in UTF-8 (for a command line or a file), whatever the system's own encoding.
inline std::string utf8_text(const std::filesystem::path& path) {
    auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace tarvo
