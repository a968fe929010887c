// The held-mail list document (build, check, read, tag) and the custodian choice.
#include "daemon/nets/held_list.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "common/payloads/crc16.h"
#include "daemon/frames/net_frame.h"
#include "daemon/nets/net_state.h"

namespace {

// Value-initialised first, so the CRC and the unused tail of both callsign fields are zero;
// snprintf cuts at the field size and still ends the string.
held_list_entry entry(const char *to, const char *from, uint16_t crc) {
    held_list_entry e{};
    std::snprintf(e.addressee, sizeof e.addressee, "%s", to);
    std::snprintf(e.author, sizeof e.author, "%s", from);
    e.crc16 = crc;
    return e;
}

// A name that does not pack fails the test but lets it run on: this function returns a value, and
// ASSERT_TRUE cannot be used in such a function.
uint64_t net_id(const char *name) {
    uint64_t v = 0;
    EXPECT_TRUE(net_name_pack(name, &v));
    return v;
}

// The middle row has a space in its addressee, so it does not pack. The rows after it close up,
// which is why N0DDD, third in the input, is read back as entries[1].
TEST(HeldList, BuildsAndReadsBack) {
    const held_list_entry rows[] = {entry("N0CCC", "N0AAA", 0x1234), entry("bad call", "N0AAA", 1),
                                    entry("N0DDD", "N0BBB", 0xBEEF)};
    uint8_t doc[HELD_LIST_MAX_BYTES];
    const size_t len = held_list_build(net_id("TNET"), "N0EEE", rows, 3, doc);
    ASSERT_EQ(len, 14u + 2 * 14u);  // the row that does not pack is left out
    // Byte 0 is the document kind and byte 13 the row count; that both are 2 here is a coincidence
    // of this input.
    EXPECT_EQ(doc[0], 2);
    EXPECT_EQ(doc[13], 2);
    // Row 0 starts at byte 14 and its two CRC bytes come last in its 14, after the two packed
    // callsigns: 14 + 12 = 26.
    EXPECT_EQ(doc[26], 0x34);  // the CRC least significant byte first
    EXPECT_EQ(doc[27], 0x12);
    held_list_doc d{};
    ASSERT_TRUE(held_list_parse(doc, len, &d));
    EXPECT_EQ(d.net_packed, net_id("TNET"));
    EXPECT_STREQ(d.custodian, "N0EEE");
    ASSERT_EQ(d.count, 2);
    EXPECT_STREQ(d.entries[1].addressee, "N0DDD");
    EXPECT_STREQ(d.entries[1].author, "N0BBB");
    EXPECT_EQ(d.entries[1].crc16, 0xBEEF);
    // Callsigns match whatever their case, but all three values must come from one row: the last
    // check pairs row 0's addressee and CRC with the author of row 1.
    EXPECT_TRUE(held_list_names(&d, "n0ccc", "n0aaa", 0x1234));
    EXPECT_FALSE(held_list_names(&d, "N0CCC", "N0AAA", 0x1235));
    EXPECT_FALSE(held_list_names(&d, "N0CCC", "N0BBB", 0x1234));

    // No custodian: six zero bytes, read back as none; no packable row: no document.
    ASSERT_EQ(held_list_build(net_id("TNET"), "", rows, 1, doc), 28u);
    for (int i = 7; i < 13; i++) EXPECT_EQ(doc[i], 0);
    ASSERT_TRUE(held_list_parse(doc, 28, &d));
    EXPECT_STREQ(d.custodian, "");
    EXPECT_EQ(held_list_build(net_id("TNET"), "", rows + 1, 1, doc), 0u);
    // Length 0 is what a build without rows returns, and its tag 0 is a value that the documents
    // built in the tag test below never get.
    EXPECT_EQ(held_list_tag(doc, 0), 0);
}

// The CRCs run from 1 to 12, so CRC 10 in the last entry shows that the first ten rows are kept in
// order and the rest dropped: 14 + 10 * 14 = 154 bytes.
TEST(HeldList, TwelveRowsListTen) {
    std::vector<held_list_entry> rows;
    for (int i = 0; i < 12; i++) rows.push_back(entry("N0CCC", "N0AAA", uint16_t(i + 1)));
    uint8_t doc[HELD_LIST_MAX_BYTES];
    const size_t len = held_list_build(net_id("TNET"), "", rows.data(), 12, doc);
    EXPECT_EQ(len, HELD_LIST_MAX_BYTES);
    EXPECT_EQ(len, 154u);
    held_list_doc d{};
    ASSERT_TRUE(held_list_parse(doc, len, &d));
    EXPECT_EQ(d.count, 10);
    EXPECT_EQ(d.entries[9].crc16, 10);
}

TEST(HeldList, Validity) {
    // Room for one row beyond the limit, so that the eleven-entry case of 168 bytes stays inside
    // the array. Net name and rows stay zero throughout: length, kind and count alone decide these
    // cases.
    uint8_t doc[HELD_LIST_MAX_BYTES + 14] = {};
    struct Case {
        size_t len;
        uint8_t kind, n;
        bool valid;
    } cases[] = {
        {14, 2, 0, true},                                            // the empty hand-back document
        {28, 2, 1, true},    {154, 2, 10, true}, {15, 2, 0, false},  // a byte too many
        {13, 2, 0, false},   {28, 1, 1, false},                      // a roster record
        {168, 2, 11, false},                                         // eleven entries
        {28, 2, 2, false},
    };
    // The length must be exactly 14 + 14 * n: 28 bytes with n = 2 fails because two rows need 42.
    // Check and parse have to agree on each case.
    for (const Case &k : cases) {
        doc[0] = k.kind;
        doc[13] = k.n;
        SCOPED_TRACE(testing::Message() << "len " << k.len << " kind " << int(k.kind) << " n " << int(k.n));
        EXPECT_EQ(held_list_valid(doc, k.len), k.valid);
        held_list_doc d{};
        EXPECT_EQ(held_list_parse(doc, k.len, &d), k.valid);
    }
    EXPECT_FALSE(held_list_valid(nullptr, 14));
    uint8_t empty[14];
    ASSERT_EQ(held_list_build_empty(net_id("TNET"), empty), 14u);
    EXPECT_TRUE(held_list_valid(empty, 14));
}

// The tag is the high byte of the document's CRC-16 XOR its low byte: 0x1234 gives 0x12 ^ 0x34 =
// 0x26. Equal bytes, as in 0xABAB, would give 0 and become 255 instead.
TEST(HeldList, TagIsNeverZeroAndEqualBytesGive255) {
    const held_list_entry row = entry("N0CCC", "N0AAA", 0);
    uint8_t doc[HELD_LIST_MAX_BYTES];
    // Shows that the loop really met a CRC with equal bytes; without it the 255 branch could go
    // untested unnoticed.
    bool saw_equal = false;
    for (uint32_t c = 0; c < 65536; c++) {
        held_list_entry r = row;
        r.crc16 = uint16_t(c);
        const size_t len = held_list_build(net_id("TNET"), "", &r, 1, doc);
        const uint16_t crc = crc16(doc, len);
        const uint8_t tag = held_list_tag(doc, len);
        ASSERT_NE(tag, 0) << c;
        if ((crc >> 8) == (crc & 0xFF)) {
            EXPECT_EQ(tag, 255);
            saw_equal = true;
        } else {
            EXPECT_EQ(tag, uint8_t((crc >> 8) ^ (crc & 0xFF)));
        }
    }
    EXPECT_TRUE(saw_equal);
}

TEST(HeldCustodian, Choice) {
    // Roster order: A (net control, this station), B, C, D, E.
    struct Case {
        const char *what;
        int alt_b;
        // Milliseconds since each was last heard; -1 means not heard.
        int64_t age_b, age_c, age_d;
        uint8_t flags_c;
        const char *prev;
        bool listed_for_d;
        bool have_db;
        const char *want;
        bool prev_left;
    } cases[] = {
        {"the member heard last", 0, 50000, 20000, 90000, 0, "", false, true, "N0CCC", false},
        {"an alternate of rank 1 first", 1, 500000, 20000, 9000, 0, "", false, true, "N0BBB", false},
        {"the previous custodian stays while heard", 0, 50000, 1000, 100000, 0, "N0DDD", false, true, "N0DDD",
         false},
        {"not heard for over 120 s it is replaced", 0, 50000, 1000, 121000, 0, "N0DDD", false, true, "N0CCC",
         true},
        {"the addressee of a listed mail never", 0, 50000, 60000, 1000, 0, "", true, true, "N0BBB", false},
        {"a member that left never", 0, 50000, 1000, 90000, NET_ROW_LEFT, "", false, true, "N0BBB", false},
        {"a previous custodian now addressee has left", 0, 50000, 60000, 1000, 0, "N0DDD", true, true,
         "N0BBB", true},
        {"an alternate that left as custodian is passed over", 1, 130000, 60000, 1000, 0, "N0BBB", false,
         true, "N0DDD", true},
        {"without a database the previous one has left", 0, 50000, 60000, 1000, 0, "N0CCC", false, false,
         "N0DDD", true},
        {"equal times: the smaller callsign", 0, 7000, 7000, 9000, 0, "", false, true, "N0BBB", false},
        {"nobody heard: none", 0, -1, -1, -1, 0, "", false, true, "", false},
    };
    // The 120 s limit binds only the previous custodian: a rank 1 alternate last heard 500 s ago
    // is still chosen, but one that was custodian and is 130 s old is passed over.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // N0AAA has age 0 and would win by hearing if the station itself were not excluded; N0EEE
        // is never heard and so never chosen.
        const held_custodian_member m[] = {
            {"N0AAA", 0, 0, 0, true},
            {"N0BBB", 0, k.alt_b, k.age_b, true},
            {"N0CCC", k.flags_c, 0, k.age_c, true},
            {"N0DDD", 0, 0, k.age_d, true},
            {"N0EEE", 0, 0, -1, true},
        };
        const held_list_entry listed[] = {entry("N0DDD", "N0AAA", 7)};
        bool left = false;
        const int i =
            held_custodian_pick(m, 5, "N0AAA", k.prev, listed, k.listed_for_d ? 1 : 0, k.have_db, &left);
        // A negative index means no custodian; it is turned into "" before m is indexed.
        EXPECT_STREQ(i < 0 ? "" : m[i].callsign, k.want);
        EXPECT_EQ(left, k.prev_left);
        EXPECT_NE(i, 0);  // never this station
    }
    // A member whose hearing does not count under the heard-group rule is not chosen by hearing.
    const held_custodian_member quiet[] = {{"N0BBB", 0, 0, 1000, false}, {"N0CCC", 0, 0, 9000, true}};
    // N0BBB was heard more recently, but its last field is false, so index 1 wins. A null list
    // with count 0 and a null result flag are both accepted.
    EXPECT_EQ(held_custodian_pick(quiet, 2, "N0AAA", "", nullptr, 0, true, nullptr), 1);
}

}  // namespace
