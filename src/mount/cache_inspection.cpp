#include "mount/cache_inspection.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "mount/cache_metadata.h"
#include "platform/folders.h"
#include "texts/drive.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;

// A failure that is about the file being checked says what is wrong with it; other failures
// leave it unset.
using FileRefusal = std::optional<CacheRefusal>;

// What one data file must satisfy against its metadata record; the file's path is made only
// for a failure's text.
template <typename DataFile>
Result<void> check_data_file(const Metadata& metadata, std::uint64_t data_size,
                             const DataFile& data_file, FileRefusal& refusal) {
    refusal = CacheRefusal::CopyIncomplete;
    if (data_size != metadata.Size)
        return fail(texts::drive::cache_size_differs(display_path(data_file())));
    std::vector<Range> ranges = metadata.Rs;
    std::ranges::stable_sort(ranges, {}, &Range::Pos);
    std::uint64_t covered = 0;
    for (const Range& range : ranges) {
        if (range.Size > std::numeric_limits<std::uint64_t>::max() - range.Pos) {
            refusal.reset();
            return fail(texts::drive::CACHE_RANGE_INVALID);
        }
        std::uint64_t end = range.Pos + range.Size;
        // A dirty file is the only copy of its content, so every byte must be there.
        if (end > data_size || (metadata.Dirty && range.Pos > covered))
            return fail(texts::drive::cache_incomplete(display_path(data_file())));
        covered = std::max(covered, end);
    }
    if (metadata.Dirty && covered != data_size)
        return fail(texts::drive::write_interrupted(display_path(data_file())));
    // The copy may be whole, but its record lacks what tells it apart from a newer version.
    refusal = CacheRefusal::RecordDamaged;
    if (!metadata.Dirty && data_size != 0 && metadata.Fingerprint.empty())
        return fail(texts::drive::cache_without_fingerprint(display_path(data_file())));
    refusal.reset();
    return {};
}

// A folder's entries in listing order, with an index sorted by name so that an entry is found
// without asking the system again.
class IndexedListing {
  public:
    explicit IndexedListing(std::vector<FolderEntry> entries) : entries_(std::move(entries)) {
        by_name_.resize(entries_.size());
        for (std::size_t i = 0; i < entries_.size(); ++i) by_name_[i] = i;
        std::ranges::sort(by_name_, {}, [&](std::size_t i) -> const fs::path::string_type& {
            return entries_[i].name.native();
        });
    }

    const std::vector<FolderEntry>& entries() const { return entries_; }

    const FolderEntry* find(const fs::path::string_type& name) const {
        auto found = std::ranges::lower_bound(by_name_, name, {},
                                              [&](std::size_t i) -> const fs::path::string_type& {
                                                  return entries_[i].name.native();
                                              });
        if (found == by_name_.end() || entries_[*found].name.native() != name) return nullptr;
        return &entries_[*found];
    }

  private:
    std::vector<FolderEntry> entries_;
    std::vector<std::size_t> by_name_;
};

// A cache tree as walked: its folders, and its files in walk order.
struct CacheTree {
    struct Folder {
        fs::path relative;  // below the tree's root; empty for the root itself
        std::shared_ptr<const IndexedListing> listing;
    };
    struct File {
        std::size_t folder;
        std::size_t entry;
    };
    std::vector<Folder> folders;
    std::vector<File> files;

    const FolderEntry& entry_of(const File& file) const {
        return folders[file.folder].listing->entries()[file.entry];
    }
    fs::path relative_path(const File& file) const {
        return folders[file.folder].relative / entry_of(file).name;
    }
};

// Listings a walk may take instead of asking the system, by relative folder path.
using KnownListings =
    std::unordered_map<fs::path::string_type, std::shared_ptr<const IndexedListing>>;

// The folder at `relative` below `root`, without a trailing separator for the root itself.
fs::path below(const fs::path& root, const fs::path& relative) {
    return relative.empty() ? root : root / relative;
}

// Walks `root` depth first in listing order; a link anywhere below it is refused, as rclone
// never makes one, and a missing root holds nothing.
Result<CacheTree> walk_cache_tree(const fs::path& root, FileSizes sizes,
                                  const KnownListings& known = {}) {
    CacheTree tree;
    auto open_folder = [&](fs::path relative) -> Result<bool> {
        if (auto cached = known.find(relative.native()); cached != known.end()) {
            tree.folders.push_back({std::move(relative), cached->second});
            return true;
        }
        auto listing = list_folder(below(root, relative), sizes);
        if (!listing) return std::unexpected(listing.error());
        if (!*listing) return false;
        tree.folders.push_back(
            {std::move(relative), std::make_shared<IndexedListing>(std::move(**listing))});
        return true;
    };
    // A stack of places instead of recursion: the depth is whatever is on the disk.
    struct Place {
        std::size_t folder;
        std::size_t next = 0;
    };
    std::vector<Place> stack;
    auto opened = open_folder(fs::path());
    if (!opened) return std::unexpected(opened.error());
    if (*opened) stack.push_back({0});
    while (!stack.empty()) {
        Place& place = stack.back();
        const auto& entries = tree.folders[place.folder].listing->entries();
        if (place.next == entries.size()) {
            stack.pop_back();
            continue;
        }
        const std::size_t index = place.next++;
        const FolderEntry& entry = entries[index];
        const std::size_t folder = place.folder;
        if (entry.is_link)
            return fail(texts::drive::cache_link(
                display_path(root / tree.folders[folder].relative / entry.name)));
        if (entry.is_folder) {
            // Grows `tree.folders` and `stack`: `place`, `entries` and `entry` are not used after.
            auto below = open_folder(tree.folders[folder].relative / entry.name);
            if (!below) return std::unexpected(below.error());
            if (*below) stack.push_back({tree.folders.size() - 1});
        } else {
            tree.files.push_back({folder, index});
        }
    }
    return tree;
}

