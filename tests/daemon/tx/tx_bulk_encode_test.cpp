// Bulk burst encoder: plan checks, the fixed frame length, order-independent frames, the lead-in,
// and frames that the bulk receiver chain (sync, demodulation, FEC chain) decodes back to the payload.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/arena.h"
#include "daemon/dsp/fec_chain.h"
#include "daemon/modem/ofdm.h"
#include "daemon/tx/tx_bulk_encode.h"
#include "tests/support/test_bytes.h"

namespace {

// A plan of frames at the given rungs, each carrying `fill` bytes of its rung's capacity.
bulk_plan plan_of(const std::vector<int> &rungs, uint32_t fill = 500) {
    bulk_plan p{};
    uint32_t off = 0;
    for (int r : rungs) {
        // Frames lie back to back in the payload: rungs {0, 1} at fill 500 give offsets 0 and 500
        // and a total of 1000. Tests that need uneven frames patch offset and capacity afterwards.
        p.frames[p.frame_count++] = {.rung = r, .offset = off, .capacity = fill};
        off += fill;
    }
    p.total = off;
    p.top_rung = 2;
    return p;
}

// The encoder and the receive chain get separate arenas because decode() resets its own on entry.
// Sharing one would wipe an encoder that is still open between frames.
struct BulkEncoder : ::testing::Test {
    arena *a = arena_create(1 << 22);
    arena *rx_arena = arena_create(1 << 22);
    ~BulkEncoder() override {
        arena_destroy(a);
        arena_destroy(rx_arena);
    }

