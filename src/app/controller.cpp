#include "app/controller.h"

#include <future>
#include <optional>
#include <set>
#include <stop_token>
#include <thread>
#include <utility>

#include "app/command_status.h"
#include "app/refused_question.h"
#include "common/ascii.h"
#include "common/joined_thread.h"
#include "common/utf8.h"
#include "log/log.h"
#include "platform/folders.h"
#include "texts/app.h"
#include "texts/status.h"
#include "texts/update.h"

namespace tarvo {
namespace {

using Clock = std::chrono::steady_clock;
using UpdateResult = Result<std::optional<std::filesystem::path>>;

constexpr std::string_view STORAGE_ENDPOINT_PATH = "/api/files/s3";
// How often the controller looks whether a sign-in has finished, and at the update check, while
// a command waits and it reads the tray.
constexpr auto COMMAND_WAIT_CHECK = std::chrono::milliseconds(50);
constexpr std::size_t IDENTIFIER_LENGTH = 36;
// How long a check asked to stop may take to give up; its requests are abandoned within about
// a second.
constexpr auto UPDATE_STOP_LIMIT = std::chrono::seconds(10);
// How many refused cache files one Connect offers to move, one question each; after that the
// refusal is only told.
constexpr int MOVES_PER_CONNECT = 20;

enum class Answer : std::uint8_t { Yes, No, Exit, EndSession };

bool is_identifier(std::string_view text) {
    if (text.size() != IDENTIFIER_LENGTH) return false;
    for (char c : text)
        if (!is_ascii_hex_digit(c) && c != '-') return false;
    return true;
}

std::string_view command_name(TrayCommand command) {
    switch (command) {
        case TrayCommand::Connect:
            return "conectar";
        case TrayCommand::OpenDrive:
            return "abrir unidade";
        case TrayCommand::Disconnect:
            return "desconectar";
        case TrayCommand::CheckUpdates:
            return "verificar atualizações";
        case TrayCommand::Exit:
            return "sair";
        case TrayCommand::EndSession:
            return "fim da sessão";
        case TrayCommand::AnswerYes:
            return "sim";
        case TrayCommand::AnswerNo:
            return "não";
    }
    return "?";
}

class Controller {
  public:
    Controller(ControllerSetup setup, std::stop_token stop)
        : setup_(std::move(setup)), stop_(std::move(stop)) {}

    Result<void> run() {
        next_update_check_ = Clock::now();
        send(Status{texts::status::DISCONNECTED, false, signed_in(), false});
        if (setup_.account.connected() || !setup_.background) pending_ = TrayCommand::Connect;
        force_sign_in_ = !setup_.account.connected();

        for (;;) {
            if (stop_.stop_requested()) return exit_path();
            tend_update_check();

            if (!pending_) {
                auto command = setup_.commands.recv_for(setup_.timing.idle_wait, stop_);
                if (!command) {
                    if (command.error() == RecvError::Closed) return exit_path();
                    if (stop_.stop_requested()) continue;
                    if (auto polled = poll_drive(); !polled) return fatal_path(polled.error());
                    connect_once_service_answers();
                    continue;
                }
                // An answer with no question open (its box outlived a Connect that ended).
                if (*command == TrayCommand::AnswerYes || *command == TrayCommand::AnswerNo)
                    continue;
                if (*command == TrayCommand::CheckUpdates) {
                    check_updates_now();
                    continue;
                }
                pending_ = *command;
            }

            const TrayCommand command = *std::exchange(pending_, std::nullopt);
            log_info("app", "comando: " + std::string(command_name(command)));
            if (run_command(command)) return exit_path();
        }
    }

  private:
    bool signed_in() const { return setup_.account.connected(); }

    void send(ControllerEvent event) {
        log_event(event);
        // A tray that has gone shows up as a closed command channel at the next wait.
        (void)setup_.events.send(std::move(event));
    }

    // Every change of state and every error the user is shown; the status the idle poll
    // repeats is logged once.
    void log_event(const ControllerEvent& event) {
        if (const auto* status = std::get_if<Status>(&event)) {
            if (status->text == last_logged_status_) return;
            last_logged_status_ = status->text;
            log_info("app", "estado: " + status->text);
        } else if (const auto* notice = std::get_if<ErrorNotice>(&event)) {
            log_error("app", "erro mostrado: " + notice->text);
        } else if (const auto* update = std::get_if<UpdateText>(&event)) {
            log_info("update", update->text);
        } else if (const auto* notification = std::get_if<Notification>(&event)) {
            log_info("app", "notificação: " + notification->text);
        } else if (const auto* question = std::get_if<Question>(&event)) {
            log_info("app", "pergunta: " + question->text);
        } else {
            log_info("app", "encerrando");
        }
    }

