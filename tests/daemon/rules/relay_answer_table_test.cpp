// The relay answer table: the staged decision on the cases that matter (relay off, the addressee
// itself, a delivered message answered with its result, a search of our own, a transfer kept),
// the held-mail refusal, the slot classes, the packed facts, and two self-checks over random fact
// records: stages X, M, A and G always end on a row, and rows that overlap with different outcomes
// are declared to shadow each other.
#include "daemon/rules/relay_answer_table.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// Builds a record in which every fact is 0 except the store, which is present by default. Without
// that default a case open to the held-mail refusal would stop at no_store before reaching the
// fact it is about. The pairs are applied afterwards, so a case may still set RAF_HAVE_STORE to 0.
relay_answer_facts facts_of(std::initializer_list<std::pair<int, uint8_t>> set) {
    relay_answer_facts f{};
    f.v[RAF_HAVE_STORE] = 1;
    for (auto [i, v] : set) f.v[i] = v;
    return f;
}

// Renders the road through the table as one string, the rows of stages X, role, M, A and G in that
// order, with a dash for a stage that gave no row. "X3/R2/M3/-/-" thus reads as a decision that
// ended at M3. The result is copied into a string because the buffer is local.
std::string rows_of(const relay_answer_out &o) {
    char buf[64];
    relay_answer_rows_format(&o, buf, sizeof buf);
    return buf;
}

// Checks both the outcome and the rows that led to it, so a right answer reached by a wrong row
// still fails. Two cases differ in a single fact: a holder with RAF_MAC at 5 takes M1 and gets the
// back-path reach with no effect, while the same holder with RAF_MAC at 0 takes M2, volunteers,
// and goes on to A11 and G7, which arm the answer.
TEST(RelayAnswerTable, DecidesTheCasesThatMatter) {
    struct Case {
        const char *what;
        std::initializer_list<std::pair<int, uint8_t>> facts;
        const char *rows;
        uint8_t role, reach, effect, group;
    };
    // A case lists only the facts that are not 0. Where M3 or M1 ends the road, the effect and
    // group are expected as 0; the transfer that is kept ends on A8s with an effect but no group,
    // so its last place is a dash too.
    const Case cases[] = {
        {"relay off, idle", {{RAF_POLICY, 1}}, "X3/R2/M3/-/-", RA_ROLE_NONE, RA_REACH_UNROUTED, 0, 0},
        {"addressee holds it", {{RAF_POLICY, 2}, {RAF_DEST_IS_US, 1}, {RAF_HOLD_PAIR, 1}}, "X3/D1/M3/-/-",
         RA_ROLE_ADDRESSEE_REACK, RA_REACH_UNROUTED, 0, 0},
        {"addressee lacks it", {{RAF_POLICY, 2}, {RAF_DEST_IS_US, 1}}, "X3/D2/M3/-/-", RA_ROLE_ADDRESSEE_PRESENCE,
         RA_REACH_UNROUTED, 0, 0},
        {"delivered before", {{RAF_POLICY, 3}, {RAF_DONE_FOUND, 1}}, "-/R3/M2/A5/G1", RA_ROLE_RESULT,
         RA_REACH_VOLUNTEER, RA_EFFECT_ARM, RA_GROUP_FIRST2},
        {"holder while our own search is open",
         {{RAF_POLICY, 3}, {RAF_HOLD_PAIR, 1}, {RAF_DEST_HEARD_HELPER, 1}, {RAF_MAC, 5}}, "X3/R7/M1/-/-",
         RA_ROLE_HOLDER, RA_REACH_BACKPATH_STUB, 0, 0},
        {"holder, idle: the main road's answer",
         {{RAF_POLICY, 3}, {RAF_HOLD_PAIR, 1}, {RAF_DEST_HEARD_HELPER, 1}}, "X3/R7/M2/A11/G7", RA_ROLE_HOLDER,
         RA_REACH_VOLUNTEER, RA_EFFECT_ARM, RA_GROUP_ALL},
        {"forwarder keeps its transfer of the same message",
         {{RAF_POLICY, 3}, {RAF_WANT_FWD, 1}, {RAF_DEST_HEARD_HELPER, 1}, {RAF_SLOT, RA_SLOT_TRANSFER_ACTIVE},
          {RAF_SAME_CRC, 1}, {RAF_MAC, 2}},
         "X3/R9/M2/A8s/-", RA_ROLE_FORWARDER, RA_REACH_VOLUNTEER, RA_EFFECT_KEEP, 0},
        {"announce only: a mail is not carried",
         {{RAF_POLICY, 2}, {RAF_HOLD_PAIR, 1}, {RAF_HELD_LEN, 1}, {RAF_HELD_IS_MAIL, 1}, {RAF_DEST_HEARD_HELPER, 1}},
         "X3/S4/M3/-/-", RA_ROLE_NONE, RA_REACH_UNROUTED, 0, 0},
        {"destination unreached is not heard",
         {{RAF_POLICY, 3}, {RAF_HOLD_PAIR, 1}, {RAF_DEST_HEARD_HELPER, 1}, {RAF_DEST_UNREACHED, 1}}, "X3/S5/M3/-/-",
         RA_ROLE_NONE, RA_REACH_UNROUTED, 0, 0},
    };
    for (const Case &c : cases) {
        const relay_answer_facts f = facts_of(c.facts);
        // A new zeroed result for every case, so no field can pass on a value left by the case
        // before.
        relay_answer_out o{};
        relay_answer_decide(&f, &o);
        EXPECT_FALSE(o.failed) << c.what;
        EXPECT_EQ(rows_of(o), c.rows) << c.what;
        EXPECT_EQ(o.role, c.role) << c.what;
        EXPECT_EQ(o.reach, c.reach) << c.what;
        EXPECT_EQ(o.effect, c.effect) << c.what;
        EXPECT_EQ(o.group, c.group) << c.what;
        EXPECT_STREQ(o.event, "rx_relay_request") << c.what;
    }
}

