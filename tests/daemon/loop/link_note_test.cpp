// The link note: made from a relay-for frame's packed origin, packed back for delivery, and the
// copy rules that decide which note a session opened by an opener takes.
#include <gtest/gtest.h>

#include <cstring>

#include "daemon/frames/callsign.h"
#include "daemon/loop/link_note.h"

namespace {

link_note note_for(const char *cs, uint16_t crc) {
    uint8_t p[6];
    EXPECT_TRUE(callsign_compress(cs, p));
    link_note n{};
    EXPECT_TRUE(link_note_set(&n, p, crc, -4.5f));
    return n;
}

TEST(LinkNote, MadeFromAPackedOriginAndPackedBackTheSame) {
    uint8_t p[6], back[6];
    ASSERT_TRUE(callsign_compress("W1ORG", p));
    link_note n{};
    ASSERT_TRUE(link_note_set(&n, p, 0xBEEF, 7.0f));
    EXPECT_EQ(n.present, 1);
    EXPECT_STREQ(n.origin_text, "W1ORG");
    EXPECT_EQ(n.origin_crc16, 0xBEEF);
    EXPECT_FLOAT_EQ(n.snr_db, 7.0f);
    ASSERT_TRUE(link_note_origin_packed(&n, back));
    EXPECT_EQ(std::memcmp(back, p, 6), 0);
    // A text that no longer matches its id is not packed into some other station.
    std::strcpy(n.origin_text, "W1ORH");
    EXPECT_FALSE(link_note_origin_packed(&n, back));
    const link_note empty{};
    EXPECT_FALSE(link_note_origin_packed(&empty, back));
}

TEST(LinkNote, ASessionOpenedByAnOpenerTakesTheNoteItsRulesName) {
    const link_note kept = note_for("K1KPT", 0x1111);
    const link_note bound = note_for("B1BND", 0x2222);
    const link_note none{};
    struct {
        const char *name;
        bool retx, relayed;
        int answer;
        bool in_force;
        const link_note *kept;
        const char *want;  // origin taken, "" none
    } cases[] = {
        {"retransmit takes the kept partial's", true, true, 1, true, &kept, "K1KPT"},
        {"retransmit without a kept note takes none", true, true, 1, true, &none, ""},
        {"retransmit without a partial takes none", true, false, 0, false, nullptr, ""},
        {"relayed, re-anchored, in force", false, true, 1, true, &kept, "B1BND"},
        {"relayed but the binding dropped it", false, true, 2, true, nullptr, ""},
        {"relayed but the opener did not concern it", false, true, 0, true, nullptr, ""},
        {"relayed, binding out of force", false, true, 1, false, nullptr, ""},
        {"not relayed", false, false, 1, true, &kept, ""},
    };
    for (const auto &c : cases) {
        const link_note n = link_note_at_opener(c.retx, c.relayed, c.answer, c.in_force, c.kept, &bound);
        EXPECT_EQ(n.present != 0, c.want[0] != 0) << c.name;
        EXPECT_STREQ(n.origin_text, c.want) << c.name;
    }
}

}  // namespace
