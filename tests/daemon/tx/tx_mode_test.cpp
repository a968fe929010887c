// The transmission mode table: rows chosen from a send context, on-demand facts, fact strings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "daemon/tx/tx_mode.h"

namespace {

// Every flag and number the caller doesn't set stays zero, so a bare context means an unknown
// link, no broadcast and no FZevra; the helpers below start from it and switch on only what their
// case needs.
txm_context ctx(uint32_t length) {
    txm_context c{};
    c.length = length;
    return c;
}

// The margin counts only together with link_known, so both are set.
txm_context good_hf(uint32_t length) {
    txm_context c = ctx(length);
    c.link_known = 1;
    c.margin_db = 6.0f;
    return c;
}

// Both ends are marked OFDM-capable. With 150 bytes the broadcast flag alone then moves the choice
// from row 21, a long burst, to row 10, bulk at 5/6.
txm_context fm_ofdm(uint32_t length, bool broadcast) {
    txm_context c = ctx(length);
    c.fzevra = c.self_ofdm = 1;
    c.peer_ofdm = 1;
    c.broadcast = broadcast;
    return c;
}

// The row is checked beside mode and rate because different rows can give the same answer: -12 dB
// and -9 dB both send a short burst at 1/2, but through rows 2 and 6.
TEST(TxMode, EstimatesFromContext) {
    struct mode_case {
        const char *what;
        txm_context c;
        uint32_t row, mode, rate;
    } cases[] = {
        {"empty", ctx(0), 1, TX_MODE_UNSUPPORTED, TX_RATE_1_2},
        {"tiny line, no link", ctx(40), 5, TX_MODE_SHORTBURST, TX_RATE_1_2},
        {"100 B good HF link", good_hf(100), 8, TX_MODE_SHORTBURST, TX_RATE_1_2},
        {"150 B good HF link", good_hf(150), 13, TX_MODE_BULK, TX_RATE_1_2},
        {"150 B FM OFDM directed", fm_ofdm(150, false), 21, TX_MODE_LONGBURST, TX_RATE_1_2},
        {"150 B FM OFDM with broadcast set", fm_ofdm(150, true), 10, TX_MODE_BULK, TX_RATE_5_6},
        {"7000 B HF broadcast",
         [] {
             auto c = ctx(7000);
             c.broadcast = 1;
             return c;
         }(),
         12, TX_MODE_UNSUPPORTED, TX_RATE_1_2},
        {"700 B HF no link: estimate never asks the mail server", ctx(700), 18, TX_MODE_BULK, TX_RATE_5_6},
        {"150 B below the floor",
         [] {
             auto c = ctx(150);
             c.link_known = 1;
             c.margin_db = -12.0f;
             return c;
         }(),
         2, TX_MODE_SHORTBURST, TX_RATE_1_2},
        {"margin at -9 dB is marginal, not below",
         [] {
             auto c = ctx(150);
             c.link_known = 1;
             c.margin_db = -9.0f;
             return c;
         }(),
         6, TX_MODE_SHORTBURST, TX_RATE_1_2},
    };
    for (const auto &k : cases) {
        txm_decision d{};
        transmission_choose_mode(&d, &k.c);
        EXPECT_EQ(d.row_id, k.row) << k.what;
        EXPECT_EQ(d.mode, k.mode) << k.what;
        EXPECT_EQ(d.top_rate, k.rate) << k.what;
    }
    txm_decision d{};
    // A null context is answered, not dereferenced: row 0, which no table row uses, with its own
    // reason text.
    transmission_choose_mode(&d, nullptr);
    EXPECT_EQ(d.row_id, 0u);
    EXPECT_STREQ(d.reason, "no context");
    EXPECT_EQ(d.mode, static_cast<uint32_t>(TX_MODE_UNSUPPORTED));
}

TEST(TxMode, RealFmBroadcastTakesLongBurst) {
    txm_context c = fm_ofdm(150, true);
    // With the peer's OFDM flag cleared, the same 150-byte broadcast that took row 10 above lands
    // on row 14.
    c.peer_ofdm = 0;
    txm_decision d{};
    transmission_choose_mode(&d, &c);
    EXPECT_EQ(d.row_id, 14u);
}

// txm_decide returns the index of the fact it needs next, or -1 once a row is settled. The caller
// answers with txm_fact_set and calls again, so a costly fact is fetched only if the walk reaches
// it.
TEST(TxMode, WalkAsksForMailFactsInTurn) {
    struct ask_case {
        uint8_t mail_first, gateway;
        uint32_t row;
    } cases[] = {{1, 1, 20}, {1, 0, 18}, {0, 1, 18}};
    for (const auto &k : cases) {
        txm_context c = ctx(700);
        txm_facts f;
        txm_facts_from_ctx(&c, &f);
        // 99 is no row id; finding it unchanged shows that the row is left alone while a fact is
        // still open.
        uint32_t row = 99;
        ASSERT_EQ(txm_decide(&f, &row), TXM_MAIL_FIRST);
        EXPECT_EQ(row, 99u);
        txm_fact_set(&f, TXM_MAIL_FIRST, k.mail_first);
        int need = txm_decide(&f, &row);
        // The gateway question follows only a yes to mail first. In the third case its value of 1
        // is never handed over, and the walk ends on row 18 straight away.
        if (k.mail_first) {
            ASSERT_EQ(need, TXM_GATEWAY_KNOWN);
            txm_fact_set(&f, TXM_GATEWAY_KNOWN, k.gateway);
            need = txm_decide(&f, &row);
        }
        EXPECT_EQ(need, -1);
        EXPECT_EQ(row, k.row) << int(k.mail_first) << int(k.gateway);
    }
}

// A fact string is the version letter and then one character per fact, nine of them, so fact i
// sits at buf[1 + i] and the length is 10 without the terminator.
TEST(TxMode, FactStrings) {
    EXPECT_EQ(txm_facts_version(), 'M');
    txm_facts f{};
    char buf[16];
    EXPECT_EQ(txm_facts_pack(&f, buf, sizeof buf), 10u);
    EXPECT_STREQ(buf, "M000000000");
    txm_context c = good_hf(7000);
    c.broadcast = 1;
    txm_facts_from_ctx(&c, &f);
    EXPECT_EQ(txm_facts_pack(&f, buf, sizeof buf), 10u);
    EXPECT_STREQ(buf, "M930100000");  // len band 9, good link, broadcast; the on-demand facts unknown
    // Ten still has to fit one character, so values above 9 go on as letters.
    f.v[TXM_LEN_BAND] = 10;
    txm_facts_pack(&f, buf, sizeof buf);
    EXPECT_EQ(buf[1], 'a');
    f.v[TXM_LINK] = 7;  // out of range
    txm_facts_pack(&f, buf, sizeof buf);
    EXPECT_EQ(buf[2], '0');
    // As with snprintf, the return value is the full length of 10 even when the buffer cuts the
    // text short, and the terminator is always written within the given size.
    EXPECT_EQ(txm_facts_pack(&f, buf, 2), 10u);
    EXPECT_STREQ(buf, "M");
    EXPECT_EQ(txm_facts_pack(&f, buf, 1), 10u);
    EXPECT_STREQ(buf, "");

    txm_facts back{};
    ASSERT_EQ(txm_facts_unpack("Ma30100011", &back), 1);
    EXPECT_EQ(back.v[TXM_LEN_BAND], 10);
    // Nine bits, one per fact: unpacking marks every fact as known, zeros included.
    EXPECT_EQ(back.known, 0x1FFu);
    EXPECT_EQ(back.v[TXM_GATEWAY_KNOWN], 1);
    // Each string breaks one rule: length band 11, eleven characters, another version letter, link
    // value 4, a 2 in the third fact, and no text at all.
    for (const char *bad : {"Mb30100011", "M4301000110", "G430100011", "M440100011", "M432100011", ""})
        EXPECT_EQ(txm_facts_unpack(bad, &back), 0) << bad;
    EXPECT_EQ(txm_facts_other_version("G0"), 1);
    EXPECT_EQ(txm_facts_other_version("M0"), 0);
}

TEST(TxMode, RowsAndNames) {
    EXPECT_EQ(txm_row_count(), 21);
    // A row's position in the table is not its id: position 9 holds row 21 and position 18 holds
    // row 20. Past the last position the id is 0.
    EXPECT_EQ(txm_row_id_at(9), 21u);
    EXPECT_EQ(txm_row_id_at(18), 20u);
    EXPECT_EQ(txm_row_id_at(21), 0u);
    EXPECT_STREQ(txm_row_name(21), "TXM-21");
    EXPECT_STREQ(txm_row_name(22), "");
    EXPECT_STREQ(txm_fact_name(8), "gateway_known");
    EXPECT_STREQ(txm_fact_name(9), "?");
    char buf[256];
    const int n = txm_row_describe(1, buf, sizeof buf);
    EXPECT_STREQ(buf, "G_EMPTY\tUNSUPPORTED\t1/2\tempty payload");
    EXPECT_EQ(n, static_cast<int>(std::strlen(buf)));
    EXPECT_EQ(txm_row_describe(99, buf, sizeof buf), -1);
    EXPECT_EQ(txm_row_describe(1, buf, 0), -1);
    EXPECT_STREQ(tx_mode_name(4), "?");
    txm_decision d{};
    txm_row_decision(&d, 99);
    EXPECT_EQ(d.row_id, 0u);
}

}  // namespace
