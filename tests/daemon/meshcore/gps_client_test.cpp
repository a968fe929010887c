// The gpsd position client: the source setting, the stored form of a fix and the grid follow as
// tables; the thread against a scripted gpsd on 127.0.0.1 writing into a real station database
// (fix, no fix, throttle on an injected clock, a hang-up, gpsd absent with its back-off waits).
#include "daemon/meshcore/gps_client.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/platform.h"
#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/stations.h"
#include "tests/support/log_events.h"
#include "tests/support/scripted_gpsd.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/support/zevrad_child.h"

namespace {

bool wait_until(const std::function<bool()> &done, int ms = test_wait_ms(10000)) {
    const uint64_t until = platform_raw_ms() + uint64_t(ms);
    while (!done()) {
        if (platform_raw_ms() > until) return false;
        platform_sleep_us(5000);
    }
    return true;
}

TEST(GpsSource, ParsesEveryForm) {
    struct row {
        const char *text;
        bool on;
        const char *host;
        int port;
    } rows[] = {
        {"", false, "127.0.0.1", 2947},
        {"gpsd", true, "127.0.0.1", 2947},
        {"on", true, "127.0.0.1", 2947},
        {"gps.local:3000", true, "gps.local", 3000},
        {":3000", true, "127.0.0.1", 3000},
        {"gps.local:0", true, "gps.local:0", 2947},
        {"gps.local:65536", true, "gps.local:65536", 2947},
        {"gps.local:12x", true, "gps.local:12x", 2947},
        {"gps.local", true, "gps.local", 2947},
        {"unix:/run/gpsd.sock", true, "unix:/run/gpsd.sock", 2947},
        {"[::1]:2950", true, "::1", 2950},
        {"[fe80::1]", true, "fe80::1", 2947},
        {"fe80::1:2950", true, "fe80::1:2950", 2947},
    };
    for (const row &r : rows) {
        char host[64];
        int port = -1;
        EXPECT_EQ(gps_source_parse(r.text, host, sizeof host, &port), r.on) << r.text;
        EXPECT_STREQ(host, r.host) << r.text;
        EXPECT_EQ(port, r.port) << r.text;
    }
    EXPECT_FALSE(gps_source_parse(nullptr, nullptr, 0, nullptr));
}

TEST(GpsSource, FormatsWithDefaultsAndReadsBack) {
    struct row {
        const char *host;
        int port;
        const char *text;
    } rows[] = {
        {"gps.local", 0, "gps.local:2947"},
        {"", 3000, "127.0.0.1:3000"},
        {nullptr, 70000, "127.0.0.1:2947"},
        {"unix:/run/gpsd.sock", 5, "unix:/run/gpsd.sock"},
        {"::1", 2950, "[::1]:2950"},
    };
    for (const row &r : rows) {
        char text[96];
        gps_source_format(r.host, r.port, text, sizeof text);
        EXPECT_STREQ(text, r.text);
        char host[64];
        int port = 0;
        ASSERT_TRUE(gps_source_parse(text, host, sizeof host, &port));
        char again[96];
        gps_source_format(host, port, again, sizeof again);
        EXPECT_STREQ(again, r.text);
    }
}

TEST(GpsFix, StoredFormOfTheReport) {
    struct row {
        const char *extra;
        int16_t alt;
        uint16_t course;
        uint8_t speed;
    } rows[] = {
        {"", 0, 0, 0},
        {",\"speed\":80.0,\"track\":359.6", 0, 0, 254},
        {",\"speed\":10.0,\"track\":0", 0, 0, 36},
        {",\"speed\":-3,\"track\":360", 0, 0, 0},
        {",\"track\":12.4,\"altHAE\":123.7", 123, 12, 0},
        {",\"altHAE\":1e9,\"alt\":55", 55, 0, 0},
        {",\"alt\":40000", 0, 0, 0},
        {",\"alt\":-32768", 0, 0, 0},
    };
    for (const row &r : rows) {
        const std::string line = scripted_tpv(47.5, 19.05, r.extra);
        gps_tpv tpv;
        ASSERT_TRUE(gps_tpv_parse(line.data(), line.size(), &tpv)) << line;
        station_position pos;
        gps_tpv_to_position(&tpv, 1700000000, &pos);
        EXPECT_EQ(pos.alt_m, r.alt) << r.extra;
        EXPECT_EQ(pos.course_deg, r.course) << r.extra;
        EXPECT_EQ(pos.speed_kph, r.speed) << r.extra;
        EXPECT_EQ(pos.pos_source, 1);
        EXPECT_TRUE(pos.pos_valid);
        EXPECT_EQ(pos.pos_ts, 1700000000);
    }
    struct bad {
        const char *line;
        bool tpv, position;
    } bads[] = {
        {"{\"class\":\"SKY\",\"mode\":3,\"lat\":1,\"lon\":2}", false, false},
        {"{\"class\":\"TPV\",\"mode\":3,\"lon\":2}", true, false},
        {"{\"class\":\"TPV\",\"mode\":3,\"lat\":91,\"lon\":2}", true, false},
        {"{\"class\":\"TPV\",\"mode\":3,\"lat\":1,\"lon\":-180.5}", true, false},
        {"{\"class\":\"TPV\",\"mode\":3,\"lat\":\"1\",\"lon\":2}", true, false},
        {"not json at all", false, false},
    };
    for (const bad &b : bads) {
        gps_tpv tpv;
        EXPECT_EQ(gps_tpv_parse(b.line, std::strlen(b.line), &tpv), b.tpv) << b.line;
        if (b.tpv) {
            EXPECT_EQ(tpv.has_position, b.position) << b.line;
        }
    }
}

// A mode outside gpsd's 0 to 3, however large, reads as unknown (no fix) rather than overflowing
// the conversion to an int; a fix of mode 2 or 3 reads as it is.
TEST(GpsFix, HostileModesReadAsUnknown) {
    struct row {
        const char *mode;
        int read;
    } rows[] = {
        {"3", 3},           {"2", 2},
        {"2.9", 2},         {"1", 1},
        {"0", 0},           {"4", 0},
        {"3e9", 0},         {"-3e9", 0},
        {"1e999", 0},       {"-1e999", 0},
        {"-0.5", 0},        {"2147483648", 0},
        {"-2147483649", 0}, {"9223372036854775808", 0},
        {"\"3\"", 0},
    };
    for (const row &r : rows) {
        const std::string line =
            std::string("{\"class\":\"TPV\",\"mode\":") + r.mode + ",\"lat\":47.5,\"lon\":19.05}";
        gps_tpv tpv;
        ASSERT_TRUE(gps_tpv_parse(line.data(), line.size(), &tpv)) << line;
        EXPECT_EQ(tpv.mode, r.read) << line;
        EXPECT_TRUE(tpv.has_position) << line;
    }
}

TEST(GpsGridFollow, ProposesOnTheThirdFixInANewSquare) {
    // Budapest lies in JN97; 47.5, 19.05 is JN97ml. Vienna (48.2, 16.37) is JN88.
    struct step {
        const char *grid;
        double lat, lon;
        const char *proposed;  // null: nothing
    } steps[] = {
        {"JN97", 47.5, 19.05, nullptr},  // home square: nothing
        {"JN97", 48.2, 16.37, nullptr},
        {"JN97", 48.2, 16.37, nullptr},
        {"JN97", 48.2, 16.37, "JN88"},   // third in a row
        {"JN97", 48.2, 16.37, nullptr},  // candidate cleared: counting starts again
        {"JN97", 47.5, 19.05, nullptr},  // back home clears it
        {"JN97", 48.2, 16.37, nullptr},
        {"JN97", 48.2, 16.37, nullptr},
        {"JN97", 48.2, 16.37, "JN88"},
        // A 6-character grid compares six: another subsquare of the same square is a move.
        {"JN97ml", 47.47, 19.05, nullptr},  // inside JN97ml
        {"JN97ml", 47.6, 19.2, nullptr},
        {"jn97ml", 47.6, 19.2, nullptr},
        {"JN97ml", 47.6, 19.2, "JN97oo"},
    };
    gps_grid_follow_state st{};
    int i = 0;
    for (const step &s : steps) {
        char out[9] = "";
        const bool proposed = gps_grid_follow(&st, s.grid, s.lat, s.lon, out);
        EXPECT_EQ(proposed, s.proposed != nullptr) << "step " << i;
        if (s.proposed) {
            EXPECT_STREQ(out, s.proposed) << "step " << i;
        }
        i++;
    }
}

// The thread against the scripted gpsd, storing into a station database of a temporary folder.
struct GpsRig {
    TestTempDir dir{"zevra-gps"};
    station_manager *sm = nullptr;
    ScriptedGpsd gpsd;
    gps_thread *thread = nullptr;
    std::atomic<uint64_t> clock_ms{1000000};
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> notices;
    std::vector<uint32_t> waits;
    std::vector<std::string> grids;

