#pragma once
// Owners of Win32 resources. Each kind of value is released once, by the function that belongs
// to the call that made it, when its owner goes away or is reset.

#include <windows.h>
// after windows.h
#include <objbase.h>
#include <wincrypt.h>

#include <utility>

#include "platform/handle.h"

namespace tarvo {

inline void close_windows_handle(std::intptr_t handle) {
    CloseHandle(reinterpret_cast<HANDLE>(handle));
}

inline OwnedHandle own_handle(HANDLE handle) {
    return OwnedHandle(reinterpret_cast<std::intptr_t>(handle), close_windows_handle);
}

inline HANDLE raw_handle(const OwnedHandle& handle) {
    return reinterpret_cast<HANDLE>(handle.value());
}

// Sole owner of one value of a resource. `Traits` names the value type (`Value`), the value
// that holds nothing (`empty()`) and how a held value is released (`release(value)`).
template <class Traits>
class Owned {
  public:
    using Value = typename Traits::Value;

    Owned() = default;
    explicit Owned(Value value) : value_(value) {}
    Owned(Owned&& other) noexcept : value_(other.release()) {}
    Owned& operator=(Owned&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() { reset(); }

    Value get() const { return value_; }
    explicit operator bool() const { return value_ != Traits::empty(); }

    // Gives the value up without releasing it.
    [[nodiscard]] Value release() { return std::exchange(value_, Traits::empty()); }

    // Releases what is held and holds `value` instead.
    void reset(Value value = Traits::empty()) {
        Value old = std::exchange(value_, value);
        if (old != Traits::empty()) Traits::release(old);
    }

    // For a call that hands its value out through a pointer: what was held is released first.
    Value* put() {
        reset();
        return &value_;
    }

  private:
    Value value_ = Traits::empty();
};

// Traits of a value that is null when empty and released by `Release`.
template <class T, auto Release>
struct NullEmpty {
    using Value = T;
    static constexpr T empty() { return nullptr; }
    static void release(T value) { (void)Release(value); }
};

template <class T, auto Release>
using OwnedNullable = Owned<NullEmpty<T, Release>>;

// Release functions whose Win32 signature does not take the value alone.
inline void delete_gdi_object(HGDIOBJ object) {
    DeleteObject(object);
}
inline void release_screen_dc(HDC dc) {
    ReleaseDC(nullptr, dc);
}
inline void unregister_window_class(ATOM atom) {
    UnregisterClassW(MAKEINTATOM(atom), GetModuleHandleW(nullptr));
}
inline void close_private_namespace(HANDLE space) {
    ClosePrivateNamespace(space, 0);
}
inline void close_certificate_store(HCERTSTORE store) {
    CertCloseStore(store, 0);
}

struct FindTraits {
    using Value = HANDLE;
    static HANDLE empty() { return INVALID_HANDLE_VALUE; }
    static void release(HANDLE find) { FindClose(find); }
};

struct WindowClassTraits {
    using Value = ATOM;
    static constexpr ATOM empty() { return 0; }
    static void release(ATOM atom) { unregister_window_class(atom); }
};

// A listing of FindFirstFileW.
using OwnedFind = Owned<FindTraits>;
// The screen's device context of GetDC(nullptr).
using OwnedScreenDc = OwnedNullable<HDC, release_screen_dc>;
// A bitmap, pen, brush or other GDI object.
template <class T>
using OwnedGdiObject = OwnedNullable<T, delete_gdi_object>;
using OwnedIcon = OwnedNullable<HICON, DestroyIcon>;
using OwnedMenu = OwnedNullable<HMENU, DestroyMenu>;
using OwnedWindow = OwnedNullable<HWND, DestroyWindow>;
// A window class of this program's module, by the atom RegisterClassExW returned.
using OwnedWindowClass = Owned<WindowClassTraits>;
// Memory the system allocated for the caller with LocalAlloc (FormatMessageW's buffer, a
// security descriptor, a SID's text, CommandLineToArgvW's array).
template <class T>
using OwnedLocal = OwnedNullable<T, LocalFree>;
// Memory the system allocated for the caller with CoTaskMemAlloc.
template <class T>
using OwnedCoTaskMemory = OwnedNullable<T, CoTaskMemFree>;
// The block of GetEnvironmentStringsW.
using OwnedEnvironmentStrings = OwnedNullable<wchar_t*, FreeEnvironmentStringsW>;
using OwnedBoundaryDescriptor = OwnedNullable<HANDLE, DeleteBoundaryDescriptor>;
using OwnedPrivateNamespace = OwnedNullable<HANDLE, close_private_namespace>;
using OwnedCertificateStore = OwnedNullable<HCERTSTORE, close_certificate_store>;
using OwnedCertificate = OwnedNullable<PCCERT_CONTEXT, CertFreeCertificateContext>;
using OwnedCertificateChain = OwnedNullable<PCCERT_CHAIN_CONTEXT, CertFreeCertificateChain>;
using OwnedChainEngine = OwnedNullable<HCERTCHAINENGINE, CertFreeCertificateChainEngine>;

}  // namespace tarvo
