/*
 * Exercises the bookkeeping of one sent exchange as plain functions over a tx_outstanding record,
 * with the time passed in as a number so that no test has to wait. A plan hands its heap blocks to
 * the record, the payload at seeding and the frames when the plan is kept. From then on the record
 * matches acknowledgement echoes, holds or puts back repairs and parks itself. Tests that need a
 * live exchange but no buffers set active and the other fields by hand on the zeroed fixture
 * record.
 */
#include "daemon/air/outstanding.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

// The blocks come from malloc because their ownership passes from the plan to the record, which
// later frees them.
uint8_t *heap_bytes(size_t n, uint8_t fill) {
    auto *p = static_cast<uint8_t *>(std::malloc(n));
    std::memset(p, fill, n);
    return p;
}

// Leaves the caller owning two heap blocks, which only seeding and keeping the plan take over. A
// burst_id of 0 stands for no burst id.
tx_plan plan_for(uint16_t crc, uint16_t burst_id, bool ask) {
    tx_plan p{};
    p.has_ask = ask;
    p.ask_kind = 0;
    p.ask_probe = 1;
    p.burst_id = burst_id;
    p.repair_budget = 2;
    p.origin.crc16 = crc;
    std::strcpy(p.origin.dest, "K1ABC");
    p.origin.tx_id = 42;
    p.origin.corr_id = 7;
    p.origin.body_len = 5;
    p.payload = heap_bytes(5, 0xaa);
    p.payload_len = 5;
    p.frames = heap_bytes(23, 0x55);
    p.frames_len = 23;
    return p;
}

struct Outstanding : ::testing::Test {
    tx_outstanding rec{};
    tx_longburst lb{};
    // Frees whatever buffers a test left in the two records, so a test must not leave a flag or
    // pointer there that claims a block it never allocated.
    void TearDown() override { tx_exchange_reset(&rec, &lb); }
};

TEST_F(Outstanding, SeedTakesThePayloadAndKeepPlanTakesTheFrames) {
    tx_plan p = plan_for(0x1111, 0, true);
    tx_outstanding_seed(&rec, &p);
    EXPECT_TRUE(tx_outstanding_is_active(&rec));
    EXPECT_EQ(p.payload, nullptr);
    EXPECT_EQ(rec.payload_len, 5u);
    EXPECT_EQ(rec.echo_id, 0x1111);  // no burst id: the CRC-16
    EXPECT_EQ(rec.ask_state, 1);
    EXPECT_TRUE(tx_outstanding_ask_pending(&rec));
    EXPECT_STREQ(rec.dest, "K1ABC");
    // Keeping comes after seeding because a seed frees the plan kept before it; in the other order
    // the frames would be gone at once.
    tx_outstanding_keep_plan(&rec, &p);
    EXPECT_EQ(p.frames, nullptr);
    EXPECT_EQ(p.frames_len, 0u);
    EXPECT_TRUE(rec.plan_kept);
    tx_origin o;
    tx_outstanding_origin(&o, &rec);
    EXPECT_EQ(o.tx_id, 42u);
    EXPECT_EQ(o.corr_id, 7u);
    // A second plan kept frees the first one's frames (checked by the sanitizer build).
    tx_plan q = plan_for(0x2222, 0x3333, false);
    tx_outstanding_keep_plan(&rec, &q);
    tx_outstanding_seed(&rec, &q);  // reseeding frees the kept plan and the old payload
    EXPECT_FALSE(rec.plan_kept);
}

