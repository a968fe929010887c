// Map packs of places at one point, the smallest each place can be, which zstd shrinks to almost
// nothing (10^6 places: about 500 bytes; 10^8: about 34 KB): each installed from its file in a
// child process, as the Maps tab's install thread does it, with the child's wall time, peak
// resident memory and whether the install took it. The argument is the number of places.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "client/repository/map_packs.h"
#include "tests/support/map_fixture.h"
#include "tests/support/test_temp.h"

namespace {

void BM_HostilePackInstall(benchmark::State &state) {
    const uint32_t places = (uint32_t)state.range(0);
    TestTempDir dir("hostile-pack");
    const std::string path = dir.path + "/places.zvpk", folder = dir.path + "/mappacks";
    const std::string bytes = zvpk_write_places(places);
    test_write_file(path, bytes);
    double ms = 0, peak_mb = 0;
    bool taken = false;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const pid_t pid = fork();
        if (pid == 0) {
            map_packs_written w;
            char msg[300];
            const bool ok = map_packs_write_file(folder.c_str(), path.c_str(), &w, msg, sizeof msg);
            std::fprintf(stderr, "%u places: %s\n", places, msg);
            _exit(ok ? 0 : 1);
        }
        int status = 0;
        rusage ru{};
        wait4(pid, &status, 0, &ru);
        ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        peak_mb = double(ru.ru_maxrss) / 1024.0;
        taken = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    state.counters["file_bytes"] = double(bytes.size());
    state.counters["ms"] = ms;
    state.counters["peak_MB"] = peak_mb;
    state.counters["installed"] = taken ? 1 : 0;
}
BENCHMARK(BM_HostilePackInstall)
    ->Arg(1000000)
    ->Arg(30000000)
    ->Arg(100000000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
