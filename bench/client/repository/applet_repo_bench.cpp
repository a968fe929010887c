// The applet store's heavy calls in a temporary folder: the files hash of an applet of 4096 files
// and 32 MiB read from its folder (at most 400 ms), and opening the store over 64 installed applets
// with their markers (at most 50 ms).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "client/repository/applet_repo.h"
#include "tests/support/test_temp.h"

namespace {

// The static's initializer writes the files on the first call, and later calls just return the
// path. File 130, for example, lands in d2/f130.lua, 64 files to a folder.
const std::string &big_applet() {
    static const std::string dir = [] {
        const std::string d = test_temp_dir_until_exit("applet-hash-bench") + "/big";
        // 32 MiB over 4096 files is 8192 bytes each; less 64, a file holds 8128 bytes, so the
        // total is 256 KiB under 32 MiB.
        const std::string chunk((32u << 20) / 4096 - 64, 'x');
        for (int i = 0; i < 4096; i++) {
            const std::string folder = d + "/d" + std::to_string(i / 64);
            std::filesystem::create_directories(folder);
            test_write_file(folder + "/f" + std::to_string(i) + ".lua", chunk);
        }
        return d;
    }();
    return dir;
}

// Reads the tree from disk again in each round, so the time covers the file reads as well as the
// hash.
void BM_FilesHash4096Files32MiB(benchmark::State &state) {
    char hash[17];
    for (auto _ : state) {
        applet_tree t;
        char msg[200];
        if (!applet_tree_read(big_applet().c_str(), &t, msg, sizeof msg)) return state.SkipWithError(msg);
        applet_repo_files_hash(t.files, t.count, hash);
        // Releases this round's tree; otherwise the rounds would pile up their file contents in
        // memory.
        applet_tree_free(&t);
    }
}
BENCHMARK(BM_FilesHash4096Files32MiB)->Unit(benchmark::kMillisecond);

// The root is static, so the library can call this function again without writing the folders
// anew. Only the folders under applets are made here; the data folder and applets.json are just
// paths handed to the open.
void BM_OpenWith64Applets(benchmark::State &state) {
    static const std::string root = [] {
        const std::string r = test_temp_dir_until_exit("applet-open-bench");
        for (int i = 0; i < 64; i++) {
            const std::string folder = r + "/applets/app" + std::to_string(i) + "x";
            std::filesystem::create_directories(folder);
            test_write_file(folder + "/main.lua", "applet.title = \"x\"\n");
            test_write_file(folder + "/.zevra-install", "1 " + std::string(64, 'a') + " 0123456789abcdef station\n");
        }
        return r;
    }();
    auto repo = std::make_unique<applet_repo>();
    for (auto _ : state) {
        applet_repo_open(repo.get(), (root + "/applets").c_str(), (root + "/data").c_str(), (root + "/applets.json").c_str());
        benchmark::DoNotOptimize(repo->count);
    }
    // The count from the last open: 64 when every folder was taken as an installed applet.
    state.counters["installed"] = repo->count;
}
BENCHMARK(BM_OpenWith64Applets)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
