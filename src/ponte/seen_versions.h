#pragma once
// Which version of each object this computer last saw, so that an upload or a delete from here
// can tell whether the bucket still holds that version or one another computer wrote since.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/user_error.h"

namespace tarvo {

struct SeenVersion {
    std::string etag;  // as the bucket wrote it, quotes included
    std::uint64_t size = 0;
    // When the bucket stored it (seconds since 1970, UTC); 0 when no answer said.
    std::int64_t modified = 0;
    bool operator==(const SeenVersion&) const = default;
    // The same object version, whatever each sighting said of its time.
    bool same_as(const SeenVersion& other) const {
        return etag == other.etag && size == other.size;
    }
};

// Keyed by object key with its bucket ("arquivos/Financeiro/notas.pdf"); many request threads
// write at once. Two sightings are kept apart: the version whose bytes this computer had (a
// download, its own upload), which is what a local edit starts from, and the version it was
// last shown (a listing, a HEAD), which is what a delete from a folder view means.
class SeenVersions {
  public:
    // Kept in memory only.
    SeenVersions();
    // Kept in `file` too: loaded now (a missing or unreadable file is an empty record; a damaged
    // line is skipped), written in the background a moment after it changes and when released,
    // whole or not at all.
    explicit SeenVersions(std::filesystem::path file);
    ~SeenVersions();
    SeenVersions(const SeenVersions&) = delete;
    SeenVersions& operator=(const SeenVersions&) = delete;

    // A listing showed this version (a HEAD too, with `looked_up`).
    void shown(std::string_view key, SeenVersion version, bool looked_up = false);
    // This computer had this version's bytes: it downloaded or uploaded them.
    void held(std::string_view key, SeenVersion version);
    // A HEAD or GET found no object at the key; the bytes held stay the base of a local edit.
    void shown_absent(std::string_view key);
    // This computer deleted the object: nothing of it is left to compare with, and it is no
    // longer there.
    void forget(std::string_view key);

    // What an upload from this computer replaces: the version held, else the one shown; nothing
    // when this computer knows of no object at the key.
    std::optional<SeenVersion> base(std::string_view key) const;
    // What this computer was last shown at the key: a version, an empty etag for "no object",
    // or nothing when it saw nothing at all.
    std::optional<SeenVersion> last_shown(std::string_view key) const;

    // Every key starting with `prefix` that this computer last knew to be there, with that
    // version (what it was shown, else what it held).
    std::vector<std::pair<std::string, SeenVersion>> present_below(std::string_view prefix) const;
    // Whether this computer last knew the key to be gone.
    bool known_absent(std::string_view key) const;

    std::size_t size() const;
    // Writes the record now if it changed since the last write.
    Result<void> save();

    // Keys kept at most; past this the ones seen longest ago go first.
    static constexpr std::size_t KEPT = 400'000;

  private:
    struct Entry {
        std::optional<SeenVersion> held;
        // Unset: the same as `held`. Set with an empty etag: shown absent.
        std::optional<SeenVersion> shown;
        std::uint64_t touched = 0;
    };
    Entry& touch(std::string_view key);
    void trim();
    void load();
    std::string serialised() const;
    void write_in_background();

    std::filesystem::path file_;
    mutable std::mutex mutex_;
    // Looked up by string_view, so a request's key is not copied to find its entry.
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const {
            return std::hash<std::string_view>{}(key);
        }
    };
    std::unordered_map<std::string, Entry, KeyHash, std::equal_to<>> entries_;
    std::uint64_t clock_ = 0;
    std::uint64_t changes_ = 0;  // changes made
    std::uint64_t saved_ = 0;    // changes already on disk
    std::mutex save_mutex_;      // one write at a time
    std::condition_variable changed_;
    bool stopping_ = false;
    std::thread writer_;
};

// The record's text form: one line per key, fields separated by tabs, every byte below "!", "%"
// and DEL written as %XX. Exposed for tests.
std::string escape_seen_field(std::string_view bytes);
std::optional<std::string> unescape_seen_field(std::string_view text);

}  // namespace tarvo
