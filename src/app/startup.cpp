#include "app/startup.h"

#include <chrono>
#include <exception>
#include <future>
#include <system_error>
#include <utility>

#include "build_config.h"
#include "common/joined_thread.h"
#include "common/program_arguments.h"
#include "log/log.h"
#include "texts/app.h"

namespace tarvo {
namespace {

// How long the controller may take to end once asked: it quits the drive (a bounded wait) and
// stops its update check.
constexpr auto CONTROLLER_STOP_LIMIT = std::chrono::seconds(30);

// The handles held for the whole run, closed in this order at its end.
struct RunHandles {
    OwnedHandle session_lock;
    Primary instance;

    void release() {
        session_lock.close();
        instance.mutex.close();
        instance.activation_event.close();
    }
};

class Startup {
  public:
    Startup(const std::vector<std::string>& args, StartupServices& services,
            std::string_view origin)
        : args_(args), services_(services), origin_(origin) {}

    int run() {
        if (is_updater_start(args_)) {
            services_.apply_update(std::span<const std::string>(args_).subspan(2));
            return 0;
        }
        auto role = services_.acquire_instance(args_);
        if (!role) return show_and_end(role.error());
        if (std::holds_alternative<AlreadyRunning>(*role)) return 0;
        handles_.instance = std::move(std::get<Primary>(*role));

        Result<void> outcome = start_and_run();
        // The box comes before the handles go: a start during the box must not become a second
        // running copy.
        if (!outcome) services_.show_message(outcome.error().full_form(), MessageKind::Error);
        log_info("app", "Tarvo Drive encerrado");
        handles_.release();
        return 0;
    }

  private:
    int show_and_end(const UserError& error) {
        services_.show_message(error.full_form(), MessageKind::Error);
        return 0;
    }

    Result<void> start_and_run() {
        if (auto origin = services_.check_origin(origin_); !origin) return origin;
        auto app_data = services_.local_app_data();
        if (!app_data) return std::unexpected(app_data.error());
        const auto data_dir = *app_data / "Tarvo" / "Drive";
        if (auto created = services_.create_folders(data_dir); !created) return created;
        auto lock = services_.open_session_lock(data_dir);
        if (!lock) return fail(texts::app::SESSION_IN_USE, lock.error());
        handles_.session_lock = std::move(*lock);
        services_.start_log(data_dir);
        log_info("app", "Tarvo Drive " + std::string(APP_VERSION) + " iniciado");

        const RunFlags flags = scan_run_flags(args_);
        if (!flags.skip_update) {
            auto installer = services_.find_pending_update(data_dir);
            if (!installer) {
                services_.show_message(texts::app::update_refused(installer.error().full_form()),
                                       MessageKind::Error);
            } else if (*installer) {
                auto handed_over = services_.begin_update(**installer);
                if (handed_over) return {};
                services_.show_message(texts::app::update_failed(handed_over.error().full_form()),
                                       MessageKind::Error);
            }
        }

        // No hand-off from here on: what earlier ones left can go, this run's updater included
        // once it has ended. Joined, and stopped if still trying, when the run ends.
        JoinedThread tidy = remove_update_leftovers();

        auto account = services_.load_account(data_dir);
        if (!account) return std::unexpected(account.error());

        auto [command_sender, command_receiver] = make_channel<TrayCommand>();
        auto [event_sender, event_receiver] = make_channel<ControllerEvent>();

        std::promise<Result<void>> finished;
        std::future<Result<void>> controller_result = finished.get_future();
        ControllerSetup setup{data_dir,
                              std::move(*account),
                              std::move(command_receiver),
                              std::move(event_sender),
                              flags.background,
                              services_.controller_operations(),
                              std::string(origin_),
                              services_.controller_timing()};
        JoinedThread controller([setup = std::move(setup),
                                 finished = std::move(finished)](std::stop_token stop) mutable {
            try {
                finished.set_value(run_controller(std::move(setup), std::move(stop)));
            } catch (...) {
                log_current_exception("app", "controlador terminou");
                finished.set_value(fail(texts::app::CONTROLLER_CRASHED));
            }
        });

        auto tray = services_.run_tray(std::move(command_sender), std::move(event_receiver),
                                       !flags.background);
        // After Quit the controller is ending on its own; after a tray failure the stop ends its
        // run as a gone tray does. Either way it is joined before the handles go.
        if (!controller.stop_and_join(CONTROLLER_STOP_LIMIT))
            log_warning("app", "a conexão demorou mais que o limite para terminar");
        if (!tray) return tray;
        return controller_result.get();
    }

    JoinedThread remove_update_leftovers() {
        try {
            return JoinedThread(
                [this](std::stop_token stop) { services_.remove_update_leftovers(stop); });
        } catch (const std::system_error& e) {
            log_warning("update", std::string("limpeza de atualizações não iniciada: ") + e.what());
            return JoinedThread();
        }
    }

    const std::vector<std::string>& args_;
    StartupServices& services_;
    std::string_view origin_;
    RunHandles handles_;
};

}  // namespace

RunFlags scan_run_flags(const std::vector<std::string>& args) {
    RunFlags flags;
    flags.background = has_background_argument(args);
    for (const auto& argument : args)
        if (argument == SKIP_UPDATE_ARGUMENT) flags.skip_update = true;
    return flags;
}

bool is_updater_start(const std::vector<std::string>& args) {
    return args.size() >= 2 && args[1] == APPLY_UPDATE_ARGUMENT;
}

int run_program(const std::vector<std::string>& args, StartupServices& services,
                std::string_view service_origin) {
    try {
        return Startup(args, services, service_origin).run();
    } catch (...) {
        log_current_exception("app", "início terminou");
        return 0;
    }
}

}  // namespace tarvo