    // Starts the check when it is due and shows its result once it has come: between commands
    // and while a command waits on the user (a sign-in, a question), so the update line never
    // waits for them.
    void tend_update_check() {
        if (!update_results_ && !update_ready_ && Clock::now() >= next_update_check_)
            start_update_check();
        if (update_results_) take_update_result();
    }

    // "Verificar atualizações": a ready update is told again, else a check is due at once.
    void check_updates_now() {
        if (update_ready_)
            send(UpdateText{texts::status::UPDATE_READY_USE_EXIT});
        else
            next_update_check_ = Clock::now();
    }

    void start_update_check() {
        // The previous worker has sent its result already; this only collects its thread.
        stop_update_worker();
        auto [sender, receiver] = make_channel<UpdateResult>();
        update_results_.emplace(std::move(receiver));
        next_update_check_ = Clock::now() + setup_.timing.update_interval;
        send(UpdateText{texts::status::CHECKING_UPDATES});
        try {
            update_worker_ = JoinedThread(
                [results = std::move(sender), operations = setup_.operations,
                 data_dir = setup_.data_dir, origin = setup_.service_origin](std::stop_token stop) {
                    try {
                        (void)results.send(operations->check_for_update(data_dir, origin, stop));
                    } catch (...) {
                        log_current_exception("update", "verificação de atualização terminou");
                        // The controller reads the silent end as an interrupted check.
                    }
                });
        } catch (const std::system_error& e) {
            log_warning("update", std::string("verificação não iniciada, sem thread: ") + e.what());
            // The sender went with the thread that never ran; the next pass sees the channel
            // closed and reports the check as interrupted.
        }
    }

    // Asks a check under way to give up (its HTTP requests are abandoned) and waits for it.
    void stop_update_worker() {
        if (!update_worker_.stop_and_join(UPDATE_STOP_LIMIT))
            log_warning("update", "a verificação demorou mais que o limite para parar");
    }

    void take_update_result() {
        auto result = update_results_->try_recv();
        if (!result && result.error() == RecvError::Timeout) return;
        update_results_.reset();
        UpdateResult outcome =
            result ? std::move(*result) : UpdateResult(fail(texts::update::CHECK_INTERRUPTED));
        if (!outcome) {
            log_warning("update", "verificação falhou: " + outcome.error().full_form());
            send(UpdateText{texts::status::update_unavailable(outcome.error().short_form())});
        } else if (*outcome) {
            update_ready_ = true;
            send(UpdateText{texts::status::UPDATE_READY_ON_REOPEN});
        } else {
            send(UpdateText{texts::status::UP_TO_DATE});
        }
    }

    Result<void> poll_drive() {
        if (!mount_) return {};
        auto text = mount_->status_text();
        for (auto& notice : mount_->take_notices()) send(Notification{std::move(notice)});
        if (mount_->credential_refused()) {
            leave_refused_credential();
            send(Status{texts::status::CONNECTION_EXPIRED, false, signed_in(), false});
            return {};
        }
        if (text) {
            Status status{std::move(*text), true, signed_in(), false, mount_->files_pending()};
            status.stuck_file = report_stuck_uploads();
            send(std::move(status));
            return {};
        }
        auto ended = mount_->exited();
        if (!ended) return std::unexpected(ended.error());
        if (*ended) release_mount();
        send(Status{text.error().short_form(), mount_ != nullptr, signed_in(), false});
        return {};
    }

    // Tells the user once of each file whose upload keeps failing, naming it and why; a file
    // that went up and fails again later is told again. Gives the name of the first such file.
    std::string report_stuck_uploads() {
        auto stuck = mount_->stuck_uploads();
        if (!stuck) {
            log_warning("app", "fila de envio indisponível: " + stuck.error().full_form());
            return {};
        }
        std::set<std::string> still_stuck;
        for (const auto& upload : *stuck) {
            if (!told_stuck_.contains(upload.path))
                send(Notification{texts::app::upload_failed(upload.path, upload.reason)});
            still_stuck.insert(upload.path);
        }
        told_stuck_ = std::move(still_stuck);
        if (stuck->empty()) return {};
        const std::string& first = stuck->front().path;
        return first.substr(first.find_last_of('/') + 1);
    }

