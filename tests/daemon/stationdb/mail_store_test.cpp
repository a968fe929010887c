/*
 * Checks the mail store: inserting decoded mail, reading and listing it, choosing what still has
 * to be synced, finding raw payloads again, and the books of held mail and of gateways. Most tests
 * build a record with mail(), store it with insert(), which stamps rising times, and read the
 * result into the arena `a`. The mark for where a mail came from is state of the station manager,
 * not an argument: it is set before an insert and holds until cleared, so it has to be cleared
 * before ordinary mail is stored again.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/zevra_constants.h"
#include "common/arena.h"
#include "common/json.h"
#include "daemon/frames/callsign.h"
#include "daemon/stationdb/mail_store.h"
#include "daemon/stationdb/messages.h"
#include "daemon/stationdb/station_manager.h"
#include "tests/daemon/stationdb/stationdb_fixture.h"
#include "tests/daemon/stationdb/stationdb_test_util.h"

namespace {

class MailStoreTest : public StationDbTest {
protected:
    // Rows, strings and attachment data that queries place in the arena stay valid through the
    // test body and end here.
    void TearDown() override {
        arena_destroy(a);
        StationDbTest::TearDown();
    }
    // The record borrows the body pointer and copies nothing, so the text must outlive the insert;
    // string literals do. The callers must keep both lists within the record's arrays.
    payload_mail_record mail(std::vector<const char *> to = {}, std::vector<const char *> cc = {},
                             const char *body = "hello") {
        payload_mail_record m{};
        m.version = 2;
        for (const char *c : to) EXPECT_TRUE(callsign_compress_token(c, m.to[m.to_count++])) << c;
        for (const char *c : cc) EXPECT_TRUE(callsign_compress_token(c, m.cc[m.cc_count++])) << c;
        m.body = (const uint8_t *)body;
        m.body_len = (uint32_t)std::strlen(body);
        return m;
    }
    // A null payload is stored as length 0. The times run 1000, 1001, 1002 and so on, so the order
    // of insertion is the order by time that the list checks rely on. No originator is passed, and
    // lookups then report the sender in its place.
    int64_t insert(const payload_mail_record &m, const char *sender = "K1ABC", const char *addressee = "N0ME",
                   const char *payload = nullptr, uint16_t crc = 1, int *existed = nullptr) {
        size_t plen = payload ? std::strlen(payload) : 0;
        return station_manager_mail_insert(sm, &m, sender, addressee, crc, (const uint8_t *)payload, plen,
                                           1000 + serial++, 3, nullptr, -1, existed);
    }
    // Copies the ids out in the order listed, so a test can compare both the choice of rows and
    // their order. n starts at -1 so that a count left unwritten shows.
    std::vector<int64_t> scoped(int32_t scope, const char *cs) {
        mail_summary *rows = nullptr;
        int n = -1;
        EXPECT_EQ(station_manager_mail_list_scoped(sm, 100, 0, 0, scope, cs, a, &rows, &n), 0);
        std::vector<int64_t> ids;
        for (int i = 0; i < n; ++i) ids.push_back(rows[i].id);
        return ids;
    }
    // GoogleTest builds a new fixture object for each test, so the arena starts empty and serial
    // starts at 0 again.
    arena *a = arena_create(0);
    int serial = 0;
};

TEST_F(MailStoreTest, ListJson) {
    char out[64];
    EXPECT_EQ(sm_format_cs_list_json(nullptr, 0, out, sizeof out), 2);
    EXPECT_STREQ(out, "[]");
    uint8_t packed[12] = {};
    ASSERT_TRUE(callsign_compress("K1ABC", packed));
    // A packed callsign takes 6 bytes, so this spoils the second entry. It is written as an empty
    // string and keeps its place in the list.
    std::memset(packed + 6, 0xFF, 6);  // does not unpack
    // The length leaves out the terminator: 1 for the bracket, 7 for the quoted K1ABC, 1 for the
    // comma, 2 for the empty string and 1 for the closing bracket make 12, so 13 bytes are needed.
    EXPECT_EQ(sm_format_cs_list_json(packed, 2, out, sizeof out), 12);
    EXPECT_STREQ(out, "[\"K1ABC\",\"\"]");
    EXPECT_EQ(sm_format_cs_list_json(packed, 2, out, 12), -1) << "no room for the terminator";
}

TEST_F(MailStoreTest, InsertReadAndDuplicatePayload) {
    payload_mail_record m = mail({"W2XYZ"}, {"N3CC"});
    m.flags = MAIL_F_SUBJECT | MAIL_F_REPLY_TO | MAIL_F_ATTACHMENTS | MAIL_F_AUTHOR;
    m.subject = "Hi";
    m.subject_len = 2;
    m.in_reply_to_crc16 = 0xBEEF;
    m.author = "Ann";
    m.author_len = 3;
    // Seconds after ZEVRA_EPOCH_UNIX_MS: 100 here reads back as written_ms 100000 above that
    // epoch.
    m.date_s = 100;
    m.attachment_count = 2;
    m.attachments[0] = {"a.txt", 5, 1, (const uint8_t *)"abc", 3};
    m.attachments[1] = {"empty", 5, 2, nullptr, 0};
    // Starts at a value the insert does not write, so the 0 checked below proves that it was set.
    int existed = -1;
    int64_t id = insert(m, "K1ABC", "W2XYZ", "payload-1", 7, &existed);
    ASSERT_GT(id, 0);
    EXPECT_EQ(existed, 0);
    EXPECT_EQ(insert(m, "K1ABC", "W2XYZ", "payload-1", 7, &existed), id);
    EXPECT_EQ(existed, 1);
    EXPECT_GT(insert(m, "K9OTH", "W2XYZ", "payload-1", 7, &existed), id)
        << "another sender stores a second row";

    mail_record r;
    ASSERT_EQ(station_manager_mail_get(sm, id, a, &r), 1);
    EXPECT_STREQ(r.to_list_json, "[\"W2XYZ\"]");
    EXPECT_STREQ(r.cc_list_json, "[\"N3CC\"]");
    EXPECT_STREQ(r.subject, "Hi");
    EXPECT_EQ(r.from_display, nullptr);
    EXPECT_TRUE(r.has_in_reply_to);
    EXPECT_EQ(r.in_reply_to_crc16, 0xBEEF);
    EXPECT_STREQ(r.author, "Ann");
    EXPECT_EQ(r.position, nullptr);
    EXPECT_EQ(r.written_ms, ZEVRA_EPOCH_UNIX_MS + 100000);
    ASSERT_EQ(r.attachment_count, 2);
    EXPECT_STREQ(r.attachments[1].name, "empty");
    EXPECT_STREQ(r.folder, "inbox");
    const char *name;
    int32_t mime, len;
    const uint8_t *data;
    ASSERT_EQ(station_manager_mail_get_attachment(sm, id, 0, a, &name, &mime, &data, &len), 1);
    EXPECT_EQ(std::string((const char *)data, len), "abc");
    ASSERT_EQ(station_manager_mail_get_attachment(sm, id, 1, a, &name, &mime, &data, &len), 1);
    // An empty attachment is found, returns 1 and gives null data, while a number with no
    // attachment returns 0. Callers must go by the return value, not the pointer.
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(station_manager_mail_get_attachment(sm, id, 5, a, &name, &mime, &data, &len), 0);

    payload_mail_record undated = mail();
    int64_t id2 = insert(undated);
    ASSERT_EQ(station_manager_mail_get(sm, id2, a, &r), 1);
    // A date of 0 means no date and stays 0; it is not turned into the epoch itself.
    EXPECT_EQ(r.written_ms, 0);
    EXPECT_EQ(r.attachments, nullptr);
    EXPECT_EQ(station_manager_mail_delete(sm, id), 1);
    EXPECT_EQ(
        raw->scalar(("SELECT COUNT(*) FROM mail_attachment WHERE mail_id=" + std::to_string(id)).c_str()), 0)
        << "attachments go with their mail";
    EXPECT_EQ(station_manager_mail_delete(sm, id), 0);
}

TEST_F(MailStoreTest, ToListLimitsAndOutsideAddresses) {
    // As JSON the list takes 16 * 11 characters with quotes, 15 commas and 2 brackets, 193 in all.
    std::vector<const char *> sixteen(16, "W1AAAAAAA");
    payload_mail_record m = mail(sixteen);
    ASSERT_GT(insert(m), 0) << "16 addresses of 9 characters fit";

    payload_mail_record ext = mail({"W2XYZ"});
    ext.flags = MAIL_F_EXT_TO;
    ext.ext_count = 2;
    // Quotes, backslashes and line breaks are dropped from outside addresses, not escaped, and the
    // addresses follow the callsigns in the same list.
    ext.ext_to[0] = "a\"b\\c@x.org";
    ext.ext_to_len[0] = std::strlen(ext.ext_to[0]);
    ext.ext_to[1] = "new\nline@x.org";
    ext.ext_to_len[1] = std::strlen(ext.ext_to[1]);
    int64_t id = insert(ext);
    ASSERT_GT(id, 0);
    mail_record r;
    ASSERT_EQ(station_manager_mail_get(sm, id, a, &r), 1);
    EXPECT_STREQ(r.to_list_json, "[\"W2XYZ\",\"abc@x.org\",\"newline@x.org\"]");
    char *first = json_get_string(r.to_list_json, "x");  // the text still reads as JSON
    std::free(first);

    // Eight addresses of 120 characters add 8 * 123 = 984 with quotes and commas to the 193 of the
    // callsigns. A list too long fails the whole insert instead of being cut short, and leaves no
    // row behind.
    std::string big(120, 'e');
    payload_mail_record full = mail(sixteen);
    full.flags = MAIL_F_EXT_TO;
    full.ext_count = 8;
    for (int i = 0; i < 8; ++i) {
        full.ext_to[i] = big.c_str();
        full.ext_to_len[i] = big.size();
    }
    long long before = raw->scalar("SELECT COUNT(*) FROM mail");
    EXPECT_EQ(insert(full), -1);
    EXPECT_EQ(raw->scalar("SELECT COUNT(*) FROM mail"), before);
}

TEST_F(MailStoreTest, InsertIsAllOrNothing) {
    // RAISE(ABORT) undoes the failing statement but leaves the transaction open with its earlier
    // changes, so the mail row is gone only if the store rolls back itself.
    ASSERT_TRUE(
        raw->exec("CREATE TRIGGER no_att BEFORE INSERT ON mail_attachment "
                  "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    payload_mail_record m = mail();
    m.flags = MAIL_F_ATTACHMENTS;
    m.attachment_count = 1;
    m.attachments[0] = {"a", 1, 1, (const uint8_t *)"x", 1};
    EXPECT_EQ(insert(m), -1);
    EXPECT_EQ(raw->scalar("SELECT COUNT(*) FROM mail"), 0);
}

TEST_F(MailStoreTest, OursAndOthersScopes) {
    // The list decides before the addressee: N0ME-7 in the list makes this ours although it was
    // sent to W9GW, and the suffix does not matter.
    int64_t to_me = insert(mail({"N0ME-7"}), "K1ABC", "W9GW");
    int64_t cq = insert(mail({"0CQCQCQ"}), "K1ABC", "0CQCQCQ");
    // The reverse case: sent to N0ME, but the list names another station alone, so it belongs to
    // the others.
    int64_t other_only = insert(mail({"W2XYZ"}), "K1ABC", "N0ME");
    // With empty lists the addressee decides, in any letter case.
    int64_t bare_to_me = insert(mail(), "K1ABC", "n0me");
    int64_t bare_to_other = insert(mail(), "K1ABC", "W2XYZ");
    // Mail stored under this mark counts as ours even though both its list and its addressee name
    // W2XYZ.
    rx_origin_mark inet{1, 0};
    station_manager_rx_origin_set(&inet);
    int64_t from_inet = insert(mail({"W2XYZ"}), "K1ABC", "W2XYZ");
    station_manager_rx_origin_clear();
    std::vector<int64_t> ours = scoped(MAIL_SCOPE_OURS, "N0ME");
    std::vector<int64_t> want = {from_inet, bare_to_me, cq, to_me};
    EXPECT_EQ(ours, want);
    std::vector<int64_t> others = scoped(MAIL_SCOPE_OTHERS, "N0ME");
    want = {bare_to_other, other_only};
    EXPECT_EQ(others, want);
    EXPECT_EQ(scoped(MAIL_SCOPE_OURS, "").size(), 6u) << "no callsign: everything is ours";
    EXPECT_EQ(scoped(MAIL_SCOPE_ALL, "N0ME").size(), 6u);

    mail_summary *rows;
    int n;
    // Ours, newest first, starts with from_inet and then bare_to_me, so a limit of 1 at offset 1
    // gives bare_to_me. The row stored between them is not ours and takes no place.
    ASSERT_EQ(station_manager_mail_list_scoped(sm, 1, 0, 1, MAIL_SCOPE_OURS, "N0ME", a, &rows, &n), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(rows[0].id, bare_to_me) << "offset counts kept rows";
    ASSERT_EQ(station_manager_mail_list(sm, 0, 999999, 0, a, &rows, &n), 0);
    EXPECT_EQ(n, 0);
    // An empty result is a success with a null row pointer, so callers must loop by the count.
    EXPECT_EQ(rows, nullptr);
}

TEST_F(MailStoreTest, UnsyncedFollowsTheCopyRule) {
    int64_t to_me = insert(mail(), "K1ABC", "N0ME", "p1");
    insert(mail(), "K1ABC", "0CQCQCQ", "p2");  // to everyone, lists do not name us
    int64_t cq_named = insert(mail({"N0ME"}), "K1ABC", "0CQCQCQ", "p3");
    // Everyone named in the list is enough for a copy, whereas everyone as the bare addressee, as
    // in p2, is not.
    int64_t cq_list = insert(mail({"0CQCQCQ"}), "K1ABC", "W9GW", "p4");
    insert(mail({"W2XYZ"}), "K1ABC", "N0ME", "p5");  // names another station only
    insert(mail(), "K1ABC", "N0ME");                 // no payload
    // This mark stores the row with cms_synced 2, which keeps it out of the unsynced rows although
    // it has a payload and is addressed to us.
    rx_origin_mark known{0, 1};
    station_manager_rx_origin_set(&known);
    int64_t known_id = insert(mail(), "K1ABC", "N0ME", "p6");
    station_manager_rx_origin_clear();
    EXPECT_EQ(raw->scalar(("SELECT cms_synced FROM mail WHERE id=" + std::to_string(known_id)).c_str()), 2);

    mail_unsynced_row rows[8];
    int n = station_manager_mail_unsynced(sm, "N0ME", 8, a, rows);
    ASSERT_EQ(n, 3);
    // Unsynced rows come oldest first, the opposite of the mail lists.
    EXPECT_EQ(rows[0].id, to_me);
    EXPECT_EQ(rows[1].id, cq_named);
    EXPECT_EQ(rows[2].id, cq_list);
    EXPECT_STREQ(rows[0].originator, "K1ABC");
    EXPECT_EQ(std::string((const char *)rows[0].payload, rows[0].payload_len), "p1");
    EXPECT_TRUE(station_manager_mail_set_synced(sm, to_me, MAIL_SYNC_DONE));
    EXPECT_EQ(station_manager_mail_unsynced(sm, "N0ME", 8, a, rows), 2);
}

TEST_F(MailStoreTest, CustodyAndPayloadLookups) {
    insert(mail(), "K1ABC", "N0ME", "first", 0x55);
    // Both rows share the checksum 0x55, so the lookups below have to tell them apart by age or by
    // originator.
    payload_mail_record plain = mail();
    int64_t newer = station_manager_mail_insert(sm, &plain, "K2ABC", "N0ME", 0x55, (const uint8_t *)"second!",
                                                7, 5000, 0, "W8ORG", 3, nullptr);
    ASSERT_GT(newer, 0);
    char origin[16];
    uint16_t crc = 0;
    // Without a buffer the call gives the payload length, 7, so a caller can size one. With no
    // originator named the newer row wins, the one stored at 5000.
    EXPECT_EQ(
        station_manager_mail_for_custody_by_crc16(sm, 0x55, nullptr, nullptr, 0, origin, sizeof origin, &crc),
        7);
    EXPECT_STREQ(origin, "W8ORG");
    EXPECT_EQ(crc, 0x55);
    uint8_t buf[8];
    // Six bytes cannot hold the seven of the payload: that is -1, distinct from the 0 for a
    // checksum not stored.
    EXPECT_EQ(
        station_manager_mail_for_custody_by_crc16(sm, 0x55, nullptr, buf, 6, origin, sizeof origin, nullptr),
        -1);
    EXPECT_EQ(
        station_manager_mail_for_custody_by_crc16(sm, 0x55, "K1ABC", buf, 8, origin, sizeof origin, nullptr),
        5);
    EXPECT_STREQ(origin, "K1ABC");
    EXPECT_EQ(
        station_manager_mail_for_custody_by_crc16(sm, 0x56, nullptr, buf, 8, origin, sizeof origin, nullptr),
        0);

    size_t size = 1;
    // The copy belongs to the caller, who frees it. On failure the size is set to 0 as well, so an
    // old value does not linger.
    uint8_t *copy = station_manager_mail_payload_copy(sm, newer, &size);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(size, 7u);
    std::free(copy);
    EXPECT_EQ(station_manager_mail_payload_copy(sm, 0, &size), nullptr);
    EXPECT_EQ(size, 0u);

    uint8_t *found = nullptr;
    // The callback is shown payloads and picks one by returning true. The length is returned and
    // the caller frees the bytes; when the callback accepts none the result is 0.
    int64_t n = station_manager_mail_payload_from(
        sm, "W8ORG", [](const uint8_t *p, size_t, void *) { return p[0] == 's'; }, nullptr, &found);
    ASSERT_EQ(n, 7);
    std::free(found);
    EXPECT_EQ(station_manager_mail_payload_from(
                  sm, "W8ORG", [](const uint8_t *, size_t, void *) { return false; }, nullptr, &found),
              0);
}

TEST_F(MailStoreTest, ReadFolderAndPrune) {
    int64_t id = insert(mail());
    EXPECT_EQ(station_manager_mail_set_read(sm, id, true), 1);
    // Three outcomes are kept apart: 1 for a row changed, 0 for an id with no mail, -1 for an
    // argument refused, such as id 0 or an empty folder name.
    EXPECT_EQ(station_manager_mail_set_read(sm, 999, true), 0);
    EXPECT_EQ(station_manager_mail_set_read(sm, 0, true), -1);
    EXPECT_EQ(station_manager_mail_set_folder(sm, id, ""), -1);
    EXPECT_EQ(station_manager_mail_set_folder(sm, id, "archive"), 1);
    // The mail was stored at 1000 and a limit of 1000 spares it, so the limit itself is not old
    // enough. Being in the archive folder does not protect it from the later limit.
    EXPECT_EQ(station_manager_mail_prune(sm, 1000), 0);
    EXPECT_EQ(station_manager_mail_prune(sm, 5000), 1);
}

TEST_F(MailStoreTest, HeldMailBook) {
    EXPECT_EQ(station_manager_mail_held_put(sm, "N1REC", "K1ABC", 9, nullptr, "listed", 0), 1);
    // Recipient, sender and checksum name a row; putting the same three again returns 0 and adds
    // nothing.
    EXPECT_EQ(station_manager_mail_held_put(sm, "N1REC", "K1ABC", 9, "net", "own", 0), 0);
    EXPECT_EQ(station_manager_mail_held_put(sm, "", "K1ABC", 9, nullptr, nullptr, 0), -1);
    EXPECT_EQ(station_manager_mail_held_put(sm, "N2REC", "K1ABC", 9, nullptr, nullptr, 0), 1);
    int32_t state = -1;
    ASSERT_EQ(station_manager_mail_held_find(sm, "N1REC", "K1ABC", 9, &state), 1);
    EXPECT_EQ(state, MAIL_HELD);
    EXPECT_TRUE(station_manager_mail_held_set_how(sm, "N1REC", "K1ABC", 9, "adopted"));
    // The setters report whether something changed, so the same value a second time gives false.
    EXPECT_FALSE(station_manager_mail_held_set_how(sm, "N1REC", "K1ABC", 9, "adopted"));
    // Recording our own transmission also turns how from adopted to own, as the list below shows.
    // An id of 0 is refused.
    EXPECT_TRUE(station_manager_mail_held_set_own(sm, "N1REC", "K1ABC", 9, 44));
    EXPECT_FALSE(station_manager_mail_held_set_own(sm, "N1REC", "K1ABC", 9, 44));
    EXPECT_FALSE(station_manager_mail_held_set_own(sm, "N1REC", "K1ABC", 9, 0));
    EXPECT_TRUE(station_manager_mail_held_note_aired(sm, "N1REC", "K1ABC", 9));
    EXPECT_TRUE(station_manager_mail_held_set(sm, "N1REC", "K1ABC", 9, MAIL_HELD_TAKEN, "W9GW", 1));
    // The values -1 and null leave their fields alone, so the state, gateway and close_owed set
    // just before survive.
    EXPECT_TRUE(station_manager_mail_held_set(sm, "N1REC", "K1ABC", 9, -1, nullptr, -1)) << "only the time";
    mail_held_row rows[4];
    // Given MAIL_HELD_TAKEN, the list also returns the N2REC row that is still held, while the
    // count further down takes that exact state and finds 1.
    ASSERT_EQ(station_manager_mail_held_list(sm, MAIL_HELD_TAKEN, rows, 4), 2);
    EXPECT_EQ(rows[0].state, MAIL_HELD_TAKEN);
    EXPECT_STREQ(rows[0].deposit_gw, "W9GW");
    EXPECT_EQ(rows[0].close_owed, 1);
    EXPECT_STREQ(rows[0].how, "own");
    EXPECT_EQ(rows[0].tx_id, 44);
    EXPECT_EQ(rows[0].aired, 1);
    EXPECT_EQ(station_manager_mail_held_count(sm, -1), 2);
    EXPECT_EQ(station_manager_mail_held_count(sm, MAIL_HELD_TAKEN), 1);
    // No recipient is given, so both rows match K1ABC and 9, but the one already taken is left as
    // it is.
    EXPECT_EQ(station_manager_mail_held_withdraw(sm, "K1ABC", 9), 1) << "only the row still held";
    EXPECT_FALSE(station_manager_mail_held_set(sm, "N9NONE", "K1ABC", 9, 2, nullptr, -1));
}

TEST_F(MailStoreTest, GatewayAvailability) {
    char gw[16];
    EXPECT_FALSE(station_manager_mail_avail_best(sm, 60000, gw, sizeof gw));
    EXPECT_EQ(station_manager_mail_avail_note(sm, "W9GW", 3, 10), 0);
    // Noted last but with zeros, W8GW still loses to W9GW, so the best gateway is not simply the
    // latest one noted.
    EXPECT_EQ(station_manager_mail_avail_note(sm, "W8GW", 0, 0), 0);
    ASSERT_TRUE(station_manager_mail_avail_best(sm, 60000, gw, sizeof gw));
    EXPECT_STREQ(gw, "W9GW");
    EXPECT_EQ(station_manager_mail_avail_note(sm, "", 1, 1), -1);
}

}  // namespace
