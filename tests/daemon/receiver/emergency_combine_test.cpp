// Repeat combining: placement on the frame grid, the group moves of a decoded frame,
// the identity limit, combined decodes of copies too weak alone, and two workers at once.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "daemon/receiver/emergency_combine.h"
#include "tests/support/channel_sim.h"
#include "tests/support/emergency_rx.h"

namespace {

constexpr int64_t P = EMCOMB_FRAME_PERIOD;

struct burst {
    uint8_t f[EMERG_BURST_BYTES] = {};
    int count = 0;
    const uint8_t *frame(int k) const { return f + 11 * k; }
};

burst make_burst(uint8_t seq = 9, uint8_t kind = EMERG_KIND_REAL) {
    emergency_alert a{};
    a.position_source = 1;
    a.lat = 47.5;
    a.lon = 8.25;
    a.nature = 2;
    a.severity = 1;
    burst b;
    EXPECT_GE(emergency_build_burst(&a, "N0AAA BOAT TAKING WATER", "FOUR ON BOARD", seq, kind, b.f, sizeof b.f,
                                    &b.count),
              0);
    return b;
}

bool decodes_alone(const std::vector<float> &m) {
    float llr[EMERG_BITS];
    uint8_t out[11];
    emsoft_llr_from_metrics(m.data(), llr);
    return emsoft_decode_polar(llr, out);
}

struct comb {
    emcomb *c = emcomb_create();
    ~comb() { emcomb_destroy(c); }
};

std::vector<float> flat() { return std::vector<float>(EMERG_METRICS, 0.0f); }

emcomb_observation undecoded(int64_t pos, const std::vector<float> &m, float snr = 1.0f, float off = 0.0f) {
    return emcomb_observation{.position = pos, .offset_hz = off, .snr = snr, .metrics = m.data(), .decoded = false,
                              .frame = nullptr};
}

emcomb_observation decoded(int64_t pos, const uint8_t *frame, const std::vector<float> &m, float off = 0.0f) {
    return emcomb_observation{.position = pos, .offset_hz = off, .snr = 9.0f, .metrics = m.data(), .decoded = true,
                              .frame = frame};
}

TEST(EmergencyCombine, PlacementOnTheFrameGrid) {
    struct row {
        int64_t offset;  // from the first observation
        int groups;      // groups in use afterwards
        int32_t index;   // frame_index reported
    };
    const row rows[] = {
        {P, 1, 1},             // next frame, on the grid
        {2 * P + 2048, 1, 2},  // at the tolerance
        {3 * P + 2049, 2, 0},  // 2049 off the grid: a new group
        {-P, 2, 0},            // a frame before the base, decoded after it: the group moves back
        {-4 * P, 3, 0},        // beyond two frames before the base: a new group
    };
    comb k;
    const std::vector<float> m = flat();
    const int64_t base = 10 * P;
    emcomb_result r;
    const emcomb_observation first = undecoded(base, m);
    EXPECT_FALSE(emcomb_observe(k.c, &first, &r));
    EXPECT_EQ(r.frame_index, 0);
    for (const row &w : rows) {
        const emcomb_observation o = undecoded(base + w.offset, m);
        EXPECT_FALSE(emcomb_observe(k.c, &o, &r));
        EXPECT_EQ(emcomb_pass_count(k.c), w.groups) << w.offset;
        EXPECT_EQ(r.frame_index, w.index) << w.offset;
    }
    emcomb_stats s;
    emcomb_get_stats(k.c, &s);
    EXPECT_EQ(s.observations, 6u);
    EXPECT_EQ(s.groups_opened, 3u);
    emcomb_group g;
    ASSERT_TRUE(emcomb_group_at(k.c, 0, &g));
    EXPECT_EQ(g.base, base - P);
    EXPECT_EQ(g.first, base - P);
    EXPECT_EQ(g.highest, 3);
    EXPECT_TRUE(g.slots[0].present && g.slots[1].present && g.slots[2].present && g.slots[3].present);
}

TEST(EmergencyCombine, ADecodedIndexThreeAtSlotOneMovesTheGroup) {
    comb k;
    const burst b = make_burst();
    ASSERT_GE(b.count, 4);
    const std::vector<float> m0 = emerg_rx_copy_metrics(b.frame(2), 1.0, 1),
                             m1 = emerg_rx_copy_metrics(b.frame(3), 1.0, 2);
    const int64_t base = 20 * P;
    emcomb_result r;
    const emcomb_observation a = undecoded(base, m0, 2.0f);
    emcomb_observe(k.c, &a, &r);
    const emcomb_observation d = decoded(base + P, b.frame(3), m1, 0.7f);
    EXPECT_FALSE(emcomb_observe(k.c, &d, &r));
    EXPECT_EQ(r.frame_index, 3);
    emcomb_group g;
    ASSERT_TRUE(emcomb_group_at(k.c, 0, &g));
    EXPECT_EQ(g.base, base - 2 * P);
    EXPECT_TRUE(g.aligned);
    EXPECT_TRUE(g.identified);
    EXPECT_EQ(g.frame_count, b.count);
    EXPECT_EQ(g.identity, b.frame(0)[1]);
    EXPECT_EQ(g.highest, 3);
    EXPECT_FLOAT_EQ(g.frequency, 0.7f);
    EXPECT_TRUE(g.slots[2].present);  // the stored slot 0 moved up by 2
    EXPECT_FLOAT_EQ(g.slots[2].snr, 2.0f);
    EXPECT_FALSE(g.slots[0].present);
    EXPECT_TRUE(g.slots[3].done);
    // An aligned group refuses a decoded frame whose index disagrees with its slot.
    const emcomb_observation bad = decoded(base, b.frame(1), m1);  // slot 2 of the aligned group
    EXPECT_FALSE(emcomb_observe(k.c, &bad, &r));
    emcomb_stats s;
    emcomb_get_stats(k.c, &s);
    EXPECT_EQ(s.refused, 1u);
}

TEST(EmergencyCombine, AMoveBeforeSampleZeroIsRefused) {
    comb k;
    const burst b = make_burst();
    const std::vector<float> m = flat();
    emcomb_result r;
    const emcomb_observation a = undecoded(100, m);
    emcomb_observe(k.c, &a, &r);
    const emcomb_observation d = decoded(100 + P, b.frame(3), m);
    EXPECT_FALSE(emcomb_observe(k.c, &d, &r));
    emcomb_stats s;
    emcomb_get_stats(k.c, &s);
    EXPECT_EQ(s.refused, 1u);
}

TEST(EmergencyCombine, AFifthGroupOfOneIdentityDropsTheOldest) {
    comb k;
    const burst b = make_burst();
    const std::vector<float> m = flat();
    emcomb_result r;
    for (int rep = 0; rep < 5; rep++) {
        const emcomb_observation d = decoded(int64_t(rep) * (5 * P + 5000), b.frame(0), m);
        emcomb_observe(k.c, &d, &r);
    }
    EXPECT_EQ(emcomb_pass_count(k.c), 4);
    emcomb_group g;
    ASSERT_TRUE(emcomb_group_at(k.c, 0, &g));
    EXPECT_FALSE(g.used);  // the first created went
    emcomb_stats s;
    emcomb_get_stats(k.c, &s);
    EXPECT_EQ(s.groups_opened, 5u);
    EXPECT_EQ(s.groups_dropped, 1u);
}

TEST(EmergencyCombine, GroupsAgeOutAfterThreeHundredSeconds) {
    comb k;
    const std::vector<float> m = flat();
    emcomb_result r;
    const emcomb_observation a = undecoded(1000, m), b = undecoded(1000 + EMCOMB_AGE_LIMIT + 77777, m);
    emcomb_observe(k.c, &a, &r);
    emcomb_observe(k.c, &b, &r);
    EXPECT_EQ(emcomb_pass_count(k.c), 1);
    // A position far behind the newest drops everything.
    const emcomb_observation old = undecoded(10, m);
    emcomb_observe(k.c, &old, &r);
    EXPECT_EQ(emcomb_pass_count(k.c), 1);
    emcomb_stats s;
    emcomb_get_stats(k.c, &s);
    EXPECT_EQ(s.groups_dropped, 2u);
}

// Amplitude where one copy of the test frame rarely decodes; finds copies that fail alone.
constexpr double k_weak = 1.7;  // about 2% of single copies decode, 80% of pairs

TEST(EmergencyCombine, TwoUndecodableCopiesCombineWithPassesTwo) {
    const burst b = make_burst();
    int tried = 0, combined = 0;
    for (uint32_t seed = 1; seed < 400 && tried < 20; seed += 2) {
        float s1 = 0.0f, s2 = 0.0f;
        const std::vector<float> m1 = emerg_rx_copy_metrics(b.frame(1), k_weak, seed, &s1),
                                 m2 = emerg_rx_copy_metrics(b.frame(1), k_weak, seed + 1, &s2);
        if (decodes_alone(m1) || decodes_alone(m2)) continue;
        tried++;
        comb k;
        emcomb_result r;
        const int64_t first = 50 * P + 11;
        const emcomb_observation o1 = undecoded(first + P, m1, s1, 3.0f);
        EXPECT_FALSE(emcomb_observe(k.c, &o1, &r));
        EXPECT_EQ(r.attempts, 0);  // no earlier repetition yet
        // The later repetition, 40 s on, 1.5 Hz away: a group of its own.
        const emcomb_observation o2 = undecoded(first + P + 40 * 12000 + 333, m2, s2, 4.5f);
        if (emcomb_observe(k.c, &o2, &r)) {
            combined++;
            EXPECT_EQ(r.passes, 2);
            EXPECT_FALSE(r.pairwise);
            EXPECT_EQ(r.attempts, 1);
            EXPECT_EQ(0, std::memcmp(r.frame, b.frame(1), 11));
            emcomb_stats s;
            emcomb_get_stats(k.c, &s);
            EXPECT_EQ(s.combined, 1u);
            EXPECT_EQ(s.joint_tries, 1u);
            // A third copy of a known frame is stored but never combined.
            const emcomb_observation o3 = undecoded(first + P + 80 * 12000 + 999, m2, s2 + 1.0f, 4.0f);
            EXPECT_FALSE(emcomb_observe(k.c, &o3, &r));
            EXPECT_EQ(r.attempts, 0);
        }
    }
    ASSERT_GE(tried, 10);
    EXPECT_GE(combined, tried / 2) << combined << " of " << tried;
}

// Weak copies of frames 0 to 2 from two passes (metrics and snr); false when any decodes alone.
bool weak_passes(const burst &b, uint32_t seed, std::vector<float> (&m)[2][3], float (&snr)[2][3]) {
    bool alone = false;
    for (int pass = 0; pass < 2; pass++)
        for (int f = 0; f < 3; f++) {
            m[pass][f] =
                emerg_rx_copy_metrics(b.frame(f), k_weak, seed + uint32_t(3 * pass + f), &snr[pass][f]);
            alone |= decodes_alone(m[pass][f]);
        }
    return !alone;
}

// The first pass's three copies, each taken where its found pass put it, measured at hz[f].
void observe_found_pass(emcomb *c, int64_t at, const std::vector<float> (&m)[3], const float (&snr)[3],
                        const float (&hz)[3]) {
    emcomb_result r;
    for (int f = 0; f < 3; f++) {
        emcomb_observation o = undecoded(at + f * P, m[f], snr[f], hz[f]);
        o.on_pass = true;
        emcomb_observe(c, &o, &r);
    }
}

// Two workers decode a pass's three frames at once, so they reach the combiner in any order: each
// pass stays one group, and every frame of the second pass is combined with its own frame of the
// first.
TEST(EmergencyCombine, FramesOfAPassObservedOutOfOrderCombineWithTheirOwnRepetitions) {
    const burst b = make_burst();
    ASSERT_GE(b.count, 3);
    const int order[2][3] = {{1, 0, 2}, {2, 0, 1}};
    int tried = 0, frames_combined = 0;
    for (uint32_t seed = 1; seed < 600 && tried < 10; seed += 6) {
        std::vector<float> m[2][3];
        float snr[2][3];
        if (!weak_passes(b, seed, m, snr)) continue;
        tried++;
        comb k;
        const int64_t start[2] = {30 * P + 11, 30 * P + 11 + 45 * 12000 + 333};
        emcomb_result r;
        for (int pass = 0; pass < 2; pass++)
            for (int f : order[pass]) {
                const emcomb_observation o = undecoded(start[pass] + f * P, m[pass][f], snr[pass][f], 0.5f * float(pass));
                const bool combined = emcomb_observe(k.c, &o, &r);
                if (pass == 0) continue;
                EXPECT_EQ(r.attempts, 1) << "seed " << seed << " frame " << f;
                if (!combined) continue;
                frames_combined++;
                EXPECT_EQ(r.passes, 2);
                EXPECT_EQ(r.frame_index, f);
                EXPECT_EQ(0, std::memcmp(r.frame, b.frame(f), 11)) << "seed " << seed << " frame " << f;
            }
        EXPECT_EQ(emcomb_pass_count(k.c), 2) << "seed " << seed;
    }
    ASSERT_GE(tried, 8);
    EXPECT_GE(frames_combined, 3 * tried / 2) << frames_combined << " of " << 3 * tried;
}

// A frame decoded by combining places its repetitions as one decoded alone would: a later pass
// heard at another measured frequency still finds their other frames by the call's identity.
TEST(EmergencyCombine, ACombinedFrameIdentifiesTheRepetitionsThatMadeIt) {
    const burst b = make_burst();
    int tried = 0, second = 0;
    for (uint32_t seed = 1; seed < 900 && tried < 10; seed += 4) {
        float s[4];
        const std::vector<float> p1f0 = emerg_rx_copy_metrics(b.frame(0), k_weak, seed, &s[0]),
                                 p1f1 = emerg_rx_copy_metrics(b.frame(1), k_weak, seed + 1, &s[1]),
                                 p2f0 = emerg_rx_copy_metrics(b.frame(0), k_weak, seed + 2, &s[2]),
                                 p3f1 = emerg_rx_copy_metrics(b.frame(1), k_weak, seed + 3, &s[3]);
        if (decodes_alone(p1f0) || decodes_alone(p1f1) || decodes_alone(p2f0) || decodes_alone(p3f1)) continue;
        comb k;
        emcomb_result r;
        const int64_t p1 = 40 * P + 5, p2 = p1 + 50 * 12000 + 700, p3 = p2 + 50 * 12000 + 900;
        const emcomb_observation a = undecoded(p1, p1f0, s[0], 0.0f), c = undecoded(p1 + P, p1f1, s[1], 0.4f);
        emcomb_observe(k.c, &a, &r);
        emcomb_observe(k.c, &c, &r);
        const emcomb_observation d = undecoded(p2, p2f0, s[2], 1.0f);
        if (!emcomb_observe(k.c, &d, &r)) continue;  // this pair did not combine
        tried++;
        EXPECT_EQ(r.frame_index, 0);
        for (int i = 0; i < 2; i++) {
            emcomb_group g;
            ASSERT_TRUE(emcomb_group_at(k.c, i, &g));
            EXPECT_TRUE(g.used && g.identified && g.aligned) << "group " << i << " seed " << seed;
            EXPECT_EQ(g.identity, b.frame(0)[1]);
            EXPECT_TRUE(g.slots[0].done);
        }
        // The third pass decodes its frame 0 alone, measured 6 Hz from the first pass.
        const std::vector<float> strong = emerg_rx_copy_metrics(b.frame(0), 4.0, seed + 9);
        const emcomb_observation e = decoded(p3, b.frame(0), strong, 6.0f);
        EXPECT_FALSE(emcomb_observe(k.c, &e, &r));
        const emcomb_observation f = undecoded(p3 + P, p3f1, s[3], 6.3f);
        const bool combined = emcomb_observe(k.c, &f, &r);
        EXPECT_GE(r.attempts, 1) << "seed " << seed;
        if (combined) {
            second++;
            EXPECT_EQ(0, std::memcmp(r.frame, b.frame(1), 11));
        }
    }
    ASSERT_GE(tried, 6);
    EXPECT_GE(second, tried / 2) << second << " of " << tried;
}

// Frames taken where found passes put them are searched around the pass's frequency, and weak
// copies' measured offsets scatter by several Hz around it: such repetitions pair up by the pass's
// frequency, while a pass found at another frequency and a lone sync far off stay out.
TEST(EmergencyCombine, FramesOfFoundPassesPairByThePassFrequencyNotTheirScatteredOffsets) {
    const burst b = make_burst();
    ASSERT_GE(b.count, 3);
    const float measured[2][3] = {{-5.5f, 7.0f, 2.0f}, {9.0f, -6.0f, 4.0f}};
    int tried = 0, frames_combined = 0;
    for (uint32_t seed = 3; seed < 600 && tried < 8; seed += 6) {
        std::vector<float> m[2][3];
        float snr[2][3];
        if (!weak_passes(b, seed, m, snr)) continue;
        tried++;
        comb k;
        emcomb_result r;
        const int64_t p1 = 30 * P + 11, p2 = p1 + 52 * 12000 + 333;
        observe_found_pass(k.c, p1, m[0], snr[0], measured[0]);
        // Between the passes: a pass found 12 Hz away and a lone sync, both noise.
        const std::vector<float> noise = emerg_rx_copy_metrics(b.frame(0), 0.0, seed + 100);
        for (int f = 0; f < 3; f++) {
            emcomb_observation o = undecoded(p1 + 20 * 12000 + 77 + f * P, noise, 1.0f, 9.0f);
            o.on_pass = true;
            o.pass_hz = 12.0f;
            emcomb_observe(k.c, &o, &r);
        }
        const emcomb_observation lone = undecoded(p1 + 45 * 12000 + 5, noise, 1.0f, -14.0f);
        emcomb_observe(k.c, &lone, &r);
        for (int f = 0; f < 3; f++) {
            emcomb_observation o = undecoded(p2 + f * P, m[1][f], snr[1][f], measured[1][f]);
            o.on_pass = true;
            const bool combined = emcomb_observe(k.c, &o, &r);
            EXPECT_EQ(r.attempts, 1) << "seed " << seed << " frame " << f;  // one partner: the first pass
            if (!combined) continue;
            frames_combined++;
            EXPECT_EQ(r.passes, 2);
            EXPECT_EQ(0, std::memcmp(r.frame, b.frame(f), 11)) << "seed " << seed << " frame " << f;
        }
    }
    ASSERT_GE(tried, 6);
    EXPECT_GE(frames_combined, 3 * tried / 2) << frames_combined << " of " << 3 * tried;
}

// A frame of the second pass is heard before its pass is found: found by its own sync, measured
// Hz off the pass's frequency and not on a pass, it finds no repetition to join and keeps its
// copy. Once the pass is found, its other frames (pinned at the pass's frequency) place that
// group on the pass and on the grid, and the kept copy is combined then, given out in place of an
// observation whose own frame did not decode.
TEST(EmergencyCombine, AFrameKeptBeforeItsPassWasFoundCombinesOnceThePassPlacesIt) {
    struct Case {
        const char *name;
        int lone;      // the frame heard by its own sync first
        int order[3];  // then the pass's pinned frames, in this order (-1: none)
    };
    const Case cases[] = {
        {"the last frame first, then the others", 2, {0, 1, -1}},
        {"the middle frame first, then the others", 1, {0, 2, -1}},
        {"the middle frame first, then all three pinned", 1, {0, 1, 2}},
    };
    const burst b = make_burst();
    ASSERT_GE(b.count, 3);
    for (const Case &c : cases) {
        int tried = 0, recovered = 0, lone_recovered = 0;
        for (uint32_t seed = 5; seed < 900 && tried < 10; seed += 6) {
            std::vector<float> m[2][3];
            float snr[2][3];
            if (!weak_passes(b, seed, m, snr)) continue;
            tried++;
            comb k;
            emcomb_result r;
            const int64_t p1 = 30 * P + 11, p2 = p1 + 52 * 12000 + 333;
            observe_found_pass(k.c, p1, m[0], snr[0], {0.3f, 0.3f, 0.3f});
            bool known[3] = {};
            auto take = [&](bool combined) {
                if (combined) {
                    known[r.frame_index] = true;
                    EXPECT_EQ(0, std::memcmp(r.frame, b.frame(r.frame_index), 11)) << c.name;
                }
                if (r.earlier) {
                    ASSERT_GE(r.earlier_index, 0);
                    ASSERT_LT(r.earlier_index, 3);
                    EXPECT_NEAR(double(r.earlier_position), double(p2 + r.earlier_index * P), 16.0) << c.name;
                    EXPECT_EQ(0, std::memcmp(r.earlier_frame, b.frame(r.earlier_index), 11)) << c.name;
                    known[r.earlier_index] = true;
                }
            };
            const emcomb_observation lone =
                undecoded(p2 + c.lone * P + 9, m[1][c.lone], snr[1][c.lone], 7.5f);
            take(emcomb_observe(k.c, &lone, &r));
            EXPECT_EQ(r.attempts, 0) << c.name;  // nothing matches it yet
            for (int f : c.order) {
                if (f < 0) continue;
                // A pinned copy of the lone frame is the same audio, read a little worse.
                emcomb_observation o =
                    undecoded(p2 + f * P, m[1][f], snr[1][f] - (f == c.lone ? 0.1f : 0.0f), -4.0f);
                o.on_pass = true;
                take(emcomb_observe(k.c, &o, &r));
            }
            recovered += known[0] + known[1] + known[2];
            lone_recovered += known[c.lone];
        }
        ASSERT_GE(tried, 8) << c.name;
        // Pairs of these copies combine about four times in five.
        EXPECT_GE(lone_recovered, tried / 2) << c.name << ": " << lone_recovered << " of " << tried;
        EXPECT_GE(recovered, 3 * tried / 2) << c.name << ": " << recovered << " of " << 3 * tried;
    }
}

// Copies read together decode with a longer list than one copy: pairs of copies whose summed
// metrics the single copy's list does not decode still combine, and pairs of noise never do.
TEST(EmergencyCombine, PairsDecodeWithALongerListThanOneCopyAndNoiseNeverDoes) {
    const burst b = make_burst();
    int pairs = 0, by_short_list = 0, by_combiner = 0;
    for (uint32_t seed = 1; seed < 4000 && pairs < 100; seed += 2) {
        float s1 = 0.0f, s2 = 0.0f;
        const std::vector<float> m1 = emerg_rx_copy_metrics(b.frame(1), 1.55, seed, &s1),
                                 m2 = emerg_rx_copy_metrics(b.frame(1), 1.55, seed + 1, &s2);
        if (decodes_alone(m1) || decodes_alone(m2)) continue;
        pairs++;
        std::vector<float> sum = m1;
        emsoft_metrics_add(sum.data(), m2.data());
        by_short_list += decodes_alone(sum);
        comb k;
        emcomb_result r;
        const emcomb_observation o1 = undecoded(50 * P + 11, m1, s1),
                                 o2 = undecoded(50 * P + 11 + 40 * 12000 + 333, m2, s2);
        emcomb_observe(k.c, &o1, &r);
        if (emcomb_observe(k.c, &o2, &r)) {
            by_combiner++;
            EXPECT_EQ(0, std::memcmp(r.frame, b.frame(1), 11));
        }
    }
    std::printf("pairs at amplitude 1.55: %d of %d by one copy's list, %d by the combiner\n", by_short_list,
                pairs, by_combiner);
    ASSERT_GE(pairs, 90);
    EXPECT_GE(by_combiner, by_short_list + 3);  // measured: 37 against 31 of 100
    int noise = 0;
    for (uint32_t seed = 1; seed <= 2000; seed += 2) {
        const std::vector<float> n1 = emerg_rx_copy_metrics(b.frame(1), 0.0, seed),
                                 n2 = emerg_rx_copy_metrics(b.frame(1), 0.0, seed + 1);
        comb k;
        emcomb_result r;
        const emcomb_observation o1 = undecoded(50 * P + 11, n1),
                                 o2 = undecoded(50 * P + 11 + 40 * 12000 + 333, n2);
        emcomb_observe(k.c, &o1, &r);
        noise += emcomb_observe(k.c, &o2, &r);
    }
    EXPECT_EQ(noise, 0);
}

TEST(EmergencyCombine, FrequenciesFarApartDoNotCombine) {
    const burst b = make_burst();
    comb k;
    const std::vector<float> m = emerg_rx_copy_metrics(b.frame(1), k_weak, 5);
    emcomb_result r;
    const emcomb_observation o1 = undecoded(P, m, 1.0f, 0.0f), o2 = undecoded(P + 30 * 12000 + 5000, m, 1.0f, 2.5f);
    emcomb_observe(k.c, &o1, &r);
    EXPECT_FALSE(emcomb_observe(k.c, &o2, &r));
    EXPECT_EQ(r.attempts, 0);
}

TEST(EmergencyCombine, TwoWorkersObservingAtOnceStayConsistent) {
    comb k;
    const burst b = make_burst();
    const std::vector<float> m = emerg_rx_copy_metrics(b.frame(1), 0.3, 77);
    auto worker = [&](int64_t offset) {
        for (int i = 0; i < 200; i++) {
            emcomb_result r;
            const emcomb_observation o = undecoded(offset + int64_t(i) * 13 * P, m, 0.5f, float(i % 3));
            emcomb_observe(k.c, &o, &r);
        }
    };
    std::thread a(worker, 1000), c(worker, 5 * P + 1000);
    a.join();
    c.join();
    emcomb_stats s;
    emcomb_get_stats(k.c, &s);
    EXPECT_EQ(s.observations, 400u);
    EXPECT_LE(emcomb_pass_count(k.c), EMCOMB_GROUPS);
    EXPECT_EQ(s.groups_opened - s.groups_dropped, uint64_t(emcomb_pass_count(k.c)));
    EXPECT_EQ(s.combined, 0u);
}

TEST(EmergencyCombine, NullArguments) {
    emcomb_result r;
    const std::vector<float> m = flat();
    const emcomb_observation o = undecoded(0, m);
    EXPECT_FALSE(emcomb_observe(nullptr, &o, &r));
    EXPECT_EQ(r.frame_index, -1);
    comb k;
    EXPECT_FALSE(emcomb_observe(k.c, nullptr, &r));
    emcomb_observation none = o;
    none.metrics = nullptr;
    EXPECT_FALSE(emcomb_observe(k.c, &none, &r));
    EXPECT_EQ(emcomb_pass_count(nullptr), 0);
    emcomb_get_stats(nullptr, nullptr);
}

// Audio copies of one frame from one station (same offset) through the channel simulator, each
// read by the real receiver as a decoder worker does. Below the single-copy threshold the
// combiner must decode pairs the tone metrics alone cannot, by adding the copies' coherent
// readings.
// on_pass: the frame starts where its pass puts it, whatever its offset (a pinned reading), rather
// than where a detection of its own sync by the template at sync_hz would.
std::vector<float> audio_copy(const uint8_t *frame, float offset_hz, double snr_db, uint64_t seed,
                              bool on_pass = false, float sync_hz = 0.0f) {
    constexpr size_t k_frame = 119040, k_margin = 6000;
    uint8_t bits[EMERG_BITS];
    emsoft_encode_polar(frame, bits);
    fsk_params p;
    nb8fsk_params_init(&p, 12000.0f, nullptr, 0);
    std::vector<cf32> body(k_frame);
    fsk_modulate(bits, EMERG_BITS, body.data(), body.size(), &p);
    std::vector<float> clean(k_frame + 2 * k_margin, 0.0f);
    const long start = long(k_margin) + (on_pass ? 0 : std::lround((offset_hz - sync_hz) * 230.4));
    for (size_t i = 0; i < k_frame; i++) clean[size_t(start) + i] = body[i].re;
    chansim_params c;
    c.seed = seed;
    c.snr_db = snr_db;
    c.freq_offset_hz = offset_hz;
    c.tail_samples = 0;
    std::vector<float> out(chansim_output_len(&c, clean.size()));
    chansim_apply(&c, clean.data(), clean.size(), out.data(), out.size());
    out.resize(clean.size());
    return out;
}

// Seeded audio copies through the channel simulator and the real receiver. At -22.5 dB each copy
// still finds its frequency and the copies' joint coherent reading decodes; at -24 dB a copy's own
// frequency search often goes astray, and the copies search it together.
TEST(EmergencyCombine, AudioCopiesTooWeakAloneCombineThroughTheirJointReading) {
    struct Case {
        double snr_db;
        int at_least;  // pairs combined (measured: 14 of 14 and 8 of 20)
        bool astray;   // some combined pair had a copy whose own search missed by over 0.3 Hz
    };
    const Case cases[] = {{-22.5, 12, false}, {-24.0, 6, true}};
    const burst b = make_burst();
    emergency_rx *rx = emergency_rx_create(12000.0f);
    ASSERT_NE(rx, nullptr);
    for (const Case &c : cases) {
        std::mt19937 rng(21);
        std::uniform_real_distribution<float> off(-24.0f, 24.0f);
        int pairs = 0, by_metrics = 0, by_combiner = 0, astray = 0;
        for (int t = 0; t < 20; t++) {
            const float f = off(rng);
            static emergency_soft_frame soft[2];
            bool alone = false, missed = false;
            for (int k = 0; k < 2; k++) {
                const std::vector<float> a =
                    audio_copy(b.frame(1), f, c.snr_db, 700 + 2 * uint64_t(t) + uint64_t(k));
                uint8_t out[11];
                size_t len = 0;
                emergency_rx_report rep;
                alone |= emergency_rx_decode_soft(rx, a.data(), a.size(), 0.0f, -1.0f, false, out, &len, &rep,
                                                  &soft[k]) == 1;
                missed |= std::fabs(rep.offset_hz - f) > 0.3f;
            }
            if (alone || !soft[0].valid || !soft[1].valid) continue;
            pairs++;
            EXPECT_TRUE(soft[0].coherent && soft[1].coherent);
            EXPECT_GT(soft[0].coh.bb.len, 0);
            std::vector<float> sum(soft[0].metrics, soft[0].metrics + EMERG_METRICS);
            emsoft_metrics_add(sum.data(), soft[1].metrics);
            by_metrics += decodes_alone(sum);
            comb k;
            emcomb_result r;
            const emcomb_observation o1{.position = P + 7,
                                        .offset_hz = f,
                                        .snr = soft[0].snr,
                                        .metrics = soft[0].metrics,
                                        .decoded = false,
                                        .frame = nullptr,
                                        .coherent = &soft[0].coh};
            const emcomb_observation o2{.position = P + 7 + 40 * 12000 + 301,
                                        .offset_hz = f,
                                        .snr = soft[1].snr,
                                        .metrics = soft[1].metrics,
                                        .decoded = false,
                                        .frame = nullptr,
                                        .coherent = &soft[1].coh};
            EXPECT_FALSE(emcomb_observe(k.c, &o1, &r));
            if (emcomb_observe(k.c, &o2, &r)) {
                by_combiner++;
                astray += missed;
                EXPECT_EQ(r.passes, 2);
                EXPECT_EQ(0, std::memcmp(r.frame, b.frame(1), 11));
            }
        }
        ASSERT_GE(pairs, 10) << c.snr_db;
        EXPECT_GE(by_combiner, by_metrics + 3) << c.snr_db << ": " << by_combiner << " vs " << by_metrics;
        EXPECT_GE(by_combiner, c.at_least) << c.snr_db << ": " << by_combiner << " of " << pairs;
        if (c.astray) {
            EXPECT_GE(astray, 1) << c.snr_db;
        }
    }
    emergency_rx_destroy(rx);
}



// A copy read on a found pass at pass_hz, not decoded alone, as the receiver hands it on.
emcomb_observation weak_on_pass(int64_t position, float pass_hz, const emergency_soft_frame &soft) {
    return emcomb_observation{.position = position,
                              .offset_hz = pass_hz,
                              .snr = soft.snr,
                              .metrics = soft.metrics,
                              .decoded = false,
                              .frame = nullptr,
                              .coherent = &soft.coh,
                              .on_pass = true,
                              .pass_hz = pass_hz};
}

// Pair t of a seeded series of copies of a frame taken where found passes put them, read as the
// station reads them (pinned, around the pass's frequency, here within 1 Hz of the true one).
// snr_db 0 gives noise alone. True when neither copy decoded alone (the pair is weak); *combined
// tells whether the combiner decoded them together (and checks the frame it made). identified: the
// copies are frame 1 of a call whose frame 0 decoded alone in the first pass (and did not in the
// second), else frame 1 of a call not yet known.
bool weak_pass_pair(emergency_rx *rx, const burst &b, double snr_db, int t, bool *combined,
                    bool identified = false) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> off(-20.0f, 20.0f), err(-1.0f, 1.0f);
    float f = 0.0f, pass_hz = 0.0f;
    for (int i = 0; i <= t; i++) f = off(rng), pass_hz = f + err(rng);
    static emergency_soft_frame soft[2];
    bool alone = false;
    for (int k = 0; k < 2; k++) {
        const uint64_t seed = 900 + 2 * uint64_t(t) + uint64_t(k);
        const std::vector<float> a = audio_copy(b.frame(1), f, snr_db != 0.0 ? snr_db : -60.0, seed, true);
        uint8_t out[11];
        size_t len = 0;
        emergency_rx_report rep;
        alone |= emergency_rx_decode_soft(rx, a.data(), a.size(), pass_hz, 14.0f, true, out, &len, &rep,
                                          &soft[k]) == 1;
    }
    *combined = false;
    if (alone || !soft[0].coherent || !soft[1].coherent) return false;
    comb k;
    emcomb_result r;
    constexpr int64_t gap = 40 * 12000 + 301;
    const int64_t at = identified ? 2 * P + 7 : P + 7;
    if (identified) {
        const std::vector<float> heard = emerg_rx_copy_metrics(b.frame(0), 4.0, 77),
                                 lost = emerg_rx_copy_metrics(b.frame(0), 0.0, 1000 + uint32_t(t));
        const emcomb_observation first[2] = {
            {.position = P + 7, .offset_hz = pass_hz, .snr = 9.0f, .metrics = heard.data(), .decoded = true,
             .frame = b.frame(0), .on_pass = true, .pass_hz = pass_hz},
            {.position = P + 7 + gap, .offset_hz = pass_hz, .snr = 1.0f, .metrics = lost.data(), .decoded = false,
             .frame = nullptr, .on_pass = true, .pass_hz = pass_hz}};
        for (const emcomb_observation &o : first) EXPECT_FALSE(emcomb_observe(k.c, &o, &r));
    }
    emcomb_observation o[2];
    for (int i = 0; i < 2; i++) o[i] = weak_on_pass(at + i * gap, pass_hz, soft[i]);
    EXPECT_FALSE(emcomb_observe(k.c, &o[0], &r));
    *combined = emcomb_observe(k.c, &o[1], &r);
    if (*combined) {
        EXPECT_EQ(0, std::memcmp(r.frame, b.frame(1), 11)) << snr_db << " pair " << t;
        EXPECT_EQ(r.frame_index, 1);
    }
    return true;
}

