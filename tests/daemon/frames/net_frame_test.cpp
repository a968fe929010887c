// Net frames: bit layouts and round trips, range checks, heartbeat periods, tally building and
// reading, hashes and net names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/log.h"
#include "daemon/frames/net_frame.h"
#include "tests/support/test_bytes.h"
#include "tests/support/test_log.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace net_frame_test {

namespace {

// Six different bytes, so a swapped or shifted byte shows up in the expected hex.
const uint8_t k_call[6] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB};

// The default of 11 is a whole frame: the type byte and 80 stream bits.
std::string hex(const uint8_t *b, size_t n = 11) { return test_hex(b, n); }

// Packs a name the test knows to be valid; a refusal is reported as a failure and the value is
// still returned.
uint64_t name(const char *text) {
    uint64_t v = 0;
    EXPECT_TRUE(net_name_pack(text, &v)) << text;
    return v;
}

TEST(NetFrame, HeartbeatPeriodsAndFlags) {
    // The period travels as a 4-bit code meaning 150 + 30 * code seconds, rounded to the nearest
    // step: 164 stays at code 0, 165 becomes code 1 and reads back as 180. 0 is sent as the 150 s
    // default, and 1000 is held at code 15, which is 600 s.
    struct {
        uint32_t period, code, read;
    } cases[] = {{0, 0, 150},    {150, 0, 150},   {164, 0, 150}, {165, 1, 180},
                 {599, 15, 600}, {1000, 15, 600}, {300, 5, 300}};
    for (const auto &c : cases) {
        net_heartbeat h{};
        h.period_s = c.period;
        uint8_t f[11];
        ASSERT_EQ(0, pack_heartbeat(&h, f));
        EXPECT_EQ(c.code, uint32_t(f[1] & 0x0F)) << c.period;
        net_heartbeat back{};
        ASSERT_EQ(0, unpack_heartbeat(f, &back));
        EXPECT_EQ(c.read, back.period_s) << c.period;
    }
    // The values follow the field order of net_heartbeat, so a field added in the middle would
    // shift them without a compile error as long as the types fit.
    net_heartbeat h{0, 9, 240, 200, name("EMCOMM1"), 7, 0, 100, 127, 1, 1, 1, 1};
    uint8_t f[11];
    ASSERT_EQ(0, pack_heartbeat(&h, f));
    EXPECT_EQ(0x70, f[0]);
    net_heartbeat back{};
    ASSERT_EQ(0, unpack_heartbeat(f, &back));
    EXPECT_EQ(9, back.term);
    EXPECT_EQ(127, back.roster);  // saturated
    EXPECT_EQ(h.name, back.name);
    EXPECT_EQ(7, back.edition);
    EXPECT_EQ(100, back.alt);
    EXPECT_EQ(127, back.top);
    EXPECT_EQ(1, back.restored);  // not acting, not closing: bit 76 is "restored"
    // h has delegated set as well, but this frame does not carry it; the closing frame below does.
    EXPECT_EQ(0, back.delegated);
    EXPECT_EQ(1, back.repeated);
    EXPECT_EQ(1, back.safety_critical);
    // Stream bit 0 is the top bit of f[1], which makes bit 79 the lowest bit of f[10].
    EXPECT_EQ(0, f[10] & 1);  // stream bit 79
    h.closing = 1;
    h.restored = 0;
    ASSERT_EQ(0, pack_heartbeat(&h, f));
    // Closing has no bit of its own in this check; it shows in the type byte, 0x70 becoming 0x71.
    EXPECT_EQ(0x71, f[0]);
    ASSERT_EQ(0, unpack_heartbeat(f, &back));
    EXPECT_EQ(1, back.closing);
    EXPECT_EQ(1, back.delegated);
    // 0x72 is the roster type, so the heartbeat reader must refuse it and log the byte it saw.
    f[0] = 0x72;
    EXPECT_EQ(-1, unpack_heartbeat(f, &back));
    EXPECT_EQ("NET/HEARTBEAT type mismatch: 0x72", test_log_take(LOG_ERROR));
}

