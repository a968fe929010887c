/*
 * Checks the small mail control messages, each starting with a type byte, and the mail list, which
 * starts with 9. Encoders return the number of bytes written, or -1 for bad arguments or too
 * little room. The generic decoder returns the message type and fills the outputs that type uses;
 * key, topic and delivery messages also have decoders of their own that return 0 or -1. Tests pair
 * exact bytes with lengths one short, and p256_generator supplies a valid key where one is needed.
 */
#include "common/payloads/payload_mailctl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "daemon/frames/callsign.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The P-256 base point, uncompressed: a key every decoder must accept.
Bytes p256_generator() {
    const char *hex =
        "04"
        "6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296"
        "4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5";
    Bytes v;
    // Turns two hex digits into one byte: 2 + 64 + 64 digits give the 65 bytes of marker, X and Y.
    // The number of digits must be even, or the index would step over the terminator.
    for (size_t i = 0; hex[i]; i += 2) v.push_back((uint8_t)std::stoul(std::string(hex + i, 2), nullptr, 16));
    return v;
}

TEST(PayloadMailctl, SmallMessagesExactBytes) {
    uint8_t out[80];
    ASSERT_EQ(payload_mailctl_encode_topics_req(out, sizeof out), 2);
    EXPECT_EQ(Bytes(out, out + 2), (Bytes{0x06, 0x00}));
    // The size is rounded up to units of 256: (1000 + 255) / 256 is 4, sent as 04 00.
    ASSERT_EQ(payload_mailctl_encode_avail(3, (1000 + 255) / 256, 1, out, sizeof out), 5);
    EXPECT_EQ(Bytes(out, out + 5), (Bytes{0x02, 0x03, 0x04, 0x00, 0x01}));
    ASSERT_EQ(payload_mailctl_encode_qry(0, 0, out, sizeof out), 6);
    EXPECT_EQ(Bytes(out, out + 6), (Bytes{1, 0, 0, 0, 0, 0}));
    // The message takes five bytes, so a capacity of 4 is refused.
    EXPECT_EQ(payload_mailctl_encode_avail(3, 4, 1, out, 4), -1);
    EXPECT_EQ(payload_mailctl_encode_qry(0, 0, nullptr, 6), -1);
}

// The message is 71 bytes in both cases: type, status, a four-byte id with its low byte first, and
// 65 key bytes. For a refusal the encoder writes zeros there although it is given a key.
TEST(PayloadMailctl, RegisteredCarriesKeyOnlyWhenAccepted) {
    Bytes g = p256_generator();
    uint8_t out[71];
    ASSERT_EQ(payload_mailctl_encode_registered(MAILCTL_REG_REFUSED, 0x11223344, g.data(), out, sizeof out),
              71);
    EXPECT_EQ(Bytes(out, out + 6), (Bytes{0x05, 0x01, 0x44, 0x33, 0x22, 0x11}));
    EXPECT_EQ(Bytes(out + 6, out + 71), Bytes(65, 0));
    // Starts at a value that the message does not hold, so the check for 1 shows that the decoder
    // wrote it.
    uint8_t status = 9, key[65];
    uint32_t id = 0;
    ASSERT_EQ(payload_mailctl_decode_registered(out, 71, &status, &id, key), 0);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(id, 0x11223344u);

    ASSERT_EQ(payload_mailctl_encode_registered(MAILCTL_REG_OK, 7, g.data(), out, sizeof out), 71);
    ASSERT_EQ(payload_mailctl_decode_registered(out, 71, &status, &id, key), 0);
    EXPECT_EQ(Bytes(key, key + 65), g);
    EXPECT_EQ(payload_mailctl_decode_registered(out, 70, &status, &id, key), -1);
    EXPECT_EQ(payload_mailctl_encode_registered(MAILCTL_REG_OK, 7, g.data(), out, 70), -1);
    // A key that is not on the curve is refused.
    out[70] ^= 0x01;
    EXPECT_EQ(payload_mailctl_decode_registered(out, 71, &status, &id, key), -1);
}

