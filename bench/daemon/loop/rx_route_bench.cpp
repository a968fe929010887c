// The receive side of the loop: one presence frame from the queue to handled with many stations
// in the database, a timer tick with nothing due, the once-a-second block with 10,000 stations,
// and a burst of 1,000 MAC table misses. Latencies are reported as p50/p99 counters.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "common/log.h"
#include "common/platform.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/presence_frame.h"
#include "daemon/mac/mac_entry.h"
#include "daemon/receiver/decode_job.h"
#include "daemon/loop/event_loop_state.h"
#include "daemon/calibration/calibration_wiring.h"
#include "daemon/nets/nets_wiring.h"
#include "daemon/mac/mac_route.h"
#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/stations.h"
#include "daemon/mac/mac_record.h"
#include "daemon/mac/mac_sm.h"
#include "tests/support/test_temp.h"

namespace {

// Each benchmark silences the log, builds a StationDb and puts a loop from make_loop on it. The
// queue-to-handled case runs that loop on a second thread and posts frames to it; the others call
// mac_tick_at or mac_route on their own thread, the ticks with a clock they advance themselves.
// The latency cases collect one sample per iteration and pass them to percentiles. The loop is
// destroyed by hand at the end, before the StationDb declared ahead of it closes the database.
void quiet_log() {
    // The initialiser of a static runs once per process, so every benchmark can call this.
    static bool once = [] {
        log_init(0);
        log_set_stdout_suppressed(true);
        for (int c = 0; c < LOG_CAT_COUNT; ++c) log_set_category_level(c, LOG_ERROR);
        return true;
    }();
    (void)once;
}

// A station database with n stations heard a minute ago, made in one transaction.
struct StationDb {
    TestTempDir dir{"zevra-rx-bench"};
    station_manager *sm = nullptr;
    explicit StationDb(int n) {
        const std::string path = dir.path + "/station.db";
        // Created before the direct connection is opened, because the insert below can be prepared
        // only when the stations table exists.
        sm = station_manager_create(path.c_str(), 3600);
        sqlite3 *db = nullptr;
        sqlite3_open(path.c_str(), &db);
        // The station manager has the same file open, so a lock is waited for up to 5 s instead of
        // failing the statement at once.
        sqlite3_busy_timeout(db, 5000);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT INTO stations(callsign,grid,first_heard,last_heard,frames_heard) "
                           "VALUES(?,'FN42',strftime('%s','now')-60,strftime('%s','now')-60,1)",
                           -1, &st, nullptr);
        for (int i = 0; i < n; ++i) {
            char cs[16];
            std::snprintf(cs, sizeof cs, "K%dAB", i);
            // SQLITE_TRANSIENT makes SQLite copy the text, as cs is gone after this turn of the
            // loop.
            sqlite3_bind_text(st, 1, cs, -1, SQLITE_TRANSIENT);
            sqlite3_step(st);
            // A statement that has been stepped must be reset before it can take the next binding.
            sqlite3_reset(st);
        }
        // The statement goes first, since sqlite3_close refuses a connection that still has one.
        sqlite3_finalize(st);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    ~StationDb() { station_manager_destroy(sm); }
};

// The caller owns the returned loop and has to destroy it while sm is still open.
event_loop *make_loop(station_manager *sm) {
    event_loop_config cfg{"W1AW", "FN31pr", 256, 128};
    event_loop *loop = event_loop_create(&cfg);
    mac_attach(loop);
    calibration_attach(loop);
    nets_handlers_install(loop);
    event_loop_set_station_manager(loop, sm);
    mac_handlers_install(loop);
    return loop;
}

// Sorts the caller's samples in place and sets no counters when there are none. With 2000 samples
// p50 is index 1000 and p99 index 1980.
void percentiles(benchmark::State &state, std::vector<double> &us) {
    if (us.empty()) return;
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

double elapsed_us(std::chrono::steady_clock::time_point a) {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - a).count();
}

// One presence beacon posted to a running loop until the loop has handled it.
void BM_PresenceFrameQueueToHandled(benchmark::State &state) {
    quiet_log();
    const int stations = int(state.range(0));
    StationDb db(stations);
    event_loop *loop = make_loop(db.sm);
    // The loop gets a thread of its own, and the wait that follows keeps the thread's start out of
    // the first sample.
    std::thread runner([&] { event_loop_run(loop); });
    while (!event_loop_is_running(loop)) std::this_thread::yield();
    std::vector<double> us;
    int i = 0;
    for (auto _ : state) {
        presence_frame p{};
        char cs[16];
        // 7919 shares no factor with 1000 or 100000, so the walk jumps about yet repeats no
        // station until all have had a turn: with 1000 stations it goes 0, 919, 838. The names
        // match those StationDb inserted, so the sender is always a known station.
        std::snprintf(cs, sizeof cs, "K%dAB", (i++ * 7919) % stations);
        callsign_compress(cs, p.sender);
        p.grid_code = presence_grid_encode("FN42ab");
        // The frame and its payload are separate heap blocks that this function does not free
        // after posting them; calloc leaves the fields not set below at zero.
        auto *f = static_cast<decoded_frame *>(std::calloc(1, sizeof(decoded_frame)));
        f->lane = RX_LANE_ANNOUNCE_0;
        f->len = 11;
        f->payload = static_cast<uint8_t *>(std::malloc(11));
        pack_presence_frame(&p, f->payload);
        f->snr_db = 4.0f;
        loop_message msg{LOOP_MSG_FRAME_DECODED, f, sizeof *f, platform_time_ms()};
        const auto start = std::chrono::steady_clock::now();
        // One message is in flight at a time: the next is posted only when the done count has
        // caught up with the posted count, so a sample covers the post, the thread's wake-up and
        // the handling.
        event_loop_post(loop, &msg);
        while (event_loop_done(loop) != event_loop_posted(loop)) std::this_thread::yield();
        us.push_back(elapsed_us(start));
    }
    percentiles(state, us);
    // The order matters: shutdown lets event_loop_run return, join waits until it has, and only
    // then can the loop be destroyed.
    event_loop_shutdown(loop);
    runner.join();
    event_loop_destroy(loop);
}
BENCHMARK(BM_PresenceFrameQueueToHandled)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond)->Iterations(2000);