    GpsRig() {
        log_events_start();
        log_set_level(LOG_SINK_PUBLISH, LOG_DEBUG);
        sm = station_manager_create((dir.path + "/zevra.db").c_str(), 3600);
    }
    ~GpsRig() {
        gps_thread_destroy(thread);
        station_manager_destroy(sm);
    }

    static bool own_id(void *, char *cs, size_t cs_size, char *grid, size_t grid_size) {
        std::snprintf(cs, cs_size, "N0GPS");
        std::snprintf(grid, grid_size, "JN97");
        return true;
    }
    static void notify(void *ctx, const char *code, const char *) {
        auto *r = static_cast<GpsRig *>(ctx);
        std::lock_guard<std::mutex> hold(r->mu);
        r->notices.push_back(code);
    }
    static void grid(void *ctx, const char *g) {
        auto *r = static_cast<GpsRig *>(ctx);
        std::lock_guard<std::mutex> hold(r->mu);
        r->grids.push_back(g);
    }
    // Notes the wait; after six the thread is held here until it is told to stop.
    static void wait(void *ctx, uint32_t ms, const std::atomic<bool> *running) {
        auto *r = static_cast<GpsRig *>(ctx);
        std::unique_lock<std::mutex> hold(r->mu);
        r->waits.push_back(ms);
        r->cv.notify_all();
        while (r->waits.size() >= 6 && running->load()) r->cv.wait_for(hold, std::chrono::milliseconds(20));
    }
    static uint64_t now(void *ctx) { return static_cast<GpsRig *>(ctx)->clock_ms.load(); }