// With an idle slot a delivered message simply arms its result, as in the table above. Here the
// slot already holds an armed offer, so the effect becomes a replacement, and the drop flag with
// its reason tells the caller that the earlier offer goes.
TEST(RelayAnswerTable, ResultArmDropsAnArmedOfferAndFetchFormIsNamed) {
    relay_answer_facts f = facts_of({{RAF_POLICY, 3}, {RAF_DONE_FOUND, 1}, {RAF_SLOT, RA_SLOT_ARMED}});
    relay_answer_out o{};
    relay_answer_decide(&f, &o);
    EXPECT_EQ(o.effect, RA_EFFECT_REPLACE);
    EXPECT_TRUE(o.drop);
    EXPECT_STREQ(o.drop_reason, "volunteer_place_cleared");
    EXPECT_STREQ(o.effect_log, "relay_done_answer_armed");

    f = facts_of({{RAF_POLICY, 3}, {RAF_FETCH, 1}, {RAF_FETCH_BODY, 1}, {RAF_ASKER_HEARD_HELPER, 1}});
    // The result record is used again without being cleared, so this also requires the decision to
    // write its fields afresh: the event must change from the plain request's name to the fetch
    // one.
    relay_answer_decide(&f, &o);
    EXPECT_STREQ(o.event, "rx_relay_fetch_request");
    EXPECT_TRUE(o.hears);
    EXPECT_EQ(o.role, RA_ROLE_HOLDER_FETCH);
    EXPECT_EQ(o.row_x, 0u) << "the held-mail refusal is no question for a fetch";

    // The same fetch without the body has nothing to serve, so the role stage ends on F2 and the
    // reach on M3, and stages A and G are not reached.
    f = facts_of({{RAF_POLICY, 3}, {RAF_FETCH, 1}});
    relay_answer_decide(&f, &o);
    EXPECT_EQ(rows_of(o), "-/F2/M3/-/-");
}

// The refusal is a chain of conditions in which the first that fails gives the reason. A null
// return means that nothing refused, and the row id is still written then, so callers must judge
// by the returned pointer and not by the id.
TEST(RelayAnswerTable, HeldMailRefusalNamesTheFirstFailingCondition) {
    // Starts on a number that is no row, so a call that forgot to write the id would show.
    uint32_t id = 99;
    relay_answer_facts f = facts_of({{RAF_POLICY, 3}});
    EXPECT_STREQ(relay_answer_refusal(&f, &id), "not_net_control");
    EXPECT_EQ(id, 2u);
    f = facts_of({{RAF_POLICY, 3}, {RAF_IS_NC, 1}, {RAF_REQ_LISTED, 1}, {RAF_DEST_LISTED, 1}});
    EXPECT_EQ(relay_answer_refusal(&f, &id), nullptr);
    EXPECT_EQ(id, 14u);
    // Ids and names do not share their numbers: id 14 is called X15. Logs and tests must go
    // through the name function and not build a name from the id.
    EXPECT_STREQ(relay_answer_row_name(id), "X15");
    // The other facts still pass, so this shows that a missing store refuses by itself.
    f.v[RAF_HAVE_STORE] = 0;
    EXPECT_STREQ(relay_answer_refusal(&f, &id), "no_store");
}

