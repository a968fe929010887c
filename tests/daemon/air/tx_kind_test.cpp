#include "daemon/air/tx_kind.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TxKind, TableHasEveryKindInOrder) {
    EXPECT_STREQ(tx_kind_rows[TX_KIND_SEND].name, "SEND");
    EXPECT_STREQ(tx_kind_rows[TX_KIND_TUNE].name, "TUNE");
    EXPECT_STREQ(tx_kind_tag_name(1), "SEND");
    EXPECT_STREQ(tx_kind_tag_name(4), "GRANTED");
    EXPECT_STREQ(tx_kind_tag_name(31), "TUNE");
    EXPECT_STREQ(tx_kind_tag_name(0), "?");
    EXPECT_STREQ(tx_kind_tag_name(32), "?");
    int soft = 0;
    for (const auto &row : tx_kind_rows) {
        EXPECT_GE(row.hold_class, 1);
        EXPECT_LE(row.hold_class, 4);
        soft += row.passes_soft_inhibit;
    }
    EXPECT_EQ(soft, 8);
    EXPECT_EQ(tx_kind_rows[TX_KIND_BEACON].hold_class, TX_HOLD_SKIPPED);
    EXPECT_EQ(tx_kind_rows[TX_KIND_RELAY_OFFER].hold_class, TX_HOLD_DECLINED);
    EXPECT_EQ(std::string(tx_hold_class_name(TX_HOLD_DROPPED)), "dropped");
}

TEST(TxKind, HoldTest) {
    struct Case {
        uint32_t kind;
        bool gone, hard, soft, tune_exempt;
        int32_t want;
    } cases[] = {
        {TX_KIND_GRANTED, false, false, true, false, 0},  // passes a soft inhibit
        {TX_KIND_GRANTED, false, true, false, false, 1},  // not a hard one
        {TX_KIND_GRANTED, true, false, false, false, 1},  // nothing passes a lost sound device
        {TX_KIND_CTS, false, false, true, false, 2},
        {TX_KIND_BEACON, false, false, false, false, 0},
        {TX_KIND_BEACON, false, true, false, false, 4},
        {TX_KIND_TUNE, false, true, false, true, 0},  // the tune's own hard inhibit
        {TX_KIND_TUNE, true, true, false, true, 3},   // but not a lost sound device
        {TX_KIND_SEND, false, true, false, true, 1},  // the exemption is for TUNE only
        {31, false, false, true, false, 1},           // no row: class 1, no soft pass
        {99, false, false, false, false, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tx_kind_hold(c.kind, c.gone, c.hard, c.soft, c.tune_exempt), c.want) << "kind " << c.kind;
}

}  // namespace
