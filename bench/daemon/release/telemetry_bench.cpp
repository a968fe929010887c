// Telemetry: the journal sink per log line (target 2 us, no allocation), a state box publish
// (target 1 us), and a snapshot of a station database with 2,000 new rows in each of the four
// exported tables and a 2 MiB journal (target 500 ms; the zstd ratio as a counter).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "common/log.h"
#include "common/platform.h"
#include "common/secret_box.h"
#include "daemon/core/zevrad_record.h"
#include "daemon/release/tel_internal.h"
#include "daemon/release/tel_state.h"
#include "daemon/stationdb/station_manager.h"
#include "tests/support/test_temp.h"

namespace {

// What the journal and snapshot benchmarks share: a bare daemon record with its own store and
// telemetry. The paths come first, then the store, then the telemetry, which is handed the record
// with the store in place.
struct Bench {
    TestTempDir dir{"zevra-tel-bench"};
    zevrad_daemon *d = nullptr;
    telemetry_state *t = nullptr;
    Bench() {
        log_init(0);
        log_set_stdout_suppressed(true);
        secret_box_set_key_path((dir.path + "/user.key").c_str());
        d = zevrad_record_bare_create(nullptr);
        snprintf(d->config.db_path, sizeof d->config.db_path, "%s/zevra.db", dir.path.c_str());
        d->store = station_manager_create(d->config.db_path, 86400);
        t = telemetry_create(d, 1, false);
        d->telemetry = t;
    }
    ~Bench() {
        // Detached first, so that a line logged during the teardown finds no sink instead of a
        // telemetry state being freed.
        g_tel_sink.store(nullptr);
        telemetry_destroy(t);
        station_manager_destroy(d->store);
        zevrad_record_bare_destroy(d);
    }
};

void BM_JournalSinkLine(benchmark::State &state) {
    Bench b;
    // telemetry_log_sink is given only the line, so the state it writes to is reached through this
    // global.
    g_tel_sink.store(b.t);
    const std::string line =
        "{\"ts\":1765800000000,\"level\":\"info\",\"cat\":\"mac\",\"event\":\"frame_rx\",\"snr_db\":12.5,"
        "\"from\":\"N0CALL\",\"bytes\":148}";
    for (auto _ : state) {
        telemetry_log_sink(line.data(), line.size());
        // The line is 108 bytes, so emptying the journal once fewer than 1024 are free leaves room
        // for the next one, and no pass measures a full journal.
        if (b.t->journal_used > TEL_JOURNAL_BYTES - 1024) b.t->journal_used = 0;  // keep appending
    }
    g_tel_sink.store(nullptr);
}
BENCHMARK(BM_JournalSinkLine);

void BM_StateBoxPublish(benchmark::State &state) {
    tel_state_box *box = tel_state_box_create();
    tel_state s{};
    strcpy(s.callsign, "N0CALL");
    int64_t now = 1;
    for (auto _ : state) {
        // now starts at 1, so the value goes 1, 0, 1 and differs from the state published just
        // before; the time moves on by 1 with each publish.
        s.outbox[0] = static_cast<int32_t>(now & 1);  // a change every time: stored
        benchmark::DoNotOptimize(tel_state_box_publish(box, &s, ++now, 60000));
    }
    tel_state_box_destroy(box);
}
BENCHMARK(BM_StateBoxPublish);

void BM_Snapshot4x2000Rows2MiBJournal(benchmark::State &state) {
    Bench b;
    mkdir(b.t->dir.c_str(), 0700);
    mkdir(b.t->spool_dir.c_str(), 0700);
    sqlite3 *db = station_manager_db(b.d->store);
    const int64_t since = b.t->since_ms;
    // One transaction for all 8000 inserts; otherwise SQLite would commit each by itself.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < 2000; ++i) {
        // Both stamps lie past since, one in ms and one in s. With since at 5500, the first mail
        // is at 5501 ms and the first station at 6 s; without the + 1 that station would be at 5
        // s, before the mark.
        const long long ms = since + 1 + i, s = since / 1000 + 1 + i;
        char sql[1024];
        snprintf(sql, sizeof sql,
                 "INSERT INTO mail (received_ms, sender_cs, addressee_cs, version, flags, zevra_channel, subject, body) "
                 "VALUES (%lld, 'N0AAA', 'N0BBB', 1, 0, 1, 'subject %d', 'a body of some length for mail %d');"
                 "INSERT INTO stations (callsign, grid, last_heard) VALUES ('S%04d', 'JN58', %lld);"
                 "INSERT INTO messages (sender, receiver, kind, body, first_heard_ms, last_heard_ms, mine, emerg_call_kind) "
                 "VALUES ('N0AAA', 'CQ', 1, 'heard text %d', %lld, %lld, 0, 0);"
                 "INSERT INTO outbox (dst, cap_rate, body, state, created_ms, updated_ms) "
                 "VALUES ('N0BBB', 0, 'outgoing %d', 1, %lld, %lld);",
                 ms, i, i, i, s, i, ms, ms, i, ms, ms);
        if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) state.SkipWithError(sqlite3_errmsg(db));
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    std::string journal;
    int64_t raw = 0, zst = 0;
    for (auto _ : state) {
        state.PauseTiming();
        journal.clear();
        for (int i = 0; journal.size() < (2u << 20); ++i)
            journal += "{\"wall_ms\":" + std::to_string(since + i) +
                       ",\"level\":\"info\",\"cat\":\"mac\",\"event\":\"frame_rx\",\"n\":" + std::to_string(i) + "}\n";
        test_write_file(b.t->journal_path, journal);
        // Put back for every pass, so that the same rows count as new even if the last snapshot
        // moved the mark.
        b.t->since_ms = since;
        state.ResumeTiming();
        // snapshot_locked is called with the lock already held; it stays held to the end of the
        // pass, through the untimed read of the file as well.
        platform_lock hold(b.t->lock);
        int n = snapshot_locked(b.t, "periodic", nullptr, SNAP_AUTO);
        state.PauseTiming();
        std::string z = test_read_file(tel_snapshot_path(b.t, n));
        zst = static_cast<int64_t>(z.size());
        raw = static_cast<int64_t>(journal.size());
        state.ResumeTiming();
    }
    state.counters["journal_bytes"] = static_cast<double>(raw);
    state.counters["zst_bytes"] = static_cast<double>(zst);
}
BENCHMARK(BM_Snapshot4x2000Rows2MiBJournal)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
BENCHMARK_MAIN();
