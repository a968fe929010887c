// The companion radio's wire: encoders against hex fixtures and their range checks, the decoder's
// length rules per code, the deframer's resynchronisation and staleness, and the helpers.
#include "daemon/meshcore/mc_proto.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/test_bytes.h"

namespace {

using bytes = std::vector<uint8_t>;

std::string hex(const uint8_t *p, size_t n) { return test_hex(p, n); }

// Builds a payload of exactly len bytes: the head goes in front, the rest stays zero, and a head
// longer than len is cut. This lets a length rule be tried one byte either side of its limit with
// the same leading bytes.
bytes payload(std::initializer_list<int> head, size_t len) {
    bytes p(len, 0);
    size_t i = 0;
    for (int b : head)
        if (i < len) p[i++] = uint8_t(b);
    return p;
}

TEST(McEncode, FramesMatchTheirFixtures) {
    // The first seven bytes are non-zero so that a fixture shows how much of the key is sent:
    // direct text carries six (a1 to a6), while reset path goes on to a7 and carries 32, giving 3
    // + 1 + 32 = 36 bytes.
    const uint8_t key32[32] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};
    const uint8_t key16[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const uint8_t hi[] = {'h', 'i'};
    uint8_t out[MC_FRAME_MAX];
    // Each encoder against its fixture (the frame's leading bytes) and its length.
    struct enc {
        const char *what;
        // Stored as a callable, not a result, because the rows share one buffer: the encoder has
        // to run just before its frame is compared, or out would hold the last row's frame.
        std::function<size_t()> make;
        // Hex of the frame from its first byte. It may contain spaces for reading and may stop
        // before the frame ends.
        std::string want;
        // Size of the whole frame, header included. It also pins the optional parts: set radio
        // takes 14 bytes with repeat -1, which leaves the repeat byte out, and 15 with repeat 0,
        // which sends it.
        size_t len;
    } encs[] = {
        {"app start", [&] { return mc_enc_app_start(out, sizeof out, "zevra"); }, "3c0d0001032020202020207a65767261", 16},
        {"app start without name", [&] { return mc_enc_app_start(out, sizeof out, nullptr); }, "3c080001032020202020 20", 11},
        {"device query", [&] { return mc_enc_device_query(out, sizeof out); }, "3c02001603", 5},
        {"set time", [&] { return mc_enc_set_device_time(out, sizeof out, 0x01020304); }, "3c05000604030201", 8},
        {"sync next", [&] { return mc_enc_sync_next(out, sizeof out); }, "3c01000a", 4},
        {"get channel", [&] { return mc_enc_get_channel(out, sizeof out, 7); }, "3c02001f07", 5},
        {"set channel", [&] { return mc_enc_set_channel(out, sizeof out, 2, "#test", key16); },
         "3c3200200223746573740000000000000000000000000000000000000000000000000000000102030405060708090a0b0c0d0e0f10", 53},
        {"channel text", [&] { return mc_enc_channel_text(out, sizeof out, 1, 0x10, hi, 2); }, "3c0900030001100000006869", 12},
        {"direct text", [&] { return mc_enc_direct_text(out, sizeof out, 2, 0x10, key32, hi, 2); },
         "3c0f0002000210000000a1a2a3a4a5a66869", 18},
        {"reset path", [&] { return mc_enc_reset_path(out, sizeof out, key32); }, "3c21000da1a2a3a4a5a6a7", 36},
        {"contacts", [&] { return mc_enc_get_contacts(out, sizeof out, 0); }, "3c010004", 4},
        {"contacts since", [&] { return mc_enc_get_contacts(out, sizeof out, 5); }, "3c05000405000000", 8},
        {"battery", [&] { return mc_enc_get_batt_and_storage(out, sizeof out); }, "3c010014", 4},
        {"stats", [&] { return mc_enc_get_stats(out, sizeof out, 2); }, "3c02003802", 5},
        {"set name", [&] { return mc_enc_set_name(out, sizeof out, "N0CALL"); }, "3c0700084e3043414c4c", 10},
        {"set radio", [&] { return mc_enc_set_radio(out, sizeof out, 869525, 250000, 11, 5, -1); },
         "3c0b000b95440d0090d003000b05", 14},
        {"set radio repeat", [&] { return mc_enc_set_radio(out, sizeof out, 869525, 250000, 11, 5, 0); },
         "3c0c000b95440d0090d003000b0500", 15},
        {"tx power", [&] { return mc_enc_set_tx_power(out, sizeof out, -9, 22); }, "3c02000cf7", 5},
        {"position", [&] { return mc_enc_set_position(out, sizeof out, -1, 2); }, "3c09000effffffff02000000", 12},
        {"set other", [&] { return mc_enc_set_other(out, sizeof out, 1, 2, 3, 4); }, "3c05002601020304", 8},
        {"advert", [&] { return mc_enc_send_advert(out, sizeof out, true); }, "3c02000701", 5},
        {"reboot", [&] { return mc_enc_reboot(out, sizeof out); }, "3c0700137265626f6f74", 10},
        {"channel data", [&] { return mc_enc_channel_data(out, sizeof out, 3, 0x1234, hi, 2); }, "3c07003e03ff34126869", 10},
    };
    for (const enc &e : encs) {
        std::string want = e.want;
        // Spaces have to go before the comparison, since both the text and the byte count taken
        // from want.size() / 2 would otherwise be wrong.
        want.erase(std::remove(want.begin(), want.end(), ' '), want.end());
        const size_t n = e.make();
        ASSERT_EQ(n, e.len) << e.what;
        // Compares as many bytes as the fixture gives: for reset path that is 11 of the 36, the
        // length check above covering the rest.
        EXPECT_EQ(hex(out, std::min(n, want.size() / 2)), want) << e.what;
        // Bytes 1 and 2 hold the payload length, low byte first, without the three header bytes.
        // For set channel they are 32 00, so 50 + 3 = 53.
        EXPECT_EQ(size_t(out[1] | out[2] << 8) + 3, n) << e.what;
    }
}

// Pairs a value at a limit with the one just past it where both matter. The encoders signal
// refusal by returning 0, and the frame's contents are not looked at here.
TEST(McEncode, RefusesValuesOutOfRange) {
    // The encoders want room for the largest frame, not just for the one being made: the short
    // buffer row is refused at MC_FRAME_MAX - 1 although a contacts frame without a since time
    // takes 4 bytes.
    uint8_t out[MC_FRAME_MAX];
    const uint8_t key[32] = {1};
    const std::string long_text(161, 'a'), max_text(160, 'a');
    // The zero sits in the middle and the length is passed as 3, so the refusal must come from
    // looking at the bytes, not from a string ending early.
    const uint8_t with_zero[] = {'a', 0, 'b'};
    const auto *lt = reinterpret_cast<const uint8_t *>(long_text.data());
    const auto *mt = reinterpret_cast<const uint8_t *>(max_text.data());
    struct row {
        const char *what;
        // Filled while the table is built, so the calls have already run in row order before the
        // loop starts; overwriting out between them does no harm because just the returned size is
        // kept.
        size_t got;
        // The app name limit follows from the payload limit: code, version byte and six spaces
        // take 8 bytes, so 168 characters fill 176 and 169 would need 177. Channel data has a
        // tighter limit of its own: 166 bytes are refused though 5 + 166 = 171 would fit.
        bool accepted;
    } rows[] = {
        {"channel text 160", mc_enc_channel_text(out, sizeof out, 0, 1, mt, 160), true},
        {"channel text 161", mc_enc_channel_text(out, sizeof out, 0, 1, lt, 161), false},
        {"channel text empty", mc_enc_channel_text(out, sizeof out, 0, 1, mt, 0), false},
        {"channel text zero byte", mc_enc_channel_text(out, sizeof out, 0, 1, with_zero, 3), false},
        {"direct text attempt 3", mc_enc_direct_text(out, sizeof out, 3, 1, key, mt, 160), true},
        {"direct text attempt 4", mc_enc_direct_text(out, sizeof out, 4, 1, key, mt, 10), false},
        {"direct text 161", mc_enc_direct_text(out, sizeof out, 0, 1, key, lt, 161), false},
        {"name empty", mc_enc_set_name(out, sizeof out, ""), false},
        {"name 31", mc_enc_set_name(out, sizeof out, std::string(31, 'n').c_str()), true},
        {"name 32", mc_enc_set_name(out, sizeof out, std::string(32, 'n').c_str()), false},
        {"name tab", mc_enc_set_name(out, sizeof out, "a\tb"), false},
        {"name DEL", mc_enc_set_name(out, sizeof out, "a\x7f"), false},
        {"radio sf 13", mc_enc_set_radio(out, sizeof out, 869525, 250000, 13, 5, -1), false},
        {"radio cr 4", mc_enc_set_radio(out, sizeof out, 869525, 250000, 11, 4, -1), false},
        {"radio low freq", mc_enc_set_radio(out, sizeof out, 149999, 250000, 11, 5, -1), false},
        {"radio wide", mc_enc_set_radio(out, sizeof out, 869525, 500001, 11, 5, -1), false},
        {"power -10", mc_enc_set_tx_power(out, sizeof out, -10, 22), false},
        {"power over max", mc_enc_set_tx_power(out, sizeof out, 23, 22), false},
        {"power at max", mc_enc_set_tx_power(out, sizeof out, 22, 22), true},
        {"latitude", mc_enc_set_position(out, sizeof out, 90000001, 0), false},
        {"longitude", mc_enc_set_position(out, sizeof out, 0, -180000001), false},
        {"stats type 3", mc_enc_get_stats(out, sizeof out, 3), false},
        {"channel name 32", mc_enc_set_channel(out, sizeof out, 0, std::string(32, 'c').c_str(), key), false},
        {"channel without key", mc_enc_set_channel(out, sizeof out, 0, "x", nullptr), false},
        {"data type 0", mc_enc_channel_data(out, sizeof out, 0, 0, key, 1), false},
        {"data 166", mc_enc_channel_data(out, sizeof out, 0, 1, lt, 166), false},
        {"app name 169", mc_enc_app_start(out, sizeof out, std::string(169, 'z').c_str()), false},
        {"app name 168", mc_enc_app_start(out, sizeof out, std::string(168, 'z').c_str()), true},
        {"short buffer", mc_enc_get_contacts(out, MC_FRAME_MAX - 1, 0), false},
    };
    for (const row &r : rows) EXPECT_EQ(r.got != 0, r.accepted) << r.what;
}

// A known code with too few bytes is refused, but a code the decoder does not know is still
// reported, as an unknown response (0x7F) or an unknown push (0x99), so a caller can tell the two
// cases apart.
TEST(McDecode, LengthRulesPerCode) {
    struct row {
        const char *what;
        // Starts at the code byte, without the frame header. Signed direct text shows how a
        // minimum arises: code 1, prefix 6, path 1, type 1, time 4 and signature 4 make 17; the
        // new form has three more bytes after the code, so 20.
        bytes p;
        uint32_t kind;  // 0: refused
    } rows[] = {
        {"empty", {}, 0},
        {"177 bytes", payload({0x00}, 177), 0},
        {"ok", {0x00}, MC_OK},
        {"error without code", {0x01}, MC_ERROR},
        {"self info 57", payload({0x05}, 57), 0},
        {"self info 58", payload({0x05}, 58), MC_SELF_INFO},
        {"contact 147", payload({0x03}, 147), 0},
        {"contact 148", payload({0x03}, 148), MC_CONTACT},
        {"device info 3", payload({0x0D}, 3), 0},
        {"device info 4", payload({0x0D, 9, 175, 8}, 4), MC_DEVICE_INFO},
        {"old direct signed 16", payload({0x07, 1, 2, 3, 4, 5, 6, 0, 2}, 16), 0},
        {"old direct signed 17", payload({0x07, 1, 2, 3, 4, 5, 6, 0, 2}, 17), MC_CONTACT_TEXT},
        {"new direct signed 19", payload({0x10, 0, 0, 0, 1, 2, 3, 4, 5, 6, 0, 2}, 19), 0},
        {"new direct signed 20", payload({0x10, 0, 0, 0, 1, 2, 3, 4, 5, 6, 0, 2}, 20), MC_CONTACT_TEXT},
        {"channel data length agrees", payload({0x1B, 0, 0, 0, 1, 0, 1, 0, 2}, 11), MC_CHANNEL_DATA},
        {"channel data length disagrees", payload({0x1B, 0, 0, 0, 1, 0, 1, 0, 3}, 11), 0},
        {"stats type 3", payload({0x18, 3}, 40), MC_UNKNOWN_RESPONSE},
        {"stats type 1 of 13", payload({0x18, 1}, 13), 0},
        {"stats type 1 of 14", payload({0x18, 1}, 14), MC_STATS},
        {"stats type 2 of 29", payload({0x18, 2}, 29), 0},
        {"channel info 49", payload({0x12}, 49), 0},
        {"sent 9", payload({0x06}, 9), 0},
        {"confirmed 8", payload({0x82}, 8), 0},
        {"confirmed 9", payload({0x82}, 9), MC_SEND_CONFIRMED},
        {"advert", payload({0x80}, 33), MC_ADVERT},
        {"new advert", payload({0x8A}, 33), MC_ADVERT},
        {"contact deleted 32", payload({0x8F}, 32), 0},
        {"messages waiting", {0x83}, MC_MESSAGES_WAITING},
        {"unknown response", {0x7F}, MC_UNKNOWN_RESPONSE},
        {"unknown push", {0x99}, MC_UNKNOWN_PUSH},
    };
    for (const row &r : rows) {
        mc_frame f;
        // The empty row passes size 0 with a pointer that may be null, so the decoder has to check
        // the size before it reads the code.
        EXPECT_EQ(mc_decode(r.p.data(), r.p.size(), &f), r.kind) << r.what;
    }
}

TEST(McDecode, FieldsOfTheMessagesAndInfos) {
    mc_frame f;
    // Self info of 58 bytes: an empty node name; with a name, up to its zero byte.
    bytes self = payload({0x05, 1, 20, 22}, 58);
    self[44] = 7;  // any non-zero multi-acks is true
    // The frequency is in kHz, low byte first: 0x0D4495 is 869525. The fourth byte, at offset 51,
    // is already zero.
    self[48] = 0x95, self[49] = 0x44, self[50] = 0x0D;
    self[56] = 11, self[57] = 5;
    ASSERT_EQ(mc_decode(self.data(), self.size(), &f), MC_SELF_INFO);
    // The fixed part ends at offset 57, so at 58 bytes nothing is left for a name.
    EXPECT_EQ(f.name_len, 0u);
    EXPECT_EQ(f.tx_power, 20);
    EXPECT_EQ(f.max_tx_power, 22);
    EXPECT_TRUE(f.multi_acks);
    EXPECT_EQ(f.freq_khz, 869525u);
    EXPECT_EQ(f.sf, 11);
    // The explicit count of 9 keeps the zero byte and the junk after it; without it the string
    // would end at "Base" and the cut at the zero byte would go untested.
    for (char c : std::string("Base\0junk", 9)) self.push_back(uint8_t(c));
    ASSERT_EQ(mc_decode(self.data(), self.size(), &f), MC_SELF_INFO);
    EXPECT_EQ(std::string(f.name, f.name_len), "Base");

    // Device info: texts only from 80 bytes, the repeat flag only above 80.
    bytes dev = payload({0x0D, 9, 175, 8}, 81);
    std::memcpy(dev.data() + 20, "Heltec V3", 9);
    std::memcpy(dev.data() + 60, "v1.9.0", 6);
    // Offset 80 is the 81st byte, so the flag is within reach at length 81 but not at 80.
    dev[80] = 1;
    // The same buffer is decoded at each length. At 79 both texts are present in memory yet must
    // come out empty, which shows that the decoder goes by the length given.
    for (size_t len : {size_t(79), size_t(80), size_t(81)}) {
        ASSERT_EQ(mc_decode(dev.data(), len, &f), MC_DEVICE_INFO);
        EXPECT_EQ(f.fw_code, 9);
        EXPECT_EQ(f.max_contacts_half, 175);
        EXPECT_EQ(f.max_channels, 8);
        EXPECT_EQ(std::string(f.manufacturer, f.manufacturer_len), len >= 80 ? "Heltec V3" : "") << len;
        EXPECT_EQ(std::string(f.fw_version, f.fw_version_len), len >= 80 ? "v1.9.0" : "") << len;
        // -1 means the radio sent no flag, which keeps that case apart from a flag sent as 0.
        EXPECT_EQ(f.repeat, len > 80 ? 1 : -1) << len;
    }

    // New-form channel text: SNR, slot, path, time and text; the old form has no SNR.
    bytes chan = {0x11, 0xF6, 0, 0, 3, 0xFF, 0, 0x78, 0x56, 0x34, 0x12, 'B', ':', ' ', 'h', 'i'};
    ASSERT_EQ(mc_decode(chan.data(), chan.size(), &f), MC_CHANNEL_TEXT);
    EXPECT_FALSE(f.no_snr);
    // The SNR byte is signed: 0xF6 is 246 - 256 = -10.
    EXPECT_EQ(f.snr_q, -10);
    EXPECT_EQ(f.slot, 3);
    // A path byte of 0xFF is not a hop count, and the helper reports it as -1.
    EXPECT_EQ(mc_path_hops(f.path_len), -1);
    EXPECT_EQ(f.sender_time, 0x12345678u);
    // The text has no length field or terminator; it is what remains after the 11 leading bytes,
    // here 16 - 11 = 5.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(f.text), f.text_len), "B: hi");
    // The old form drops the SNR and the two bytes after it, so the slot follows the code directly
    // and the text starts at offset 8 instead of 11.
    bytes old = {0x08, 3, 0x42, 0, 1, 0, 0, 0, 'y', 'o'};
    ASSERT_EQ(mc_decode(old.data(), old.size(), &f), MC_CHANNEL_TEXT);
    EXPECT_TRUE(f.no_snr);
    // The 0x40 in 0x42 is not part of the count, which leaves 2 hops.
    EXPECT_EQ(mc_path_hops(f.path_len), 2);
    EXPECT_EQ(f.text_len, 2u);

    // Old-form signed direct text of 17 bytes: an empty text after the four signature bytes.
    bytes signed_text = payload({0x07, 1, 2, 3, 4, 5, 6, 1, 2}, 17);
    ASSERT_EQ(mc_decode(signed_text.data(), signed_text.size(), &f), MC_CONTACT_TEXT);
    EXPECT_EQ(f.text_len, 0u);
    EXPECT_EQ(hex(f.prefix, 6), "010203040506");

    // Sent, confirmed and error answers.
    bytes sent = {0x06, 1, 0xDD, 0xCC, 0xBB, 0xAA, 0x88, 0x13, 0, 0};
    ASSERT_EQ(mc_decode(sent.data(), sent.size(), &f), MC_SENT);
    EXPECT_TRUE(f.flood);
    // Four bytes, low byte first. The confirmation below carries the same code, which is how a
    // confirmation can be matched to the message sent.
    EXPECT_EQ(f.ack_code, 0xAABBCCDDu);
    // 0x88 0x13 is 0x1388, or 5000 ms.
    EXPECT_EQ(f.timeout_ms, 5000u);
    bytes conf = {0x82, 0xDD, 0xCC, 0xBB, 0xAA, 0x10, 0, 0, 0};
    ASSERT_EQ(mc_decode(conf.data(), conf.size(), &f), MC_SEND_CONFIRMED);
    EXPECT_EQ(f.ack_code, 0xAABBCCDDu);
    EXPECT_EQ(f.round_trip_ms, 16u);
    bytes err = {0x01, 3};
    ASSERT_EQ(mc_decode(err.data(), err.size(), &f), MC_ERROR);
    // An error answer of one byte is valid too, so the flag has to be checked before error_code is
    // used.
    EXPECT_TRUE(f.has_error_code);
    EXPECT_STREQ(mc_err_name(f.error_code), "full");
}

// Wraps one deframer for a test block. Time is passed in by the caller, so staleness is tested
// without waiting, and d stays open for reading the fill and dropped counters.
struct Deframer {
    mc_deframer d;
    Deframer() { mc_deframer_init(&d); }
    // Insists that the deframer took all the bytes. A failed assertion here leaves push but not
    // the test that called it.
    void push(const bytes &b, uint64_t now) { ASSERT_EQ(mc_deframer_push(&d, b.data(), b.size(), now), b.size()); }
    // Every payload ready at now, as hex.
    std::vector<std::string> take(uint64_t now) {
        std::vector<std::string> out;
        uint8_t p[MC_PAYLOAD_MAX];
        // Each call hands out one payload without its header and returns its length; 0 means
        // nothing is ready at that time and ends the loop.
        for (size_t n; (n = mc_deframer_next(&d, now, p)) > 0;) out.push_back(hex(p, n));
        return out;
    }
};

TEST(McDeframer, ResynchronisesAndAbandonsStaleFrames) {
    // Frames from the radio start with '>', those to it with '<' (3c in the encoder fixtures). The
    // length 2 counts just the two payload bytes, so this frame comes out as 0042.
    const bytes frame = {'>', 2, 0, 0x00, 0x42};
    {  // Junk before a frame: 3 bytes dropped, the frame delivered.
        Deframer f;
        f.push({'x', 'y', 'z'}, 0);
        f.push(frame, 0);
        EXPECT_EQ(f.take(0), std::vector<std::string>{"0042"});
        EXPECT_EQ(f.d.dropped, 3u);
    }
    {  // Two frames in one push: two payloads.
        Deframer f;
        bytes two = frame;
        two.insert(two.end(), {'>', 1, 0, 0x0A});
        f.push(two, 0);
        // The extra parentheses keep the preprocessor from splitting the macro's arguments at the
        // comma inside the braces.
        EXPECT_EQ(f.take(0), (std::vector<std::string>{"0042", "0a"}));
        EXPECT_EQ(f.d.dropped, 0u);
    }
    {  // A frame split over two pushes 100 ms apart arrives whole.
        Deframer f;
        f.push({'>', 2, 0}, 1000);
        // The header is complete but its two payload bytes are not there yet. Asking early must
        // neither deliver anything nor discard the three bytes held.
        EXPECT_TRUE(f.take(1050).empty());
        f.push({0x00, 0x42}, 1100);
        EXPECT_EQ(f.take(1100), std::vector<std::string>{"0042"});
    }
    {  // A length of 177 is never delivered: the '>' goes and the frame behind it is found.
        Deframer f;
        // 0xB1 is 177, one more than the largest payload of 176.
        bytes bad = {'>', 0xB1, 0};
        bad.insert(bad.end(), frame.begin(), frame.end());
        f.push(bad, 0);
        // The time has not moved since the push, so a bad length is given up at once and does not
        // wait to become stale.
        EXPECT_EQ(f.take(0), std::vector<std::string>{"0042"});
        EXPECT_EQ(f.d.dropped, 3u);
    }
    {  // A half frame is kept for 500 ms after the last push, then dropped a byte at a time.
        Deframer f;
        // The header promises 10 bytes and 2 arrive, so 5 of the 13 bytes needed are held.
        f.push({'>', 10, 0, 1, 2}, 2000);
        EXPECT_TRUE(f.take(2499).empty());
        EXPECT_EQ(f.d.fill, 5u);
        f.push(frame, 2499);  // a push renews the wait: the frame is inside the stale one
        // With the second push 10 of the 13 bytes are held, so the outer frame is still
        // incomplete. The wait now counts from 2499: 2998 is 499 ms later, 2999 is 500.
        EXPECT_TRUE(f.take(2998).empty());
        EXPECT_EQ(f.take(2999), std::vector<std::string>{"0042"});
        // The five bytes of the stale frame go one by one until the next '>' leads a complete
        // frame. Dropping the whole buffer instead would lose that good frame.
        EXPECT_EQ(f.d.dropped, 5u);
        EXPECT_EQ(f.d.fill, 0u);
    }
    {  // The buffer takes two whole frames and no more.
        Deframer f;
        // The largest frame: 3 header bytes and 176 of payload, so two of them fill 358 bytes.
        const bytes big = payload({'>', 176, 0}, 179);
        f.push(big, 0);
        f.push(big, 0);
        // Calls the deframer directly because push() would fail when a byte is not taken. The
        // return value is the count accepted, so a caller must watch for bytes left over.
        EXPECT_EQ(mc_deframer_push(&f.d, big.data(), 1, 0), 0u);
        // The refused byte must not have disturbed the two frames already held.
        EXPECT_EQ(f.take(0).size(), 2u);
    }
}

TEST(McHelpers, SlotsHopsCapsKeysAndNames) {
    const uint8_t zero[16] = {}, one[16] = {1};
    EXPECT_TRUE(mc_channel_slot_free(nullptr, zero));
    EXPECT_TRUE(mc_channel_slot_free("", zero));
    EXPECT_FALSE(mc_channel_slot_free("", one));
    EXPECT_FALSE(mc_channel_slot_free("#x", zero));
    EXPECT_EQ(mc_path_hops(255), -1);
    EXPECT_EQ(mc_path_hops(0x43), 3);
    // The sender's name and the ": " after it share the 160 bytes of a channel text. Without a
    // name 160 - 2 = 158 remain; "Base" leaves 154.
    EXPECT_EQ(mc_channel_text_cap(nullptr), 158u);
    EXPECT_EQ(mc_channel_text_cap("Base"), 154u);
    EXPECT_EQ(mc_channel_text_cap(std::string(157, 'n').c_str()), 1u);
    // A name of 158 uses up the room exactly, so the result is 0 and no text can be sent with it.
    EXPECT_EQ(mc_channel_text_cap(std::string(158, 'n').c_str()), 0u);
    // The index is the error code. Codes 1 to 6 have names; 0 and 7, just outside, both give the
    // fallback.
    const char *names[] = {"unknown error", "not supported", "not found", "full", "busy", "storage error", "bad argument", "unknown error"};
    for (int i = 0; i < 8; i++) EXPECT_STREQ(mc_err_name(i), names[i]);
    uint8_t key[16];
    ASSERT_TRUE(mc_hashtag_secret("#test", key));
    // Pins the derivation: the same hashtag has to give the same 16 bytes each time, since the
    // name is the sole input.
    EXPECT_EQ(hex(key, 16), "9cd8fcf22a47333b591d96a2b848b73f");
    EXPECT_FALSE(mc_hashtag_secret("", key));
    EXPECT_FALSE(mc_hashtag_secret(nullptr, key));
    // The two pairs mark where the known codes end: 29 among the responses and 144 among the
    // pushes, which start at 128.
    EXPECT_TRUE(mc_code_known(29));
    EXPECT_FALSE(mc_code_known(30));
    EXPECT_TRUE(mc_code_known(144));
    EXPECT_FALSE(mc_code_known(145));
}

}  // namespace