TEST_F(Outstanding, AcknowledgementEchoes) {
    const uint16_t repairs[] = {0x10, 0x20, 0x30, 0x40, 0x50};
    // The wanted codes are 1 for the echo id, 2 for the CRC-16, 3 for a repair echo and 0 for no
    // match. The echo id is tried before the CRC-16: where both are 0xbeef the answer is 1. Id
    // 0x30 is the third repair and gives 3, while 0x50 sits at index 4 and is not looked at even
    // with a count of 5.
    struct Case {
        uint16_t id, crc, echo;
        int count;
        int want;
    } cases[] = {
        {0xbeef, 0xbeef, 0x1234, 0, 2},  // the CRC-16
        {0xbeef, 0xbeef, 0xbeef, 0, 1},  // echo id equal to the CRC-16 (no burst id)
        {0x1234, 0xbeef, 0x1234, 0, 1},
        {0x30, 0xbeef, 0x1234, 4, 3},
        {0x50, 0xbeef, 0x1234, 5, 0},  // only the first four count
        {0, 0, 0, 4, 0},               // id 0 is never ours
        {0x99, 0xbeef, 0x1234, 4, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(tx_ack_echo_match(c.id, c.crc, c.echo, repairs, c.count), c.want) << std::hex << c.id;
}

TEST_F(Outstanding, FifthRepairEchoDropsTheFirst) {
    rec.active = 1;
    // 1, 2 and 3 are stored, the second 2 is a duplicate and 0 is no id, so both are skipped; 4
    // fills the list and 5 pushes out 1, leaving 2, 3, 4, 5.
    for (uint16_t id : {1, 2, 3, 2, 0, 4, 5}) tx_outstanding_repair_echo_note(&rec, id);
    ASSERT_EQ(rec.repair_echo_count, 4);
    const uint16_t want[] = {2, 3, 4, 5};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(rec.repair_echoes[i], want[i]);
    EXPECT_FALSE(tx_outstanding_ack_echo_ours(&rec, 1));
    EXPECT_TRUE(tx_outstanding_ack_echo_ours(&rec, 5));
    // The CRC-16 and echo id of this record are still 0, so id 5 could match only through the list
    // that is cleared here.
    tx_outstanding_repair_forget(&rec);
    EXPECT_FALSE(tx_outstanding_ack_echo_ours(&rec, 5));
}

TEST_F(Outstanding, DnakHoldLifetimeAndStates) {
    rec.active = 1;
    rec.crc16 = 0xabcd;
    rec.corr_id = 9;
    EXPECT_EQ(tx_dnak_hold_check(&rec, 0), TX_DNAK_NONE);
    // The first call finds no hold and returns false; the same call repeated returns true. 1000 is
    // the time of recording and 1500 the time at which the go lapses.
    EXPECT_FALSE(tx_dnak_hold_record(&rec, 0x6, 1, 1000, 1500));
    EXPECT_TRUE(tx_dnak_hold_record(&rec, 0x6, 1, 1000, 1500));
    // Each row changes at most one thing in a copy of the held record. A hold lives 300000 ms from
    // its recording, so at an age of 299999 it is valid and at 300000 too old. A change of CRC or
    // correlation id counts as the end of the exchange just as a cleared active flag does, and a
    // hold that already has a repair_seq reads as none.
    struct Case {
        const char *what;
        void (*change)(tx_outstanding *);
        uint64_t now;
        int want;
    } cases[] = {
        {"fresh", [](tx_outstanding *) {}, 1000 + 299999, TX_DNAK_VALID},
        {"old", [](tx_outstanding *) {}, 1000 + 300000, TX_DNAK_TOO_OLD},
        {"ended", [](tx_outstanding *r) { r->active = 0; }, 1000, TX_DNAK_EXCHANGE_ENDED},
        {"other crc", [](tx_outstanding *r) { r->crc16 = 1; }, 1000, TX_DNAK_EXCHANGE_ENDED},
        {"other corr", [](tx_outstanding *r) { r->corr_id = 1; }, 1000, TX_DNAK_EXCHANGE_ENDED},
        {"aired", [](tx_outstanding *r) { r->aired_count++; }, 1000, TX_DNAK_AIRED_SINCE},
        {"queued", [](tx_outstanding *r) { r->dnak.repair_seq = 3; }, 1000, TX_DNAK_NONE},
    };
    for (const Case &c : cases) {
        // A plain struct copy is enough because this record was never seeded and owns no heap
        // blocks that two copies could free.
        tx_outstanding copy = rec;
        c.change(&copy);
        int got = tx_dnak_hold_check(&copy, c.now);
        EXPECT_EQ(got, c.want) << c.what;
        EXPECT_STRNE(tx_dnak_hold_check_name(got), "?");
    }
    EXPECT_STREQ(tx_dnak_hold_check_name(TX_DNAK_AIRED_SINCE), "aired_since");
    EXPECT_STREQ(tx_dnak_hold_check_name(9), "?");
    // The lapse time itself counts as lapsed. An empty hold does not lapse, although its zero time
    // is long past.
    EXPECT_FALSE(tx_dnak_hold_go_lapsed(&rec.dnak, 1499));
    EXPECT_TRUE(tx_dnak_hold_go_lapsed(&rec.dnak, 1500));
    tx_dnak_hold none{};
    EXPECT_FALSE(tx_dnak_hold_go_lapsed(&none, 1500));
}

TEST_F(Outstanding, UnairedRepairIsPutBack) {
    rec.active = 1;
    rec.ask_state = 1;
    rec.ask_budget = 3;
    tx_outstanding_repair_echo_note(&rec, 0x77);
    rec.echo_id = 0x77;
    rec.repair_state[0] = 5;
    // The hold saves the repair state and echo id as they are now, 5 and 0x77, so it has to be
    // recorded before the lines below overwrite them with those of the new repair.
    tx_dnak_hold_record(&rec, 0x3, 1, 100, 0);
    rec.repair_state[0] = 9;  // the repair being built
    rec.echo_id = 0x88;
    rec.dnak.repair_seq = 12;
    // Sequence 11 is not the hold's repair_seq of 12, so this burst is put back as a whole resend:
    // the ask goes from state 1 to 2 and its budget from 3 to 2.
    EXPECT_STREQ(tx_outstanding_repark_unaired(&rec, 11), "reparked");
    EXPECT_TRUE(rec.resend_whole);
    EXPECT_EQ(rec.ask_state, 2);
    EXPECT_EQ(rec.ask_budget, 2);
    // Sequence 12 is the held repair, so the saved state and echo id return, and repair_seq goes
    // back to 0 so that the hold can be used again.
    EXPECT_STREQ(tx_outstanding_repark_unaired(&rec, 12), "reparked_repair");
    EXPECT_EQ(rec.repair_state[0], 5);
    EXPECT_EQ(rec.echo_id, 0x77);
    EXPECT_EQ(rec.dnak.repair_seq, 0u);
    EXPECT_TRUE(rec.parked);
}

TEST_F(Outstanding, OrphanWatchdogParksAfterFiveSeconds) {
    rec.active = 1;
    EXPECT_EQ(tx_outstanding_orphan_step(&rec, false, 1000), 1);
    EXPECT_EQ(tx_outstanding_orphan_step(&rec, false, 5999), 1);
    // The watch started at 1000, so 5999 is 4999 ms in and 6000 is exactly the limit. The step
    // that parks returns 2 and clears the start time, which is why 7000 begins a new watch with 1.
    EXPECT_EQ(tx_outstanding_orphan_step(&rec, false, 6000), 2);
    EXPECT_TRUE(rec.parked);
    EXPECT_EQ(rec.orphan_since_ms, 0u);
    EXPECT_EQ(tx_outstanding_orphan_step(&rec, false, 7000), 1);
    // A step with true returns 0 and ends the watch begun at 7000. Otherwise the next step, 13001
    // ms after that start, would park instead of returning 1.
    EXPECT_EQ(tx_outstanding_orphan_step(&rec, true, 20000), 0);
    EXPECT_EQ(tx_outstanding_orphan_step(&rec, false, 20001), 1);
}

TEST_F(Outstanding, TokensAndRenderAhead) {
    // The first number fills the upper 32 bits and the second the lower; a second number of 0 is
    // raised to 1.
    EXPECT_EQ(tx_held_token_new(5, 0), 5ull * (1ull << 32) + 1);
    EXPECT_EQ(tx_held_token_new(5, 3), 5ull * (1ull << 32) + 3);
    rec.active = lb.active = 1;
    rec.has_ask = 1;
    rec.ask_kind = 1;
    lb.token = 0x99;
    // Only ask states 1 to 3 render ahead, and the key token follows the same test: the long
    // burst's token while it holds, 0 otherwise.
    for (uint8_t st = 0; st <= 4; ++st) {
        rec.ask_state = st;
        bool ahead = st >= 1 && st <= 3;
        EXPECT_EQ(tx_ask_renders_ahead(&rec, &lb), ahead) << int(st);
        EXPECT_EQ(tx_grant_key_token(&rec, &lb), ahead ? 0x99u : 0u);
    }
    rec.ask_state = 1;
    lb.broadcast = 1;
    EXPECT_FALSE(tx_ask_renders_ahead(&rec, &lb));
    rec.ask_kind = 0;
    EXPECT_FALSE(tx_bulk_ask_renders_ahead(&rec));  // no plan kept
    rec.plan_kept = 1;
    rec.bulk_token = 0x42;
    EXPECT_EQ(tx_bulk_grant_key_token(&rec), 0x42u);
    // The flag was set by hand with no frames behind it, so it is cleared before TearDown resets
    // the record.
    rec.plan_kept = 0;
}

TEST_F(Outstanding, SeriesAdvanceAndWholeOnce) {
    rec.active = lb.active = 1;
    rec.crc16 = 0x100;
    lb.chunk_count = 2;
    lb.chunk_ids[1] = 0x222;
    // Moves from chunk 0 to chunk 1 of 2 and takes that chunk's id as the new echo id, so that the
    // acknowledgement expected next is the new chunk's.
    EXPECT_EQ(tx_series_advance_parked(&rec, &lb, 3), 1);
    EXPECT_EQ(lb.chunk_index, 1);
    EXPECT_EQ(rec.echo_id, 0x222);
    EXPECT_TRUE(rec.parked && rec.resend_whole && rec.series_chunk);
    EXPECT_EQ(tx_series_advance_parked(&rec, &lb, 3), 0);  // no further chunk
    rec.ask_state = 4;
    rec.ask_kind = 1;
    EXPECT_TRUE(tx_series_went_out_whole(&rec, &lb));
    // The first call marks the series as reported, so asking again about the same one gives false.
    EXPECT_FALSE(tx_series_went_out_whole(&rec, &lb));
    lb.broadcast = 1;
    EXPECT_TRUE(tx_longburst_end_of_air_ends(&lb));
    EXPECT_FALSE(tx_longburst_end_of_air_advances(&lb));
}

TEST_F(Outstanding, SmallQueries) {
    EXPECT_TRUE(tx_wait_reply_orphaned(true, &rec));
    EXPECT_FALSE(tx_wait_reply_orphaned(false, &rec));
    EXPECT_TRUE(tx_begin_seeds_exchange(true, false, false));
    EXPECT_FALSE(tx_begin_seeds_exchange(true, true, false));
    EXPECT_EQ(tx_outstanding_arq_grade_after_reply(&rec, 3), 0);
    rec.active = 1;
    rec.deadline_ms = 500;
    EXPECT_FALSE(tx_outstanding_deadline_elapsed(&rec, 499));
    EXPECT_TRUE(tx_outstanding_deadline_elapsed(&rec, 500));
    EXPECT_EQ(tx_outstanding_arq_grade_after_reply(&rec, 3), 3);
    rec.tx_id = 4;
    rec.crc16 = 0xcc;
    // The same delivery gives 2 while the exchange is not parked and 1 once it is; another CRC, or
    // 0 as the second argument, gives 0.
    EXPECT_EQ(tx_outstanding_relay_delivered(&rec, 1, 0xcc, true, 1), 2);
    rec.parked = 1;
    EXPECT_EQ(tx_outstanding_relay_delivered(&rec, 1, 0xcc, true, 1), 1);
    EXPECT_EQ(tx_outstanding_relay_delivered(&rec, 1, 0xcd, true, 1), 0);
    EXPECT_EQ(tx_outstanding_relay_delivered(&rec, 0, 0xcc, true, 1), 0);
    tx_outstanding_relay_note(&rec, "W2XYZ");
    EXPECT_TRUE(tx_outstanding_relay_note_due(&rec));
    // The note belongs to the tx_id it was made under, so a later send in the same record does not
    // inherit it.
    rec.tx_id = 5;
    EXPECT_FALSE(tx_outstanding_relay_note_due(&rec));
    const uint8_t a[3] = {0, 2, 0}, b[3] = {1, 1, 1};
    EXPECT_EQ(tx_outstanding_rekey_lane_held(0, a, b), 1);
    EXPECT_EQ(tx_outstanding_rekey_lane_held(1, a, b), 2);
    // Lane 3 lies past the end of both arrays and must give 0 without reading them.
    EXPECT_EQ(tx_outstanding_rekey_lane_held(3, a, b), 0);
    // This row is the one that may be withdrawn; each row after it changes a single argument and
    // is refused.
    EXPECT_TRUE(tx_burst_withdrawable(true, false, 6, 6, 5, 0));
    EXPECT_FALSE(tx_burst_withdrawable(true, false, 6, 6, 4, 0));
    EXPECT_FALSE(tx_burst_withdrawable(true, true, 6, 6, 5, 0));
    EXPECT_FALSE(tx_burst_withdrawable(true, false, 6, 6, 5, 100));
}

TEST(TooSlow, RemembersSixteenAndOverwritesTheOldest) {
    too_slow_list list{};
    for (int64_t id = 1; id <= 16; ++id) EXPECT_TRUE(too_slow_told_first(&list, id));
    EXPECT_FALSE(too_slow_told_first(&list, 1));
    EXPECT_TRUE(too_slow_told_first(&list, 17));  // overwrites id 1
    EXPECT_TRUE(too_slow_told_first(&list, 1));   // ... so 1 is news again, overwriting 2
    EXPECT_FALSE(too_slow_told_first(&list, 17));
    // Id 0 is never remembered, so it is news both times.
    EXPECT_TRUE(too_slow_told_first(&list, 0));
    EXPECT_TRUE(too_slow_told_first(&list, 0));
    too_slow_told_forget(&list, 17);
    EXPECT_TRUE(too_slow_told_first(&list, 17));
}

}  // namespace
