#pragma once

#include <windows.h>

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

}  // namespace tarvo
