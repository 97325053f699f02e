#pragma once
// How the child's environment block is ordered: by name without regard to letter case, as
// Windows keeps an environment and looks its names up.

#include <windows.h>

#include <string_view>
#include <vector>

#include "common/user_error.h"

namespace tarvo {

// A comparison of two names with CompareStringOrdinal's signature and results (0 on failure,
// the reason in GetLastError).
using NameComparison = int(WINAPI*)(LPCWCH, int, LPCWCH, int, BOOL);

// The name of an entry "NAME=value". A leading "=" belongs to the name (the per-drive current
// folders "=C:=C:\…").
std::wstring_view environment_entry_name(std::wstring_view entry);

// `entries` with `added` placed after them, each replacing any earlier one of its name, then
// sorted by name. A comparison that fails is the error: a block out of order would let the
// child find the wrong value or none.
Result<std::vector<std::wstring_view>> merged_environment(
    std::vector<std::wstring_view> entries, const std::vector<std::wstring_view>& added,
    NameComparison compare = CompareStringOrdinal);

}  // namespace tarvo
