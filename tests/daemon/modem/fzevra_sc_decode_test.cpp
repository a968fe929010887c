// FZevra single-carrier bursts rendered, passed through the channel simulator and decoded.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "common/arena.h"
#include "daemon/dsp/interleaver.h"
#include "daemon/modem/fzevra_sc.h"
#include "daemon/modem/fzevra_sc_internal.h"
#include "daemon/modem/psk.h"
#include "tests/support/channel_sim.h"
#include "tests/support/fzevra_sc_phase.h"

namespace {

// Bursts of random 11-byte blocks are rendered to audio, optionally put through the simulated
// channel, stripped of their sync and decoded again, and the blocks, flags and counts are compared
// with what went in. Samples pass from render through through_channel and after_sync into the
// fzevra_carriage_decode calls, which also need the carrier phase at the first slot sample. That
// phase is computed when the carrier is exact and measured from the sync when an offset has turned
// it. The fixture's arena is the scratch memory shared by rendering and decoding, and several
// tests check that decoding leaves nothing allocated in it.
constexpr fzevra_render_params kParams = {12000.0f, 1200.0f, 1500.0f, 0.0f};
constexpr size_t kSync = 802, kSlot = 3402;

// Each block takes 11 bytes, so k = 3 gives 33. A fixed seed gives the same bytes on every run,
// which keeps a failing case repeatable.
std::vector<uint8_t> random_blocks(size_t k, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> b(k * 11);
    for (auto &x : b) x = (uint8_t)rng();
    return b;
}

// Carrier phase of the transmitter's oscillator at the first slot sample (no lead-in).
float first_slot_phase() { return (float)std::fmod(kSync * 2 * M_PI * 1500.0 / 12000.0, 2 * M_PI); }

// The receiver's phase estimate at the sync of a burst rendered without lead-in.
float measured_slot_phase(const std::vector<float> &rx) {
    std::vector<cf32> tpl(kSync);
    EXPECT_EQ(fzevra_sync_generate(&kParams, tpl.data(), tpl.size()), kSync);
    return fzevra_sc_measured_slot_phase(rx.data(), tpl.data(), kSync, kParams.carrier_hz,
                                         kParams.sample_rate);
}

std::vector<float> through_channel(const std::vector<float> &audio, chansim_params cp) {
    // The length is that of a 16-block burst, 802 + 6 * 3402 = 21214 samples, without the 400 zero
    // samples that render appends. Callers must therefore pass 16-block audio; another block count
    // would put burst_end in the wrong place. cp is taken by value, so the caller's copy keeps its
    // own burst_end.
    cp.burst_end = fzevra_carriage_render_samples(16, &kParams);
    std::vector<float> rx(chansim_output_len(&cp, audio.size()));
    EXPECT_GT(chansim_apply(&cp, audio.data(), audio.size(), rx.data(), rx.size()), 0u);
    return rx;
}

// The samples after the sync as complex input, with some trailing room.
std::vector<cf32> after_sync(const std::vector<float> &audio, size_t sync_end) {
    std::vector<cf32> in;
    for (size_t i = sync_end; i < audio.size(); i++) in.push_back({audio[i], 0.0f});
    return in;
}

struct FzevraScDecode : ::testing::Test {
    arena *a = arena_create(1 << 20);
    ~FzevraScDecode() override { arena_destroy(a); }

