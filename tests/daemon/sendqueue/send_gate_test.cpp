/*
 * Checks the send gate by itself: a fact set is filled by hand, walked to a row id, and the rows'
 * names and texts are compared with fixed values. sqg_decide works on a partly known set and
 * returns the next fact it needs, or -1 once it has written the row id, while sqg_decide_all
 * settles on a row in one call. The same facts also travel as a string, a version letter and then
 * one digit per fact, which must unpack to the same decision.
 */
#include "daemon/sendqueue/send_gate.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Marks every fact known with value 0 before raising the listed ones to 1, so the walk never has
// to stop and ask. A zeroed sqg_facts alone would leave them all unknown.
sqg_facts all_known(std::initializer_list<int> ones) {
    sqg_facts f{};
    for (int i = 0; i < SQG_FACT_COUNT; i++) sqg_fact_set(&f, i, 0);
    for (int i : ones) sqg_fact_set(&f, i, 1);
    return f;
}

// A running wait has its own row unless it ends within the tick. With the lane free, a running
// stagger gives row 6, but with its ends-in-tick fact and a taken send it gives row 24, the same
// as with no stagger.
TEST(SendGate, WalkWithEveryFactKnown) {
    struct {
        std::initializer_list<int> ones;
        int32_t row;
    } cases[] = {
        {{SQG_LANE_FREE}, 23},
        {{SQG_LANE_FREE, SQG_QUEUE_EMPTY}, 19},
        {{SQG_LANE_FREE, SQG_TAKEN}, 24},
        {{}, 9},
        {{SQG_MAC_BUSY, SQG_MAC_RX_OR_DEFER}, 1},
        {{SQG_MAC_BUSY}, 2},
        {{SQG_LANE_FREE, SQG_TX_INHIBIT}, 5},
        {{SQG_LANE_FREE, SQG_STAGGER_RUNNING}, 6},
        {{SQG_LANE_FREE, SQG_STAGGER_RUNNING, SQG_STAGGER_ENDS_IN_TICK, SQG_TAKEN}, 24},
        {{SQG_LANE_FREE, SQG_SOS_CLEAR_HOLD}, 25},
        {{SQG_LANE_FREE, SQG_LISTEN_HOLD, SQG_LISTEN_BULK}, 13},
        {{SQG_LANE_FREE, SQG_LISTEN_HOLD}, 14},
        {{SQG_LANE_FREE, SQG_RELEASE_RUNNING}, 18},
        {{SQG_LANE_FREE, SQG_RELEASE_RUNNING, SQG_RELEASE_ENDS_IN_TICK, SQG_TAKEN}, 24},
        {{SQG_LANE_FREE, SQG_BULK_BUSY}, 20},
        {{SQG_LANE_FREE, SQG_SLOT_WAITING}, 21},
        {{SQG_LANE_FREE, SQG_SLOT_WAITING, SQG_FZEVRA}, 23},
        {{SQG_LANE_FREE, SQG_PACE_HOLD}, 22},
    };
    for (const auto &c : cases) {
        sqg_facts f = all_known(c.ones);
        EXPECT_EQ(sqg_decide_all(&f), c.row) << "row " << c.row;
        // Starts at a value that is no row, so a walk that returned -1 without writing the id
        // would fail the check below.
        int32_t id = -1;
        EXPECT_EQ(sqg_decide(&f, &id), -1);
        EXPECT_EQ(id, c.row);
    }
    // No fact is known here, yet the result is row 9, as for the empty list above: sqg_decide_all
    // reads an unknown fact as 0.
    sqg_facts none{};
    EXPECT_EQ(sqg_decide_all(&none), 9);
}

TEST(SendGate, WalkAsksForTheNextFactInOrder) {
    sqg_facts f{};
    int32_t id = 0;
    EXPECT_EQ(sqg_decide(&f, &id), SQG_MAC_BUSY);
    sqg_fact_set(&f, SQG_MAC_BUSY, 0);
    EXPECT_EQ(sqg_decide(&f, &id), SQG_PENDING_SEND);
    // Taken waits for its inputs: pacing, then the bulk lane, then the plan, then the slot.
    f = all_known({SQG_LANE_FREE});
    // The known mask has one bit per fact, at the fact's own index. Clearing these six makes the
    // walk ask for them again.
    f.known &= ~((1u << SQG_TAKEN) | (1u << SQG_PACE_HOLD) | (1u << SQG_BULK_BUSY) | (1u << SQG_FZEVRA) |
                 (1u << SQG_SLOT_WAITING) | (1u << SQG_SLOT_ENDS_IN_TICK));
    EXPECT_EQ(sqg_decide(&f, &id), SQG_PACE_HOLD);
    sqg_fact_set(&f, SQG_PACE_HOLD, 0);
    EXPECT_EQ(sqg_decide(&f, &id), SQG_BULK_BUSY);
    sqg_fact_set(&f, SQG_BULK_BUSY, 0);
    EXPECT_EQ(sqg_decide(&f, &id), SQG_FZEVRA);
    sqg_fact_set(&f, SQG_FZEVRA, 0);
    EXPECT_EQ(sqg_decide(&f, &id), SQG_SLOT_WAITING);
    // A waiting slot does not settle the row yet: the walk next asks whether it ends within the
    // tick, and a 1 there lets it go on to the taken fact and row 24.
    sqg_fact_set(&f, SQG_SLOT_WAITING, 1);
    EXPECT_EQ(sqg_decide(&f, &id), SQG_SLOT_ENDS_IN_TICK);
    sqg_fact_set(&f, SQG_SLOT_ENDS_IN_TICK, 1);
    EXPECT_EQ(sqg_decide(&f, &id), SQG_TAKEN);
    sqg_fact_set(&f, SQG_TAKEN, 1);
    EXPECT_EQ(sqg_decide(&f, &id), -1);
    EXPECT_EQ(id, 24);
}