// Several flags may be set at once, and the order in which they are judged picks the class. An
// inactive slot is idle whatever else is set. In an active slot that is not armed, a transfer
// beats a handoff, a handoff beats a stash, a stash beats a hold, and a hold counts only while
// inside is set; otherwise the slot is spent. An armed slot has pending classes of its own for
// transfer, stash and hold.
TEST(RelayAnswerTable, SlotClassesFollowTheirPrecedence) {
    struct Case {
        bool active, armed, result, transfer, stashed, handoff, hold, inside;
        uint8_t slot;
    } cases[] = {
        {false, true, false, true, false, false, false, false, RA_SLOT_IDLE},
        {true, true, false, false, false, false, false, false, RA_SLOT_ARMED},
        {true, true, true, false, false, false, false, false, RA_SLOT_RESULT_ARMED},
        {true, false, false, false, false, false, true, false, RA_SLOT_SPENT},
        {true, false, false, false, false, false, true, true, RA_SLOT_OFFERED_HOLD},
        {true, false, false, false, true, false, true, true, RA_SLOT_SELECT_STASHED},
        {true, false, false, false, true, true, false, false, RA_SLOT_AWAITING_HANDOFF},
        {true, false, false, true, true, true, false, false, RA_SLOT_TRANSFER_ACTIVE},
        {true, true, false, false, true, false, false, false, RA_SLOT_PROTECTED_PENDING},
        {true, true, false, true, false, false, false, false, RA_SLOT_TRANSFER_PENDING},
        {true, true, false, false, false, false, true, true, RA_SLOT_HOLD_PENDING},
    };
    for (const Case &c : cases)
        EXPECT_EQ(relay_answer_slot_classify(c.active, c.armed, c.result, c.transfer, c.stashed, c.handoff, c.hold,
                                             c.inside),
                  c.slot)
            << relay_answer_slot_name(c.slot);
    // The classes run from 0 to 10, so 11 is the first number without a name.
    EXPECT_STREQ(relay_answer_slot_name(11), "?");
    EXPECT_EQ(relay_answer_first_ask_want_fwd(true, false), 1);
    EXPECT_EQ(relay_answer_first_ask_want_fwd(true, true), 0);
}

// The packed form is the version letter followed by one character for each fact, found at 1 plus
// the fact's index. Values above 9 go on into letters, so slot 10 is written as a. The 40
// characters are the letter and 39 facts, and a new fact changes that length.
TEST(RelayAnswerTable, PackedFactsRoundTripAndRefuseOutOfRangeDigits) {
    EXPECT_EQ(relay_answer_facts_version(), 'M');
    relay_answer_facts f = facts_of({{RAF_POLICY, 3}, {RAF_MAC, 5}, {RAF_SLOT, 10}, {RAF_HELP_MODE, 2}});
    char packed[48];
    EXPECT_EQ(relay_answer_facts_pack(&f, packed, sizeof packed), 40u);
    ASSERT_EQ(std::string(packed).size(), 40u);
    EXPECT_EQ(packed[0], 'M');
    EXPECT_EQ(packed[1 + RAF_SLOT], 'a');
    // Zeroed before unpacking because the records are compared byte by byte below, and anything
    // the unpacking does not write would otherwise hold random bytes.
    relay_answer_facts g{};
    ASSERT_EQ(relay_answer_facts_unpack(packed, &g), 1);
    EXPECT_EQ(std::memcmp(&f, &g, sizeof f), 0);
    // Each bad string differs from a good one in a single way: policy 4 where 3 is the highest,
    // slot b (11) where a is the highest, and a string one character short. Unpacking must refuse
    // each of them instead of clamping or filling in.
    std::string bad = packed;
    bad[1 + RAF_POLICY] = '4';
    EXPECT_EQ(relay_answer_facts_unpack(bad.c_str(), &g), 0);
    bad = packed;
    bad[1 + RAF_SLOT] = 'b';
    EXPECT_EQ(relay_answer_facts_unpack(bad.c_str(), &g), 0);
    EXPECT_EQ(relay_answer_facts_unpack(std::string(packed).substr(0, 39).c_str(), &g), 0);
    EXPECT_TRUE(relay_answer_facts_other_version("L0"));
    // Room for the terminator alone: packing must leave an empty string, not write past the byte.
    char one[1];
    relay_answer_facts_pack(&f, one, 1);
    EXPECT_STREQ(one, "");
    char text[1024];
    const int n = relay_answer_facts_format(&f, text, sizeof text);
    EXPECT_EQ(size_t(n), std::string(text).size());
    EXPECT_EQ(std::string(text).rfind("policy=3 is_nc=0 gw_local=0", 0), 0u);
}

