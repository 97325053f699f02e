/*
 * Decides whether this process is the program's primary instance, using a named mutex and a named
 * auto-reset event. The first process to create the mutex keeps the mutex and the event. A later
 * process closes both and, unless started with the background argument, lets the running instance
 * take the foreground and signals the event so that it shows itself.
 */
#include "platform/instance.h"

#include <windows.h>

#include "texts/system.h"
#include "windows/handles.h"
#include "windows/system_error.h"
#include "windows/text.h"

namespace tarvo {

Result<OwnedHandle> open_activation_event() {
    auto name = to_wide(ACTIVATION_EVENT);
    if (!name) return fail(texts::system::ACTIVATE_FAILED, name.error());
    // Auto-reset and initially unsignaled; when the name already exists, the existing event is
    // opened.
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, name->c_str());
    TRY(check_win32(event != nullptr, texts::system::ACTIVATE_FAILED));
    return own_handle(event);
}

Result<bool> take_activation(const OwnedHandle& event) {
    // A zero timeout only polls, and on an auto-reset event a successful wait also consumes the
    // signal.
    DWORD result = WaitForSingleObject(raw_handle(event), 0);
    if (result == WAIT_OBJECT_0) return true;
    if (result == WAIT_TIMEOUT) return false;
    return std::unexpected(last_windows_error());
}

Result<InstanceRole> acquire_instance(const std::vector<std::string>& args) {
    auto event = open_activation_event();
    if (!event) return std::unexpected(event.error());

    const std::wstring mutex_name = TRY(to_wide(INSTANCE_MUTEX));
    HANDLE mutex = CreateMutexW(nullptr, FALSE, mutex_name.c_str());
    // Read at once: a valid handle with ERROR_ALREADY_EXISTS means another instance made the
    // mutex.
    DWORD last_error = GetLastError();
    if (mutex == nullptr)
        return fail(texts::system::session_lock_failed(windows_error(last_error).full_form()));
    OwnedHandle mutex_owner = own_handle(mutex);
    if (last_error != ERROR_ALREADY_EXISTS)
        return Primary{std::move(mutex_owner), std::move(*event)};

    mutex_owner.close();
    event->close();
    if (has_background_argument(args)) return AlreadyRunning{};

    if (auto title = to_wide(ACTIVATION_WINDOW)) {
        if (HWND window = FindWindowW(nullptr, title->c_str())) {
            DWORD process = 0;
            GetWindowThreadProcessId(window, &process);
            // Without this, Windows may refuse the running process's request to bring its window
            // to the front.
            if (process != 0) AllowSetForegroundWindow(process);
        }
    }
    // The event was closed above, so it is opened again here to signal it.
    OwnedHandle running = TRY(open_activation_event());
    TRY(check_win32(SetEvent(raw_handle(running)), texts::system::SHOW_FAILED));
    return AlreadyRunning{};
}

}  // namespace tarvo
