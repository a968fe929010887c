// The courier: its sweep over eight armed slots while they wait, the sweep that launches one
// hand-off (the stored copy read, the send submitted), and the whole path from a heard mail to
// the echoed TAKEN over 20 stations on the sample clock (air times fixed, the waits the courier's
// own, its first wait shortened as in the tests): its simulated seconds at the 50th and 95th
// percentile.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/daemon/sendqueue/sendq_bench_station.h"
#include "common/mqueue.h"
#include "common/platform.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/msg_integrity.h"
#include "common/payloads/payload_mail.h"
#include "daemon/air/client_send_queue.h"
#include "daemon/loop/loop_message.h"
#include "daemon/sendqueue/mail_courier.h"
#include "daemon/stationdb/mail_store.h"
#include "daemon/stationdb/stations.h"

namespace {

static const int g_sample_clock = (setenv("ZEVRA_SAMPLE_CLOCK", "1", 1), 0);
// The path runs with the shortened first wait the multi-station tests give their couriers (a value
// set outside is kept).
static const int g_test_delays = (setenv("ZEVRA_MAIL_COURIER_INITIAL_DELAY_MS", "2000", 0), 0);

constexpr uint64_t k_handoff_air_ms = 9000;  // relay-for, the mail and the acknowledgement
constexpr uint64_t k_taken_after_ms = 6000;  // the gateway's deposit and its TAKEN on the air
constexpr uint64_t k_tick_ms = 100;

struct kept_mail {
    uint8_t author[6];
    uint16_t crc;
};

// A mail to everyone from author, heard and stored, offered to the courier.
kept_mail hear(sendq_bench_station &st, const char *author, int n) {
    const std::string text = "mail number " + std::to_string(n) + " for the net";
    payload_mail_record r{};
    r.version = 2;
    callsign_compress("W1XYZ", r.to[r.to_count++]);
    r.body = reinterpret_cast<const uint8_t *>(text.data());
    r.body_len = uint32_t(text.size());
    uint8_t bytes[512];
    const int len = payload_mail_encode(&r, bytes, sizeof bytes);
    payload_mail_record m{};
    payload_mail_decode(bytes, size_t(len), &m);
    kept_mail k{};
    callsign_compress(author, k.author);
    k.crc = msg_integrity_crc(k.author, nullptr, bytes, size_t(len));
    station_manager_mail_insert(st.sm, &m, author, "0CQCQCQ", k.crc, bytes, size_t(len), platform_wall_ms(),
                                0, nullptr, -1, nullptr);
    sendq_mail_courier_consider(st.loop, &m, author, "0CQCQCQ", bytes, size_t(len), k.crc);
    return k;
}

void hear_gateway(sendq_bench_station &st) {
    station_manager_update(st.sm, "N0GGG", "FN42", 3.0f, true);
    station_manager_set_caps_inet(st.sm, "N0GGG", true, platform_wall_ms() / 1000);
}

void drop_posted(sendq_bench_station &st) {
    loop_message msg;
    while (mqueue_recv_timeout(event_loop_get_main_queue(st.loop), &msg, 0) == 0) {
        if (msg.type == LOOP_MSG_CLIENT_SEND)
            csq_release(air_client_send_queue(st.loop), static_cast<send_request *>(msg.payload));
        loop_message_free_payload(&msg);
    }
}

// The courier's slots live in the loop's send queue.
void courier_station(sendq_bench_station &st) {
    sendq_set_send_side(st.sq);
    event_loop_set_relay_policy(st.loop, 3);
}

void arm_eight(sendq_bench_station &st) {
    courier_station(st);
    hear_gateway(st);
    for (int i = 0; i < SENDQ_COURIER_SLOTS; ++i) hear(st, "N0AAA", i);
}

void BM_CourierSweepEightWaiting(benchmark::State &state) {
    sendq_bench_station st;
    arm_eight(st);
    const uint64_t now = platform_time_ms();
    for (auto _ : state) sendq_mail_courier_sweep(st.loop, now);
    int active = 0;
    for (const sendq_courier_slot &s : st.sq->mail.courier.slots) active += s.active ? 1 : 0;
    state.counters["active"] = active;
}
BENCHMARK(BM_CourierSweepEightWaiting)->Unit(benchmark::kMicrosecond);

void BM_CourierSweepOneLaunch(benchmark::State &state) {
    sendq_bench_station st;
    arm_eight(st);
    const uint64_t later = platform_time_ms() + 24 * 3600 * 1000ull;
    for (sendq_courier_slot &s : st.sq->mail.courier.slots) s.expires_ms = later + 1;
    int64_t launched = 0;
    for (auto _ : state) {
        sendq_mail_courier_sweep(st.loop, later);
        state.PauseTiming();
        for (sendq_courier_slot &s : st.sq->mail.courier.slots) {
            launched += s.handoff;
            s.handoff = 0;
        }
        drop_posted(st);
        state.ResumeTiming();
    }
    state.counters["launched_per_sweep"] = double(launched) / double(state.iterations());
}
BENCHMARK(BM_CourierSweepOneLaunch)->Unit(benchmark::kMicrosecond);

// From the mail heard to the echo keyed, in simulated ms, for one courier station.
uint64_t path_ms(const char *courier, int seed) {
    sendq_bench_station st;
    event_loop_set_operator_id(st.loop, courier, nullptr);
    courier_station(st);
    hear_gateway(st);
    // The courier heard the author's mail, and so its signal: 10 dB.
    station_manager_update(st.sm, "N0AAA", "FN43", 10.0f, true);
    const uint64_t start = platform_time_ms();
    const kept_mail k = hear(st, "N0AAA", seed);
    sendq_courier_slot &s = st.sq->mail.courier.slots[0];
    const auto run_until = [&](const auto &done) {
        for (int i = 0; i < 100000 && s.active && !done(); ++i) {
            platform_sample_clock_advance_us(k_tick_ms * 1000);
            sendq_mail_courier_sweep(st.loop, platform_time_ms());
            drop_posted(st);
        }
    };
    run_until([&] { return s.handoff != 0; });
    platform_sample_clock_advance_us(k_handoff_air_ms * 1000);
    sendq_mail_courier_send_acked(st.loop, s.corr_id);
    platform_sample_clock_advance_us(k_taken_after_ms * 1000);
    sendq_mail_courier_taken_heard(st.loop, k.author, k.crc, 0, "N0GGG");
    run_until([] { return false; });
    return platform_time_ms() - start;
}

void BM_CourierPathTwentyStations(benchmark::State &state) {
    std::vector<double> seconds;
    for (auto _ : state) {
        seconds.clear();
        for (int i = 0; i < 20; ++i) {
            const std::string courier =
                "N" + std::to_string(i % 10) + "C" + std::string(1, char('A' + i)) + "X";
            seconds.push_back(double(path_ms(courier.c_str(), i)) / 1000.0);
        }
    }
    std::sort(seconds.begin(), seconds.end());
    state.counters["p50_s"] = seconds[9];
    state.counters["p95_s"] = seconds[18];
    state.counters["max_s"] = seconds.back();
}
BENCHMARK(BM_CourierPathTwentyStations)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
