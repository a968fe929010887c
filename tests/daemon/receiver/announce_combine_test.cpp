// Repeat combining of announce frames with real signals: a frame rendered as the station sends it,
// heard twice through fresh white noise below where one copy decodes (another carrier phase and a
// start some samples off each time), each copy detected as the receiver's detector measures it.
// Pairs whose copies both fail alone mostly decode added together; copies of different frames,
// on other lanes or too old never give a frame.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/arena.h"
#include "daemon/frames/announce.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/modem/psk.h"
#include "daemon/modem/psk_sync.h"
#include "daemon/modem/rx_lane.h"
#include "daemon/receiver/announce_combine.h"
#include "daemon/receiver/announce_rx.h"
#include "tests/support/announce_rx.h"
#include "tests/support/channel_sim.h"

namespace {

constexpr size_t kLead = 3000;
constexpr int32_t kLane = RX_LANE_ANNOUNCE_1;

struct Copy {
    std::vector<float> audio;
    ann_rx_result rx;  // the demodulator's try alone at the start (its sync's phase and offset)
    bool alone = false;
};

// One copy of frame through noise at snr_db, starting shift samples after kLead.
Copy heard_copy(const uint8_t *frame, double snr_db, uint64_t seed, double offset_hz, size_t shift) {
    const float carrier = channel_plan_center_hz(kLane);
    std::vector<float> burst(ANN_BURST_SAMPLES);
    EXPECT_EQ(ann_rx_render(frame, carrier, burst.data()), 0);
    std::vector<float> clean(kLead + shift + burst.size() + kLead, 0.0f);
    std::copy(burst.begin(), burst.end(), clean.begin() + long(kLead + shift));
    chansim_params p;
    p.seed = seed;
    p.snr_db = snr_db;
    p.freq_offset_hz = offset_hz;
    p.phase_rad = 0.7 * double(seed % 9);
    Copy c;
    c.audio.resize(chansim_output_len(&p, clean.size()));
    chansim_apply(&p, clean.data(), clean.size(), c.audio.data(), c.audio.size());
    c.alone = ann_rx_decode_at(c.audio.data(), c.audio.size(), carrier, long(kLead + shift), &c.rx) &&
              std::memcmp(c.rx.frame, frame, ANNOUNCE_FRAME_LEN) == 0;
    return c;
}

// The combiner's try of a copy detected at its start.
bool observe(anncomb *c, int32_t lane, uint64_t position, const Copy &copy, size_t shift, uint8_t *frame,
             anncomb_result *r) {
    psk_params p;
    ann_rx_params(&p, channel_plan_center_hz(kLane), 0.0f);
    arena *a = arena_create(size_t(8) << 20);
    const bool ok = anncomb_observe(c, &p, a, lane, position, copy.audio.data(), int64_t(copy.audio.size()),
                                    int64_t(kLead + shift), copy.rx.sync_phase, copy.rx.sync_hz, frame, r);
    arena_destroy(a);
    return ok;
}

void frame_of(uint32_t seed, uint8_t *frame) {
    for (int i = 0; i < ANNOUNCE_FRAME_LEN; i++) frame[i] = uint8_t((seed * 2654435761u) >> (i % 4 * 8)) ^ uint8_t(i * 37);
    frame[0] = 0x30;  // a short-burst segment
}

TEST(AnnounceCombine, TwoCopiesThatFailAloneDecodeTogether) {
    int pairs = 0, combined = 0;
    for (uint32_t k = 0; k < 60 && pairs < 16; k++) {
        uint8_t frame[ANNOUNCE_FRAME_LEN];
        frame_of(k + 1, frame);
        const Copy first = heard_copy(frame, -11.0, 100 + 2 * k, 3.0, 0);
        const Copy second = heard_copy(frame, -11.0, 101 + 2 * k, 3.0, 37);
        if (first.alone || second.alone) continue;
        pairs++;
        anncomb *c = anncomb_create();
        ASSERT_NE(c, nullptr);
        uint8_t got[ANNOUNCE_FRAME_LEN] = {};
        anncomb_result r;
        EXPECT_FALSE(observe(c, 1, 1000, first, 0, got, &r));
        if (observe(c, 1, 1000 + 20 * 12000, second, 37, got, &r)) {
            EXPECT_EQ(std::memcmp(got, frame, ANNOUNCE_FRAME_LEN), 0);
            EXPECT_EQ(r.partner, 1000u);
            combined++;
        }
        anncomb_destroy(c);
    }
    std::printf("%d of %d pairs that failed alone decoded combined\n", combined, pairs);
    ASSERT_GE(pairs, 10);
    EXPECT_GE(combined * 10, pairs * 6);
}

// Further down, where two copies together seldom decode, a third sending adds up with both.
TEST(AnnounceCombine, AThirdCopyAddsUpWithBoth) {
    int frames = 0, by_two = 0, by_three = 0;
    for (uint32_t k = 0; k < 16; k++) {
        uint8_t frame[ANNOUNCE_FRAME_LEN];
        frame_of(k + 200, frame);
        anncomb *c = anncomb_create();
        ASSERT_NE(c, nullptr);
        uint8_t got[ANNOUNCE_FRAME_LEN] = {};
        anncomb_result r;
        bool done = false;
        for (int copy = 0; copy < 3 && !done; copy++) {
            const Copy heard = heard_copy(frame, -13.0, 700 + 3 * k + uint64_t(copy), 1.0, size_t(copy) * 11);
            if (heard.alone) break;
            done = observe(c, 1, uint64_t(1000 + copy * 15 * 12000), heard, size_t(copy) * 11, got, &r);
            if (done) {
                EXPECT_EQ(std::memcmp(got, frame, ANNOUNCE_FRAME_LEN), 0);
                (copy == 1 ? by_two : by_three)++;
            }
            if (copy == 2 || done) frames++;
        }
        anncomb_destroy(c);
    }
    std::printf("of %d frames: %d by two copies, %d more by three\n", frames, by_two, by_three);
    EXPECT_GT(by_three, 0);
    EXPECT_GE(by_two + by_three, frames / 2);
}

TEST(AnnounceCombine, DifferentFramesOtherLanesAndOldCopiesGiveNothing) {
    anncomb *c = anncomb_create();
    ASSERT_NE(c, nullptr);
    int kept = 0, wrong = 0;
    for (uint32_t k = 0; k < 16; k++) {
        uint8_t frame[ANNOUNCE_FRAME_LEN];
        frame_of(500 + k, frame);
        const Copy copy = heard_copy(frame, -11.0, 900 + k, -2.0, 0);
        if (copy.alone) continue;
        uint8_t got[ANNOUNCE_FRAME_LEN];
        wrong += observe(c, 1, uint64_t(1000 + k * 12000), copy, 0, got, nullptr);
        kept++;
    }
    EXPECT_GE(kept, 10);
    EXPECT_EQ(wrong, 0);
    // A copy of the last frame heard again on another lane, or after the copies aged out, finds no
    // partner.
    uint8_t frame[ANNOUNCE_FRAME_LEN];
    frame_of(500 + 15, frame);
    const Copy again = heard_copy(frame, -11.0, 4321, -2.0, 0);
    uint8_t got[ANNOUNCE_FRAME_LEN];
    anncomb_result r;
    EXPECT_FALSE(observe(c, 2, 1000 + 30 * 12000, again, 0, got, &r));
    EXPECT_EQ(r.tries, 0);
    EXPECT_FALSE(observe(c, 1, 1000 + 16 * 12000 + uint64_t(ANNCOMB_AGE_LIMIT), again, 0, got, &r));
    EXPECT_EQ(r.tries, 0);
    anncomb_destroy(c);
}

}  // namespace
