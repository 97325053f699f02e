#include "mount/connect.h"

#include <chrono>
#include <future>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "common/utf8.h"
#include "log/log.h"
#include "log/logged.h"
#include "mount/cache_inspection.h"
#include "mount/cache_names.h"
#include "platform/child_process.h"
#include "platform/drives.h"
#include "platform/environment.h"
#include "platform/folders.h"
#include "platform/own_process.h"
#include "platform/session.h"
#include "texts/drive.h"

namespace tarvo {
namespace {

// Beside rclone's folders in the account's cache folder; rclone never touches it.
constexpr std::string_view SEEN_VERSIONS_FILE = "versoes-vistas.txt";
// The bridge's own, beside rclone's folders: the last answer of each listing.
constexpr std::string_view LISTINGS_FOLDER = "listagens";

}  // namespace

Result<char> letter_from_mask(std::uint32_t drives_in_use) {
    if (drives_in_use == 0) return fail(texts::drive::DRIVES_UNKNOWN);
    // A, B and C are never offered; D…J only once K…Z are all taken.
    static constexpr std::string_view ORDER = "KLMNOPQRSTUVWXYZDEFGHIJ";
    for (char letter : ORDER)
        if ((drives_in_use & (1u << (letter - 'A'))) == 0) return letter;
    return fail(texts::drive::NO_FREE_LETTER);
}

Result<char> choose_drive_letter() {
    return letter_from_mask(logical_drives());
}

std::filesystem::path cache_root_of(const std::filesystem::path& data_dir,
                                    const Credential& credential) {
    return data_dir / "cache" / utf8_path(credential.user_id.view());
}

Result<bool> other_accounts_pending(const std::filesystem::path& data_dir,
                                    std::string_view user_id) {
    auto accounts = TRY(list_folder(data_dir / "cache"));
    if (!accounts) return false;
    for (const auto& entry : *accounts) {
        if (!entry.is_folder || entry.is_link || utf8_text(entry.name) == user_id) continue;
        auto pending = inspect_cache(data_dir / "cache" / entry.name);
        if (!pending) {
            log_failure(LogLevel::Warning, "mount", "cache de outra conta ilegível",
                        pending.error());
            return true;
        }
        if (*pending) return true;
    }
    return false;
}

Result<void> recover_pending_uploads(const Credential& credential, std::shared_ptr<Ponte> bridge,
                                     const std::filesystem::path& data_dir,
                                     const std::filesystem::path& cache_root,
                                     const MountLimits& limits) {
    using Clock = std::chrono::steady_clock;
    const auto folder = data_dir / ("recovery-" + std::to_string(current_process_id()));
    auto status = path_status(folder);
    if (!status) return std::unexpected(status.error());
    if (status->kind != PathKind::Missing)
        return fail(texts::drive::recovery_folder_exists(display_path(folder)));
    if (auto prepared = prepare_folder_mount_point(folder); !prepared) return prepared;
    auto mount =
        DriveMount::start(credential, std::move(bridge), data_dir, cache_root, folder, 0, limits);
    if (!mount) {
        release_folder_mount_point(folder);
        return std::unexpected(mount.error());
    }
    // Whatever ends the loop, rclone is ended and the mount point let go before returning.
    auto outcome = [&]() -> Result<void> {
        const auto started = Clock::now();
        for (;;) {
            auto ended = (*mount)->exited();
            if (!ended) return std::unexpected(ended.error());
            if (*ended) return fail(texts::drive::RECOVERY_INTERRUPTED);
            if ((*mount)->credential_refused()) {
                // Nothing goes up with this credential any more; what waits stays in the cache
                // for the mount after the next sign-in.
                if (auto left = (*mount)->quit_leaving_pending(); !left)
                    log_warning("mount", "recuperação: " + left.error().full_form());
                return std::unexpected(credential_refusal());
            }
            if ((*mount)->service_lost()) {
                // The uploads wait for the service as well in the drive itself, which rclone
                // starts by queuing them again: the user gets the drive now, not a time-out.
                log_warning("mount", "recuperação sem o servidor: os envios esperam na unidade");
                if (auto left = (*mount)->quit_leaving_pending(); !left)
                    log_warning("mount", "recuperação: " + left.error().full_form());
                mount->reset();
                release_folder_mount_point(folder);
                return {};
            }
            auto cache = (*mount)->disk_cache_stats();
            if (!cache) {
                // An rclone that has just died refuses rc before its end shows: the user is
                // told that, not the refused connection.
                for (auto waited = Clock::duration::zero(); waited < std::chrono::seconds(1);
                     waited += limits.stop_pause) {
                    auto now_ended = (*mount)->exited();
                    if (now_ended && *now_ended) return fail(texts::drive::RECOVERY_INTERRUPTED);
                    std::this_thread::sleep_for(limits.stop_pause);
                }
                return std::unexpected(cache.error());
            }
            if (cache->idle()) {
                // A scan that fails now is tried again at the next pass.
                auto pending = dirty_entries_pending(cache_root);
                if (pending && !*pending) {
                    if (auto stopped = (*mount)->stop(); !stopped) return stopped;
                    mount->reset();
                    release_folder_mount_point(folder);
                    auto left = path_status(folder);
                    if (!left || left->kind != PathKind::Missing)
                        return fail(texts::drive::RECOVERY_STILL_MOUNTED);
                    auto dirty = inspect_cache(cache_root);
                    if (!dirty) return std::unexpected(dirty.error());
                    return {};
                }
            }
            if (Clock::now() - started >= limits.recovery_limit)
                return fail(texts::drive::RECOVERY_STILL_PENDING);
            std::this_thread::sleep_for(limits.recovery_pause);
        }
    }();
    if (*mount) {
        mount->reset();
        release_folder_mount_point(folder);
    }
    return outcome;
}

Result<std::unique_ptr<DriveMount>> connect_drive(const std::filesystem::path& data_dir,
                                                  const Credential& credential,
                                                  const MountLimits& limits,
                                                  std::optional<RefusedCacheEntry>* refused_file) {
    if (refused_file) refused_file->reset();
    const auto cache_root = cache_root_of(data_dir, credential);
    if (auto made = create_folders(cache_root); !made) return std::unexpected(made.error());

    // This share goes when connect_drive returns: the bridge lives as long as a mount uses it.
    // It starts first because the cache-name identification needs only its address: that rclone
    // run then goes on beside the migration and the inspection, which it does not touch (it is
    // given no cache folder). Failures are still reported in the order of the steps.
    // The bridge asks for the port of the last start: with the same port and the same rclone,
    // the name is the one rclone gave then, and no identification run is needed.
    const auto known = read_known_cache_name(cache_root);
    // What this computer saw of the account's objects outlives the run: an upload a crash left
    // pending is still compared with the version it was based on.
    PonteAccount account{.seen_versions_file = cache_root / SEEN_VERSIONS_FILE,
                         .listings_folder = cache_root / LISTINGS_FOLDER,
                         .computer_name = environment_text("COMPUTERNAME").value_or(""),
                         .local_time = {}};
    auto bridge =
        Ponte::start(credential.access_key_id.view(), credential.secret, credential.endpoint.view(),
                     {}, {}, known ? known->port : 0, std::move(account));
    std::optional<std::string> inputs;
    std::optional<std::string> known_name;
    std::future<Result<std::string>> identified;
    if (bridge) {
        log_info("mount", "tradutor do Drive escutando em " + logged_url((*bridge)->url()));
        if (auto digest = cache_name_inputs(credential, **bridge))
            inputs = std::move(*digest);
        else
            log_warning("mount", "entradas do nome de cache: " + digest.error().full_form());
        if (known && inputs && known->port == (*bridge)->port() && known->inputs == *inputs) {
            known_name = known->name;
        } else {
            try {
                identified = std::async(std::launch::async, [&credential, ponte = *bridge] {
                    return identify_cache_name(credential, *ponte);
                });
            } catch (const std::system_error&) {
                // No thread to spare: the identification runs after the inspection instead.
            }
        }
    }
    auto dirty = [&]() -> Result<bool> {
        if (auto migrated = apply_cache_migration(cache_root); !migrated)
            return std::unexpected(migrated.error());
        auto inspection = inspect_cache_naming_refusal(cache_root);
        if (refused_file && inspection.refused)
            *refused_file = RefusedCacheEntry{std::move(*inspection.refused), inspection.why};
        return std::move(inspection.dirty);
    }();
    std::optional<Result<std::string>> overlapped;
    if (identified.valid()) overlapped = identified.get();
    if (!dirty) return std::unexpected(dirty.error());
    if (!bridge) return std::unexpected(bridge.error());
    auto name = known_name   ? Result<std::string>(*known_name)
                : overlapped ? std::move(*overlapped)
                             : identify_cache_name(credential, **bridge);
    if (!name) return std::unexpected(name.error());
    if (!known_name && inputs && is_cache_name(*name)) {
        // Without the record the next start only runs rclone once more.
        KnownCacheName learned{.port = (*bridge)->port(), .inputs = *inputs, .name = *name};
        if (auto saved = save_known_cache_name(cache_root, learned); !saved)
            log_warning("mount", "nome de cache não registrado: " + saved.error().full_form());
    }
    if (auto aligned = align_cache_name(cache_root, *name); !aligned)
        return std::unexpected(aligned.error());
    if (*dirty) {
        if (auto recovered =
                recover_pending_uploads(credential, *bridge, data_dir, cache_root, limits);
            !recovered)
            return std::unexpected(recovered.error());
    }
    auto letter = choose_drive_letter();
    if (!letter) return std::unexpected(letter.error());
    return DriveMount::start(credential, *bridge, data_dir, cache_root, drive_root(*letter),
                             *letter, limits);
}

}  // namespace tarvo
