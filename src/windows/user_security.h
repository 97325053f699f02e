#pragma once
// The user this program runs as, and security descriptors that admit that user alone.

#include <windows.h>

#include <memory>
#include <string>

#include "common/user_error.h"

namespace tarvo {

struct LocalMemoryRelease {
    void operator()(void* memory) const { LocalFree(memory); }
};
using OwnedSecurityDescriptor = std::unique_ptr<void, LocalMemoryRelease>;

// The SID of the process's user, in its "S-1-5-21-…" form.
Result<std::wstring> current_user_sid();

// A descriptor whose protected DACL grants everything to `sid` and nothing to anyone else.
Result<OwnedSecurityDescriptor> owner_only_security(const std::wstring& sid);

}  // namespace tarvo
