// Relay and mail announce frames: byte layouts, round trips, one-bit flags and type refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/log.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/relay_frame.h"
#include "tests/support/test_bytes.h"
#include "tests/support/test_log.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace relay_frame_test {

namespace {

// Frames are 11 bytes, so a check compares 22 hex digits and covers the unused tail bytes as well.
std::string hex(const uint8_t *b, size_t n = 11) { return test_hex(b, n); }

// Six different bytes, so a shifted or swapped copy shows up in the hex. The packers copy them
// unchanged and do not need a real callsign.
const uint8_t k_call[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};

TEST(RelayFrame, Layouts) {
    uint8_t f[11];
    // Records are filled by position, so these lists depend on the field order of the structs.
    // Multi-byte numbers go out low byte first: 0xABCD appears as cdab. The flags add up to 0x01 +
    // 0x02 + 0x08 = 0x0b, with clear_mail (0x04) off.
    relay_request rq{RELAY_TYPE_REQUEST, {}, 0xABCD, 1, 1, 0, 1};
    std::memcpy(rq.dest, k_call, 6);
    ASSERT_EQ(0, pack_relay_request(&rq, f));
    EXPECT_EQ("10112233445566cdab0b00", hex(f));  // want_fwd, mail_ok, for_held

    // The signal report is one signed byte: -7 is sent as 256 - 7 = 0xf9.
    relay_offer of{RELAY_TYPE_OFFER, 0x0102, -7, 1, 0, 0x1234, 0xDEADBEEF};
    ASSERT_EQ(0, pack_relay_offer(&of, f));
    EXPECT_EQ("110201f9013412efbeadde", hex(f));
    of.need_body = 1;  // no body held: length and fingerprint are not sent
    ASSERT_EQ(0, pack_relay_offer(&of, f));
    // The record and the buffer both still hold the earlier length and fingerprint, so the six
    // zero bytes prove that the packer clears them itself.
    EXPECT_EQ(
        "110201f9030000000000"
        "00",
        hex(f));

    // The probe value 3 is cut to its lowest bit and sent as 01.
    relay_for rf{RELAY_TYPE_FOR, {}, 0x0A0B, 3};
    std::memcpy(rf.dest, k_call, 6);
    ASSERT_EQ(0, pack_relay_for(&rf, f));
    EXPECT_EQ("131122334455660b0a0100", hex(f));

    relay_result rr{RELAY_TYPE_RESULT, 0x0102, 5};
    ASSERT_EQ(0, pack_relay_result(&rr, f));
    EXPECT_EQ("1402010500000000000000", hex(f));

    mail_qry mq{MAIL_TYPE_QUERY, 0x01020304, 1};
    ASSERT_EQ(0, pack_mail_qry(&mq, f));
    EXPECT_EQ("1904030201010000000000", hex(f));

    // Here the final 3 goes out whole, since this field is a full byte and not a flag.
    mail_taken mt{MAIL_TYPE_TAKEN, {}, 0xFFEE, 3};
    std::memcpy(mt.courier, k_call, 6);
    ASSERT_EQ(0, pack_mail_taken(&mt, f));
    EXPECT_EQ("18112233445566eeff0300", hex(f));
}

TEST(RelayFrame, FlagsAreOneBitEach) {
    // A flag value of 2 must not spill into its neighbour's bit.
    uint8_t f[11];
    // Each flag keeps only its lowest bit, so 2 counts as off. Unmasked, a want_fwd of 2 would
    // land on 0x02, the bit of mail_ok.
    relay_request rq{RELAY_TYPE_REQUEST, {}, 0, 2, 2, 2, 2};
    ASSERT_EQ(0, pack_relay_request(&rq, f));
    EXPECT_EQ(0, f[9]);
    rq = {RELAY_TYPE_REQUEST, {}, 0, 0, 0, 1, 0};
    ASSERT_EQ(0, pack_relay_request(&rq, f));
    EXPECT_EQ(0x04, f[9]);
    relay_request back{};
    ASSERT_EQ(0, unpack_relay_request(f, &back));
    EXPECT_EQ(1, back.clear_mail);
    EXPECT_EQ(0, back.want_fwd + back.mail_ok + back.for_held);
}

TEST(RelayFrame, RoundTrips) {
    uint8_t f[11];
    {
        // need_body is 0 here; otherwise the length and fingerprint would come back as 0.
        relay_offer in{RELAY_TYPE_OFFER, 0x5A5A, 12, 1, 0, 999, 0x01020304}, out{};
        ASSERT_EQ(0, pack_relay_offer(&in, f));
        ASSERT_EQ(0, unpack_relay_offer(f, &out));
        EXPECT_EQ(in.msg_crc, out.msg_crc);
        EXPECT_EQ(in.snr_to_dest_db, out.snr_to_dest_db);
        EXPECT_EQ(1, out.offer);
        EXPECT_EQ(999, out.body_len);
        EXPECT_EQ(0x01020304u, out.body_fp);
    }
    {
        relay_select in{RELAY_TYPE_SELECT, {}, 0x7777}, out{};
        std::memcpy(in.relay, k_call, 6);
        ASSERT_EQ(0, pack_relay_select(&in, f));
        ASSERT_EQ(0, unpack_relay_select(f, &out));
        EXPECT_EQ(0, std::memcmp(out.relay, k_call, 6));
        EXPECT_EQ(0x7777, out.msg_crc);
    }
    {
        relay_handoff in{RELAY_TYPE_HANDOFF, {}, 0x1111}, out{};
        std::memcpy(in.to, k_call, 6);
        ASSERT_EQ(0, pack_relay_handoff(&in, f));
        ASSERT_EQ(0, unpack_relay_handoff(f, &out));
        EXPECT_EQ(0x1C, out.type);
        EXPECT_EQ(0x1111, out.msg_crc);
    }
    {
        relay_for in{RELAY_TYPE_FOR, {}, 0x2222, 1}, out{};
        ASSERT_EQ(0, pack_relay_for(&in, f));
        // Byte 9 becomes 0xFF, yet the probe must still read as 1, so the upper seven bits do not
        // disturb it.
        f[9] |= 0xFE;  // only bit 0 is read
        ASSERT_EQ(0, unpack_relay_for(f, &out));
        EXPECT_EQ(1, out.probe);
    }
    {
        // This frame has no struct: packing and unpacking both work on the 11 raw bytes and must
        // carry them through unchanged.
        const uint8_t avail[11] = {MAIL_TYPE_AVAIL, 1, 2, 3, 4, 5, 6, 200, 0x34, 0x12, 3};
        uint8_t out[11];
        ASSERT_EQ(0, pack_mail_avail(avail, f));
        ASSERT_EQ(0, unpack_mail_avail(f, out));
        EXPECT_EQ(0, std::memcmp(avail, out, 11));
    }
}

TEST(RelayFrame, TypeMismatchLogsWantedSubtype) {
    // The low half of the type byte is the subtype. 0x1A has subtype 0xA, which none of the three
    // unpackers below accepts, and each names the one it wanted in the log.
    const uint8_t f[11] = {0x1A};
    uint8_t out[11] = {0x77};
    EXPECT_EQ(-1, unpack_mail_get(f, out));
    // Starts at a value that is no category, so the check below passes only if the log helper
    // filled it in.
    int cat = -1;
    EXPECT_EQ("RELAY type mismatch: 0x1A (want sub 0xB)", test_log_take(LOG_ERROR, &cat));
    EXPECT_EQ(LOG_CAT_GENERAL, cat);
    EXPECT_EQ(0x77, out[0]);  // nothing written
    relay_request rq{};
    EXPECT_EQ(-1, unpack_relay_request(f, &rq));
    EXPECT_EQ("RELAY type mismatch: 0x1A (want sub 0x0)", test_log_take(LOG_ERROR));
    relay_handoff rh{};
    EXPECT_EQ(-1, unpack_relay_handoff(f, &rh));
    EXPECT_EQ("RELAY type mismatch: 0x1A (want sub 0xC)", test_log_take(LOG_ERROR));
    // A null record or frame gives -1 instead of a crash.
    EXPECT_EQ(-1, pack_relay_request(nullptr, out));
    EXPECT_EQ(-1, unpack_mail_qry(nullptr, nullptr));
}

}  // namespace

}  // namespace relay_frame_test
