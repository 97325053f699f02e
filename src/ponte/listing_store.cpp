/*
 * Keeps the last body of each listing request, either as a file named by the SHA-256 of the
 * request target inside a folder or as a string in memory when no folder is given. The constructor
 * adopts files of the right name shape already in the folder, with their sizes, then trims. Each
 * keep, and each find that hits, stamps the entry with a rising counter under the mutex. trim
 * drops the entry with the lowest stamp until the byte total is within the limit.
 */
#include "ponte/listing_store.h"

#include <algorithm>
#include <vector>

#include "common/ascii.h"
#include "common/bytes.h"
#include "common/crypto.h"
#include "common/hex_digits.h"
#include "common/utf8.h"
#include "log/log.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/session.h"

namespace tarvo {
namespace {

constexpr std::string_view EXTENSION = ".xml";

// Each byte gives two lowercase hex digits, high half first, so a 32-byte digest gives the 64
// characters the name check expects.
std::string hex_of(const Sha256Digest& digest) {
    std::string out;
    for (std::uint8_t byte : digest) {
        out += LOWER_HEX_DIGITS[byte >> 4];
        out += LOWER_HEX_DIGITS[byte & 15];
    }
    return out;
}

// Only the shape listing_file_name produces passes; a leftover "….xml.tmp" file is 72 characters
// long and is ignored.
bool is_listing_file_name(std::string_view name) {
    if (name.size() != 64 + EXTENSION.size() || !name.ends_with(EXTENSION)) return false;
    for (char c : name.substr(0, 64))
        if (!is_lower_hex_digit(static_cast<unsigned char>(c))) return false;
    return true;
}

}  // namespace

std::string listing_file_name(std::string_view target) {
    return hex_of(sha256(target)) + std::string(EXTENSION);
}

ListingStore::ListingStore(std::filesystem::path folder, std::uint64_t limit)
    : folder_(std::move(folder)), limit_(limit) {
    if (folder_.empty()) return;
    auto listed = list_folder(folder_, FileSizes::Read);
    if (!listed) {
        log_failure(LogLevel::Warning, "ponte", "listagens guardadas não lidas", listed.error());
        return;
    }
    // An empty inner result adopts nothing and logs nothing.
    if (!*listed) return;
    for (const auto& entry : **listed) {
        const std::string name = utf8_text(entry.name);
        if (!entry.is_file || !is_listing_file_name(name)) continue;
        // Adopted files get stamp 0, older than anything touched this run, and no digest, so the
        // first keep of the same target writes the file again even when unchanged.
        entries_[name] = Entry{entry.size, 0, {}, std::nullopt};
        total_ += entry.size;
    }
    trim();
}

void ListingStore::keep(std::string_view target, std::string_view body) {
    const std::string name = listing_file_name(target);
    const std::string digest = hex_of(sha256(body));
    std::lock_guard lock(mutex_);
    // A new target gets a zeroed entry, so its size of 0 makes the total update below a plain
    // addition.
    Entry& entry = entries_[name];
    entry.touched = ++clock_;
    // Same digest: only the stamp moves; nothing is written and the total stays.
    if (entry.digest == digest) return;
    if (folder_.empty()) {
        entry.body = std::string(body);
    } else {
        // Whole or not at all: a listing cut short would show a folder with files missing.
        const auto file = folder_ / name;
        auto temporary = file;
        temporary += ".tmp";
        auto written = create_folders(folder_);
        if (written) written = write_file_flushed(temporary, as_bytes(body));
        if (written) written = replace_file(temporary, file);
        // On failure the entry keeps its old size and digest, so a later keep of the same body
        // tries again.
        if (!written) {
            log_failure(LogLevel::Warning, "ponte", "listagem não guardada", written.error());
            return;
        }
    }
    // The old size is always part of the total, so this cannot wrap; e.g. 1000 bytes replaced by
    // 1500 raises the total by 500.
    total_ = total_ - entry.size + body.size();
    entry.size = body.size();
    entry.digest = digest;
    trim();
}

std::optional<std::string> ListingStore::find(std::string_view target) {
    const std::string name = listing_file_name(target);
    std::lock_guard lock(mutex_);
    auto it = entries_.find(name);
    if (it == entries_.end()) return std::nullopt;
    it->second.touched = ++clock_;
    if (folder_.empty()) return it->second.body;
    auto content = read_file_if_present(folder_ / name);
    // A vanished or unreadable file gives no listing, though the entry stays and its stamp was
    // refreshed.
    if (!content || !*content) return std::nullopt;
    return std::string(as_text(**content));
}

std::uint64_t ListingStore::bytes() const {
    std::lock_guard lock(mutex_);
    return total_;
}

// Runs with the mutex held by keep, or alone in the constructor; each round scans all entries for
// the lowest stamp, and a failed file deletion still removes the entry from the count.
void ListingStore::trim() {
    while (total_ > limit_ && !entries_.empty()) {
        auto oldest = std::min_element(entries_.begin(), entries_.end(), [](auto& a, auto& b) {
            return a.second.touched < b.second.touched;
        });
        if (!folder_.empty())
            if (auto removed = delete_file(folder_ / oldest->first); !removed)
                log_failure(LogLevel::Warning, "ponte", "listagem antiga não apagada",
                            removed.error());
        total_ -= oldest->second.size;
        entries_.erase(oldest);
    }
}

}  // namespace tarvo
