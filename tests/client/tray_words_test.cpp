// The tray's words, the connection light and the fitting of the tray's parts to the width, and
// the own-beacon strip: tables of the cases the operator sees.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client/beacon_strip.h"
#include "client/core/zevra_client.h"
#include "client/core/reconnect.h"
#include "client/tray_words.h"

namespace tray_words_test {

// Walks rc_light through pairs of link state and resume time, then checks the shorter wording of
// tw_link_words and the waits between attempts.
TEST(TrayWords, ConnectionLightTable) {
    struct Row {
        int link;
        int64_t resuming_ms;
        bool reconnecting;
        int light;
        const char *words;
    };
    // A resume time of -1 stands for no resume under way. A connected link keeps light 0 up to
    // 2999 ms and turns to 1 at 3000, and a disconnected link shows 1 instead of 2 while the
    // reconnecting flag is set.
    const Row rows[] = {
        {ZC_CONNECTED, -1, false, 0, "connected"},
        {ZC_CONNECTED, 2999, false, 0, "connected"},
        {ZC_CONNECTED, 3000, false, 1, "reconnecting..."},
        {ZC_DISCONNECTED, -1, true, 1, "reconnecting..."},
        {ZC_AUTHENTICATING, -1, false, 1, "connecting"},
        {ZC_CONNECTING, -1, false, 1, "connecting"},
        {ZC_DISCONNECTED, -1, false, 2, "offline"},
        {ZC_AUTH_FAILED, -1, false, 2, "offline"},
        {ZC_TIMED_OUT, -1, false, 2, "offline"},
    };
    for (const Row &r : rows) {
        // Starts null, so a call that leaves the words unset fails the comparison below instead of
        // passing on the previous row's text.
        const char *words = nullptr;
        EXPECT_EQ(rc_light(r.link, r.resuming_ms, r.reconnecting, &words), r.light) << r.link << " " << r.resuming_ms;
        EXPECT_STREQ(words, r.words) << r.link << " " << r.resuming_ms;
    }
    // These take the light, not the link state, and light 0 has no words because a good link needs
    // none.
    EXPECT_STREQ(tw_link_words(1), "reconnecting");
    EXPECT_STREQ(tw_link_words(2), "not connected");
    EXPECT_STREQ(tw_link_words(0), "");
    // Attempts 0 and 1 both wait one second, then the wait grows a second per attempt and stays at
    // 5000 from attempt 5 on.
    const int64_t backoff[] = {1000, 1000, 2000, 3000, 4000, 5000, 5000};
    for (int a = 0; a < 7; a++) EXPECT_EQ(rc_backoff_ms(a), backoff[a]) << a;
}

TEST(TrayWords, CountWordsTable) {
    char buf[32];
    struct Row {
        // Mail and chat words share one signature, so a single loop can run both.
        void (*fn)(int, char *, size_t);
        int n;
        const char *words;
    };
    // 99 is the last count written out; above it the words stay at "99+". Zero gives empty text,
    // while -1 for chat means switched off.
    const Row rows[] = {
        {tw_mail_words, 0, ""},        {tw_mail_words, 1, "1 mail"},     {tw_mail_words, 99, "99 mail"},
        {tw_mail_words, 150, "99+ mail"}, {tw_chat_words, -1, "Chat off"}, {tw_chat_words, 0, ""},
        {tw_chat_words, 5, "5 chat"},  {tw_chat_words, 100, "99+ chat"},
    };
    for (const Row &r : rows) {
        r.fn(r.n, buf, sizeof buf);
        EXPECT_STREQ(buf, r.words) << r.n;
    }
    struct Emergency {
        int light, count;
        const char *words;
    };
    // Light 3 always carries a number, with a count of 0 raised to 1. Lights 1 and 2 leave the
    // number out at 1, and light 0 gives empty text even with a count of 4.
    const Emergency em[] = {{3, 1, "EMERGENCY 1"}, {3, 0, "EMERGENCY 1"}, {3, 2, "EMERGENCY 2"}, {1, 1, "DRILL"},
                            {1, 3, "DRILL 3"},     {2, 1, "UNCONFIRMED"}, {2, 2, "UNCONFIRMED 2"}, {0, 4, ""}};
    for (const Emergency &e : em) {
        tw_emergency_words(e.light, e.count, buf, sizeof buf);
        EXPECT_STREQ(buf, e.words) << e.light << "/" << e.count;
    }
    EXPECT_EQ(tw_tx_state(true, true, false, false), TW_TX_ON);
    EXPECT_EQ(tw_tx_state(true, true, true, true), TW_TX_FINISHING);
    EXPECT_EQ(tw_tx_state(true, false, false, false), TW_TX_UNKNOWN);
    EXPECT_STREQ(tw_tx_words(TW_TX_LISTEN), "Listen only");
    EXPECT_EQ(tw_tx_press(TW_TX_UNKNOWN), 0);
    // Left uninitialised on purpose of the checks below: tw_meter has to write all three lamps,
    // the dark ones too, and accept a null state name.
    bool lamps[3];
    tw_meter(lamps, nullptr, true, true);
    EXPECT_TRUE(!lamps[0] && !lamps[1] && lamps[2]);
    tw_meter(lamps, "TX_TRANSMISSION", true, false);
    EXPECT_TRUE(!lamps[0] && lamps[1] && !lamps[2]);
}

TEST(TrayWords, FitDropsPartsInOrderKeepingEmergencyAndSwitch) {
    //                      abort bell mail chat emerg meter switch ident clock
    const int all[TW_PARTS] = {50, 20, 60, 60, 100, 30, 90, 120, 70};
    struct Row {
        int available;
        int kept[TW_PARTS];
    };
    // The nine widths add up to 600, and a gap of 4 for each makes 636. At 600 the switch goes
    // from 90 to 32, giving 578. At 560 the chat words go too (514). At 420 mail (450) and then
    // the meter's 34 also have to go, giving 416.
    const Row rows[] = {
        {10000, {50, 20, 60, 60, 100, 30, 90, 120, 70}},
        {600, {50, 20, 60, 60, 100, 30, 32, 120, 70}},  // the switch shrinks first
        {560, {50, 20, 60, 0, 100, 30, 32, 120, 70}},   // then the chat words go
        {420, {50, 20, 0, 0, 100, 0, 32, 120, 70}},
        {0, {0, 0, 0, 0, 100, 0, 32, 0, 0}},  // no room: the emergency words and the switch stay
    };
    for (const Row &r : rows) {
        int out[TW_PARTS];
        const int used = tw_fit(all, TW_SWITCH_MIN, TW_GAP, r.available, out);
        int want_used = 0;
        // The expected width charges one gap for each kept part and none for a dropped one. In the
        // last row that is 104 + 36 = 140, so the returned width can exceed the room available.
        for (int i = 0; i < TW_PARTS; i++) {
            EXPECT_EQ(out[i], r.kept[i]) << "part " << i << " at " << r.available;
            if (r.kept[i] > 0) want_used += TW_GAP + r.kept[i];
        }
        EXPECT_EQ(used, want_used) << r.available;
    }
    // A negative width counts as an absent part. The switch is already under its minimum, so it
    // stays 20 and the gap makes 24.
    const int absent[TW_PARTS] = {-5, 0, 0, 0, 0, 0, 20, 0, 0};
    int out[TW_PARTS];
    EXPECT_EQ(tw_fit(absent, TW_SWITCH_MIN, TW_GAP, 0, out), 24);  // a narrow switch is not widened
    EXPECT_EQ(out[TW_ABORT], 0);
}

TEST(BeaconStrip, StripWhileTheOwnBeaconIsOnTheAir) {
    // The first field says whether the beacon is on the air, the second what kind it is: 1 real, 2
    // drill, 0 unconfirmed. While the first is false the kind is ignored, as off shows.
    const own_beacon off{false, 1}, drill{true, 2}, real{true, 1}, unsure{true, 0};
    EXPECT_EQ(bstrip_height(&off), 0);
    EXPECT_EQ(bstrip_height(&drill), 26);
    const bstrip_box r = bstrip_rect(&drill, 1280);
    EXPECT_TRUE(r.x == 0 && r.y == 0 && r.w == 1280 && r.h == 26);
    EXPECT_EQ(bstrip_rect(&off, 1280).h, 0);
    EXPECT_STREQ(bstrip_text(bstrip_look(&drill), true),
                 "DRILL BEACON ON THE AIR - DRILL DRILL DRILL - NOT A REAL EMERGENCY - open to update or stop it");
    EXPECT_STREQ(bstrip_text(bstrip_look(&real), false), "EMERGENCY BEACON ON THE AIR");
    EXPECT_EQ(bstrip_look(&unsure), BSTRIP_UNCONFIRMED);
    EXPECT_EQ(bstrip_look(&off), BSTRIP_NONE);
    // The hit area is half open: row 25 is the last inside a 26-high strip, and x 1280 is already
    // outside a width of 1280.
    EXPECT_TRUE(bstrip_hit(&drill, 1280, 0, 25));
    EXPECT_FALSE(bstrip_hit(&drill, 1280, 1280, 0));
    EXPECT_FALSE(bstrip_hit(&drill, 1280, 5, 26));
    EXPECT_FALSE(bstrip_hit(&off, 1280, 5, 5));
    EXPECT_EQ(bstrip_phone_bar_y(&drill, 100), 126);
    EXPECT_EQ(bstrip_idle_hz(&drill), 4);
    bstrip_box a, b;
    // The two buttons share the width after a gap of 8: (101 - 8) / 2 = 46 in whole pixels, so the
    // second starts at 64 and the odd pixel is left over.
    EXPECT_EQ(bstrip_beacon_buttons(10, 0, 101, 30, &a, &b), 46);
    EXPECT_EQ(b.x, 10 + 46 + 8);
    EXPECT_FALSE(bstrip_rects_overlap(a, b));
    EXPECT_DOUBLE_EQ(bstrip_pulse(1.0), 1.0);
    EXPECT_NEAR(bstrip_pulse(-2.0), 0.0, 1e-12);
    // A maximized window under a band that grows shrinks by the overlap; one that shrinks follows.
    int y = 26, h = 700;
    // The bottom edge stays at 726 through both calls: 52 + 674, then 0 + 726.
    bstrip_keep_below(&y, &h, true, 0, 52);
    EXPECT_TRUE(y == 52 && h == 674);
    bstrip_keep_below(&y, &h, true, 52, 0);
    EXPECT_TRUE(y == 0 && h == 726);
    y = 10, h = 300;
    // Without the maximized flag the window is only pushed down to the band's edge at 26 and keeps
    // its height.
    bstrip_keep_below(&y, &h, false, 0, 26);
    EXPECT_TRUE(y == 26 && h == 300);
}

}  // namespace tray_words_test
