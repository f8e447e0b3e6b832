// The watcher's check of the data folder (four a second while the demo runs): the archive's
// names, each looked up in the folder, with the folder empty and with 10,000 other files in it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/reload.h"
#include "archive/archive_format.h"
#include "archive/datafile.h"

namespace {

void BM_ReloadCheck(benchmark::State& state) {
    const std::string base = (std::filesystem::temp_directory_path() / ("vorn-bench-reload-" + std::to_string(getpid())))
                                 .generic_string();
    const std::string folder = base + "-data";
    std::filesystem::create_directories(folder);
    for (int64_t i = 0; i < state.range(0); ++i) {
        FILE* f = std::fopen((folder + "/other-" + std::to_string(i) + ".png").c_str(), "wb");
        if (f) std::fclose(f);
    }
    // The demo's names, one of them in the folder.
    const char* const names[] = {"demo.cfg", "demo.tracks", "drones.xm", "muck.dil", "seam.dil",
                                 "bore.dil", "facet.dil",  "roll.dil",  "banner.asc"};
    std::vector<ArchiveSource> sources;
    for (const char* name : names) sources.push_back({name, "x", 1});
    char error[256];
    const std::string archive = base + ".dat";
    if (!Archive_WriteFile(archive.c_str(), sources.data(), uint32_t(sources.size()), error, sizeof error) ||
        !Datafile_TryMount(archive.c_str(), error, sizeof error)) {
        state.SkipWithError(error);
        return;
    }
    if (FILE* f = std::fopen((folder + "/demo.cfg").c_str(), "wb")) std::fclose(f);
    // A folder that has stood a while, as a maker's does between saves (one changed within the
    // last second or two is listed again at every check).
    std::filesystem::last_write_time(folder, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    Datafile_SetFolder(folder.c_str());
    Reload_Init();
    float now = 0.0f;
    for (auto _ : state) {
        now += 1.0f / RELOAD_CHECKS_PER_SECOND;
        Reload_Update(now);
    }
    Reload_Shutdown();
    Datafile_Unmount();
    std::filesystem::remove_all(folder);
    std::remove(archive.c_str());
}
BENCHMARK(BM_ReloadCheck)->Arg(0)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
