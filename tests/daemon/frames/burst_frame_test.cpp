// Burst control frames: layouts, range checks, the unpackers' refusals and their log texts, and
// the opener rewrites inside encoded air blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/log.h"
#include "daemon/frames/announce.h"
#include "daemon/frames/burst_frame.h"
#include "daemon/frames/callsign.h"
#include "tests/support/test_bytes.h"
#include "tests/support/test_log.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace burst_frame_test {

namespace {

std::string hex(const uint8_t *b, size_t n) { return test_hex(b, n); }

// Returns the error text held by the test log and checks its category on the way. The category
// check is skipped for an empty text, so a refusal that logged nothing comes back as "" and fails
// in the caller's comparison with the expected words.
std::string last_error() {
    int cat = -1;
    std::string t = test_log_take(LOG_ERROR, &cat);
    if (!t.empty()) {
        EXPECT_EQ(LOG_CAT_GENERAL, cat);
    }
    return t;
}

// Field-by-field equality (records have padding, so no memcmp).
bool same(const bulk_opener &a, const bulk_opener &b) {
    // A field added to the record has to be added here as well, or a round trip that loses it
    // still passes.
    return a.type == b.type && a.frame_count == b.frame_count && a.top_rung == b.top_rung &&
           std::memcmp(a.dest, b.dest, 6) == 0 && a.msg_crc == b.msg_crc && a.mask == b.mask &&
           a.carried == b.carried && a.reply_slots == b.reply_slots && a.extended == b.extended;
}
bool same(const shortburst_opener &a, const shortburst_opener &b) {
    return a.type == b.type && a.msg_crc == b.msg_crc && std::memcmp(a.dest, b.dest, 6) == 0 &&
           a.carried == b.carried && a.reply_slots == b.reply_slots && a.length == b.length;
}

struct call {
    uint8_t b[6];
};
// Uses EXPECT because the ASSERT macros of gtest return without a value and do not compile in a
// function that returns one. A refused text is reported and the test runs on with the bytes as
// they stand.
call packed(const char *text) {
    call c{};
    EXPECT_TRUE(callsign_compress_token(text, c.b));
    return c;
}

// The packed bytes are checked one by one before the round trip, because a packer and an unpacker
// that shared one wrong layout would still agree with each other.
TEST(BurstFrame, BulkOpenerLayoutAndRoundTrip) {
    const call dest = packed("W1AW");
    bulk_opener o{};
    o.type = BURST_TYPE_BULK_OPENER;
    o.frame_count = 5;
    o.top_rung = 2;
    std::memcpy(o.dest, dest.b, 6);
    o.msg_crc = 0xBEEF;
    o.carried = 1;
    o.reply_slots = 3;
    uint8_t f[11];
    size_t len = 0;
    ASSERT_EQ(0, pack_bulk_opener(&o, f, &len));
    EXPECT_EQ(11u, len);
    EXPECT_EQ(0x21, f[0]);
    EXPECT_EQ(5, f[1]);
    // Bits 0-1 hold the top rung, bits 2-5 the reply slots and bit 6 the carried flag: 2 + 12 + 64
    // = 78, or 0x4E.
    EXPECT_EQ(0x02 | 3 << 2 | 0x40, f[2]);
    EXPECT_EQ(0, std::memcmp(f + 3, dest.b, 6));
    // The message CRC goes out low byte first, so 0xBEEF is sent as EF BE.
    EXPECT_EQ(0xEF, f[9]);
    EXPECT_EQ(0xBE, f[10]);
    bulk_opener back{};
    ASSERT_EQ(0, unpack_bulk_opener(f, 11, &back));
    EXPECT_TRUE(same(o, back));

    // From here each bad value is put back before the next field is spoiled, so a refusal has one
    // possible cause. A rung of 3 would fit in its two bits and is refused all the same.
    o.top_rung = 3;
    EXPECT_EQ(-1, pack_bulk_opener(&o, f, &len));
    o.top_rung = 0;
    // Sixteen needs a fifth bit: 16 << 2 is 0x40, which would land on the carried flag.
    o.reply_slots = 16;
    EXPECT_EQ(-1, pack_bulk_opener(&o, f, &len));
    o.reply_slots = 0;
    o.extended = 1;  // only a retransmit opener has the extended form
    EXPECT_EQ(-1, pack_bulk_opener(&o, f, &len));
    EXPECT_EQ(-1, pack_bulk_opener(nullptr, f, &len));
}

TEST(BurstFrame, OpenerRefusalsAreLogged) {
    // The low two bits of byte 2 give rung 3, the value the packer refuses too. The bytes not
    // listed are zero.
    uint8_t f[11] = {0x21, 1, 0x03};
    bulk_opener r{};
    // A marker value: the last check of the test finds it again after five refusals, which shows
    // that a failing unpacker leaves the caller's record alone.
    r.frame_count = 77;
    EXPECT_EQ(-1, unpack_bulk_opener(f, 11, &r));
    EXPECT_EQ("BULK OPENER rate field 3 refused (byte 2 = 0x03)", last_error());
    // The retransmit opener's type. Its rate refusal is worded like the plain opener's, so this
    // text does not tell the two apart.
    f[0] = 0x26;
    EXPECT_EQ(-1, unpack_bulk_retx_opener(f, 11, &r));
    EXPECT_EQ("BULK OPENER rate field 3 refused (byte 2 = 0x03)", last_error());
    // The frame now has two faults, the wrong type and the bad rate. The type is the one logged,
    // so it is checked before the rate.
    EXPECT_EQ(-1, unpack_bulk_opener(f, 11, &r));
    EXPECT_EQ("BULK OPENER type mismatch: 0x26", last_error());
    f[0] = 0x21;
    f[2] = 0;
    // Only the length passed in is short; the array still has its 11 bytes, and type and rate are
    // now valid.
    EXPECT_EQ(-1, unpack_bulk_opener(f, 10, &r));
    EXPECT_EQ("BULK OPENER too short: 10 (need 11)", last_error());
    f[0] = 0x26;
    // The length refusal, unlike the rate refusal, does name the retransmit form.
    EXPECT_EQ(-1, unpack_bulk_retx_opener(f, 3, &r));
    EXPECT_EQ("BULK RETX-OPENER too short: 3 (need 11)", last_error());
    EXPECT_EQ(77, r.frame_count);  // nothing filled on failure
}

// In the extended form a 48-bit frame mask takes the place of the destination in bytes 3-8, so the
// packed frame keeps its 11 bytes but has no room for an address.
TEST(BurstFrame, ExtendedRetransmitOpener) {
    bulk_opener o{};
    o.type = BURST_TYPE_BULK_RETX_OPENER;
    o.frame_count = 48;
    o.top_rung = 1;
    o.extended = 1;
    // The constant has 13 hex digits, 52 bits. The AND drops the top digit and leaves
    // 0x5A5123456789, which fills the 48 bits exactly.
    o.mask = 0xA5A5123456789ull & ((uint64_t(1) << 48) - 1);
    uint8_t f[11];
    size_t len;
    ASSERT_EQ(0, pack_bulk_opener(&o, f, &len));
    // Byte 0 is the type, 0x30 is the count of 48, and 0x81 is the extended flag in bit 7 plus
    // rung 1.
    EXPECT_EQ(
        "26"
        "30"
        "81"
        "89674523"
        "51"
        "5a",
        hex(f, 9));  // mask little-endian, bytes 3-8
    bulk_opener back{};
    ASSERT_EQ(0, unpack_bulk_retx_opener(f, 11, &back));
    EXPECT_EQ(1, back.extended);
    EXPECT_EQ(o.mask, back.mask);
    char text[16];
    // With the mask in the address bytes, the unpacker fills in the broadcast address itself. The
    // whole records therefore differ, since o.dest is still zero, and the fields are compared
    // singly.
    ASSERT_TRUE(callsign_decompress(back.dest, text, sizeof text));
    EXPECT_STREQ("0CQCQCQ", text);
    // The plain opener ignores bit 7 and reads bytes 3-8 as a destination.
    f[0] = 0x21;
    ASSERT_EQ(0, unpack_bulk_opener(f, 11, &back));
    // The record is reused and still held extended = 1 and the old mask, so these two checks also
    // show that the unpacker clears both fields.
    EXPECT_EQ(0, back.extended);
    EXPECT_EQ(0u, back.mask);
    EXPECT_EQ(0, std::memcmp(back.dest, f + 3, 6));
    // Bit 48 is the first one that six bytes cannot hold, so the mask is refused and not cut.
    o.mask = uint64_t(1) << 48;
    EXPECT_EQ(-1, pack_bulk_opener(&o, f, &len));
}

TEST(BurstFrame, ShortBurstOpener) {
    const call dest = packed("DL1ABC");
    shortburst_opener o{};
    o.type = BURST_TYPE_SB_OPENER;
    o.msg_crc = 0x1234;
    std::memcpy(o.dest, dest.b, 6);
    o.carried = 1;
    o.reply_slots = 15;
    uint8_t f[11];
    size_t len;
    // The two ends of the allowed length range; the next loop takes the values just outside it.
    for (int length : {1, 160}) {
        o.length = uint8_t(length);
        ASSERT_EQ(0, pack_shortburst_opener(&o, f, &len)) << length;
        // Reply slots sit in the low four bits of byte 9 and the carried flag in bit 4: 15 + 16 =
        // 0x1F. This differs from the bulk opener, where the slots start at bit 2.
        EXPECT_EQ(0x1F, f[9]);
        shortburst_opener back{};
        ASSERT_EQ(0, unpack_shortburst_opener(f, 11, &back));
        EXPECT_TRUE(same(o, back));
    }
    for (int length : {0, 161}) {
        o.length = uint8_t(length);
        EXPECT_EQ(-1, pack_shortburst_opener(&o, f, &len)) << length;
    }
    // Byte 10 is the length. The type in f is still that of the last good pack, so the length is
    // the one fault here.
    f[10] = 0;
    shortburst_opener back{};
    EXPECT_EQ(-1, unpack_shortburst_opener(f, 11, &back));
    EXPECT_EQ("SB opener bad length: 0", last_error());
    f[0] = 0x27;
    EXPECT_EQ(-1, unpack_shortburst_retx_opener(f, 11, &back));
    EXPECT_EQ("SB opener bad length: 0", last_error());
    // Length 0 and the wrong type together: the type is reported, as with the bulk openers.
    EXPECT_EQ(-1, unpack_shortburst_opener(f, 11, &back));
    EXPECT_EQ("SB-OPENER type mismatch: 0x27", last_error());
    // With a valid length the same bytes unpack, so the refusals above came from the length and
    // the type alone.
    f[10] = 9;
    EXPECT_EQ(0, unpack_shortburst_retx_opener(f, 11, &back));
    EXPECT_EQ(-1, unpack_shortburst_retx_opener(f, 10, &back));
    EXPECT_EQ("SB RETX-OPENER too short: 10 (need 11)", last_error());
}

TEST(BurstFrame, ManifestSegmentCheckpointQslAbort) {
    uint8_t f[11];
    size_t len = 0;
    longburst_manifest m{BURST_TYPE_MANIFEST, 500, 0xCAFE, 4}, mb{};
    ASSERT_EQ(0, pack_longburst_manifest(&m, f, &len));
    EXPECT_EQ(6u, len);
    // Type 0x24, then the length 500 = 0x01F4 and the CRC 0xCAFE, both low byte first, then the
    // chunk count.
    EXPECT_EQ("24f401feca04", hex(f, 6));
    ASSERT_EQ(0, unpack_longburst_manifest(f, 6, &mb));
    EXPECT_EQ(500, mb.total_len);
    EXPECT_EQ(4, mb.chunk_count);
    EXPECT_EQ(-1, unpack_longburst_manifest(f, 5, &mb));
    EXPECT_EQ("SB-series too short: 5 (need 6)", last_error());

    const call dest = packed("G4XYZ");
    // The type is left at 0 here and in the checkpoint and the QSL below. Their packers write the
    // type themselves, as the 0x29 read back shows.
    bulk_seg_opener s{0, 10, 6, {}, 0x4242}, sb{};
    std::memcpy(s.dest, dest.b, 6);
    ASSERT_EQ(0, pack_bulk_seg_opener(&s, f));
    // This unpacker and the three that follow take no length, so the caller has to hand over a
    // buffer that holds a whole frame.
    ASSERT_EQ(0, unpack_bulk_seg_opener(f, &sb));
    EXPECT_EQ(0x29, sb.type);
    EXPECT_EQ(10, sb.start);
    EXPECT_EQ(6, sb.count);
    EXPECT_EQ(0x4242, sb.msg_crc);

    // The mask has its lowest and highest bits set, so a mask cut to 32 bits or with its bytes in
    // the wrong order would not come back equal.
    bulk_ckpt c{0, 5, 0x8000000000000001ull, 200}, cb{};
    ASSERT_EQ(0, pack_bulk_ckpt(&c, f));
    EXPECT_EQ(0x2A, f[0]);
    EXPECT_EQ(1, f[1]);  // complete written as 0 or 1
    ASSERT_EQ(0, unpack_bulk_ckpt(f, &cb));
    EXPECT_EQ(c.missing, cb.missing);
    EXPECT_EQ(200, cb.frontier);

    bulk_qsl q{0, 0x7777, {}, 1}, qb{};
    std::memcpy(q.callsign, dest.b, 6);
    ASSERT_EQ(0, pack_bulk_qsl(&q, f));
    ASSERT_EQ(0, unpack_bulk_qsl(f, &qb));
    EXPECT_EQ(0x2B, qb.type);
    EXPECT_EQ(1, qb.kind);
    EXPECT_EQ(0, std::memcmp(qb.callsign, dest.b, 6));

    bulk_abort a{BURST_TYPE_ABORT, 0x1111, 0}, ab{};
    ASSERT_EQ(0, pack_bulk_abort(&a, f));
    // The buffer held the QSL frame until now. The zeros after the CRC show that the packer writes
    // all 11 bytes and lets no old ones through.
    EXPECT_EQ("2011110000000000000000", hex(f, 11));
    ASSERT_EQ(0, unpack_bulk_abort(f, &ab));
    EXPECT_EQ(0x1111, ab.msg_crc);

    // 0x2B is the QSL type, which the next three unpackers must refuse; the QSL unpacker is then
    // given the checkpoint type.
    f[0] = 0x2B;
    EXPECT_EQ(-1, unpack_bulk_abort(f, &ab));
    EXPECT_EQ("BULK ABORT type mismatch: 0x2B", last_error());
    EXPECT_EQ(-1, unpack_bulk_ckpt(f, &cb));
    EXPECT_EQ("CKPT type mismatch: 0x2B", last_error());
    EXPECT_EQ(-1, unpack_bulk_seg_opener(f, &sb));
    EXPECT_EQ("SEG_OPENER type mismatch: 0x2B", last_error());
    f[0] = 0x2A;
    EXPECT_EQ(-1, unpack_bulk_qsl(f, &qb));
    EXPECT_EQ("QSL type mismatch: 0x2A", last_error());
    // Eleven bytes are more than the six a manifest needs, so the type is what gets refused.
    EXPECT_EQ(-1, unpack_longburst_manifest(f, 11, &mb));
    EXPECT_EQ("SB-series type mismatch: 0x2A", last_error());
}

TEST(BurstFrame, Ask) {
    uint8_t f[11];
    bulk_ask a{0, 0x0102, {}, 63, 1}, b{};
    ASSERT_EQ(0, pack_bulk_ask(&a, f));
    // Frames fill bits 0-5 and the unit is bit 6, which gives 0x7F.
    EXPECT_EQ(63 | 0x40, f[9]);
    ASSERT_EQ(0, unpack_bulk_ask(f, &b));
    EXPECT_EQ(63, b.frames);
    EXPECT_EQ(1, b.unit);
    // No frames, one frame too many, and a unit that needs a second bit. A count of 64 is 0x40,
    // which would read back as unit 1 with no frames.
    for (auto bad : {bulk_ask{0, 0, {}, 0, 0}, bulk_ask{0, 0, {}, 64, 0}, bulk_ask{0, 0, {}, 1, 2}})
        EXPECT_EQ(-1, pack_bulk_ask(&bad, f));
    // Unit 1 with a frame count of 0: the unpacker refuses what the packer would not build.
    f[9] = 0x40;
    EXPECT_EQ(-1, unpack_bulk_ask(f, &b));
    EXPECT_EQ("ASK with no frames refused", last_error());
    f[0] = 0x2D;
    EXPECT_EQ(-1, unpack_bulk_ask(f, &b));
    EXPECT_EQ("ASK type mismatch: 0x2D", last_error());
}

TEST(BurstFrame, Dnak) {
    uint8_t f[11];
    size_t len = 0;
    dnak_frame d{BURST_TYPE_DNAK, 0x0123456789ABCDEFull, 3, 1, 2}, b{};
    ASSERT_EQ(0, serialize_dnak_frame(&d, f, &len));
    EXPECT_EQ(11u, len);
    // The 64-bit mask follows the type low byte first, then the round. The last byte has bulk in
    // bit 0 and heard above it: 1 + (2 << 1) = 5.
    EXPECT_EQ("23efcdab89674523010305", hex(f, 11));
    ASSERT_EQ(0, deserialize_dnak_frame(f, 11, &b));
    EXPECT_EQ(d.missing, b.missing);
    EXPECT_EQ(3, b.round);
    EXPECT_EQ(1, b.bulk);
    EXPECT_EQ(2, b.heard);
    // A bulk field of 2 would have set the heard bits; it is cut to its one bit.
    d.bulk = 2;
    d.heard = 0;
    ASSERT_EQ(0, serialize_dnak_frame(&d, f, &len));
    EXPECT_EQ(0, f[10]);
    EXPECT_EQ(-1, deserialize_dnak_frame(f, 10, &b));
    EXPECT_EQ("dNAK frame too short: 10 bytes", last_error());
    EXPECT_EQ(-1, deserialize_dnak_frame(nullptr, 11, &b));
    EXPECT_EQ("Invalid parameters for dNAK deserialization", last_error());
    EXPECT_EQ(-1, serialize_dnak_frame(&d, f, nullptr));
    EXPECT_EQ("Invalid parameters for dNAK serialization", last_error());
    f[0] = 0x22;
    EXPECT_EQ(-1, deserialize_dnak_frame(f, 11, &b));
    EXPECT_EQ("dNAK frame type mismatch: 0x22", last_error());
}

// Encodes a frame into its air block.
struct air {
    uint8_t b[23];
};
// Starts from a zeroed block, so a failed encode is reported and still returns defined bytes.
air encode(const uint8_t *frame) {
    air a{};
    EXPECT_EQ(0, announce_air_encode(frame, a.b));
    return a;
}
// Returns the frame as hex text, so a failed comparison prints both frames.
std::string decode(const air &a) {
    uint8_t f[11];
    EXPECT_EQ(0, announce_air_decode(a.b, 23, f));
    return hex(f, 11);
}

// Each rewrite is applied to an encoded block and the decoded result is compared with a frame
// packed afresh from the changed record. That covers the wanted bits, the untouched ones and the
// block's CRC together.
TEST(BurstFrame, AirBlockRewrites) {
    bulk_opener bo{BURST_TYPE_BULK_OPENER, 3, 1, {1, 2, 3, 4, 5, 6}, 0x5555, 0, 0, 2, 0};
    shortburst_opener so{BURST_TYPE_SB_OPENER, 0x6666, {6, 5, 4, 3, 2, 1}, 0, 4, 20};
    uint8_t f[11], expect[11];
    size_t len;

    // Marking carried changes only the carried bit, on all four openers.
    for (uint8_t type : {BURST_TYPE_BULK_OPENER, BURST_TYPE_BULK_RETX_OPENER}) {
        bo.type = type;
        // The previous pass left the flag at 1, and a frame that already has it would prove
        // nothing.
        bo.carried = 0;
        ASSERT_EQ(0, pack_bulk_opener(&bo, f, &len));
        air a = encode(f);
        ASSERT_EQ(0, announce_opener_mark_carried(a.b));
        bo.carried = 1;
        ASSERT_EQ(0, pack_bulk_opener(&bo, expect, &len));
        EXPECT_EQ(hex(expect, 11), decode(a));
    }
    for (uint8_t type : {BURST_TYPE_SB_OPENER, BURST_TYPE_SB_RETX_OPENER}) {
        so.type = type;
        so.carried = 0;
        ASSERT_EQ(0, pack_shortburst_opener(&so, f, &len));
        air a = encode(f);
        ASSERT_EQ(0, announce_opener_mark_carried(a.b));
        so.carried = 1;
        ASSERT_EQ(0, pack_shortburst_opener(&so, expect, &len));
        EXPECT_EQ(hex(expect, 11), decode(a));
    }
    // Reply slots on the two first-send openers.
    bo.type = BURST_TYPE_BULK_OPENER;
    ASSERT_EQ(0, pack_bulk_opener(&bo, f, &len));
    air a = encode(f);
    ASSERT_EQ(0, announce_opener_set_reply_slots(a.b, 9));
    bo.reply_slots = 9;
    ASSERT_EQ(0, pack_bulk_opener(&bo, expect, &len));
    EXPECT_EQ(hex(expect, 11), decode(a));
    // A count over 15 is refused before the block changes; the next line decodes the same frame as
    // before.
    EXPECT_EQ(-1, announce_opener_set_reply_slots(a.b, 16));
    EXPECT_EQ(hex(expect, 11), decode(a));
    so.type = BURST_TYPE_SB_OPENER;
    ASSERT_EQ(0, pack_shortburst_opener(&so, f, &len));
    a = encode(f);
    // Zero is a valid slot count and has to clear bits that were set: byte 9 goes from 0x14 to
    // 0x10.
    ASSERT_EQ(0, announce_opener_set_reply_slots(a.b, 0));
    so.reply_slots = 0;
    ASSERT_EQ(0, pack_shortburst_opener(&so, expect, &len));
    EXPECT_EQ(hex(expect, 11), decode(a));

    // Other kinds (a short-burst retransmit opener for the slots; a dNAK, a net frame) stay
    // byte-identical and return 0.
    so.type = BURST_TYPE_SB_RETX_OPENER;
    ASSERT_EQ(0, pack_shortburst_opener(&so, f, &len));
    const uint8_t others[][11] = {{0x23, 1, 2, 3}, {0x70, 9, 9, 9}};
    // The cast gives the list one element type; without it f would decay to a non-const pointer
    // and the list type could not be deduced.
    for (const uint8_t *frame : {static_cast<const uint8_t *>(f), others[0], others[1]}) {
        air before = encode(frame), after = before;
        ASSERT_EQ(0, announce_opener_set_reply_slots(after.b, 5));
        // The retransmit opener is left out here because it does have a carried flag, as the
        // second loop shows.
        if (frame[0] != BURST_TYPE_SB_RETX_OPENER) {
            ASSERT_EQ(0, announce_opener_mark_carried(after.b));
        }
        EXPECT_EQ(0, std::memcmp(before.b, after.b, 23));
    }
    // A block that fails its CRC is left as it was.
    air broken = encode(f);
    // Inverts bytes 0, 2, 4 and so on up to 22, which is 12 of the 23.
    for (int i = 0; i < 23; i += 2) broken.b[i] ^= 0xFF;
    air copy = broken;
    // A damaged block gives -1, while a sound block of another kind gives 0. A result of 0
    // therefore does not mean that the block was changed.
    EXPECT_EQ(-1, announce_opener_mark_carried(broken.b));
    EXPECT_EQ(-1, announce_opener_set_reply_slots(broken.b, 3));
    EXPECT_EQ(0, std::memcmp(copy.b, broken.b, 23));
}

}  // namespace

}  // namespace burst_frame_test
