// The map and distress models on the UI thread's frame budget: loading a full table of 256 map
// objects from the station's text (target 5 ms) and writing it back (1 ms), encoding 64 objects as
// one overlay (1 ms), ordering 16 distress incidents for a frame (20 us), and writing the mail
// view's preferences with 1,024 favourites (5 ms).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/models/emergency_model.h"
#include "client/models/emergency_view.h"
#include "client/models/mail_view_prefs.h"
#include "client/models/map_objects_air.h"
#include "client/models/map_objects_model.h"
#include "common/payloads/payload_overlay.h"
#include "tests/support/test_temp.h"

namespace {

// Times the loading, saving and encoding of map objects, the ordering of distress incidents and
// the saving of mail preferences. The three map benchmarks start from this one static table,
// refilled on each call: the load reads its saved text, the save writes it out and the overlay
// encodes its first objects. The other two fill static models of their own. Inputs are made before
// the timed loops, so only the model calls are measured.
cs_map_objects *full_table() {
    static cs_map_objects m;
    m.count = 0;
    m.next_id = 1;
    for (int i = 0; i < MAP_OBJECTS_MAX; i++) {
        const int k = map_objects_add(&m, "N0AAA-15", 39.7 + i * 0.001, -75.5, "Shelter with water and cots");
        cs_map_object &o = m.objects[k];
        std::memset(o.notes, 'n', 200);
        std::strcpy(o.group, "aid stations");
        o.shape = 2;
        o.point_count = 12;
        for (int p = 0; p < 12; p++) {
            o.pts[p][0] = 39.7 + p * 0.01;
            o.pts[p][1] = -75.5 - p * 0.01;
        }
        mo_mark_sent(&o, "N0BBB", 1700000000000, 40 + i);
    }
    return &m;
}

std::string saved_text() {
    std::string buf(MAP_OBJECTS_TEXT_MAX, '\0');
    // The buffer starts at the largest size the text may have and is then cut to the length
    // written, so c_str() ends right after the text.
    buf.resize(map_objects_serialize(full_table(), buf.data(), buf.size()));
    return buf;
}

void BM_MapObjectsApply256(benchmark::State &state) {
    const std::string text = saved_text();
    // Keeps what the last pass loaded, so from the second pass on each load starts with a filled
    // table.
    static cs_map_objects m;
    for (auto _ : state) {
        map_objects_apply(&m, text.c_str());
        benchmark::DoNotOptimize(m.count);
    }
    state.counters["objects"] = m.count;
}
BENCHMARK(BM_MapObjectsApply256)->Unit(benchmark::kMillisecond);

void BM_MapObjectsSerialize256(benchmark::State &state) {
    const cs_map_objects *m = full_table();
    std::string buf(MAP_OBJECTS_TEXT_MAX, '\0');
    size_t n = 0;
    for (auto _ : state) {
        n = map_objects_serialize(m, buf.data(), buf.size());
        benchmark::DoNotOptimize(n);
    }
    state.counters["bytes"] = double(n);
}
BENCHMARK(BM_MapObjectsSerialize256)->Unit(benchmark::kMicrosecond);

void BM_OverlayEncode64(benchmark::State &state) {
    const cs_map_objects *m = full_table();
    std::vector<overlay_object> recs(OVERLAY_MAX_OBJECTS);
    // Takes the table's first objects, so OVERLAY_MAX_OBJECTS must not exceed MAP_OBJECTS_MAX. The
    // conversion to records stays outside the timing.
    for (int i = 0; i < OVERLAY_MAX_OBJECTS; i++) mo_to_overlay_record(m->objects[i], false, &recs[size_t(i)]);
    std::vector<uint8_t> out(24576);
    int n = 0;
    for (auto _ : state) {
        n = overlay_encode(recs.data(), OVERLAY_MAX_OBJECTS, out.data(), out.size());
        benchmark::DoNotOptimize(n);
    }
    state.counters["bytes"] = n;
}
BENCHMARK(BM_OverlayEncode64)->Unit(benchmark::kMicrosecond);

void BM_EmergencyOrder16(benchmark::State &state) {
    static cs_emergency m;
    m.incident_count = CS_EMERGENCY_INCIDENTS;
    for (int i = 0; i < CS_EMERGENCY_INCIDENTS; i++) {
        m.incidents[i].seq = i;
        // Spreads the times out of table order: incidents 0 to 3 get 0, 919, 838 and 757.
        m.incidents[i].last_heard_ms = (i * 7919) % 1000;
        // The steps of 3 and 4 mix the states: incident 0 is both acknowledged and cleared, 1 is
        // neither, 3 only acknowledged and 4 only cleared.
        m.incidents[i].acknowledged = i % 3 == 0;
        m.incidents[i].cleared = i % 4 == 0;
    }
    // Needs a slot for each incident ev_order lists, so it must grow with CS_EMERGENCY_INCIDENTS.
    int order[16];
    for (auto _ : state) {
        // Each pass makes both calls, so the reported time is their sum.
        benchmark::DoNotOptimize(ev_order(&m, order));
        benchmark::DoNotOptimize(ev_top_attention(&m));
    }
}
BENCHMARK(BM_EmergencyOrder16)->Unit(benchmark::kMicrosecond);

void BM_MailViewSave1024(benchmark::State &state) {
    TestTempDir dir{"zevra-mv-bench"};
    const std::string path = dir.path + "/mail_view.txt";
    static mail_view_prefs p;
    // The static preferences outlive a run, so they are reset before the favourites are set again.
    mv_init(&p);
    // The number makes each key different, so the list fills up to MV_FAVS_MAX instead of setting
    // one favourite again and again.
    for (int i = 0; i < MV_FAVS_MAX; i++) mv_set_fav(&p, ("N0AAA-15:" + std::to_string(i)).c_str(), true);
    for (auto _ : state) benchmark::DoNotOptimize(mv_save(&p, path.c_str()));
}
BENCHMARK(BM_MailViewSave1024)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
