// Packed callsigns, reserved addresses, the callsign rule, mailbox names and CQ tests.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "daemon/frames/callsign.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace callsign_test {

namespace {

// Prints upper-case digits, high half of each byte first, to match the packed strings in the table
// below.
std::string hex(const uint8_t *b, size_t n) {
    static const char *d = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[b[i] >> 4];
        s += d[b[i] & 15];
    }
    return s;
}

struct PackCase {
    const char *text;
    const char *packed;  // null: refused by the token packer
    const char *back;    // text after unpacking
};

// Fixes the packed bytes themselves and not just the round trip, since both ends of a link must
// agree on them.
TEST(CallsignPack, TokenTable) {
    // A token is read as nine base-39 digits, first character on top, with spaces filling the end.
    // The character 0 has the digit value 1, so "0" alone packs to 39^8, and nine dashes give the
    // largest value, 39^9 - 1. Lower case packs like upper case, so w1aw comes back as W1AW.
    const PackCase cases[] = {
        {"0CQCQCQ", "0693E3F7ABC3", "0CQCQCQ"},
        {"0CQQTH", "06942FAF7070", "0CQQTH"},
        {"0", "04DE1C9C5DC1", "0"},
        {"W1AW", "A0EB4BE701B1", "W1AW"},
        {"w1aw", "A0EB4BE701B1", "W1AW"},
        {"N0CALL", "74FD87111EA9", "N0CALL"},
        {"DL1ABC/P", "46E660326259", "DL1ABC/P"},
        {"0NET1", "07E9DEC0783C", "0NET1"},
        {"ZZZZZZZZZ", "B3D88CE229A4", "ZZZZZZZZZ"},
        {"---------", "BDD65BD24866", "---------"},
        {"A B", nullptr, "A B"},  // inner space packs; filled below
        {"", nullptr, nullptr},
        {"ABCDEFGHIJ", nullptr, nullptr},  // 10 characters
        {"W1AW!", nullptr, nullptr},
        {"W1\xC3\x84W", nullptr, nullptr},
    };
    for (const auto &c : cases) {
        uint8_t out[6] = {};
        bool ok = callsign_compress_token(c.text, out);
        // This row has to be handled before the test for a null packed text, which would otherwise
        // read it as a token to be refused.
        if (std::string(c.text) == "A B") {
            ASSERT_TRUE(ok);
            char back[11];
            ASSERT_TRUE(callsign_decompress(out, back, sizeof back));
            EXPECT_STREQ(back, "A B");
            continue;
        }
        if (!c.packed) {
            EXPECT_FALSE(ok) << c.text;
            continue;
        }
        ASSERT_TRUE(ok) << c.text;
        EXPECT_EQ(hex(out, 6), c.packed) << c.text;
        char back[11];
        ASSERT_TRUE(callsign_decompress(out, back, sizeof back)) << c.text;
        EXPECT_STREQ(back, c.back);
    }
    uint8_t out[6];
    EXPECT_FALSE(callsign_compress_token(nullptr, out));
    EXPECT_FALSE(callsign_compress_token("W1AW", nullptr));
}

// The station packer applies the callsign rule first, while the token packer takes any text that
// fits the alphabet and the length. Reserved addresses can therefore be built only with the token
// packer, as the last check shows for "0".
TEST(CallsignPack, StationPackerOnlyTakesValidCallsigns) {
    uint8_t out[6];
    EXPECT_TRUE(callsign_compress("W1AW", out));
    EXPECT_TRUE(callsign_compress("dl1abc/p", out));
    EXPECT_FALSE(callsign_compress("0", out));        // too short, reserved
    EXPECT_FALSE(callsign_compress("0CQCQCQ", out));  // starts with 0
    EXPECT_FALSE(callsign_compress("DL1ABCDEFG", out));
    EXPECT_FALSE(callsign_compress(nullptr, out));
    EXPECT_TRUE(callsign_compress_token("0", out));
}