    // Asks a Yes/No question and waits for the answer. Meanwhile the end of the session ends
    // the wait, Exit too when `exit_ends_wait`, and other commands are dropped; a tray that has
    // gone answers No.
    Answer ask(std::string text, bool exit_ends_wait) {
        send(Question{std::move(text)});
        for (;;) {
            tend_update_check();
            auto command = setup_.commands.recv_for(COMMAND_WAIT_CHECK, stop_);
            // A stop leaves as a gone tray does: nobody is left to answer.
            if (!command && command.error() == RecvError::Timeout && !stop_.stop_requested())
                continue;
            if (!command) return Answer::No;
            log_info("app", "durante a pergunta: " + std::string(command_name(*command)));
            switch (*command) {
                case TrayCommand::AnswerYes:
                    return Answer::Yes;
                case TrayCommand::AnswerNo:
                    return Answer::No;
                case TrayCommand::EndSession:
                    return Answer::EndSession;
                case TrayCommand::Exit:
                    if (exit_ends_wait) return Answer::Exit;
                    break;
                case TrayCommand::CheckUpdates:
                    check_updates_now();
                    break;
                default:
                    break;
            }
        }
    }

    // The bucket refuses the credential itself, so retrying cannot help and the user must sign
    // in again. rclone quits at once (what waits for upload stays in the cache, and the mount
    // after the sign-in sends it), the bridge goes with the mount, and the account forgets the
    // credential, so no later start mounts with it.
    void leave_refused_credential() {
        log_warning("app", "o servidor recusou a credencial da conexão");
        if (mount_) {
            if (auto left = mount_->quit_leaving_pending(); !left)
                log_warning("mount", "credencial recusada: " + left.error().full_form());
            release_mount();
        }
        if (signed_in()) {
            if (auto forgotten =
                    setup_.operations->forget_credential(setup_.account, setup_.data_dir);
                !forgotten)
                log_error("conta",
                          "credencial recusada não apagada: " + forgotten.error().full_form());
        }
        connection_expired_ = true;
        send(Notification{texts::status::CONNECTION_EXPIRED});
    }

    // True when the program must end.
    bool run_command(TrayCommand command) {
        exit_requested_ = false;
        answered_no_ = false;
        connection_expired_ = false;
        send(status_during_command(mount_.get(), signed_in()));
        Result<void> work = do_command(command);
        if (exit_requested_) return true;
        // A refusal the user has just read in a question and answered No to is not shown again.
        // A command of the user's ends the wait for the service; a Connect sets it again.
        if (command != TrayCommand::Connect) waiting_for_service_ = false;
        if (!work && answered_no_)
            log_info("app", "recusa mantida: " + work.error().full_form());
        else if (!work)
            send(ErrorNotice{work.error().full_form()});
        send(status_after_command(mount_.get(), signed_in(), connection_expired_));
        force_sign_in_ = true;
        return false;
    }

    Result<void> do_command(TrayCommand command) {
        switch (command) {
            case TrayCommand::Connect:
                return connect();
            case TrayCommand::OpenDrive:
                return open_drive();
            case TrayCommand::Disconnect:
                return disconnect();
            case TrayCommand::Exit:
                return exit();
            case TrayCommand::EndSession:
                return end_session();
            case TrayCommand::CheckUpdates:
            case TrayCommand::AnswerYes:
            case TrayCommand::AnswerNo:
                break;
        }
        return {};
    }

    Result<void> connect() {
        if (mount_) return {};
        waiting_for_service_ = false;
        const bool with_saved_connection = signed_in() && !force_sign_in_;
        if (!signed_in() || force_sign_in_) {
            send(Status{texts::status::FINISH_SIGN_IN, false, signed_in(), true});
            auto login = sign_in();
            // After Sair a sign-in that still finishes keeps its account, but nothing mounts.
            if (exit_requested_) return {};
            if (!login) return login;
            if (!signed_in()) return fail(texts::app::NO_CREDENTIAL);
            tell_other_accounts_pending();
        }
        if (auto checked = check_credential(*setup_.account.credential, setup_.service_origin);
            !checked)
            return checked;
        send(Status{texts::status::MOUNTING, false, signed_in(), true});
        std::optional<std::filesystem::path> folder;
        int moved = 0;
        auto mount = connect_moving_refused(folder, moved);
        if (moved > 0) {
            const std::string shown = display_path(*folder);
            send(Notification{texts::app::files_moved(moved, shown)});
            if (auto opened = setup_.operations->shell_open(shown); !opened)
                log_warning("app", "pasta Recuperados não abriu: " + opened.error().full_form());
        }
        if (exit_requested_) return {};
        if (!mount && mount.error().kind() == ErrorKind::CredentialRefused) {
            leave_refused_credential();
            return {};
        }
        if (!mount && with_saved_connection &&
            mount.error().kind() == ErrorKind::ServiceUnreachable) {
            // An outage alone never costs a browser sign-in: the same connection is tried again
            // by itself once the service answers.
            waiting_for_service_ = true;
            next_service_check_ = Clock::now() + setup_.timing.service_retry_every;
        }
        if (!mount) return std::unexpected(mount.error());
        mount_ = std::move(*mount);
        last_letter_ = mount_->drive_letter();
        return setup_.operations->set_autostart(true);
    }