TEST(NetFrame, BitLayout) {
    // Join: callsign in stream bits 0-47 (bytes 1-6), the word in 48-79 (bytes 7-10), big-endian.
    net_join j{0, {}, 0x89ABCDEF};
    std::memcpy(j.callsign, k_call, 6);
    uint8_t f[11];
    ASSERT_EQ(0, pack_net_join(&j, f));
    EXPECT_EQ("730123456789ab89abcdef", hex(f));
    // Instruction: callsign, hash_check 5 bits, kind 3, number 7, value 4, then zeros.
    net_instruct in{{}, 0x1F, 5, 127, 15};
    std::memcpy(in.callsign, k_call, 6);
    ASSERT_EQ(0, pack_net_instruct(&in, f));
    // After the callsign: 0x1F and kind 5 make 0xFD, number 127 and the top bit of value 15 make
    // 0xFF, and the other three value bits make 0xE0.
    EXPECT_EQ("7c0123456789abfdffe000", hex(f));
}

TEST(NetFrame, RoundTripsAndRanges) {
    uint8_t f[11];
    {
        // The numbers sit at or near the top of their fields, so a field cut one bit short would
        // come back changed.
        net_roster r{11, 0x15, {}, 127, 0x3F, 0xA5}, b{};
        std::memcpy(r.callsign, k_call, 6);
        ASSERT_EQ(0, pack_net_roster(&r, f));
        ASSERT_EQ(0, unpack_net_roster(f, &b));
        EXPECT_EQ(0, std::memcmp(b.callsign, k_call, 6));
        EXPECT_EQ(11, b.edition);
        EXPECT_EQ(0x15, b.hash_check);
        EXPECT_EQ(127, b.number);
        EXPECT_EQ(0x3F, b.flags);
        EXPECT_EQ(0xA5, b.orders_tag);
        // Roster numbers run from 1 to 127. Both neighbours are refused and not clipped, since a
        // clipped number would name some other member.
        r.number = 0;
        EXPECT_EQ(-1, pack_net_roster(&r, f));
        r.number = 128;
        EXPECT_EQ(-1, pack_net_roster(&r, f));
    }
    {
        net_join j{1, {}, 0x12345678}, b{};
        ASSERT_EQ(0, pack_net_join(&j, f));
        // On-behalf joins have a type of their own, 0x74 beside the plain 0x73; the reader turns
        // that back into the flag.
        EXPECT_EQ(0x74, f[0]);
        ASSERT_EQ(0, unpack_net_join(f, &b));
        EXPECT_EQ(1, b.on_behalf);
        EXPECT_EQ(0x12345678u, b.word);
    }
    {
        net_roll r{0xDEADBEEF, 0x1B, 3, 1, 127, 9, 0x42, 0x24}, b{};
        ASSERT_EQ(0, pack_net_roll(&r, f));
        ASSERT_EQ(0, unpack_net_roll(f, &b));
        EXPECT_EQ(0xDEADBEEFu, b.net_hash);
        EXPECT_EQ(0x1B, b.hash_check);
        EXPECT_EQ(3, b.seq);
        EXPECT_EQ(127, b.last);
        EXPECT_EQ(9, b.edition);
        EXPECT_EQ(0x42, b.tag);
        EXPECT_EQ(0x24, b.mail_tag);
        r.last = 128;
        EXPECT_EQ(-1, pack_net_roll(&r, f));
    }
    {
        // Two kinds of overflow handling in one record: late is a measure, so 200 is sent as the
        // largest value, 31, while from_number names a member and 128 makes the packer refuse.
        net_checkin c{{}, 4, 2, 100, 200, 0x2A, 55}, b{};
        ASSERT_EQ(0, pack_net_checkin(&c, f));
        ASSERT_EQ(0, unpack_net_checkin(f, &b));
        EXPECT_EQ(100, b.number);
        EXPECT_EQ(31, b.late);  // saturated
        EXPECT_EQ(0x2A, b.status);
        EXPECT_EQ(55, b.from_number);
        c.from_number = 128;
        EXPECT_EQ(-1, pack_net_checkin(&c, f));
    }
    {
        net_roster_req r{{}, 7, 0, 3}, b{};
        ASSERT_EQ(0, pack_net_roster_req(&r, f));
        ASSERT_EQ(0, unpack_net_roster_req(f, &b));
        EXPECT_EQ(3, b.want);
        // 3 went through above, so 4 is the first value refused.
        r.want = 4;
        EXPECT_EQ(-1, pack_net_roster_req(&r, f));
    }
    {
        net_instruct i{{}, 1, 0, 1, 1}, b{};
        EXPECT_EQ(-1, pack_net_instruct(&i, f));  // kind 0
        i.kind = 8;
        EXPECT_EQ(-1, pack_net_instruct(&i, f));
        // Back to a valid kind, so that the value of 16 is the one thing left for the packer to
        // refuse; 15 is the largest that fits its 4 bits.
        i.kind = 7;
        i.value = 16;
        EXPECT_EQ(-1, pack_net_instruct(&i, f));
        // The type byte is right and the kind bits, the low three of f[7], are zero, so the
        // refusal comes from the kind and not from the type. The eleventh byte is left out and is
        // therefore zero.
        const uint8_t kind0[11] = {0x7C, 0, 0, 0, 0, 0, 0, 0x00, 0x1F, 0xFF};
        EXPECT_EQ(-1, unpack_net_instruct(kind0, &b));
    }
}