// The two sides check different things: the encoder looks at the marker byte, while the decoder
// also requires the point to lie on the curve. A key that encodes is therefore not yet known to be
// a usable one.
TEST(PayloadMailctl, RegisterNeedsAPointOnTheCurve) {
    Bytes g = p256_generator();
    uint8_t out[66], key[65];
    ASSERT_EQ(payload_mailctl_encode_register(g.data(), out, sizeof out), 66);
    EXPECT_EQ(out[0], 4);
    ASSERT_EQ(payload_mailctl_decode_register(out, 66, key), 0);
    EXPECT_EQ(Bytes(key, key + 65), g);
    EXPECT_EQ(payload_mailctl_decode_register(out, 65, key), -1);
    Bytes bad = g;
    // 2 marks a compressed point; here the key must start with 4.
    bad[0] = 2;
    EXPECT_EQ(payload_mailctl_encode_register(bad.data(), out, sizeof out), -1);
    bad = g;
    // Byte 40 lies in Y, which fills bytes 33 to 64. The marker is intact, so encoding succeeds
    // and the decoder has to find the fault.
    bad[40] ^= 0x80;
    ASSERT_EQ(payload_mailctl_encode_register(bad.data(), out, sizeof out), 66);
    EXPECT_EQ(payload_mailctl_decode_register(out, 66, key), -1);
    Bytes zero(66, 0);
    // The first 4 is the message type and the second the point marker, so the coordinates are what
    // the decoder refuses.
    zero[0] = 4;
    zero[1] = 4;
    EXPECT_EQ(payload_mailctl_decode_register(zero.data(), 66, key), -1);
}

