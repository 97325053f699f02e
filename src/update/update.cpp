/*
 * Finds, downloads and checks newer installers. check_for_update fetches the manifest from a bare
 * HTTPS origin and validates it. If its version is newer than the running one, it either reuses a
 * matching pending installer or streams the installer into a fresh random folder under
 * data_dir/updates. The manifest is stored beside the installer only after size and SHA-256 match.
 * verify_installer re-checks such a folder from disk, and find_pending_update keeps the highest
 * version that passes. The overloads without options use the built-in public key, version and HTTP
 * client.
 */
#include "update/update.h"

#include <algorithm>
#include <vector>

#include "build_config.h"
#include "common/crypto.h"
#include "common/encoding.h"
#include "common/url.h"
#include "log/log.h"
#include "log/logged.h"
#include "platform/file_stream.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/random.h"
#include "platform/session.h"
#include "texts/update.h"

namespace tarvo {
namespace {

// This is the size of each read while an installer is hashed.
constexpr std::size_t PIECE = 65'536;
// A download keeps this name until its size and digest match. A folder holding only this file has
// no manifest, so it never passes verify_installer.
constexpr std::string_view DOWNLOAD_NAME = "download.tmp";

// The origin must be an https URL with no user name or password, path "/" and no query or
// fragment. For example, an origin whose path is "/files/" is refused.
Result<Url> update_origin(std::string_view origin) {
    auto url = Url::parse(origin);
    if (!url || url->scheme() != "https" || !url->username().empty() || !url->password().empty() ||
        url->pathname() != "/" || url->query() || url->fragment())
        return fail(texts::update::SERVER_INVALID);
    return url;
}

Result<std::string> at_origin(const Url& origin, std::string_view file) {
    // Each file name is resolved against the origin, whose path is always "/", so both files sit
    // directly under the host.
    auto url = Url::parse(file, origin);
    if (!url) return std::unexpected(url.error());
    return url->href();
}

// Up to `limit` + 1 bytes of a file or a body: one more than the limit tells "too large".
template <class Source>
Result<std::vector<std::uint8_t>> read_up_to(Source& file, std::size_t limit) {
    // For example, with limit 16384 a 20000-byte manifest stops after 16385 bytes, and the
    // caller's size check then calls it too large. A short read keeps going until a zero-byte read
    // ends it.
    std::vector<std::uint8_t> bytes(limit + 1);
    std::size_t total = 0;
    while (total < bytes.size()) {
        auto got = file.read(std::span(bytes).subspan(total));
        if (!got) return std::unexpected(got.error());
        if (*got == 0) break;
        total += *got;
    }
    bytes.resize(total);
    return bytes;
}

// What a read of an installer's bytes found: how many came (at most the signed size + 1, so
// one more than the size tells "too long") and their SHA-256 in lower-case hex.
struct ReadDigest {
    std::uint64_t total = 0;
    std::string sha256;
};

// Reads `source` (a download or a stored file) to its end, but never past `size` + 1 bytes,
// hashing each piece and handing it to `keep` (which may fail the read).
template <class Source, class Keep>
Result<ReadDigest> read_hashing(Source& source, std::uint64_t size, Keep keep) {
    Sha256 digest;
    std::vector<std::uint8_t> piece(PIECE);
    ReadDigest read;
    // The size + 1 cap shows a longer source as too long without reading it all. For example, size
    // 100 reads at most 101 bytes, and want shrinks the last piece to what remains. size is at
    // most MAX_INSTALLER_SIZE once a manifest has been validated.
    const std::uint64_t allowed = size + 1;
    while (read.total < allowed) {
        std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(PIECE, allowed - read.total));
        auto got = source.read(std::span(piece).first(want));
        if (!got) return std::unexpected(got.error());
        if (*got == 0) break;
        read.total += *got;
        auto chunk = std::span<const std::uint8_t>(piece).first(*got);
        digest.update(chunk);
        // A write failure in keep ends the read with that error, and no digest is returned.
        if (auto kept = keep(chunk); !kept) return std::unexpected(kept.error());
    }
    read.sha256 = hex_encode(digest.finish());
    return read;
}

// Streams the body into `folder`, hashing it as it comes; never reads past size + 1 bytes.
Result<std::filesystem::path> store_installer(HttpResponse& response, const Manifest& manifest,
                                              const std::filesystem::path& folder) {
    // The body goes under a temporary name, is renamed only after size and digest match, and the
    // manifest is written last. So a folder passes verify_installer only once both final files are
    // in place.
    const auto partial = folder / std::string(DOWNLOAD_NAME);
    auto out = FileWriter::create_new(partial);
    if (!out) return std::unexpected(out.error());
    auto read = read_hashing(response, manifest.size, [&out](std::span<const std::uint8_t> chunk) {
        return out->write(chunk);
    });
    if (!read) return std::unexpected(read.error());
    // total can exceed the size only by reaching size + 1, which means a longer body; this is
    // reported apart from a short or altered one.
    if (read->total > manifest.size) return fail(texts::update::INSTALLER_TOO_LARGE);
    if (read->total != manifest.size || read->sha256 != manifest.sha256)
        return fail(texts::update::INSTALLER_INCOMPLETE);
    // The file is flushed and closed before the rename, so the installer name never points at a
    // file still being written.
    if (auto closed = out->flush_and_close(); !closed) return std::unexpected(closed.error());
    const auto installer = folder / std::string(INSTALLER_NAME);
    if (auto renamed = rename_new(partial, installer); !renamed)
        return std::unexpected(renamed.error());
    auto json = manifest_json(manifest);
    if (!json) return std::unexpected(json.error());
    if (auto stored =
            create_new_file_atomically(folder / std::string(MANIFEST_FILE_NAME), as_bytes(*json));
        !stored)
        return std::unexpected(stored.error());
    return installer;
}

// What a failed download may have left in its own folder, then the folder. Nothing else is in
// it, and whatever stays (a file the system holds) is skipped by every later look.
void remove_download(const std::filesystem::path& folder) {
    // Every deletion's result is ignored, because any of the three may not exist, depending on
    // where the store failed.
    for (auto name : {DOWNLOAD_NAME, INSTALLER_NAME, MANIFEST_FILE_NAME})
        (void)delete_file(folder / std::string(name));
    (void)delete_empty_folder(folder);
}

Result<std::filesystem::path> download_installer(HttpResponse& response, const Manifest& manifest,
                                                 const std::filesystem::path& data_dir) {
    // Each download gets its own new, randomly named folder, so two downloads never share files.
    // create_new_folder fails rather than reuse an existing folder.
    const auto updates = data_dir / "updates";
    if (auto created = create_folders(updates); !created) return std::unexpected(created.error());
    auto name = random_token();
    if (!name) return std::unexpected(name.error());
    const auto folder = updates / *name;
    if (auto created = create_new_folder(folder); !created) return std::unexpected(created.error());
    auto stored = store_installer(response, manifest, folder);
    if (stored) return stored;
    log_failure(LogLevel::Warning, "update",
                "instalador baixado da versão " + manifest.version + " recusado", stored.error());
    // The cause is logged and kept inside PREPARE_FAILED, and the folder is cleared before
    // returning.
    remove_download(folder);
    return fail(texts::update::PREPARE_FAILED, stored.error());
}

// A malformed options.app_version makes every version comparison fail with the parse error.
Result<Version> running_version(const UpdateOptions& options) {
    return parse_version(options.app_version);
}

}  // namespace

