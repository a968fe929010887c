// The EMS table: rows, the walk by point, "any" conditions, the fact string, the
// fire outcomes, the fallbacks and the relay hold-off draws.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "daemon/emergency/ems_table.h"

namespace {

// Facts for a walk given as a text "X..." with the point first.
uint8_t decide(const char *packed) {
    // Streaming the string names the failing case, which matters because many table entries pass
    // through this helper.
    ems_facts f;
    EXPECT_TRUE(ems_facts_unpack(packed, &f)) << packed;
    return ems_decide_all(&f);
}

TEST(EmsTable, RowsAndNames) {
    EXPECT_EQ(ems_row_count(), 36);
    // ems_row_at takes an index, 0 to 35 here, whereas ems_row_name takes the row's own number.
    // The numbers have gaps: 43 exists and 23 does not, so the two must not be swapped.
    EXPECT_EQ(ems_row_at(36), nullptr);
    EXPECT_STREQ(ems_row_name(8), "EMS-8");
    EXPECT_STREQ(ems_row_name(43), "EMS-43");
    EXPECT_STREQ(ems_row_name(23), "");
    std::set<int> numbers;
    for (int i = 0; i < ems_row_count(); i++) {
        const ems_row *r = ems_row_at(i);
        EXPECT_EQ(std::string(r->name), "EMS-" + std::to_string(r->number));
        // insert reports false for a number already in the set, so this catches two rows with the
        // same number.
        EXPECT_TRUE(numbers.insert(r->number).second);
    }
    EXPECT_STREQ(ems_point_name(EMS_PT_CLEAR_GATE), "clear_gate");
    EXPECT_STREQ(ems_point_name(5), "?");
    EXPECT_STREQ(ems_fact_name(12), "alert_pending");
    EXPECT_STREQ(ems_fact_name(13), "?");
    EXPECT_EQ(ems_facts_version(), 'X');
}

TEST(EmsTable, DescribeEms17) {
    char buf[256];
    ASSERT_GT(ems_row_describe(17, buf, sizeof buf), 0);
    // Four fields separated by tabs: point, conditions, outcome, and "quiet" or "-". A row without
    // conditions prints "always", as EMS-43 shows.
    EXPECT_STREQ(buf, "fire_alert\tfm_repeater=any acked=1\tsuppressed_acked\t-");
    ASSERT_GT(ems_row_describe(43, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "fire_alert\talways\tsend\tquiet");
    EXPECT_EQ(ems_row_describe(23, buf, sizeof buf), -1);
    EXPECT_EQ(ems_row_describe(17, buf, 0), -1);
}

TEST(EmsTable, Decisions) {
    struct row {
        const char *facts;  // X, point, autorelay, listen_only, fm_repeater, acked, scheduled, cleared,
                            // rerelay_recent, heard_direct, clear_relayed, clear_scheduled, band_clear, alert_pending
        int row;
    };
    // Read a string by position: in X2001100000000 the point is 2, fm_repeater and acked are 1,
    // and the result is row 17. The next entry sets listen_only as well and still gives 17. Where
    // several rows could fit, the earlier one in the walk wins, so moving a row can change these
    // results.
    const row rows[] = {
        {"X000000000000", 0},  // (13 characters: refused below)
        {"X0000000000000", 1},  {"X0110000000000", 2}, {"X0101000000000", 3}, {"X0100100000000", 4},
        {"X0100010000000", 5},  {"X0100001000000", 6}, {"X0100000100000", 7}, {"X0100000000000", 8},
        {"X1000000000000", 9},  {"X1100000000000", 12}, {"X1100000010000", 13}, {"X1100001011000", 14},
        {"X1100001010100", 15}, {"X1100001010000", 16},
        {"X2001100000000", 17}, {"X2011100000000", 17}, {"X2000000000000", 18}, {"X2110000000000", 19},
        {"X2101000000000", 20}, {"X2100001000000", 21}, {"X2100000000000", 22}, {"X2100000000010", 43},
        {"X3000000000001", 28}, {"X3000000000000", 29},
        {"X4100000001000", 30}, {"X4100001001000", 31}, {"X4000000000000", 32}, {"X4000001000000", 33},
        {"X4110000000000", 34}, {"X4110001000000", 35}, {"X4101000000000", 36}, {"X4101001000000", 37},
        {"X4100000000000", 38}, {"X4100001000000", 39}, {"X4100001000010", 44},
    };
    ems_facts f;
    EXPECT_FALSE(ems_facts_unpack(rows[0].facts, &f));
    // Starts at 1 because entry 0 is one character short and cannot be unpacked.
    for (size_t i = 1; i < std::size(rows); i++) EXPECT_EQ(decide(rows[i].facts), rows[i].row) << rows[i].facts;
}

TEST(EmsTable, WalkAsksOnlyWhatTheRowsNeed) {
    ems_facts f;
    ems_facts_init(&f, EMS_PT_FIRE_ALERT);
    uint8_t row = 0;
    // The condition accepts any value, but the fact is still asked for, so its real value ends up
    // in the fact string.
    EXPECT_EQ(ems_decide(&f, &row), EMS_F_FM_REPEATER);  // EMS-17 asks fm_repeater first (any)
    int asked = 0;
    // Has no captures, so it can be passed as a plain function pointer; the counter travels
    // through ctx. It answers 1 for autorelay and band_clear and 0 otherwise, which leads to row
    // 43.
    auto gather = [](void *ctx, int fact) -> uint8_t {
        ++*static_cast<int *>(ctx);
        return fact == EMS_F_AUTORELAY || fact == EMS_F_BAND_CLEAR ? 1 : 0;
    };
    EXPECT_EQ(ems_walk(&f, gather, &asked), 43);
    EXPECT_EQ(asked, 6);  // fm_repeater, acked, autorelay, listen_only, cleared, band_clear
    char text[32];
    EXPECT_EQ(ems_facts_pack(&f, text, sizeof text), 14u);
    // Facts that were never asked for are packed as 0, so a 0 in the string may mean either "no"
    // or "not needed".
    EXPECT_STREQ(text, "X2100000000010");
}

TEST(EmsTable, FactStrings) {
    ems_facts f;
    EXPECT_FALSE(ems_facts_unpack("K0100000000000", &f));
    EXPECT_FALSE(ems_facts_unpack("X0200000000000", &f));  // 2 for a two-valued fact
    EXPECT_FALSE(ems_facts_unpack("X5000000000000", &f));  // point has five values
    EXPECT_TRUE(ems_facts_unpack("X4111111111111", &f));
    // Tells a string written with another version letter from a malformed one; unpacking refuses
    // both, and an empty string does not count as another version.
    EXPECT_TRUE(ems_facts_other_version("K0100000000000"));
    EXPECT_FALSE(ems_facts_other_version("X0100000000000"));
    EXPECT_FALSE(ems_facts_other_version(""));
}

TEST(EmsTable, SettleOutcomes) {
    EXPECT_EQ(ems_settle(EMS_PT_SCHEDULE_ALERT, true, 0, false), EMS_OUT_NONE);
    EXPECT_EQ(ems_settle(EMS_PT_FIRE_ALERT, false, 0, false), EMS_OUT_BUILD_FAILED);
    EXPECT_EQ(ems_settle(EMS_PT_FIRE_ALERT, true, 0, false), EMS_OUT_SENT);
    // A full transmitter puts an alert off once. If the last argument says it was already put off,
    // the same result ends as still full.
    EXPECT_EQ(ems_settle(EMS_PT_FIRE_ALERT, true, 1, false), EMS_OUT_PUT_OFF_FULL);
    EXPECT_EQ(ems_settle(EMS_PT_FIRE_ALERT, true, 1, true), EMS_OUT_STILL_FULL);
    EXPECT_EQ(ems_settle(EMS_PT_FIRE_ALERT, true, 2, false), EMS_OUT_SUBMIT_FAILED);
    // The put-off exists for alerts only; for an all-clear the same submit result 1 counts as a
    // failed submit.
    EXPECT_EQ(ems_settle(EMS_PT_FIRE_CLEAR, true, 1, false), EMS_OUT_SUBMIT_FAILED);
    EXPECT_STREQ(ems_outcome_name(3), "put_off_transmitter_full");
    EXPECT_STREQ(ems_outcome_name(0), "?");
    // Outcomes 4 and 5 are quiet while 3, the put-off, is not.
    EXPECT_TRUE(ems_outcome_quiet(4));
    EXPECT_TRUE(ems_outcome_quiet(5));
    EXPECT_FALSE(ems_outcome_quiet(3));
}

TEST(EmsTable, Fallbacks) {
    // The two flags select the row as autorelay and listen_only would in a walk: off gives 1, on
    // gives 8, and both set gives 2.
    EXPECT_EQ(ems_fallback_row(EMS_PT_SCHEDULE_ALERT, false, false), 1);
    EXPECT_EQ(ems_fallback_row(EMS_PT_SCHEDULE_ALERT, true, false), 8);
    EXPECT_EQ(ems_fallback_row(EMS_PT_SCHEDULE_ALERT, true, true), 2);
    EXPECT_EQ(ems_fallback_row(EMS_PT_FIRE_ALERT, true, false), 43);
    EXPECT_EQ(ems_fallback_row(EMS_PT_CLEAR_GATE, false, true), 29);
    // The walk gives 35 for these flags when cleared is 1 and 34 when it is 0, so this fallback
    // acts as if the call were cleared.
    EXPECT_EQ(ems_fallback_row(EMS_PT_FIRE_CLEAR, true, true), 35);
}

TEST(EmsTable, HoldOffsStayInTheirRanges) {
    const char *calls[] = {"N0AAA", "N0BBB", "N0CCC", "W1AW", "K2XYZ", "DL1ABC", "VK2RG", "JA1ZZZ"};
    // lo starts at the largest value and hi at the smallest, so the first draw replaces both.
    uint32_t lo = ~0u, hi = 0;
    for (const char *c : calls)
        for (uint32_t crc = 0; crc < 2000; crc += 7)
            for (uint64_t last : {uint64_t(0), uint64_t(123456789)}) {
                const uint32_t h = ems_alert_holdoff_ms(c, 0, uint16_t(crc), last, 3);
                lo = std::min(lo, h), hi = std::max(hi, h);
                EXPECT_GE(ems_clear_holdoff_ms(c, 0, uint16_t(crc), 40), 5000u);
                // 40 is limited to 16 slots, so the highest slot index is 15 and the largest value
                // is 5000 + 22500 + 449 = 27949.
                EXPECT_LE(ems_clear_holdoff_ms(c, 0, uint16_t(crc), 40), 5000u + 15 * 1500 + 449);
                const uint32_t busy = ems_busy_putoff_ms(c, 0, uint16_t(crc), last, 2);
                EXPECT_GE(busy, 250u);
                // The upper bound is exclusive: 250 + 1800 = 2050 is itself out of range.
                EXPECT_LT(busy, 250u + 4 * 450);
            }
    EXPECT_GE(lo, 5000u);
    // 15949 is 5000 + 7 * 1500 + 449, the top of eight slots.
    EXPECT_LE(hi, 15949u);
    // These two checks want draws near both ends, so a hold-off that stayed inside the range but
    // hardly varied would fail. Stations need that spread to avoid sending together.
    EXPECT_LT(lo, 5500u);
    EXPECT_GT(hi, 15000u);
    // A negative count falls back to 8 slots, 11 passes through unchanged, and 40 is capped at 16.
    EXPECT_EQ(ems_holdoff_slots(-1), 8u);
    EXPECT_EQ(ems_holdoff_slots(11), 11u);
    EXPECT_EQ(ems_holdoff_slots(40), 16u);
    // Same station and call: the same draw.
    EXPECT_EQ(ems_alert_holdoff_ms("N0BBB", 0, 0x1234, 0, 3), ems_alert_holdoff_ms("N0BBB", 0, 0x1234, 0, 3));
}

}  // namespace
