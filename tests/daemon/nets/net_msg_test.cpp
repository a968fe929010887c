// Net addresses, the said-again form, message ids and id rings.
#include "daemon/nets/net_msg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The pointer borrows the string's storage, so the string must outlive the call. Length is passed
// separately, which lets a body with NUL bytes inside reach the parser whole.
const uint8_t *bytes(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

TEST(NetMsg, ANetAddressIsZeroAndANameThatPacks) {
    struct Case {
        const char *dest;
        bool ok;
        const char *name;
    } cases[] = {
        {"0TEST", true, "TEST"},   {"0test", true, "TEST"}, {"0ABCDEFGH", true, "ABCDEFGH"},
        {"0ABCDEFGHI", false, ""}, {"0", false, ""},        {"0CQCQCQ", false, ""},
        {"0CQQTH", false, ""},     {"N0AAA", false, ""},    {"0TE-T", false, ""},
        {nullptr, false, ""},
    };
    for (const Case &k : cases) {
        // Starting from "x" makes the empty name expected for a refused address prove that the
        // call cleared the buffer, even for a null address.
        char name[9] = "x";
        uint64_t packed = 0;
        EXPECT_EQ(net_msg_net_of(k.dest, name, sizeof name, &packed), k.ok) << (k.dest ? k.dest : "null");
        EXPECT_STREQ(name, k.name) << (k.dest ? k.dest : "null");
        if (k.ok) {
            EXPECT_NE(packed, 0u);
        }
    }
    char to[16];
    ASSERT_TRUE(net_msg_address("TEST", to, sizeof to));
    EXPECT_STREQ(to, "0TEST");
    // "0TEST" takes 6 bytes with its terminator, so a limit of 5 is one short.
    EXPECT_FALSE(net_msg_address("TEST", to, 5));
}

TEST(NetMsg, TheSaidAgainFormNamesAnOriginThatPacksAsACallsign) {
    struct Case {
        std::string body;
        bool ok;
        const char *origin;
        std::string text;
    } cases[] = {
        {"[N0BBB] water at the school", true, "N0BBB", "water at the school"},
        {"[n0bbb] low case", true, "N0BBB", "low case"},
        {"[N0BBB] ", true, "N0BBB", ""},
        {"[AB] two characters", false, "", ""},
        {"[A] one", false, "", ""},
        {"[N0BBB]no space", false, "", ""},
        {"[HELLO] not a callsign", false, "", ""},
        {"[N0BBBBBBBBBB] too long", false, "", ""},
        {"N0BBB] no bracket", false, "", ""},
        {"[N0BBB", false, "", ""},
        {"", false, "", ""},
        {std::string("[N0BBB\0\0\0] nul inside", 19), false, "", ""},
    };
    for (const Case &k : cases) {
        char origin[11] = "";
        // 99 lies past the end of every body in the table, so a parse that succeeded without
        // setting the offset would make substr throw below.
        size_t at = 99;
        EXPECT_EQ(net_msg_said_again_parse(bytes(k.body), k.body.size(), origin, sizeof origin, &at), k.ok)
            << k.body;
        // After a refusal neither the origin nor the offset is checked.
        if (!k.ok) continue;
        EXPECT_STREQ(origin, k.origin) << k.body;
        // The offset counts from the start of the body: the head "[N0BBB] " is 8 bytes, so the
        // text starts at 8. With nothing after the head, 8 equals the size and substr gives an
        // empty string.
        EXPECT_EQ(k.body.substr(at), k.text) << k.body;
    }
}

TEST(NetMsg, TheSaidAgainFormIsBuiltWithinItsLimit) {
    uint8_t out[500];
    const std::string hello = "hello";
    const size_t n = net_msg_said_again_form("N0BBB", bytes(hello), hello.size(), out, sizeof out);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), n), "[N0BBB] hello");
    // 8 bytes of head and 406 of body are the most; one more is refused, as is a short buffer.
    const std::string body(406, 'x');
    EXPECT_EQ(net_msg_said_again_form("N0BBB", bytes(body), body.size(), out, sizeof out), 414u);
    // The 500-byte buffer could hold these 415 bytes, so the refusal comes from the form's own
    // limit. The extra byte read would be the string's terminator, which is still in bounds.
    EXPECT_EQ(net_msg_said_again_form("N0BBB", bytes(body), body.size() + 1, out, sizeof out), 0u);
    // "[N0BBB] hello" is 13 bytes, one more than the 12 offered.
    EXPECT_EQ(net_msg_said_again_form("N0BBB", bytes(hello), hello.size(), out, 12), 0u);
}

TEST(NetMsg, TheMessageIdIsFnvOfOriginSeparatorAndBody) {
    // FNV-1a of "A", 0xFF, "b", worked by hand.
    uint32_t h = 2166136261u;
    // Each byte is XORed in before the multiply, and the unsigned product wraps at 32 bits;
    // swapping the two steps gives a different hash.
    for (uint8_t c : {uint8_t('A'), uint8_t(0xFF), uint8_t('b')}) h = (h ^ c) * 16777619u;
    const std::string b = "b";
    EXPECT_EQ(net_msg_id("A", bytes(b), 1), h);
    // The separator keeps "AB"+"c" apart from "A"+"Bc".
    const std::string c = "c", bc = "Bc";
    // Joined without a separator, both pairs would be the same three bytes, "ABc".
    EXPECT_NE(net_msg_id("AB", bytes(c), 1), net_msg_id("A", bytes(bc), 2));
    EXPECT_NE(net_msg_id("N0AAA", bytes(b), 1), 0u);
}

TEST(NetMsg, IdRingsForgetTheOldestOnceFull) {
    uint32_t ring[4] = {};
    uint8_t count = 0;
    for (uint32_t id = 1; id <= 4; id++) net_msg_ring_add(ring, 4, &count, id);
    for (uint32_t id = 1; id <= 4; id++) EXPECT_TRUE(net_msg_ring_has(ring, 4, count, id));
    net_msg_ring_add(ring, 4, &count, 5);
    EXPECT_FALSE(net_msg_ring_has(ring, 4, count, 1));
    EXPECT_TRUE(net_msg_ring_has(ring, 4, count, 5));
    // A long run keeps the count in range and keeps replacing the oldest.
    for (uint32_t id = 6; id < 1000; id++) net_msg_ring_add(ring, 4, &count, id);
    EXPECT_TRUE(net_msg_ring_has(ring, 4, count, 999));
    EXPECT_TRUE(net_msg_ring_has(ring, 4, count, 996));
    // After 999 the four slots hold 996 to 999, so 995 is the id most recently pushed out.
    EXPECT_FALSE(net_msg_ring_has(ring, 4, count, 995));
    // The ids are still in the array, but a count of 0 means none of them may be found.
    EXPECT_FALSE(net_msg_ring_has(ring, 4, 0, 999));
}

}  // namespace
