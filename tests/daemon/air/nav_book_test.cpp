/*
 * Tests the book that records until when each lane is held and by whom. Holds are applied with
 * zero, one or two series ids; a query then asks whether a lane is busy for a given series at a
 * given time, and releases take holds out and recount the lane's busy time. Lanes 0 to 2 are the
 * announce lanes and lane 3 is the bulk lane. All times are passed in, so no test depends on a
 * real clock.
 */
#include "daemon/air/nav_book.h"

#include <gtest/gtest.h>

#include "daemon/air/slot_draw.h"

namespace {

// The braces zero the book, so each test starts with every lane free.
struct NavBook : ::testing::Test {
    nav_book book{};
};

TEST_F(NavBook, HoldWithoutSeriesBlocksEveryone) {
    // The count of 0 makes the hold anonymous: the ids 7 and 9 passed with it are ignored, so
    // neither is let through. The end is exclusive, busy at 4999 and free at 5000.
    nav_apply_held_by(&book, 1, 5000, 0, 7, 9);
    EXPECT_EQ(nav_busy_for(&book, 1, 7, 4999), 1);
    EXPECT_EQ(nav_busy_for(&book, 1, 9, 4999), 1);
    EXPECT_EQ(nav_busy_for(&book, 1, 7, 5000), 0);
    EXPECT_TRUE(nav_announce_busy(&book, 1, 4999));
    EXPECT_EQ(nav_announce_until(&book, 1), 5000u);
}

TEST_F(NavBook, HoldersAreNotBlockedByTheirOwnExchange) {
    // Series 7 holds the lane alone to 4000 and the pair 9/7 holds it to 6000. Series 7 is in both
    // and never blocked; 9 is blocked until 4000, when only its own pair is left; 8 is in neither
    // and waits until 6000.
    nav_apply_held_by(&book, 1, 4000, 1, 7, 0);
    nav_apply_held_by(&book, 1, 6000, 2, 9, 7);
    struct Case {
        uint16_t series;
        uint64_t t;
        int busy;
    } cases[] = {
        {7, 100, 0}, {9, 100, 1},  // 9 is blocked by 7's own hold
        {8, 100, 1}, {9, 4000, 0}, {8, 5999, 1}, {8, 6000, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(nav_busy_for(&book, 1, c.series, c.t), c.busy) << c.series << " at " << c.t;
    // Other lanes and lanes outside the book are free.
    EXPECT_EQ(nav_busy_for(&book, 2, 8, 100), 0);
    EXPECT_EQ(nav_busy_for(&book, 4, 8, 100), 0);
    EXPECT_EQ(nav_busy_for(nullptr, 1, 8, 100), 0);
}

TEST_F(NavBook, APairIsOneEntryWhicheverWayRound) {
    nav_apply_held_by(&book, 0, 3000, 2, 9, 7);
    nav_apply_held_by(&book, 0, 5000, 2, 7, 9);
    int used = 0;
    // The whole table is searched, because a second entry for the same pair could sit anywhere.
    // The ids are stored lower first, which is what lets 9/7 and 7/9 meet in one entry.
    for (const nav_holder &h : book.lanes[0].holders) {
        if (h.kind == NAV_HOLDER_FREE) continue;
        ++used;
        EXPECT_EQ(h.kind, NAV_HOLDER_PAIR);
        EXPECT_EQ(h.a, 7);
        EXPECT_EQ(h.b, 9);
        EXPECT_EQ(h.until, 5000u);
    }
    EXPECT_EQ(used, 1);
    // A pair of equal ids is one series.
    nav_apply_held_by(&book, 0, 5000, 2, 11, 11);
    // The pair keeps entry 0, so the new holder lands in entry 1.
    EXPECT_EQ(book.lanes[0].holders[1].kind, NAV_HOLDER_ONE);
}

TEST_F(NavBook, FifthHolderPushesOutTheEarliestButItsHoldStays) {
    const uint64_t ends[] = {5000, 3000, 7000, 6000};
    // Series 10 to 13 fill all four entries, in order. Series 11 in entry 1 ends first, at 3000,
    // so it is the one replaced.
    for (int i = 0; i < 4; ++i) nav_apply_held_by(&book, 2, ends[i], 1, uint16_t(10 + i), 0);
    nav_apply_held_by(&book, 2, 8000, 1, 20, 0);
    EXPECT_EQ(book.lanes[2].holders[1].a, 20);  // series 11 (until 3000) was replaced
    EXPECT_EQ(book.lanes[2].anon_until, 3000u);
    // Series 11 is now anonymous: it blocks even itself until 3000.
    EXPECT_EQ(nav_busy_for(&book, 2, 11, 2999), 1);
    EXPECT_EQ(nav_busy_for(&book, 2, 20, 2999), 1);
    // The busy time is the latest end of all holds, here that of the new holder.
    EXPECT_EQ(book.lanes[2].busy_until, 8000u);
}

TEST_F(NavBook, ReleasesRecomputeTheBusyTime) {
    nav_apply_held_by(&book, 1, 9000, 2, 7, 9);
    nav_apply_held_by(&book, 1, 4000, 1, 5, 0);
    // Releasing the pair caps its end at now; the other holder still counts.
    EXPECT_EQ(nav_release_pair(&book, 1, 9, 7, 1000), 4000u);
    // With 5 gone too the recount gives 0 and not 1000: the released pair's cap does not live on
    // as a hold.
    nav_release_held_by(&book, 1, 5);
    EXPECT_EQ(nav_announce_until(&book, 1), 0u);

    // With no other hold the lane's busy time ends at the cap.
    nav_apply_held_by(&book, 1, 9000, 2, 7, 9);
    EXPECT_EQ(nav_release_pair(&book, 1, 7, 9, 1500), 1500u);
    EXPECT_FALSE(nav_announce_busy(&book, 1, 1500));
    EXPECT_TRUE(nav_announce_busy(&book, 1, 1499));

    // Equal ids release nothing; a cap above the busy time keeps it.
    nav_apply_held_by(&book, 1, 9000, 2, 7, 9);
    EXPECT_EQ(nav_release_pair(&book, 1, 7, 7, 0), 9000u);
    // The anonymous hold also runs to 9000, so the lane stays busy to then whatever becomes of the
    // pair, and the later cap of 20000 does not lengthen it.
    nav_apply_held_by(&book, 1, 9000, 0, 0, 0);
    EXPECT_EQ(nav_release_pair(&book, 1, 7, 9, 20000), 9000u);
}

TEST_F(NavBook, PairReleasedByOneSeriesAndTheOthersLowByte) {
    struct Case {
        uint16_t series;
        uint8_t low8;
        uint64_t want;
    } cases[] = {
        {0x1234, 0x78, 100},   // one full id, the other's low byte
        {0x5678, 0x34, 100},   // the other way round
        {0x1234, 0x79, 9000},  // wrong low byte
        {0x9999, 0x78, 9000},  // not in the pair
    };
    for (const Case &c : cases) {
        // Cleared for each case, since a release that matched would otherwise change what the next
        // case starts from. A match returns the cap, 100; a miss leaves 9000.
        nav_clear(&book);
        nav_apply_held_by(&book, 0, 9000, 2, 0x1234, 0x5678);
        EXPECT_EQ(nav_release_pair_lo(&book, 0, c.series, c.low8, 100), c.want) << c.series;
    }
}

TEST_F(NavBook, HolderReleaseDropsAnonymousHoldsToo) {
    nav_apply_held_by(&book, 3, 9000, 0, 0, 0);
    nav_apply_held_by(&book, 3, 4000, 2, 3, 4);
    nav_apply_held_by(&book, 3, 6000, 1, 5, 0);
    // Series 4 takes its whole pair 3/4 with it, and the anonymous hold to 9000 goes as well, so
    // only 5's hold to 6000 is left.
    nav_release_held_by(&book, 3, 4);
    EXPECT_EQ(book.lanes[3].anon_until, 0u);
    EXPECT_EQ(book.lanes[3].busy_until, 6000u);
    EXPECT_TRUE(nav_bulk_busy(&book, 5999));
}

TEST_F(NavBook, ReleasingOneSeriesKeepsItsPairsAndAnonymousHolds) {
    nav_apply_held_by(&book, 2, 3000, 0, 0, 0);
    nav_apply_held_by(&book, 2, 5000, 2, 5, 8);
    nav_apply_held_by(&book, 2, 9000, 1, 5, 0);
    // Narrower than nav_release_held_by: only the entry where 5 stands alone goes, so the busy
    // time falls from 9000 to the pair's 5000.
    nav_release_one(&book, 2, 5);
    EXPECT_EQ(book.lanes[2].busy_until, 5000u);
    EXPECT_EQ(nav_busy_for(&book, 2, 9, 2999), 1);  // the anonymous hold stays
    EXPECT_EQ(nav_busy_for(&book, 2, 9, 4999), 1);  // so does the pair 5/8
    EXPECT_EQ(nav_busy_for(&book, 2, 9, 5000), 0);  // 5's own hold to 9000 went
}

TEST_F(NavBook, AnnounceAndBulkHoldsAndWholeLaneReleases) {
    nav_apply_announce(&book, 2, 3000);
    nav_apply_announce(&book, 3, 3000);  // not an announce lane
    nav_apply_bulk(&book, 4000);
    EXPECT_EQ(nav_busy_for(&book, 2, 1, 2999), 1);
    // The announce query gives 0 for lane 3 even though the bulk hold keeps that lane busy to
    // 4000.
    EXPECT_EQ(nav_announce_until(&book, 3), 0u);
    EXPECT_EQ(book.lanes[3].busy_until, 4000u);
    EXPECT_TRUE(nav_bulk_busy(&book, 3999));
    nav_release_announce(&book, 2);
    nav_release_bulk(&book);
    // Asked at time 0, the earliest there is, so any end left behind would still show as busy.
    EXPECT_FALSE(nav_announce_busy(&book, 2, 0));
    EXPECT_FALSE(nav_bulk_busy(&book, 0));
}

// Bit n of the mask admits lane n. At 1000 lanes 1 and 2 both free at 2000 and the lower one wins;
// mask 5 leaves out lane 1, so lane 2 beats lane 0. At 6000 all are free and lane 0 is taken. An
// empty mask gives -1.
TEST_F(NavBook, SoonestFreeAnnounceLane) {
    nav_apply_announce(&book, 0, 5000);
    nav_apply_announce(&book, 1, 2000);
    nav_apply_announce(&book, 2, 2000);
    struct Case {
        uint64_t now;
        uint32_t mask;
        int want;
    } cases[] = {
        {1000, 7, 1}, {1000, 6, 1}, {1000, 4, 2}, {1000, 1, 0}, {1000, 0, -1}, {6000, 7, 0}, {1000, 5, 2},
    };
    for (const Case &c : cases) EXPECT_EQ(nav_announce_soonest_free(&book, c.now, c.mask), c.want) << c.mask;
    // Without a book every lane counts as free, so the lowest lane in the mask is chosen.
    EXPECT_EQ(nav_announce_soonest_free(nullptr, 0, 6), 1);
    EXPECT_EQ(nav_announce_soonest_free(nullptr, 0, 0), -1);
}

TEST_F(NavBook, BulkSlotHoldAfterTheLaneFrees) {
    uint32_t hash = slot_draw_seed("K1ABC", 0, slot_tag("navb"));
    // The tag is the four letters packed with the first in the highest byte, mixed into the
    // callsign's hash.
    EXPECT_EQ(hash, slot_draw_mix(slot_draw_hash("K1ABC", 0) ^ 0x6e617662u));
    EXPECT_EQ(nav_bulk_slot_hold_ms(&book, hash, 3, 10000), 0u);  // never held
    nav_apply_bulk(&book, 10000);
    EXPECT_EQ(nav_bulk_slot_hold_ms(&book, hash, 3, 9999), 0u);  // still busy
    uint64_t wait = nav_bulk_slot_hold_ms(&book, hash, 3, 10000);
    uint64_t end = 10000 + wait;
    EXPECT_GE(end, 12000u);
    EXPECT_LE(end, 12000u + 6 * 1500 - 1);
    // The hold ends 2000 ms after the lane frees plus a draw. Three stations draw from 9000 ms,
    // that is 6 times 1500, and ten from 15000. The draw is the same on each call, so the wait
    // counts down to 1 and then 0 instead of being drawn anew.
    EXPECT_EQ(end, 12000u + slot_draw_mix(hash ^ 40u) % 9000u);
    EXPECT_EQ(nav_bulk_slot_hold_ms(&book, hash, 3, end - 1), 1u);
    EXPECT_EQ(nav_bulk_slot_hold_ms(&book, hash, 3, end), 0u);
    // More stations widen the span.
    EXPECT_EQ(nav_bulk_slot_hold_ms(&book, hash, 10, 10000), 2000u + slot_draw_mix(hash ^ 40u) % 15000u);
}

}  // namespace