TEST(SendGate, FactStringPacksAndReads) {
    EXPECT_EQ(sqg_facts_version(), 'W');
    sqg_facts none{};
    char out[40];
    // The return value is the full length, 1 + 28, whatever the buffer holds. Ten bytes get the
    // letter, eight digits and the terminator, so a result not below the size means the string was
    // cut.
    EXPECT_EQ(sqg_facts_pack(&none, out, sizeof out), 29u);
    EXPECT_EQ(std::string(out), "W" + std::string(28, '0'));
    char small[10];
    EXPECT_EQ(sqg_facts_pack(&none, small, sizeof small), 29u);
    EXPECT_EQ(std::string(small), "W00000000");
    EXPECT_EQ(sqg_facts_pack(&none, out, 0), 29u);

    sqg_facts f = all_known({SQG_LANE_FREE, SQG_QUEUE_EMPTY});
    sqg_facts_pack(&f, out, sizeof out);
    // The digits carry values only: a known 0 and an unknown fact are both written as '0'.
    EXPECT_EQ(std::string(out), "W0000000001000000000000000001");
    sqg_facts back{};
    ASSERT_EQ(sqg_facts_unpack(out, &back), 1);
    EXPECT_EQ(sqg_decide_all(&back), 19);

    // A refused string must leave the target as it was, so one record serves all three refusals: a
    // wrong letter, a digit other than 0 or 1, and too few digits.
    sqg_facts untouched{};
    std::string bad = out;
    bad[0] = 'G';
    EXPECT_EQ(sqg_facts_unpack(bad.c_str(), &untouched), 0);
    bad = out;
    bad[5] = '2';
    EXPECT_EQ(sqg_facts_unpack(bad.c_str(), &untouched), 0);
    EXPECT_EQ(sqg_facts_unpack("W0", &untouched), 0);
    EXPECT_EQ(untouched.known, 0u);
    EXPECT_EQ(sqg_facts_other_version("G01"), 1);
    EXPECT_EQ(sqg_facts_other_version("W01"), 0);
    EXPECT_EQ(sqg_facts_other_version(""), 0);
    EXPECT_EQ(sqg_facts_other_version(nullptr), 0);
}

TEST(SendGate, RowsNamesAndDescriptions) {
    ASSERT_EQ(sqg_row_count(), 25);
    // A row's place in the table is not its id, so code that holds an id has to look it up with
    // sqg_row_info.
    EXPECT_EQ(sqg_row_at(10)->id, 25);  // SQG-25 stands between SQG-10 and SQG-11
    EXPECT_EQ(sqg_row_at(25), nullptr);
    for (int i = 0; i < sqg_row_count(); i++) {
        const sqg_row *row = sqg_row_at(i);
        EXPECT_EQ(std::string(row->name), "SQG-" + std::to_string(row->id));
        EXPECT_EQ(sqg_row_info(row->id), row);
    }
    EXPECT_STREQ(sqg_row_name(99), "");
    EXPECT_STREQ(sqg_kind_name(4), "?");
    EXPECT_STREQ(sqg_arm_name(5), "?");
    EXPECT_STREQ(sqg_fact_name(28), "?");
    EXPECT_STREQ(sqg_fact_name(SQG_QUEUE_EMPTY), "queue_empty");

    // The text has tab-separated parts, with a dash where a row has nothing to put. An unknown id
    // and a buffer of size 0 both give -1.
    char buf[256];
    ASSERT_GT(sqg_row_describe(24, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "always\treleased\tadmit\t-");
    ASSERT_GT(sqg_row_describe(22, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "taken=0 pace_hold=1\tbulk_pacing\thold_pop\tpop_hold_end:bulk_pacing");
    EXPECT_EQ(sqg_row_describe(99, buf, sizeof buf), -1);
    EXPECT_EQ(sqg_row_describe(1, buf, 0), -1);
}

TEST(SendGate, CapsAndReleaseBase) {
    sqg_facts f = all_known({SQG_SLOT_WAITING});
    EXPECT_TRUE(sqg_bulk_hold(&f));
    EXPECT_TRUE(sqg_pop_cap_sb(&f));
    // Once the slot ends within the tick it no longer holds bulk, but a pacing hold is enough by
    // itself to cap what may be popped.
    sqg_fact_set(&f, SQG_SLOT_ENDS_IN_TICK, 1);
    EXPECT_FALSE(sqg_bulk_hold(&f));
    sqg_fact_set(&f, SQG_PACE_HOLD, 1);
    EXPECT_TRUE(sqg_pop_cap_sb(&f));
    EXPECT_EQ(drain_release_base_ms("fresh_submit"), 350u);
    EXPECT_EQ(drain_release_base_ms("detector"), 150u);
    EXPECT_EQ(drain_release_base_ms(nullptr), 150u);
}

}  // namespace
