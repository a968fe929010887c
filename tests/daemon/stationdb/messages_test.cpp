/*
 * Stores received messages through the station manager and reads them back both through its
 * lookups and through raw SQL on the same database. Most tests build a message with msg, store it
 * with record, and then ask by id, CRC, content or filter. Mail rows come in by plain SQL, so that
 * the lookups which consult both tables can be tried with mail alone, then with a message added.
 * Strings and bodies of rows that the manager hands back live in the fixture's arena, so they last
 * until that arena is reset or destroyed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/arena.h"
#include "common/md5.h"
#include "common/platform.h"
#include "daemon/stationdb/messages.h"
#include "daemon/stationdb/station_manager.h"
#include "tests/daemon/stationdb/stationdb_fixture.h"
#include "tests/daemon/stationdb/stationdb_test_util.h"

namespace {

// gtest builds a new fixture object for each test, so the arena made by the member initializer is
// fresh each time and TearDown must destroy it. The base TearDown has to be called by hand because
// this override hides it.
class MessagesTest : public StationDbTest {
protected:
    void TearDown() override {
        arena_destroy(a);
        StationDbTest::TearDown();
    }
    // Returns a struct that only points at the caller's text, so the strings must live until the
    // message is recorded; literals do. The length comes from strlen, so a body ends at its first
    // zero byte. Fields not set here stay zero, and first_heard_ms being zero is what lets the
    // manager choose the arrival time.
    received_message msg(const char *body, uint16_t crc, const char *from = "K1ABC",
                         const char *to = "W2XYZ") {
        received_message m{};
        m.body = (const uint8_t *)body;
        m.length = (int64_t)std::strlen(body);
        m.crc16 = crc;
        m.sender = from;
        m.receiver = to;
        m.kind = 1;
        m.complete = true;
        m.band = "20m";
        m.channel = -1;
        m.orig_crc16 = -1;
        return m;
    }
    int64_t record(const received_message &m) {
        // The check below is EXPECT and not ASSERT because gtest's fatal assertions work only in
        // functions that return void. On failure the caller still receives the bad id.
        int64_t id = station_manager_record_message(sm, &m);
        EXPECT_GT(id, 0);
        return id;
    }
    // A stored mail payload under a CRC (the mail store's own writer is not needed for lookups).
    void add_mail(uint16_t crc, const char *sender, const char *addressee, const char *payload,
                  int64_t received_ms, const char *to_list = "[]", const char *cc_list = "[]") {
        // The arguments are pasted between quotes, so an apostrophe in one of them would end the
        // SQL string early. The origin W9ORG with CRC 77 is the same for all mail rows, which lets
        // a test recognise an origin that was read from mail. The cast stores the payload as bytes
        // and not as text.
        std::string sql =
            "INSERT INTO mail(received_ms,sender_cs,addressee_cs,crc16,orig_cs,orig_crc16,version,flags,"
            "to_list_json,cc_list_json,payload,zevra_channel) VALUES(" +
            std::to_string(received_ms) + ",'" + sender + "','" + addressee + "'," + std::to_string(crc) +
            ",'W9ORG',77,2,0,'" + to_list + "','" + cc_list + "',CAST('" + payload + "' AS BLOB),0);";
        ASSERT_TRUE(raw->exec(sql.c_str())) << sqlite3_errmsg(raw->db);
    }
    arena *a = arena_create(0);
};

// The content id depends on the body alone: the two rows differ in CRC but share a digest, so
// counting by body finds both.
TEST_F(MessagesTest, ContentIdIsTheBodyMd5AndCountsMatch) {
    int64_t id = record(msg("hello world", 0x1234));
    EXPECT_EQ(raw->text(("SELECT hex(content_id) FROM messages WHERE id=" + std::to_string(id)).c_str()),
              "5EB63BBBE01EEED093CB22BB8F5ACDC3");
    record(msg("hello world", 0x1235));
    EXPECT_EQ(station_manager_message_count(sm, (const uint8_t *)"hello world", 11), 2);
    EXPECT_EQ(station_manager_message_total(sm), 2);
    // A null body matches nothing when counting, whatever length is given, but is an error when
    // recording.
    EXPECT_EQ(station_manager_message_count(sm, nullptr, 3), 0);
    received_message bad = msg("x", 1);
    bad.body = nullptr;
    EXPECT_EQ(station_manager_record_message(sm, &bad), -1);
}

// Stamps rise strictly so that they can order messages. A repeated t becomes t + 1, and t - 10
// becomes t + 2, one past the last stamp. The last request lies 3,600,012 ms behind t + 2, more
// than an hour, so it is taken as a real clock change and used as given. Without a manager the
// time comes back unchanged.
TEST_F(MessagesTest, ArrivalStampsRiseAndRestartAfterALongRewind) {
    int64_t t = 1700000000000;
    EXPECT_EQ(station_manager_arrival_place(sm, t), t);
    EXPECT_EQ(station_manager_arrival_place(sm, t), t + 1);
    EXPECT_EQ(station_manager_arrival_place(sm, t - 10), t + 2);
    EXPECT_EQ(station_manager_arrival_place(sm, t - 3600000 - 10), t - 3600000 - 10)
        << "clock back over an hour";
    EXPECT_EQ(station_manager_arrival_place(nullptr, 42), 42);
}

TEST_F(MessagesTest, AGivenArrivalTimeRaisesLaterStamps) {
    // A minute ahead of the clock, so the second message's own time is sure to be behind it. That
    // message must then take future + 1 and not the current time.
    int64_t future = platform_wall_ms() + 60000;
    received_message m = msg("given", 9);
    m.first_heard_ms = future;
    record(m);
    int64_t next = record(msg("stamped", 10));
    EXPECT_EQ(raw->scalar(("SELECT first_heard_ms FROM messages WHERE id=" + std::to_string(next)).c_str()),
              future + 1);
}

TEST_F(MessagesTest, StampsSeedFromTheFileAfterReopening) {
    received_message m = msg("old", 1);
    int64_t future = platform_wall_ms() + 120000;
    m.first_heard_ms = future;
    record(m);
    // Closing the manager drops whatever it held in memory, so the next stamp can only come from
    // the stored rows. A request 5 ms before the stored time still gives future + 1.
    station_manager_destroy(sm);
    sm = station_manager_create(path.c_str(), 0);
    ASSERT_NE(sm, nullptr);
    EXPECT_EQ(station_manager_arrival_place(sm, future - 5), future + 1);
}

// An emergency row is addressed by its sequence number together with its CRC, here 3 and 0x55. The
// update calls return the number of rows changed, 0 when the pair matches nothing, and -1 when the
// database refuses the value.
TEST_F(MessagesTest, EmergencyFieldsOnlyForDistressTraffic) {
    received_message e = msg("MAYDAY", 0x55);
    e.is_emergency = true;
    e.emerg_seq = 3;
    e.emerg_call_kind = 2;
    e.emerg_identity = "boat";
    e.emerg_lat = 51.5;
    int64_t eid = record(e);
    int64_t pid = record(msg("plain", 0x56));
    message_record r;
    ASSERT_EQ(station_manager_get_message_by_id(sm, eid, a, &r), 1);
    EXPECT_EQ(r.emerg_call_kind, 2);
    EXPECT_STREQ(r.emerg_identity, "boat");
    EXPECT_DOUBLE_EQ(r.emerg_lat, 51.5);
    // For plain traffic the call kind is stored as 0, while the other emergency columns are NULL.
    // IS NULL yields 1 or 0, so a sum of 4 means that all four tested columns are NULL.
    EXPECT_EQ(raw->scalar(("SELECT emerg_call_kind FROM messages WHERE id=" + std::to_string(pid)).c_str()),
              0);
    EXPECT_EQ(raw->scalar(("SELECT (emerg_seq IS NULL) + (emerg_lat IS NULL) + (emerg_identity IS NULL) + "
                           "(emerg_incident_age IS NULL) FROM messages WHERE id=" +
                           std::to_string(pid))
                              .c_str()),
              4);

    EXPECT_EQ(station_manager_set_emergency_call_kind(sm, 3, 0x55, 1), 1);
    EXPECT_EQ(station_manager_set_emergency_call_kind(sm, 3, 0x55, 4), -1) << "the column's CHECK refuses 4";
    EXPECT_EQ(station_manager_mark_emergency_acked(sm, 3, 0x55, "W5ACK", nullptr, 1234), 1);
    EXPECT_EQ(station_manager_mark_emergency_cleared(sm, 3, 0x55, 2000, 3000), 1);
    EXPECT_EQ(station_manager_mark_emergency_cleared(sm, 4, 0x55, 2000, 3000), 0);
    // The reset releases the strings that r still points to, so r must be filled again before any
    // of them is read.
    arena_reset(a);
    ASSERT_EQ(station_manager_get_message_by_id(sm, eid, a, &r), 1);
    EXPECT_EQ(r.emerg_call_kind, 1);
    EXPECT_STREQ(r.emerg_ack_by, "W5ACK");
    // The contact was passed as null and reads back as an empty string, so readers need no null
    // check here.
    EXPECT_STREQ(r.emerg_ack_contact, "");
    EXPECT_EQ(r.emerg_ack_ms, 1234);
    EXPECT_EQ(r.emerg_clear_ms, 2000);
    EXPECT_EQ(r.emerg_reopen_ms, 3000);
}

TEST_F(MessagesTest, CrcLookupsFallBackToMail) {
    uint8_t buf[64];
    // Starts at a value no lookup here returns, so the 0 below shows that kind is written even
    // when nothing is found.
    int32_t kind = -9;
    EXPECT_EQ(station_manager_get_message_by_crc16(sm, 0x77, nullptr, nullptr, buf, sizeof buf, &kind), 0);
    EXPECT_EQ(kind, 0);
    EXPECT_FALSE(station_manager_has_message_by_crc16(sm, 0x77, nullptr, nullptr));
    EXPECT_EQ(station_manager_message_len_by_crc16(sm, 0x77, "", ""), 0);

    // With only mail under the CRC, the lookup returns the payload's 12 bytes and reports kind 4.
    // A null or empty callsign leaves that side unfiltered, but a sender that differs hides the
    // row.
    add_mail(0x77, "K1ABC", "W2XYZ", "mail-payload", 1000);
    EXPECT_EQ(station_manager_get_message_by_crc16(sm, 0x77, "K1ABC", "", buf, sizeof buf, &kind), 12);
    EXPECT_EQ(kind, 4);
    EXPECT_EQ(station_manager_get_message_by_crc16(sm, 0x77, "W9NOT", nullptr, buf, sizeof buf, &kind), 0);
    EXPECT_TRUE(station_manager_held_is_mail_by_crc16(sm, 0x77, nullptr, nullptr));
    EXPECT_EQ(station_manager_message_len_by_crc16(sm, 0x77, nullptr, nullptr), 12);

    // Same CRC as the mail row, but 20 bytes long and of kind 7, so length and kind both tell
    // which table answered. The message wins from here on.
    received_message m = msg("the twenty byte body", 0x77);
    m.kind = 7;
    m.has_tick = true;
    m.tick = 200;
    record(m);
    // A body that does not fit gives -1, which keeps it apart from 0 for not found.
    EXPECT_EQ(station_manager_get_message_by_crc16(sm, 0x77, nullptr, nullptr, buf, 10, &kind), -1)
        << "short buffer";
    EXPECT_EQ(station_manager_get_message_by_crc16(sm, 0x77, nullptr, nullptr, buf, sizeof buf, &kind), 20);
    EXPECT_EQ(kind, 7);
    EXPECT_EQ(station_manager_message_len_by_crc16(sm, 0x77, nullptr, nullptr), 20);
    EXPECT_EQ(station_manager_message_tick_by_crc16(sm, 0x77, nullptr, nullptr), 200);
    EXPECT_EQ(station_manager_message_tick_by_crc16(sm, 0x78, nullptr, nullptr), -1);

    received_message partial = msg("partial", 0x79);
    partial.complete = false;
    record(partial);
    EXPECT_FALSE(station_manager_has_message_by_crc16(sm, 0x79, nullptr, nullptr))
        << "incomplete rows do not count";
}

// The mail row's origin is used only until a message with the same CRC exists; then W8SRC and 9
// replace W9ORG and 77. A null callsign buffer makes the lookup fail even though a row matches.
TEST_F(MessagesTest, OriginPrefersMessagesOverMail) {
    char cs[16];
    int32_t ocrc = 0;
    add_mail(0x42, "K1ABC", "W2XYZ", "p", 1000);
    ASSERT_TRUE(station_manager_message_orig_by_crc16(sm, 0x42, nullptr, nullptr, cs, sizeof cs, &ocrc));
    EXPECT_STREQ(cs, "W9ORG");
    EXPECT_EQ(ocrc, 77);
    received_message m = msg("relayed", 0x42);
    m.orig_cs = "W8SRC";
    m.orig_crc16 = 9;
    record(m);
    ASSERT_TRUE(station_manager_message_orig_by_crc16(sm, 0x42, nullptr, nullptr, cs, sizeof cs, &ocrc));
    EXPECT_STREQ(cs, "W8SRC");
    EXPECT_EQ(ocrc, 9);
    EXPECT_FALSE(station_manager_message_orig_by_crc16(sm, 0x42, nullptr, nullptr, nullptr, 0, &ocrc));
}

TEST_F(MessagesTest, ReceivedSinceAndQslHits) {
    int64_t now = platform_wall_ms();
    add_mail(0x10, "K1ABC", "W2XYZ", "p", now - 5000);
    received_message m = msg("text", 0x11);
    m.first_heard_ms = now - 2000;
    // A written time far in the past would make the message look old, so the hit below shows that
    // the arrival time decides. That hit also shows that the limit is inclusive, since both times
    // are exactly now - 2000.
    m.written_ms = 1;
    record(m);
    EXPECT_TRUE(station_manager_received_since_by_crc16(sm, 0x10, nullptr, nullptr, now - 6000));
    EXPECT_FALSE(station_manager_received_since_by_crc16(sm, 0x10, nullptr, nullptr, now - 4000));
    EXPECT_TRUE(station_manager_received_since_by_crc16(sm, 0x11, nullptr, nullptr, now - 2000));

    qsl_hit hit;
    // The message is found with an empty receiver, and its age is now minus its arrival, 2000 ms.
    // The mail row under 0x10 is not matched further down when the sender is missing.
    EXPECT_TRUE(station_manager_qsl_store_hit(sm, 0x11, "K1ABC", "", now, &hit));
    EXPECT_FALSE(hit.mail_hit);
    EXPECT_TRUE(hit.msg_hit);
    EXPECT_EQ(hit.msg_age_ms, 2000);
    EXPECT_TRUE(station_manager_qsl_store_hit(sm, 0x10, "K1ABC", "W2XYZ", now, &hit));
    EXPECT_EQ(hit.mail_age_ms, 5000);
    EXPECT_FALSE(station_manager_qsl_store_hit(sm, 0x10, nullptr, "W2XYZ", now, &hit))
        << "both callsigns required";
}

TEST_F(MessagesTest, ListedHitComparesMailboxNames) {
    int64_t now = platform_wall_ms();
    // Addressed to the broadcast name, so the names in its To and Cc lists count. The next row
    // lists K1ABC too but is addressed to a single station, and therefore must not match.
    add_mail(0x20, "W5SND", "0CQCQCQ", "p", now - 100, "[\"W2XYZ\",\"K1ABC-7\"]", "[\"N0CC\"]");
    add_mail(0x21, "W5SND", "W2XYZ", "p", now - 100, "[\"K1ABC\"]");
    qsl_hit hit;
    struct {
        uint16_t crc;
        const char *addressee;
        bool hit;
    } cases[] = {
        {0x20, "k1abc", true},                           // SSID dropped, case ignored
        {0x20, "n0cc", true},                            // the Cc list too
        {0x20, "W3NOT", false}, {0x21, "K1ABC", false},  // not mail to everyone
        {0x20, "", false},
    };
    for (auto c : cases) {
        EXPECT_EQ(station_manager_qsl_store_hit_listed(sm, c.crc, nullptr, c.addressee, now, &hit), c.hit)
            << c.addressee;
        if (c.hit) {
            EXPECT_EQ(hit.mail_age_ms, 100);
        }
    }
}

// A limit of 0 means the default of 50, and 800 is cut to 500. The output array has room for 1000,
// so the 500 is the manager's own cap and not the array's size.
TEST_F(MessagesTest, PagesCapAndPageForward) {
    for (int i = 0; i < 600; ++i) {
        received_message m = msg(i % 2 ? "odd" : "even", (uint16_t)i, i % 3 ? "K1ABC" : "W2XYZ");
        record(m);
    }
    std::vector<message_record> out(1000);
    message_filter f{};
    f.limit = 0;
    EXPECT_EQ(station_manager_get_messages(sm, &f, a, out.data(), 1000), 50);
    EXPECT_GT(out[0].id, out[1].id) << "newest first";
    EXPECT_EQ(out[0].body, nullptr) << "no body unless asked";
    EXPECT_STREQ(out[0].preview, "odd");
    f.limit = 800;
    EXPECT_EQ(station_manager_get_messages(sm, &f, a, out.data(), 1000), 500);
    f.limit = 5;
    // With after_id set, rows come oldest first from the next id, so a caller can page forward
    // without gaps. Ids start at 1, so id 101 was stored at i = 100 and holds "even", which is 4
    // bytes.
    f.after_id = 100;
    f.with_body = true;
    ASSERT_EQ(station_manager_get_messages(sm, &f, a, out.data(), 1000), 5);
    EXPECT_EQ(out[0].id, 101);
    EXPECT_EQ(out[4].id, 105);
    ASSERT_EQ(out[0].body_len, 4);
    // Starting from an empty filter drops after_id and with_body. The sender W2XYZ was used when i
    // is divisible by 3, which is 200 of the 600 rows.
    f = message_filter{};
    f.sender = "W2XYZ";
    f.limit = 500;
    EXPECT_EQ(station_manager_get_messages(sm, &f, a, out.data(), 1000), 200);
    f.mine = MESSAGES_OWN;
    EXPECT_EQ(station_manager_get_messages(sm, &f, a, out.data(), 1000), 0);
    EXPECT_EQ(station_manager_get_messages(sm, nullptr, a, out.data(), 0), -1);
}

TEST_F(MessagesTest, ThreadAndTickedSince) {
    record(msg("same text", 1, "K1ABC"));
    received_message m = msg("same text", 2, "W2XYZ");
    m.has_tick = true;
    m.tick = 9;
    record(m);
    record(msg("other", 3));
    // A thread is the set of messages with the same body digest. CRCs 1 and 2 and their senders
    // differ, yet both rows belong to it, newest first.
    uint8_t cid[16];
    md5_digest("same text", 9, cid);
    message_record out[4];
    ASSERT_EQ(station_manager_get_message_thread(sm, cid, a, out, 4), 2);
    EXPECT_STREQ(out[0].sender, "W2XYZ");
    ASSERT_EQ(out[0].body_len, 9);

    struct seen {
        std::vector<std::string> senders;
    } s;
    // The lambda captures nothing, so its state travels through the user pointer. Only the row
    // recorded with a tick is reported; a null callback gives -1.
    int calls = station_manager_ticked_since(
        sm, 0,
        [](void *u, const char *sender, uint16_t, uint8_t tick, int64_t) {
            EXPECT_EQ(tick, 9);
            static_cast<seen *>(u)->senders.push_back(sender);
        },
        &s);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(station_manager_ticked_since(sm, 0, nullptr, nullptr), -1);
}

TEST_F(MessagesTest, RxOriginIsPerThread) {
    rx_origin_mark mark{1, 1};
    station_manager_rx_origin_set(&mark);
    EXPECT_EQ(station_manager_rx_origin_get(), 0x0101);
    // Starts with all bits set, so that reading 0 proves the other thread saw no mark rather than
    // that nothing was written.
    uint16_t other = 0xFFFF;
    std::thread([&] { other = station_manager_rx_origin_get(); }).join();
    EXPECT_EQ(other, 0);
    // The mark stays on this thread until cleared, and gtest runs its tests on one thread, so
    // leaving it would reach later tests.
    station_manager_rx_origin_clear();
    EXPECT_EQ(station_manager_rx_origin_get(), 0);
}

}  // namespace
