#include "app/wiring.h"

#include <system_error>

#include "platform/files.h"
#include "platform/message.h"
#include "platform/session.h"
#include "platform/tray.h"

namespace tarvo {
namespace {

// Texts for the pieces of this release that do not exist yet: each says so instead of
// pretending to work.
constexpr const char* LOGIN_MISSING =
    "O login pelo navegador ainda não está disponível nesta versão.";
constexpr const char* DRIVE_MISSING =
    "A montagem da unidade ainda não está disponível nesta versão.";
constexpr const char* CACHE_MISSING =
    "A verificação do cache da unidade ainda não está disponível nesta versão.";
constexpr const char* SIGN_OUT_MISSING = "A saída da conta ainda não está disponível nesta versão.";
constexpr const char* AUTOSTART_MISSING =
    "A inicialização automática ainda não está disponível nesta versão.";
constexpr const char* SHELL_OPEN_MISSING =
    "A abertura de pastas e páginas ainda não está disponível nesta versão.";
constexpr const char* UPDATE_CHECK_MISSING =
    "A verificação de atualizações ainda não está disponível nesta versão.";
constexpr const char* UPDATE_INSTALL_MISSING =
    "A instalação de atualizações ainda não está disponível nesta versão.";

class RealControllerOperations final : public ControllerOperations {
  public:
    Result<void> login(Account&, const std::filesystem::path&, Receiver<TrayCommand>&,
                       bool&) override {
        return fail(LOGIN_MISSING);
    }
    Result<std::unique_ptr<Mount>> connect_drive(const std::filesystem::path&,
                                                 const Credential&) override {
        return fail(DRIVE_MISSING);
    }
    Result<bool> inspect_cache(const std::filesystem::path&) override {
        return fail(CACHE_MISSING);
    }
    Result<void> sign_out(Account&, const std::filesystem::path&) override {
        return fail(SIGN_OUT_MISSING);
    }
    Result<void> set_autostart(bool) override { return fail(AUTOSTART_MISSING); }
    Result<void> shell_open(std::string_view) override { return fail(SHELL_OPEN_MISSING); }
    Result<std::optional<std::filesystem::path>> check_for_update(const std::filesystem::path&,
                                                                  std::string_view) override {
        return fail(UPDATE_CHECK_MISSING);
    }
};

class RealStartupServices final : public StartupServices {
  public:
    void apply_update(std::span<const std::string>) override {
        show_message(UPDATE_INSTALL_MISSING, MESSAGE_ERROR);
    }
    Result<InstanceRole> acquire_instance(const std::vector<std::string>& args) override {
        return tarvo::acquire_instance(args);
    }
    Result<void> check_origin(std::string_view origin) override {
        return check_origin_form(origin);
    }
    Result<std::filesystem::path> local_app_data() override { return tarvo::local_app_data(); }
    Result<void> create_folders(const std::filesystem::path& folder) override {
        return tarvo::create_folders(folder);
    }
    Result<OwnedHandle> open_session_lock(const std::filesystem::path& data_dir) override {
        return tarvo::open_session_lock(data_dir);
    }
    Result<std::optional<std::filesystem::path>> find_pending_update(
        const std::filesystem::path& data_dir) override {
        // Without an "updates" folder nothing can be waiting; anything else needs the update
        // subsystem to judge.
        std::error_code error;
        if (!std::filesystem::exists(data_dir / "updates", error) && !error) return std::nullopt;
        return fail(UPDATE_CHECK_MISSING);
    }
    Result<void> begin_update(const std::filesystem::path&) override {
        return fail(UPDATE_INSTALL_MISSING);
    }
    Result<Account> load_account(const std::filesystem::path& data_dir) override {
        return tarvo::load_account(data_dir);
    }
    std::shared_ptr<ControllerOperations> controller_operations() override {
        return make_real_controller_operations();
    }
    Result<void> run_tray(Sender<TrayCommand> commands, Receiver<ControllerEvent> events,
                          bool show_on_start) override {
        return tarvo::run_tray(std::move(commands), std::move(events), show_on_start);
    }
    void show_message(std::string_view text, unsigned flags) override {
        tarvo::show_message(text, flags);
    }
};

bool is_port(std::string_view text) {
    if (text.empty() || text.size() > 5) return false;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value <= 65535;
}

}  // namespace

std::shared_ptr<ControllerOperations> make_real_controller_operations() {
    return std::make_shared<RealControllerOperations>();
}

std::unique_ptr<StartupServices> make_real_startup_services() {
    return std::make_unique<RealStartupServices>();
}

Result<void> check_origin_form(std::string_view origin) {
    constexpr std::string_view https = "https://";
    constexpr std::string_view http = "http://";
    const bool secure = origin.starts_with(https);
    if (!secure && !origin.starts_with(http)) return fail("Servidor inválido");
    std::string_view authority = origin.substr(secure ? https.size() : http.size());
    if (authority.ends_with('/')) authority.remove_suffix(1);  // the bare path "/"
    if (authority.empty() || authority.find_first_of("/?#@\\ \t\r\n") != std::string_view::npos)
        return fail("Servidor inválido");
    const auto colon = authority.rfind(':');
    if (colon != std::string_view::npos && !is_port(authority.substr(colon + 1)))
        return fail("Servidor inválido");
    if (secure) return {};
    if (authority.substr(0, colon) == "127.0.0.1") return {};
    return fail("O servidor deve usar HTTPS");
}

}  // namespace tarvo
