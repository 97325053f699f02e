/*
 * Finds the SID of the user this process runs as by reading the TokenUser entry of its process
 * token and rendering it as text; that text then feeds owner_only_security, which builds a
 * descriptor whose DACL admits that SID alone.
 */
#include "windows/user_security.h"

#include <sddl.h>

#include <cstddef>
#include <vector>

#include "windows/handles.h"
#include "windows/system_error.h"

namespace tarvo {

Result<std::wstring> current_user_sid() {
    HANDLE token = nullptr;
    TRY(check_win32(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)));
    OwnedHandle owner = own_handle(token);
    DWORD size = 0;
    // The first call only asks for the size: it fails for lack of a buffer and fills `size`, so
    // its result is not checked. A size still zero means it failed for another reason.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    TRY(check_win32(size != 0));
    std::vector<std::byte> buffer(size);
    TRY(check_win32(GetTokenInformation(token, TokenUser, buffer.data(), size, &size)));
    OwnedLocal<wchar_t*> text;
    // The SID points into `buffer`, so it is turned into text while the buffer still lives.
    TRY(check_win32(ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid,
                                           text.put())));
    return std::wstring(text.get());
}

Result<OwnedSecurityDescriptor> owner_only_security(const std::wstring& sid) {
    // "P" keeps inherited entries out; GA is every right.
    const std::wstring text = L"D:P(A;;GA;;;" + sid + L")";
    OwnedSecurityDescriptor descriptor;
    TRY(check_win32(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        text.c_str(), SDDL_REVISION_1, descriptor.put(), nullptr)));
    return descriptor;
}

}  // namespace tarvo