// A tick between once-a-second runs with nothing due.
void BM_TickNothingDue(benchmark::State &state) {
    quiet_log();
    StationDb db(0);
    event_loop *loop = make_loop(db.sm);
    uint64_t now = 100000;
    // A first tick outside the samples, so that work done only at the start is not counted.
    mac_tick_at(loop, now);
    std::vector<double> us;
    for (auto _ : state) {
        now += 100;
        loop->rx.tick.last_second_ms = now;  // the once-a-second block is measured on its own
        const auto start = std::chrono::steady_clock::now();
        mac_tick_at(loop, now);
        us.push_back(elapsed_us(start));
    }
    percentiles(state, us);
    event_loop_destroy(loop);
}
BENCHMARK(BM_TickNothingDue)->Unit(benchmark::kMicrosecond);

// The once-a-second block with 10,000 stations in the database; with the second argument 1 a
// station is heard (the table written) before every run, so no sweep can skip its queries.
void BM_TickOnceASecond(benchmark::State &state) {
    quiet_log();
    StationDb db(int(state.range(0)));
    event_loop *loop = make_loop(db.sm);
    uint64_t now = 100000;
    std::vector<double> us;
    int written = 0;
    for (auto _ : state) {
        // The clock moves a full second per iteration without waiting, so the 200 iterations cover
        // 200 s of station time.
        now += 1000;
        if (state.range(1)) {
            state.PauseTiming();
            char cs[16];
            // The names cycle through K0AB to K99AB, all in the database when it holds 10,000
            // stations, so a row is updated rather than a new station added.
            std::snprintf(cs, sizeof cs, "K%dAB", ++written % 100);
            station_manager_update_status(db.sm, cs, written % 2 ? "qrv" : "qrt");
            state.ResumeTiming();
        }
        const auto start = std::chrono::steady_clock::now();
        mac_tick_at(loop, now);
        us.push_back(elapsed_us(start));
    }
    percentiles(state, us);
    event_loop_destroy(loop);
}
BENCHMARK(BM_TickOnceASecond)
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200);

// Gives the same answer whatever the facts: the state unchanged, row 0 and no action, so no event
// finds a row.
uint32_t miss_all(uint32_t state, const mac_facts *, uint32_t *next, uint32_t *row) {
    *next = state;
    *row = 0;
    return MAC_ACT_NONE;
}

// 1,000 events in a burst that no MAC row matches (logged once, counted each).
void BM_TableMissBurst(benchmark::State &state) {
    quiet_log();
    StationDb db(0);
    event_loop *loop = make_loop(db.sm);
    // The tables are a local that stays in scope until after the loop is destroyed.
    mac_tables tables{.mac_decide = miss_all, .chain_step = nullptr};
    mac_set_tables(loop, &tables);
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            mac_facts facts{};
            facts.event = MAC_EV_RX_APRS;
            mac_route(loop, &facts, nullptr);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 1000);
    state.counters["us_per_miss"] =
        benchmark::Counter(double(state.iterations()) * 1000, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    event_loop_destroy(loop);
}
BENCHMARK(BM_TableMissBurst)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
