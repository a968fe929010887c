// The operating models beside the main road: an ADIF import of 10,000 records (target at most
// 100 ms) and its export (50 ms), extracting a 10 MiB archive of 1,000 files (0.5 s), the notepad
// loading 262,144 bytes with CRLF line ends (3 ms), and the logbook's saved text of 2,000 rows
// (5 ms).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/models/logbook_model.h"
#include "client/models/notepad_model.h"
#include "client/models/zip_extract.h"
#include "tests/client/zip_writer.h"

namespace {

// Builds its input once before each timed loop, so the loop holds little more than the model call,
// and DoNotOptimize keeps that call's result from being discarded. One generated log feeds the
// export, import and saved-text runs. The import has the exporter write its file first, so its
// input follows whatever the exporter produces. The ADIF and zip runs work in a temporary
// directory and remove it after their last pass.
std::string temp_dir() {
    // mkdtemp writes the chosen name over the six X's, so this has to be a writable array and not
    // a pointer to a literal.
    char t[] = "/tmp/zevra-bench-XXXXXX";
    return mkdtemp(t) ? t : "/tmp";
}

cs_logbook full_log(int n) {
    cs_logbook m;
    for (int i = 0; i < n; i++) {
        cs_qso q;
        q.id = i + 1;
        // Contacts stand one minute apart: contact 9,999 gets 1700599940000. The cast keeps the
        // product out of int, which would overflow from i = 35,792.
        q.qso_ms = 1700000000000LL + int64_t(i) * 60000;
        std::snprintf(q.callsign, sizeof q.callsign, "N%dABC", i);
        std::snprintf(q.grid, sizeof q.grid, "FN31pr");
        std::snprintf(q.mode, sizeof q.mode, "FT8");
        std::snprintf(q.rst_sent, sizeof q.rst_sent, "-10");
        std::snprintf(q.rst_rcvd, sizeof q.rst_rcvd, "-12");
        std::snprintf(q.comment, sizeof q.comment, "worked on a quiet evening, contact %d", i);
        q.freq_mhz = 14.074;
        m.qsos.push_back(q);
    }
    return m;
}

void BM_AdifExport10000(benchmark::State &state) {
    const cs_logbook m = full_log(10000);
    const std::string dir = temp_dir(), path = dir + "/log.adi";
    for (auto _ : state) benchmark::DoNotOptimize(logbook_export_adif(&m, path.c_str()));
    zip_remove_tree(dir.c_str());
}
BENCHMARK(BM_AdifExport10000)->Unit(benchmark::kMillisecond);

// Takes each parsed contact and only counts it through the user pointer, so the import time holds
// no cost of storing records.
void count_one(const cs_qso &, void *user) { ++*static_cast<int *>(user); }

void BM_AdifImport10000(benchmark::State &state) {
    const cs_logbook m = full_log(10000);
    const std::string dir = temp_dir(), path = dir + "/log.adi";
    logbook_export_adif(&m, path.c_str());
    for (auto _ : state) {
        int n = 0;
        benchmark::DoNotOptimize(logbook_parse_adif(path.c_str(), count_one, &n));
    }
    zip_remove_tree(dir.c_str());
}
BENCHMARK(BM_AdifImport10000)->Unit(benchmark::kMillisecond);

void BM_LogbookText2000(benchmark::State &state) {
    const cs_logbook m = full_log(2000);
    for (auto _ : state) benchmark::DoNotOptimize(logbook_serialize(&m));
}
BENCHMARK(BM_LogbookText2000)->Unit(benchmark::kMillisecond);

// Stands in for the decompressor that zip_extract_all takes as a callback. It copies the smaller
// of the two sizes, so it neither reads past n nor writes past expected, and returns the bytes
// written: 10,485 for a page whose sizes agree.
long copy_inflate(const uint8_t *in, size_t n, uint8_t *out, size_t expected) {
    const size_t k = n < expected ? n : expected;
    std::memcpy(out, in, k);
    return long(k);
}

void BM_ZipExtract10MiB(benchmark::State &state) {
    std::vector<ZipEntry> entries;
    // 1,000 pages of 10,485 bytes make 10,485,000 bytes, 760 short of 10 MiB. Dividing by 100
    // spreads them over ten folders: page 257 goes to forms/f2 and is filled with 'x'.
    for (int i = 0; i < 1000; i++)
        entries.push_back({.name = "forms/f" + std::to_string(i / 100) + "/page" + std::to_string(i) + ".html",
                           .data = std::string(10485, char('a' + i % 26))});
    const std::string zip = make_zip(entries);
    const std::string root = temp_dir();
    int round = 0;
    for (auto _ : state) {
        // Each pass extracts into a directory name of its own, so a pass does not meet files from
        // the one before.
        const std::string dest = root + "/r" + std::to_string(round++);
        char err[256];
        benchmark::DoNotOptimize(zip_extract_all(reinterpret_cast<const uint8_t *>(zip.data()), zip.size(), dest.c_str(),
                                                 nullptr, copy_inflate, err, sizeof err));
        // Deleting the extracted files is the benchmark's own housekeeping, so the clock stops for
        // it.
        state.PauseTiming();
        zip_remove_tree(dest.c_str());
        state.ResumeTiming();
    }
    zip_remove_tree(root.c_str());
}
BENCHMARK(BM_ZipExtract10MiB)->Unit(benchmark::kMillisecond);

void BM_NotepadLoadCrlf(benchmark::State &state) {
    std::string file;
    while (file.size() < 262144) file += "a line of notes written on a station laptop\r\n";
    // A line is 45 bytes, so the loop overshoots to 262,170. The cut leaves 5,825 whole lines and
    // the first 19 bytes of another, without a line end.
    file.resize(262144);
    // 1 MiB, four times the text. The model is given this storage, so the vector has to outlive
    // notepad_free.
    std::vector<char> buf(1 << 20);
    notepad_model m;
    notepad_init(&m, buf.data(), buf.size());
    for (auto _ : state) benchmark::DoNotOptimize(notepad_load(&m, "/tmp/notes.txt", file.data(), file.size(), 0));
    notepad_free(&m);
}
BENCHMARK(BM_NotepadLoadCrlf)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
