// Beacon convergence: listening, alone fast and slow, converged, and the idle scale.
#include <gtest/gtest.h>

#include "daemon/tx/beacon_convergence.h"

namespace {

constexpr uint64_t kStart = 1000000;

// Adds a fixed offset to every interval, so the tests see that the jitter is applied.
uint32_t plus_seven(void *, uint32_t interval) { return interval + 7; }

TEST(Convergence, FirstBeaconAfterListeningAndDelay) {
    beacon_convergence c;
    convergence_init(&c, kStart, nullptr, nullptr);
    convergence_set_first_beacon_delay(&c, 5000);
    EXPECT_EQ(convergence_tick(&c, kStart + 19999), 0);
    EXPECT_EQ(c.phase, static_cast<uint32_t>(CONV_LISTENING));
    EXPECT_EQ(convergence_due(&c, kStart + 20000), 0);
    EXPECT_EQ(convergence_tick(&c, kStart + 20000), 0);
    EXPECT_EQ(c.phase, static_cast<uint32_t>(CONV_ALONE_FAST));
    EXPECT_EQ(c.next_beacon_ms, kStart + 25000);
    EXPECT_EQ(convergence_tick(&c, kStart + 24999), 0);
    EXPECT_EQ(convergence_due(&c, kStart + 25000), 1);
    EXPECT_EQ(c.next_beacon_ms, kStart + 25000) << "due changes nothing";
    EXPECT_EQ(convergence_tick(&c, kStart + 25000), 1);
    EXPECT_EQ(c.next_beacon_ms, kStart + 25000 + 90000);
}

TEST(Convergence, AloneStationGoesSlowAfterTwentyMinutes) {
    beacon_convergence c;
    convergence_init(&c, kStart, plus_seven, nullptr);
    int beacons = 0, advisories = 0;
    uint64_t advisory_at = 0;
    for (uint64_t t = kStart; t <= kStart + 3000000; t += 100) {
        const int r = convergence_tick(&c, t);
        beacons += r == 1;
        if (r == 2) {
            advisories++;
            advisory_at = t;
        }
    }
    EXPECT_EQ(advisories, 1);
    EXPECT_EQ(advisory_at, kStart + 1200000);
    EXPECT_EQ(c.phase, static_cast<uint32_t>(CONV_ALONE_SLOW));
    // Beacons every 90 s from 20 s to 20 min, then every 600 s.
    EXPECT_EQ(beacons, 14 + 2);
    EXPECT_EQ(convergence_interval_ms(&c), 600000u);
}

TEST(Convergence, PeerFramesAndOwnKeydowns) {
    beacon_convergence c;
    convergence_init(&c, kStart, nullptr, nullptr);
    convergence_on_beacon_now(&c, kStart + 100);
    EXPECT_EQ(c.phase, static_cast<uint32_t>(CONV_ALONE_FAST));
    EXPECT_EQ(c.next_beacon_ms, kStart + 100 + 90000);
    EXPECT_EQ(convergence_on_peer_frame(&c, kStart + 200), 1);
    EXPECT_EQ(convergence_on_peer_frame(&c, kStart + 300), 0);
    EXPECT_EQ(c.next_beacon_ms, kStart + 200 + 600000);
    // The first own key-down after converging is followed by one more beacon at the fast interval
    // (a first presence lost to a collision is not the last for ten minutes); later ones by the
    // converged interval.
    convergence_on_own_keydown(&c, kStart + 5000);
    EXPECT_EQ(c.next_beacon_ms, kStart + 5000 + 90000);
    EXPECT_EQ(convergence_tick(&c, kStart + 5000 + 90000), int(CONV_DUE_BEACON));
    EXPECT_EQ(c.next_beacon_ms, kStart + 5000 + 90000 + 600000);
    convergence_on_own_keydown(&c, kStart + 100000);
    EXPECT_EQ(c.next_beacon_ms, kStart + 100000 + 600000);
    convergence_on_beacon_now(&c, kStart + 6000);  // only while listening
    EXPECT_EQ(c.phase, static_cast<uint32_t>(CONV_CONVERGED));
    convergence_redraw(&c, 42);
    EXPECT_EQ(c.next_beacon_ms, 42u);
    EXPECT_EQ(convergence_tick(nullptr, 1), 0);
    EXPECT_STREQ(convergence_phase_name(3), "CONVERGED");
    EXPECT_STREQ(convergence_phase_name(4), "?");
}

TEST(Convergence, IdleScale) {
    struct scale_case {
        uint32_t heard;
        bool cap;
        uint32_t scale;
    } cases[] = {{0, false, 1},   {10, false, 1}, {11, false, 2}, {60, false, 6},
                 {500, false, 6}, {25, true, 2},  {15, true, 2},  {5, true, 1}};
    for (const auto &k : cases) EXPECT_EQ(convergence_idle_scale_for(k.heard, k.cap), k.scale) << k.heard;

    beacon_convergence c;
    convergence_init(&c, kStart, nullptr, nullptr);
    convergence_on_peer_frame(&c, kStart);
    const uint64_t pending = c.next_beacon_ms;
    convergence_set_idle_scale(&c, 3, kStart + 10);
    EXPECT_EQ(c.next_beacon_ms, pending + 1200000);
    EXPECT_EQ(convergence_interval_ms(&c), 1800000u);
    // Lowering it back once the moved time would be past draws 150 s from now.
    convergence_set_idle_scale(&c, 1, pending + 10);
    EXPECT_EQ(c.next_beacon_ms, pending + 10 + 150000);
    convergence_set_idle_scale(&c, 0, kStart);
    EXPECT_EQ(c.idle_scale, 1u);
    convergence_set_idle_scale(&c, 9, kStart);
    EXPECT_EQ(c.idle_scale, 6u);

    beacon_convergence w;
    convergence_init(&w, kStart, nullptr, nullptr);
    EXPECT_EQ(convergence_recent_window_s(&w, 1800), 1800u);
    convergence_set_idle_scale(&w, 2, kStart);
    EXPECT_EQ(convergence_recent_window_s(&w, 1800), 3000u);
    EXPECT_EQ(convergence_contact_horizon_s(&w), 3000u);
    EXPECT_EQ(convergence_heard_record_life_s(&w), 3600u);
    EXPECT_EQ(convergence_recent_window_s(nullptr, 10), 1500u);
    EXPECT_EQ(convergence_heard_record_life_s(nullptr), 3600u);
}

}  // namespace