TEST(NetFrame, UnpackersRefuseOtherTypes) {
    struct {
        uint8_t type;
        // Each unpacker takes its own record type, so a small lambda wraps each one to give the
        // table a single signature. The records stay uninitialised because a refused frame gives
        // nothing to read.
        int (*unpack)(const uint8_t *);
        const char *text;
    } cases[] = {
        {0x73,
         [](const uint8_t *f) {
             net_roster r;
             return unpack_net_roster(f, &r);
         },
         "NET type mismatch: 0x73 (want sub 2)"},
        {0x84,
         [](const uint8_t *f) {
             net_join r;
             return unpack_net_join(f, &r);
         },
         "NET type mismatch: 0x84 (want sub 3)"},
        {0x64,
         [](const uint8_t *f) {
             // The join reader serves subtypes 3 and 4. A byte ending in 4 is reported against 4,
             // and the 0x84 case above, which also ends in 4, is reported against 3.
             net_join r;
             return unpack_net_join(f, &r);
         },
         "NET type mismatch: 0x64 (want sub 4)"},
        {0xF5,
         [](const uint8_t *f) {
             net_roll r;
             return unpack_net_roll(f, &r);
         },
         "NET type mismatch: 0xF5 (want sub 5)"},
        {0x75,
         [](const uint8_t *f) {
             net_checkin r;
             return unpack_net_checkin(f, &r);
         },
         "NET type mismatch: 0x75 (want sub 6)"},
        {0x76,
         [](const uint8_t *f) {
             net_tally r;
             return unpack_net_tally(f, &r);
         },
         "NET/TALLY type mismatch: 0x76"},
        {0xFB,
         [](const uint8_t *f) {
             net_roster_req r;
             return unpack_net_roster_req(f, &r);
         },
         "NET type mismatch: 0xFB (want sub 11)"},
        {0x7D,
         [](const uint8_t *f) {
             net_instruct r;
             return unpack_net_instruct(f, &r);
         },
         "NET type mismatch: 0x7D (want sub 12)"},
    };
    for (const auto &c : cases) {
        const uint8_t f[11] = {c.type};
        EXPECT_EQ(-1, c.unpack(f)) << c.text;
        EXPECT_EQ(c.text, test_log_take(LOG_ERROR));
    }
    // The type is right for a roster here, so the null record alone causes the failure.
    const uint8_t f[11] = {0x72};
    EXPECT_EQ(-1, unpack_net_roster(f, nullptr));
    EXPECT_EQ("", test_log_take(LOG_ERROR));  // a null record fails quietly
}

// A set of member numbers in the layout the tally functions use: member n is bit (n - 1) % 64 of
// word (n - 1) / 64. Members 1 to 64 are in w[0] and 65 to 128 in w[1].
struct member_set {
    uint64_t w[2] = {0, 0};
    // n must be 1 to 128: 0 would shift by a negative amount and 129 would index past w. Returning
    // the set lets calls be chained.
    member_set &add(int n) {
        w[(n - 1) / 64] |= uint64_t(1) << ((n - 1) % 64);
        return *this;
    }
    // Both ends are included; when a is above b nothing is added.
    member_set &range(int a, int b) {
        for (int n = a; n <= b; n++) add(n);
        return *this;
    }
};

