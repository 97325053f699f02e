/*
 * Helpers for the version guard. They keep a bounded queue of conflict notices for the status
 * poll, word each notice, and check a computer name before it goes into file names. They also
 * build conflict copy keys and request targets from keys, and compare ETags.
 */
#include "ponte/version_guard.h"

#include "common/ascii.h"
#include "ponte/signing.h"
#include "texts/bridge.h"

namespace tarvo {

void ConflictNotices::add(ConflictNotice notice) {
    std::lock_guard lock(mutex_);
    // Nobody takes them while no status is polled; the oldest are the least useful then.
    if (notices_.size() >= KEPT) notices_.erase(notices_.begin());
    notices_.push_back(std::move(notice));
}

std::vector<ConflictNotice> ConflictNotices::take() {
    std::lock_guard lock(mutex_);
    // Leaves the queue empty, so each notice reaches one caller of take().
    return std::exchange(notices_, {});
}

std::string notice_text(const ConflictNotice& notice) {
    switch (notice.kind) {
        case ConflictNotice::Kind::BothKept:
            return texts::bridge::both_versions_kept(notice.key, notice.copy_name);
        case ConflictNotice::Kind::DeletedElsewhere:
            return texts::bridge::deleted_elsewhere_kept_here(notice.key);
        case ConflictNotice::Kind::DeleteKept:
            return texts::bridge::delete_not_done(notice.key);
    }
    return {};
}

std::optional<std::string> plain_computer_name(std::string_view text) {
    if (text.empty() || text.size() > 15) return std::nullopt;
    for (char c : text)
        if (!is_ascii_alnum(static_cast<unsigned char>(c)) && c != '-' && c != '_')
            return std::nullopt;
    return std::string(text);
}

std::string_view file_name_of(std::string_view key) {
    const std::size_t slash = key.rfind('/');
    return slash == std::string_view::npos ? key : key.substr(slash + 1);
}

std::string conflict_key(std::string_view key, std::string_view computer,
                         std::string_view time_text) {
    const std::string_view name = file_name_of(key);
    // The folder keeps its trailing slash, for example "arquivos/a/", and is empty for a key
    // without one.
    const std::string_view folder = key.substr(0, key.size() - name.size());
    // "notas.txt" keeps ".txt" last, so the copy opens with the same program; a leading dot
    // (".perfil") is part of the name, not an extension.
    std::size_t dot = name.rfind('.');
    // "notas.txt" has its dot at 5, giving "notas" plus the suffix plus ".txt". ".perfil" and
    // "LEIAME" get the suffix at the end.
    if (dot == 0 || dot == std::string_view::npos) dot = name.size();
    std::string out(folder);
    out += name.substr(0, dot);
    out += texts::bridge::conflict_suffix(computer, time_text);
    out += name.substr(dot);
    return out;
}

// Each segment is encoded on its own so the slashes survive. "a b/c" gives "/a%20b/c", "a/" gives
// "/a/", and an empty key gives "/".
std::string target_of_key(std::string_view key) {
    std::string target;
    while (true) {
        const std::size_t slash = key.find('/');
        target += '/';
        target += uri_encode(key.substr(0, slash));
        if (slash == std::string_view::npos) break;
        key.remove_prefix(slash + 1);
    }
    return target;
}

bool same_etag(std::string_view a, std::string_view b) {
    // Strips a weak prefix and one pair of quotes, so W/"AbC" equals "abc". Two empty ETags never
    // count as equal.
    auto bare = [](std::string_view etag) {
        if (etag.starts_with("W/")) etag.remove_prefix(2);
        if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"')
            etag = etag.substr(1, etag.size() - 2);
        return etag;
    };
    a = bare(a);
    b = bare(b);
    return !a.empty() && equal_ignoring_ascii_case(a, b);
}

}  // namespace tarvo