    bool start(int port) {
        gps_thread_config c;
        c.store = sm;
        c.host = "127.0.0.1";
        c.port = port;
        c.host_ops = {.ctx = this, .own_id = own_id, .notify = notify, .position_stored = nullptr, .grid = grid, .backoff_wait = wait, .now_ms = now};
        thread = gps_thread_create_grid(&c);
        return thread != nullptr;
    }
    int32_t track_count() {
        const station_record *r = station_manager_get(sm, "N0GPS");
        return r ? r->track_count : -1;
    }
    size_t applied() { return log_events_named("gps_position_applied").size(); }
    size_t throttled() { return log_events_named("gps_fix_throttled").size(); }
    size_t notices_of(const std::string &code) {
        std::lock_guard<std::mutex> hold(mu);
        return size_t(std::count(notices.begin(), notices.end(), code));
    }
};

TEST(GpsThread, StoresFixesThrottlesAndFollowsTheFixFlag) {
    GpsRig r;
    ASSERT_NE(r.sm, nullptr);
    ASSERT_TRUE(r.gpsd.listen_any());
    ASSERT_TRUE(r.start(r.gpsd.port));
    ASSERT_TRUE(r.gpsd.accept_watch(test_wait_ms(10000)));
    EXPECT_EQ(r.gpsd.watch, "?WATCH={\"enable\":true,\"json\":true}");
    ASSERT_TRUE(wait_until([&] { return !log_events_named("gps_connected").empty(); }));

    // A report without latitude is ignored, then a fix is stored with its position and source.
    ASSERT_TRUE(r.gpsd.send_line("{\"class\":\"TPV\",\"mode\":3,\"lon\":19.05}"));
    ASSERT_TRUE(r.gpsd.send_line(scripted_tpv(47.5, 19.05, ",\"speed\":80.0,\"track\":359.6,\"altHAE\":120")));
    ASSERT_TRUE(wait_until([&] { return r.applied() == 1; }));
    EXPECT_TRUE(gps_thread_has_fix(r.thread));
    {
        const station_record *rec = station_manager_get(r.sm, "N0GPS");
        ASSERT_NE(rec, nullptr);
        EXPECT_NEAR(rec->pos.lat, 47.5, 1e-6);
        EXPECT_NEAR(rec->pos.lon, 19.05, 1e-6);
        EXPECT_EQ(rec->pos.pos_source, 1);
        EXPECT_TRUE(rec->pos.pos_valid);
        EXPECT_EQ(rec->pos.speed_kph, 254);
        EXPECT_EQ(rec->pos.course_deg, 0);
        EXPECT_EQ(rec->pos.alt_m, 120);
        EXPECT_EQ(rec->track_count, 1);
    }
    EXPECT_EQ(log_events_named("gps_fix").size(), 1u);

    // Throttle: 10 m away 5 s later is not stored; 30 m away is; 10 m away 11 s later is.
    struct step {
        double dlat;  // degrees north of the last stored fix
        uint64_t after_ms;
        bool stored;
    } steps[] = {{0.00009, 5000, false}, {0.00027, 5000, true}, {0.00009, 11000, true}};
    double lat = 47.5;
    for (const step &s : steps) {
        const size_t applied = r.applied(), throttled = r.throttled();
        r.clock_ms += s.after_ms;
        ASSERT_TRUE(r.gpsd.send_line(scripted_tpv(lat + s.dlat, 19.05)));
        ASSERT_TRUE(wait_until([&] { return r.applied() + r.throttled() > applied + throttled; }));
        EXPECT_EQ(r.applied(), applied + (s.stored ? 1 : 0)) << s.dlat << " after " << s.after_ms;
        if (s.stored) lat += s.dlat;
    }
    EXPECT_EQ(r.track_count(), 3);

    // Mode 1 clears the fix flag (logged once); the next fix is logged again.
    ASSERT_TRUE(r.gpsd.send_line("{\"class\":\"TPV\",\"mode\":1}"));
    ASSERT_TRUE(wait_until([&] { return !gps_thread_has_fix(r.thread); }));
    ASSERT_TRUE(r.gpsd.send_line("{\"class\":\"TPV\",\"mode\":1}"));
    r.clock_ms += 20000;
    ASSERT_TRUE(r.gpsd.send_line(scripted_tpv(48.2, 16.37)));
    ASSERT_TRUE(wait_until([&] { return log_events_named("gps_fix").size() == 2; }));
    EXPECT_EQ(log_events_named("gps_fix_lost").size(), 1u);
    EXPECT_TRUE(gps_thread_has_fix(r.thread));

    // Two more fixes in JN88 propose it to the grid callback.
    for (int i = 0; i < 2; i++) {
        r.clock_ms += 20000;
        ASSERT_TRUE(r.gpsd.send_line(scripted_tpv(48.2, 16.37 + 0.001 * (i + 1))));
    }
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard<std::mutex> hold(r.mu);
        return !r.grids.empty();
    }));
    EXPECT_EQ(r.grids, std::vector<std::string>{"JN88"});
}

