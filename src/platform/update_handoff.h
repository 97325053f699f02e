#pragma once
// What only the operating system can do for the update hand-off: the running program's
// identity, the named update event, the updater and installer processes and the lock on the
// installer. Windows has the real objects; the Linux stand-in uses a file in the user's private
// folder for the event, /proc/PID/exe for a process's image and runs the installer as a child
// process.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/user_error.h"
#include "platform/handle.h"
#include "platform/own_process.h"

namespace tarvo {

// Absolute, with links and "." and ".." resolved (on Windows the "\\?\" form).
Result<std::filesystem::path> canonical_path(const std::filesystem::path& path);
Result<std::filesystem::path> temporary_folder();
// A byte copy to a file that must not exist yet.
Result<void> copy_new_file(const std::filesystem::path& from, const std::filesystem::path& to);

// The update event of one running program, named after its process id.
class UpdateEvent {
  public:
    UpdateEvent(UpdateEvent&&) noexcept;
    UpdateEvent& operator=(UpdateEvent&&) noexcept;
    ~UpdateEvent();

    struct CreateFailure {
        bool already_exists = false;
        // The system's error code when creation failed.
        unsigned long code = 0;
    };
    // Created not signalled.
    static std::expected<UpdateEvent, CreateFailure> create(std::uint32_t program_id);
    static Result<UpdateEvent> open(std::uint32_t program_id);
    // True when signalled within `limit`.
    bool wait(std::chrono::milliseconds limit);
    Result<void> signal();

    struct State;

  private:
    explicit UpdateEvent(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// A process of the hand-off: the updater, the program it replaces, or the installer.
class HandoffProcess {
  public:
    HandoffProcess(HandoffProcess&&) noexcept;
    HandoffProcess& operator=(HandoffProcess&&) noexcept;
    ~HandoffProcess();

    // The updater copy with `args`, without a console window and with its standard handles
    // connected to nothing.
    static Result<HandoffProcess> start_updater(const std::filesystem::path& program,
                                                const std::vector<std::string>& args);
    // Another running process, to wait for and to ask for its image; fails when it cannot
    // be opened.
    static Result<HandoffProcess> open(std::uint32_t id);

    Result<std::filesystem::path> image_path() const;
    // True when the process has ended within `limit`.
    bool wait(std::chrono::milliseconds limit);
    void terminate_and_wait();
    // Once ended; nothing when the system cannot say.
    std::optional<std::uint32_t> exit_code();

    struct State;
    explicit HandoffProcess(std::unique_ptr<State> state);

  private:
    std::unique_ptr<State> state_;
};

// The program started again with `args`, standard handles as this process has them, not
// waited for.
Result<void> start_program(const std::filesystem::path& program,
                           const std::vector<std::string>& args);

struct InstallerStart {
    enum class Outcome { Started, InitFailed, StartFailed, NoProcess };
    Outcome outcome = Outcome::StartFailed;
    // InitFailed: the COM initialisation's result.
    long init_error = 0;
    // StartFailed: the system error recorded right after the start.
    std::optional<UserError> cause;
    // Started.
    std::optional<HandoffProcess> process;
};
// The installer with `switches`, through the shell on Windows (which asks for elevation when
// the installer needs it); a child process of the stand-in.
InstallerStart start_installer(const std::filesystem::path& installer, const std::string& switches);

// `file` opened for reading with sharing limited to readers, until the handle closes: nothing
// can write, rename or delete it meanwhile (on Windows; the stand-in only keeps it open).
Result<OwnedHandle> hold_for_reading(const std::filesystem::path& file);

}  // namespace tarvo
