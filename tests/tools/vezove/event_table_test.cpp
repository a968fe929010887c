// The event table: its lookups, and the rules that keep it one vocabulary (unique names, no prefix
// row beginning another, a sentence for every row that can become a timeline note).
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "tools/vezove/event_table.h"

// Checks the table from two sides: one test walks the whole array that ls_event_rows returns and
// holds its rows to the rules, the others probe the lookups with chosen inputs. A full event key
// goes through ls_event_find, while a line of free text goes through ls_text_find, which matches
// on how the text begins; rows flagged ROW_PREFIX belong to the second path. The tests share no
// state and need no order.
TEST(VezoveEventTable, EveryNameIsUniqueAndNoPrefixBeginsAnother) {
    int n = 0;
    const event_row *rows = ls_event_rows(&n);
    // A floor, not an exact count: rows can be added without touching this line, while a table
    // that falls below 692 ends the test before the loop.
    ASSERT_GE(n, 692);
    std::set<std::string> names;
    for (int i = 0; i < n; i++) {
        EXPECT_TRUE(names.insert(rows[i].name).second) << rows[i].name;
        EXPECT_GE(rows[i].topic, TOPIC_KEYING) << rows[i].name;
        EXPECT_LE(rows[i].topic, TOPIC_SYSTEM) << rows[i].name;
        EXPECT_GE(rows[i].grade, 0) << rows[i].name;
        EXPECT_LE(rows[i].grade, 3) << rows[i].name;
        // A graded row can become a timeline note, whose words are the row's sentence.
        if (rows[i].grade > 0 || rows[i].slot == SLOT_MAIL_RELAY_FAILURE) {
            EXPECT_NE(rows[i].gloss, nullptr) << rows[i].name;
        }
        // Goes through both orders of a pair, since a name can only begin one at least as long.
        // With prefixes "rig_" and "rig_serial:", a line starting "rig_serial:" would fit two
        // rows.
        for (int k = 0; k < n; k++) {
            if (k == i || !(rows[i].flags & ROW_PREFIX) || !(rows[k].flags & ROW_PREFIX)) continue;
            EXPECT_NE(strncmp(rows[k].name, rows[i].name, strlen(rows[i].name)), 0)
                << rows[i].name << " begins " << rows[k].name;
        }
    }
}

TEST(VezoveEventTable, LookupsByKeyAndByTextBeginning) {
    EXPECT_EQ(ls_event_find("rig_serial:"), nullptr);  // a prefix row is never found by its key
    const event_row *serial = ls_text_find("rig_serial: open(/dev/ttyUSB0) failed: 2");
    ASSERT_NE(serial, nullptr);
    EXPECT_STREQ(serial->name, "rig_serial:");
    EXPECT_EQ(serial->slot, SLOT_SERIAL_ERROR);

    const event_row *timeout = ls_event_find("hw_fault_event/cat_timeout");
    ASSERT_NE(timeout, nullptr);
    EXPECT_EQ(timeout->topic, TOPIC_RADIO);
    EXPECT_EQ(timeout->grade, 2);
    EXPECT_EQ(timeout->slot, SLOT_HW_FAULT);
    const event_row *clip = ls_event_find("audio_verdict/rx_clipping");
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->topic, TOPIC_AUDIO);
    EXPECT_EQ(clip->grade, 0);
    EXPECT_EQ(clip->slot, SLOT_AUDIO_VERDICT);

    EXPECT_EQ(ls_event_find(nullptr), nullptr);
    EXPECT_EQ(ls_text_find(nullptr), nullptr);
    EXPECT_EQ(ls_event_find("no_such_word"), nullptr);
    EXPECT_STREQ(ls_text_find("Opened ALSA stream at 12000 Hz")->name, "Opened ");
    EXPECT_STREQ(ls_text_find("inet_worker: started")->name, "inet_worker:");
    EXPECT_NE(ls_event_find("audio_isolation/began"), nullptr);
    EXPECT_NE(ls_event_find("audio_isolation/ended"), nullptr);

    const event_row *lost = ls_event_find("keying_lost");
    ASSERT_NE(lost, nullptr);
    EXPECT_TRUE(lost->flags & ROW_WARN_ONLY);
    EXPECT_EQ(lost->grade, 2);
}

TEST(VezoveEventTable, TopicNames) {
    const char *const names[] = {"keying", "radio", "audio", "receiver", "protocol", "network", "release", "system"};
    // The position in names is the topic's number, so a topic inserted in the middle shifts the
    // names after it, and one added at the end takes over 8, which is expected to be "other"
    // below.
    for (int i = 0; i < 8; i++) EXPECT_STREQ(ls_topic_name(i), names[i]);
    EXPECT_STREQ(ls_topic_name(8), "other");
    EXPECT_STREQ(ls_topic_name(1000), "other");
    EXPECT_STREQ(ls_topic_name(-1), "other");
}