TEST(GpsThread, LongLinesAndSplitReportsAreHandled) {
    GpsRig r;
    ASSERT_TRUE(r.gpsd.listen_any());
    ASSERT_TRUE(r.start(r.gpsd.port));
    ASSERT_TRUE(r.gpsd.accept_watch(test_wait_ms(10000)));
    // A line of more than 8190 bytes (thrown away while partial) costs nothing after it; a report
    // sent in two pieces is read whole.
    const std::string junk(20000, 'x');
    const std::string fix = scripted_tpv(47.5, 19.05);
    ASSERT_TRUE(r.gpsd.send_line(junk));
    ASSERT_TRUE(send(r.gpsd.client_fd, fix.data(), 20, MSG_NOSIGNAL) == 20);
    ASSERT_TRUE(wait_until([&] { return !log_events_named("gps_connected").empty(); }));
    ASSERT_TRUE(r.gpsd.send_line(fix.substr(20)));
    ASSERT_TRUE(wait_until([&] { return r.applied() == 1; }));
    EXPECT_EQ(r.track_count(), 1);
}

TEST(GpsThread, HangUpIsAnnouncedAndReconnects) {
    GpsRig r;
    ASSERT_TRUE(r.gpsd.listen_any());
    ASSERT_TRUE(r.start(r.gpsd.port));
    ASSERT_TRUE(r.gpsd.accept_watch(test_wait_ms(10000)));
    ASSERT_TRUE(r.gpsd.send_line(scripted_tpv(47.5, 19.05)));
    ASSERT_TRUE(wait_until([&] { return gps_thread_has_fix(r.thread); }));
    // The connection served for a minute before gpsd hangs up.
    r.clock_ms += 60000;
    r.gpsd.hang_up();
    ASSERT_TRUE(wait_until([&] { return r.notices_of("gps_lost") == 1; }));
    EXPECT_EQ(log_events_named("gps_lost").size(), 1u);
    EXPECT_FALSE(gps_thread_has_fix(r.thread));
    // It connects again at once, without a back-off wait.
    ASSERT_TRUE(r.gpsd.accept_watch(test_wait_ms(10000)));
    ASSERT_TRUE(wait_until([&] { return log_events_named("gps_connected").size() == 2; }));
    std::lock_guard<std::mutex> hold(r.mu);
    EXPECT_TRUE(r.waits.empty());
}

