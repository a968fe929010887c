// Emergency relay frames: sizes of the three chains, their checks, the assembler,
// the relayer table (with the rule: a frame naming its sender is credited to it), the
// chain-listen hold and the contact sanitiser.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "daemon/emergency/emergency_relay_frame.h"

namespace {

// snprintf cuts a text that is too long for its field and always terminates it, so tests may pass
// oversized texts. frame_count stays 0.
emergency_message message(const char *t1, const char *t2, uint8_t seq = 17, uint8_t kind = EMERG_KIND_REAL) {
    emergency_message m{};
    m.alert.position_source = 1;
    m.alert.lat = -33.5;
    m.alert.lon = 151.25;
    m.alert.nature = 2;
    m.alert.severity = 1;
    m.has_alert = 1;
    m.seq = seq;
    m.call_kind = kind;
    std::snprintf(m.text1, sizeof m.text1, "%s", t1);
    std::snprintf(m.text2, sizeof m.text2, "%s", t2);
    return m;
}

TEST(EmergencyRelayFrame, SlicingSizes) {
    struct row {
        size_t length;
        int frames;
    };
    // Each 11-byte frame has 3 header bytes and 8 payload bytes, so the count is the length
    // divided by 8, rounded up: 8 gives 1, 9 gives 2, 120 gives 15. Lengths 0 and 121 return 0,
    // which means refused.
    const row rows[] = {{1, 1}, {8, 1}, {9, 2}, {12, 2}, {120, 15}, {121, 0}, {0, 0}};
    // The extra 11 bytes leave room for a sixteenth frame, so length 121 is refused by the
    // 15-frame limit and not for lack of space.
    uint8_t payload[130] = {}, out[EMERG_BURST_BYTES + 11];
    for (const row &r : rows)
        EXPECT_EQ(slice_frames(EMERG_RELAY_ALERT, 5, EMERG_KIND_REAL, payload, r.length, out, sizeof out), r.frames)
            << r.length;
    EXPECT_EQ(slice_frames(EMERG_RELAY_ALERT, 5, EMERG_KIND_CONFLICT, payload, 12, out, sizeof out), 0);
    // Twelve bytes need two frames, or 22 bytes; a buffer one byte short is refused instead of
    // receiving a partial chain.
    EXPECT_EQ(slice_frames(EMERG_RELAY_ALERT, 5, EMERG_KIND_REAL, payload, 12, out, 21), 0);
}

TEST(EmergencyRelayFrame, AlertChainRoundTrip) {
    const emergency_message m = message("", "", 17, EMERG_KIND_DRILL);
    uint8_t out[EMERG_BURST_BYTES];
    int count = 0;
    ASSERT_EQ(emergency_relay_build_frames(&m, 0xbeef, out, sizeof out, &count), 0);
    EXPECT_EQ(count, 2);  // 12 bytes, no text
    // Checks the header layout: type byte, then seq with 0x80 set for a drill, then frame index in
    // the high nibble and count in the low one. 0x02 is index 0 of 2, and 0x12 in the next frame
    // is index 1 of 2.
    EXPECT_EQ(out[0], 0x16);
    EXPECT_EQ(out[1], 0x80 | 17);
    EXPECT_EQ(out[2], 0x02);
    EXPECT_EQ(out[11 + 2], 0x12);
    EXPECT_EQ(out[3], 0);     // reserved
    EXPECT_EQ(out[4], 0xef);  // CRC-16 low byte first
    EXPECT_EQ(out[5], 0xbe);
    const emergency_message long_m = message(std::string(170, 'A').c_str(), "SECOND TEXT");
    // Result 1 means built but with text cut, so callers must not treat a non-zero result as
    // failure.
    ASSERT_EQ(emergency_relay_build_frames(&long_m, 0x1234, out, sizeof out, &count), 1);  // cut to 156 symbols
    EXPECT_EQ(count, 15);
    emergency_relay_asm a;
    emergency_relay_asm_init(&a);
    emergency_relay_asm_slot *slot = nullptr;
    for (int i = 0; i < count; i++) {
        const int r = emergency_relay_asm_feed(&a, out + 11 * i, 1000 + i, &slot);
        // Only the last frame completes the chain; the ones before it return 0.
        EXPECT_EQ(r, i + 1 == count ? 1 : 0);
    }
    ASSERT_NE(slot, nullptr);
    emergency_message back{};
    uint16_t crc = 0;
    // The slot knows the number of frames but not the exact message length, so the parser gets the
    // padded size, here 15 * 8 = 120. Seq and kind come from the frame headers and must be passed
    // in beside the payload, while the CRC is read out of the payload.
    ASSERT_EQ(emergency_relay_parse(slot->payload, size_t(slot->frame_count) * 8, slot->seq, slot->call_kind, &back,
                                    &crc),
              0);
    EXPECT_EQ(crc, 0x1234);
    EXPECT_EQ(back.seq, 17);
    EXPECT_EQ(back.call_kind, EMERG_KIND_REAL);
    EXPECT_EQ(back.has_alert, 1);
    EXPECT_EQ(back.frame_count, 0);
    EXPECT_EQ(std::string(back.text1).substr(0, 20), std::string(20, 'A'));
    uint8_t bad[120] = {1};
    EXPECT_EQ(emergency_relay_parse(bad, 12, 1, EMERG_KIND_REAL, &back, &crc), -1);  // reserved byte
    // The fixed part takes 12 bytes, so 11 is too short even though the content is good.
    EXPECT_EQ(emergency_relay_parse(slot->payload, 11, 1, EMERG_KIND_REAL, &back, &crc), -1);
    EXPECT_EQ(emergency_relay_parse(slot->payload, 12, 1, EMERG_KIND_CONFLICT, &back, &crc), -1);
}

TEST(EmergencyRelayFrame, AcknowledgementChains) {
    uint8_t out[EMERG_BURST_BYTES];
    int count = 0;
    ASSERT_EQ(emergency_relay_ack_build_frames(5, 0xa1b2, "", EMERG_KIND_REAL, out, sizeof out, &count), 0);
    EXPECT_EQ(count, 1);
    // An empty contact leaves just the two CRC bytes, low byte first, and the rest of the frame is
    // zero.
    const uint8_t want[11] = {0x17, 5, 0x01, 0xb2, 0xa1, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(out, want, 11));
    // The chain holds 120 bytes and the CRC takes two, leaving 118 for the contact. One character
    // more than that gives result 1 and a cut text.
    const std::string contact(119, 'C');
    ASSERT_EQ(emergency_relay_ack_build_frames(5, 0xa1b2, contact.c_str(), EMERG_KIND_DRILL, out, sizeof out, &count),
              1);
    EXPECT_EQ(count, 15);
    emergency_relay_asm a;
    emergency_relay_asm_init(&a);
    emergency_relay_asm_slot *slot = nullptr;
    // Frames are fed last to first, so frame 0 completes the chain and this final call sets slot.
    for (int i = count - 1; i >= 0; i--) emergency_relay_asm_feed(&a, out + 11 * i, 5, &slot);
    ASSERT_NE(slot, nullptr);
    uint16_t crc = 0;
    char text[EMERG_RELAY_CONTACT_MAX + 1];
    ASSERT_EQ(emergency_relay_ack_parse(slot->payload, 120, &crc, text, sizeof text), 0);
    EXPECT_EQ(crc, 0xa1b2);
    EXPECT_EQ(std::string(text), std::string(118, 'C'));
    EXPECT_EQ(emergency_relay_ack_parse(slot->payload, 1, &crc, text, sizeof text), -1);
}

TEST(EmergencyRelayFrame, AllClearFrameAndChecks) {
    uint8_t f[11];
    ASSERT_EQ(emergency_relay_clear_build_frame(36, 0x0102, EMERG_KIND_REAL, f), 0);
    const uint8_t want[11] = {0x1d, 36, 0x01, 0, 0x02, 0x01, 0, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(f, want, 11));
    EXPECT_TRUE(emergency_relay_frame_struct_valid(f));
    uint16_t crc = 0;
    EXPECT_EQ(emergency_relay_clear_parse(f, &crc), 0);
    EXPECT_EQ(crc, 0x0102);
    EXPECT_EQ(emergency_relay_reserve_slots(f), 2);
    EXPECT_EQ(emergency_relay_clear_build_frame(36, 1, EMERG_KIND_CONFLICT, f), -1);
    uint8_t g[11];
    std::memcpy(g, want, 11);
    // An all-clear is a single frame, so index 1 of count 1 is invalid.
    g[2] = 0x11;
    EXPECT_FALSE(emergency_relay_frame_struct_valid(g));
    std::memcpy(g, want, 11);
    // Bytes after the CRC must be zero.
    g[7] = 1;
    EXPECT_FALSE(emergency_relay_frame_struct_valid(g));
    // The slot count is still 2 for a frame that fails the structure check.
    EXPECT_EQ(emergency_relay_reserve_slots(g), 2);
    uint8_t drill[11];
    emergency_relay_clear_build_frame(36, 1, EMERG_KIND_DRILL, drill);
    EXPECT_EQ(emergency_relay_frame_call_kind(drill), EMERG_KIND_DRILL);
    // f was passed to the refused CONFLICT build above and must still read as the real frame
    // written before it.
    EXPECT_EQ(emergency_relay_frame_call_kind(f), EMERG_KIND_REAL);
    EXPECT_EQ(emergency_relay_frame_call_kind(nullptr), 0);
    // Subtype 13 is never assembled.
    emergency_relay_asm a;
    emergency_relay_asm_init(&a);
    EXPECT_EQ(emergency_relay_asm_feed(&a, f, 1, nullptr), -1);
}

TEST(EmergencyRelayFrame, ReserveSlotsAndChainFrames) {
    uint8_t f[11] = {0x16, 3, 0x35};  // index 3 of 5
    // The reservation covers the frames still to come, counting this one: 5 - 3 = 2, and index 0
    // of 5 gives 5.
    EXPECT_EQ(emergency_relay_reserve_slots(f), 2);
    f[2] = 0x05;
    EXPECT_EQ(emergency_relay_reserve_slots(f), 5);
    f[2] = 0x55;  // index not below count
    EXPECT_FALSE(emergency_relay_frame_struct_valid(f));
    EXPECT_EQ(emergency_relay_reserve_slots(nullptr), 2);
    // f still has the invalid 0x55 index byte, so this test looks at the type byte and not at
    // whether the frame is well formed.
    EXPECT_TRUE(emergency_relay_chain_frame(f));
    f[0] = 0x17;
    EXPECT_TRUE(emergency_relay_chain_frame(f));
    f[0] = 0x1d;
    EXPECT_TRUE(emergency_relay_chain_frame(f));
    f[0] = 0x15;
    EXPECT_FALSE(emergency_relay_chain_frame(f));
    // 0x26 shares its low nibble with 0x16, so the high nibble has to match as well.
    f[0] = 0x26;
    EXPECT_FALSE(emergency_relay_chain_frame(f));
    EXPECT_FALSE(emergency_relay_chain_frame(nullptr));
}

TEST(EmergencyRelayFrame, AssemblerOrderRepeatsRestartsAndEviction) {
    uint8_t out[EMERG_BURST_BYTES];
    int count = 0;
    // The 19-character contact plus two CRC bytes makes 21 bytes, which needs three frames.
    ASSERT_EQ(emergency_relay_ack_build_frames(9, 0x4444, "COUNTY SAR 555 0100", EMERG_KIND_REAL, out, sizeof out,
                                               &count),
              0);
    ASSERT_EQ(count, 3);
    emergency_relay_asm a;
    emergency_relay_asm_init(&a);
    emergency_relay_asm_slot *slot = nullptr;
    EXPECT_EQ(emergency_relay_asm_feed(&a, out + 22, 1, &slot), 0);
    EXPECT_EQ(emergency_relay_asm_feed(&a, out + 0, 2, &slot), 0);
    EXPECT_EQ(emergency_relay_asm_feed(&a, out + 11, 3, &slot), 1);
    EXPECT_NE(slot, nullptr);
    EXPECT_EQ(emergency_relay_asm_feed(&a, out + 11, 4, &slot), 2);
    // A repeat clears the slot pointer, so a caller cannot handle the same finished chain twice
    // through it.
    EXPECT_EQ(slot, nullptr);
    // Same key with count 4 after a partial count-3 chain restarts for count 4.
    uint8_t four[EMERG_BURST_BYTES];
    int n4 = 0;
    // 26 letters plus the CRC are 28 bytes and four frames; the 17-letter contact below gives 19
    // bytes and three. Seq, kind and type agree, leaving the count as the header difference.
    emergency_relay_ack_build_frames(10, 1, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", EMERG_KIND_REAL, four, sizeof four, &n4);
    ASSERT_EQ(n4, 4);
    uint8_t three[EMERG_BURST_BYTES];
    int n3 = 0;
    emergency_relay_ack_build_frames(10, 1, "ABCDEFGHIJKLMNOPQ", EMERG_KIND_REAL, three, sizeof three, &n3);
    ASSERT_EQ(n3, 3);
    EXPECT_EQ(emergency_relay_asm_feed(&a, three, 10, &slot), 0);
    for (int i = 0; i < 3; i++) EXPECT_EQ(emergency_relay_asm_feed(&a, four + 11 * i, 11 + i, &slot), 0);
    EXPECT_EQ(emergency_relay_asm_feed(&a, four + 33, 20, &slot), 1);
    EXPECT_EQ(slot->frame_count, 4);
    // The restart drops the old frames but keeps the slot's first time, 10, although the first
    // frame of the four-frame chain came at 11.
    EXPECT_EQ(slot->first_ms, 10u);
    // Four keys in use: a fifth takes the slot heard longest ago.
    for (uint8_t seq = 20; seq < 23; seq++) {
        uint8_t o[EMERG_BURST_BYTES];
        int c = 0;
        emergency_relay_ack_build_frames(seq, 1, "X", EMERG_KIND_REAL, o, sizeof o, &c);
        // Each of these chains is one frame long and complete at once, yet it keeps its slot. Seqs
        // 9, 10, 20, 21 and 22 compete for four slots, and seq 9, last heard at time 4, is the one
        // to go.
        emergency_relay_asm_feed(&a, o, 100 + seq, nullptr);
    }
    int used = 0;
    for (const auto &s : a.slots) used += s.in_use;
    EXPECT_EQ(used, 4);
    EXPECT_EQ(emergency_relay_asm_feed(&a, out + 11, 5, &slot), 0);  // seq 9 was evicted: a new chain
}

TEST(EmergencyRelayFrame, RelayerTableCreditsTheNamedSender) {
    emergency_relayer_table t{};
    const uint8_t f[11] = {0x16, 7, 0x02};
    EXPECT_STREQ(emergency_relayer_note(&t, f, "N0BBB", 10), "N0BBB");
    EXPECT_STREQ(emergency_relayer_note(&t, f, nullptr, 11), "N0BBB");  // no identity: the stored one
    EXPECT_STREQ(emergency_relayer_note(&t, f, "", 12), "N0BBB");
    EXPECT_STREQ(emergency_relayer_note(&t, f, "N0CCC", 13), "N0CCC");  // the sender the chain names
    EXPECT_STREQ(emergency_relayer_note(&t, f, nullptr, 14), "N0CCC");
    // Names are stored with at most 10 characters, and the longer one is cut rather than refused.
    EXPECT_STREQ(emergency_relayer_note(&t, f, "VERYLONGCALLSIGN", 15), "VERYLONGCA");
    // The seq is again 7 but the type differs, so this is another key and must not inherit the
    // relayer stored above.
    const uint8_t other[11] = {0x17, 7, 0x01};
    EXPECT_STREQ(emergency_relayer_note(&t, other, nullptr, 16), "");  // unknown key, no sender
}

TEST(EmergencyRelayFrame, ContactKeepsPrintableCharactersOnly) {
    // The array is writable because the text is changed in place. Replacement goes byte by byte
    // and keeps the length, so the two-byte character becomes two question marks. After an escape
    // byte is replaced the printable "[31m" stays, and "~" is kept as printable.
    char text[] = "COUNTY\tSAR\x1b[31m \xc3\xa9 OK~";
    emergency_contact_sanitize(text);
    EXPECT_STREQ(text, "COUNTY?SAR?[31m ?? OK~");
}

}  // namespace