// Weak pairs on a pass: their joint frequency search reads its three likeliest offsets at least
// 2 Hz apart (a tone spacing off, 7 of the 8 tones still catch the energy, so the likeliest is
// often an alias) and reads each phase over a longer stretch once the short one fails; pairs of
// noise still decode none.
TEST(EmergencyCombine, WeakPairsOnAPassDecodeByTheirLikeliestOffsetsAndLongerPhases) {
    struct Case {
        double snr_db;  // 0: noise alone
        int pairs;
    };
    const Case cases[] = {{-24.5, 30}, {-24.0, 30}, {0.0, 60}};
    const burst b = make_burst();
    emergency_rx *rx = emergency_rx_create(12000.0f);
    ASSERT_NE(rx, nullptr);
    int weak = 0;
    for (const Case &c : cases) {
        int pairs = 0, combined = 0;
        for (int t = 0; t < c.pairs; t++) {
            bool ok = false;
            pairs += weak_pass_pair(rx, b, c.snr_db, t, &ok);
            combined += ok;
        }
        std::printf("%.1f dB: %d of %d pairs combined\n", c.snr_db, combined, pairs);
        ASSERT_GE(pairs, c.pairs - 2) << c.snr_db;
        if (c.snr_db == 0.0) {
            EXPECT_EQ(combined, 0);
        } else {
            weak += combined;
        }
    }
    // Measured: 41 of 60 (18 and 23); the first offset with the short phase alone 27 (10 and 17),
    // three offsets alone 34, the longer phase alone 32.
    EXPECT_GE(weak, 38);
    emergency_rx_destroy(rx);
}