// The generic decoder has a least length for each type, tested at that length and, where it is
// above 1, one byte below. Types 4, 5 and 7 pass with the type byte alone, so a positive answer
// does not show that their contents are complete; their own decoders check that. Type 9, the mail
// list, is not accepted here.
TEST(PayloadMailctl, GenericDecoderLengthsTable) {
    struct Case {
        uint8_t type;
        size_t len;
        int expect;
    };
    const Case cases[] = {
        {1, 5, -1}, {1, 6, 1}, {2, 4, -1}, {2, 5, 2},   {3, 8, -1}, {3, 9, 3},   {4, 1, 4},   {5, 1, 5},
        {6, 1, -1}, {6, 2, 6}, {7, 1, 7},  {8, 14, -1}, {8, 15, 8}, {0, 10, -1}, {9, 10, -1}, {200, 10, -1},
    };
    for (const Case &c : cases) {
        Bytes b(c.len, 0);
        b[0] = c.type;
        // Outputs that the caller does not want may be null.
        EXPECT_EQ(
            payload_mailctl_decode(b.data(), b.size(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            c.expect)
            << "type " << (int)c.type << " length " << c.len;
    }
    EXPECT_EQ(payload_mailctl_decode(nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
}

TEST(PayloadMailctl, FieldsRoundTrip) {
    uint8_t a[6], b[6], out[32], pc[6];
    callsign_compress("DL1ABC", a);
    callsign_compress("G4XYZ", b);
    uint32_t v = 0;
    uint8_t unread = 0, byte = 0;
    uint16_t units = 0, crc = 0;
    int n = payload_mailctl_encode_qry(0xA1B2C3D4, 0x5E, out, sizeof out);
    ASSERT_EQ(payload_mailctl_decode(out, n, &v, &unread, &units, &byte, pc, &crc), MAILCTL_QRY);
    EXPECT_EQ(v, 0xA1B2C3D4);
    EXPECT_EQ(byte, 0x5E);
    // 65535 fills both bytes of the units field, so losing the high byte would show.
    n = payload_mailctl_encode_avail(200, 65535, 1, out, sizeof out);
    ASSERT_EQ(payload_mailctl_decode(out, n, &v, &unread, &units, &byte, pc, &crc), MAILCTL_AVAIL);
    EXPECT_EQ(unread, 200);
    EXPECT_EQ(units, 65535);
    n = payload_mailctl_encode_get_one(a, 0xCAFE, out, sizeof out);
    // Type, six bytes of call sign and a two-byte checksum: 1 + 6 + 2 = 9.
    ASSERT_EQ(n, 9);
    ASSERT_EQ(payload_mailctl_decode(out, n, &v, &unread, &units, &byte, pc, &crc), MAILCTL_GET_ONE);
    EXPECT_EQ(memcmp(pc, a, 6), 0);
    EXPECT_EQ(crc, 0xCAFE);
    n = payload_mailctl_encode_delivered(a, 0xBEEF, b, out, sizeof out);
    // 1 + 6 + 2 + 6 = 15. The message holds two call signs, and the generic decoder has one output
    // for them, hence the separate decoder.
    ASSERT_EQ(n, 15);
    uint8_t s[6], t[6];
    ASSERT_EQ(payload_mailctl_decode_delivered(out, n, s, &crc, t), 0);
    EXPECT_EQ(memcmp(s, a, 6), 0);
    EXPECT_EQ(memcmp(t, b, 6), 0);
    EXPECT_EQ(crc, 0xBEEF);
    EXPECT_EQ(payload_mailctl_decode_delivered(out, 14, s, &crc, t), -1);
    EXPECT_EQ(payload_mailctl_encode_get_one(nullptr, 1, out, sizeof out), -1);
    EXPECT_EQ(payload_mailctl_encode_delivered(a, 1, nullptr, out, sizeof out), -1);
}

TEST(PayloadMailctl, TopicsKeepFirstCapacityAfterCheckingAll) {
    // Announces ten topics. Each is a subscriber count, a name length and the name without a
    // terminator.
    Bytes msg = {MAILCTL_TOPICS_R, 10};
    for (int i = 0; i < 10; i++) {
        std::string name = "topic" + std::to_string(i);
        msg.push_back((uint8_t)(i * 3));
        msg.push_back((uint8_t)name.size());
        msg.insert(msg.end(), name.begin(), name.end());
    }
    mailctl_topic topics[MAILCTL_TOPICS_MAX];
    int count = -1;
    ASSERT_EQ(payload_mailctl_decode_topics_r(msg.data(), msg.size(), topics, MAILCTL_TOPICS_MAX, &count), 0);
    // Eight of the ten are kept, and count reports the number stored, not the number announced.
    // The last one kept is index 7, with 7 * 3 = 21 subscribers.
    EXPECT_EQ(count, 8);
    EXPECT_STREQ(topics[7].name, "topic7");
    EXPECT_EQ(topics[7].subscribers, 21);
    // A fault in a topic beyond the capacity still fails the whole message.
    Bytes cut(msg.begin(), msg.end() - 1);
    EXPECT_EQ(payload_mailctl_decode_topics_r(cut.data(), cut.size(), topics, MAILCTL_TOPICS_MAX, &count),
              -1);
    EXPECT_EQ(count, 0);

    // A name holding a zero byte would be stored cut short: refused.
    const uint8_t zero_name[] = {MAILCTL_TOPICS_R, 1, 0, 2, 'a', 0};
    EXPECT_EQ(payload_mailctl_decode_topics_r(zero_name, sizeof zero_name, topics, 8, &count), -1);

    // The encoder: 33-character names and 9 topics are refused; the answer reads back.
    mailctl_topic out_topics[2] = {};
    strcpy(out_topics[0].name, "weather");
    out_topics[0].subscribers = 4;
    strcpy(out_topics[1].name, "nets");
    uint8_t out[64];
    int n = payload_mailctl_encode_topics_r(out_topics, 2, out, sizeof out);
    // Two header bytes, then 2 + 7 for "weather" and 2 + 4 for "nets", 17 in all.
    ASSERT_EQ(n, 2 + 2 + 7 + 2 + 4);
    ASSERT_EQ(payload_mailctl_decode_topics_r(out, n, topics, 8, &count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_STREQ(topics[1].name, "nets");
    EXPECT_EQ(payload_mailctl_encode_topics_r(out_topics, 0, out, sizeof out), 2);
    // out_topics has two entries, so a count of 9 must be refused before the entries are read.
    EXPECT_EQ(payload_mailctl_encode_topics_r(out_topics, 9, out, sizeof out), -1);
    EXPECT_EQ(payload_mailctl_encode_topics_r(out_topics, 2, out, 12), -1);
    mailctl_topic long_name{};
    memset(long_name.name, 'x', 33);
    EXPECT_EQ(payload_mailctl_encode_topics_r(&long_name, 1, out, sizeof out), -1);
    mailctl_topic empty{};
    EXPECT_EQ(payload_mailctl_encode_topics_r(&empty, 1, out, sizeof out), -1);
}

TEST(PayloadMailList, RoundTripAndRefusals) {
    mail_list list{};
    list.count = 2;
    list.unread_total = 7;
    list.page = 0x21;
    // 14 characters is the longest subject allowed; 15 is refused further down.
    list.entries[0] = {.crc16 = 0x1111, .units = 3, .from = {}, .subj_len = 14, .subj = "Fourteen chars"};
    callsign_compress("DL1ABC", list.entries[0].from);
    list.entries[1] = {.crc16 = 0x2222, .units = 65535, .from = {}, .subj_len = 0, .subj = ""};
    uint8_t out[128];
    int n = payload_mail_list_encode(&list, out, sizeof out);
    // Four header bytes, then 11 per entry and its subject: checksum 2, units 2, sender 6, subject
    // length 1. The second entry has no subject, which makes 4 + 25 + 11 = 40.
    ASSERT_EQ(n, 4 + 11 + 14 + 11);
    mail_list back;
    ASSERT_EQ(payload_mail_list_decode(out, n, &back), 0);
    EXPECT_EQ(back.count, 2);
    EXPECT_EQ(back.page, 0x21);
    EXPECT_STREQ(back.entries[0].subj, "Fourteen chars");
    EXPECT_EQ(memcmp(back.entries[0].from, list.entries[0].from, 6), 0);
    EXPECT_EQ(back.entries[1].units, 65535);
    EXPECT_EQ(payload_mail_list_encode(&list, out, n - 1), -1);
    EXPECT_EQ(payload_mail_list_decode(out, n - 1, &back), -1);

    // Count 0 is the four bytes alone.
    mail_list empty{};
    empty.unread_total = 3;
    empty.page = 0x10;
    ASSERT_EQ(payload_mail_list_encode(&empty, out, sizeof out), 4);
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{9, 0, 3, 0x10}));
    ASSERT_EQ(payload_mail_list_decode(out, 4, &back), 0);
    EXPECT_EQ(back.count, 0);

    // Six entries are refused both ways; so is a subject length of 15.
    list.count = 6;
    EXPECT_EQ(payload_mail_list_encode(&list, out, sizeof out), -1);
    Bytes six = {9, 6, 0, 0x10};
    // Room for six full entries, so the count is the reason for the refusal and not a short
    // message.
    six.resize(4 + 6 * 11, 0);
    EXPECT_EQ(payload_mail_list_decode(six.data(), six.size(), &back), -1);
    list.count = 1;
    list.entries[0].subj_len = 15;
    EXPECT_EQ(payload_mail_list_encode(&list, out, sizeof out), -1);
    Bytes long_subj = {9, 1, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 15};
    // The 15 characters are really there, so the decoder must refuse the length itself and not
    // missing bytes.
    long_subj.resize(long_subj.size() + 15, 'a');
    EXPECT_EQ(payload_mail_list_decode(long_subj.data(), long_subj.size(), &back), -1);
}

}  // namespace