UpdateOptions built_in_update_options() {
    return {std::string(UPDATE_PUBLIC_KEY), std::string(APP_VERSION), &make_http_client};
}

// Nothing on disk is taken as given. The neighbouring manifest is read (at most MANIFEST_LIMIT
// bytes), parsed and validated, and its version must be newer than the running one. The
// installer's length and SHA-256 must then match it. The manifest is returned so callers can read
// its version.
Result<Manifest> verify_installer(const std::filesystem::path& installer,
                                  const UpdateOptions& options) {
    if (!installer.has_parent_path()) return fail(texts::update::INSTALLER_WITHOUT_FOLDER);
    auto manifest_file =
        FileReader::open(installer.parent_path() / std::string(MANIFEST_FILE_NAME));
    if (!manifest_file) return std::unexpected(manifest_file.error());
    auto text = read_up_to(*manifest_file, MANIFEST_LIMIT);
    if (!text) return std::unexpected(text.error());
    if (text->size() > MANIFEST_LIMIT) return fail(texts::update::MANIFEST_TOO_LARGE);
    auto manifest = parse_manifest(*text);
    if (!manifest) return std::unexpected(manifest.error());
    auto version = validate_manifest(*manifest, options.public_key_hex);
    if (!version) return std::unexpected(version.error());
    auto current = running_version(options);
    if (!current) return std::unexpected(current.error());
    if (!(*version > *current)) return fail(texts::update::NOT_NEWER);

    auto file = FileReader::open(installer);
    if (!file) return std::unexpected(file.error());
    auto length = file->size();
    if (!length) return std::unexpected(length.error());
    // The length is checked before hashing, so a file of the wrong size is refused unread. The
    // hash read still stops at size + 1, so a file that grows in between shows as tampered.
    if (*length != manifest->size) return fail(texts::update::INSTALLER_SIZE_INVALID);
    auto read = read_hashing(*file, manifest->size,
                             [](std::span<const std::uint8_t>) { return Result<void>(); });
    if (!read) return std::unexpected(read.error());
    if (read->total != manifest->size || read->sha256 != manifest->sha256)
        return fail(texts::update::INSTALLER_TAMPERED);
    return manifest;
}