TEST(CallsignPack, Unpacking) {
    char text[11];
    const uint8_t zeros[6] = {};
    // Zero is nine spaces, which are trimmed away. An all-zero address thus unpacks successfully
    // to an empty text, and callers cannot take success to mean that there is a name.
    ASSERT_TRUE(callsign_decompress(zeros, text, sizeof text));
    EXPECT_STREQ(text, "");
    const uint8_t top[6] = {0xBD, 0xD6, 0x5B, 0xD2, 0x48, 0x66};   // 39^9 - 1
    const uint8_t over[6] = {0xBD, 0xD6, 0x5B, 0xD2, 0x48, 0x67};  // 39^9
    const uint8_t ones[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_TRUE(callsign_decompress(top, text, sizeof text));
    // Six bytes can hold values above 39^9 - 1, but no nine characters stand for them, so they are
    // refused from the first one on.
    EXPECT_FALSE(callsign_decompress(over, text, sizeof text));
    EXPECT_FALSE(callsign_decompress(ones, text, sizeof text));
    // Nine characters and the terminator would fit in 10 bytes. The call is refused all the same,
    // because a capacity of at least 11 is required whatever the text.
    EXPECT_FALSE(callsign_decompress(top, text, 10));
    EXPECT_FALSE(callsign_decompress(nullptr, text, sizeof text));
    EXPECT_FALSE(callsign_decompress(top, nullptr, sizeof text));
}

TEST(CallsignPack, RandomTokensRoundTrip) {
    // The fixed seed gives the same 2000 tokens on each run, so a failure can be repeated.
    std::mt19937 rng(39);
    for (int trial = 0; trial < 2000; ++trial) {
        int n = 1 + (int)(rng() % 9);
        std::string s;
        // Index 0 is the space. A space at the end cannot be told from the padding and would be
        // lost on the way back.
        for (int i = 0; i < n; ++i) s += BASE39_CHARS[1 + rng() % 38];  // no spaces
        uint8_t out[6];
        ASSERT_TRUE(callsign_compress_token(s.c_str(), out)) << s;
        char back[11];
        ASSERT_TRUE(callsign_decompress(out, back, sizeof back)) << s;
        ASSERT_EQ(std::string(back), s);
        // The first character is the top digit, so the tokens that start with 0 fill one unbroken
        // range of values, and the reserved test agrees with the text.
        ASSERT_EQ(callsign_is_reserved(out), s[0] == '0') << s;
    }
}

TEST(CallsignReserved, Addresses) {
    uint8_t bc[6], gc[6], net[6], one[6], st[6];
    ASSERT_TRUE(callsign_compress_token("0CQCQCQ", bc));
    ASSERT_TRUE(callsign_compress_token("0CQQTH", gc));
    ASSERT_TRUE(callsign_compress_token("0NET1", net));
    ASSERT_TRUE(callsign_compress_token("0", one));
    ASSERT_TRUE(callsign_compress("W1AW", st));
    // Ties the two packed constants to their text forms, so neither can change alone.
    EXPECT_EQ(0, std::memcmp(bc, CALLSIGN_BROADCAST_PACKED, 6));
    EXPECT_EQ(0, std::memcmp(gc, CALLSIGN_GEOCAST_PACKED, 6));
    // A net address is a reserved one that is neither broadcast nor geocast. That includes the
    // bare "0", although it has no name.
    struct Row {
        const uint8_t *p;
        bool broadcast, geocast, reserved, net;
    } rows[] = {
        {bc, true, false, true, false},  {gc, false, true, true, false},   {net, false, false, true, true},
        {one, false, false, true, true}, {st, false, false, false, false},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(callsign_is_broadcast(r.p), r.broadcast);
        EXPECT_EQ(callsign_is_geocast(r.p), r.geocast);
        EXPECT_EQ(callsign_is_reserved(r.p), r.reserved);
        EXPECT_EQ(callsign_is_net(r.p), r.net);
    }
    EXPECT_FALSE(callsign_is_broadcast(nullptr));
    EXPECT_FALSE(callsign_is_reserved(nullptr));
    EXPECT_FALSE(callsign_is_net(nullptr));
    // Range edges of the reserved block: 39^8 and 2*39^8 - 1.
    const uint8_t lo[6] = {0x04, 0xDE, 0x1C, 0x9C, 0x5D, 0xC1};
    const uint8_t below[6] = {0x04, 0xDE, 0x1C, 0x9C, 0x5D, 0xC0};
    const uint8_t hi[6] = {0x09, 0xBC, 0x39, 0x38, 0xBB, 0x81};
    const uint8_t above[6] = {0x09, 0xBC, 0x39, 0x38, 0xBB, 0x82};
    EXPECT_TRUE(callsign_is_reserved(lo));
    EXPECT_FALSE(callsign_is_reserved(below));
    EXPECT_TRUE(callsign_is_reserved(hi));
    EXPECT_FALSE(callsign_is_reserved(above));
}

// The three tests go by different rules. Reserved looks at the leading 0 and net also wants
// something after it, so both accept texts that cannot be packed, such as "0NET!". Only the
// addressee test makes sure that a text can be sent to.
TEST(CallsignReserved, TextTests) {
    struct Row {
        const char *text;
        bool reserved, net, addressee;
    } rows[] = {
        {"0CQCQCQ", true, false, true},  {"0CQQTH", true, false, true},
        {"0cqcqcq", true, true, true},  // the net test compares exactly
        {"0NET1", true, true, true},     {"0", true, false, false},
        {"0ABCDEFGH", true, true, true}, {"0ABCDEFGHI", true, true, false},  // 10 characters do not pack
        {"0NET!", true, true, false},    {"W1AW", false, false, true},
        {"W1", false, false, false},     {"", false, false, false},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(callsign_str_is_reserved(r.text), r.reserved) << r.text;
        // The text "0" is not a net here, yet its packed form passes callsign_is_net, so the two
        // tests cannot stand in for each other.
        EXPECT_EQ(callsign_str_is_net(r.text), r.net) << r.text;
        EXPECT_EQ(callsign_addressee_ok(r.text), r.addressee) << r.text;
    }
    EXPECT_FALSE(callsign_str_is_reserved(nullptr));
    EXPECT_FALSE(callsign_str_is_net(nullptr));
    EXPECT_FALSE(callsign_addressee_ok(nullptr));
}

// The name of a net is its token without the leading 0.
TEST(CallsignReserved, NetName) {
    uint8_t p[6];
    char name[16];
    ASSERT_TRUE(callsign_compress_token("0ARES", p));
    EXPECT_TRUE(callsign_net_name(p, name, sizeof name));
    EXPECT_STREQ(name, "ARES");
    ASSERT_TRUE(callsign_compress_token("0", p));
    // Old text in the buffer makes the next check meaningful: a refusal must leave an empty string
    // and not the name from an earlier call.
    std::strcpy(name, "junk");
    EXPECT_FALSE(callsign_net_name(p, name, sizeof name));  // net address, empty name
    EXPECT_STREQ(name, "");
    std::strcpy(name, "junk");
    EXPECT_FALSE(callsign_net_name(CALLSIGN_BROADCAST_PACKED, name, sizeof name));
    EXPECT_STREQ(name, "");
    ASSERT_TRUE(callsign_compress("W1AW", p));
    EXPECT_FALSE(callsign_net_name(p, name, sizeof name));
    ASSERT_TRUE(callsign_compress_token("0ARES", p));
    // A short buffer is no failure. Capacity 3 gives two characters and the terminator with a true
    // result, so a caller that needs the full name has to bring enough room.
    EXPECT_TRUE(callsign_net_name(p, name, 3));  // cut to the capacity
    EXPECT_STREQ(name, "AR");
    // With no capacity there is not even room for the terminator, so the call is refused.
    EXPECT_FALSE(callsign_net_name(p, name, 0));
    EXPECT_FALSE(callsign_net_name(nullptr, name, sizeof name));
}

// A callsign needs at least one letter and one digit and may have up to nine characters. It may
// not start with 0, a slash or a dash, though it may end in a slash or a dash. A1 has both kinds
// of character but is too short.
TEST(CallsignRule, Validity) {
    struct Row {
        const char *text;
        bool valid;
    } rows[] = {
        {"W1AW", true},     {"w1aw", true},      {"DL1ABC/P", true}, {"W1AW/", true},       {"W1AW-", true},
        {"VK2/W1AW", true}, {"ABC123456", true}, {"0W1AW", false},   {"/W1AW", false},      {"-W1AW", false},
        {"ABCDEF", false},  {"123456", false},   {"A1", false},      {"A1B2C3D4E5", false}, {"W1 AW", false},
        {"W1_AW", false},   {"", false},
    };
    for (const auto &r : rows) EXPECT_EQ(callsign_is_valid(r.text), r.valid) << r.text;
    EXPECT_FALSE(callsign_is_valid(nullptr));
}

// A missing or empty callsign counts as the placeholder, so one test covers both "not set" and
// "left at the default". Case is ignored, but the whole text must match: a suffix makes it a
// different call, and so does the letter O in place of the zero.
TEST(CallsignRule, Placeholder) {
    struct Row {
        const char *text;
        bool placeholder;
    } rows[] = {
        {"N0CALL", true},   {"n0call", true},    {"N0cAlL", true},  {"", true},
        {"N0CALL1", false}, {"N0CALL/P", false}, {"NOCALL", false}, {"W1AW", false},
    };
    for (const auto &r : rows) EXPECT_EQ(callsign_is_placeholder(r.text), r.placeholder) << r.text;
    EXPECT_TRUE(callsign_is_placeholder(nullptr));
}

// The name is cut to 10 characters and split at the slashes, and a dash with what follows it is
// dropped. In DL/W1AW the first part has no digit and cannot win. In W1AW-1/P the dash part goes
// first, and W1AW then beats the short suffix.
TEST(CallsignMailbox, Names) {
    struct Row {
        const char *text;
        const char *mailbox;
    } rows[] = {
        {"W1AW", "W1AW"},
        {"w1aw-7", "W1AW"},
        {"VK2/W1AW/P", "W1AW"},  // prefix ends in a digit, suffix is short
        {"DL/W1AW", "W1AW"},
        {"W1AW/VK2", "W1AW"},      // the part ending in a letter wins
        {"AB1C/W1AWX", "W1AWX"},   // both end in a letter: the longer wins
        {"AB1C/EF1G", "AB1C"},     // equal length: the earlier stays
        {"AB1CD/W1AWX", "AB1CD"},  // only the first 10 characters count
        {"K1A/K2B", "K1A"},
        {"/W1AW", "W1AW"},
        {"abcdefghijklm", "ABCDEFGHIJ"},  // nothing qualifies: first 10 upper-cased
        {"p/q", "P/Q"},
        {"", ""},
        {"W1AW-1/P", "W1AW"},
    };
    for (const auto &r : rows) {
        char out[11];
        // The filler leaves no zero byte in the buffer, so a result without its terminator would
        // not compare equal.
        std::memset(out, 'x', sizeof out);
        ASSERT_TRUE(callsign_mailbox(r.text, out, sizeof out)) << r.text;
        EXPECT_STREQ(out, r.mailbox) << r.text;
    }
    char out[11];
    // Needs room for 10 characters and the terminator even when the name is shorter, as here.
    EXPECT_FALSE(callsign_mailbox("W1AW", out, 10));
    EXPECT_FALSE(callsign_mailbox(nullptr, out, sizeof out));
    EXPECT_FALSE(callsign_mailbox("W1AW", nullptr, sizeof out));
}

TEST(CallsignCq, Tests) {
    uint8_t st[6];
    ASSERT_TRUE(callsign_compress("W1AW", st));
    const uint8_t *bc = CALLSIGN_BROADCAST_PACKED;
    // Bit 2 of the meta byte (0x04) marks the call. 0xFF has it set among others, and 0xFB has all
    // the bits except that one, so the other bits play no part.
    EXPECT_TRUE(bcast_is_cq_call(bc, 0x04));
    EXPECT_TRUE(bcast_is_cq_call(bc, 0xFF));
    EXPECT_FALSE(bcast_is_cq_call(bc, 0xFB));
    EXPECT_FALSE(bcast_is_cq_call(st, 0x04));
    EXPECT_FALSE(bcast_is_cq_call(nullptr, 0x04));
    // The flag tells whether the meta byte is known. Without it the broadcast address alone
    // decides, so a meta of 0x00 still passes here and fails two lines further down.
    EXPECT_TRUE(bcast_is_cq_call_kept(bc, false, 0x00));
    EXPECT_TRUE(bcast_is_cq_call_kept(bc, true, 0x04));
    EXPECT_FALSE(bcast_is_cq_call_kept(bc, true, 0x00));
    // For a station or the geocast address no meta value helps, because the destination must be
    // the broadcast address in any case.
    for (int meta : {0x00, 0x04, 0xFF}) {
        EXPECT_FALSE(bcast_is_cq_call_kept(st, false, (uint8_t)meta));
        EXPECT_FALSE(bcast_is_cq_call_kept(st, true, (uint8_t)meta));
        EXPECT_FALSE(bcast_is_cq_call_kept(CALLSIGN_GEOCAST_PACKED, false, (uint8_t)meta));
    }
    // The token form ignores case, unlike the net test on text, which takes "0cqcqcq" for a net.
    EXPECT_TRUE(bcast_is_cq_call_token("0cqCQcq", 0x04));
    EXPECT_FALSE(bcast_is_cq_call_token("0CQCQCQ", 0x00));
    EXPECT_FALSE(bcast_is_cq_call_token("0CQQTH", 0x04));
    EXPECT_FALSE(bcast_is_cq_call_token(nullptr, 0x04));
}

}  // namespace

}  // namespace callsign_test
