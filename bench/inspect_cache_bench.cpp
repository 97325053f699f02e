// How long the cache check before every mount takes over a large cache: N data files with
// their metadata records, spread over folders as a drive's tree would be.
// Usage: inspect_cache_bench [FILES] [FOLDER]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>
#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "mount/cache_inspection.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Opens in binary mode and truncates, so the file holds exactly `text` with no newline translation
// on Windows.
void write(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Builds a data file under root/vfs and a record with the same relative path under root/vfsMeta
// for each index, 100 to a folder: index 250 becomes "pasta2/arquivo250.txt" in both trees.
void make_cache(const fs::path& root, std::size_t files) {
    const std::size_t per_folder = 100;
    for (std::size_t i = 0; i < files; ++i) {
        const std::string folder = "pasta" + std::to_string(i / per_folder);
        const std::string name = "arquivo" + std::to_string(i) + ".txt";
        auto data = root / "vfs" / "tarvo{b3nch}" / "arquivos" / folder;
        auto meta = root / "vfsMeta" / "tarvo{b3nch}" / "arquivos" / folder;
        // Folders are created only for the first index of each group of 100, because the next 99
        // indexes give the same i / per_folder.
        if (i % per_folder == 0) {
            fs::create_directories(data);
            fs::create_directories(meta);
        }
        // Sizes cycle from 64 to 575 bytes: index 600 gets 64 + 600 % 512 = 152.
        const std::size_t size = 64 + i % 512;
        write(data / name, std::string(size, 'x'));
        // Indexes 0, 97, 194 and so on are marked dirty, so the inspection meets a mix of clean
        // and dirty records.
        const bool dirty = i % 97 == 0;
        // The record's Size, its one range's Size and the Fingerprint's leading number all equal
        // the data file's length, so each record agrees with its data file.
        write(meta / name,
              std::string("{\"ModTime\":\"2026-12-16T10:00:00.000000000Z\",\"ATime\":\"2026-12-"
                          "16T10:00:01.000000000Z\",\"Size\":") +
                  std::to_string(size) + ",\"Rs\":[{\"Pos\":0,\"Size\":" + std::to_string(size) +
                  "}],\"Fingerprint\":\"" + std::to_string(size) +
                  ",2026-12-16 10:00:00 +0000 UTC,abc\",\"Dirty\":" + (dirty ? "true" : "false") +
                  "}");
    }
}

struct Timing {
    double wall = 0;
    double cpu = 0;  // user and system time of every thread
};

// The Windows build (run under Wine here) reports wall time only.
double cpu_seconds() {
#ifdef _WIN32
    return 0;
#else
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // Converts a timeval to seconds: 2 s and 500000 µs give 2.5.
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
#endif
}

Timing run_once(const fs::path& root) {
    // CPU time is read before the clock starts and again after it stops, so both figures cover the
    // same inspect_cache call.
    const double cpu_before = cpu_seconds();
    auto start = Clock::now();
    auto dirty = tarvo::inspect_cache(root);
    Timing timing{std::chrono::duration<double>(Clock::now() - start).count(),
                  cpu_seconds() - cpu_before};
    // A failed inspection ends the program, so every reported timing comes from a successful run.
    if (!dirty) {
        std::fprintf(stderr, "inspect_cache failed: %s\n", dirty.error().full_form().c_str());
        std::exit(1);
    }
    return timing;
}

// Sorting by wall time puts the best run at the front, the worst at the back and the median at
// size / 2 (index 2 of 5). CPU times are sorted separately, so the CPU median may come from a
// different run.
void report(const char* name, std::vector<Timing> runs) {
    std::ranges::sort(runs, {}, &Timing::wall);
    std::vector<double> cpu;
    for (const auto& run : runs) cpu.push_back(run.cpu);
    std::ranges::sort(cpu);
    std::printf("%s: median %.3f s, best %.3f s, worst %.3f s (%zu runs); cpu median %.3f s\n",
                name, runs[runs.size() / 2].wall, runs.front().wall, runs.back().wall, runs.size(),
                cpu[cpu.size() / 2]);
}

// After sync, writing 3 to drop_caches makes the next run read from disk. The call returns false
// when the write fails, for example without root, and that false ends the cold loop.
bool drop_page_cache() {
#ifdef _WIN32
    return false;
#else
    ::sync();
    std::ofstream drop("/proc/sys/vm/drop_caches");
    drop << "3\n";
    drop.flush();
    return static_cast<bool>(drop);
#endif
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t files = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100'000;
    const fs::path base = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
    // The random suffix gives each run its own folder under the base.
    const fs::path root = base / ("tarvo-inspect-bench-" + std::to_string(std::random_device()()));
    auto made = Clock::now();
    make_cache(root, files);
    std::printf("cache: %zu data files and %zu records in %.1f s\n", files, files,
                std::chrono::duration<double>(Clock::now() - made).count());

    std::vector<Timing> warm;
    // This first timing is discarded: the run only fills the page cache, so the five warm runs
    // that follow do not measure disk reads.
    run_once(root);  // fills the page cache
    for (int i = 0; i < 5; ++i) warm.push_back(run_once(root));
    report("warm", warm);

    std::vector<Timing> cold;
    // The page cache is dropped before each cold run. If the first drop fails, no cold run
    // happens.
    for (int i = 0; i < 3 && drop_page_cache(); ++i) cold.push_back(run_once(root));
    if (cold.empty())
        std::printf("cold: not measured (the page cache cannot be dropped here)\n");
    else
        report("cold", cold);
    std::error_code ignored;
    // Removal errors are ignored so that a leftover file does not change the exit status.
    fs::remove_all(root, ignored);
    return 0;
}
