#include "windows/user_security.h"

#include <sddl.h>

#include <cstddef>
#include <vector>

#include "windows/handles.h"
#include "windows/system_error.h"

namespace tarvo {

Result<std::wstring> current_user_sid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return std::unexpected(last_windows_error());
    OwnedHandle owner = own_handle(token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0) return std::unexpected(last_windows_error());
    std::vector<std::byte> buffer(size);
    if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
        return std::unexpected(last_windows_error());
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text))
        return std::unexpected(last_windows_error());
    OwnedSecurityDescriptor release(text);
    return std::wstring(text);
}

Result<OwnedSecurityDescriptor> owner_only_security(const std::wstring& sid) {
    // "P" keeps inherited entries out; GA is every right.
    const std::wstring text = L"D:P(A;;GA;;;" + sid + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr))
        return std::unexpected(last_windows_error());
    return OwnedSecurityDescriptor(descriptor);
}

}  // namespace tarvo