Result<std::optional<std::filesystem::path>> find_pending_update(
    const std::filesystem::path& data_dir, const UpdateOptions& options) {
    auto entries = list_folder(data_dir / "updates");
    if (!entries) return std::unexpected(entries.error());
    std::optional<std::filesystem::path> kept;
    Version kept_version;
    // When list_folder gives no list, the result is no pending update rather than an error.
    if (!*entries) return kept;
    // Failing folders are logged and skipped, not removed. Among the rest the highest version
    // wins; on a tie the first one listed stays, because the comparison is strict.
    for (const auto& entry : **entries) {
        auto candidate = data_dir / "updates" / entry.name / std::string(INSTALLER_NAME);
        auto manifest = verify_installer(candidate, options);
        if (!manifest) {
            log_failure(LogLevel::Warning, "update",
                        "instalador em espera " + candidate.generic_string() + " ignorado",
                        manifest.error());
            continue;
        }
        // verify_installer has parsed the version already.
        Version version = parse_version(manifest->version).value_or(Version{});
        if (!kept || version > kept_version) {
            kept = std::move(candidate);
            kept_version = version;
        }
    }
    return kept;
}

namespace {

Result<std::optional<std::filesystem::path>> check_and_download(
    const std::filesystem::path& data_dir, std::string_view origin_text,
    const UpdateOptions& options) {
    // No update to take: none published, or none newer than this one.
    const Result<std::optional<std::filesystem::path>> no_update = std::nullopt;
    auto origin = update_origin(origin_text);
    if (!origin) return std::unexpected(origin.error());

    HttpClientSettings settings;
    settings.user_agent = "TarvoDrive/" + options.app_version;
    // Redirects are not followed, so both the manifest and the installer must come from the
    // checked origin itself.
    settings.max_redirects = 0;
    settings.connect_timeout = std::chrono::seconds(10);
    settings.total_timeout = std::chrono::seconds(300);
    settings.proxy = ProxyMode::FromEnvironment;
    auto client = options.make_client(settings);
    if (!client) return std::unexpected(client.error());

    auto manifest_url = at_origin(*origin, "TarvoDrive-update.json");
    if (!manifest_url) return std::unexpected(manifest_url.error());
    log_info("update", "verificando " + logged_url(*manifest_url) + " (versão em uso " +
                           options.app_version + ")");
    // Both requests carry options.stopped, the same function check_for_update polls.
    HttpRequest manifest_request{.url = *manifest_url};
    manifest_request.abandoned = options.stopped;
    auto answer = (*client)->send(manifest_request);
    // The short form goes to the menu: the transport's own text (not the user's language) only
    // as the cause.
    if (!answer) return fail(texts::update::SERVER_UNREACHABLE, answer.error());
    // A 404 counts as no update rather than a failure; any other status that is not a success
    // fails the check.
    if ((*answer)->status == 404) {
        log_info("update", "sem atualização: nenhum manifesto publicado (estado 404)");
        return no_update;
    }
    if (!is_success_status((*answer)->status)) {
        log_warning("update", "manifesto recusado pelo servidor: estado " +
                                  std::to_string((*answer)->status));
        return fail(texts::update::CHECK_FAILED);
    }
    // Reads at most MANIFEST_LIMIT + 1 bytes, so an oversized manifest is detected without reading
    // all of it.
    auto body = read_up_to(**answer, MANIFEST_LIMIT);
    if (!body) return std::unexpected(body.error());
    if (body->size() > MANIFEST_LIMIT) {
        log_warning("update",
                    "manifesto recusado: mais de " + std::to_string(MANIFEST_LIMIT) + " bytes");
        return fail(texts::update::MANIFEST_TOO_LARGE);
    }
    // The response is released once its body is in memory, before parsing.
    answer->reset();
    auto manifest = parse_manifest(*body);
    if (!manifest) {
        log_failure(LogLevel::Warning, "update", "manifesto recusado", manifest.error());
        return std::unexpected(manifest.error());
    }
    auto version = validate_manifest(*manifest, options.public_key_hex);
    if (!version) {
        log_failure(LogLevel::Warning, "update",
                    "manifesto da versão " + manifest->version + " recusado", version.error());
        return std::unexpected(version.error());
    }
    auto current = running_version(options);
    if (!current) return std::unexpected(current.error());
    if (!(*version > *current)) {
        log_info("update", "sem atualização: a versão publicada " + manifest->version +
                               " não é mais nova que " + options.app_version);
        return no_update;
    }
    log_info("update", "versão mais nova " + manifest->version + " encontrada (" +
                           std::to_string(manifest->size) + " bytes)");

    // A pending installer is reused only if it has the published version. For example, with 1.4.0
    // pending and 1.5.0 published, 1.5.0 downloads into a new folder, and find_pending_update then
    // prefers it. An error while looking for or re-verifying the pending one ends the check.
    auto pending = find_pending_update(data_dir, options);
    if (!pending) return std::unexpected(pending.error());
    if (*pending) {
        auto stored = verify_installer(**pending, options);
        if (!stored) return std::unexpected(stored.error());
        if (stored->version == manifest->version) {
            log_info("update", "versão " + manifest->version + " já aguarda em " +
                                   (*pending)->generic_string());
            return pending;
        }
    }

    auto installer_url = at_origin(*origin, std::string(INSTALLER_NAME));
    if (!installer_url) return std::unexpected(installer_url.error());
    HttpRequest installer_request{.url = *installer_url};
    installer_request.abandoned = options.stopped;
    log_info("update", "baixando " + logged_url(*installer_url));
    auto download = (*client)->send(installer_request);
    if (!download) return fail(texts::update::DOWNLOAD_FAILED, download.error());
    if (!is_success_status((*download)->status)) {
        log_warning("update", "instalador recusado pelo servidor: estado " +
                                  std::to_string((*download)->status));
        return fail(texts::update::DOWNLOAD_FAILED);
    }
    // A Content-Length that disagrees with the signed size fails before anything is written. With
    // no Content-Length, the size is still enforced while the body is read.
    if ((*download)->content_length && *(*download)->content_length != manifest->size) {
        log_warning("update", "instalador recusado: o servidor anuncia " +
                                  std::to_string(*(*download)->content_length) +
                                  " bytes, o manifesto assina " + std::to_string(manifest->size));
        return fail(texts::update::DOWNLOAD_SIZE_UNEXPECTED);
    }
    auto installer = download_installer(**download, *manifest, data_dir);
    if (!installer) return std::unexpected(installer.error());
    log_info("update", "versão " + manifest->version + " verificada e aguardando em " +
                           installer->generic_string());
    return std::optional<std::filesystem::path>(std::move(*installer));
}

}  // namespace

