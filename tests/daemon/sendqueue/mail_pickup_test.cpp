#include "daemon/sendqueue/mail_pickup.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <set>

#include "daemon/loop/slot_draw.h"

namespace {

TEST(MailPickup, UnitsOfWaitingMail) {
    struct Case {
        uint64_t bytes;
        uint16_t units;
    } cases[] = {{0, 0},
                 {1, 1},
                 {100 + 156, 1},
                 {100 + 157, 2},
                 {16777216 - 256, 65535},
                 {16777216 - 255, 65535},
                 {40000000, 65535}};
    for (const Case &c : cases) EXPECT_EQ(sendq_mail_units(c.bytes), c.units) << c.bytes;
}

TEST(MailPickup, AStationToldMoreOftenIsWaitedForLonger) {
    const uint64_t w = 900000;
    struct Case {
        uint8_t told;
        uint64_t wait;
    } cases[] = {{0, w}, {1, w}, {2, 2 * w}, {3, 4 * w}, {200, 4 * w}, {255, 4 * w}};
    for (const Case &c : cases) EXPECT_EQ(sendq_volunteer_wait_ms(w, c.told), c.wait) << int(c.told);
}

// With five gateways heard (six candidates) every place answers in its own slot; a net's early
// group answers in the first three slots and the rest stand back; the late group takes slots 3-5
// for its first three places.
TEST(MailPickup, GatewaysRankedAmongManyAnswerInTheirPlaceOrStandBack) {
    const uint32_t own = slot_draw_hash("N0GGG", 0);
    for (int help : {0, 1, 2}) {
        std::set<uint32_t> places;
        for (uint32_t r = 0; r < 400; r++) {
            const uint64_t now = 1000ull * r;
            const sendq_avail_rank k = sendq_avail_rank_of(own, r * 2654435761u, now, 5, help);
            places.insert(k.place);
            ASSERT_GE(k.place, 1u);
            ASSERT_LE(k.place, 6u);
            if (help != 0 && k.place > 3) {
                EXPECT_EQ(k.slot, -1) << k.place;
                continue;
            }
            const int32_t want = int32_t(k.place) - 1 + (help == 2 ? 3 : 0);
            EXPECT_EQ(k.slot, want) << help << " place " << k.place;
            EXPECT_GE(k.delay_ms, 300 + uint64_t(want) * 1800);
            EXPECT_LT(k.delay_ms, 600 + uint64_t(want) * 1800);
        }
        EXPECT_EQ(places.size(), 6u) << help;
    }
}

// Few gateways: the drawn slot counts the stations heard here, at least 6 and at most 8.
TEST(MailPickup, TheAnswerDrawSpreadsOverTheStationsHeard) {
    const uint32_t own = slot_draw_hash("N0GGG", 0);
    struct Case {
        int heard;
        int help;
        uint64_t lowest, highest;  // the span of delays over many requesters
    } cases[] = {{2, 0, 300, 300 + 5 * 1500 + 299},
                 {-1, 0, 300, 300 + 5 * 1500 + 299},
                 {20, 0, 300, 300 + 7 * 1500 + 299},
                 {20, 1, 300, 300 + 3 * 1500 + 299},
                 {20, 2, 300 + 4 * 1500, 300 + 7 * 1500 + 299}};
    for (const Case &c : cases) {
        uint64_t lo = UINT64_MAX, hi = 0;
        std::set<uint64_t> slots;
        for (uint32_t r = 0; r < 2000; r++) {
            const uint64_t d = sendq_avail_draw_ms(own, r * 2654435761u + 7, c.heard, c.help);
            lo = std::min(lo, d);
            hi = std::max(hi, d);
            slots.insert((d - 300) / 1500);
        }
        EXPECT_GE(lo, c.lowest) << c.heard << "/" << c.help;
        EXPECT_LE(hi, c.highest) << c.heard << "/" << c.help;
        EXPECT_EQ(*slots.rbegin(), (c.highest - 300) / 1500) << c.heard << "/" << c.help;
    }
}

TEST(MailPickup, TheVolunteerTableFindsReusesAndForgets) {
    auto p = std::make_unique<sendq_pickup>();
    const uint64_t window = sendq_mail_volunteer_window_ms();
    const int a = sendq_volunteer_place(p.get(), "N0AAA", 1000);
    EXPECT_EQ(sendq_volunteer_place(p.get(), "n0aaa", 2000), a);
    p->volunteers[a].last_schedule_ms = 1000;
    // Told once: kind 2 counts up, any other kind starts again at 1.
    sendq_volunteer_told(p.get(), "N0AAA", 3u << 16, 0, false, 1500);
    EXPECT_EQ(p->volunteers[a].told, 1);
    EXPECT_EQ(p->volunteers[a].told_value, 3u << 16);
    EXPECT_EQ(p->volunteers[a].wait_start_ms, 1000u);
    sendq_volunteer_told(p.get(), "N0AAA", 3u << 16, 2, false, 1600);
    EXPECT_EQ(p->volunteers[a].told, 2);
    sendq_volunteer_told(p.get(), "N0AAA", 5u << 16, 1, true, 1700);
    EXPECT_EQ(p->volunteers[a].told, 1);
    EXPECT_EQ(p->volunteers[a].wait_start_ms, 1700u);
    // A full table: an untold entry older than the window is reused first, else the oldest.
    for (int i = 0; i < SENDQ_VOLUNTEERS; i++) {
        if (i == a) continue;
        char cs[11];
        std::snprintf(cs, sizeof cs, "K%dABC", i);
        const int at = sendq_volunteer_place(p.get(), cs, 1000);
        p->volunteers[at].last_schedule_ms = 5000 + uint64_t(i);
        p->volunteers[at].told = 1;
    }
    const int stale = a == 7 ? 8 : 7;
    p->volunteers[stale].told = 0;
    EXPECT_EQ(sendq_volunteer_place(p.get(), "N0NEW", 5000 + window + 100), stale);
    EXPECT_STREQ(p->volunteers[stale].callsign, "N0NEW");
    p->volunteers[stale].last_schedule_ms = 9000;
    EXPECT_EQ(sendq_volunteer_place(p.get(), "N0NXT", 6000), a);  // oldest last-schedule time
}

}  // namespace
