// Station database hot paths on a real WAL file: one hearing with its SNR sample, settings
// get/set, and the heard-here count the protocol asks many times a second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/platform.h"
#include "daemon/stationdb/heard_rule.h"
#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/station_settings.h"
#include "daemon/stationdb/stations.h"
#include "tests/daemon/stationdb/stationdb_test_util.h"

namespace {

// A fresh database holding n stations, all heard within the last hour on this run's dial.
station_manager *make_db(const TempDir &dir, int n) {
    log_init(0);
    log_set_stdout_suppressed(true);
    log_set_level(LOG_SINK_STDOUT, LOG_WARN);
    station_manager *sm = station_manager_create(dir.file("bench.db").c_str(), 3600);
    if (!sm) return nullptr;
    int64_t now = platform_wall_ms() / 1000;
    // The inserts below go straight to the manager's SQLite connection, past its own functions, so
    // the lock is held until the commit is done.
    station_manager_lock(sm);
    sqlite3 *db = station_manager_db(sm);
    // One transaction for all rows; otherwise SQLite would commit each insert on its own, and
    // filling 100000 stations would take far longer.
    sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr);
    sqlite3_stmt *st = nullptr;
    // Six parameters fill ten columns: ?2 is both first and last hearing, ?3 both SNR values and
    // ?6 both group columns.
    sqlite3_prepare_v2(db,
                       "INSERT INTO stations(callsign,grid,last_heard,first_heard,snr_est,snr_last,caps_inet,"
                       "fm_caps,heard_group,heard_group_prev,batt_pct,signal_bars) "
                       "VALUES(?1,'FN31',?2,?2,?3,?3,?4,?5,?6,?6,255,255);",
                       -1, &st, nullptr);
    for (int i = 0; i < n; ++i) {
        char cs[16];
        std::snprintf(cs, sizeof cs, "BN%06d", i);
        // SQLITE_TRANSIENT makes SQLite copy the text, as cs is rewritten for each row.
        sqlite3_bind_text(st, 1, cs, -1, SQLITE_TRANSIENT);
        // Ages run from 0 to 3599 s and start over: station 3599 was heard 3599 s ago, station
        // 3600 just now.
        sqlite3_bind_int64(st, 2, now - (i % 3600));
        sqlite3_bind_double(st, 3, -20.0 + (i % 40));
        sqlite3_bind_int(st, 4, i % 7 == 0);
        sqlite3_bind_int(st, 5, i % 4);
        sqlite3_bind_int(st, 6, i % 3 == 0 ? 1 : 0);  // some in this run's group, the rest earlier runs
        sqlite3_step(st);
        // A stepped statement must be reset before it can be bound again. The old bindings survive
        // a reset, but all six are replaced on each turn.
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    station_manager_unlock(sm);
    return sm;
}

void BM_HeardUpdateWithSnrNote(benchmark::State &state) {
    TempDir dir;
    const int n = (int)state.range(0);
    station_manager *sm = make_db(dir, n);
    if (!sm) {
        state.SkipWithError("database did not open");
        return;
    }
    station_manager_set_link_context(sm, "FDM", 7074000);
    int64_t t_ms = 1800000000000LL;
    uint64_t k = 0;
    char cs[16];
    for (auto _ : state) {
        // The step 7919 shares no factor with 1000 or 100000, so every station is visited once
        // before any repeats: with n = 1000 the order is 0, 919, 838. The name format must match
        // make_db, or the updates would meet unknown callsigns. n must not be 0.
        std::snprintf(cs, sizeof cs, "BN%06d", (int)((k * 7919) % (uint64_t)n));
        // Runs from -15 to 9 dB in steps of 1, then starts over.
        float snr = -15.0f + (float)(k % 25);
        const station_record *r = station_manager_update(sm, cs, (k & 1) ? "FN31pr" : nullptr, snr, true);
        benchmark::DoNotOptimize(r);
        station_manager_snr_note(sm, cs, snr, t_ms);
        // Each SNR sample gets its own time, one second after the one before.
        t_ms += 1000;
        ++k;
    }
    state.SetItemsProcessed((int64_t)state.iterations());
    station_manager_destroy(sm);
}
BENCHMARK(BM_HeardUpdateWithSnrNote)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_SettingGet(benchmark::State &state) {
    TempDir dir;
    station_manager *sm = make_db(dir, 0);
    for (int i = 0; i < 200; ++i) {
        std::string key = "bench.key." + std::to_string(i);
        station_manager_setting_set(sm, key.c_str(), "some value of a typical length");
    }
    char buf[256];
    int i = 0;
    for (auto _ : state) {
        char key[32];
        // Stays within the 200 keys stored above, so each read asks for an existing key.
        // Formatting the key is part of the measured time.
        std::snprintf(key, sizeof key, "bench.key.%d", i++ % 200);
        benchmark::DoNotOptimize(station_manager_setting_get(sm, key, buf, sizeof buf));
    }
    state.SetItemsProcessed((int64_t)state.iterations());
    station_manager_destroy(sm);
}
BENCHMARK(BM_SettingGet)->Unit(benchmark::kMicrosecond);

void BM_SettingSet(benchmark::State &state) {
    TempDir dir;
    station_manager *sm = make_db(dir, 0);
    int i = 0;
    for (auto _ : state) {
        char key[32], value[32];
        std::snprintf(key, sizeof key, "bench.key.%d", i % 200);
        // The counter moves on here, after the key has used it. Key 0 first gets "value 0" and 200
        // iterations later "value 200", so the first 200 writes add keys and later ones replace a
        // value with a different one.
        std::snprintf(value, sizeof value, "value %d", i++);
        benchmark::DoNotOptimize(station_manager_setting_set(sm, key, value));
    }
    state.SetItemsProcessed((int64_t)state.iterations());
    station_manager_destroy(sm);
}
BENCHMARK(BM_SettingSet)->Unit(benchmark::kMicrosecond);

void BM_HeardHereCount(benchmark::State &state) {
    TempDir dir;
    station_manager *sm = make_db(dir, 10000);
    station_manager_heard_dial(sm, 7074000, 0, nullptr, nullptr);
    // Half an hour back, while make_db spreads the hearings over an hour, so about half of the
    // 10000 stations are recent enough.
    int64_t since = platform_wall_ms() / 1000 - 1800;
    heard_filter f{};
    // Argument 1 counts through a filter, argument 0 passes null in its place. In make_db's rows
    // an SNR of -10 or more means i % 40 >= 10.
    if (state.range(0) == 1) {
        f.min_snr_on = true;
        f.min_snr_db = -10;
        f.gateway_only = true;
    }
    int count = 0;
    for (auto _ : state) {
        count = station_manager_heard_here_count(sm, since, state.range(0) == 1 ? &f : nullptr);
        benchmark::DoNotOptimize(count);
    }
    state.counters["stations_counted"] = count;
    state.SetItemsProcessed((int64_t)state.iterations());
    station_manager_destroy(sm);
}
BENCHMARK(BM_HeardHereCount)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