// Row ids start at 1 and run on through all the stages, so 0 is free to mean that no row was found
// and prints as a dash, while 67 is past the end and prints as a question mark. Inserting a row
// moves every later id and with it the numbers used here.
TEST(RelayAnswerTable, RowsAreNamedAndDescribed) {
    EXPECT_EQ(relay_answer_row_count(), 66);
    for (uint32_t id = 1; id <= 66; id++) EXPECT_EQ(relay_answer_row_info(id)->id, id);
    EXPECT_STREQ(relay_answer_row_name(0), "-");
    EXPECT_STREQ(relay_answer_row_name(27), "R6c");
    EXPECT_STREQ(relay_answer_row_name(66), "G7");
    EXPECT_STREQ(relay_answer_row_name(67), "?");
    EXPECT_EQ(relay_answer_row_table(47), uint8_t(RA_STAGE_A));
    EXPECT_EQ(relay_answer_row_table(67), uint8_t(RA_STAGE_NONE));
    char buf[256];
    relay_answer_row_describe(1, buf, sizeof buf);
    EXPECT_STREQ(buf, "X req=0 forb=2000000 refusal=no_store");
    relay_answer_row_describe(60, buf, sizeof buf);
    // Tests the end of the text: the expected part is 29 characters long, so it must begin 29
    // before the end. A change to the wording has to change that number as well.
    EXPECT_EQ(std::string(buf).find("effect=arm drop=1 log=- why=-"), std::string(buf).size() - 29);
    EXPECT_EQ(relay_answer_row_describe(0, buf, sizeof buf), -1);
    EXPECT_STREQ(buf, "");
    const char *note = nullptr;
    // Shadowing has a direction: row 23 may cover row 28 but not the other way round. The note is
    // optional, and null may be passed for it.
    EXPECT_TRUE(relay_answer_row_may_shadow(23, 28, &note));
    EXPECT_NE(note, nullptr);
    EXPECT_FALSE(relay_answer_row_may_shadow(28, 23, nullptr));
    EXPECT_FALSE(relay_answer_row_may_shadow(23, 43, nullptr));
    EXPECT_TRUE(relay_answer_row_may_shadow(1, 14, nullptr));
    EXPECT_TRUE(relay_answer_rows_same_outcome(55, 56));
    EXPECT_FALSE(relay_answer_rows_same_outcome(54, 57));
}

// Random fact records over every fact's whole range.
struct RandomFacts {
    // The seed is fixed, so every run draws the same records and a failure can be repeated.
    std::mt19937 rng{20261214};
    relay_answer_facts next() {
        relay_answer_facts f{};
        // The remainder keeps each fact within its own range: a fact with 4 values gets 0 to 3.
        // Facts are drawn independently, so records also hold mixes that contradict each other,
        // and the table must cope with those too.
        for (int i = 0; i < RAF_FACT_COUNT; i++) f.v[i] = uint8_t(rng() % unsigned(relay_answer_fact_values(i)));
        return f;
    }
};

// A stage with no matching row would leave the decision without an answer. Stages X, M, A and G
// must match at least one row for any record; the role stage is left out here and is the one stage
// in which a decision may report failure.
TEST(RelayAnswerTable, StagesXMAGAlwaysEndOnARow) {
    RandomFacts r;
    for (int n = 0; n < 20000; n++) {
        const relay_answer_facts f = r.next();
        for (uint8_t stage : {RA_STAGE_X, RA_STAGE_M, RA_STAGE_A, RA_STAGE_G})
            ASSERT_GE(relay_answer_matching_rows(stage, &f, nullptr, 0), 1) << int(stage);
        relay_answer_out o{};
        relay_answer_decide(&f, &o);
        if (o.failed) {
            ASSERT_EQ(o.failed_stage, 1) << "only the role stage may find no row";
        }
    }
}

// When two rows of a stage match the same record, the earlier one hides the later. That is
// harmless if both give the same outcome; otherwise the pair must be declared, in that direction.
// A new row that overlaps an old one by accident is therefore caught here, with both names in the
// message.
TEST(RelayAnswerTable, OverlappingRowsWithOtherOutcomesAreDeclaredShadows) {
    RandomFacts r;
    for (int n = 0; n < 20000; n++) {
        const relay_answer_facts f = r.next();
        for (uint8_t stage = RA_STAGE_X; stage < RA_STAGE_NONE; stage++) {
            // Room for all 66 rows of the table, so no stage can overflow it; it must grow with
            // the row count.
            uint32_t ids[66];
            const int k = relay_answer_matching_rows(stage, &f, ids, 66);
            for (int i = 0; i < k; i++)
                for (int j = i + 1; j < k; j++)
                    if (!relay_answer_rows_same_outcome(ids[i], ids[j])) {
                        ASSERT_TRUE(relay_answer_row_may_shadow(ids[i], ids[j], nullptr))
                            << relay_answer_row_name(ids[i]) << " over " << relay_answer_row_name(ids[j]);
                    }
        }
    }
}

}  // namespace