// Pairs of the same series (at -24.5 dB) whose coherent sum at their common offset picks other
// tones each time their phases are read through it: read once more, as one copy is, none decodes;
// read again while the tones change (up to three times), all do.
TEST(EmergencyCombine, WeakPairsWhoseCoherentTonesSettleLateAreReadAgain) {
    const burst b = make_burst();
    emergency_rx *rx = emergency_rx_create(12000.0f);
    ASSERT_NE(rx, nullptr);
    for (int t : {0, 34, 50, 63}) {
        bool ok = false;
        EXPECT_TRUE(weak_pass_pair(rx, b, -24.5, t, &ok)) << t;
        EXPECT_TRUE(ok) << "pair " << t;
    }
    emergency_rx_destroy(rx);
}

// A call lying between two sync templates, found by the +12 Hz one in its first pass and by the
// 0 Hz one in its second: each copy read as the station reads a pass its syncs found (around the
// template's frequency, the start moving with the frequency found). Weak copies of one call
// combine; copies of two different calls so placed give no frame that is not one of theirs.
TEST(EmergencyCombine, PassesFoundOnNeighbouringTemplatesCombine) {
    struct Case {
        uint8_t second_seq;  // the second pass's call: 9 the same, else another
        int at_least;        // weak pairs combined (measured: 14 of 14 for the same call)
    };
    const Case cases[] = {{9, 11}, {31, 0}};
    const burst b[2] = {make_burst(9), make_burst(31)};
    emergency_rx *rx = emergency_rx_create(12000.0f);
    ASSERT_NE(rx, nullptr);
    const float templates[2] = {12.0f, 0.0f};
    for (const Case &c : cases) {
        const burst &second = c.second_seq == 9 ? b[0] : b[1];
        int pairs = 0, combined = 0;
        for (int t = 0; t < 15; t++) {
            const float f = 5.0f + 0.15f * float(t % 7);
            static emergency_soft_frame soft[2];
            bool alone = false;
            for (int k = 0; k < 2; k++) {
                const std::vector<float> a = audio_copy((k == 0 ? b[0] : second).frame(1), f, -23.5,
                                                        4100 + 2 * uint64_t(t) + uint64_t(k), false, templates[k]);
                uint8_t out[11];
                size_t len = 0;
                emergency_rx_report rep;
                alone |= emergency_rx_decode_soft(rx, a.data(), a.size(), templates[k], 14.0f, false, out, &len,
                                                  &rep, &soft[k]) == 1;
            }
            if (alone || !soft[0].coherent || !soft[1].coherent) continue;
            pairs++;
            comb k;
            emcomb_result r;
            emcomb_observation o[2];
            for (int i = 0; i < 2; i++) o[i] = weak_on_pass(P + 7 + i * (40 * 12000 + 301), templates[i], soft[i]);
            EXPECT_FALSE(emcomb_observe(k.c, &o[0], &r));
            if (!emcomb_observe(k.c, &o[1], &r)) continue;
            combined++;
            const bool theirs = std::memcmp(r.frame, b[0].frame(1), 11) == 0 ||
                                std::memcmp(r.frame, second.frame(1), 11) == 0;
            EXPECT_TRUE(theirs) << "pair " << t;
            EXPECT_EQ(r.passes, 2);
        }
        std::printf("second call seq %d: %d of %d weak pairs combined\n", c.second_seq, combined, pairs);
        ASSERT_GE(pairs, 10) << int(c.second_seq);
        EXPECT_GE(combined, c.at_least) << int(c.second_seq);
        if (c.at_least == 0) {
            EXPECT_EQ(combined, 0);
        }
    }
    emergency_rx_destroy(rx);
}