TEST(NetFrame, TallyBuilds) {
    // Two entries are enough: the builder returns the number of frames it wrote, and the widest
    // case is one low mask plus one high mask.
    net_tally out[2];
    member_set none;
    // 9 missing: one kind-7 list.
    member_set m9 = member_set().range(1, 9);
    ASSERT_EQ(1, net_tally_build(m9.w, none.w, false, 3, 1, 0, 5, out));
    EXPECT_EQ(NET_TALLY_MISSING_LIST, out[0].kind);
    EXPECT_EQ(9, out[0].count);
    // The list is in ascending order and has nine slots, so member 9 sits in the last one.
    EXPECT_EQ(9, out[0].list[8]);
    EXPECT_EQ(3, out[0].hash_check);
    // 10 missing, 3 present: the present list.
    member_set m10 = member_set().range(1, 10), p3 = member_set().range(11, 13);
    ASSERT_EQ(1, net_tally_build(m10.w, p3.w, false, 0, 0, 0, 0, out));
    EXPECT_EQ(NET_TALLY_PRESENT_LIST, out[0].kind);
    EXPECT_EQ(3, out[0].count);
    EXPECT_EQ(11, out[0].list[0]);
    // 10 missing, 10 present: the low mask.
    member_set p10 = member_set().range(11, 20);
    ASSERT_EQ(1, net_tally_build(m10.w, p10.w, false, 0, 0, 1, 0, out));
    EXPECT_EQ(NET_TALLY_MASK_LOW, out[0].kind);
    // Members 1 to 10 are bits 0 to 9.
    EXPECT_EQ(0x3FFu, out[0].mask);
    EXPECT_EQ(0, out[0].more);
    // Missing on both sides of 64: two frames, the first says another follows.
    member_set both = member_set().range(60, 70);
    ASSERT_EQ(2, net_tally_build(both.w, p10.w, false, 0, 0, 1, 0, out));
    EXPECT_EQ(NET_TALLY_MASK_LOW, out[0].kind);
    // Members 60 to 64 are in this frame and 65 to 70 in the next, so the reader must wait for
    // both.
    EXPECT_EQ(1, out[0].more);
    EXPECT_EQ(NET_TALLY_MASK_HIGH, out[1].kind);
    EXPECT_EQ(0x3Fu, out[1].mask);  // members 65..70
    // Only above 64, forced masks: one kind-10 frame.
    member_set high = member_set().range(100, 115);
    ASSERT_EQ(1, net_tally_build(high.w, none.w, true, 0, 0, 0, 0, out));
    // Nobody at 64 or below is missing, so the low frame is left out and does not go out empty.
    EXPECT_EQ(NET_TALLY_MASK_HIGH, out[0].kind);
    // Member 128 is no roster number: it never reaches a frame the packer refuses.
    member_set with128 = member_set().range(100, 115).add(128);
    ASSERT_EQ(1, net_tally_build(with128.w, none.w, true, 0, 0, 0, 0, out));
    uint8_t f[11];
    EXPECT_EQ(0, pack_net_tally(&out[0], f));
    member_set one128 = member_set().add(128);
    // Once 128 is dropped nobody is missing, yet one frame is still built, with an empty list.
    ASSERT_EQ(1, net_tally_build(one128.w, none.w, false, 0, 0, 0, 0, out));
    EXPECT_EQ(0, out[0].count);
}

TEST(NetFrame, TallyFramesReadBackAsMissingSets) {
    // Build, pack, unpack and read: the set of missing members comes back (within first..last
    // for the present-list kind).
    const member_set cases[] = {member_set().range(3, 8), member_set().range(1, 10),
                                member_set().range(50, 90), member_set().range(65, 127), member_set()};
    const member_set present = member_set().range(11, 13);
    for (const auto &m : cases) {
        net_tally out[2];
        int n = net_tally_build(m.w, present.w, false, 1, 2, 1, 9, out);
        // Declared outside the frame loop because each frame adds its members to the same set.
        member_set got;
        for (int i = 0; i < n; i++) {
            uint8_t f[11];
            ASSERT_EQ(0, pack_net_tally(&out[i], f));
            net_tally back{};
            ASSERT_EQ(0, unpack_net_tally(f, &back));
            // The return value says whether the set is complete, so it must be true for the last
            // frame and false before it.
            EXPECT_EQ(i == n - 1, net_tally_missing(&back, 1, 13, got.w));
        }
        member_set want = m;
        // A present list says who is there, not who is missing. With 11 to 13 present and a range
        // of 1 to 13, the reader can conclude just 1 to 10, whatever larger set the builder was
        // given.
        if (n == 1 && out[0].kind == NET_TALLY_PRESENT_LIST) want = member_set().range(1, 10);
        EXPECT_EQ(want.w[0], got.w[0]);
        EXPECT_EQ(want.w[1], got.w[1]);
    }
    net_tally t{};
    t.kind = NET_TALLY_PRESENT_LIST;
    member_set got;
    // First 5 and last 3 make an empty range: the read succeeds and marks nobody.
    EXPECT_TRUE(net_tally_missing(&t, 5, 3, got.w));
    EXPECT_EQ(0u, got.w[0] | got.w[1]);
    t.kind = NET_TALLY_MASK_HIGH;
    t.mask = ~uint64_t(0);
    // All 64 bits are set, but the top one would be member 128, so the reader drops it and leaves
    // 65 to 127.
    net_tally_missing(&t, 0, 0, got.w);
    EXPECT_EQ(~uint64_t(0) >> 1, got.w[1]);
    t.kind = 11;
    EXPECT_FALSE(net_tally_missing(&t, 0, 0, got.w));
}