    // After a start the service gave no answer to: asks now and then whether it answers again,
    // and then connects with the saved connection, as at the start (not a Connect of the
    // user's, which signs in through the browser).
    void connect_once_service_answers() {
        if (!waiting_for_service_ || mount_ || !signed_in() || pending_) return;
        if (Clock::now() < next_service_check_) return;
        next_service_check_ = Clock::now() + setup_.timing.service_retry_every;
        if (!setup_.operations->service_answers(setup_.service_origin)) return;
        log_info("app", "o servidor voltou a responder: conectando com a conexão salva");
        force_sign_in_ = false;
        pending_ = TrayCommand::Connect;
    }

    // A sign-in with another account than the one whose files still wait leaves them where they
    // are; the user hears that they wait for that account.
    void tell_other_accounts_pending() {
        auto pending = setup_.operations->other_accounts_pending(
            setup_.data_dir, setup_.account.credential->user_id.view());
        if (!pending)
            log_failure(LogLevel::Warning, "app", "caches de outras contas", pending.error());
        else if (*pending)
            send(Notification{texts::app::OTHER_ACCOUNT_FILES_WAITING});
    }

    // Connects; while the cache check refuses a file by name, asks whether to move it out of the
    // cache, and on Yes moves it into `folder` (made at the first move) and connects again.
    Result<std::unique_ptr<Mount>> connect_moving_refused(
        std::optional<std::filesystem::path>& folder, int& moved) {
        for (;;) {
            std::optional<RefusedCacheFile> refused;
            auto mount = setup_.operations->connect_drive(setup_.data_dir,
                                                          *setup_.account.credential, refused);
            if (mount || !refused || moved == MOVES_PER_CONNECT) return mount;
            // The user is asked about the file as he knows it; why the check refused it, with
            // the cache's own path, is for the log.
            log_warning("app", "arquivo recusado no cache: " + mount.error().full_form());
            switch (ask(refused_file_question(*refused, last_letter_), true)) {
                case Answer::Yes:
                    break;
                case Answer::No:
                    answered_no_ = true;
                    return mount;
                case Answer::Exit:
                case Answer::EndSession:
                    // Nothing is mounted yet: the program ends as at any other Exit.
                    exit_requested_ = true;
                    return mount;
            }
            if (!folder) {
                auto made = setup_.operations->recovery_folder(setup_.data_dir);
                if (!made) return std::unexpected(made.error());
                folder = std::move(*made);
            }
            send(Status{texts::status::MOUNTING, false, signed_in(), true});
            if (auto out = setup_.operations->move_refused_file(*refused, *folder); !out)
                return std::unexpected(out.error());
            ++moved;
        }
    }