// A gpsd that accepts and closes is an outage like one that refuses: the thread waits the growing
// back-off between connections and says "gps_lost" once. A connection that lives a minute ends the
// outage: its loss is told again, the thread reconnects at once and the back-off starts afresh.
TEST(GpsThread, AcceptAndCloseIsWaitedForAndToldOnce) {
    GpsRig r;
    ASSERT_TRUE(r.gpsd.listen_any());
    ASSERT_TRUE(r.start(r.gpsd.port));
    auto waits = [&] {
        std::lock_guard<std::mutex> hold(r.mu);
        return r.waits;
    };
    // Four connections closed at once: a wait after each, growing.
    for (size_t i = 1; i <= 4; i++) {
        ASSERT_TRUE(r.gpsd.accept_watch(test_wait_ms(10000))) << i;
        r.gpsd.hang_up();
        ASSERT_TRUE(wait_until([&] { return waits().size() == i; })) << i;
    }
    EXPECT_EQ(waits(), (std::vector<uint32_t>{5000, 10000, 20000, 40000}));
    EXPECT_EQ(r.notices_of("gps_lost"), 1u);
    EXPECT_EQ(log_events_named("gps_lost").size(), 1u);
    EXPECT_EQ(r.notices_of("gps_unreachable"), 0u);

    // The fifth serves for a minute: its loss is told and the next connection comes without a wait.
    ASSERT_TRUE(r.gpsd.accept_watch(test_wait_ms(10000)));
    r.clock_ms += 60000;
    r.gpsd.hang_up();
    ASSERT_TRUE(wait_until([&] { return r.notices_of("gps_lost") == 2; }));
    ASSERT_TRUE(r.gpsd.accept_watch(test_wait_ms(10000)));
    EXPECT_EQ(waits().size(), 4u);
    // A quick close again starts a new outage at the first wait.
    r.gpsd.hang_up();
    ASSERT_TRUE(wait_until([&] { return waits().size() == 5; }));
    EXPECT_EQ(waits().back(), 5000u);
    EXPECT_EQ(r.notices_of("gps_lost"), 2u);
}

TEST(GpsThread, AbsentGpsdIsAnnouncedOnceAndWaitsGrow) {
    GpsRig r;
    // A port nothing listens on: bound for a moment, then closed.
    {
        ScriptedGpsd gone;
        ASSERT_TRUE(gone.listen_any());
        r.gpsd.port = gone.port;
    }
    ASSERT_TRUE(r.start(r.gpsd.port));
    {
        std::unique_lock<std::mutex> hold(r.mu);
        ASSERT_TRUE(r.cv.wait_for(hold, std::chrono::milliseconds(test_wait_ms(30000)),
                                  [&] { return r.waits.size() >= 6; }));
        EXPECT_EQ(r.waits, (std::vector<uint32_t>{5000, 10000, 20000, 40000, 60000, 60000}));
        EXPECT_EQ(std::count(r.notices.begin(), r.notices.end(), "gps_unreachable"), 1);
    }
    const auto events = log_events_named("gps_reconnecting");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(log_event_int(events[0], "backoff_ms"), 5000);
    EXPECT_FALSE(gps_thread_has_fix(r.thread));
}

TEST(GpsThread, UnixSourceIsRefusedAsAnOutage) {
    GpsRig r;
    gps_thread_config c;
    c.store = r.sm;
    c.host = "unix:/run/gpsd.sock";
    c.host_ops = {.ctx = &r, .own_id = GpsRig::own_id, .notify = GpsRig::notify, .position_stored = nullptr, .grid = nullptr,
                  .backoff_wait = GpsRig::wait, .now_ms = nullptr};
    r.thread = gps_thread_create_grid(&c);
    ASSERT_NE(r.thread, nullptr);
    std::unique_lock<std::mutex> hold(r.mu);
    ASSERT_TRUE(r.cv.wait_for(hold, std::chrono::milliseconds(test_wait_ms(10000)), [&] { return r.waits.size() >= 2; }));
    EXPECT_GE(log_events_named("gps_unix_unsupported").size(), 2u);
    EXPECT_EQ(std::count(r.notices.begin(), r.notices.end(), "gps_unreachable"), 1);
}

}  // namespace
