/*
 * Records texts and emergency calls through the station manager, or writes mail rows with raw SQL,
 * then collects one digest and checks its totals, list order and text clean-up. The digest is
 * taken for one callsign, which decides whose texts and calls count as the user's own. Test times
 * are small made-up millisecond values, and only their order matters.
 */
#include <gtest/gtest.h>

#include <string>

#include "daemon/stationdb/attention_digest.h"
#include "daemon/stationdb/messages.h"
#include "daemon/stationdb/station_manager.h"
#include "tests/daemon/stationdb/stationdb_fixture.h"
#include "tests/daemon/stationdb/stationdb_test_util.h"

namespace {

class AttentionTest : public StationDbTest {
protected:
    // The message borrows the bytes of body and is used only during this call, so a temporary
    // string is fine. A failed ASSERT_GT returns from this helper only; the calling test goes on
    // with the failure recorded.
    void text(const std::string &body, const char *from, const char *to, int64_t heard_ms, int32_t kind = 1) {
        received_message m{};
        m.body = (const uint8_t *)body.data();
        m.length = (int64_t)body.size();
        m.sender = from;
        m.receiver = to;
        m.kind = kind;
        m.complete = true;
        m.channel = -1;
        m.orig_crc16 = -1;
        m.first_heard_ms = heard_ms;
        ASSERT_GT(station_manager_record_message(sm, &m), 0);
    }
    // The pair seq and crc names the call again when a test acknowledges or clears it. The tab in
    // the identity is there on purpose: the digest must show it as a space.
    void call(const char *from, int32_t seq, uint16_t crc, uint8_t kind, int64_t heard_ms) {
        received_message m{};
        m.body = (const uint8_t *)"SOS";
        m.length = 3;
        m.sender = from;
        m.receiver = "0CQCQCQ";
        m.crc16 = crc;
        m.is_emergency = true;
        m.emerg_seq = seq;
        m.emerg_call_kind = kind;
        m.emerg_identity = "vessel\tone";
        m.channel = -1;
        m.orig_crc16 = -1;
        m.first_heard_ms = heard_ms;
        ASSERT_GT(station_manager_record_message(sm, &m), 0);
    }
    attention_digest d{};
};

TEST_F(AttentionTest, EmptyDatabase) {
    // A null callsign is accepted and still gives 1, while a null manager gives 0.
    ASSERT_EQ(station_manager_attention_collect(sm, nullptr, &d), 1);
    EXPECT_EQ(d.unread_mail, 0);
    EXPECT_EQ(d.mail_count, 0);
    EXPECT_EQ(d.text_count, 0);
    EXPECT_EQ(d.emergency_open, 0);
    EXPECT_EQ(station_manager_attention_collect(nullptr, "N0ME", &d), 0);
}

TEST_F(AttentionTest, UnreadMailNewestFirstWithSafeSubjects) {
    // Four mails at 1000 to 1003 ms, each subject holding a tab and a line break. The last one,
    // "line\tone\n3", must come out as "line one 3".
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(raw->exec(("INSERT INTO mail(received_ms,sender_cs,addressee_cs,version,flags,subject,"
                               "zevra_channel) VALUES(" +
                               std::to_string(1000 + i) + ",'K1ABC','N0ME',2,0,'line\tone\n" +
                               std::to_string(i) + "',0)")
                                  .c_str()));
    // Marking the oldest as read leaves three unread mails.
    ASSERT_TRUE(raw->exec("UPDATE mail SET read=1 WHERE received_ms=1000"));
    station_manager_attention_collect(sm, "N0ME", &d);
    EXPECT_EQ(d.unread_mail, 3);
    ASSERT_EQ(d.mail_count, 3);
    EXPECT_EQ(d.mail[0].received_ms, 1003);
    EXPECT_STREQ(d.mail[0].subject, "line one 3");
}

TEST_F(AttentionTest, TextsToMeOrEveryoneFromOthers) {
    // The receiver is in lower case, yet it must match the digest's N0ME.
    text("to me", "K1ABC", "n0me", 1000);
    text("to all", "K1ABC", "0CQCQCQ", 2000);
    text("to another", "K1ABC", "W2XYZ", 3000);
    // Addressed to everyone, but sent by the digest's own callsign, so it is left out.
    text("my own echo", "N0ME", "0CQCQCQ", 4000);
    text("not chat", "K1ABC", "N0ME", 5000, 4);
    station_manager_attention_collect(sm, "N0ME", &d);
    ASSERT_EQ(d.text_count, 2);
    // Newest first: the text at 2000 ms comes before the one at 1000 ms.
    EXPECT_STREQ(d.texts[0].body, "to all");
    EXPECT_FALSE(d.texts[0].to_me);
    EXPECT_TRUE(d.texts[1].to_me);
}

// At most 99 bytes of a text are kept, and a UTF-8 character that would cross that limit is
// dropped whole. With 98 letters, a two-byte character would end at byte 100, so 98 bytes remain;
// with 97 letters it ends at 99 and stays.
TEST_F(AttentionTest, TextCutsKeepWholeCharacters) {
    struct {
        std::string body;
        size_t want;
    } cases[] = {
        {std::string(150, 'a'), 99},
        {std::string(98, 'a') + "\xC3\xA9" + "tail", 98},  // bytes 99 and 100 are one character
        {std::string(97, 'a') + "\xC3\xA9" + "tail", 99},  // the character fits whole
        {std::string(97, 'a') + "\xE2\x82\xAC", 97},       // a three-byte character split after two
    };
    int64_t t = 1000;
    for (auto &c : cases) {
        // The rising time makes each case's text the newest, so it is found at index 0 although
        // earlier cases are still stored.
        text(c.body, "K1ABC", "N0ME", t++);
        station_manager_attention_collect(sm, "N0ME", &d);
        EXPECT_EQ(std::strlen(d.texts[0].body), c.want) << c.body;
        EXPECT_EQ(std::string(d.texts[0].body), c.body.substr(0, c.want));
    }
}

TEST_F(AttentionTest, OpenCallsCountRealOnesAndListDrillsLast) {
    call("K1ABC", 1, 10, 2, 1000);  // drill
    call("K2ABC", 2, 20, 1, 2000);  // real
    call("K3ABC", 3, 30, 2, 3000);  // drill
    call("N0ME", 4, 40, 1, 4000);   // our own: never listed
    call("K4ABC", 5, 50, 0, 5000);  // unconfirmed, then acknowledged
    call("K5ABC", 6, 60, 1, 6000);  // cleared and reopened at the same time: listed
    call("K6ABC", 7, 70, 1, 7000);  // cleared
    ASSERT_EQ(station_manager_mark_emergency_acked(sm, 5, 50, "W9ACK", "", 100), 1);
    ASSERT_EQ(station_manager_mark_emergency_cleared(sm, 6, 60, 500, 500), 1);
    ASSERT_EQ(station_manager_mark_emergency_cleared(sm, 7, 70, 500, 0), 1);
    station_manager_attention_collect(sm, "n0me", &d);
    // Of the seven calls, 5 is acknowledged, 7 is cleared and 4 is our own. That leaves 1, 2, 3
    // and 6 listed, and only the real ones, 2 and 6, counted as open.
    EXPECT_EQ(d.emergency_open, 2);
    ASSERT_EQ(d.emergency_count, 4);
    EXPECT_EQ(d.emergencies[0].seq, 6);
    EXPECT_STREQ(d.emergencies[0].kind, "real");
    EXPECT_EQ(d.emergencies[1].seq, 2);
    // Drill 3 was heard after real call 2 but still comes below it: real calls go first, and each
    // group is newest first.
    EXPECT_EQ(d.emergencies[2].seq, 3);
    EXPECT_STREQ(d.emergencies[2].kind, "drill");
    EXPECT_STREQ(d.emergencies[0].identity, "vessel one");
}

TEST_F(AttentionTest, SixRealCallsGiveSixOpenAndFourItems) {
    for (int i = 0; i < 6; ++i) call("K1ABC", i, (uint16_t)i, 1, 1000 + i);
    station_manager_attention_collect(sm, "N0ME", &d);
    EXPECT_EQ(d.emergency_open, 6);
    // The list stops at four items while the open count goes on to six, so the two numbers must
    // not be taken for each other.
    EXPECT_EQ(d.emergency_count, 4);
}

}  // namespace
