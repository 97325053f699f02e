/*
 * Keeps the folder that rclone names after the remote in line across starts. align_cache_name
 * gathers the one name found under vfs and vfsMeta. When that name differs from the one rclone
 * reports, it writes migration.json before any rename, so apply_cache_migration can finish the
 * same rename after a crash. identify_cache_name learns the name by running rclone's
 * operations/fsinfo. cache_name_inputs digests what that name depends on, so read_known_cache_name
 * and save_known_cache_name can keep a name with its inputs and port and skip that run.
 */
#include "mount/cache_names.h"

#include <algorithm>
#include <array>
#include <set>

#include "common/ascii.h"
#include "common/crypto.h"
#include "common/encoding.h"
#include "common/json.h"
#include "common/utf8.h"
#include "log/log.h"
#include "mount/drive_mount.h"
#include "mount/rc_replies.h"
#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/session.h"
#include "texts/drive.h"

namespace tarvo {
namespace {

constexpr std::string_view JOURNAL = "migration.json";
constexpr std::string_view KNOWN_NAME = "cache-name.json";
// Set by rclone_command: the bridge's secret, new at every start; rclone sends it as a header
// and keeps it out of the remote's name.
constexpr std::string_view PER_START_VARIABLE = "RCLONE_HEADER";
// Both trees hold one folder per remote name, and every check and move below treats the two
// together.
constexpr std::array<std::string_view, 2> CACHE_FOLDERS = {"vfs", "vfsMeta"};

bool is_name_character(char c) {
    return is_ascii_alnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
}

// A folder name as UTF-8, or nothing when it is not Unicode text (stray bytes on Linux, an
// unpaired surrogate on Windows).
std::optional<std::string> name_text(const std::filesystem::path& name) {
    try {
        auto text = name.u8string();
        std::string bytes(reinterpret_cast<const char*>(text.data()), text.size());
        // This check also runs when the conversion succeeds, so a name whose bytes pass through
        // u8string but are not valid UTF-8 is still refused.
        if (!is_valid_utf8(bytes)) return std::nullopt;
        return bytes;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Any kind other than Missing, whatever it is, counts as present.
Result<bool> path_exists(const std::filesystem::path& path) {
    auto status = path_status(path);
    if (!status) return std::unexpected(status.error());
    return status->kind != PathKind::Missing;
}

// The journal's two names. A journal cut short by a kill during an older, in-place write is
// refused by its path: the parser's own text would name no file.
Result<std::pair<std::string, std::string>> read_journal(const std::filesystem::path& journal,
                                                         std::string_view text) {
    // Anything but a JSON array of exactly two strings, including text that fails to parse, gives
    // the same error naming the journal.
    auto parsed = parse_json_strict(text);
    if (!parsed || !parsed->is_array() || parsed->size() != 2 || !(*parsed)[0].is_string() ||
        !(*parsed)[1].is_string())
        return fail(texts::drive::journal_unreadable(display_path(journal)));
    return std::pair((*parsed)[0].get<std::string>(), (*parsed)[1].get<std::string>());
}

}  // namespace

bool is_cache_name(std::string_view name) {
    constexpr std::string_view BASE = "tarvo";
    if (name == BASE) return true;
    // BASE is 5 characters, so a braced name needs at least 8: "tarvo{}" (7) is refused here,
    // while "tarvo{a}" (8) goes on to the brace checks.
    if (!name.starts_with(BASE) || name.size() < BASE.size() + 3) return false;
    std::string_view braced = name.substr(BASE.size());
    if (braced.front() != '{' || braced.back() != '}') return false;
    for (char c : braced.substr(1, braced.size() - 2))
        if (!is_name_character(c)) return false;
    return true;
}

Result<void> apply_cache_migration(const std::filesystem::path& cache_root) {
    const auto journal = cache_root / JOURNAL;
    auto content = read_file_if_present(journal);
    if (!content) return std::unexpected(content.error());
    // No journal means there is no rename left to finish.
    if (!*content) return {};
    auto names = read_journal(journal, as_text(**content));
    if (!names) return std::unexpected(names.error());
    const auto& [old_name, new_name] = *names;
    // Both names become path parts below, so only the cache-name shape is let through, and a
    // rename onto itself is refused.
    if (!is_cache_name(old_name) || !is_cache_name(new_name) || old_name == new_name)
        return fail(texts::drive::MIGRATION_INVALID);

    // Refuse to guess before anything moves: each folder must be on exactly one side.
    for (auto folder : CACHE_FOLDERS) {
        auto old_there = path_exists(cache_root / folder / old_name);
        if (!old_there) return std::unexpected(old_there.error());
        auto new_there = path_exists(cache_root / folder / new_name);
        if (!new_there) return std::unexpected(new_there.error());
        // After a crash between the two renames, vfs holds only the new name and vfsMeta only the
        // old, which passes this check. A tree with both names or with neither stops here.
        if (*old_there == *new_there)
            return fail(texts::drive::cache_conflict(display_path(cache_root)));
    }
    for (auto folder : CACHE_FOLDERS) {
        const auto from = cache_root / folder / old_name;
        auto old_there = path_exists(from);
        if (!old_there) return std::unexpected(old_there.error());
        // A tree already renamed by an interrupted run is skipped, so a later start resumes where
        // the rename stopped.
        if (!*old_there) continue;
        if (auto moved = rename_new(from, cache_root / folder / new_name); !moved) return moved;
    }
    // The journal is deleted only once both trees carry the new name. If deletion fails, the next
    // start passes the checks, finds nothing to move and deletes it again.
    return delete_file(journal);
}

Result<void> align_cache_name(const std::filesystem::path& cache_root,
                              std::string_view reported_name) {
    // The reported name is checked before it is joined into any path.
    if (!is_cache_name(reported_name)) return fail(texts::drive::RCLONE_CACHE_NAME_INVALID);
    std::set<std::string> names;
    for (auto folder : CACHE_FOLDERS) {
        const auto path = cache_root / folder;
        // Both trees are created when absent, so a new cache lists as empty.
        if (auto made = create_folders(path); !made) return made;
        auto entries = list_folder(path);
        if (!entries) return std::unexpected(entries.error());
        if (!*entries) continue;
        for (const auto& entry : **entries) {
            auto name = name_text(entry.name);
            if (!name) return fail(texts::drive::CACHE_NAME_INVALID);
            // Any entry that is not a folder with a cache name stops the whole alignment, as does
            // a name that is not UTF-8 text.
            if (!is_cache_name(*name) || !entry.is_folder || entry.is_link)
                return fail(texts::drive::CACHE_LAYOUT_UNEXPECTED);
            names.insert(*name);
        }
    }
    // The set merges the same name seen in vfs and vfsMeta. Two distinct names cannot be reduced
    // to one without guessing.
    if (names.size() >= 2) return fail(texts::drive::caches_conflicting(display_path(cache_root)));
    // With no folder yet, or one already carrying the reported name, there is nothing to move.
    if (names.empty() || *names.begin() == reported_name) return {};

    const std::string old_name = *names.begin();
    for (auto folder : CACHE_FOLDERS) {
        auto old_status = path_status(cache_root / folder / old_name);
        if (!old_status) return std::unexpected(old_status.error());
        auto new_there = path_exists(cache_root / folder / std::string(reported_name));
        if (!new_there) return std::unexpected(new_there.error());
        // Each tree must hold the old name as a folder and not the new one yet. An old name
        // present in only one tree is refused here rather than half renamed.
        if (old_status->kind != PathKind::Folder || *new_there)
            return fail(texts::drive::CACHE_PAIR_INCOMPLETE);
    }
    // The journal is the two-string JSON array read_journal expects, with each name escaped by
    // json_append_string.
    std::string journal;
    journal.push_back('[');
    json_append_string(journal, old_name);
    journal.push_back(',');
    json_append_string(journal, reported_name);
    journal.push_back(']');
    // The journal is written before any rename, so a crash partway through leaves a record that
    // apply_cache_migration replays at the next start.
    if (auto written = create_new_file_atomically(cache_root / JOURNAL, as_bytes(journal));
        !written)
        return written;
    return apply_cache_migration(cache_root);
}

namespace {

// Runs rclone's rc command with --loopback, asking operations/fsinfo about the remote "tarvo:".
// read_fsinfo_name takes the name from the reply.
Result<ChildCommand> identification_command(const Credential& credential, const Ponte& bridge) {
    auto command = rclone_command(credential, bridge);
    if (!command) return std::unexpected(command.error());
    command->arguments.insert(command->arguments.end(),
                              {"rc", "--loopback", "operations/fsinfo", "fs=tarvo:"});
    return command;
}

// Each piece with its length first, so that no two different lists read the same.
void append_piece(SecretString& out, std::string_view piece) {
    // For example, "ab" then "c" gives "2:ab1:c", while "a" then "bc" gives "1:a2:bc".
    out.append(std::to_string(piece.size()));
    out.append(":");
    out.append(piece);
}

}  // namespace

Result<std::string> cache_name_inputs(const Credential& credential, const Ponte& bridge) {
    auto command = identification_command(credential, bridge);
    if (!command) return std::unexpected(command.error());
    // The program's size and version come from the file itself, so a different rclone file changes
    // the digest.
    auto program = path_status(command->program);
    if (!program) return std::unexpected(program.error());
    // Holds the storage secret until hashed; the digest of a random key reveals nothing of it.
    SecretString inputs;
    append_piece(inputs, display_path(command->program));
    append_piece(inputs, std::to_string(program->size));
    for (auto part : program->version) append_piece(inputs, std::to_string(part));
    // The count marks where the arguments end and removed_prefix begins.
    append_piece(inputs, std::to_string(command->arguments.size()));
    for (const auto& argument : command->arguments) append_piece(inputs, argument);
    append_piece(inputs, command->removed_prefix);
    for (const auto& [name, value] : command->variables) {
        // The per-start secret changes at every start while rclone keeps it out of the name.
        // Including it would make the inputs differ every time for the same name.
        if (name == PER_START_VARIABLE) continue;
        append_piece(inputs, name);
        append_piece(inputs, value.view());
    }
    return hex_encode(sha256(inputs.view()));
}

std::optional<KnownCacheName> read_known_cache_name(const std::filesystem::path& cache_root) {
    const auto file = cache_root / KNOWN_NAME;
    auto content = read_file_if_present(file);
    if (!content) {
        // An unreadable record is logged and treated as absent, like every rejection below, so a
        // bad file costs only one run of rclone.
        log_warning("mount", "nome de cache conhecido ilegível: " + content.error().full_form());
        return std::nullopt;
    }
    if (!*content) return std::nullopt;
    auto parsed = parse_json_strict(as_text(**content));
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const auto port = parsed->find("port");
    const auto inputs = parsed->find("inputs");
    const auto name = parsed->find("name");
    if (port == parsed->end() || inputs == parsed->end() || name == parsed->end() ||
        !port->is_number_unsigned() || !inputs->is_string() || !name->is_string())
        return std::nullopt;
    KnownCacheName known{
        .port = 0, .inputs = inputs->get<std::string>(), .name = name->get<std::string>()};
    const auto number = port->get<std::uint64_t>();
    // A port outside 1 to 65535, inputs that are not 64 lowercase hex digits, or a name that fails
    // is_cache_name drops the whole record. The port is narrowed only after this range check.
    if (number == 0 || number > 65535 || known.inputs.size() != 64 ||
        !std::ranges::all_of(known.inputs, [](unsigned char c) { return is_lower_hex_digit(c); }) ||
        !is_cache_name(known.name))
        return std::nullopt;
    known.port = static_cast<std::uint16_t>(number);
    return known;
}

Result<void> save_known_cache_name(const std::filesystem::path& cache_root,
                                   const KnownCacheName& known) {
    // The JSON is built by hand in the order port, inputs, name. The strings go through
    // json_append_string, and the port is a plain number.
    std::string text = "{\"port\":" + std::to_string(known.port) + ",\"inputs\":";
    json_append_string(text, known.inputs);
    text.append(",\"name\":");
    json_append_string(text, known.name);
    text.push_back('}');
    // A cut-short write leaves the temporary file, never a half record under the real name.
    const auto file = cache_root / KNOWN_NAME;
    auto temporary = file;
    temporary += ".tmp";
    if (auto written = write_file_flushed(temporary, as_bytes(text)); !written) return written;
    return replace_file(temporary, file);
}

Result<std::string> identify_cache_name(const Credential& credential, const Ponte& bridge) {
    auto command = identification_command(credential, bridge);
    if (!command) return std::unexpected(command.error());
    log_info("mount", "rclone iniciado para identificar o cache");
    // A failure to run rclone is reported with its cause attached. A nonzero exit code is reported
    // without one.
    auto run = run_child_to_end(*command);
    if (!run) return fail(texts::drive::CACHE_NAME_UNKNOWN, run.error());
    log_info("mount",
             "rclone de identificação terminou com o código " + std::to_string(run->exit_code));
    if (run->exit_code != 0) return fail(texts::drive::CACHE_NAME_UNKNOWN_FULL_STOP);
    return read_fsinfo_name(as_text(run->output));
}

}  // namespace tarvo
