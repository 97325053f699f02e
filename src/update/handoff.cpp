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

namespace tarvo {
namespace {

// Well-formed UTF-8 without U+FFFD, which is what an argument that was not valid text on the
// command line turns into.
bool is_clean_text(std::string_view text) {
    return text.find("\xEF\xBF\xBD") == std::string_view::npos && is_valid_utf8(text);
}

}  // namespace

Result<std::uint32_t> parse_process_id(std::string_view text) {
    std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec == std::errc::result_out_of_range)
        return fail("número grande demais para 32 bits: " + std::string(text));
    if (digits.empty() || digits.front() == '-' || ec != std::errc() ||
        end != digits.data() + digits.size())
        return fail("número inválido: " + std::string(text));
    return value;
}

Result<void> relaunch_app(const std::filesystem::path& program) {
    auto started = start_program(
        program, {std::string(BACKGROUND_ARGUMENT), std::string(SKIP_UPDATE_ARGUMENT)});
    if (!started)
        return fail("Não foi possível reabrir o Tarvo Drive. Abra-o pelo menu Iniciar.",
                    started.error());
    return {};
}

namespace {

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
    auto event = UpdateEvent::create(id);
    if (!event) {
        if (event.error().already_exists) return fail("Já existe uma atualização em andamento.");
        log_error("update",
                  "hand-off event not created: system error " + std::to_string(event.error().code));
        return fail("Não foi possível preparar a troca de versão: " +
                    std::to_string(event.error().code) + ".");
    }

    auto temp = temporary_folder();
    if (!temp) return std::unexpected(temp.error());
    auto token = random_token();
    if (!token) return std::unexpected(token.error());
    const auto folder = *temp / ("tarvo-drive-update-" + *token);
    if (auto created = create_new_folder(folder); !created) return created;
    const auto updater = folder / std::string(UPDATER_NAME);
    if (auto copied = copy_new_file(*program, updater); !copied)
        return fail("Não foi possível preparar a atualização.", copied.error());
    auto process = HandoffProcess::start_updater(
        updater, {std::string(APPLY_UPDATE_ARGUMENT), std::to_string(id), utf8_text(*installer),
                  utf8_text(*program)});
    if (!process)
        return fail("Não foi possível iniciar o instalador da atualização.", process.error());
    log_info("update", "updater started from " + updater.generic_string() + ", waiting " +
                           std::to_string(timing.side_wait.count()) + " ms for its signal");
    if (event->wait(timing.side_wait)) return {};
    log_warning("update", "the updater gave no signal in time; ending it");
    process->terminate_and_wait();
    return fail("A atualização não ficou pronta. O aplicativo continua aberto.");
}

}  // namespace

Result<void> begin_update(const std::filesystem::path& installer, const UpdateOptions& options,
                          const HandoffTiming& timing) {
    log_info("update", "hand-off to the installer " + installer.generic_string());
    auto handed = hand_over(installer, options, timing);
    if (handed)
        log_info("update", "hand-off accepted by the updater; this copy ends");
    else
        log_failure(LogLevel::Error, "update", "hand-off refused", handed.error());
    return handed;
}

Result<void> apply_update(std::span<const std::string> arguments, const UpdateOptions& options,
                          const HandoffTiming& timing) {
    if (arguments.size() != 3) return fail("Argumentos da atualização inválidos.");
    if (!is_clean_text(arguments[0])) return fail("Processo inválido.");
    auto id = parse_process_id(arguments[0]);
    if (!id) return std::unexpected(id.error());
    if (*id == current_process_id()) return fail("Processo da atualização inválido.");

    auto program = canonical_path(utf8_path(arguments[2]));
    if (!program) return std::unexpected(program.error());
    auto original = HandoffProcess::open(*id);
    if (!original) {
        log_failure(LogLevel::Error, "update", "original process not opened", original.error());
        return fail("O aplicativo original não está disponível.");
    }
    auto image = original->image_path();
    if (!image) {
        log_failure(LogLevel::Error, "update", "original process image not read", image.error());
        return fail("Não foi possível confirmar o aplicativo original.");
    }
    auto canonical_image = canonical_path(*image);
    if (!canonical_image) return std::unexpected(canonical_image.error());
    if (!std::ranges::equal(*canonical_image, *program))
        return fail("O processo original não corresponde ao aplicativo.");

    auto installer = canonical_path(utf8_path(arguments[1]));
    if (!installer) return std::unexpected(installer.error());
    // Held until this process ends: nothing may change the installer between its check and
    // its run.
    auto held = hold_for_reading(*installer);
    if (!held) return std::unexpected(held.error());
    if (auto verified = verify_installer(*installer, options); !verified)
        return std::unexpected(verified.error());

    auto event = UpdateEvent::open(*id);
    if (!event) {
        log_failure(LogLevel::Error, "update", "hand-off event not opened", event.error());
        return fail("A solicitação de atualização expirou.");
    }
    if (!event->signal()) return fail("Falha ao preparar a atualização.");
    if (!original->wait(timing.side_wait))
        return fail("O aplicativo não encerrou. A atualização foi adiada.");
    return run_installer(*installer, *program, timing);
}

Result<void> run_installer(const std::filesystem::path& installer,
                           const std::filesystem::path& program, const HandoffTiming& timing) {
    InstallerStart start = start_installer(installer, std::string(INSTALLER_SWITCHES));
    switch (start.outcome) {
        case InstallerStart::Outcome::InitFailed: {
            if (auto again = relaunch_app(program); !again) return again;
            return fail("Não foi possível iniciar a atualização (código " +
                        std::to_string(start.init_error) + ").");
        }
        case InstallerStart::Outcome::StartFailed: {
            if (auto again = relaunch_app(program); !again) return again;
            return fail("A atualização foi cancelada ou não pôde iniciar.",
                        start.cause.value_or(UserError("erro desconhecido")));
        }
        case InstallerStart::Outcome::NoProcess:
            return fail("O instalador não retornou um processo.");
        case InstallerStart::Outcome::Started:
            break;
    }
    HandoffProcess& process = *start.process;
    if (!process.wait(timing.installer_wait))
        return fail("O instalador ainda não terminou. Aguarde antes de tentar novamente.");
    const auto code = process.exit_code();
    if (auto again = relaunch_app(program); !again) return again;
    if (!code) return fail("Não foi possível verificar o resultado da atualização.");
    if (*code != 0)
        return fail("A atualização não foi concluída (código " + std::to_string(*code) + ").");
    return {};
}

}  // namespace tarvo