    // The bulk receive chain over audio holding one frame somewhere after its start.
    std::vector<uint8_t> decode(const std::vector<float> &audio, int rung) {
        arena_reset(rx_arena);
        ofdm_params rx = ofdm_params_init(12000.0f, 50.0f, 28, rx_arena);
        ofdm_enable_bit_interleaver(&rx, 9744);
        size_t m = std::min<size_t>(audio.size(), rx.burst_fft_len);
        std::vector<cf32> sig(m);
        // The audio is real, so the imaginary part starts at zero and the analytic filter below
        // works on the complex signal in place. Sync, shift and demodulation then all use that
        // same buffer.
        for (size_t i = 0; i < m; i++) sig[i] = {audio[i], 0.0f};
        ofdm_analytic_filter(sig.data(), m, &rx);
        ofdm_sync_result sync{};
        ofdm_sync_detect(&sync, sig.data(), m, &rx);
        if (!sync.found) return {};
        // The frequency offset found by sync is removed before demodulation; data_start stays
        // valid because the shift leaves sample positions alone.
        ofdm_shift_down(sig.data(), m, sync.freq_offset_hz, 12000.0f);
        m = std::min<size_t>(m, sync.data_start + 71456 + 100);  // the frame's symbols and no more
        std::vector<float> soft(rx.block_bits + 64);
        size_t n = 0;
        rx.noise_ema_valid = 0;
        ofdm_demodulate(sig.data(), m, sync.data_start, soft.data(), soft.size(), &n, &rx);
        // Less than one whole codeword of soft bits cannot go to the FEC chain, so this counts as
        // a failed decode.
        if (n < FEC_CODEWORD_BITS) return {};
        std::vector<int8_t> q(n);
        for (size_t i = 0; i < n; i++) q[i] = (int8_t)std::lrint(soft[i]);
        fec_chain *chain = fec_chain_create(rung, rx_arena);
        byte_array back{};
        fec_decode_result dr{};
        // An empty vector is the failure result at every stage, so callers must check the size
        // before they compare bytes.
        if (!fec_chain_decode_q(chain, q.data(), q.size(), &back, &dr) || !dr.converged) return {};
        // The bytes are copied out so that the result does not depend on rx_arena, which the next
        // decode() resets.
        return std::vector<uint8_t>(back.data, back.data + back.length);
    }
};

TEST_F(BulkEncoder, OpenRefusesBadPlans) {
    auto payload = test_random_bytes(3000, 1);
    bulk_encoder *e = nullptr;
    bulk_plan ok = plan_of({0, 1});
    EXPECT_EQ(bulk_encoder_open(&ok, payload.data(), payload.size(), a, &e), 0);
    EXPECT_NE(e, nullptr);

    bulk_plan none = plan_of({});
    EXPECT_EQ(bulk_encoder_open(&none, payload.data(), payload.size(), a, &e), -1);
    // The handle still held the encoder from the successful open above, so this shows that a
    // refused open clears it.
    EXPECT_EQ(e, nullptr);
    // 64 one-byte frames are the largest count accepted, with offsets running from 0 to 63.
    bulk_plan big = plan_of(std::vector<int>(64, 0), 1);
    big.frames[64 - 1].capacity = 1;
    EXPECT_EQ(bulk_encoder_open(&big, payload.data(), payload.size(), a, &e), 0);
    big.frame_count = 65;  // one more than a burst can carry
    EXPECT_EQ(bulk_encoder_open(&big, payload.data(), payload.size(), a, &e), -1);
    bulk_plan past = plan_of({0, 0}, 1500);
    // The second frame starts at 1500, so it ends at 3001 against a payload of 3000 bytes.
    past.frames[1].capacity = 1501;  // the last frame runs one byte past the payload
    EXPECT_EQ(bulk_encoder_open(&past, payload.data(), payload.size(), a, &e), -1);
    bulk_plan bad_rung = plan_of({0, 3});
    // An unknown rung has its own code, -2, apart from the -1 of the other refusals. The plan's
    // 1000 bytes fit the payload, so the rung is the only cause.
    EXPECT_EQ(bulk_encoder_open(&bad_rung, payload.data(), payload.size(), a, &e), -2);
    EXPECT_EQ(bulk_encoder_open(&ok, nullptr, 100, a, &e), -1);
    EXPECT_EQ(bulk_encoder_open(&ok, payload.data(), payload.size(), nullptr, &e), -1);
    EXPECT_EQ(bulk_encoder_open(nullptr, payload.data(), payload.size(), a, &e), -1);
}

TEST_F(BulkEncoder, FrameIsTheSameInAnyOrder) {
    auto payload = test_random_bytes(2500, 2);
    bulk_plan plan = plan_of({0, 1, 2, 0, 1});
    std::vector<float> alone(BULK_FRAME_SAMPLES), after(BULK_FRAME_SAMPLES), other(BULK_FRAME_SAMPLES);
    bulk_encoder *e = nullptr;
    ASSERT_EQ(bulk_encoder_open(&plan, payload.data(), payload.size(), a, &e), 0);
    // Frame 3 is rendered first on a fresh encoder, then again after frames 0 to 2. The exact
    // float comparison below fails if any state leaks from one frame into the next.
    ASSERT_EQ(bulk_encoder_frame(e, 3, alone.data()), 0);
    // Taken after the first render, so anything allocated once on first use is not counted as
    // growth.
    const uint64_t used = arena_used(a);
    for (uint32_t i = 0; i < 3; i++) ASSERT_EQ(bulk_encoder_frame(e, i, other.data()), 0);
    ASSERT_EQ(bulk_encoder_frame(e, 3, after.data()), 0);
    EXPECT_EQ(alone, after);
    EXPECT_EQ(arena_used(a), used);  // constant memory however many frames
    // The plan has five frames, so index 5 is the first one out of range.
    EXPECT_EQ(bulk_encoder_frame(e, 5, other.data()), -1);
    EXPECT_EQ(bulk_encoder_frame(e, 0, nullptr), -1);
}

TEST_F(BulkEncoder, ShapedFramesDecodeAtEveryRung) {
    auto payload = test_random_bytes(3000, 3);
    bulk_plan plan = plan_of({0, 1, 2}, 600);
    plan.frames[1].capacity = 900;
    // Frame 1 now runs from 600 to 1500, so frame 2 has to move from 1200 to 1500 to stay
    // adjacent. It ends at 2500, exactly the length passed to open.
    plan.frames[2].offset = 1500;
    plan.frames[2].capacity = 1000;
    bulk_encoder *e = nullptr;
    ASSERT_EQ(bulk_encoder_open(&plan, payload.data(), 2500, a, &e), 0);
    bulk_encoder_set_shaping(e, 1);
    for (uint32_t i = 0; i < 3; i++) {
        // 3000 samples of silence on each side make sync find the frame instead of relying on it
        // starting at sample 0.
        std::vector<float> audio(3000 + BULK_FRAME_SAMPLES + 3000, 0.0f);
        ASSERT_EQ(bulk_encoder_frame(e, i, audio.data() + 3000), 0);
        float peak = 0;
        for (float v : audio) peak = std::max(peak, std::fabs(v));
        EXPECT_GT(peak, 0.8f) << i;
        EXPECT_LT(peak, 1.2f) << i;
        auto back = decode(audio, plan.frames[i].rung);
        const auto &f = plan.frames[i];
        // This must be a fatal check: a failed decode returns no bytes, and std::equal over an
        // empty range would pass.
        ASSERT_EQ(back.size(), f.capacity) << i;
        EXPECT_TRUE(std::equal(back.begin(), back.end(), payload.begin() + f.offset)) << i;
    }
}

TEST_F(BulkEncoder, UnshapedBurstDecodesAndEmptyFrameRenders) {
    auto payload = test_random_bytes(700, 4);
    bulk_plan plan = plan_of({0, 0}, 600);
    plan.frames[1] = {.rung = 0, .offset = 600, .capacity = 0};  // an empty frame: an empty block
    bulk_burst b{};
    ASSERT_EQ(bulk_encode_burst(&plan, payload.data(), payload.size(), a, &b), 0);
    // The empty frame still takes a full frame length, so frame positions depend on the index
    // alone and not on the capacity.
    ASSERT_EQ(b.count, 2u * BULK_FRAME_SAMPLES);
    EXPECT_EQ(b.stride, (size_t)BULK_FRAME_SAMPLES);
    // The slice runs 2000 samples into the second frame, so the decoder has to stop at the end of
    // the first one.
    std::vector<float> first(b.samples, b.samples + BULK_FRAME_SAMPLES + 2000);
    first.insert(first.begin(), 2000, 0.0f);
    auto back = decode(first, 0);
    EXPECT_EQ(back, std::vector<uint8_t>(payload.begin(), payload.begin() + 600));
    bulk_burst_free(&b);
    EXPECT_EQ(b.samples, nullptr);
    EXPECT_EQ(b.count, 0u);
}

TEST_F(BulkEncoder, LeadInIsTheSameBeforeOrAfterFrameZero) {
    auto payload = test_random_bytes(1200, 5);
    bulk_plan plan = plan_of({1, 1});
    bulk_encoder *e = nullptr;
    ASSERT_EQ(bulk_encoder_open(&plan, payload.data(), payload.size(), a, &e), 0);
    bulk_encoder_set_shaping(e, 1);
    // The different starting values, 0 and 0.25, show that the lead-in is added to the buffer and
    // does not overwrite it.
    std::vector<float> early(BULK_LEAD_IN_SAMPLES, 0.0f), late(BULK_LEAD_IN_SAMPLES, 0.25f);
    ASSERT_EQ(bulk_encoder_lead_in(e, early.data()), 0);
    std::vector<float> frame(BULK_FRAME_SAMPLES);
    ASSERT_EQ(bulk_encoder_frame(e, 0, frame.data()), 0);
    ASSERT_EQ(bulk_encoder_lead_in(e, late.data()), 0);  // added to what is there
    float energy = 0;
    for (size_t i = 0; i < early.size(); i++) {
        ASSERT_FLOAT_EQ(late[i], early[i] + 0.25f) << i;
        energy += early[i] * early[i];
    }
    EXPECT_GT(energy, 0.0f);  // the filtered frame's leading edge
    // The edge grows toward the frame.
    float head = 0, tail = 0;
    // Compares samples 0 to 255 with samples 1023 down to 768, so the lead-in has to be at least
    // 1024 samples long.
    for (size_t i = 0; i < 256; i++) head += std::fabs(early[i]), tail += std::fabs(early[1023 - i]);
    EXPECT_LT(head, tail);

    bulk_encoder_set_shaping(e, 0);
    std::vector<float> plain(BULK_LEAD_IN_SAMPLES, 0.0f);
    ASSERT_EQ(bulk_encoder_lead_in(e, plain.data()), 0);
    // The lead-in follows the shaping setting at the time of the call, even on an encoder that has
    // already rendered.
    EXPECT_NE(plain, early);
    EXPECT_EQ(bulk_encoder_lead_in(nullptr, plain.data()), -1);
}

TEST_F(BulkEncoder, EncodeIntoRefusesShortRoom) {
    auto payload = test_random_bytes(1000, 6);
    bulk_plan plan = plan_of({0, 0}, 500);
    // The buffer is one sample short of two frames. The 7.0 fill marks untouched samples, so a
    // refusal that had already written part of the burst would show.
    std::vector<float> out(2 * BULK_FRAME_SAMPLES - 1, 7.0f);
    EXPECT_EQ(bulk_encode_into(&plan, payload.data(), payload.size(), a, out.data(), out.size()), -1);
    for (float v : out) ASSERT_EQ(v, 7.0f);
    // Resizing keeps the existing samples and adds one more, which makes the room exactly enough.
    out.resize(2 * BULK_FRAME_SAMPLES, 7.0f);
    EXPECT_EQ(bulk_encode_into(&plan, payload.data(), payload.size(), a, out.data(), out.size()), 0);
    // This sample lies inside the second frame, so the marker's absence shows that rendering went
    // past the first.
    EXPECT_NE(out[BULK_FRAME_SAMPLES + 500], 7.0f);
}

}  // namespace
