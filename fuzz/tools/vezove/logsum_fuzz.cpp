// A run log is whatever a user hands the summariser: any bytes must go through the line reader,
// the dispatch and every report (and the pair reader) without reading or writing outside a buffer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/vezove/pair.h"
#include "tools/vezove/report.h"
#include "tools/vezove/summary.h"
#include "tools/vezove/line_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    // The records are megabytes each: made once and reset for every input, so an input costs
    // what reading it costs.
    static log_summary *s = ls_new(nullptr);
    static ls_pair *p = ls_pair_new();
    if (!s || !p) return 0;
    std::string text(reinterpret_cast<const char *>(data), size);
    ls_options options{};
    options.cat_mode = true;
    ls_reset(s, &options);
    FILE *f = fmemopen(text.data(), text.size(), "rb");
    if (f) {
        ls_feed_file(s, "zevrad.log", f);
        fclose(f);
    }
    ls_finish(s);
    for (char *report : {ls_text(s), ls_json(s), ls_events_table(s)}) free(report);

    // The same bytes as both stations of a pair.
    ls_pair_reset(p);
    for (int station = 0; station < 2; station++) {
        FILE *g = fmemopen(text.data(), text.size(), "rb");
        if (!g) continue;
        ls_pair_feed(p, station, station ? "b.log" : "a.log", g);
        fclose(g);
    }
    ls_pair_finish(p);
    free(ls_pair_text(p));
    return 0;
}
