// The rig-file update pass at start with 128 installed rig files of 64 KiB each (every file hashed
// and looked for in the shipped folder): goal <= 200 ms.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "common/log.h"
#include "daemon/control/zv_dist_cmd.h"
#include "daemon/rig/rig_files.h"
#include "daemon/setup/cmd_rig_updates.h"
#include "tests/support/test_temp.h"

namespace {

// The station folder, made once: the pass resolves its folders once per process.
struct Station {
    // Held as members of the static Station, both folders stay on disk for every pass.
    TestTempDir dir{"zevra-rigupd"};
    TestTempDir shipped{"zevra-rigship"};
    std::string db;
    bool ok = false;
    Station() {
        const std::string rigs = dir.path + "/rigs", updates = dir.path + "/rigs-updates";
        mkdir(rigs.c_str(), 0755);
        mkdir(updates.c_str(), 0755);
        std::string state_file = "{\"ru_format\":1,\"ru_installed\":[";
        for (int i = 0; i < 128; i++) {
            std::string text(65536, ' ');
            // Since 13 * 2 = 26, a file alternates between two letters: file 0 reads "anan...",
            // file 1 "bobo...". Texts repeat every 26 files, names do not.
            for (size_t j = 0; j < text.size(); j++) text[j] = static_cast<char>('a' + (j * 13 + i) % 26);
            const std::string file = "Radio-" + std::to_string(i) + ".ini";
            // 64 hex digits of a SHA-256 and the closing zero.
            char sha[65];
            if (!zv_dist_write_whole(updates + "/" + file, text) ||
                !zv_dist_sha256_file((updates + "/" + file).c_str(), sha, nullptr))
                return;
            // The hash is taken from the file on disk, so each entry states what the pass will
            // find there. The comma precedes all entries but the first, which keeps the JSON
            // valid.
            state_file += std::string(i ? "," : "") + "{\"ru_file\":\"" + file + "\",\"ru_version\":3,\"ru_sha256\":\"" +
                          sha + "\",\"ru_unix\":1700000000,\"ru_note\":\"Better split\"}";
        }
        state_file += "],\"ru_pending\":[],\"ru_kept\":[],\"ru_history\":[]}";
        if (!zv_dist_write_whole(updates + "/updates.json", state_file)) return;
        const char *folders[] = {rigs.c_str(), updates.c_str(), shipped.path.c_str()};
        rig_files_set_dirs(folders, 3);
        db = dir.path + "/zevra.db";
        // Set last: an early return above leaves it false, and the benchmark then skips.
        ok = true;
    }
};

void BM_RigUpdatesStartup128(benchmark::State &state) {
    log_init(0);
    log_set_level(LOG_SINK_STDOUT, LOG_ERROR);
    // Static, because the library may call this function several times while it settles the
    // iteration count.
    static Station st;
    if (!st.ok) return state.SkipWithError("the station folder could not be made");
    for (auto _ : state) rig_updates_startup_at(st.db.c_str());
    state.SetLabel("goal <= 200 ms");
}
BENCHMARK(BM_RigUpdatesStartup128)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