    std::vector<float> render(const std::vector<uint8_t> &blocks, bool emergency = false) {
        const size_t k = blocks.size() / 11;
        // The 400 spare zeros leave room behind the last slot, so that the decoder's input does
        // not stop exactly at the burst's end.
        std::vector<float> out(fzevra_carriage_render_samples(k, &kParams) + 400, 0.0f);
        size_t n = emergency ? fzevra_carriage_render_emergency(blocks.data(), k, &kParams, out.data(),
                                                                out.size(), a)
                             : fzevra_carriage_render(blocks.data(), k, &kParams, out.data(), out.size(), a);
        EXPECT_GT(n, 0u);
        // Resetting here drops what the renderer allocated, so the later arena_used checks see the
        // decoder's use alone. The audio survives because it lives in a vector.
        arena_reset(a);
        return out;
    }
};

TEST_F(FzevraScDecode, CleanBurstsOfEveryLength) {
    for (size_t k = 1; k <= 16; k++) {
        auto blocks = random_blocks(k, (uint32_t)k);
        auto in = after_sync(render(blocks), kSync);
        std::vector<uint8_t> out(16 * 11);
        // The start value 9 is neither of the two flag values, so the check for 0 below shows that
        // the decoder wrote the flag.
        uint8_t emergency = 9;
        uint64_t slots = 0;
        float snr = 0;
        ASSERT_EQ(fzevra_carriage_decode_burst_k(in.data(), in.size(), &kParams, first_slot_phase(),
                                                 out.data(), 16, a, &emergency, &slots, &snr),
                  k);
        EXPECT_EQ(0, std::memcmp(out.data(), blocks.data(), k * 11)) << k;
        EXPECT_EQ(emergency, 0);
        // Three blocks fill a slot and a partly filled slot counts whole: k = 3 gives 1, k = 4
        // gives 2 and k = 16 gives 6.
        EXPECT_EQ(slots, (k + 2) / 3);
        // A noiseless burst reports exactly 20 dB, the ceiling of the estimate.
        // OffsetAndClockError relies on the same ceiling when it compares a 30 dB channel with
        // min(30, 20).
        EXPECT_EQ(snr, 20.0f);
        EXPECT_EQ(arena_used(a), 0u);
        EXPECT_EQ(fzevra_carriage_decode_burst_fixed(in.data(), in.size(), &kParams, first_slot_phase(),
                                                     out.data(), 16, a),
                  k);
    }
}

TEST_F(FzevraScDecode, EmergencyBursts) {
    for (size_t k = 1; k <= 3; k++) {
        auto blocks = random_blocks(k, 100 + (uint32_t)k);
        auto in = after_sync(render(blocks, true), kSync);
        std::vector<uint8_t> out(16 * 11);
        uint8_t emergency = 0;
        uint64_t slots = 0;
        ASSERT_EQ(fzevra_carriage_decode_burst_k(in.data(), in.size(), &kParams, first_slot_phase(),
                                                 out.data(), 16, a, &emergency, &slots, nullptr),
                  k);
        EXPECT_EQ(0, std::memcmp(out.data(), blocks.data(), k * 11));
        EXPECT_EQ(emergency, 1);
        EXPECT_EQ(slots, 1u);
        // Only the entry points that can report the kind accept an emergency burst. This call and
        // the two without a kind output refuse it, with 0 from the burst decoders and -1 from the
        // codeword decoder, so a caller cannot mistake it for a normal one.
        EXPECT_EQ(fzevra_carriage_decode_burst(in.data(), in.size(), &kParams, first_slot_phase(), out.data(),
                                               16, a),
                  0u);
        EXPECT_EQ(fzevra_carriage_decode_burst_fixed(in.data(), in.size(), &kParams, first_slot_phase(),
                                                     out.data(), 16, a),
                  0u);
        bool em = false;
        EXPECT_EQ(fzevra_carriage_decode_codeword_kind(in.data(), in.size(), &kParams, first_slot_phase(),
                                                       out.data(), a, &em),
                  (int)k);
        EXPECT_TRUE(em);
        EXPECT_EQ(fzevra_carriage_decode_codeword(in.data(), in.size(), &kParams, first_slot_phase(),
                                                  out.data(), a),
                  -1);
    }
}

TEST_F(FzevraScDecode, CapacityStopsTheDecode) {
    auto blocks = random_blocks(9, 7);
    auto in = after_sync(render(blocks), kSync);
    // Room for four blocks plus one guard byte. The first slot yields three blocks and the second
    // must be cut to one, so byte 44 has to keep its 0xEE.
    std::vector<uint8_t> out(4 * 11 + 1, 0xEE);
    uint64_t slots = 0;
    EXPECT_EQ(fzevra_carriage_decode_burst_k(in.data(), in.size(), &kParams, first_slot_phase(), out.data(),
                                             4, a, nullptr, &slots, nullptr),
              4u);
    EXPECT_EQ(0, std::memcmp(out.data(), blocks.data(), 44));
    EXPECT_EQ(out[44], 0xEE);
    // The slot count describes the whole burst, 9 blocks in 3 slots, even though the decode
    // stopped in the second slot when the output was full.
    EXPECT_EQ(slots, 3u);
    EXPECT_EQ(fzevra_carriage_decode_burst_fixed(in.data(), in.size(), &kParams, first_slot_phase(),
                                                 out.data(), 4, a),
              4u);
    EXPECT_EQ(
        fzevra_carriage_decode_burst(in.data(), in.size(), &kParams, first_slot_phase(), out.data(), 0, a),
        0u);
}

TEST_F(FzevraScDecode, PeekReadsTheSlotCount) {
    auto in = after_sync(render(random_blocks(7, 3)), kSync);
    uint64_t slots = 0;
    EXPECT_TRUE(fzevra_carriage_peek_burst_k(in.data(), in.size(), &kParams, first_slot_phase(), a, &slots));
    EXPECT_EQ(slots, 3u);
    // One sample short of a full slot is too little to peek at, since the count byte is read out
    // of a whole codeword.
    EXPECT_FALSE(fzevra_carriage_peek_burst_k(in.data(), kSlot - 1, &kParams, first_slot_phase(), a, &slots));
    uint8_t out[33];
    // A single codeword returns its own blocks, not the burst's: the first slot of seven blocks is
    // full and gives 3.
    EXPECT_EQ(fzevra_carriage_decode_codeword(in.data(), in.size(), &kParams, first_slot_phase(), out, a), 3);
}

// A codeword built by hand: one bit of its information block flipped before encoding.
std::vector<cf32> codeword_with_info_bit_flipped(size_t bit, arena *a) {
    uint8_t info[FZEVRA_INFO_BITS], cw[FZEVRA_CODE_BITS], coded[FZEVRA_CODE_BITS];
    uint8_t block[11] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    fzevra_sc_info_bits(fzevra_count_byte_pack(1, 1), block, 1, FZEVRA_KIND_NORMAL, info);
    // The flip comes before encoding, so the parity bits agree with the changed information and
    // the error correction has nothing to repair. A rejection can then come only from the checks
    // on the layout.
    info[bit] ^= 1;
    EXPECT_TRUE(fzevra_sc_encode(info, fzevra_sc_interleaver(a), cw, coded));
    psk_params m;
    sc_qpsk_params_init(&m, 1200.0f, a, FZEVRA_CODE_BITS);
    m.carrier_hz = 1500.0f;
    std::vector<cf32> s(kSlot);
    EXPECT_EQ(psk_modulate(coded, FZEVRA_CODE_BITS, s.data(), s.size(), &m), kSlot);
    // Dropping the imaginary part turns the modulator's output into what a receiver gets from real
    // audio. No sync precedes this codeword, so its carrier starts at phase zero and the callers
    // pass 0.0f.
    for (auto &v : s) v.im = 0.0f;
    arena_reset(a);
    return s;
}

TEST_F(FzevraScDecode, CodewordsThatBreakTheLayoutAreRejected) {
    // Bits of the count byte are laid out highest first, so information bit 3 is byte bit 4 and
    // bit 5 is byte bit 2. The byte for one slot and one block is 0x21; the two flips make it 0x31
    // and 0x25, which set bits that must stay zero.
    const struct {
        size_t bit;
        const char *what;
    } rows[] = {
        {300, "fill bit"},       {323, "last fill bit"},  {280, "kind word"},
        {3, "count byte bit 4"}, {5, "count byte bit 2"},
    };
    uint8_t out[33];
    auto good = codeword_with_info_bit_flipped(100, a);  // a block bit: still a valid codeword
    EXPECT_EQ(fzevra_carriage_decode_codeword(good.data(), good.size(), &kParams, 0.0f, out, a), 1);
    for (const auto &r : rows) {
        auto s = codeword_with_info_bit_flipped(r.bit, a);
        EXPECT_EQ(fzevra_carriage_decode_codeword(s.data(), s.size(), &kParams, 0.0f, out, a), -1) << r.what;
        EXPECT_EQ(fzevra_carriage_decode_burst(s.data(), s.size(), &kParams, 0.0f, out, 3, a), 0u) << r.what;
    }
}

struct ChannelCase {
    double freq_hz, ppm, snr_db;
    uint64_t seed;
};

TEST_F(FzevraScDecode, OffsetAndClockError) {
    // Over the 21214 samples of a burst, 200 ppm shifts the timing by about 4.2 samples, nearly
    // half of a 10-sample symbol, so timing has to be followed from slot to slot. An offset of 5
    // Hz turns the carrier by about 1.4 turns within each slot.
    const ChannelCase rows[] = {{0.0, 0.0, 6.0, 1},  {0.0, 200.0, 30.0, 2}, {0.0, -200.0, 30.0, 3},
                                {5.0, 0.0, 30.0, 4}, {-5.0, 0.0, 30.0, 5},  {5.0, 0.0, 10.0, 1}};
    for (const auto &r : rows) {
        auto blocks = random_blocks(16, (uint32_t)r.seed);
        auto audio = render(blocks);
        chansim_params cp;
        cp.seed = r.seed;
        cp.snr_db = r.snr_db;
        cp.freq_offset_hz = r.freq_hz;
        cp.clock_ppm = r.ppm;
        auto rx = through_channel(audio, cp);
        auto in = after_sync(rx, kSync);
        std::vector<uint8_t> out(16 * 11);
        float snr = NAN;
        // The phase is measured because 5 Hz adds a third of a turn over the 802 sync samples (5 *
        // 802 / 12000 = 0.33), and the computed phase would be wrong by that much.
        EXPECT_EQ(fzevra_carriage_decode_burst_k(in.data(), in.size(), &kParams, measured_slot_phase(rx),
                                                 out.data(), 16, a, nullptr, nullptr, &snr),
                  16u)
            << r.freq_hz << " " << r.ppm;
        EXPECT_EQ(0, std::memcmp(out.data(), blocks.data(), 16 * 11));
        EXPECT_NEAR(snr, std::min(r.snr_db, 20.0), 1.5);
    }
}

// A carrier a few hertz off together with a clock error, at modest SNRs: every codeword of every burst.
// The loops cannot pull the offset in from rest, and what they end a codeword on is too rough to start
// the next from (a quarter turn wrong now and then, on the later codewords); each codeword after the
// first starts from the carrier and timing its predecessor's known symbols show.
TEST_F(FzevraScDecode, OffsetWithClockErrorDecodesEveryCodeword) {
    for (double snr_db : {6.0, 3.0}) {
        int bursts = 0, whole = 0;
        for (double freq_hz : {5.0, -5.0}) {
            for (double ppm : {200.0, -200.0}) {
                for (uint64_t seed = 1; seed <= 3; seed++) {
                    // Each seed and sign combination gets its own data: the signs add 0 to 3 while
                    // the seed moves in steps of 11, so no two sums meet. The noise seeds are 301
                    // to 303 at 6 dB and 351 to 353 at 3 dB, repeated across the four sign
                    // combinations.
                    auto blocks = random_blocks(16, (uint32_t)(seed * 11 + (freq_hz > 0) * 2 + (ppm > 0)));
                    chansim_params cp;
                    cp.seed = 300 + seed + (snr_db < 6.0) * 50;
                    cp.snr_db = snr_db;
                    cp.freq_offset_hz = freq_hz;
                    cp.clock_ppm = ppm;
                    auto rx = through_channel(render(blocks), cp);
                    auto in = after_sync(rx, kSync);
                    std::vector<uint8_t> out(16 * 11);
                    size_t n = fzevra_carriage_decode_burst_k(in.data(), in.size(), &kParams,
                                                              measured_slot_phase(rx), out.data(), 16, a,
                                                              nullptr, nullptr, nullptr);
                    bursts++;
                    const bool ok = n == 16 && std::memcmp(out.data(), blocks.data(), 16 * 11) == 0;
                    whole += ok;
                    EXPECT_TRUE(ok) << snr_db << " dB, " << freq_hz << " Hz, " << ppm << " ppm, seed " << seed
                                    << ": " << n << " blocks";
                }
            }
        }
        EXPECT_EQ(whole, bursts) << snr_db << " dB";
    }
}

TEST_F(FzevraScDecode, SnrEstimateFollowsTheChannel) {
    auto blocks = random_blocks(16, 42);
    auto audio = render(blocks);
    // The levels stay below the 20 dB ceiling, where the estimate can still follow the channel. At
    // the low end only some decoded blocks are required, not the whole burst.
    for (double snr_db : {3.0, 6.0, 9.0, 12.0, 15.0}) {
        chansim_params cp;
        cp.seed = 9;
        cp.snr_db = snr_db;
        auto rx = through_channel(audio, cp);
        auto in = after_sync(rx, kSync);
        std::vector<uint8_t> out(16 * 11);
        float snr = NAN;
        size_t n = fzevra_carriage_decode_burst_k(in.data(), in.size(), &kParams, first_slot_phase(),
                                                  out.data(), 16, a, nullptr, nullptr, &snr);
        EXPECT_GT(n, 0u) << snr_db;
        EXPECT_GE(snr, -5.0f);
        EXPECT_NEAR(snr, snr_db, 1.5) << snr_db;
    }
}

TEST_F(FzevraScDecode, HostileAudioDecodesNothing) {
    const float rows[] = {NAN, INFINITY, -INFINITY, 1e30f, 0.0f};
    for (float v : rows) {
        // 21000 samples exceed the 20412 of six slots, so a shortage of input cannot be the reason
        // for the empty result. Squaring 1e30 overflows a float to infinity, which makes that row
        // reach non-finite sums from finite samples.
        std::vector<cf32> in(21000, cf32{v, 0.0f});
        for (size_t i = 0; i < in.size(); i += 7) in[i].re = 0.5f;  // mixed with ordinary samples
        std::vector<uint8_t> out(16 * 11);
        uint8_t em = 9;
        uint64_t slots = 9;
        float snr = 0;
        EXPECT_EQ(fzevra_carriage_decode_burst_k(in.data(), in.size(), &kParams, 0.3f, out.data(), 16, a, &em,
                                                 &slots, &snr),
                  0u)
            << v;
        // Failure still writes the outputs: flag and slot count go from 9 to 0 and the SNR becomes
        // NaN, so a caller never reads values left from an earlier burst.
        EXPECT_EQ(em, 0);
        EXPECT_EQ(slots, 0u);
        EXPECT_TRUE(std::isnan(snr));
        EXPECT_EQ(fzevra_carriage_decode_burst_fixed(in.data(), in.size(), &kParams, 0.3f, out.data(), 16, a),
                  0u);
        EXPECT_FALSE(fzevra_carriage_peek_burst_k(in.data(), in.size(), &kParams, 0.3f, a, nullptr));
        EXPECT_EQ(arena_used(a), 0u);
    }
    std::vector<uint8_t> out(33);
    // Null input with a non-zero length is refused in each function's own way: 0 blocks from the
    // burst decoder, -1 from the codeword decoder.
    EXPECT_EQ(fzevra_carriage_decode_burst(nullptr, 100, &kParams, 0, out.data(), 3, a), 0u);
    EXPECT_EQ(fzevra_carriage_decode_codeword(nullptr, 100, &kParams, 0, out.data(), a), -1);
}

}  // namespace
