// Command round trips to a running zevrad over UDP with a full station database: the station lists
// and the status snapshot with 10,000 stations rows (goals: get_recent_stations p50 <= 10 ms,
// get_stations and get_status p50 <= 5 ms), a QSO log of 512 contacts saved with its mirror into
// rows in one transaction (<= 50 ms) and one page of a 10,000-row QSO log (<= 10 ms).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/base64.h"
#include "bench/daemon/core/running_station.h"
#include "daemon/stationdb/operator_lists.h"
#include "daemon/stationdb/stations.h"

namespace {

// A distinct valid callsign for each number below 175760.
std::string callsign_of(int i) {
    // The number is split into digits of mixed base, lowest first: one decimal digit, then three
    // letters of 26, giving 10 * 26^3 = 175760 signs. For 1234 the digit is 4 and the letters are
    // 123 % 26 = 19 (T), 4 (E) and 0 (A), so K4TEA.
    char cs[16];
    std::snprintf(cs, sizeof cs, "K%d%c%c%c", i % 10, 'A' + (i / 10) % 26, 'A' + (i / 260) % 26,
                  'A' + (i / 6760) % 26);
    return cs;
}

// Seeding callback for RunningStation::start. The lock is held from before BEGIN until after
// COMMIT, so no other holder of it can work inside the half-written transaction.
void seed_stations(station_manager *sm) {
    station_manager_lock(sm);
    // Outside a transaction SQLite commits each writing statement by itself; here the writes on
    // this connection share one commit.
    sqlite3_exec(station_manager_db(sm), "BEGIN", nullptr, nullptr, nullptr);
    // The float cycles through the 40 whole values from -20 to 19: station 45 gets 45 % 40 - 20 =
    // -15.
    for (int i = 0; i < 10000; i++)
        station_manager_update(sm, callsign_of(i).c_str(), "FN31", float(i % 40) - 20.0f, true);
    sqlite3_exec(station_manager_db(sm), "COMMIT", nullptr, nullptr, nullptr);
    station_manager_unlock(sm);
}

void round_trips(benchmark::State &state, const std::string &request, const char *answer_type) {
    // Static, so the first benchmark to get here pays for starting and seeding, before its timed
    // loop, and the later ones send to the same daemon.
    static RunningStation *st = nullptr;
    if (!st) {
        st = new RunningStation;  // one daemon with 10,000 stations for every request here
        if (!st->start(seed_stations)) {
            state.SkipWithError("zevrad did not start");
            return;
        }
    }
    std::vector<double> ms;
    for (auto _ : state) {
        double t = 0;
        // The p50_ms counter rests on t, filled in for this one request, so the search of the
        // answer below stays out of it, though not out of the time the library reports.
        const std::string r = st->timed(request, &t);
        if (r.find(answer_type) == std::string::npos)
            state.SkipWithError(("unexpected answer: " + r).c_str());
        ms.push_back(t);
    }
    state.counters["p50_ms"] = bench_median(ms);
}

void BM_GetRecentStations10000(benchmark::State &state) {
    round_trips(state, "\"command\":\"get_recent_stations\"", "\"type\":\"recent_stations\"");
}
BENCHMARK(BM_GetRecentStations10000)->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_GetStations10000(benchmark::State &state) {
    // The quote before stations matters: without it the text would also match an answer of type
    // recent_stations.
    round_trips(state, "\"command\":\"get_stations\"", "\"type\":\"stations\"");
}
BENCHMARK(BM_GetStations10000)->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_GetStatus10000(benchmark::State &state) {
    round_trips(state, "\"command\":\"get_status\"", "\"type\":\"status\"");
}
BENCHMARK(BM_GetStatus10000)->Iterations(200)->Unit(benchmark::kMillisecond);

std::string qso_log_text(int n) {
    // Ids run from 1 to n, so next_id is the first free one: 513 for 512 contacts.
    std::string doc = "{\"v\":1,\"next_id\":" + std::to_string(n + 1) + ",\"qsos\":[";
    for (int i = 1; i <= n; i++)
        doc +=
            std::string(i > 1 ? "," : "") + "{\"id\":" + std::to_string(i) +
            ",\"qso_ms\":" + std::to_string(1700000000000LL + i) + ",\"callsign\":\"" + callsign_of(i) +
            "\",\"grid\":\"FN31pr\",\"freq_mhz\":14.074,\"mode\":\"ZEVRA\",\"rst_s\":\"59\",\"rst_r\":\"57\","
            "\"comment\":\"contest {exchange} " +
            std::to_string(i) + "\",\"created_ms\":1,\"updated_ms\":2}";
    doc += "]}";
    std::string b64(base64_encoded_size(doc.size()), '\0');
    // Cuts the buffer to the length the encoder returns, so no spare zero bytes end up inside the
    // JSON string.
    b64.resize(size_t(base64_encode(doc.data(), doc.size(), b64.data(), b64.size())));
    return b64;
}

void BM_SetQsoLog512WithMirror(benchmark::State &state) {
    RunningStation st;
    if (!st.start(nullptr)) return state.SkipWithError("zevrad did not start");
    // Built once before the loop, so making and encoding the document is not timed.
    const std::string request = "\"command\":\"set_qso_log\",\"qsos\":\"" + qso_log_text(512) + "\"";
    std::vector<double> ms;
    for (auto _ : state) {
        double t = 0;
        if (st.timed(request, &t).find("qso_log_set") == std::string::npos) state.SkipWithError("not stored");
        ms.push_back(t);
    }
    // Each iteration sends the same 512 ids to a daemon started without seed rows. A total of 512
    // after 30 saves, not 15360, shows that a save replaces the mirrored rows.
    if (st.op.cmd("\"command\":\"list_qsos\",\"limit\":1").find("\"total\":512") == std::string::npos)
        state.SkipWithError("the mirror does not hold 512 rows");
    state.counters["p50_ms"] = bench_median(ms);
}
BENCHMARK(BM_SetQsoLog512WithMirror)->Iterations(30)->Unit(benchmark::kMillisecond);

void BM_ListQsosPageOf10000(benchmark::State &state) {
    RunningStation st;
    const bool up = st.start([](station_manager *sm) {
        std::vector<qso_entry> rows(10000);
        for (int i = 0; i < 10000; i++) {
            qso_entry &q = rows[size_t(i)];
            q.qso_id = i + 1;
            // One contact a minute, so the times are distinct and rise with the id.
            q.qso_ms = 1700000000000LL + i * 60000LL;
            std::snprintf(q.callsign, sizeof q.callsign, "%s", callsign_of(i).c_str());
            std::snprintf(q.mode, sizeof q.mode, "ZEVRA");
            q.freq_mhz = 7.074;
            q.updated_ms = q.created_ms = q.qso_ms;
        }
        station_manager_qsos_replace(sm, "N0AAA", rows.data(), 10000);
    });
    if (!up) return state.SkipWithError("zevrad did not start");
    std::vector<double> ms;
    int page = 0;
    for (auto _ : state) {
        double t = 0;
        // Offsets step from 0 to 9800 and then wrap, so 100 iterations read each of the 50 pages
        // twice. No limit is sent: the count of 200 expected below is the daemon's own page size
        // and must match the step here.
        const std::string r =
            st.timed("\"command\":\"list_qsos\",\"offset\":" + std::to_string((page++ % 50) * 200), &t);
        if (r.find("\"count\":200,\"total\":10000") == std::string::npos)
            state.SkipWithError(("unexpected: " + r.substr(0, 200)).c_str());
        ms.push_back(t);
    }
    state.counters["p50_ms"] = bench_median(ms);
}
BENCHMARK(BM_ListQsosPageOf10000)->Iterations(100)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
