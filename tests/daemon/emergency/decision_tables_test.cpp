// The SOS and EMR tables at their edges: which row decides, which fact is asked first, the packed
// fact texts and their version letters recomputed from the fact lists.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "daemon/emergency/emr_table.h"
#include "daemon/emergency/sos_table.h"

namespace {

// FNV-1a over "name:" + values + ";" per fact, folded to a letter: computed here from the
// names the table reports, so a changed fact list shows as a changed letter.
template <class NameFn>
char letter(NameFn name, const std::vector<int> &values) {
    // The 32-bit FNV-1a starting value; each byte is XORed in first and the sum multiplied by the
    // FNV prime afterwards. Swapping the two steps would give a different letter.
    uint32_t h = 2166136261u;
    auto mix = [&h](uint8_t b) { h = (h ^ b) * 16777619u; };
    for (size_t i = 0; i < values.size(); i++) {
        for (const char *p = name(int(i)); *p; p++) mix(uint8_t(*p));
        mix(':');
        // The number of values a fact can take goes in as one raw byte and not as a digit.
        // Renaming a fact, moving it or giving it another value all change the hash.
        mix(uint8_t(values[i]));
        mix(';');
    }
    // Both halves of the hash are folded together before the remainder is taken. There are 26
    // letters, so two different fact lists can still share one.
    return char('A' + (h ^ (h >> 16)) % 26);
}

// One expected decision: the point, the facts to set as index and value, and the number of the row
// that must decide.
struct sos_case {
    const char *what;
    uint8_t point;
    std::vector<std::pair<int, int>> facts;
    int row;
};

// Each case sets just the facts its decision depends on. That also tests the order of the rows,
// because a decision that needed a fact left out here would return its index and not -1.
TEST(SosTable, RowsAtTheEdges) {
    const sos_case cases[] = {
        {"dearm, not armed", SOS_PT_DEARM, {{SOS_F_ARMED, 0}}, 18},
        {"dearm acked real", SOS_PT_DEARM, {{SOS_F_ARMED, 1}, {SOS_F_REASON, 2}, {SOS_F_SPARED, 0}}, 20},
        {"dearm acked drill", SOS_PT_DEARM, {{SOS_F_ARMED, 1}, {SOS_F_REASON, 2}, {SOS_F_SPARED, 1}}, 21},
        {"dearm canceled", SOS_PT_DEARM, {{SOS_F_ARMED, 1}, {SOS_F_REASON, 0}}, 22},
        {"dearm superseded", SOS_PT_DEARM, {{SOS_F_ARMED, 1}, {SOS_F_REASON, 1}}, 19},
        {"ack kinds differ", SOS_PT_ACK,
         {{SOS_F_ARMED, 1}, {SOS_F_SEQ_MATCH, 1}, {SOS_F_CRC_MATCH, 1}, {SOS_F_KIND_EQ, 0}}, 23},
        {"ack matches", SOS_PT_ACK,
         {{SOS_F_ARMED, 1}, {SOS_F_SEQ_MATCH, 1}, {SOS_F_CRC_MATCH, 1}, {SOS_F_KIND_EQ, 1}}, 24},
        {"ack other crc", SOS_PT_ACK, {{SOS_F_ARMED, 1}, {SOS_F_SEQ_MATCH, 1}, {SOS_F_CRC_MATCH, 0}}, 25},
        {"arm without frames", SOS_PT_ARM_FRAMES, {{SOS_F_FRAMES_OK, 0}}, 1},
        {"resumed call cuts nothing", SOS_PT_ARM_PREEMPT, {{SOS_F_RESUMED, 1}, {SOS_F_SPARED, 0}}, 10},
        {"tick while inhibited", SOS_PT_TICK, {{SOS_F_ARMED, 1}, {SOS_F_INHIBITED, 1}}, 14},
    };
    for (const sos_case &c : cases) {
        sos_facts f;
        // Sets the point and leaves every other fact unknown, which is different from a fact known
        // to be 0.
        sos_facts_init(&f, c.point);
        for (auto [i, v] : c.facts) sos_fact_set(&f, i, uint8_t(v));
        // A number no row has, so a decision that failed to write the row would be noticed.
        uint8_t row = 99;
        // -1 means decided. Any other result is the index of the fact that has to be set before
        // the walk can go on.
        EXPECT_EQ(sos_decide(&f, &row), -1) << c.what;
        EXPECT_EQ(row, c.row) << c.what;
        // The form that returns the row directly must agree with the stepwise one.
        EXPECT_EQ(sos_decide_all(&f), c.row) << c.what;
    }
}

// A caller can gather facts one at a time: ask for a decision, fetch the fact named by the result,
// set it and ask again. Row 0 stands for not decided yet, as row numbers start at 1.
TEST(SosTable, AsksForTheFactItNeeds) {
    sos_facts f;
    sos_facts_init(&f, SOS_PT_DEARM);
    uint8_t row = 99;
    EXPECT_EQ(sos_decide(&f, &row), SOS_F_ARMED);
    EXPECT_EQ(row, 0);
    sos_fact_set(&f, SOS_F_ARMED, 0);
    EXPECT_EQ(sos_decide(&f, &row), -1);  // the reason is never asked
    EXPECT_EQ(row, 18);
    sos_facts none{};
    // The 0 here is a fact index, that of the point, and not a sign of success.
    EXPECT_EQ(sos_decide(&none, &row), 0);  // the point itself is unknown

    // A walk gathers in row order and stops at the deciding row.
    struct ctx {
        std::vector<int> asked;
    } c;
    // Starting over drops the armed fact set above, so that the walk has to ask for it.
    sos_facts_init(&f, SOS_PT_DEARM);
    const uint8_t walked = sos_walk(
        &f,
        [](void *p, int fact) -> uint8_t {
            static_cast<ctx *>(p)->asked.push_back(fact);
            // Answers armed with 1, reason with 2 and everything else with 0. These are the facts
            // of the acknowledged real call in the table above, so the walk must end at row 20 as
            // well.
            return fact == SOS_F_ARMED ? 1 : fact == SOS_F_REASON ? 2 : 0;
        },
        &c);
    EXPECT_EQ(walked, 20);
    // The exact list matters: a fact asked too early or needlessly would make the caller fetch
    // something the decision doesn't use.
    EXPECT_EQ(c.asked, (std::vector<int>{SOS_F_ARMED, SOS_F_REASON, SOS_F_SPARED}));
}

TEST(SosTable, FactTextsAndVersion) {
    // How many values each fact takes, in fact order: ten points first, and a single fact with
    // three values among those with two.
    const std::vector<int> values = {10, 2, 2, 2, 2, 2, 2, 2, 3, 2, 2, 2};
    EXPECT_EQ(letter(sos_fact_name, values), 'K');
    EXPECT_EQ(sos_facts_version(), 'K');
    sos_facts f;
    sos_facts_init(&f, SOS_PT_TICK);
    sos_fact_set(&f, SOS_F_ARMED, 1);
    sos_fact_set(&f, SOS_F_INHIBITED, 0);
    // The version letter, twelve digits and the terminator; the returned length leaves the
    // terminator out.
    char text[14];
    EXPECT_EQ(sos_facts_pack(&f, text, sizeof text), 13u);
    // One digit per fact: 6 for the tick point and 1 for armed. Facts that were never set are
    // written as 0.
    EXPECT_STREQ(text, "K601000000000");
    sos_facts back{};
    EXPECT_TRUE(sos_facts_unpack(text, &back));
    EXPECT_EQ(back.v[SOS_F_POINT], SOS_PT_TICK);
    // All twelve bits are set, because the text has a digit for every fact. Whether a 0 was known
    // or merely unset is lost by packing.
    EXPECT_EQ(back.known, 0xfffu);
    // One digit short, one too many, another version letter, and a 3 for a fact that takes only 0
    // and 1.
    for (const char *bad : {"K60100000000", "K6010000000000", "A601000000000", "K601000030000"})
        EXPECT_FALSE(sos_facts_unpack(bad, &back)) << bad;
    // Tells a text written with another fact list apart from one that is no fact text at all, such
    // as an empty one.
    EXPECT_TRUE(sos_facts_other_version("A601000000000"));
    EXPECT_FALSE(sos_facts_other_version(""));
}

TEST(SosTable, RowsDescribeThemselves) {
    ASSERT_EQ(sos_row_count(), 25);
    for (int i = 0; i < sos_row_count(); i++) {
        // Here a row's number is its index plus one. The EMR table below doesn't keep to that.
        EXPECT_EQ(sos_row_at(i)->number, i + 1);
        EXPECT_EQ(std::string(sos_row_at(i)->name), "SOS-" + std::to_string(i + 1));
    }
    char buf[128];
    // Looks the row up by number and joins point, conditions and action with tabs. Row 20 doesn't
    // mention armed, since the unarmed case has already been taken by row 18. A row without
    // conditions reads "always".
    EXPECT_GT(sos_row_describe(20, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "dearm\treason=2 spared=0\tstop_tell_critical");
    sos_row_describe(2, buf, sizeof buf);
    EXPECT_STREQ(buf, "arm_frames\talways\tarm");
    // One past the end in each case: 25 rows, points 0 to 9 and facts 0 to 11. Names fall back to
    // a harmless text and not to null.
    EXPECT_EQ(sos_row_describe(26, buf, sizeof buf), -1);
    EXPECT_STREQ(sos_row_name(26), "");
    EXPECT_STREQ(sos_point_name(10), "?");
    EXPECT_STREQ(sos_fact_name(12), "?");
}

// The same shape as sos_case, with a command in place of the point.
struct emr_case {
    const char *what;
    uint8_t cmd;
    std::vector<std::pair<int, int>> facts;
    int row;
};

// Several cases exist to fix which row comes first. A drill during an armed real call is refused
// by row 19 with the inhibit fact still unknown, so that row must stand before row 4. An all clear
// without an own incident gives row 6 even while inhibited. The inhibit and ack_tx cases leave the
// envelope out, which shows that it isn't asked for those commands.
TEST(EmrTable, RowsAtTheEdges) {
    const emr_case cases[] = {
        {"send without a call kind", EMR_CMD_SEND, {{EMR_F_ENVELOPE_OK, 1}, {EMR_F_KIND_KNOWN, 0}}, 3},
        {"drill while a real call is armed", EMR_CMD_SEND,
         {{EMR_F_ENVELOPE_OK, 1}, {EMR_F_KIND_KNOWN, 1}, {EMR_F_KIND_DRILL, 1}, {EMR_F_REAL_ARMED, 1}}, 19},
        {"real while a real call is armed", EMR_CMD_SEND,
         {{EMR_F_ENVELOPE_OK, 1}, {EMR_F_KIND_KNOWN, 1}, {EMR_F_KIND_DRILL, 0}, {EMR_F_REAL_ARMED, 1}, {EMR_F_INHIBITED, 0}},
         5},
        {"send while inhibited", EMR_CMD_SEND,
         {{EMR_F_ENVELOPE_OK, 1}, {EMR_F_KIND_KNOWN, 1}, {EMR_F_KIND_DRILL, 0}, {EMR_F_INHIBITED, 1}}, 4},
        {"all clear without own call, inhibited", EMR_CMD_ALL_CLEAR,
         {{EMR_F_ENVELOPE_OK, 1}, {EMR_F_OWN_INCIDENT, 0}, {EMR_F_INHIBITED, 1}}, 6},
        {"all clear while inhibited", EMR_CMD_ALL_CLEAR,
         {{EMR_F_ENVELOPE_OK, 1}, {EMR_F_OWN_INCIDENT, 1}, {EMR_F_INHIBITED, 1}}, 7},
        {"ack with seq 128, kind unknown", EMR_CMD_ACKNOWLEDGE,
         {{EMR_F_ENVELOPE_OK, 1}, {EMR_F_ACK_IDS_OK, 0}, {EMR_F_KIND_KNOWN, 0}, {EMR_F_KIND_CONFLICT, 0}}, 9},
        {"ack of a conflict", EMR_CMD_ACKNOWLEDGE,
         {{EMR_F_ENVELOPE_OK, 1}, {EMR_F_ACK_IDS_OK, 1}, {EMR_F_KIND_KNOWN, 0}, {EMR_F_KIND_CONFLICT, 1},
          {EMR_F_INHIBITED, 0}},
         12},
        {"ack while inhibited", EMR_CMD_ACKNOWLEDGE,
         {{EMR_F_ENVELOPE_OK, 1}, {EMR_F_ACK_IDS_OK, 1}, {EMR_F_KIND_KNOWN, 1}, {EMR_F_INHIBITED, 1}}, 11},
        {"inhibit on over the own call", EMR_CMD_SET_INHIBIT,
         {{EMR_F_LOOP_READY, 1}, {EMR_F_INHIBIT_ON, 1}, {EMR_F_INHIBITED, 0}, {EMR_F_OWN_ARMED, 1}, {EMR_F_HOLD_SOS, 0}},
         16},
        {"inhibit on holding the call too", EMR_CMD_SET_INHIBIT,
         {{EMR_F_LOOP_READY, 1}, {EMR_F_INHIBIT_ON, 1}, {EMR_F_INHIBITED, 0}, {EMR_F_OWN_ARMED, 1}, {EMR_F_HOLD_SOS, 1}},
         17},
        {"inhibit off", EMR_CMD_SET_INHIBIT, {{EMR_F_LOOP_READY, 1}, {EMR_F_INHIBIT_ON, 0}}, 17},
        {"inhibit without a loop", EMR_CMD_SET_INHIBIT, {{EMR_F_LOOP_READY, 0}}, 15},
        {"another command", EMR_CMD_OTHER, {{EMR_F_ENVELOPE_OK, 1}}, 18},
        {"another command, bad envelope", EMR_CMD_OTHER, {{EMR_F_ENVELOPE_OK, 0}}, 1},
        {"ack_tx not held", EMR_CMD_ACK_TX, {{EMR_F_INCIDENT_HELD, 0}, {EMR_F_KIND_KNOWN, 0}}, 13},
    };
    for (const emr_case &c : cases) {
        emr_facts f;
        emr_facts_init(&f, c.cmd);
        for (auto [i, v] : c.facts) emr_fact_set(&f, i, uint8_t(v));
        uint8_t row = 99;
        // As in the SOS table, -1 means that the facts given were enough.
        EXPECT_EQ(emr_decide(&f, &row), -1) << c.what;
        EXPECT_EQ(row, c.row) << c.what;
    }
}

TEST(EmrTable, DispatcherRefusalAndCommandCodes) {
    EXPECT_EQ(emr_cmd_of("send_emergency"), EMR_CMD_SEND);
    EXPECT_EQ(emr_cmd_of("send_all_clear"), EMR_CMD_ALL_CLEAR);
    EXPECT_EQ(emr_cmd_of("acknowledge_emergency"), EMR_CMD_ACKNOWLEDGE);
    EXPECT_EQ(emr_cmd_of("get_messages"), EMR_CMD_OTHER);
    // A null name counts as an unknown command and is not an error.
    EXPECT_EQ(emr_cmd_of(nullptr), EMR_CMD_OTHER);
    // One row serves all four commands, so a bad envelope is refused in the same way before
    // anything else about the command is looked at.
    for (uint8_t cmd : {EMR_CMD_SEND, EMR_CMD_ALL_CLEAR, EMR_CMD_ACKNOWLEDGE, EMR_CMD_OTHER}) {
        emr_facts f;
        emr_facts_init(&f, cmd);
        emr_fact_set(&f, EMR_F_ENVELOPE_OK, 0);
        // emr_decide_all returns a row number and emr_row_info takes one. emr_row_at further down
        // takes a position in the table, which is something else.
        const emr_row *r = emr_row_info(emr_decide_all(&f));
        ASSERT_NE(r, nullptr);
        EXPECT_STREQ(r->name, "EMR-1");
        EXPECT_FALSE(r->admit);
        EXPECT_STREQ(r->event, "emergency_command_refused");
    }
}

TEST(EmrTable, FactTextsRowsAndVersion) {
    // Six commands, numbered 0 to 5, then thirteen facts with two values each.
    const std::vector<int> values = {6, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
    EXPECT_EQ(letter(emr_fact_name, values), 'S');
    EXPECT_EQ(emr_facts_version(), 'S');
    emr_facts f;
    emr_facts_init(&f, EMR_CMD_SEND);
    emr_fact_set(&f, EMR_F_KIND_KNOWN, 1);
    // Room for the letter, fourteen digits and the terminator.
    char text[16];
    EXPECT_EQ(emr_facts_pack(&f, text, sizeof text), 15u);
    EXPECT_STREQ(text, "S00100000000000");
    emr_facts back{};
    EXPECT_TRUE(emr_facts_unpack(text, &back));
    // One digit short, so the length alone is enough to refuse it.
    EXPECT_FALSE(emr_facts_unpack("S0010000000000", &back));
    EXPECT_FALSE(emr_facts_unpack("S60100000000000", &back));  // cmd 6 is not a value of the fact

    // Eighteen rows with numbers up to 19: number 2 is not in use, and EMR-19 stands third, ahead
    // of EMR-4. Position decides which row is tried first, while the number is a lasting name, so
    // neither can be worked out from the other.
    ASSERT_EQ(emr_row_count(), 18);
    EXPECT_STREQ(emr_row_at(3)->name, "EMR-4");
    EXPECT_STREQ(emr_row_at(2)->name, "EMR-19");
    for (int i = 0; i < emr_row_count(); i++)
        EXPECT_EQ(std::string(emr_row_at(i)->name), "EMR-" + std::to_string(emr_row_at(i)->number));
    char buf[160];
    emr_row_describe(16, buf, sizeof buf);
    EXPECT_STREQ(buf,
                 "set_inhibit\tinhibit_on=1 inhibited=0 own_armed=1 hold_sos=0\trefuse\tsos_armed\tinhibit_refused_sos_armed");
    emr_row_describe(1, buf, sizeof buf);
    EXPECT_STREQ(buf, "emergency\tenvelope_ok=0\trefuse\tenvelope\temergency_command_refused");
    // A gap in the numbering is treated like a number outside the table.
    EXPECT_EQ(emr_row_describe(2, buf, sizeof buf), -1);
    EXPECT_STREQ(emr_fact_name(14), "?");
    // 6 lies just past the real commands and names the group that row 1 applies to, which is why
    // it has a name but is refused in a fact text.
    EXPECT_STREQ(emr_cmd_name(6), "emergency");
}

}  // namespace