// Each folder of records with the data folder at the same place: the first is held open for
// reading, the second listed once with sizes, both when a record of the folder first needs them.
class RecordFolders {
  public:
    RecordFolders(const fs::path& metadata_root, const fs::path& data_root,
                  const CacheTree& metadata)
        : metadata_root_(metadata_root),
          data_root_(data_root),
          metadata_(metadata),
          folders_(metadata.folders.size()) {}

    Result<std::vector<std::uint8_t>> read_record(const CacheTree::File& record) {
        const Folder& folder = prepared(record.folder);
        if (folder.records) return folder.records->read(metadata_.entry_of(record).name);
        return read_whole_file(metadata_file(record));
    }

    // What `path_status` would say of the data file at the record's place.
    Result<PathStatus> data_status(const CacheTree::File& record) {
        const Folder& folder = prepared(record.folder);
        if (folder.data) {
            const FolderEntry* entry = folder.data->find(metadata_.entry_of(record).name.native());
            if (entry && entry->is_file)
                return PathStatus{.kind = PathKind::File, .size = entry->size};
            if (entry && entry->is_folder && !entry->is_link)
                return PathStatus{.kind = PathKind::Folder};
            if (entry && !entry->is_link) return PathStatus{.kind = PathKind::Other};
        }
        // Links, names the listing does not hold as written (Windows matches any case) and
        // folders that could not be listed are asked one by one, as the system resolves them.
        return path_status(data_file(record));
    }

    fs::path metadata_file(const CacheTree::File& record) const {
        return metadata_root_ / metadata_.relative_path(record);
    }
    fs::path data_file(const CacheTree::File& record) const {
        return data_root_ / metadata_.relative_path(record);
    }

    // The data listings made, to spare the walk of the data tree from listing them again.
    KnownListings data_listings() const {
        KnownListings known;
        for (std::size_t i = 0; i < folders_.size(); ++i)
            if (folders_[i].data)
                known.emplace(metadata_.folders[i].relative.native(), folders_[i].data);
        return known;
    }

  private:
    struct Folder {
        std::once_flag once;
        std::optional<FolderReader> records;
        std::shared_ptr<const IndexedListing> data;
    };

    const Folder& prepared(std::size_t index) {
        Folder& folder = folders_[index];
        std::call_once(folder.once, [&] {
            const fs::path& relative = metadata_.folders[index].relative;
            folder.records = FolderReader::open(below(metadata_root_, relative));
            auto listing = list_folder(below(data_root_, relative), FileSizes::Read);
            if (listing && *listing)
                folder.data = std::make_shared<IndexedListing>(std::move(**listing));
        });
        return folder;
    }

    const fs::path& metadata_root_;
    const fs::path& data_root_;
    const CacheTree& metadata_;
    std::vector<Folder> folders_;
};

