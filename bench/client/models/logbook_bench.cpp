// The logbook's ADIF files on the UI thread: writing a full log of 2000 contacts (target 20 ms)
// and reading it back (20 ms).
#include <benchmark/benchmark.h>

#include <string>

#include "client/models/logbook_model.h"
#include "common/text.h"
#include "tests/support/test_temp.h"

namespace {

// Times the export of a full logbook to an ADIF file and the parse of such a file, each in a
// temporary folder of its own. Both take their contacts from this one static log, which is emptied
// and refilled on each call, so repeated runs start from the same content. The parse benchmark
// exports its file before the timing starts.
cs_logbook *full_log() {
    static cs_logbook m;
    m.qsos.clear();
    for (int i = 0; i < LOGBOOK_MAX; i++) {
        const int k = logbook_add(&m, ("K" + std::to_string(i) + "XY").c_str());
        cs_qso &q = m.qsos[size_t(k)];
        q.qso_ms = 1704198600000 + int64_t(i) * 61000;
        q.freq_mhz = 14.07 + i * 0.0001;
        text_copy(q.grid, sizeof q.grid, "FN31pr");
        text_copy(q.rst_sent, sizeof q.rst_sent, "59");
        text_copy(q.rst_rcvd, sizeof q.rst_rcvd, "57");
        text_copy(q.comment, sizeof q.comment, "worked on the evening net, good copy both ways");
    }
    return &m;
}

void BM_LogbookExportAdif2000(benchmark::State &state) {
    TestTempDir dir("zevra-bench-adif");
    const std::string path = dir.path + "/log.adi";
    const cs_logbook *m = full_log();
    for (auto _ : state) benchmark::DoNotOptimize(logbook_export_adif(m, path.c_str()));
}
BENCHMARK(BM_LogbookExportAdif2000)->Unit(benchmark::kMillisecond);

// Called for each contact the parser reads; user must point to an int.
void count_one(const cs_qso &, void *user) { ++*static_cast<int *>(user); }

void BM_LogbookParseAdif2000(benchmark::State &state) {
    TestTempDir dir("zevra-bench-adif");
    const std::string path = dir.path + "/log.adi";
    logbook_export_adif(full_log(), path.c_str());
    for (auto _ : state) {
        // Starts at zero on each pass because count_one only adds. A total carried over would fail
        // the check below on the second pass.
        int n = 0;
        benchmark::DoNotOptimize(logbook_parse_adif(path.c_str(), count_one, &n));
        if (n != LOGBOOK_MAX) state.SkipWithError("not every contact read");
    }
}
BENCHMARK(BM_LogbookParseAdif2000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
