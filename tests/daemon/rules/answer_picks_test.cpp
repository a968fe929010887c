// The QSL, ask and DNAK answer picks.
#include <gtest/gtest.h>

#include "daemon/rules/answer_picks.h"
#include "daemon/rules/rts_answer.h"

namespace {

// Gives flags and ages to the functions that choose an answer and compares the code or word they
// return. Nothing is sent or looked up: store hits and earlier sends are plain records, and ages
// come in as milliseconds, so limits can be tested to the millisecond. Most checks are tables
// whose rows show which input wins when several are set. The store check feeds the QSL pick, and
// one test follows that path from a hit's age to the answer's name.
TEST(AnswerPicks, QslAnswer) {
    // A live row depends on terminal alone. A partial one wins over recent and holds. With
    // neither, terminal is required: recent and holds together still give silence without it.
    struct qsl_case {
        bool live, partial, recent, holds, terminal;
        int answer;
    } cases[] = {
        {true, false, false, false, true, QSL_FINALIZE_EARLY},
        {true, false, false, false, false, QSL_REELICIT_CKPT},
        {false, true, true, true, true, QSL_REISSUE_DNAK},
        {false, false, true, true, false, QSL_SILENT},
        {false, false, true, false, true, QSL_REACK_RECENT},
        {false, false, false, true, true, QSL_REACK_STORED},
        {false, false, false, false, true, QSL_SILENT},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(qsl_answer_pick(c.live, c.partial, c.recent, c.holds, c.terminal), c.answer)
            << qsl_answer_name(c.answer);
    }
    // The store is worth asking only if its result can change the answer. A recent delivery
    // already settles it, and a probe that is not terminal gets silence either way.
    EXPECT_TRUE(qsl_answer_needs_store(false, false, false, true));
    EXPECT_FALSE(qsl_answer_needs_store(false, false, true, true));
    EXPECT_FALSE(qsl_answer_needs_store(false, false, false, false));
}

TEST(AnswerPicks, StoreHitAges) {
    const int64_t hour = 3600000;
    // Each hit is a mail flag with its age, then a message flag with its age. Mail still counts at
    // 23 hours but not at 25; a message counts up to and including 900000 ms, 15 minutes. An age
    // without its flag means nothing, and one fresh hit is enough: mail of 25 hours with a message
    // of 10 ms holds.
    struct hit_case {
        qsl_store_hit hit;
        bool holds;
    } cases[] = {
        {{1, 23 * hour, 0, 0}, true}, {{1, 25 * hour, 0, 0}, false}, {{0, 0, 1, 900000}, true},
        {{0, 0, 1, 900001}, false},   {{0, 1, 0, 1}, false},         {{1, 25 * hour, 1, 10}, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(qsl_store_holds(&c.hit), c.holds) << c.hit.mail_age_ms << " " << c.hit.message_age_ms;
    EXPECT_FALSE(qsl_store_holds(nullptr));
    // The whole road: a terminal probe, nothing held, a stored mail hit.
    qsl_store_hit day_old{1, 23 * hour, 0, 0}, too_old{1, 25 * hour, 0, 0};
    EXPECT_STREQ(qsl_answer_name(qsl_answer_pick(false, false, false, qsl_store_holds(&day_old), true)),
                 "reack_stored");
    // Only the mail's age differs from the check above, so two hours more turn a repeated
    // acknowledgement into silence.
    EXPECT_STREQ(qsl_answer_name(qsl_answer_pick(false, false, false, qsl_store_holds(&too_old), true)),
                 "silent");
}

TEST(AnswerPicks, AskAnswer) {
    // The first input wins even over a silent table. The second turns not-now into have-it, but
    // leaves a silent table silent. With go, send-these becomes send-it when the middle of the
    // three flags after the table answer is clear or the last input is set. An unknown table
    // value, 9, gives silence.
    struct ask_case {
        ask_answer_inputs in;
        int answer;
    } cases[] = {
        {{1, 1, ASK_TABLE_SILENT, 0, 0, 0, 0}, ASK_FINALIZE_EARLY},
        {{0, 1, ASK_TABLE_SILENT, 0, 0, 0, 0}, ASK_SILENT},
        {{0, 1, ASK_TABLE_NOT_NOW, 0, 0, 0, 0}, ASK_HAVE_IT},
        {{0, 0, ASK_TABLE_NOT_NOW, 0, 0, 0, 0}, ASK_NOT_NOW},
        {{0, 0, ASK_TABLE_TOO_WEAK, 0, 0, 0, 0}, ASK_TOO_WEAK},
        {{0, 0, ASK_TABLE_GO, 1, 1, 1, 0}, ASK_SEND_THESE},
        {{0, 0, ASK_TABLE_GO, 1, 1, 1, 1}, ASK_SEND_IT},
        {{0, 0, ASK_TABLE_GO, 1, 0, 1, 0}, ASK_SEND_IT},
        {{0, 0, 9, 0, 0, 0, 0}, ASK_SILENT},
    };
    for (const auto &c : cases) EXPECT_EQ(ask_answer_pick(&c.in), c.answer) << ask_answer_name(c.answer);
    EXPECT_EQ(ask_answer_pick(nullptr), ASK_SILENT);
    EXPECT_EQ(ask_table_answer_of(RTA_GO), ASK_TABLE_GO);
    EXPECT_EQ(ask_table_answer_of(RTA_SILENT), ASK_TABLE_SILENT);
    EXPECT_EQ(ask_table_answer_of(RTA_TOO_WEAK), ASK_TABLE_TOO_WEAK);
    const ask_lookup_flags l = ask_lookups(false, true);
    EXPECT_TRUE(l.recent_deliveries);
    EXPECT_FALSE(l.qsl_store);
}

TEST(AnswerPicks, ProbeBeforeSendAndEarlierSends) {
    // Two pairs of rows differ in one field. A held message asks with the last field 0 and not
    // with 1; with CARRY_NONE it asks with the sixth field 1 and not with 0.
    struct probe_case {
        probe_before_send rec;
        bool asks;
    } cases[] = {
        {{0, CARRY_CARRY, 0, 0, 0, 0, 0}, false},   {{1, CARRY_CARRY, 0, 1, 1, 0, 0}, false},
        {{1, CARRY_HELD, 0, 0, 0, 0, 1}, false},    {{1, CARRY_HELD, 0, 0, 0, 0, 0}, true},
        {{1, CARRY_DELIVERY, 0, 0, 0, 0, 0}, true}, {{2, CARRY_HANDOFF, 1, 1, 0, 1, 0}, false},
        {{1, CARRY_NONE, 1, 1, 0, 1, 0}, true},     {{1, CARRY_NONE, 1, 1, 0, 0, 0}, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(qsl_probe_before_send(&c.rec), c.asks) << send_carry_word(c.rec.carry);
    EXPECT_FALSE(qsl_probe_before_send(nullptr));
    // One record is changed step by step, so each check builds on the values left before it. It
    // starts exactly on the 15-minute limit, which still answers; one millisecond more does not.
    earlier_send e{1, 1, 1, 1, 0, 900000};
    EXPECT_TRUE(qsl_earlier_send_answers(&e));
    e.age_ms = 900001;
    EXPECT_FALSE(qsl_earlier_send_answers(&e));
    // The age stays at 900001, so mail alone lifts the 15-minute limit here.
    e.mail = 1;
    EXPECT_TRUE(qsl_earlier_send_answers(&e));
    e.age_ms = -5;
    e.crc_matches = 0;
    EXPECT_FALSE(qsl_earlier_send_answers(&e));
    EXPECT_STREQ(send_carry_why(CARRY_NONE), "aired_before");
    EXPECT_STREQ(send_carry_word(CARRY_HELD), "held");
}

TEST(AnswerPicks, DnakAndRekey) {
    // Bit 2 is the third block, outside a count of 2, whose mask may use only bits 0 and 1.
    EXPECT_FALSE(dnak_mask_fits(0b100, 2));
    EXPECT_TRUE(dnak_mask_fits(0b11, 2));
    // A count of 64 uses the whole mask. It needs care in the check, because shifting a 64-bit
    // value by 64 is undefined in C++.
    EXPECT_TRUE(dnak_mask_fits(1ull << 63, 64));
    // An empty mask does not fit although no bit lies out of range, and with a count of 0 no mask
    // can fit.
    EXPECT_FALSE(dnak_mask_fits(0, 10));
    EXPECT_FALSE(dnak_mask_fits(1, 0));
    EXPECT_EQ(ask_dnak_answer_pick(true, true, true, true), ASK_DNAK_REPAIR);
    // Only the third flag differs from the line above: without it the repair becomes an RTS for
    // the whole.
    EXPECT_EQ(ask_dnak_answer_pick(true, true, false, true), ASK_DNAK_RTS_WHOLE);
    // The first flag wins when both are set; the second matters only without it, and with neither
    // the answer is data.
    EXPECT_EQ(qsl_rekey_pick(true, true), QSL_REKEY_ASK);
    EXPECT_EQ(qsl_rekey_pick(false, true), QSL_REKEY_ASK_AGAIN);
    EXPECT_STREQ(qsl_rekey_name(qsl_rekey_pick(false, false)), "data");
    EXPECT_STREQ(ask_dnak_answer_name(2), "?");
    EXPECT_STREQ(qsl_answer_name(-1), "?");
}

}  // namespace
