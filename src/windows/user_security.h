#pragma once
// The user this program runs as, and security descriptors that admit that user alone.

#include <windows.h>

#include <string>

#include "common/user_error.h"
#include "windows/handles.h"

namespace tarvo {

using OwnedSecurityDescriptor = OwnedLocal<PSECURITY_DESCRIPTOR>;

// The SID of the process's user, in its "S-1-5-21-…" form.
Result<std::wstring> current_user_sid();

// A descriptor whose protected DACL grants everything to `sid` and nothing to anyone else.
Result<OwnedSecurityDescriptor> owner_only_security(const std::wstring& sid);

}  // namespace tarvo
