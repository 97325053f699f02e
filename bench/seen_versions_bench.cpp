// What the record of the versions this computer saw costs on a large drive: N objects shown by
// listings (keys as a drive's tree names them, MD5 ETags), then each downloaded, then the record
// written, loaded again and looked up. Prints the time per operation, the file's size and the
// process's resident memory before and after.
// Usage: seen_versions_bench [OBJECTS] [FOLDER]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "ponte/seen_versions.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The second field of statm is resident pages, which the page size converts to MiB.
double resident_mib() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

// Keys group 1000 objects per Projetos folder and 100 per Relatórios folder: object 12345 becomes
// "arquivos/Projetos 12/Relatórios 123/documento-12345.docx".
std::string key_of(std::size_t i) {
    return "arquivos/Projetos " + std::to_string(i / 1000) + "/Relatórios " +
           std::to_string(i / 100) + "/documento-" + std::to_string(i) + ".docx";
}

// Two quotes around 16 + 8 + 8 hex digits make 34 characters, within the 40-byte buffer. The tag
// changes with both the index and the version.
std::string etag_of(std::size_t i, int version) {
    char text[40];
    std::snprintf(text, sizeof text, "\"%016zx%08x%08x\"", i * 2654435761u, version, 0x5eed);
    return text;
}

// Average microseconds per item from `start` until now.
double micros_per(Clock::time_point start, std::size_t count) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() /
           static_cast<double>(count);
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t objects = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
    const fs::path folder =
        argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "tarvo-seen-bench";
    // Starting from an empty folder means no record from an earlier run is loaded.
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path file = folder / "versoes-vistas.txt";
    const double before = resident_mib();
    {
        tarvo::SeenVersions seen(file);
        auto start = Clock::now();
        for (std::size_t i = 0; i < objects; ++i) seen.shown(key_of(i), {etag_of(i, 1), i});
        std::printf("shown (listing)     %8.2f µs per object\n", micros_per(start, objects));
        start = Clock::now();
        for (std::size_t i = 0; i < objects; ++i) seen.held(key_of(i), {etag_of(i, 1), i});
        std::printf("held (download)     %8.2f µs per object\n", micros_per(start, objects));
        start = Clock::now();
        // The same tags are shown again to time the case where nothing changed.
        for (std::size_t i = 0; i < objects; ++i) seen.shown(key_of(i), {etag_of(i, 1), i});
        std::printf("shown again, same   %8.2f µs per object\n", micros_per(start, objects));
        std::printf("resident memory     %8.1f MiB more with %zu objects\n",
                    resident_mib() - before, seen.size());
        start = Clock::now();
        // A failed save ends with status 1.
        if (!seen.save()) return 1;
        std::printf("write whole record  %8.1f ms, %.1f MiB (%.0f bytes per object)\n",
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count(),
                    static_cast<double>(fs::file_size(file)) / 1048576.0,
                    static_cast<double>(fs::file_size(file)) / static_cast<double>(objects));
    }
    auto start = Clock::now();
    tarvo::SeenVersions loaded(file);
    std::printf("load at start       %8.1f ms for %zu objects\n",
                std::chrono::duration<double, std::milli>(Clock::now() - start).count(),
                loaded.size());
    start = Clock::now();
    std::size_t found = 0;
    // Counts the keys for which the reloaded record returns a base.
    for (std::size_t i = 0; i < objects; ++i) found += loaded.base(key_of(i)).has_value();
    std::printf("base lookup         %8.2f µs per object (%zu found)\n", micros_per(start, objects),
                found);
    fs::remove_all(folder);
    // The exit status is 0 only when every object's base survived the save and reload.
    return found == objects ? 0 : 1;
}
