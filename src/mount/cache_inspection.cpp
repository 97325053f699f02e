#include "mount/cache_inspection.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "mount/cache_metadata.h"
#include "platform/folders.h"

namespace tarvo {
namespace {

// What one data file must satisfy against its metadata record.
Result<void> check_data_file(const Metadata& metadata, std::uint64_t data_size,
                             const std::filesystem::path& data_file) {
    if (data_size != metadata.Size)
        return fail("Tamanho do cache divergiu; arquivo preservado: " + display_path(data_file));
    std::vector<Range> ranges = metadata.Rs;
    std::ranges::stable_sort(ranges, {}, &Range::Pos);
    std::uint64_t covered = 0;
    for (const Range& range : ranges) {
        if (range.Size > std::numeric_limits<std::uint64_t>::max() - range.Pos)
            return fail("Intervalo de cache inválido");
        std::uint64_t end = range.Pos + range.Size;
        // A dirty file is the only copy of its content, so every byte must be there.
        if (end > data_size || (metadata.Dirty && range.Pos > covered))
            return fail("Cache incompleto; arquivo preservado: " + display_path(data_file));
        covered = std::max(covered, end);
    }
    if (metadata.Dirty && covered != data_size)
        return fail("Gravação interrompida; recupere o arquivo preservado em " +
                    display_path(data_file));
    if (!metadata.Dirty && data_size != 0 && metadata.Fingerprint.empty())
        return fail("Cache sem identificação: " + display_path(data_file));
    return {};
}

// Checks one metadata file and the data file at the same place; tells whether it is dirty.
Result<bool> check_metadata_file(const std::filesystem::path& metadata_file,
                                 const std::filesystem::path& data_file) {
    auto text = read_whole_file(metadata_file);
    if (!text) return std::unexpected(text.error());
    auto metadata =
        read_metadata(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
    if (!metadata)
        return fail("Metadados inválidos; o cache foi preservado: " + display_path(metadata_file),
                    metadata.error());
    if (metadata->ModTime.empty() || metadata->ATime.empty())
        return fail("Metadados de data inválidos: " + display_path(metadata_file));
    auto data = path_status(data_file);
    if (!data) return std::unexpected(data.error());
    // A record without its data file is what rclone leaves for a file it never had to fetch.
    if (data->kind != PathKind::File) return false;
    auto checked = check_data_file(*metadata, data->size, data_file);
    if (!checked) return std::unexpected(checked.error());
    return metadata->Dirty;
}

}  // namespace

Result<std::vector<std::filesystem::path>> list_cache_files(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    // A stack of listings instead of recursion: the depth is whatever is on the disk.
    struct Level {
        std::filesystem::path folder;
        std::vector<FolderEntry> entries;
        std::size_t next = 0;
    };
    std::vector<Level> levels;
    auto open_level = [&](const std::filesystem::path& path) -> Result<void> {
        auto listing = list_folder(path);
        if (!listing) return std::unexpected(listing.error());
        if (*listing) levels.push_back(Level{path, std::move(**listing)});
        return {};
    };
    if (auto opened = open_level(folder); !opened) return std::unexpected(opened.error());
    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.next == level.entries.size()) {
            levels.pop_back();
            continue;
        }
        const FolderEntry& entry = level.entries[level.next++];
        std::filesystem::path path = level.folder / entry.name;
        if (entry.is_link) return fail("O cache contém um link inesperado: " + display_path(path));
        if (entry.is_folder) {
            // May reallocate `levels`: `level` and `entry` are not used after this.
            if (auto opened = open_level(path); !opened) return std::unexpected(opened.error());
        } else {
            files.push_back(std::move(path));
        }
    }
    return files;
}

Result<bool> inspect_cache(const std::filesystem::path& cache_root) {
    const std::filesystem::path data_root = cache_root / "vfs";
    const std::filesystem::path metadata_root = cache_root / "vfsMeta";

    auto metadata_files = list_cache_files(metadata_root);
    if (!metadata_files) return std::unexpected(metadata_files.error());
    bool dirty = false;
    for (const auto& metadata_file : *metadata_files) {
        auto file_dirty = check_metadata_file(
            metadata_file, data_root / metadata_file.lexically_relative(metadata_root));
        if (!file_dirty) return std::unexpected(file_dirty.error());
        dirty = dirty || *file_dirty;
    }

    auto data_files = list_cache_files(data_root);
    if (!data_files) return std::unexpected(data_files.error());
    for (const auto& data_file : *data_files) {
        auto metadata = path_status(metadata_root / data_file.lexically_relative(data_root));
        if (!metadata) return std::unexpected(metadata.error());
        if (metadata->kind != PathKind::File)
            return fail("Arquivo sem metadados; cache preservado: " + display_path(data_file));
    }
    return dirty;
}

}  // namespace tarvo
