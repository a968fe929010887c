/*
 * Checks the CRC that ties a message body to its sender and addressee, and the two ways that value
 * travels: in front of a bulk body or beside a short burst. Callsigns are packed to 6 bytes each,
 * a CRC is computed from them, and that value or a damaged copy goes back into the check, split
 * and verify functions. The refusal codes are part of the contract, and so is the clearing of
 * outputs when a split is refused.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "daemon/frames/callsign.h"
#include "common/payloads/crc16.h"
#include "daemon/frames/msg_integrity.h"

namespace {

struct packed {
    uint8_t b[6];
};

// EXPECT and not ASSERT, because a gtest ASSERT cannot be used in a function that returns a value;
// a bad callsign is reported and the test goes on.
packed pack(const char *text) {
    packed p{};
    EXPECT_TRUE(callsign_compress_token(text, p.b)) << text;
    return p;
}

}  // namespace

TEST(MsgIntegrity, CrcOverSenderAddresseeBody) {
    packed s = pack("K7ABC"), d = pack("W1AW"), bc = pack("0CQCQCQ"), geo = pack("0CQQTH"),
           net = pack("0ARES");
    const uint8_t body[] = {0x04, 'h', 'i'};

    // The same as one CRC over the 6 + 6 + n bytes.
    std::vector<uint8_t> all(s.b, s.b + 6);
    all.insert(all.end(), d.b, d.b + 6);
    all.insert(all.end(), body, body + 3);
    EXPECT_EQ(msg_integrity_crc(s.b, d.b, body, 3), crc16(all.data(), all.size()));
    EXPECT_EQ(msg_integrity_crc(s.b, d.b, nullptr, 0), crc16(all.data(), 12));  // empty body

    // No addressee is the broadcast address; geocast counts as broadcast, a net does not.
    const uint16_t bcast = msg_integrity_crc(s.b, bc.b, body, 3);
    EXPECT_EQ(msg_integrity_crc(s.b, nullptr, body, 3), bcast);
    EXPECT_EQ(msg_integrity_addressee(true, bc.b), nullptr);
    EXPECT_EQ(msg_integrity_addressee(true, geo.b), nullptr);
    EXPECT_EQ(msg_integrity_addressee(true, net.b), net.b);
    EXPECT_EQ(msg_integrity_addressee(false, d.b), d.b);
    EXPECT_EQ(msg_integrity_crc(s.b, msg_integrity_addressee(true, geo.b), body, 3), bcast);
    EXPECT_NE(msg_integrity_crc(s.b, msg_integrity_addressee(true, net.b), body, 3), bcast);

    // A missing sender gives 0 in place of a CRC, and so does a null body with a length above
    // zero; the null body of length 0 above was valid.
    EXPECT_EQ(msg_integrity_crc(nullptr, d.b, body, 3), 0);
    EXPECT_EQ(msg_integrity_crc(s.b, d.b, nullptr, 3), 0);
    EXPECT_TRUE(msg_integrity_check(s.b, d.b, body, 3, msg_integrity_crc(s.b, d.b, body, 3)));
    EXPECT_TRUE(msg_integrity_check(s.b, nullptr, body, 3, 0x10000u | bcast));  // only the low 16 bits count
    EXPECT_FALSE(msg_integrity_check(s.b, nullptr, body, 3, bcast ^ 1));
    EXPECT_TRUE(msg_integrity_check(nullptr, nullptr, body, 3, 0));
}

TEST(MsgIntegrity, BulkSplit) {
    const uint8_t two[] = {0x34, 0x12}, five[] = {0x01, 0x00, 'a', 'b', 'c'};
    uint16_t crc = 9;
    const uint8_t *body = two;
    size_t len = 9;
    // The first two bytes are the CRC, low byte first: 0x34, 0x12 reads as 0x1234. The body left
    // over is empty and starts just past them.
    EXPECT_EQ(bulk_integrity_split(two, 2, &crc, &body, &len), 0);
    EXPECT_EQ(crc, 0x1234);
    EXPECT_EQ(body, two + 2);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(bulk_integrity_split(five, 5, &crc, &body, &len), 0);
    EXPECT_EQ(len, 3u);
    // One byte cannot hold the CRC, so the outputs are reset and nothing from the calls above
    // survives in them.
    EXPECT_EQ(bulk_integrity_split(two, 1, &crc, &body, &len), -2);
    EXPECT_EQ(crc, 0);
    EXPECT_EQ(body, nullptr);
    EXPECT_EQ(bulk_integrity_split(nullptr, 5, &crc, nullptr, nullptr), -1);
    EXPECT_EQ(bulk_integrity_split(five, 5, nullptr, nullptr, nullptr), 0);
}

TEST(MsgIntegrity, ShortBurst) {
    packed s = pack("K7ABC"), d = pack("W1AW");
    std::vector<uint8_t> body(160, 'x');
    const uint16_t good = msg_integrity_crc(s.b, d.b, body.data(), 20);
    // The codes: -1 null pointer, -2 size outside 1 to 160, -3 announced and actual size differ,
    // -4 wrong CRC. The row with 161 has to be refused before the CRC is computed, because body
    // holds just 160 bytes.
    struct {
        uint32_t announced;
        size_t size;
        const uint8_t *sender;
        uint16_t crc;
        int want;
    } rows[] = {
        {20, 20, s.b, good, 0},  {20, 20, s.b, uint16_t(good ^ 0x8000), -4},
        {0, 0, s.b, good, -2},   {161, 161, s.b, good, -2},
        {20, 19, s.b, good, -3}, {20, 20, nullptr, good, -1},
    };
    for (const auto &r : rows)
        EXPECT_EQ(shortburst_integrity_verify(r.crc, r.announced, body.data(), r.size, r.sender, d.b), r.want)
            << r.announced << " " << r.size;
    EXPECT_EQ(shortburst_integrity_verify(good, 20, nullptr, 20, s.b, d.b), -1);
    EXPECT_EQ(shortburst_integrity_verify(msg_integrity_crc(s.b, d.b, body.data(), 160), 160, body.data(),
                                          160, s.b, d.b),
              0);

    uint16_t out = 7;
    EXPECT_EQ(shortburst_integrity_split(0xBEEF, 10, 10, &out), 0);
    EXPECT_EQ(out, 0xBEEF);
    EXPECT_EQ(shortburst_integrity_split(0xBEEF, 0, 0, &out), -2);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(shortburst_integrity_split(0xBEEF, 161, 161, &out), -2);
    EXPECT_EQ(shortburst_integrity_split(0xBEEF, 10, 9, &out), -3);
    EXPECT_EQ(shortburst_integrity_split(0xBEEF, 10, 10, nullptr), 0);
}
