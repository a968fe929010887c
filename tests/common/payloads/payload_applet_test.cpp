/*
 * Checks the applet message codec against exact bytes, then by decoding what was encoded. A
 * message is a four-byte id, a flags byte, the optional two-byte fields that the flags select, and
 * the body as the remainder. Encoding returns the length written or 0 on refusal; decoding returns
 * 1 or 0.
 */
#include "common/payloads/payload_applet.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

TEST(PayloadApplet, VersionAndSessionExactBytes) {
    applet_msg m{};
    m.id = 258;
    m.flags = APPLET_F_VERSION | APPLET_F_SESSION;
    m.version = 7;
    m.session = 9;
    const uint8_t body[] = {'h', 'i'};
    uint8_t out[16];
    ASSERT_EQ(payload_applet_encode(&m, body, 2, out, sizeof out), 11u);
    // Numbers are stored lowest byte first, so id 258 (0x0102) begins 02 01. The total is 4 + 1 +
    // 2 + 2 + 2 = 11 bytes, which is why room for 10 is refused above the decode.
    EXPECT_EQ(Bytes(out, out + 11),
              (Bytes{0x02, 0x01, 0x00, 0x00, 0x03, 0x07, 0x00, 0x09, 0x00, 0x68, 0x69}));
    EXPECT_EQ(payload_applet_encode(&m, body, 2, out, 10), 0u);
    applet_msg d;
    ASSERT_EQ(payload_applet_decode(out, 11, &d), 1);
    EXPECT_EQ(d.id, 258u);
    EXPECT_EQ(d.version, 7);
    EXPECT_EQ(d.session, 9);
    ASSERT_EQ(d.body_len, 2u);
    // The decoded body points into the input and is not a copy, so the input buffer must outlive
    // the decoded message.
    EXPECT_EQ(d.body, out + 9);
}

TEST(PayloadApplet, EveryFieldInOrder) {
    applet_msg m{.id = 0xA0B0C0D0,
                 .flags = 0x1F,
                 .version = 1,
                 .session = 2,
                 .sequence = 3,
                 .state_hash = 0xFFEE,
                 .body = nullptr,
                 .body_len = 0};
    uint8_t out[16];
    // Five flags are set but only four add a field: 4 + 1 + 4 * 2 = 13 bytes.
    ASSERT_EQ(payload_applet_encode(&m, nullptr, 0, out, sizeof out), 13u);
    applet_msg d;
    ASSERT_EQ(payload_applet_decode(out, 13, &d), 1);
    EXPECT_EQ(d.sequence, 3);
    EXPECT_EQ(d.state_hash, 0xFFEE);
    EXPECT_EQ(d.body_len, 0u);
}

TEST(PayloadApplet, HeaderLengthsAndRefusals) {
    struct Case {
        Bytes in;
        int expect;
        size_t body_len;
    };
    const Case cases[] = {
        {{1, 0, 0, 0, 0x10}, 1, 0},           // snapshot adds no field
        {{1, 0, 0, 0, 0x00}, 1, 0},           // empty body
        {{1, 0, 0, 0, 0x01, 7}, 0, 0},        // version cut
        {{1, 0, 0, 0, 0x20}, 0, 0},           // a reserved bit
        {{1, 0, 0, 0}, 0, 0},                 // no flags byte
        {{1, 0, 0, 0, 0x08, 1, 2, 3}, 1, 1},  // state hash then one body byte
    };
    for (const Case &c : cases) {
        applet_msg d;
        EXPECT_EQ(payload_applet_decode(c.in.data(), c.in.size(), &d), c.expect) << c.in.size();
        if (c.expect) {
            EXPECT_EQ(d.body_len, c.body_len);
        }
    }
    applet_msg m{};
    uint8_t out[16];
    m.flags = 0x20;
    EXPECT_EQ(payload_applet_encode(&m, nullptr, 0, out, sizeof out), 0u);
    m.flags = 0x10;
    EXPECT_EQ(payload_applet_encode(&m, nullptr, 0, out, sizeof out), 5u);
    // A null body is fine with length 0 but refused with length 3.
    EXPECT_EQ(payload_applet_encode(&m, nullptr, 3, out, sizeof out), 0u);
    EXPECT_EQ(payload_applet_encode(nullptr, nullptr, 0, out, sizeof out), 0u);
}

}  // namespace
