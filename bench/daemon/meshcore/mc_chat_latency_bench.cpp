// MeshCore chat against the scripted companion radio on a socat pty: from mc_chat_send to the
// line's frame at the radio (goal: p50 150 ms, p99 300 ms: the tick runs about every 100 ms), and
// from the radio's send-confirmed push to the line's "acked" (goal: 50 ms). Each iteration's time
// is measured between the two events (manual time); the radio stamps what it gets on the same
// monotonic clock.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <vector>
#include <cstdlib>
#include <sstream>
#include <string>

#include "common/log.h"
#include "daemon/meshcore/mc_chat.h"
#include "daemon/stationdb/station_manager.h"
#include "tests/support/scripted_companion_run.h"
#include "tests/support/test_temp.h"

namespace {

// Microseconds on the monotonic clock, which a change of the wall clock does not move: 2 s and
// 500000 ns give 2000500.
int64_t now_us() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// The stamp of the radio's first output line beginning with text, or -1.
int64_t stamp_of(const ScriptedCompanion &radio, const std::string &text) {
    // Each call reads the whole output again from its start, so the cost of a poll grows with the
    // run.
    std::istringstream in(radio.output());
    for (std::string line; std::getline(in, line);)
        if (line.rfind(text, 0) == 0) {
            // The last " t_us=" counts, so the same characters inside a message text do not
            // mislead; 6 is the length of that mark. A matching line without a stamp is passed
            // over.
            const size_t at = line.rfind(" t_us=");
            if (at != std::string::npos) return std::atoll(line.c_str() + at + 6);
        }
    return -1;
}

// The median and 99th percentile of the iterations, in ms, as counters.
void percentiles(benchmark::State &state, std::vector<double> times) {
    if (times.empty()) return;
    // The vector came by value, so sorting leaves the caller's order alone.
    std::sort(times.begin(), times.end());
    state.counters["p50_ms"] = times[times.size() / 2];
    // 100 times give index 99 and 30 times give index 29, so at both counts used here the p99 is
    // the slowest iteration. The median is index 50 or 15.
    state.counters["p99_ms"] = times[std::min(times.size() - 1, times.size() * 99 / 100)];
}

// One station database, scripted radio, chat and link for a benchmark run. The chat's callback
// holds this object's address, so a Rig has to stay where it was built. Members go after the
// destructor's body in reverse order, the radio before the directory.
struct Rig {
    TestTempDir dir{"zevra-mc-bench"};
    station_manager *sm = nullptr;
    ScriptedCompanion radio;
    mc_chat *chat = nullptr;
    mc_link *link = nullptr;
    // Time of the latest "acked" message, 0 while none has come since the last reset; atomic
    // because the callback and the benchmark loop share it.
    std::atomic<int64_t> acked_us{0};