// Frame 1 of a call whose frame 0 decoded in the first pass: its header (index, frame count,
// identity) is known, and the copies are read with those 16 bits fixed. Weak pairs combine that do
// not while the call is unknown; pairs of noise on the known call still decode none.
TEST(EmergencyCombine, WeakFramesOfAnIdentifiedCallAreReadWithTheirHeaderKnown) {
    const burst b = make_burst();
    ASSERT_GE(b.count, 2);
    emergency_rx *rx = emergency_rx_create(12000.0f);
    ASSERT_NE(rx, nullptr);
    int pairs = 0, known = 0, unknown = 0;
    for (int t = 0; t < 40; t++) {
        bool with = false, without = false;
        const bool weak = weak_pass_pair(rx, b, -25.0, t, &with, true);
        EXPECT_EQ(weak, weak_pass_pair(rx, b, -25.0, t, &without, false)) << t;
        pairs += weak;
        known += with;
        unknown += without;
        EXPECT_TRUE(with || !without) << "pair " << t << " combines only while its call is unknown";
    }
    int noise = 0, noise_pairs = 0;
    for (int t = 0; t < 60; t++) {
        bool ok = false;
        noise_pairs += weak_pass_pair(rx, b, 0.0, t, &ok, true);
        noise += ok;
    }
    std::printf("-25 dB: %d of %d pairs combined with the header known, %d unknown; noise %d of %d\n", known, pairs,
                unknown, noise, noise_pairs);
    ASSERT_GE(pairs, 38);
    ASSERT_GE(noise_pairs, 58);
    // Measured: 24 known, 13 unknown.
    EXPECT_GE(known, 20);
    EXPECT_GE(known, unknown + 6);
    EXPECT_EQ(noise, 0);
    emergency_rx_destroy(rx);
}

}  // namespace