    // The sign-in runs on a thread of its own while this one keeps reading the tray: Exit
    // stops it (and ends the program), any other command is discarded. The account is the
    // sign-in's alone until it has finished.
    Result<void> sign_in() {
        std::promise<Result<void>> promise;
        auto finished = promise.get_future();
        std::stop_source stop;
        std::jthread worker([this, promise = std::move(promise),
                             token = stop.get_token()]() mutable {
            try {
                promise.set_value(setup_.operations->login(setup_.account, setup_.data_dir, token));
            } catch (...) {
                log_current_exception("auth", "login terminou");
                // Rethrown on this thread below, as if the sign-in had run here.
                promise.set_exception(std::current_exception());
            }
        });
        for (;;) {
            tend_update_check();
            if (finished.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
                return finished.get();
            if (stop_.stop_requested()) {
                exit_requested_ = true;
                stop.request_stop();
                return finished.get();
            }
            auto command = setup_.commands.recv_for(COMMAND_WAIT_CHECK, stop_);
            if (command) {
                if (*command == TrayCommand::Exit || *command == TrayCommand::EndSession) {
                    exit_requested_ = true;
                    stop.request_stop();
                } else if (*command == TrayCommand::CheckUpdates) {
                    check_updates_now();
                }
                continue;
            }
            if (command.error() == RecvError::Closed) {
                // The tray has gone: nobody is left to finish the sign-in for.
                stop.request_stop();
                return finished.get();
            }
        }
    }

    Result<void> open_drive() {
        if (!mount_) return fail(texts::app::DRIVE_NOT_CONNECTED);
        return setup_.operations->shell_open(std::string(1, mount_->drive_letter()) + ":\\");
    }

    Result<void> disconnect() {
        if (auto stopped = stop_drive(); !stopped) return stopped;
        // The identifier names a folder: an absolute path or ".." would point elsewhere. A
        // malformed one never mounted (Connect refuses it), so it has no cache to check.
        if (signed_in() && is_identifier(setup_.account.credential->user_id.view())) {
            auto folder =
                setup_.data_dir / "cache" / utf8_path(setup_.account.credential->user_id.view());
            auto pending = setup_.operations->inspect_cache(folder);
            if (!pending) return std::unexpected(pending.error());
            if (*pending) return fail(texts::app::FILES_PENDING_SIGN_OUT);
        }
        if (auto signed_out = setup_.operations->sign_out(setup_.account, setup_.data_dir);
            !signed_out)
            return signed_out;
        return setup_.operations->set_autostart(false);
    }

    // Refused because files wait to upload, Sair asks whether to leave them for the next start.
    Result<void> exit() {
        auto stopped = stop_drive();
        if (!stopped && mount_ && mount_->stop_refused_for_pending()) {
            switch (ask(texts::app::LEAVE_PENDING_QUESTION, false)) {
                case Answer::Yes:
                case Answer::EndSession:
                    return end_session();
                case Answer::No:
                case Answer::Exit:
                    answered_no_ = true;
                    break;
            }
        }
        if (!stopped) return stopped;
        exit_requested_ = true;
        return {};
    }

    // The session ends: nothing may wait for uploads, and whatever is pending stays in the
    // cache for the next start's recovery. rclone quits through rc, so its records are whole.
    Result<void> end_session() {
        if (mount_) {
            if (auto left = mount_->quit_leaving_pending(); !left)
                log_warning("mount", "fim da sessão: " + left.error().full_form());
            release_mount();
        }
        exit_requested_ = true;
        return {};
    }

    Result<void> stop_drive() {
        if (!mount_) return {};
        if (auto stopped = mount_->stop(); !stopped) return stopped;
        release_mount();
        return {};
    }

    void release_mount() {
        if (!mount_) return;
        mount_->kill_and_wait();
        mount_.reset();
        told_stuck_.clear();
    }

    void release_all() {
        stop_update_worker();
        // Only a tray that has gone or a stop leaves a drive here; rclone quits through rc
        // first, so what waits for upload stays whole in the cache for the next start.
        if (mount_) {
            if (auto left = mount_->quit_leaving_pending(); !left)
                log_warning("mount", "encerramento: " + left.error().full_form());
        }
        update_results_.reset();
        release_mount();
        setup_.events.release();
        setup_.commands.release();
        setup_.account = Account{};
    }

    Result<void> exit_path() {
        send(Quit{});
        release_all();
        return {};
    }

    Result<void> fatal_path(UserError error) {
        release_all();
        return std::unexpected(std::move(error));
    }

    ControllerSetup setup_;
    // Set when the program ends without the tray's Exit (the tray failed or went away).
    std::stop_token stop_;
    std::unique_ptr<Mount> mount_;
    // The letter the drive had last in this run: the user knows his files by it.
    std::optional<char> last_letter_;
    std::optional<Receiver<UpdateResult>> update_results_;
    // Owned: no check outlives the controller.
    JoinedThread update_worker_;
    Clock::time_point next_update_check_;
    bool update_ready_ = false;
    bool force_sign_in_ = true;
    bool exit_requested_ = false;
    // The command's refusal was in a question the user answered No.
    bool answered_no_ = false;
    // The command under way met a credential the bucket refused.
    bool connection_expired_ = false;
    std::optional<TrayCommand> pending_;
    // A start with the saved connection met no service: it is tried again once it answers.
    bool waiting_for_service_ = false;
    Clock::time_point next_service_check_;
    std::string last_logged_status_;
    // Files whose failing upload the user has been told of, while they keep failing.
    std::set<std::string> told_stuck_;
};

}  // namespace

Result<void> check_credential(const Credential& credential, std::string_view service_origin) {
    std::string expected(service_origin);
    expected += STORAGE_ENDPOINT_PATH;
    if (credential.endpoint.view() != expected) return fail(texts::app::SAVED_SERVER_MISMATCH);
    if (!is_identifier(credential.access_key_id.view()) ||
        !is_identifier(credential.user_id.view()))
        return fail(texts::app::CONNECTION_ID_INVALID);
    return {};
}

Result<void> run_controller(ControllerSetup setup, std::stop_token stop) {
    return Controller(std::move(setup), std::move(stop)).run();
}

}  // namespace tarvo