    // Takes the time inside the callback, so the polling interval of wait() does not enter the
    // result. It does not look at which line was acked: the benchmark keeps one line at a time
    // under way.
    static void publish(void *u, const char *json) {
        if (std::strstr(json, "\"state\":\"acked\"")) static_cast<Rig *>(u)->acked_us.store(now_us());
    }
    bool start() {
        log_init(0);
        log_set_stdout_suppressed(true);
        sm = station_manager_create((dir.path + "/zevra.db").c_str(), 3600);
        if (!sm || !radio.start(ZEVRA_SOURCE_DIR, {"--stamps", "--direct-route", "--ack-timeout", "60000"})) return false;
        chat = mc_chat_create(sm, publish, this);
        mc_link_sink s;
        // The sink is filled from the chat and the link is created with the sink, so the chat
        // comes first and learns of its link last.
        mc_chat_sink(&s, chat);
        link = mc_link_create(radio.port.c_str(), &s);
        mc_chat_set_link(chat, link);
        mc_contact c[4];
        // Ready means a known board, the link up and two contacts. 3000 rounds of 10 ms give up
        // after about 30 s.
        for (int i = 0; i < 3000; i++) {
            bool up = false;
            if (mc_chat_board(chat, nullptr, &up) && up && mc_link_contacts(link, c, 4, nullptr) == 2) return true;
            struct timespec t{0, 10000000};
            nanosleep(&t, nullptr);
        }
        return false;
    }
    ~Rig() {
        // Takes down in reverse: the chat lets go of the link, the link goes before the chat its
        // sink reports to, and the database goes last.
        mc_chat_set_link(chat, nullptr);
        mc_link_destroy(link);
        mc_chat_destroy(chat);
        station_manager_destroy(sm);
    }
    // Polls in the caller's thread every 200 us, for at least 40 s before giving up. The condition
    // is tested before the first sleep.
    bool wait(const std::function<bool()> &done) {
        for (int i = 0; i < 200000; i++) {
            if (done()) return true;
            struct timespec t{0, 200000};
            nanosleep(&t, nullptr);
        }
        return false;
    }
};

void BM_SendToRadio(benchmark::State &state) {
    Rig r;
    if (!r.start()) {
        state.SkipWithError("the scripted radio did not connect");
        return;
    }
    int n = 0;
    std::vector<double> times;
    for (auto _ : state) {
        const std::string text = "line " + std::to_string(n++);
        const std::string seen = "rx channel_text slot=0 text=" + text + " ";
        const int64_t t0 = now_us();
        mc_chat_request req{"0", nullptr, nullptr, reinterpret_cast<const uint8_t *>(text.data()), text.size()};
        int64_t id = 0;
        char err[200];
        if (!mc_chat_send(r.chat, &req, &id, err, sizeof err)) {
            state.SkipWithError(err);
            return;
        }
        int64_t at = -1;
        if (!r.wait([&] { return (at = stamp_of(r.radio, seen)) >= 0; })) {
            state.SkipWithError("the line did not reach the radio");
            return;
        }
        // Seconds for the library, milliseconds for the percentiles: 12500 us become 0.0125 and
        // 12.5. The end is the radio's own stamp, not the moment the poll noticed it.
        state.SetIterationTime(double(at - t0) / 1e6);
        times.push_back(double(at - t0) / 1000.0);
    }
    percentiles(state, times);
}
BENCHMARK(BM_SendToRadio)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

void BM_ConfirmedToAcked(benchmark::State &state) {
    Rig r;
    if (!r.start()) {
        state.SkipWithError("the scripted radio did not connect");
        return;
    }
    uint32_t ack = 0x1000;
    int n = 0;
    std::vector<double> times;
    for (auto _ : state) {
        const std::string text = "direct " + std::to_string(n++);
        mc_chat_request req{nullptr, "01000000c000", nullptr, reinterpret_cast<const uint8_t *>(text.data()), text.size()};
        int64_t id = 0;
        char err[200];
        if (!mc_chat_send(r.chat, &req, &id, err, sizeof err)) {
            state.SkipWithError(err);
            return;
        }
        // One code for each line sent: the first is confirmed with 0x1001, the second with 0x1002.
        ++ack;
        const std::string sent = "rx direct_text attempt=0 text=" + text + " ";
        if (!r.wait([&] { return stamp_of(r.radio, sent) >= 0; })) {
            state.SkipWithError("the line did not reach the radio");
            return;
        }
        // Let the radio's "sent" answer arrive first: then only the confirmation is timed.
        struct timespec t{0, 50000000};
        nanosleep(&t, nullptr);
        // Cleared after the line has reached the radio and before its confirmation, or the
        // previous line's time would end the wait at once.
        r.acked_us.store(0);
        char line[40];
        std::snprintf(line, sizeof line, "confirm 0x%x", ack);
        r.radio.control(line);
        // n has already been raised for this line, so it equals the number of confirmations pushed
        // once this one is out.
        const size_t pushes = size_t(n);
        // Both are needed: the callback may fire before the radio's output line can be read here,
        // and the stamp is taken from that line.
        if (!r.wait([&] { return r.radio.count("pushed confirm") >= pushes && r.acked_us.load() != 0; })) {
            state.SkipWithError("no acked");
            return;
        }
        std::istringstream in(r.radio.output());
        int64_t pushed = -1;
        // The output keeps the lines of earlier iterations, so the one wanted is number "pushes";
        // stamp_of would return the first.
        size_t seen = 0;
        for (std::string l; std::getline(in, l);)
            if (l.rfind("pushed confirm", 0) == 0 && ++seen == pushes) pushed = std::atoll(l.c_str() + l.rfind(" t_us=") + 6);
        state.SetIterationTime(double(r.acked_us.load() - pushed) / 1e6);
        times.push_back(double(r.acked_us.load() - pushed) / 1000.0);
    }
    percentiles(state, times);
}
BENCHMARK(BM_ConfirmedToAcked)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

BENCHMARK_MAIN();
