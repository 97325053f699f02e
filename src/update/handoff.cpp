/*
 * Moves an update from the running program to an updater copy of itself, which runs the installer.
 * On the running side, begin_update calls hand_over. hand_over verifies the waiting installer,
 * creates an event keyed by this process id and copies the executable into a fresh temporary
 * folder. It then starts that copy with the id and both canonical paths, and waits for the event.
 * On the copy's side, apply_update checks those arguments against the live original process, holds
 * and re-verifies the installer and signals the event. It then waits for the original to end and
 * calls run_installer, which reopens the program after the installer.
 */
#include "update/handoff.h"

#include <charconv>
#include <vector>

#include "common/program_arguments.h"
#include "common/utf8.h"
#include "log/log.h"
#include "platform/random.h"
#include "platform/file_stream.h"
#include "platform/random.h"
#include "platform/update_handoff.h"
#include "texts/parse.h"
#include "texts/update.h"

namespace tarvo {
namespace {

// Well-formed UTF-8 without U+FFFD, which is what an argument that was not valid text on the
// command line turns into.
bool is_clean_text(std::string_view text) {
    return text.find("\xEF\xBF\xBD") == std::string_view::npos && is_valid_utf8(text);
}

}  // namespace

// from_chars takes no '+', so a leading one is stripped first; a '-' is refused here. For example,
// "+42" gives 42, "4294967296" gives the 32-bit too-large error, and "", "+" and "12a" are
// invalid.
Result<std::uint32_t> parse_process_id(std::string_view text) {
    std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // This is checked before the shape checks, so an overlong number reports its size rather than
    // being called invalid; the message quotes the whole text, sign included.
    if (ec == std::errc::result_out_of_range) return fail(texts::parse::number_too_large(32, text));
    if (digits.empty() || digits.front() == '-' || ec != std::errc() ||
        end != digits.data() + digits.size())
        return fail(texts::parse::number_invalid(text));
    return value;
}

// run_installer calls this on every path except NoProcess and an installer that is still running
// after installer_wait.
Result<void> relaunch_app(const std::filesystem::path& program) {
    auto started = start_program(
        program, {std::string(BACKGROUND_ARGUMENT), std::string(SKIP_UPDATE_ARGUMENT)});
    if (!started) return fail(texts::update::REOPEN_FAILED, started.error());
    return {};
}

namespace {

// Every step's error passes through unchanged. Both paths are made canonical, so the updater gets
// paths it can compare with the original process's image.
Result<void> hand_over(const std::filesystem::path& installer_path, const UpdateOptions& options,
                       const HandoffTiming& timing) {
    if (auto verified = verify_installer(installer_path, options); !verified)
        return std::unexpected(verified.error());
    auto running = own_executable_path();
    if (!running) return std::unexpected(running.error());
    auto program = canonical_path(*running);
    if (!program) return std::unexpected(program.error());
    auto installer = canonical_path(installer_path);
    if (!installer) return std::unexpected(installer.error());

    // The event comes before the copy: a hand-off refused because one is under way (or because
    // its name was taken) must not leave a copy of the program behind at every try.
    const std::uint32_t id = current_process_id();
    // The event is keyed by this process id. The same id goes to the updater as its first
    // argument, so UpdateEvent::open in apply_update finds this event.
    auto event = UpdateEvent::create(id);
    if (!event) {
        if (event.error().already_exists) return fail(texts::update::ALREADY_RUNNING);
        log_error("update", "evento da troca não criado: erro do sistema " +
                                std::to_string(event.error().code));
        return fail(texts::update::switch_event_failed(event.error().code));
    }

    auto temp = temporary_folder();
    if (!temp) return std::unexpected(temp.error());
    auto token = random_token();
    if (!token) return std::unexpected(token.error());
    // The folder name uses the prefix that the leftover cleanup looks for, plus a random token
    // that keeps each hand-off's folder apart.
    const auto folder = *temp / ("tarvo-drive-update-" + *token);
    if (auto created = create_new_folder(folder); !created) return created;
    const auto updater = folder / std::string(UPDATER_NAME);
    if (auto copied = copy_new_file(*program, updater); !copied)
        return fail(texts::update::PREPARE_FAILED_FULL_STOP, copied.error());
    // The argument order is the one apply_update reads: [0] this process id, [1] the installer,
    // [2] the program.
    auto process = HandoffProcess::start_updater(
        updater, {std::string(APPLY_UPDATE_ARGUMENT), std::to_string(id), utf8_text(*installer),
                  utf8_text(*program)});
    if (!process) return fail(texts::update::INSTALLER_START_FAILED, process.error());
    log_info("update", "atualizador iniciado de " + updater.generic_string() + ", waiting " +
                           std::to_string(timing.side_wait.count()) + " ms pelo sinal");
    // A signal comes only after the updater has passed all its checks, and the updater then waits
    // for this process to exit; that is why success here tells the caller to end at once.
    if (event->wait(timing.side_wait)) return {};
    log_warning("update", "o atualizador não deu sinal a tempo; encerrado");
    // Without a signal within side_wait, the updater is ended and waited for, so it cannot start
    // the installer while this program carries on.
    process->terminate_and_wait();
    return fail(texts::update::NOT_READY);
}

}  // namespace

Result<void> begin_update(const std::filesystem::path& installer, const UpdateOptions& options,
                          const HandoffTiming& timing) {
    log_info("update", "troca para o instalador " + installer.generic_string());
    auto handed = hand_over(installer, options, timing);
    if (handed)
        log_info("update", "troca aceita pelo atualizador; esta cópia termina");
    else
        log_failure(LogLevel::Error, "update", "troca recusada", handed.error());
    return handed;
}

// arguments[0] must be clean text before parsing, so an id mangled on the command line is reported
// as an invalid process rather than as a number error. Its own id is refused, since it would then
// wait for itself to exit.
Result<void> apply_update(std::span<const std::string> arguments, const UpdateOptions& options,
                          const HandoffTiming& timing) {
    if (arguments.size() != 3) return fail(texts::update::ARGUMENTS_INVALID);
    if (!is_clean_text(arguments[0])) return fail(texts::update::PROCESS_INVALID);
    auto id = parse_process_id(arguments[0]);
    if (!id) return std::unexpected(id.error());
    if (*id == current_process_id()) return fail(texts::update::UPDATE_PROCESS_INVALID);

    auto program = canonical_path(utf8_path(arguments[2]));
    if (!program) return std::unexpected(program.error());
    // The original is confirmed by opening the process and comparing its canonical image path with
    // arguments[2]. An id that now belongs to some other executable fails with ORIGINAL_MISMATCH.
    auto original = HandoffProcess::open(*id);
    if (!original) {
        log_failure(LogLevel::Error, "update", "processo original não aberto", original.error());
        return fail(texts::update::ORIGINAL_UNAVAILABLE);
    }
    auto image = original->image_path();
    if (!image) {
        log_failure(LogLevel::Error, "update", "imagem do processo original não lida",
                    image.error());
        return fail(texts::update::ORIGINAL_UNCONFIRMED);
    }
    auto canonical_image = canonical_path(*image);
    if (!canonical_image) return std::unexpected(canonical_image.error());
    // ranges::equal compares the two canonical paths component by component.
    if (!std::ranges::equal(*canonical_image, *program))
        return fail(texts::update::ORIGINAL_MISMATCH);

    auto installer = canonical_path(utf8_path(arguments[1]));
    if (!installer) return std::unexpected(installer.error());
    // Held until this process ends: nothing may change the installer between its check and
    // its run.
    auto held = hold_for_reading(*installer);
    if (!held) return std::unexpected(held.error());
    if (auto verified = verify_installer(*installer, options); !verified)
        return std::unexpected(verified.error());

    // The event is signalled only after every check has passed. The original's wait then succeeds
    // and it ends, and original->wait sees that end.
    auto event = UpdateEvent::open(*id);
    if (!event) {
        log_failure(LogLevel::Error, "update", "evento da troca não aberto", event.error());
        return fail(texts::update::REQUEST_EXPIRED);
    }
    if (!event->signal()) return fail(texts::update::PREPARE_SIGNAL_FAILED);
    // If the original is still running after side_wait, the installer is never started.
    if (!original->wait(timing.side_wait)) return fail(texts::update::APP_DID_NOT_EXIT);
    return run_installer(*installer, *program, timing);
}

Result<void> run_installer(const std::filesystem::path& installer,
                           const std::filesystem::path& program, const HandoffTiming& timing) {
    // The installer always gets INSTALLER_SWITCHES as its command line.
    InstallerStart start = start_installer(installer, std::string(INSTALLER_SWITCHES));
    switch (start.outcome) {
        case InstallerStart::Outcome::InitFailed: {
            // On a start failure the program is reopened first. If reopening fails too, its error
            // is returned instead of the start error.
            if (auto again = relaunch_app(program); !again) return again;
            return fail(texts::update::start_failed(start.init_error));
        }
        case InstallerStart::Outcome::StartFailed: {
            if (auto again = relaunch_app(program); !again) return again;
            return fail(texts::update::CANCELLED,
                        start.cause.value_or(UserError(texts::update::UNKNOWN_ERROR)));
        }
        case InstallerStart::Outcome::NoProcess:
            return fail(texts::update::NO_PROCESS);
        case InstallerStart::Outcome::Started:
            break;
    }
    // start.process is read only on the Started path, the one case that breaks out of the switch.
    HandoffProcess& process = *start.process;
    if (!process.wait(timing.installer_wait)) return fail(texts::update::STILL_RUNNING);
    const auto code = process.exit_code();
    // The program is reopened before the exit code is judged, so it comes back whether the
    // installer succeeded, failed or gave no code. For example, exit code 3010 still fails with
    // not_completed, since only 0 counts as done.
    if (auto again = relaunch_app(program); !again) return again;
    if (!code) return fail(texts::update::RESULT_UNKNOWN);
    if (*code != 0) return fail(texts::update::not_completed(*code));
    return {};
}

}  // namespace tarvo
