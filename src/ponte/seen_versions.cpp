/*
 * Keeps, for each object key, the version whose bytes this computer held and the version it was
 * last shown, all under one mutex, and can mirror that record to a tab-separated text file. With a
 * file, the constructor loads it and then starts a writer thread. Each change bumps `changes_` and
 * notifies; the writer waits `WRITE_DELAY` and calls `save`, which snapshots the text under the
 * lock and writes it outside the lock. The destructor stops and joins the writer before a last
 * save. `touch` stamps keys with a logical clock that `trim` uses to drop the oldest tenth.
 */
#include "ponte/seen_versions.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <vector>

#include "common/bytes.h"
#include "common/hex_digits.h"
#include "log/log.h"
#include "platform/files.h"

namespace tarvo {
namespace {

// The file's header; when the first line differs, `load` ignores the whole file.
constexpr std::string_view FIRST_LINE = "tarvo-versoes-vistas 1";
// Changes are gathered this long before they are written, so a busy listing writes once.
constexpr std::chrono::seconds WRITE_DELAY{2};

// The whole text must parse; empty text, leftover characters or an out-of-range value give
// nullopt.
template <class Number>
std::optional<Number> read_number(std::string_view text) {
    Number value = 0;
    if (text.empty()) return std::nullopt;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Either case is accepted; -1 marks a non-hex character, which `unescape_seen_field` treats as
// damage.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A version as two fields: "v" and the escaped etag, and the size; empty for none.
void append_version(std::string& out, const std::optional<SeenVersion>& version,
                    bool absent_allowed) {
    // No version still writes two empty fields, so every line keeps exactly five fields.
    if (!version) {
        out += "\t\t";
        return;
    }
    // Only the shown column uses the absence form: tag "a" with an empty size.
    if (absent_allowed && version->etag.empty()) {
        out += "\ta\t";
        return;
    }
    // Example: etag "x", size 42, modified 5 gives "\tvx\t42@5"; with modified 0 the "@5" part is
    // left out.
    out += "\tv";
    out += escape_seen_field(version->etag);
    out += '\t';
    out += std::to_string(version->size);
    if (version->modified != 0) {
        out += '@';
        out += std::to_string(version->modified);
    }
}

// nullopt: damaged; an engaged optional holding nullopt: no version.
std::optional<std::optional<SeenVersion>> read_version(std::string_view tag, std::string_view size,
                                                       bool absent_allowed) {
    // An empty tag is valid only with an empty size, the pair written for no version.
    if (tag.empty()) {
        if (!size.empty()) return std::nullopt;
        return std::optional<SeenVersion>();
    }
    // "a" is refused in the held column and becomes a SeenVersion with an empty etag.
    if (tag == "a") {
        if (!absent_allowed || !size.empty()) return std::nullopt;
        return std::optional<SeenVersion>(SeenVersion{});
    }
    if (tag.front() != 'v') return std::nullopt;
    auto etag = unescape_seen_field(tag.substr(1));
    // "SIZE" or "SIZE@MODIFIED".
    const std::size_t at = size.find('@');
    // With no '@', substr(0, npos) is the whole text and modified is 0; "42@" fails because the
    // part after '@' is empty.
    auto bytes = read_number<std::uint64_t>(size.substr(0, at));
    auto modified = at == std::string_view::npos ? std::optional<std::int64_t>(0)
                                                 : read_number<std::int64_t>(size.substr(at + 1));
    // An empty etag after "v" counts as damage, because only "a" may stand for absence.
    if (!etag || etag->empty() || !bytes || !modified) return std::nullopt;
    return std::optional<SeenVersion>(SeenVersion{std::move(*etag), *bytes, *modified});
}

}  // namespace

// Example: a tab becomes "%09" and "%" becomes "%25", so no escaped field can hold a tab or
// newline that would split a line.
std::string escape_seen_field(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char c : bytes) {
        if (c <= 0x20 || c == '%' || c == 0x7F) {
            out += '%';
            out += UPPER_HEX_DIGITS[c >> 4];
            out += UPPER_HEX_DIGITS[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::optional<std::string> unescape_seen_field(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Raw bytes that escaping never emits mark the field as damaged.
        if (c <= 0x20 || c == 0x7F) return std::nullopt;
        if (c != '%') {
            out += static_cast<char>(c);
            continue;
        }
        // '%' needs two more characters; a trailing "%4" fails.
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hex_value(text[i + 1]);
        const int low = hex_value(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

SeenVersions::SeenVersions() = default;

// `load` runs before the writer exists, so it uses entries_ with no other thread about.
SeenVersions::SeenVersions(std::filesystem::path file) : file_(std::move(file)) {
    load();
    writer_ = std::thread([this] { write_in_background(); });
}

SeenVersions::~SeenVersions() {
    // Only the file-backed constructor starts a writer. `stopping_` is set under the mutex so the
    // writer's wait predicate sees it.
    if (writer_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        writer_.join();
    }
    // Writes whatever the writer's delay had not yet reached.
    if (!file_.empty())
        if (auto saved = save(); !saved)
            log_failure(LogLevel::Warning, "ponte", "versões vistas não gravadas", saved.error());
}

void SeenVersions::load() {
    // A read error leaves an empty record; an absent file (an empty optional) does so silently.
    auto content = read_file_if_present(file_);
    if (!content) {
        log_failure(LogLevel::Warning, "ponte", "versões vistas não lidas", content.error());
        return;
    }
    if (!*content) return;
    std::string_view text = as_text(**content);
    std::size_t skipped = 0;
    bool first = true;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (first) {
            first = false;
            if (line != FIRST_LINE) {
                log_warning("ponte", "versões vistas num formato desconhecido: ignoradas");
                return;
            }
            continue;
        }
        if (line.empty()) continue;
        std::vector<std::string_view> fields;
        // Up to six pieces are split off so a line with extra tabs shows up as six and is
        // rejected; exactly five are required.
        while (fields.size() < 6) {
            const std::size_t tab = line.find('\t');
            fields.push_back(line.substr(0, tab));
            if (tab == std::string_view::npos) break;
            line.remove_prefix(tab + 1);
        }
        auto key = fields.size() == 5 ? unescape_seen_field(fields[0]) : std::nullopt;
        auto held = fields.size() == 5 ? read_version(fields[1], fields[2], false) : std::nullopt;
        auto shown = fields.size() == 5 ? read_version(fields[3], fields[4], true) : std::nullopt;
        // A line with neither a held nor a shown version carries nothing and is counted as
        // damaged.
        if (!key || key->empty() || !held || !shown || (!*held && !*shown)) {
            ++skipped;
            continue;
        }
        // A key repeated later in the file overwrites the earlier one. Stamps follow file order,
        // which restores the oldest-first order that `serialised` wrote.
        Entry& entry = entries_[std::move(*key)];
        entry.held = std::move(*held);
        entry.shown = std::move(*shown);
        entry.touched = ++clock_;
    }
    if (skipped > 0)
        log_warning("ponte", std::to_string(skipped) + " linha(s) danificada(s) em versões vistas");
    // Applies the KEPT limit to a file holding more keys than that.
    trim();
}

// Called with mutex_ held, from `save`.
std::string SeenVersions::serialised() const {
    std::string out(FIRST_LINE);
    out += '\n';
    // Oldest first, so that a load keeps the order in which keys were seen.
    std::vector<const std::pair<const std::string, Entry>*> ordered;
    ordered.reserve(entries_.size());
    for (const auto& entry : entries_) ordered.push_back(&entry);
    std::sort(ordered.begin(), ordered.end(),
              [](auto* a, auto* b) { return a->second.touched < b->second.touched; });
    for (const auto* entry : ordered) {
        out += escape_seen_field(entry->first);
        append_version(out, entry->second.held, false);
        append_version(out, entry->second.shown, true);
        out += '\n';
    }
    return out;
}

Result<void> SeenVersions::save() {
    if (file_.empty()) return {};
    // `save_mutex_` keeps two saves from writing the same .tmp file at once. The text is taken
    // under mutex_, but the disk write runs outside it so request threads are not held up.
    std::lock_guard one_write(save_mutex_);
    std::string text;
    std::uint64_t changes = 0;
    {
        std::lock_guard lock(mutex_);
        // Nothing changed since the last write.
        if (changes_ == saved_) return {};
        text = serialised();
        changes = changes_;
    }
    auto temporary = file_;
    temporary += ".tmp";
    // Writing "FILE.tmp" first and then replacing leaves the file whole or not at all.
    TRY(write_file_flushed(temporary, as_bytes(text)));
    TRY(replace_file(temporary, file_));
    std::lock_guard lock(mutex_);
    // `max` keeps saved_ from moving back when it was already set to a later count. Changes made
    // after the snapshot still differ from saved_ and wake the writer.
    saved_ = std::max(saved_, changes);
    return {};
}

void SeenVersions::write_in_background() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // Sleeps until a change is unsaved or the release starts.
        changed_.wait(lock, [this] { return stopping_ || changes_ != saved_; });
        if (stopping_) return;
        // Gathers what comes next with it; a release writes at once instead.
        if (changed_.wait_for(lock, WRITE_DELAY, [this] { return stopping_; })) return;
        lock.unlock();
        if (auto saved = save(); !saved) {
            log_failure(LogLevel::Warning, "ponte", "versões vistas não gravadas", saved.error());
            lock.lock();
            // Tried again with the next change, not in a loop.
            saved_ = changes_;
            continue;
        }
        lock.lock();
    }
}

// The caller holds mutex_. Every stamp comes from ++clock_, so stamps are unique.
SeenVersions::Entry& SeenVersions::touch(std::string_view key) {
    auto it = entries_.find(key);
    if (it == entries_.end()) {
        it = entries_.emplace(std::string(key), Entry{}).first;
        // A new key that pushes past KEPT is stamped before `trim`, so it counts as the newest and
        // is not dropped.
        if (entries_.size() > KEPT) {
            it->second.touched = ++clock_;
            trim();
            it = entries_.find(key);
        }
    }
    it->second.touched = ++clock_;
    return it->second;
}

// Drops the tenth of the keys seen longest ago, so trimming is rare.
void SeenVersions::trim() {
    if (entries_.size() <= KEPT) return;
    // For KEPT 400,000 this keeps 360,000.
    const std::size_t keep = KEPT - KEPT / 10;
    std::vector<std::uint64_t> times;
    times.reserve(entries_.size());
    for (const auto& [key, entry] : entries_) times.push_back(entry.touched);
    auto cut = times.begin() + static_cast<std::ptrdiff_t>(times.size() - keep);
    // nth_element puts at `cut` the stamp with times.size() - keep smaller ones. With 400,001
    // unique stamps, 40,001 are erased and 360,000 remain.
    std::nth_element(times.begin(), cut, times.end());
    const std::uint64_t oldest_kept = *cut;
    std::erase_if(entries_, [&](const auto& item) { return item.second.touched < oldest_kept; });
    // Trimming counts as a change so the shorter record gets written.
    ++changes_;
}

void SeenVersions::shown(std::string_view key, SeenVersion version, bool looked_up) {
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        Entry& entry = touch(key);
        // rclone reads every upload back with a HEAD and deletes an object that differs from what
        // it sent: a version met that way is no view of the user's, and must not let that delete
        // remove the other computer's version. A file this computer holds is judged by its bytes.
        if (looked_up && entry.held && !entry.held->same_as(version)) return;
        // Matching the held version clears shown, since an unset shown means "the same as held". A
        // time from the listing also fills a held version that had none.
        if (entry.held && entry.held->same_as(version)) {
            changed = entry.shown.has_value();
            entry.shown.reset();
            if (entry.held->modified == 0 && version.modified != 0) {
                entry.held->modified = version.modified;
                changed = true;
            }
        } else if (entry.shown != version) {
            entry.shown = std::move(version);
            changed = true;
        }
        if (changed) ++changes_;
    }
    if (changed) changed_.notify_all();
}

void SeenVersions::held(std::string_view key, SeenVersion version) {
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        Entry& entry = touch(key);
        // An upload's answer says nothing of the time; a sighting of the same version did.
        if (version.modified == 0) {
            if (entry.held && entry.held->same_as(version))
                version.modified = entry.held->modified;
            else if (entry.shown && entry.shown->same_as(version))
                version.modified = entry.shown->modified;
        }
        // A held version is also what was last seen, so shown is cleared.
        if (entry.held != version || entry.shown) {
            entry.held = std::move(version);
            entry.shown.reset();
            changed = true;
            ++changes_;
        }
    }
    if (changed) changed_.notify_all();
}

void SeenVersions::shown_absent(std::string_view key) {
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        Entry& entry = touch(key);
        // The held version is kept as the base of a local edit; only shown changes, and only when
        // it is not already absent.
        if (!entry.shown || !entry.shown->etag.empty()) {
            entry.shown = SeenVersion{};
            changed = true;
            ++changes_;
        }
    }
    if (changed) changed_.notify_all();
}

void SeenVersions::forget(std::string_view key) {
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        // An unknown key is left unrecorded.
        if (auto it = entries_.find(key); it != entries_.end()) {
            // Kept as gone, so a listing answered from before the delete does not show it.
            it->second.held.reset();
            it->second.shown = SeenVersion{};
            it->second.touched = ++clock_;
            changed = true;
        }
        if (changed) ++changes_;
    }
    if (changed) changed_.notify_all();
}

std::optional<SeenVersion> SeenVersions::base(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    if (it->second.held) return it->second.held;
    // A shown absence (empty etag) gives nothing.
    if (it->second.shown && !it->second.shown->etag.empty()) return it->second.shown;
    return std::nullopt;
}

std::optional<SeenVersion> SeenVersions::last_shown(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    // Returns an empty-etag absence as it is, so the caller can tell "gone" from "never seen".
    if (it->second.shown) return it->second.shown;
    return it->second.held;
}

std::vector<std::pair<std::string, SeenVersion>> SeenVersions::present_below(
    std::string_view prefix) const {
    std::vector<std::pair<std::string, SeenVersion>> out;
    std::lock_guard lock(mutex_);
    // A scan of every entry; the results come in the map's order, not sorted.
    for (const auto& [key, entry] : entries_) {
        if (!key.starts_with(prefix)) continue;
        const auto& version = entry.shown ? entry.shown : entry.held;
        if (version && !version->etag.empty()) out.emplace_back(key, *version);
    }
    return out;
}

bool SeenVersions::known_absent(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    // True only for a recorded absence, never for an unknown key.
    return it != entries_.end() && it->second.shown && it->second.shown->etag.empty();
}

std::size_t SeenVersions::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

}  // namespace tarvo
