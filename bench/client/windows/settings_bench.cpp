// The Settings pages' per-frame work on the UI thread's budget: every field taking the station's
// value and settling its ticket, then the state of every page for the tree and the apply bar
// (target 20 us), and the tree's rows for an empty filter and for "port".
#include <benchmark/benchmark.h>

#include "client/core/client_state.h"
#include "client/models/models.h"
#include "client/models/station_model.h"
#include "client/windows/settings_pages.h"
#include "client/windows/settings_tree.h"
#include "common/text.h"

namespace {

struct Station {
    client_state *cs = client_state_create();
    Station() {
        client_models_create(cs);
        cs->link_state = 3;
        cs_station *st = cs->station;
        st->config_known = true;
        text_copy(st->callsign, sizeof st->callsign, "K1ABC");
        text_copy(st->grid, sizeof st->grid, "FN42");
        cs->own_position_set = true;
        cs->own_lat = 42.5;
        cs->own_lon = -71.25;
        sp_reset();
        sp_sync_fields(cs);
        // A few edits, so the states are worked out rather than all unchanged.
        se_set(&sp_state()->call, "K1ABD");
        se_set(&sp_state()->port, "9000");
    }
    ~Station() {
        client_models_destroy(cs);
        client_state_destroy(cs);
    }
};

void BM_SettingsSyncAndStates(benchmark::State &state) {
    Station s;
    for (auto _ : state) {
        sp_sync_fields(s.cs);
        int worst = 0;
        for (int row = 0; row < ST_ROWS; row++)
            if (st_row_at(row)->depth == 0) worst += sp_page_state(s.cs, row);
        char status[400];
        sp_page_status(s.cs, 0, status, sizeof status);
        benchmark::DoNotOptimize(worst);
        benchmark::DoNotOptimize(status);
    }
}
BENCHMARK(BM_SettingsSyncAndStates);

void BM_SettingsTreeRows(benchmark::State &state) {
    const char *filter = state.range(0) ? "port" : "";
    int rows[ST_ROWS];
    for (auto _ : state) benchmark::DoNotOptimize(st_filter_rows(nullptr, filter, rows));
}
BENCHMARK(BM_SettingsTreeRows)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
