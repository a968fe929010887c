// Receive sessions on a real loop with its station database on disk (WAL): the last segment of a
// short burst to the committed row and the acknowledgement code, the completion of a 64-frame
// bulk, keeping, pouring and joining a partial with 32 missing ranges, and a mail with 16
// attachments of 8 KiB. Percentiles are reported as counters (ms or us).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "daemon/mac/mac_deliver.h"
#include "daemon/rxsessions/rx_kept.h"
#include "tests/daemon/rxsessions/rx_station.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Nearest rank on a sorted copy, so the caller's samples keep their order. With 500 samples, p =
// 0.99 gives 0.99 * 499 + 0.5 = 494.51, index 494. An empty set gives 0.
double pct(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

// The median and the 99th percentile of the samples, as counters named by their unit.
void report_percentiles(benchmark::State &state, const std::vector<double> &samples, const std::string &unit) {
    // Nothing is converted: the samples must already be in the unit that is named.
    state.counters["p50_" + unit] = pct(samples, 0.50);
    state.counters["p99_" + unit] = pct(samples, 0.99);
}

// Keeps log lines out of the benchmark's results on stdout.
void quiet_log() {
    log_init(0);
    log_set_stdout_suppressed(true);
}

void BM_ShortBurstLastSegmentToRow(benchmark::State &state) {
    quiet_log();
    RxStation s("B1BBB", false);
    std::vector<double> ms;
    int n = 0;
    for (auto _ : state) {
        // The counter changes the text each time, so no iteration delivers the same body twice.
        const bytes body = B("chat line number " + std::to_string(n++) + " with a few more words in it");
        const bytes env = wrap_body(PAYLOAD_KIND_TEXT, body);
        rx_sb_session *ss = s.open_sb("A1AAA", "B1BBB", env, message_crc("A1AAA", "B1BBB", body));
        // Index of the last 10-byte segment: 40 bytes give 3, 41 give 4. The envelope must not be
        // empty, or the subtraction wraps, and must stay within 160 bytes for the index to fit the
        // 16-bit mask below.
        const uint32_t last = uint32_t((env.size() - 1) / 10);
        // The mask names the segments to leave out. All but the last go in before the clock
        // starts, and the last one is fed inside the timed part.
        s.feed_sb(ss, env, uint16_t(1u << last));
        const auto t0 = clock_type::now();
        inflight_feed(s.st.rx()->inflight, ss->sender, last, env.data() + last * 10, env.size() - last * 10, 1);
        const int code = mac_rx_results_deliver(s.st.loop, rx_shortburst_complete(s.st.loop, ss));
        const double d = std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
        // Manual time is in seconds, while the samples are kept in milliseconds.
        state.SetIterationTime(d / 1000.0);
        ms.push_back(d);
        if (code != RX_DIRECTED) state.SkipWithError("not delivered");
    }
    report_percentiles(state, ms, "ms");
}
BENCHMARK(BM_ShortBurstLastSegmentToRow)->UseManualTime()->Iterations(500)->Unit(benchmark::kMillisecond);

constexpr size_t k_frame = 603;

void BM_Bulk64Complete(benchmark::State &state) {
    quiet_log();
    RxStation s("B1BBB", false);
    std::vector<double> ms;
    uint32_t seed = 1;
    for (auto _ : state) {
        // The payload is 64 * 603 - 8 = 38584 bytes, eight short of 64 full frames, which leaves
        // room for what the container adds. A new seed each time gives different content.
        const bytes c = RxStation::container("A1AAA", "B1BBB", PAYLOAD_KIND_OPAQUE, noise(64 * k_frame - 8, seed++));
        rx_bulk_session *b = s.open_bulk("A1AAA", "B1BBB", RxStation::frames_for(c.size(), k_frame));
        // A loss mask of 0 feeds every frame before the clock starts, so only completion and
        // delivery are timed.
        s.feed_bulk(b, c, 0, k_frame);
        const auto t0 = clock_type::now();
        const int code = mac_rx_results_deliver(s.st.loop, rx_bulk_complete(s.st.loop, b));
        const double d = std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
        state.SetIterationTime(d / 1000.0);
        ms.push_back(d);
        if (code != RX_DIRECTED) state.SkipWithError("not delivered");
    }
    state.counters["frames"] = RxStation::frames_for(64 * k_frame - 6, k_frame);
    report_percentiles(state, ms, "ms");
}
BENCHMARK(BM_Bulk64Complete)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

// 64 frames with every other frame lost (32 ranges) kept; a retransmission of the 32 ranges that
// loses half of its frames is poured; a fresh repeat carrying all but one of the 16 left joins.
void BM_KeepPourJoin32(benchmark::State &state) {
    quiet_log();
    RxStation s("B1BBB", false);
    const bytes c = RxStation::container("A1AAA", "B1BBB", PAYLOAD_KIND_OPAQUE, noise(64 * k_frame - 8, 5));
    // Bits 1, 3, 5 up to 63: the frames lost from the first transmission.
    const uint64_t odd = 0xAAAAAAAAAAAAAAAAull;
    bytes stream;
    // Lays the lost frames end to end, so frame k of the retransmission is frame 2k + 1 of the
    // original. The min stops the last copy at the container's end, as frame 63 may be short.
    for (size_t i = 1; i < 64; i += 2)
        stream.insert(stream.end(), c.begin() + i * k_frame, c.begin() + std::min(c.size(), (i + 1) * k_frame));
    std::vector<double> us;
    for (auto _ : state) {
        rx_bulk_session *b = s.open_bulk("A1AAA", "B1BBB", 64);
        // The container's first two bytes, low byte first: 0x34 0x12 gives 0x1234. All three
        // sessions carry the same value, as they belong to one message.
        b->msg_crc16 = uint16_t(c[0] | c[1] << 8);
        s.feed_bulk(b, c, odd, k_frame);
        rx_bulk_session *r = nullptr;
        const auto t0 = clock_type::now();
        rx_retx_keep_partial(s.st.loop, b, inflight_get(s.st.rx()->inflight, b->sender), odd);
        const auto t1 = clock_type::now();
        // The sender's in-flight entry is closed before the same sender opens its next session,
        // and outside the timed spans.
        inflight_close(s.st.rx()->inflight, b->sender);
        r = s.open_bulk("A1AAA", "B1BBB", 32);
        r->is_retx = 1;
        r->msg_crc16 = uint16_t(c[0] | c[1] << 8);
        // Loses the odd positions of the 32 frames sent again. Position 1 is original frame 3 and
        // position 31 is frame 63, so frames 3, 7, 11 up to 63 are still missing, 16 in all.
        s.feed_bulk(r, stream, 0xAAAAAAAAull, k_frame);
        const auto t2 = clock_type::now();
        const bool poured = rx_retx_pour_partial(s.st.loop, r, 0xAAAAAAAAull);
        const auto t3 = clock_type::now();
        inflight_close(s.st.rx()->inflight, r->sender);
        b = s.open_bulk("A1AAA", "B1BBB", 64);
        b->msg_crc16 = uint16_t(c[0] | c[1] << 8);
        // The inner mask holds the 16 missing frames less frame 63. Inverted into a loss mask, it
        // lets only frames 3, 7 up to 59 arrive, 15 in all, so frame 63 stays missing and the join
        // is partial.
        s.feed_bulk(b, c, ~(0x8888888888888888ull & ~(1ull << 63)), k_frame);
        uint64_t missing = 0;
        int code = 0;
        const auto t4 = clock_type::now();
        const int joined = rx_bulk_join_fresh(s.st.loop, b, inflight_get(s.st.rx()->inflight, b->sender), &missing, &code);
        const auto t5 = clock_type::now();
        // Sums only the keep, the pour and the join; opening sessions and feeding frames fall
        // between the spans.
        const double d = std::chrono::duration<double, std::micro>((t1 - t0) + (t3 - t2) + (t5 - t4)).count();
        state.SetIterationTime(d / 1e6);
        us.push_back(d);
        if (!poured || joined != 1) state.SkipWithError("keep, pour or join failed");
        // The next iteration uses the same sender, so the in-flight entry, the session and the
        // kept partial are all cleared here.
        inflight_close(s.st.rx()->inflight, b->sender);
        b->active = 0;
        rx_retx_free(s.st.loop, b->sender);
    }
    report_percentiles(state, us, "us");
}
BENCHMARK(BM_KeepPourJoin32)->UseManualTime()->Iterations(500)->Unit(benchmark::kMicrosecond);

void BM_Mail16Attachments(benchmark::State &state) {
    quiet_log();
    RxStation s("B1BBB", false);
    // The mail record holds only pointers into these arrays and into body, so they must stay
    // unchanged until the encode is done.
    static bytes data[16];
    static char names[16][8];
    std::vector<double> ms;
    int n = 0;
    for (auto _ : state) {
        payload_mail_record m{};
        m.version = 2;
        const std::string body = "mail body " + std::to_string(n++);
        m.body = reinterpret_cast<const uint8_t *>(body.data());
        m.body_len = uint32_t(body.size());
        m.flags = MAIL_F_ATTACHMENTS;
        m.attachment_count = 16;
        for (int i = 0; i < 16; i++) {
            // The seed n * 16 + i never repeats, so all attachments get their own seed. The buffer
            // is filled before its data pointer is taken below, since the assignment may move it.
            data[i] = noise(8192, uint32_t(n * 16 + i));
            // The longest name, "a15.bin", takes exactly the 8 bytes with its terminator.
            std::snprintf(names[i], sizeof names[i], "a%d.bin", i);
            m.attachments[i] = {.name = names[i], .name_len = std::strlen(names[i]), .mime_code = 1,
                                .data = data[i].data(), .data_len = 8192};
        }
        const int len = payload_mail_encoded_size(&m);
        // A negative size becomes an empty buffer instead of a huge allocation.
        bytes out(size_t(std::max(len, 0)));
        payload_mail_encode(&m, out.data(), out.size());
        const auto t0 = clock_type::now();
        // A sender of its own each time: the store's fold check compares every stored mail of
        // that sender, which a single sender repeating 100 mails would measure instead.
        const std::string from = "A" + std::to_string(n) + "AA";
        const bool ok = mac_deliver_one_mail(s.st.loop, out.data(), out.size(), from.c_str(), "B1BBB",
                                             uint16_t(0x1000 + n), 4, false);
        const double d = std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
        state.SetIterationTime(d / 1000.0);
        ms.push_back(d);
        if (!ok) state.SkipWithError("mail not stored");
    }
    report_percentiles(state, ms, "ms");
}
// With 100 samples the 99th percentile is index 98, the second slowest mail.
BENCHMARK(BM_Mail16Attachments)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