// Checks one metadata record and the data file at the same place; tells whether it is dirty.
// `refusal` is set when a failure is about this record or its data file.
Result<bool> check_record(RecordFolders& folders, const CacheTree::File& record,
                          FileRefusal& refusal) {
    refusal.reset();
    auto text = folders.read_record(record);
    if (!text) return std::unexpected(text.error());
    auto metadata =
        read_metadata(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
    if (!metadata) {
        refusal = CacheRefusal::RecordDamaged;
        return fail(texts::drive::metadata_invalid(display_path(folders.metadata_file(record))),
                    metadata.error());
    }
    if (metadata->ModTime.empty() || metadata->ATime.empty()) {
        refusal = CacheRefusal::RecordDamaged;
        return fail(
            texts::drive::metadata_dates_invalid(display_path(folders.metadata_file(record))));
    }
    auto status = folders.data_status(record);
    if (!status) return std::unexpected(status.error());
    // A record without its data file is what rclone leaves for a file it never had to fetch.
    if (status->kind != PathKind::File) return false;
    auto checked = check_data_file(
        *metadata, status->size, [&] { return folders.data_file(record); }, refusal);
    if (!checked) return std::unexpected(checked.error());
    return metadata->Dirty;
}

// Checks every record, reading them on several threads: a large cache is mostly waiting on
// the system. The answer is the sequential one: the first failing record in walk order, set in
// `refused` with what is wrong when the failure is about that record.
Result<bool> check_records(const CacheTree& metadata, RecordFolders& folders,
                           std::optional<fs::path>& refused, CacheRefusal& why) {
    const std::size_t count = metadata.files.size();
    constexpr std::size_t batch = 64;
    std::atomic<std::size_t> next_batch{0};
    std::atomic<bool> dirty{false};
    std::mutex failure_lock;
    std::size_t failed_at = count;
    std::optional<UserError> failure;
    FileRefusal failure_refusal;

    auto work = [&] {
        for (;;) {
            const std::size_t first = next_batch.fetch_add(1) * batch;
            if (first >= count) return;
            {
                std::lock_guard lock(failure_lock);
                if (first > failed_at) return;
            }
            const std::size_t end = std::min(count, first + batch);
            for (std::size_t i = first; i < end; ++i) {
                FileRefusal refusal;
                auto checked = check_record(folders, metadata.files[i], refusal);
                if (checked) {
                    if (*checked) dirty = true;
                    continue;
                }
                std::lock_guard lock(failure_lock);
                if (i < failed_at) {
                    failed_at = i;
                    failure = std::move(checked.error());
                    failure_refusal = refusal;
                }
                break;
            }
        }
    };

    const unsigned helpers =
        count < 2 * batch ? 0 : std::clamp(std::thread::hardware_concurrency(), 1u, 4u) - 1;
    {
        std::vector<std::jthread> threads;
        for (unsigned i = 0; i < helpers; ++i) {
            // Without another thread the work is only slower, never different.
            try {
                threads.emplace_back(work);
            } catch (const std::system_error&) {
                break;
            }
        }
        work();
    }
    if (failure) {
        if (failure_refusal) {
            refused = metadata.relative_path(metadata.files[failed_at]);
            why = *failure_refusal;
        }
        return std::unexpected(std::move(*failure));
    }
    return dirty.load();
}

}  // namespace

Result<std::vector<fs::path>> list_cache_files(const fs::path& folder) {
    auto tree = walk_cache_tree(folder, FileSizes::Skip);
    if (!tree) return std::unexpected(tree.error());
    std::vector<fs::path> files;
    files.reserve(tree->files.size());
    for (const auto& file : tree->files) files.push_back(folder / tree->relative_path(file));
    return files;
}

Result<bool> inspect_cache(const fs::path& cache_root) {
    return inspect_cache_naming_refusal(cache_root).dirty;
}

CacheInspection inspect_cache_naming_refusal(const fs::path& cache_root) {
    const fs::path data_root = cache_root / "vfs";
    const fs::path metadata_root = cache_root / "vfsMeta";
    auto refusal = [](UserError error) {
        return CacheInspection{std::unexpected(std::move(error))};
    };

    auto metadata = walk_cache_tree(metadata_root, FileSizes::Skip);
    if (!metadata) return refusal(metadata.error());
    RecordFolders folders(metadata_root, data_root, *metadata);
    CacheInspection inspection;
    inspection.dirty = check_records(*metadata, folders, inspection.refused, inspection.why);
    if (!inspection.dirty) return inspection;

    auto data = walk_cache_tree(data_root, FileSizes::Skip, folders.data_listings());
    if (!data) return refusal(data.error());
    KnownListings metadata_folders;
    for (const auto& folder : metadata->folders)
        metadata_folders.emplace(folder.relative.native(), folder.listing);
    for (const auto& file : data->files) {
        const auto& folder = data->folders[file.folder];
        const fs::path& name = data->entry_of(file).name;
        if (auto listed = metadata_folders.find(folder.relative.native());
            listed != metadata_folders.end()) {
            const FolderEntry* record = listed->second->find(name.native());
            if (record && record->is_file) continue;
        }
        // Not listed as written: the system decides, following links and its own case rules.
        const fs::path relative = folder.relative / name;
        auto record = path_status(metadata_root / relative);
        if (!record) return refusal(record.error());
        if (record->kind != PathKind::File)
            return {fail(texts::drive::file_without_metadata(display_path(data_root / relative))),
                    relative, CacheRefusal::RecordMissing};
    }
    return inspection;
}

std::string_view refusal_words(CacheRefusal why) {
    switch (why) {
        case CacheRefusal::CopyIncomplete:
            return texts::drive::REFUSED_COPY_INCOMPLETE;
        case CacheRefusal::RecordDamaged:
            return texts::drive::REFUSED_RECORD_DAMAGED;
        case CacheRefusal::RecordMissing:
            return texts::drive::REFUSED_RECORD_MISSING;
    }
    return texts::drive::REFUSED_RECORD_DAMAGED;
}

}  // namespace tarvo