TEST(NetFrame, TallyPackerRanges) {
    uint8_t f[11];
    net_tally t{};
    t.kind = NET_TALLY_MISSING_LIST;
    t.count = 10;
    EXPECT_EQ(-1, pack_net_tally(&t, f));
    // A legal count again, so the entry of 128 is what the packer refuses.
    t.count = 2;
    t.list[0] = 5;
    t.list[1] = 128;
    EXPECT_EQ(-1, pack_net_tally(&t, f));
    t.kind = NET_TALLY_MASK_HIGH;
    // Bit 63 of the high mask would stand for member 128.
    t.mask = uint64_t(1) << 63;
    EXPECT_EQ(-1, pack_net_tally(&t, f));
    // Tallies use kinds 7 to 10, the low half of their type byte; 6 belongs to the check-in frame.
    t.kind = 6;
    EXPECT_EQ(-1, pack_net_tally(&t, f));
    t = net_tally{};
    t.kind = NET_TALLY_MISSING_LIST;
    ASSERT_EQ(0, pack_net_tally(&t, f));  // an empty list writes only the header
    EXPECT_EQ("7700000000000000000000", hex(f));
}

TEST(NetFrame, NetNames) {
    // Names are base-37 numbers with A to Z as 1 to 26 and 0 to 9 as 27 to 36, case ignored. AA is
    // 1 * 37 + 1 = 38, and eight nines give 37^8 - 1, the largest value. The broadcast and geocast
    // words are refused as exact names, so CQCQCQ1 passes.
    struct {
        const char *text;
        bool ok;
        uint64_t value;
    } cases[] = {
        {"A", true, 1},      {"AA", true, 38},        {"0", true, 27},
        {"aa", true, 38},    {"CQCQCQ", false, 0},    {"cqcqcq", false, 0},
        {"CQQTH", false, 0}, {"ABCDEFGHI", false, 0}, {"", false, 0},
        {"AB-1", false, 0},  {"CQCQCQ1", true, 0},    {"99999999", true, 3512479453920ull},
    };
    for (const auto &c : cases) {
        // Starts at 99 to show that a refused name sets the value to 0.
        uint64_t v = 99;
        EXPECT_EQ(c.ok, net_name_pack(c.text, &v)) << c.text;
        // A zero value on an accepted row means the number is not compared.
        if (c.value || !c.ok) {
            EXPECT_EQ(c.value, v) << c.text;
        }
    }
    char text[16];
    // 37 is 1 * 37 + 0, and digit 0 stands for no character, so no name packs to it.
    EXPECT_FALSE(net_name_unpack(37, text, sizeof text));
    ASSERT_TRUE(net_name_unpack(38, text, sizeof text));
    EXPECT_STREQ("AA", text);
    // One above eight nines, which would need a ninth character.
    EXPECT_FALSE(net_name_unpack(3512479453921ull, text, sizeof text));
    // 0 reads back as the empty text, although packing an empty text is refused.
    ASSERT_TRUE(net_name_unpack(0, text, sizeof text));
    EXPECT_STREQ("", text);
    ASSERT_TRUE(net_name_unpack(name("CQCQCQ1"), text, sizeof text));
    EXPECT_STREQ("CQCQCQ1", text);
    // Two characters and the terminating zero need 3 bytes.
    EXPECT_FALSE(net_name_unpack(38, text, 2));
    ASSERT_TRUE(net_name_unpack(38, text, 3));
}

TEST(NetFrame, Hashes) {
    const uint64_t id = 0x0123456789ABCDEFull;
    const uint32_t h = net_hash_of(id);
    // The upper half of the id is multiplied and cut to 32 bits, then XORed with the lower half.
    EXPECT_EQ(uint32_t(uint64_t(0x01234567) * 0x9E3779B1u) ^ 0x89ABCDEFu, h);
    // The check is the top 5 bits of a 32-bit product, so it stays below 32 and fits the 5-bit
    // hash_check field of the frames.
    EXPECT_EQ(uint8_t(uint32_t(h * 0x9E3779B1u) >> 27), net_hash_check(h));
    EXPECT_LT(net_hash_check(0xFFFFFFFF), 32);
}

}  // namespace

}  // namespace net_frame_test
