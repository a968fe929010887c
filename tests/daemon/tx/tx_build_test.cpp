// The transmission builders: every air block decodes back to the frame meant, codes for the
// failures, and a failed build owns nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "daemon/frames/announce.h"
#include "daemon/frames/burst_frame.h"
#include "daemon/frames/callsign.h"
#include "common/payloads/crc16.h"
#include "daemon/frames/geo_address.h"
#include "daemon/frames/geo_frame.h"
#include "daemon/frames/msg_integrity.h"
#include "daemon/frames/presence_frame.h"
#include "daemon/tx/tx_build.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace tx_build_test {

namespace {

// The part of the token before the caret is the grid square, the hex digits after it are flags.
// The flags 7f come back as 0x78, so the low three bits are not kept.
const tx_sender kMe{.callsign = "DL1ABC", .token = "JO62qn^7f", .operator_present = 1};

// Bytes step by 7 modulo 256 and so repeat only after 256 bytes. Ten-byte slices of a short
// message therefore all differ, and a swapped or shifted frame shows up in the comparisons.
std::vector<uint8_t> message(size_t n) {
    std::vector<uint8_t> m(n);
    for (size_t i = 0; i < n; i++) m[i] = static_cast<uint8_t>(i * 7 + 3);
    return m;
}

// The 11-byte frame of an air block; fails the test when it does not decode.
std::vector<uint8_t> decoded(const uint8_t *air) {
    // A negative result means the block did not decode. EXPECT rather than ASSERT, because gtest's
    // ASSERT macros need a function returning void; the buffer is returned even after a failure,
    // so later checks may fail too.
    std::vector<uint8_t> f(ANNOUNCE_FRAME_LEN);
    EXPECT_GE(announce_air_decode(air, TX_AIR_LEN, f.data()), 0);
    return f;
}

// Checks that a block is the presence frame of kMe, with type as the only part that varies. The
// ASSERT inside leaves just this helper, so the calling test runs on after a failure.
void expect_identity(const uint8_t *air, uint8_t type = PRESENCE_TYPE_BEACON) {
    presence_frame p{};
    const auto f = decoded(air);
    ASSERT_EQ(unpack_presence_frame(f.data(), &p), 0);
    EXPECT_EQ(p.type, type);
    char call[16];
    callsign_decompress(p.sender, call, sizeof call);
    EXPECT_STREQ(call, "DL1ABC");
    EXPECT_EQ(p.caps, 0x78);
    EXPECT_EQ(p.operator_present, 1);
    EXPECT_EQ(p.grid_code, 10173709u);
}

TEST(TxBuild, PresenceTokens) {
    // The grid codes lie in consecutive ranges. JO is 9*18+14 = 176, so JO62 is square 17662 and
    // JO62qn is 17662*576 + 16*24+13 = 10173709. Four-letter codes start after those, at 18662400,
    // giving 18680062 for JO62; two-letter codes start 32400 later, giving 18694976 for JO. A
    // half-written square such as JO6 falls back to its field, and no grid at all gives 0x1FFFFFF.
    struct token_case {
        const char *token;
        uint32_t grid;
        uint8_t flags;
    } cases[] = {{"JO62qn^7f", 10173709, 0x78}, {"JO62", 18680062, 0},    {"JO", 18694976, 0},
                 {"JO6", 18694976, 0},          {"^10", 0x1FFFFFF, 0x10}, {"JO62qn^", 10173709, 0},
                 {"jo62QN", 10173709, 0},       {"", 0x1FFFFFF, 0}};
    for (const auto &c : cases) {
        EXPECT_EQ(tx_token_grid(c.token), c.grid) << c.token;
        EXPECT_EQ(tx_token_flags(c.token), c.flags) << c.token;
    }
    // A null token counts as an empty one: the no-grid code and no flags.
    EXPECT_EQ(tx_token_grid(nullptr), 0x1FFFFFFu);
    EXPECT_EQ(tx_token_flags(nullptr), 0);
}

// Builds a 95-byte message and puts it together again from the decoded frames. Each frame has one
// index byte and ten message bytes, so 95 bytes need ten frames, the last only half filled.
TEST(TxBuild, ShortBurstWithIdentityAndOpener) {
    const auto msg = message(95);
    tx_shortburst sb;
    ASSERT_EQ(tx_transmission_build_shortburst(&sb, &kMe, "G4XYZ", msg.data(), msg.size(), nullptr, nullptr),
              0);
    expect_identity(sb.identity_air);
    EXPECT_EQ(sb.frame_count, 10);
    EXPECT_EQ(sb.addressee_reserved, 0);
    uint8_t g4[6], me[6];
    callsign_compress("G4XYZ", g4);
    callsign_compress("DL1ABC", me);
    EXPECT_EQ(std::memcmp(sb.addressee, g4, 6), 0);
    // The CRC covers both compressed callsigns as well as the message, sender first. Swapping the
    // two addresses would change the arguments and break the match with the receiver's check.
    EXPECT_EQ(sb.crc, msg_integrity_crc(me, g4, msg.data(), msg.size()));
    shortburst_opener op{};
    auto f = decoded(sb.opener_air);
    ASSERT_EQ(unpack_shortburst_opener(f.data(), f.size(), &op), 0);
    EXPECT_EQ(op.length, 95);
    EXPECT_EQ(op.msg_crc, sb.crc);
    EXPECT_EQ(std::memcmp(op.dest, g4, 6), 0);
    std::vector<uint8_t> back;
    for (int i = 0; i < sb.frame_count; i++) {
        f = decoded(sb.frame_air[i]);
        // The first byte is 0x30 plus the frame's position, which fixes the order in which the
        // pieces are joined.
        EXPECT_EQ(f[0], 0x30 + i);
        back.insert(back.end(), f.begin() + 1, f.end());
    }
    // Ten frames give 100 bytes; the five bytes of fill in the last one are cut off before
    // comparing.
    back.resize(msg.size());
    EXPECT_EQ(back, msg);
}

// Pins the size limit at 160 bytes, which is 16 frames of ten, and the separate codes: -2 for too
// long, -1 for empty, -3 for a callsign that cannot be used, whether addressee or sender.
TEST(TxBuild, ShortBurstLimitsAndAddressees) {
    const auto big = message(161);
    tx_shortburst sb;
    EXPECT_EQ(tx_transmission_build_shortburst(&sb, &kMe, "G4XYZ", big.data(), 161, nullptr, nullptr), -2);
    EXPECT_EQ(tx_transmission_build_shortburst(&sb, &kMe, "G4XYZ", big.data(), 0, nullptr, nullptr), -1);
    EXPECT_EQ(tx_transmission_build_shortburst(&sb, &kMe, "not a call", big.data(), 10, nullptr, nullptr),
              -3);
    const tx_sender bad{.callsign = "??", .token = "", .operator_present = 0};
    EXPECT_EQ(tx_transmission_build_shortburst(&sb, &bad, "G4XYZ", big.data(), 10, nullptr, nullptr), -3);
    // A null addressee means a broadcast. The builder fills in a broadcast address itself and
    // marks it as reserved.
    ASSERT_EQ(tx_transmission_build_shortburst(&sb, &kMe, nullptr, big.data(), 160, nullptr, nullptr), 0);
    EXPECT_EQ(sb.addressee_reserved, 1);
    EXPECT_EQ(sb.frame_count, 16);
    EXPECT_TRUE(callsign_is_broadcast(sb.addressee));
    const uint16_t given = 0xBEEF;
    const geo_address area = geo_address_from_grid("JO62", 50);
    // A CRC passed in is used as it stands instead of being computed. An area changes the
    // broadcast address to 0CQQTH and adds a geo block, which must decode by itself.
    ASSERT_EQ(tx_transmission_build_shortburst(&sb, &kMe, nullptr, big.data(), 20, &given, &area), 0);
    EXPECT_EQ(sb.crc, given);
    EXPECT_EQ(sb.extra.geo_present, 1);
    char dest[16];
    callsign_decompress(sb.addressee, dest, sizeof dest);
    EXPECT_STREQ(dest, "0CQQTH");
    geo_area_frame g{};
    const auto f = decoded(sb.extra.geo_air);
    EXPECT_EQ(unpack_geo_area(f.data(), &g), 0);
}

// In the mask, bit n asks for the ten bytes at offset 10*n. 0b1010 sets bits 1 and 3, so the
// segments start at 10 and 30 and the repair is 20 bytes long.
TEST(TxBuild, ShortBurstRepairCarriesTheMissingSegments) {
    const auto msg = message(95);
    tx_shortburst sb;
    bulk_segment segs[32];
    uint32_t count = 0;
    ASSERT_EQ(tx_transmission_build_shortburst_retransmit(&sb, &kMe, "G4XYZ", msg.data(), msg.size(), nullptr,
                                                          0, 0b1010, nullptr, segs, &count),
              0);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(segs[0].offset, 10u);
    EXPECT_EQ(segs[1].offset, 30u);
    shortburst_opener op{};
    auto f = decoded(sb.opener_air);
    ASSERT_EQ(unpack_shortburst_retx_opener(f.data(), f.size(), &op), 0);
    EXPECT_EQ(op.length, 20);
    uint8_t g4[6], me[6];
    callsign_compress("G4XYZ", g4);
    callsign_compress("DL1ABC", me);
    // The expected repair is the missing pieces joined without gaps: bytes 10 to 19, then 30 to
    // 39. The opener's length and the CRC describe this stream, not the whole message.
    std::vector<uint8_t> stream(msg.begin() + 10, msg.begin() + 20);
    stream.insert(stream.end(), msg.begin() + 30, msg.begin() + 40);
    EXPECT_EQ(sb.crc, msg_integrity_crc(me, g4, stream.data(), stream.size()));
    ASSERT_EQ(sb.frame_count, 2);
    for (int i = 0; i < 2; i++) {
        f = decoded(sb.frame_air[i]);
        EXPECT_EQ(f[0], 0x30 + i) << "the repair's own index";
        EXPECT_EQ(std::vector<uint8_t>(f.begin() + 1, f.end()),
                  std::vector<uint8_t>(stream.begin() + 10 * i, stream.begin() + 10 * i + 10));
    }
    // An empty mask leaves nothing to send and is refused as a bad argument.
    EXPECT_EQ(tx_transmission_build_shortburst_retransmit(&sb, &kMe, "G4XYZ", msg.data(), msg.size(), nullptr,
                                                          0, 0, nullptr, segs, &count),
              -1);
}

// Long bursts take 161 to 640 bytes; shorter messages give -1 and longer ones -2. The chunk counts
// fit 160-byte chunks: 161 bytes need two and 640 fill four.
TEST(TxBuild, LongBurstChunks) {
    struct lb_case {
        size_t len;
        int rc;
        int chunks;
    } cases[] = {{160, -1, 0}, {161, 0, 2}, {640, 0, 4}, {641, -2, 0}};
    for (const auto &c : cases) {
        const auto msg = message(c.len);
        tx_longburst_chunks lb;
        ASSERT_EQ(tx_transmission_build_longburst(&lb, &kMe, "G4XYZ", msg.data(), msg.size(), nullptr), c.rc)
            << c.len;
        // After an expected refusal there is no manifest to decode.
        if (c.rc != 0) continue;
        EXPECT_EQ(lb.chunk_count, c.chunks);
        longburst_manifest m{};
        const auto f = decoded(lb.manifest_air);
        ASSERT_EQ(unpack_longburst_manifest(f.data(), f.size(), &m), 0);
        EXPECT_EQ(m.total_len, c.len);
        EXPECT_EQ(m.chunk_count, c.chunks);
        EXPECT_EQ(m.msg_crc, lb.crc);
        // The manifest carries the CRC of the whole message, so the first chunk's CRC must differ
        // from it.
        EXPECT_NE(lb.chunk[0].crc, lb.crc) << "each chunk carries its own CRC";
    }
}

// Follows a bulk transmission through its life: build, replan, copy, free. The payload is the
// message with its two CRC bytes in front, so 1500 bytes become 1502, and the opener must agree
// with the plan at each stage.
TEST(TxBuild, BulkPayloadPlanAndOpener) {
    const auto msg = message(1500);
    tx_transmission tx;
    ASSERT_EQ(tx_transmission_build_bulk(&tx, &kMe, "G4XYZ", msg.data(), msg.size(), 1, nullptr, nullptr), 0);
    expect_identity(tx.identity_air);
    ASSERT_EQ(tx.payload_len, msg.size() + 2);
    // The CRC is stored low byte first. The shift binds tighter than the OR, so no brackets are
    // needed.
    const uint16_t crc = static_cast<uint16_t>(tx.payload[0] | tx.payload[1] << 8);
    EXPECT_EQ(std::memcmp(tx.payload + 2, msg.data(), msg.size()), 0);
    bulk_opener op{};
    const auto f = decoded(tx.opener_air);
    ASSERT_EQ(unpack_bulk_opener(f.data(), f.size(), &op), 0);
    EXPECT_EQ(op.frame_count, tx.plan.frame_count);
    EXPECT_EQ(op.top_rung, 1);
    EXPECT_EQ(op.msg_crc, crc);
    EXPECT_GE(tx.plan.frame_count, 2);

    // Re-planned on the most robust rung: more frames, the opener follows.
    const uint16_t before = tx.plan.frame_count;
    // Replanning changes the plan in place, so the opener has to be decoded again; the one read
    // earlier holds the old frame count and rung.
    ASSERT_EQ(tx_transmission_replan_bulk(&tx, BULK_LAYOUT_FDM, 0), 0);
    EXPECT_GT(tx.plan.frame_count, before);
    const auto g = decoded(tx.opener_air);
    ASSERT_EQ(unpack_bulk_opener(g.data(), g.size(), &op), 0);
    EXPECT_EQ(op.frame_count, tx.plan.frame_count);
    EXPECT_EQ(op.top_rung, 0);

    tx_transmission copy;
    // The copy gets a payload buffer of its own, so the copy and the original must each be freed.
    ASSERT_EQ(tx_transmission_plan_copy(&tx, &copy), 0);
    EXPECT_NE(copy.payload, tx.payload);
    EXPECT_EQ(std::memcmp(copy.payload, tx.payload, tx.payload_len), 0);
    tx_transmission_free(&copy);
    tx_transmission_free(&tx);
    // Freeing also clears the pointer, and a replan without a payload is then refused with -1.
    EXPECT_EQ(tx.payload, nullptr);
    EXPECT_EQ(tx_transmission_replan_bulk(&tx, BULK_LAYOUT_FDM, 0), -1);
}

// Covers three causes with three codes: too much data -2, a top rung of 3 -1, a bad addressee -3.
// Payload is null after each, so the caller has nothing to free on failure.
TEST(TxBuild, BulkFailuresOwnNothing) {
    const auto huge = message(200000);
    tx_transmission tx;
    EXPECT_EQ(tx_transmission_build_bulk(&tx, &kMe, "G4XYZ", huge.data(), huge.size(), 2, nullptr, nullptr),
              -2);
    EXPECT_EQ(tx.payload, nullptr);
    EXPECT_EQ(tx_transmission_build_bulk(&tx, &kMe, "G4XYZ", huge.data(), 100, 3, nullptr, nullptr), -1);
    EXPECT_EQ(tx.payload, nullptr);
    EXPECT_EQ(tx_transmission_build_bulk(&tx, &kMe, "bad call!", huge.data(), 100, 0, nullptr, nullptr), -3);
    EXPECT_EQ(tx.payload, nullptr);
}

// Same addressing rule as for short bursts, but read from the opener's destination, as a receiver
// would see it.
TEST(TxBuild, BroadcastAndGeoBulk) {
    const auto msg = message(300);
    tx_transmission tx;
    const geo_address area = geo_address_from_grid("JO62", 50);
    ASSERT_EQ(tx_transmission_build_bulk(&tx, &kMe, nullptr, msg.data(), msg.size(), 0, nullptr, &area), 0);
    EXPECT_EQ(tx.addressee_reserved, 1);
    EXPECT_EQ(tx.extra.geo_present, 1);
    bulk_opener op{};
    const auto f = decoded(tx.opener_air);
    ASSERT_EQ(unpack_bulk_opener(f.data(), f.size(), &op), 0);
    char dest[16];
    callsign_decompress(op.dest, dest, sizeof dest);
    EXPECT_STREQ(dest, "0CQQTH");
    tx_transmission_free(&tx);
}

// Repairs of a bulk message are built from the message and top rung again, not from the first
// transmission. The plan must come out the same both times, or the mask would name other frames.
TEST(TxBuild, BulkRetransmissions) {
    const auto msg = message(3000);
    tx_transmission whole;
    ASSERT_EQ(tx_transmission_build_bulk(&whole, &kMe, "G4XYZ", msg.data(), msg.size(), 2, nullptr, nullptr),
              0);
    ASSERT_GE(whole.plan.frame_count, 2);
    const uint16_t crc = static_cast<uint16_t>(whole.payload[0] | whole.payload[1] << 8);
    bulk_segment segs[BULK_MAX_ITEMS];
    uint16_t count = 0;
    int32_t rung = -1;
    tx_transmission tx;
    ASSERT_EQ(tx_transmission_build_bulk_retransmit(&tx, &kMe, "G4XYZ", msg.data(), msg.size(), nullptr, 0, 2,
                                                    0b10, false, false, nullptr, segs, &count, &rung),
              0);
    // Mask 0b10 asks for frame 1, and its repair must go out on a lower, more robust rung than the
    // first time.
    EXPECT_LT(rung, whole.plan.frames[1].rung);
    ASSERT_GE(count, 1);
    uint32_t total = 0;
    for (uint16_t i = 0; i < count; i++) {
        // Segment offsets count from the start of the whole payload, including its two CRC bytes,
        // not from the start of the message. The repair's payload is those segments back to back.
        EXPECT_EQ(std::memcmp(tx.payload + total, whole.payload + segs[i].offset, segs[i].len), 0);
        total += segs[i].len;
    }
    EXPECT_EQ(tx.payload_len, total);
    bulk_opener op{};
    auto f = decoded(tx.opener_air);
    ASSERT_EQ(unpack_bulk_retx_opener(f.data(), f.size(), &op), 0);
    // Unlike a short burst repair, this opener keeps the CRC of the whole message.
    EXPECT_EQ(op.msg_crc, crc);
    EXPECT_EQ(op.top_rung, rung);
    tx_transmission_free(&tx);

    // Wholly on rung 0 already.
    tx_transmission robust;
    ASSERT_EQ(tx_transmission_build_bulk(&robust, &kMe, "G4XYZ", msg.data(), msg.size(), 0, nullptr, nullptr),
              0);
    // There is no rung below 0 to step down to, so this gives -5. With the second flag set to
    // true, the same request is built and stays on rung 0.
    EXPECT_EQ(tx_transmission_build_bulk_retransmit(&tx, &kMe, "G4XYZ", msg.data(), msg.size(), nullptr, 0, 0,
                                                    0b1, false, false, nullptr, segs, &count, &rung),
              -5);
    EXPECT_EQ(tx.payload, nullptr);
    EXPECT_EQ(tx_transmission_build_bulk_retransmit(&tx, &kMe, "G4XYZ", msg.data(), msg.size(), nullptr, 0, 0,
                                                    0b1, false, true, nullptr, segs, &count, &rung),
              0);
    EXPECT_EQ(rung, 0);
    tx_transmission_free(&tx);
    tx_transmission_free(&robust);
    tx_transmission_free(&whole);
}

TEST(TxBuild, BroadcastRepairNamesTheMissingFrames) {
    const auto msg = message(3000);
    bulk_segment segs[BULK_MAX_ITEMS];
    uint16_t count = 0;
    int32_t rung = -1;
    tx_transmission tx;
    // With no single addressee, the opener is the extended kind and carries the mask itself: 0b101
    // for frames 0 and 2.
    ASSERT_EQ(tx_transmission_build_bulk_retransmit(&tx, &kMe, nullptr, msg.data(), msg.size(), nullptr, 0, 2,
                                                    0b101, false, true, nullptr, segs, &count, &rung),
              0);
    bulk_opener op{};
    const auto f = decoded(tx.opener_air);
    ASSERT_EQ(unpack_bulk_retx_opener(f.data(), f.size(), &op), 0);
    EXPECT_EQ(op.extended, 1);
    EXPECT_EQ(op.mask, 0b101u);
    tx_transmission_free(&tx);
    // Bit 48 makes the whole request fail, although bit 0 names a real frame; the valid part is
    // not sent alone. The ull suffix is needed because the shift would overflow an int.
    EXPECT_EQ(
        tx_transmission_build_bulk_retransmit(&tx, &kMe, nullptr, msg.data(), msg.size(), nullptr, 0, 2,
                                              0b1 | 1ull << 48, false, true, nullptr, segs, &count, &rung),
        -1);
    EXPECT_EQ(tx.payload, nullptr);
    EXPECT_EQ(tx_transmission_build_bulk_retransmit(&tx, &kMe, nullptr, msg.data(), msg.size(), nullptr, 0, 2,
                                                    0, false, true, nullptr, segs, &count, &rung),
              -1);
}

// Covers the short control transmissions. A reply is built first, and a beacon or a clear-to-send
// frame can then be put in its identity block, so the front calls need an already built reply.
TEST(TxBuild, RepliesAsksAndGrants) {
    tx_announce r;
    ASSERT_EQ(tx_transmission_build_reply_ex(&r, &kMe, true, 0, 0, 0, 0xCAFE, 5), 0);
    EXPECT_EQ(r.no_identity, 1);
    EXPECT_EQ(r.ack, 1);
    const uint8_t zero[TX_AIR_LEN] = {};
    // With no_identity set, the identity block stays all zero until a front is added.
    EXPECT_EQ(std::memcmp(r.identity_air, zero, TX_AIR_LEN), 0);
    presence_ack a{};
    auto f = decoded(r.announce_air);
    ASSERT_EQ(unpack_presence_ack(f.data(), &a), 0);
    EXPECT_EQ(a.msg_crc, 0xCAFE);
    // Five chunks left are reported as 3, so the count is capped rather than cut to its low bits,
    // which would give 1.
    EXPECT_EQ(a.chunks_left, 3);
    ASSERT_EQ(tx_transmission_reply_front_beacon(&kMe, &r), 0);
    EXPECT_EQ(r.no_identity, 0);
    expect_identity(r.identity_air);

    uint8_t peer[6];
    callsign_compress("G4XYZ", peer);
    // The low two bits of 0b011 come back as the separate bulk and heard fields.
    ASSERT_EQ(tx_transmission_build_reply(&r, &kMe, false, 0x0F0F, 2, 0b011, 0), 0);
    EXPECT_EQ(r.no_identity, 0);
    dnak_frame d{};
    f = decoded(r.announce_air);
    ASSERT_EQ(deserialize_dnak_frame(f.data(), f.size(), &d), 0);
    EXPECT_EQ(d.missing, 0x0F0Fu);
    EXPECT_EQ(d.round, 2);
    EXPECT_EQ(d.bulk, 1);
    EXPECT_EQ(d.heard, 1);
    ASSERT_EQ(tx_transmission_reply_front_cts(&kMe, peer, 4, 0, 2, &r), 0);
    presence_cts c{};
    f = decoded(r.identity_air);
    ASSERT_EQ(unpack_presence_cts(f.data(), &c), 0);
    EXPECT_EQ(c.frames, 4);
    // The addressee is named by the CRC-16 of its six compressed callsign bytes, not by the
    // callsign; the request-to-send below does the same.
    EXPECT_EQ(c.to_id, crc16(peer, 6));
    EXPECT_EQ(tx_transmission_reply_front_cts(&kMe, peer, 0, 0, 2, &r), -1);

    tx_announce ask;
    const uint8_t probe[TX_AIR_LEN] = {1, 2, 3};
    ASSERT_EQ(tx_transmission_build_ask(&ask, &kMe, peer, 0x1234, 5, 1, probe), 0);
    bulk_ask k{};
    f = decoded(ask.announce_air);
    ASSERT_EQ(unpack_bulk_ask(f.data(), &k), 0);
    EXPECT_EQ(k.frames, 5);
    EXPECT_EQ(k.unit, 1);
    EXPECT_EQ(ask.extra_present, 1);
    // A count of 64 frames is refused here, while 5 was accepted above.
    EXPECT_EQ(tx_transmission_build_ask(&ask, &kMe, peer, 0x1234, 64, 1, nullptr), -1);

    tx_announce rts;
    ASSERT_EQ(tx_transmission_build_rts(&rts, &kMe, peer, 12, 0), 0);
    presence_rts q{};
    f = decoded(rts.announce_air);
    ASSERT_EQ(unpack_presence_rts(f.data(), &q), 0);
    EXPECT_EQ(q.to_id, crc16(peer, 6));
    EXPECT_EQ(q.frames, 12);
    EXPECT_EQ(rts.no_identity, 1);
    EXPECT_EQ(tx_transmission_build_rts(&rts, &kMe, peer, 0, 0), -1);
    tx_announce cts;
    // Only the last argument differs between these two calls: 3 is refused and 2 accepted.
    EXPECT_EQ(tx_transmission_build_cts(&cts, &kMe, peer, 3, 0, 2, 3), -1);
    EXPECT_EQ(tx_transmission_build_cts(&cts, &kMe, peer, 3, 0, 2, 2), 0);
}

TEST(TxBuild, BeaconsChainsAndHellos) {
    tx_beacon b;
    // Kind 1 turns the beacon into a reply, which shows in the frame's type; kind 2 is out of
    // range.
    ASSERT_EQ(tx_transmission_build_presence_beacon(&b, &kMe, 1), 0);
    EXPECT_EQ(b.kind, 1);
    expect_identity(b.air, PRESENCE_TYPE_BEACON_REPLY);
    EXPECT_EQ(tx_transmission_build_presence_beacon(&b, &kMe, 2), -1);

    uint8_t frames[3][11] = {};
    for (int i = 0; i < 3; i++) {
        frames[i][0] = 0x20;
        frames[i][1] = static_cast<uint8_t>(i);
    }
    // A lone announce must not be a presence frame: first byte 0x20 is accepted, 0x02 refused.
    ASSERT_EQ(tx_transmission_build_lone_announce(&b, frames[2]), 0);
    EXPECT_EQ(decoded(b.air), std::vector<uint8_t>(frames[2], frames[2] + 11));
    uint8_t presence[11] = {0x02};
    EXPECT_EQ(tx_transmission_build_lone_announce(&b, presence), -1);

    tx_chain chain;
    ASSERT_EQ(tx_transmission_build_emerg_chain(&chain, &kMe, frames, 3), 0);
    EXPECT_EQ(chain.count, 3);
    expect_identity(chain.identity_air);
    EXPECT_EQ(decoded(chain.frame_air[1]), std::vector<uint8_t>(frames[1], frames[1] + 11));
    // The array has only three rows, so a count of 16 must be refused before any frame is read.
    EXPECT_EQ(tx_transmission_build_emerg_chain(&chain, &kMe, frames, 16), -1);

    uint8_t hellos[4][11];
    for (int i = 0; i < 4; i++) ASSERT_EQ(pack_hello("G4XYZ", true, false, i, 10, hellos[i]), 0);
    uint8_t blocks[TX_MAX_HELLOS][TX_AIR_LEN];
    // Starts at 9 so that the check below proves the call wrote the count.
    uint8_t count = 9;
    // Four hellos are offered but three encoded; the first three are kept in order and the surplus
    // is dropped without an error. A negative number gives 0.
    EXPECT_EQ(tx_hellos_encode(hellos, 4, blocks, &count), 3);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(decoded(blocks[2]), std::vector<uint8_t>(hellos[2], hellos[2] + 11));
    EXPECT_EQ(tx_hellos_encode(hellos, -1, blocks, &count), 0);

    tx_announce ctl;
    ASSERT_EQ(tx_transmission_build_control_announce(&ctl, &kMe, frames[0]), 0);
    expect_identity(ctl.identity_air);
}

}  // namespace

}  // namespace tx_build_test
