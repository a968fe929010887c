// Render time of the transmitter's kin renderers on one core: one bulk OFDM frame plain and shaped
// (5.984 s of air), one emergency 8-FSK frame (9.92 s), a 16-frame FZevra carriage (1.77 s) and a
// 5-frame FZevra OFDM burst behind its control chain (about 15 s). Targets: bulk frame 150 ms plain,
// 250 ms shaped; 8-FSK frame 20 ms; carriage 20 ms; OFDM burst 200 ms.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/arena.h"
#include "common/log.h"
#include "daemon/receiver/decode_job.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/modem/fsk8.h"
#include "daemon/modem/preamble.h"
#include "daemon/tx/tx_bulk_encode.h"
#include "daemon/tx/tx_fzevra.h"
#include "daemon/tx/tx_shape.h"
#include "tests/support/test_bytes.h"

namespace {

// The function-local static runs its initialiser on the first call only, so the log is set up once
// even though the library calls a benchmark function several times while it settles the iteration
// count.
void quiet_log() {
    static bool done = [] {
        log_init(0);
        log_set_stdout_suppressed(true);
        return true;
    }();
    (void)done;
}

// Shared body of the plain and shaped runs. Opening the encoder and choosing the shaping happen
// before the loop, so only bulk_encoder_frame is timed; each round renders frame 0 again into the
// same buffer.
void bulk_frame(benchmark::State &state, bool shaped) {
    arena *a = arena_create(8 << 20);
    auto payload = test_random_bytes(1000, 1);
    bulk_plan plan{};
    plan.frame_count = 1;
    // The 1000-byte payload is longer than the 900 bytes this frame covers from offset 0, so the
    // frame is not cut short by the payload's end.
    plan.frames[0] = {.rung = 1, .offset = 0, .capacity = 900};
    bulk_encoder *e = nullptr;
    if (bulk_encoder_open(&plan, payload.data(), payload.size(), a, &e) != 0)
        state.SkipWithError("open failed");
    bulk_encoder_set_shaping(e, shaped ? 1 : 0);
    std::vector<float> out(BULK_FRAME_SAMPLES);
    for (auto _ : state) {
        if (bulk_encoder_frame(e, 0, out.data()) != 0) state.SkipWithError("frame failed");
        benchmark::DoNotOptimize(out.data());
    }
    arena_destroy(a);
}

void BM_BulkFrameUnshaped(benchmark::State &state) { bulk_frame(state, false); }
void BM_BulkFrameShaped(benchmark::State &state) { bulk_frame(state, true); }

// An emergency frame as the encoder airs it: the chirp, then 186 coded bits on the 8 tones, real
// parts, peak-normalised.
void BM_Fsk8Frame(benchmark::State &state) {
    arena *a = arena_create(8 << 20);
    auto bits = test_random_bits(186, 2);
    fsk_params fp;
    // The parameters are set up with the arena, which therefore stays alive until the loop is
    // over.
    nb8fsk_params_init(&fp, 12000.0f, a, bits.size());
    const size_t body = fsk_modulated_len(&fp, bits.size());
    std::vector<cf32> iq(EMERGENCY_SYNC_SAMPLES + body);
    std::vector<float> out(iq.size());
    for (auto _ : state) {
        size_t n = preamble_generate_complete(0, iq.data(), EMERGENCY_SYNC_SAMPLES);
        // n is the chirp's length here, so the tones start right behind it and the modulator is
        // given just the room that is left.
        n += fsk_modulate(bits.data(), bits.size(), iq.data() + n, iq.size() - n, &fp);
        // Refilled from iq every round, so the shaping below starts from fresh samples and not
        // from its own last output.
        for (size_t i = 0; i < n; i++) out[i] = iq[i].re;
        tx_shape_frame(0, 0.0f, 0.0f, out.data(), n, nullptr);
        benchmark::DoNotOptimize(out.data());
    }
    arena_destroy(a);
}

void BM_FzevraCarriage16(benchmark::State &state) {
    quiet_log();
    // The plan stays selected after this function returns, hence the switch back to 0 at the end.
    channel_plan_select(1);
    arena *a = arena_create(4 << 20);
    auto bytes = test_random_bytes(16 * TX_AIR_LEN, 3);
    // Views the flat bytes as 16 rows; frame i starts at byte i * TX_AIR_LEN.
    const auto *frames = reinterpret_cast<const uint8_t(*)[TX_AIR_LEN]>(bytes.data());
    for (auto _ : state) {
        float *out = nullptr;
        size_t n = 0;
        if (render_fzevra_chain(RX_LANE_ANNOUNCE_0, frames, 16, false, a, &out, &n) != 0)
            state.SkipWithError("render failed");
        benchmark::DoNotOptimize(out);
        // Each render hands back a heap buffer that the caller frees. The arena is reset as well,
        // so its 4 MiB need to hold one render's use and not the sum of all rounds.
        std::free(out);
        arena_reset(a);
    }
    channel_plan_select(0);
    arena_destroy(a);
}

void BM_FzevraOfdmBurst5(benchmark::State &state) {
    quiet_log();
    channel_plan_select(1);
    arena *a = arena_create(8 << 20);
    auto payload = test_random_bytes(5 * 603, 4);
    tx_transmission tx{};
    tx.identity_air[0] = 0x00;
    tx.opener_air[0] = 0x21;
    // Only the pointer is stored, so the payload vector must outlive the loop.
    tx.payload = payload.data();
    tx.payload_len = (uint32_t)payload.size();
    tx.plan.frame_count = 5;
    // Offsets run 0, 603, 1206, 1809, 2412; the last frame ends at 3015, exactly payload_len.
    for (uint32_t i = 0; i < 5; i++) tx.plan.frames[i] = {.rung = 0, .offset = i * 603, .capacity = 603};
    for (auto _ : state) {
        float *out = nullptr;
        size_t n = 0;
        if (render_fzevra_bulk_burst(&tx, RX_LANE_ANNOUNCE_0, a, &out, &n) != 0)
            state.SkipWithError("render failed");
        benchmark::DoNotOptimize(out);
        std::free(out);
        arena_reset(a);
    }
    channel_plan_select(0);
    arena_destroy(a);
}

}  // namespace

BENCHMARK(BM_BulkFrameUnshaped)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BulkFrameShaped)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fsk8Frame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FzevraCarriage16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FzevraOfdmBurst5)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
