/*
 * Exercises the locator token a station sends about itself and the list of mails already taken.
 * The token is worked out at each request from the operator's precision, the distress hold and the
 * capability flags kept on the loop, so changing one of them shows in the next call. The fixture
 * supplies the loop with its callsign and the locator FN31pr.
 */
#include "daemon/air/presence_token.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "daemon/air/distress_holds.h"
#include "daemon/frames/callsign.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/loop/mail_taken.h"
#include "daemon/loop/rx_route_state.h"
#include "tests/daemon/loop/rx_fixture.h"

namespace {

class PresenceToken : public RxLoopTest {};

// The operator's precision is 4 or 6: anything else asked gives the whole locator.
TEST_F(PresenceToken, ThePrecisionIsFourOrSix) {
    EXPECT_EQ(air_presence_grid_chars(loop), 6) << "the whole locator until the operator asks";
    // 4 is set again before 0 is tried, so the 6 that follows must come from the refused value and
    // cannot be left over from an earlier row.
    for (const auto &[asked, got] : {std::pair{4, 4}, {5, 6}, {4, 4}, {0, 6}, {-4, 6}, {6, 6}, {8, 6}}) {
        air_set_presence_grid_chars(loop, asked);
        EXPECT_EQ(air_presence_grid_chars(loop), got) << asked;
    }
    air_set_presence_grid_chars(nullptr, 4);  // harmless
}

TEST_F(PresenceToken, TheStationsTokenFollowsPrecisionDistressAndCapabilities) {
    EXPECT_STREQ(air_tx_grid(loop), "FN31pr");
    air_set_presence_grid_chars(loop, 4);
    EXPECT_STREQ(air_tx_grid(loop), "FN31");
    // An armed distress call always gives the whole locator (the distress channel's hold).
    air_distress_set_sos_armed(loop, true);
    EXPECT_EQ(air_presence_grid_chars(loop), 6);
    EXPECT_STREQ(air_tx_grid(loop), "FN31pr");
    // Disarming brings back four characters: the hold overrides the operator's choice while it
    // lasts but does not overwrite it.
    air_distress_set_sos_armed(loop, false);
    EXPECT_STREQ(air_tx_grid(loop), "FN31");
    el_rx_route_of(loop)->tick.fm_ofdm_capable = true;
    EXPECT_STREQ(air_tx_grid(loop), "FN31^10");
    // The capabilities add up in the suffix: 10 with the first alone, 18 once the second adds 8.
    el_rx_route_of(loop)->tick.slow_hear_in_force = true;
    EXPECT_STREQ(air_tx_grid(loop), "FN31^18");
    // Without a mail server the station is no gateway.
    EXPECT_FALSE(air_mailserver_gateway_ready(loop));
    char out[10];
    // Text that is not a locator is dropped and only the suffix is written. The returned pointer
    // is the end of the text, three characters in, so a caller can go on appending there.
    EXPECT_EQ(air_presence_token(loop, "zz99", out), out + 3);
    EXPECT_STREQ(out, "^18");
}

TEST_F(PresenceToken, TakenNoticesAreKeptByMailAndSenderInARingOfEight) {
    uint8_t a[6], b[6];
    ASSERT_TRUE(callsign_compress("N0AAA", a));
    ASSERT_TRUE(callsign_compress("N0BBB", b));
    el_taken_note(loop, a, 0x1234, 100);
    el_taken_entry e{};
    ASSERT_TRUE(el_taken_find(loop, a, 0x1234, &e));
    EXPECT_EQ(e.last_ms, 100u);
    EXPECT_FALSE(el_taken_find(loop, b, 0x1234, nullptr)) << "another sender's mail";
    EXPECT_TRUE(el_taken_find(loop, nullptr, 0x1234, nullptr)) << "the CRC alone when the sender is unknown";
    // Heard again: the same entry, a later time, the repeat count kept.
    EXPECT_EQ(el_taken_reanswered(loop, a, 0x1234), 0);
    el_taken_note(loop, a, 0x1234, 900);
    ASSERT_TRUE(el_taken_find(loop, a, 0x1234, &e));
    EXPECT_EQ(e.last_ms, 900u);
    // Each call returns the count before raising it, so 1 here shows that noting the mail again
    // did not reset it. A mail that is not in the ring gives -1.
    EXPECT_EQ(el_taken_reanswered(loop, a, 0x1234), 1);
    EXPECT_EQ(el_taken_reanswered(loop, b, 0x1234), -1);
    // Eight more mails push the oldest out.
    for (uint16_t crc = 1; crc <= EL_TAKEN_ENTRIES; crc++) el_taken_note(loop, b, crc, 1000 + crc);
    // It was the oldest entry, and eight newer ones fill the ring exactly, so all of those are
    // still found below.
    EXPECT_FALSE(el_taken_find(loop, a, 0x1234, nullptr));
    for (uint16_t crc = 1; crc <= EL_TAKEN_ENTRIES; crc++) EXPECT_TRUE(el_taken_find(loop, b, crc, nullptr)) << crc;
}

}  // namespace
