/*
 * Converts paths to the extended "\\?\" form and back, and classifies failed path calls. Because
 * the extended prefix stops Windows from normalising a path, `extended_path` itself turns "/" into
 * "\" and resolves ".", ".." and empty segments with `resolved_segments`. It keeps the drive root
 * or the UNC server and share as they are. `finds_nothing` checks the parent folder to tell an
 * absent path from an unreachable one.
 */
#include "windows/long_path.h"

#include <windows.h>

#include <vector>

#include "platform/folders.h"
#include "texts/system.h"
#include "windows/system_error.h"

namespace tarvo {
namespace {

constexpr std::wstring_view EXTENDED = L"\\\\?\\";
constexpr std::wstring_view EXTENDED_UNC = L"\\\\?\\UNC\\";
constexpr std::wstring_view DEVICE = L"\\\\.\\";

bool is_letter(wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

// The segments of `rest` joined by "\", without empty and "." segments, each ".." taking the
// one before it away (never more than `rest` holds).
std::wstring resolved_segments(std::wstring_view rest) {
    std::vector<std::wstring_view> kept;
    // Example: "a\.\b\..\..\..\c" keeps a, drops "." and b, removes a, ignores the extra "..", and
    // yields "c".
    while (!rest.empty()) {
        auto end = rest.find(L'\\');
        std::wstring_view segment = rest.substr(0, end);
        rest = end == std::wstring_view::npos ? std::wstring_view() : rest.substr(end + 1);
        if (segment.empty() || segment == L".") continue;
        if (segment == L"..") {
            if (!kept.empty()) kept.pop_back();
            continue;
        }
        kept.push_back(segment);
    }
    std::wstring joined;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) joined += L'\\';
        joined += kept[i];
    }
    return joined;
}

}  // namespace

std::wstring extended_path(const std::filesystem::path& path) {
    std::wstring text = path.native();
    if (text.starts_with(EXTENDED) || text.starts_with(DEVICE) || text.starts_with(L"\\??\\"))
        return text;
    for (auto& unit : text)
        if (unit == L'/') unit = L'\\';
    // Example: "C:/x/../y" becomes "\\?\C:\y".
    if (text.size() >= 3 && is_letter(text[0]) && text[1] == L':' && text[2] == L'\\') {
        // The root keeps its separator: "\\?\C:" would name the volume, not its root folder.
        return std::wstring(EXTENDED) + text.substr(0, 3) +
               resolved_segments(std::wstring_view(text).substr(3));
    }
    // Example: "\\srv\share\a\.\b" becomes "\\?\UNC\srv\share\a\b".
    if (text.starts_with(L"\\\\") && text.size() > 2 && text[2] != L'\\') {
        std::wstring_view rest = std::wstring_view(text).substr(2);
        auto server_end = rest.find(L'\\');
        if (server_end == std::wstring_view::npos) return text;
        auto share_end = rest.find(L'\\', server_end + 1);
        std::wstring_view share_root = rest.substr(0, share_end);
        // Equal positions mean two separators in a row, as in "\\srv\\x", so the share name is
        // empty.
        if (share_end == server_end + 1) return text;  // no share name
        std::wstring result = std::wstring(EXTENDED_UNC) + std::wstring(share_root);
        // Without a separator after the share, the path is the share root and nothing is appended.
        if (share_end != std::wstring_view::npos) {
            auto below = resolved_segments(rest.substr(share_end + 1));
            if (!below.empty()) result += L'\\' + below;
        }
        return result;
    }
    return text;
}

std::wstring plain_path(std::wstring_view path) {
    // Eight units are "\\?\UNC\"; the leading "\\" is put back in their place.
    if (path.starts_with(EXTENDED_UNC)) return L"\\\\" + std::wstring(path.substr(8));
    // The size check guards the index 5 read; other "\\?\" forms are left unchanged.
    if (path.size() >= 6 && path.starts_with(EXTENDED) && is_letter(path[4]) && path[5] == L':')
        return std::wstring(path.substr(4));
    return std::wstring(path);
}

bool finds_nothing(unsigned long error, const std::filesystem::path& path) {
    if (error == ERROR_FILE_NOT_FOUND) return true;
    if (error != ERROR_PATH_NOT_FOUND) return false;
    const auto parent = path.parent_path();
    // A path without a distinct parent has no folder above it to check, so the error counts as
    // absence.
    if (parent.empty() || parent == path) return true;
    DWORD attributes = GetFileAttributesW(extended_path(parent).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD lookup = GetLastError();
        return lookup == ERROR_FILE_NOT_FOUND || lookup == ERROR_PATH_NOT_FOUND;
    }
    // A parent that exists but is a file also means nothing can be there.
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

UserError path_error(unsigned long error, const std::filesystem::path& path) {
    if (error != ERROR_PATH_NOT_FOUND) return windows_error(error);
    return UserError(std::string(texts::system::PATH_UNREACHABLE) + display_path(path),
                     windows_error(error));
}

}  // namespace tarvo