Result<std::optional<std::filesystem::path>> check_for_update(const std::filesystem::path& data_dir,
                                                              std::string_view origin_text,
                                                              const UpdateOptions& options) {
    // An empty options.stopped means the check is never seen as stopped.
    auto stopped = [&options] { return options.stopped && options.stopped(); };
    // A stop requested before the check starts fails at once, without a request.
    if (stopped()) return fail(texts::update::CHECK_INTERRUPTED);
    auto result = check_and_download(data_dir, origin_text, options);
    // Whatever failed once the program asked the check to stop is that request, not a fault.
    if (!result && stopped()) {
        log_failure(LogLevel::Info, "update", "verificação interrompida", result.error());
        return fail(std::string(texts::update::CHECK_INTERRUPTED));
    }
    // Failures without a stop request are logged as warnings and returned unchanged.
    if (!result) log_failure(LogLevel::Warning, "update", "verificação falhou", result.error());
    return result;
}

// Same as the three-argument check, with the options built into the program.
Result<std::optional<std::filesystem::path>> check_for_update(const std::filesystem::path& data_dir,
                                                              std::string_view origin) {
    return check_for_update(data_dir, origin, built_in_update_options());
}

Result<std::optional<std::filesystem::path>> find_pending_update(
    const std::filesystem::path& data_dir) {
    return find_pending_update(data_dir, built_in_update_options());
}

Result<Manifest> verify_installer(const std::filesystem::path& installer) {
    return verify_installer(installer, built_in_update_options());
}

}  // namespace tarvo
