// The burst assembler and the message CRC-16: order of frames, second decodes, slot eviction and
// expiry, bursts that share a header, and what the CRC covers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "daemon/emergency/emergency_assembler.h"

namespace {

// One built burst held by value. Frames lie back to back, 11 bytes apart, so frame 2 begins at
// byte 22. frame() checks no range, so k has to stay below count, and the pointer it returns lives
// only as long as the burst.
struct burst {
    uint8_t f[EMERG_BURST_BYTES] = {};
    int count = 0;
    const uint8_t *frame(int k) const { return f + 11 * k; }
};

// Only texts, seq, kind and nature vary between bursts; position and severity are fixed, so two
// bursts differ just where a test wants them to. A non-negative build result is accepted, not only
// 0.
burst make(const char *t1, const char *t2, uint8_t seq = 3, uint8_t kind = EMERG_KIND_REAL, uint8_t nature = 2) {
    emergency_alert a{};
    a.position_source = 1;
    a.lat = 10.0;
    a.lon = 20.0;
    a.nature = nature;
    a.severity = 1;
    burst b;
    EXPECT_GE(emergency_build_burst(&a, t1, t2, seq, kind, b.f, sizeof b.f, &b.count), 0);
    return b;
}

// The parser has no output for the frame count, so it is filled in by hand from the burst. Fields
// the parser does not set stay zero.
emergency_message parsed(const burst &b) {
    emergency_message m{};
    emergency_parse_burst(b.f, b.count, &m.alert, &m.has_alert, &m.seq, &m.call_kind, m.text1, sizeof m.text1,
                          m.text2, sizeof m.text2);
    m.frame_count = uint8_t(b.count);
    return m;
}

class Assembler : public ::testing::Test {
  protected:
    // Lifetime 0 means slots never expire, so tests that don't study expiry can use any times. Two
    // tests call init again midway to start with empty slots or another lifetime.
    void SetUp() override { emergency_assembler_init(&a, 0); }
    emergency_assembler a{};
    emergency_message out{};
};

// Feed answers 0 while frames are missing, 1 on the frame that completes the burst and 2 for a
// frame already held. The order 2, 0, 1 makes a middle frame the completing one, so completion
// must depend on the set of frames held and not on the last index.
TEST_F(Assembler, FramesInAnyOrderCompleteOnceThenRepeat) {
    const burst b = make("HELP AT THE BRIDGE", nullptr);
    ASSERT_EQ(b.count, 3);
    EXPECT_EQ(emergency_assembler_feed(&a, b.frame(2), 100, &out), 0);
    EXPECT_EQ(emergency_assembler_feed(&a, b.frame(0), 200, &out), 0);
    EXPECT_EQ(emergency_assembler_feed(&a, b.frame(1), 300, &out), 1);
    EXPECT_STREQ(out.text1, "HELP AT THE BRIDGE");
    EXPECT_EQ(out.frame_count, 3);
    EXPECT_EQ(out.call_kind, EMERG_KIND_REAL);
    EXPECT_EQ(out.has_alert, 1);
    EXPECT_EQ(out.text_layout_ok, 1);
    EXPECT_EQ(emergency_assembler_feed(&a, b.frame(1), 400, &out), 2);
}

TEST_F(Assembler, RefusesBadHeaders) {
    uint8_t f[11] = {0x00, 0x01};
    EXPECT_EQ(emergency_assembler_feed(&a, f, 1, &out), -1);
    f[0] = 0x22;
    EXPECT_EQ(emergency_assembler_feed(&a, f, 1, &out), -1);
    EXPECT_EQ(emergency_assembler_feed(&a, nullptr, 1, &out), -1);
}

// The window is inclusive and works in both directions: 3968 ms either side of the kept time still
// counts, 3969 does not.
TEST_F(Assembler, SecondDecodeWindowIs3968Ms) {
    const burst b = make("HELP", nullptr);
    uint64_t first = 0;
    EXPECT_FALSE(emergency_assembler_second_decode(&a, b.frame(0), 10000, &first));
    EXPECT_TRUE(emergency_assembler_second_decode(&a, b.frame(0), 10000 + 3968, &first));
    EXPECT_EQ(first, 10000u);
    EXPECT_TRUE(emergency_assembler_second_decode(&a, b.frame(0), 10000 - 3968, &first));
    // The reference stays at the first decode. Time 13969 is only 1 ms after the decode accepted
    // at 13968, yet it is refused because it lies 3969 ms from 10000. A window that slid along
    // with accepted decodes would return true here.
    EXPECT_FALSE(emergency_assembler_second_decode(&a, b.frame(0), 10000 + 3969, &first));
    EXPECT_TRUE(emergency_frame_same_decode(b.frame(0), 0, b.frame(0), 3968));
    // Equal times are not enough; the frame bytes must match too.
    EXPECT_FALSE(emergency_frame_same_decode(b.frame(0), 0, b.frame(1), 0));
}

// Kind is part of what identifies a burst. Both bursts have seq 9 and are open at once; the drill
// completes first without taking the real call's frame, and the real one then completes with its
// own kind.
TEST_F(Assembler, DrillAndRealOfOneSeqAreTwoBursts) {
    const burst real = make("HELP", nullptr, 9, EMERG_KIND_REAL);
    const burst drill = make("HELP", nullptr, 9, EMERG_KIND_DRILL);
    EXPECT_EQ(emergency_assembler_feed(&a, real.frame(0), 1, &out), 0);
    EXPECT_EQ(emergency_assembler_feed(&a, drill.frame(0), 2, &out), 0);
    EXPECT_EQ(emergency_assembler_feed(&a, drill.frame(1), 3, &out), 1);
    EXPECT_EQ(out.call_kind, EMERG_KIND_DRILL);
    EXPECT_EQ(emergency_assembler_feed(&a, real.frame(1), 4, &out), 1);
    EXPECT_EQ(out.call_kind, EMERG_KIND_REAL);
}

TEST_F(Assembler, SeventhBurstEvictsTheOldestLastFrame) {
    // Six open bursts (seq 0..5, frame 0 only), slot 2 heard last-but-oldest at time 5.
    for (int s = 0; s < 6; s++) {
        // Last-heard times become 100, 101, 5, 103, 104, 105. Slot 2 is thus oldest by the time
        // passed in, though it was not the first one fed, which tells eviction by time from
        // eviction by feeding order.
        const burst b = make("HELP", nullptr, uint8_t(s));
        EXPECT_EQ(emergency_assembler_feed(&a, b.frame(0), s == 2 ? 5 : 100 + uint64_t(s), &out), 0);
    }
    const burst seventh = make("HELP", nullptr, 50);
    EXPECT_EQ(emergency_assembler_feed(&a, seventh.frame(0), 200, &out), 0);
    EXPECT_EQ(a.slots[2].seq, 50);
    // The evicted burst's second frame now opens a fresh slot and cannot complete it.
    const burst lost = make("HELP", nullptr, 2);
    // With frame 0 still held this second frame would return 1; the 0 shows that eviction dropped
    // the stored frame as well.
    EXPECT_EQ(emergency_assembler_feed(&a, lost.frame(1), 300, &out), 0);
    // Equal times: the lowest slot goes.
    emergency_assembler_init(&a, 0);
    // Seven bursts go into six slots, all heard at time 7, so the tie is broken by index and seq 6
    // lands in slot 0.
    for (int s = 0; s < 7; s++) emergency_assembler_feed(&a, make("HELP", nullptr, uint8_t(s)).frame(0), 7, &out);
    EXPECT_EQ(a.slots[0].seq, 6);
}

TEST_F(Assembler, LifetimeExpiresIncompleteSlotsOnly) {
    const burst b = make("HELP", nullptr);
    emergency_assembler_tick(&a, 1000000);
    emergency_assembler_feed(&a, b.frame(0), 0, &out);
    emergency_assembler_tick(&a, 1000000);
    EXPECT_TRUE(a.slots[0].active);  // lifetime 0: never

    emergency_assembler_init(&a, 60000);
    emergency_assembler_feed(&a, b.frame(0), 1000, &out);
    // Expiry needs an age above the lifetime. Heard at 1000 with a lifetime of 60000, the slot
    // survives at 61000 (age exactly 60000) and goes at 61001.
    emergency_assembler_tick(&a, 61000);
    EXPECT_TRUE(a.slots[0].active);
    emergency_assembler_tick(&a, 61001);
    EXPECT_FALSE(a.slots[0].active);
}

// Two calls sharing seq, count and kind are both heard: a frame that differs from the one kept at
// its index opens a burst of its own; frame 0 with only another incident age is the same call.
TEST_F(Assembler, CallsSharingAHeaderAreBothHeard) {
    const burst first = make("HELP", nullptr, 4, EMERG_KIND_REAL, 2);
    const burst second = make("FIRE", nullptr, 4, EMERG_KIND_REAL, 5);
    ASSERT_EQ(first.count, second.count);
    emergency_assembler_feed(&a, first.frame(0), 1, &out);
    ASSERT_EQ(emergency_assembler_feed(&a, first.frame(1), 2, &out), 1);

    burst restamped = first;
    // The low two bits of byte 9 are the incident age, and the mask 0xfc keeps the other six. Byte
    // 9 falls in frame 0, so only that frame changes. The result 2 shows the comparison leaves the
    // age out; otherwise a relayed copy with a newer age would open a second burst.
    restamped.f[9] = uint8_t((restamped.f[9] & 0xfc) | 2);  // incident age 2
    EXPECT_EQ(emergency_assembler_feed(&a, restamped.frame(0), 3, &out), 2);

    EXPECT_EQ(emergency_assembler_feed(&a, second.frame(0), 4, &out), 0);
    // Frame 1 has to join the open FIRE burst and not the finished HELP one with the same header;
    // the text and nature checked next prove which frames were combined.
    ASSERT_EQ(emergency_assembler_feed(&a, second.frame(1), 5, &out), 1);
    EXPECT_STREQ(out.text1, "FIRE");
    EXPECT_EQ(out.alert.nature, 5);

    // Same text frames, another alert: the new call still completes with its own frame 0.
    emergency_assembler_init(&a, 0);
    const burst third = make("HELP", nullptr, 4, EMERG_KIND_REAL, 7);
    emergency_assembler_feed(&a, first.frame(0), 1, &out);
    ASSERT_EQ(emergency_assembler_feed(&a, first.frame(1), 2, &out), 1);
    EXPECT_EQ(emergency_assembler_feed(&a, third.frame(0), 3, &out), 0);
    // This text frame is the same as the one the finished first call already holds. It must go to
    // the burst still missing it and return 1; matching the finished burst first would return 2
    // and the new call would never be reported.
    ASSERT_EQ(emergency_assembler_feed(&a, third.frame(1), 4, &out), 1);
    EXPECT_EQ(out.alert.nature, 7);
}

TEST_F(Assembler, AcknowledgementBurstCompletesAsAck) {
    burst b;
    ASSERT_EQ(emergency_build_ack_burst(17, 0xA55A, "W1AW", nullptr, 110, EMERG_KIND_REAL, b.f, sizeof b.f, &b.count),
              0);
    // Feed results are ignored here; out is checked after the last frame. The burst's own seq
    // (110) and the seq it acknowledges (17) are deliberately different, so mixing up the two
    // fields would show.
    for (int k = 0; k < b.count; k++) emergency_assembler_feed(&a, b.frame(k), uint64_t(k), &out);
    EXPECT_EQ(out.is_ack, 1);
    EXPECT_EQ(out.ack_seq, 17);
    EXPECT_EQ(out.ack_crc16, 0xA55A);
    EXPECT_EQ(out.has_alert, 0);
    EXPECT_EQ(out.seq, 110);
    EXPECT_STREQ(out.text1, "W1AW");
}

TEST_F(Assembler, BurstWithMixedDrillFlagsIsAConflict) {
    burst b = make("HELP AT THE BRIDGE", nullptr);
    emergency_assembler_feed(&a, b.frame(0), 1, &out);
    emergency_assembler_feed(&a, b.frame(1), 2, &out);
    // Byte 23 is the second header byte of frame 2, and 0x80 in it is the drill flag. The real
    // burst therefore still lacks its third frame, and the result is 0 rather than a completed
    // message.
    b.f[22 + 1] |= 0x80;  // frame 2 says drill: it opens a drill slot of its own ...
    EXPECT_EQ(emergency_assembler_feed(&a, b.frame(2), 3, &out), 0);
}

// The CRC names an incident, so it must stay the same as the incident ages but differ between a
// drill and a real call with the same content.
TEST(MessageCrc, IgnoresAgeAndTellsKindsApart) {
    burst b = make("Leg broken", "N side of ridge");
    emergency_message m = parsed(b);
    const uint16_t real = emergency_message_crc16_as(&m, EMERG_KIND_REAL);
    // The age was 0 when the burst was built; moving it to 3 must leave the CRC alone.
    m.alert.incident_age = 3;
    EXPECT_EQ(emergency_message_crc16_as(&m, EMERG_KIND_REAL), real);
    const uint16_t drill = emergency_message_crc16_as(&m, EMERG_KIND_DRILL);
    const uint16_t conflict = emergency_message_crc16_as(&m, EMERG_KIND_CONFLICT);
    EXPECT_NE(real, drill);
    EXPECT_NE(real, conflict);
    EXPECT_NE(drill, conflict);
    // An unset kind is hashed as a conflict, so it can equal neither the real nor the drill CRC.
    EXPECT_EQ(emergency_message_crc16_as(&m, EMERG_KIND_UNSET), conflict);
    m.call_kind = EMERG_KIND_DRILL;
    // The plain form takes the kind from the message itself, while the _as form uses its argument
    // whatever call_kind says.
    EXPECT_EQ(emergency_message_crc16(&m), drill);
    EXPECT_EQ(emergency_message_crc16(nullptr), 0);
    // The texts count: one letter more is another incident.
    std::strcat(m.text2, "X");
    EXPECT_NE(emergency_message_crc16_as(&m, EMERG_KIND_REAL), real);
}

}  // namespace
