// The notification list: 64 entries newest first, ids from 1 that are never 0 nor reused, an
// upsert that moves its entry to the front under its old id, the place a station report opens,
// and the age words at their edges.
#include "client/models/notif_tray.h"

#include <gtest/gtest.h>

#include <string>

namespace notif_tray_test {
namespace {

TEST(NotifTray, SixtyFourNewestFirstWithIdsNeverZeroNorReused) {
    notif_tray *t = notif_tray_create();
    ASSERT_NE(t, nullptr);
    // The loop counter doubles as the expected id, since a new tray hands out 1 first. The 65th
    // add pushes the oldest entry, n1, off the end of a list that holds 64.
    for (int i = 1; i <= 65; i++)
        EXPECT_EQ(nt_add(t, 0, ("n" + std::to_string(i)).c_str(), "", "", i), uint64_t(i));
    EXPECT_EQ(t->count, 64);
    EXPECT_STREQ(t->entries[0].text, "n65");
    EXPECT_STREQ(t->entries[63].text, "n2");  // the first was dropped
    EXPECT_EQ(nt_unread(t), 64);
    // Clearing empties the entries but leaves next_id alone, so the next add gets 66 and an id
    // kept from before the clear cannot name a newer entry.
    nt_clear(t);
    EXPECT_EQ(t->count, 0);
    EXPECT_EQ(nt_add(t, 1, "after", "", "", 0), 66u);
    // next_id holds the last id given and is raised before use: from UINT64_MAX - 1 the next add
    // returns UINT64_MAX. The one after would wrap to 0, which is skipped for 1.
    t->next_id = UINT64_MAX - 1;
    EXPECT_EQ(nt_add(t, 1, "last", "", "", 0), UINT64_MAX);
    EXPECT_EQ(nt_add(t, 1, "wrapped", "", "", 0), 1u);
    EXPECT_EQ(nt_find(t, 0), -1);
    notif_tray_destroy(t);
}

TEST(NotifTray, AnUpsertMovesItsEntryToTheFrontUnderItsOldId) {
    notif_tray *t = notif_tray_create();
    const uint64_t a = nt_add(t, 0, "a", "settings:rig", "rig_fault", 1);
    const uint64_t b = nt_add(t, 0, "b", "", "", 2);
    const uint64_t c = nt_add(t, 0, "c", "x", "", 3);
    // With every entry read first, the unread flag found on a further down can only come from the
    // upsert.
    nt_read_all(t);
    EXPECT_EQ(nt_upsert(t, 3, "a again", "settings:rig", "rig_fault", 4), a);
    EXPECT_EQ(t->count, 3);
    EXPECT_EQ(t->entries[0].id, a);
    EXPECT_STREQ(t->entries[0].text, "a again");
    EXPECT_TRUE(t->entries[0].unread);
    EXPECT_EQ(t->entries[1].id, c);
    EXPECT_EQ(t->entries[2].id, b);
    // Entry b also has an empty tag and code, yet it is not matched: an empty tag adds an entry
    // with a new id.
    EXPECT_GT(nt_upsert(t, 0, "empty tag adds", "", "", 5), c);
    EXPECT_EQ(t->count, 4);
    char tag[32];
    EXPECT_FALSE(nt_open_target(t, b, tag, sizeof tag));  // no tag, but read now
    EXPECT_FALSE(t->entries[nt_find(t, b)].unread);
    EXPECT_TRUE(nt_open_target(t, a, tag, sizeof tag));
    EXPECT_STREQ(tag, "settings:rig");
    notif_tray_destroy(t);
}

TEST(NotifTray, AStationReportOpensThePlaceThatDealsWithIt) {
    struct Case {
        const char *code, *text, *tag;
    };
    // For mail_received and tx_expired the text decides too: a callsign after "from" or "to" goes
    // into the tag, and without one the tag falls back to the inbox or the queue.
    const Case cases[] = {
        {"mail_received", "New mail from K1ABC: hello", "messages:from=K1ABC"},
        {"mail_received", "Mail arrived", "messages:inbox"},
        {"mail_delivered", "", "messages:sent"},
        {"mail_send_failed", "", "messages:waiting"},
        {"tx_expired", "Not delivered to W1AW: timed out", "chat:W1AW"},
        {"tx_expired", "Nobody", "station:queue"},
        {"tx_relayed_fail", "", "diagnostics:relay"},
        {"relay_lost", "", "diagnostics:relay"},
        {"rig_fault", "", "settings:rig"},
        {"release_candidate", "", "about"},
        {"gps_lost", "", "station"},
        {"sos_ack", "", "emergency"},
        {"audio_hw_levels_low", "", "settings:cardlevels"},
        {"something_else", "", ""},
    };
    for (const Case &c : cases) {
        // The buffer starts uninitialised, so the last case also needs nt_nav_for to write an
        // empty string when it returns false.
        char tag[32];
        EXPECT_EQ(nt_nav_for(c.code, c.text, tag, sizeof tag), c.tag[0] != 0) << c.code;
        EXPECT_STREQ(tag, c.tag) << c.code << " / " << c.text;
    }
    EXPECT_STREQ(notif_nav_tag("callsign_missing"), "settings:callsign");
    EXPECT_STREQ(notif_nav_tag("rx_lane_saturated"), "diagnostics:health");
    EXPECT_STREQ(notif_nav_tag(""), "");
    EXPECT_STREQ(notif_nav_tag("something_else"), "");
    EXPECT_STREQ(nt_go_label("messages:waiting"), "Open unsent mail");
    EXPECT_STREQ(nt_go_label("map:point"), "Go there");
    EXPECT_STREQ(nt_kind_words("", ""), "Client message");
    EXPECT_STREQ(nt_kind_words("gps_lost", "station"), "Station");
}

TEST(NotifTray, AgeWordsAtTheirEdges) {
    struct Case {
        double age;
        const char *words;
    };
    // Units are cut, not rounded: 3599 s is 59 min. Hours run on to 47, so days start at 2.
    const Case cases[] = {{-5, "just now"},          {59.9, "just now"},      {60, "1 min ago"},
                          {3599, "59 min ago"},      {3600, "1 h ago"},       {172799, "47 h ago"},
                          {172800, "2 days ago"}};
    for (const Case &c : cases) {
        char buf[32];
        nt_age_words(c.age, buf, sizeof buf);
        EXPECT_STREQ(buf, c.words) << c.age;
    }
}

}  // namespace
}  // namespace notif_tray_test
