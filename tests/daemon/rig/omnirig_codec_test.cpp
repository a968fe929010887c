// The value codec of rig files (every format, both ways, and what does not fit), masks, mode
// flags, the power line that fits an answer, answers as words, and the sides of a two-receiver
// radio.
#include "daemon/rig/omnirig_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "daemon/rig/omnirig_parse.h"

namespace {

// Checks how numbers become rig bytes and back, how replies are matched against masks, and how
// answers tell which side of a two-receiver radio transmits. The codec checks describe a field
// with value(), encode into a buffer with guard bytes, compare the bytes as hex() text and decode
// the same bytes again. The power and side checks first run omnirig_parse over a small rig text
// and then put canned answers to the filled descriptor. Status sections and power lines are
// counted from 0 there, and -1 means that none fits or that a side is unknown.
omni_value value(int start, int len, int format, double mult = 1, double offset = 0) {
    omni_value v{};
    v.start = start;
    v.len = len;
    v.format = format;
    v.mult = mult;
    v.offset = offset;
    return v;
}

// Each step writes at most a blank, two digits and the terminating zero, which fills the four
// bytes of x exactly. Only the first byte goes without the blank, so the text can be compared with
// the table as it stands.
std::string hex(const std::vector<uint8_t> &b) {
    std::string s;
    char x[4];
    for (uint8_t c : b) {
        std::snprintf(x, sizeof x, "%s%02X", s.empty() ? "" : " ", c);
        s += x;
    }
    return s;
}

TEST(RigCodec, EncodeAndDecodeEveryFormat) {
    struct row {
        int format, len;
        double x, mult, offset;
        const char *bytes;  // "" when encoding fails
        double back;        // what decoding the bytes gives
    } rows[] = {
        {OMNI_FMT_BCD_LU, 5, 7074000, 1, 0, "00 40 07 07 00", 7074000},
        {OMNI_FMT_BCD_BU, 5, 7074000, 1, 0, "00 07 07 40 00", 7074000},
        {OMNI_FMT_BCD_BS, 3, -250, 1, 0, "FF 02 50", -250},
        {OMNI_FMT_BCD_BS, 3, -10000, 1, 0, "", 0},
        {OMNI_FMT_BCD_LS, 3, -250, 1, 0, "50 02 FF", -250},
        {OMNI_FMT_YAESU, 2, -300, 1, 0, "81 2C", -300},
        {OMNI_FMT_YAESU, 2, 40000, 1, 0, "", 0},
        {OMNI_FMT_TEXT, 8, 14074000, 1, 0, "31 34 30 37 34 30 30 30", 14074000},
        {OMNI_FMT_TEXT, 8, 140740000, 1, 0, "", 0},
        {OMNI_FMT_BIN_B, 2, 1.5, 2, 0.49, "00 03", 6.49},
        {OMNI_FMT_BIN_B, 2, -0.5, 1, 0, "FF FF", 65535},
        {OMNI_FMT_BIN_L, 4, 14074000, 1, 0, "90 C0 D6 00", 14074000},
        {OMNI_FMT_BIN_L, 1, 300, 1, 0, "", 0},
        {OMNI_FMT_NONE, 2, 1, 1, 0, "", 0},
    };
    // Encoding and decoding both multiply first and then add the offset, so a round trip need not
    // return the input. With mult 2 and offset 0.49, 1.5 becomes 3.49 and is stored as 3, while
    // decoding gives 3 * 2 + 0.49 = 6.49. Likewise -0.5 is stored as -1, the bytes FF FF, which
    // read back unsigned as 65535.
    for (const row &r : rows) {
        const omni_value v = value(1, r.len, r.format, r.mult, r.offset);
        // The field starts at byte 1 of a buffer two bytes longer than itself, so one 0xAA stands
        // on each side and shows a write that leaves the field.
        std::vector<uint8_t> buf(size_t(r.len) + 2, 0xAA);
        const int rc = omni_value_encode(&v, buf.data(), buf.size(), r.x);
        // A failed encoding is compared as empty text, so a row with empty bytes passes only if
        // the encoder reports an error.
        const std::string bytes = rc == 0 ? hex({buf.begin() + 1, buf.begin() + 1 + r.len}) : "";
        EXPECT_EQ(bytes, r.bytes) << "format " << r.format << " x " << r.x;
        if (rc != 0) continue;
        EXPECT_EQ(buf[0], 0xAA);  // the other bytes are left alone
        EXPECT_EQ(buf.back(), 0xAA);
        double back = 0;
        ASSERT_EQ(omni_value_decode(&v, buf.data(), buf.size(), &back), 0);
        EXPECT_DOUBLE_EQ(back, r.back) << "format " << r.format;
    }
    // Decoding: text with a sign and decimals, a BCD byte above 9, a field beyond the reply.
    const omni_value text7 = value(0, 7, OMNI_FMT_TEXT, 0, 0);
    double x = 0;
    // The field was built with mult 0, yet the answer is -12.5 and not 0, so a multiplier of 0
    // must count as 1 when decoding.
    ASSERT_EQ(omni_value_decode(&text7, reinterpret_cast<const uint8_t *>("-0012.5"), 7, &x), 0);
    EXPECT_EQ(x, -12.5);
    EXPECT_EQ(omni_value_decode(&text7, reinterpret_cast<const uint8_t *>("12.3.45"), 7, &x), -1);
    const omni_value bcd = value(0, 2, OMNI_FMT_BCD_BU);
    const uint8_t bad[] = {0x12, 0x9A};
    EXPECT_EQ(omni_value_decode(&bcd, bad, 2, &x), -1);
    // The field needs two bytes and the reply is said to have one, so the length is what makes
    // this fail.
    EXPECT_EQ(omni_value_decode(&bcd, bad, 1, &x), -1);
    const omni_value yaesu = value(0, 2, OMNI_FMT_YAESU);
    const uint8_t minus300[] = {0x81, 0x2C};
    // The top bit is the sign and the other 15 bits are the size: 0x81 0x2C is a set sign bit and
    // 0x012C = 300. This is also why 40000 does not fit in the table above, where 32767 is the
    // largest size.
    ASSERT_EQ(omni_value_decode(&yaesu, minus300, 2, &x), 0);
    EXPECT_EQ(x, -300);
}

TEST(RigCodec, MasksModesAndWords) {
    // A reply byte is compared only in the bits its mask sets: 0x31 & 0x0F is 0x01 and matches,
    // and the 'x' under mask 0x00 may be anything.
    const uint8_t mask[] = {0xFF, 0x00, 0x0F}, want[] = {'I', 0, 0x01};
    const uint8_t reply[] = {'I', 'x', 0x31};
    EXPECT_TRUE(omni_mask_match(mask, want, 3, reply, 3));
    EXPECT_FALSE(omni_mask_match(mask, want, 3, reply, 2));
    // With no mask bytes there is nothing to compare, so the match holds even for a null reply.
    EXPECT_TRUE(omni_mask_match(mask, want, 0, nullptr, 0));
    omni_status st{};
    // A status without a validation mask still refuses an empty reply, although the bare mask
    // match above accepts one.
    EXPECT_FALSE(omni_status_reply_valid(&st, reply, 0));
    EXPECT_TRUE(omni_status_reply_valid(&st, reply, 3));
    std::memcpy(st.validate_mask, mask, 3);
    std::memcpy(st.validate_value, want, 3);
    st.validate_len = 3;
    EXPECT_TRUE(omni_status_reply_valid(&st, reply, 3));
    EXPECT_FALSE(omni_status_reply_valid(&st, reply, 2));

    omni_flag flags[2]{};
    flags[0] = {{0, 0, 0xFF}, {0, 0, '4'}, 3, 6};
    flags[1] = {{0, 0, 0xFF}, {0, 0, '2'}, 3, 2};
    const uint8_t usb[] = {'M', 'D', '2'};
    // The first entry wants '4' in the third byte and fails, the second wants '2' and gives its
    // mode, 2. A reply shorter than the flag matches none, and the result is 0.
    EXPECT_EQ(omni_mode_from_flags(flags, 2, usb, 3), 2);
    EXPECT_EQ(omni_mode_from_flags(flags, 2, usb, 2), 0);

    char words[48];
    const uint8_t icom[] = {0xFE, 0xFE, 0x94, 0xE0};
    omni_reply_words(icom, 4, words, sizeof words);
    EXPECT_STREQ(words, "FE FE 94 E0");
    omni_reply_words(reinterpret_cast<const uint8_t *>("PC050;"), 6, words, sizeof words);
    EXPECT_STREQ(words, "PC050;");
    // When the output is too small the text stops after a whole byte and is still terminated. The
    // limit is stricter than the text alone needs: "FE" and its zero would fit in 4 bytes, but the
    // result is empty.
    omni_reply_words(icom, 4, words, 4);
    EXPECT_STREQ(words, "");
    omni_reply_words(icom, 4, words, 10);
    EXPECT_STREQ(words, "FE FE");
}

// The power line picked by the power answer: the first shaped line that matches, else the first
// line without a shape.
TEST(RigCodec, PowerLinePick) {
    const std::string text =
        ";zevra: power_set=(PC000;)|2|3|vfText|1|0|(PC1..;)\n;zevra: power_set=(PC000;)|2|3|vfText\n"
        ";zevra: power_set=(PC000;)|2|3|vfText|1|0|(PC2..;)\n;zevra: power_min=(PC005;)|5|(PC2..;)\n";
    auto s = std::make_unique<omnirig_desc>();
    ASSERT_EQ(omnirig_parse(text.data(), text.size(), s.get()), 0);
    auto pick = [&](const char *answer) {
        return omnirig_power_set_pick(s.get(), reinterpret_cast<const uint8_t *>(answer), std::strlen(answer));
    };
    EXPECT_EQ(pick("PC150;"), 0);
    EXPECT_EQ(pick("PC250;"), 2);
    EXPECT_EQ(pick("PC050;"), 1);
    EXPECT_EQ(pick("PC1"), 1);  // shorter than the shape: the unshaped line
    EXPECT_EQ(omnirig_power_min_pick(s.get(), reinterpret_cast<const uint8_t *>("PC250;"), 6), 0);
    // The only power_min line has a shape, so there is no unshaped line to fall back to.
    EXPECT_EQ(omnirig_power_min_pick(s.get(), reinterpret_cast<const uint8_t *>("PC050;"), 6), -1);
    EXPECT_EQ(omnirig_power_set_pick(nullptr, nullptr, 0), -1);
}

TEST(RigSides, AnswersAndTheirCombination) {
    struct row {
        int rx_b, tx_b, vfo_b, split_on;
        int tx, rx, split;
    } rows[] = {
        {0, 0, -1, 1, 1, 0, 1},    // split on with both on A: transmits on B
        {0, 1, -1, -1, 1, 0, 1},   // pair A/B: split by the pair
        {0, 0, -1, -1, 0, 0, 0},
        {1, 1, 0, -1, 0, 1, 1},    // the VFO answer decides
        {-1, -1, -1, 0, -1, -1, 0},
        {-1, -1, -1, -1, -1, -1, -1},
    };
    for (const row &r : rows) {
        // In the answers 0 is side A, 1 is side B and -1 is not known. In the fourth row reception
        // is on B and the VFO answer says A, so it overrides tx_b: transmission is on A, and two
        // different sides mean split.
        omni_side_answers a;
        a.rx_b = r.rx_b;
        a.tx_b = r.tx_b;
        a.vfo_b = r.vfo_b;
        a.split_on = r.split_on;
        // 9 is not a possible result, so an output that the call leaves unwritten fails the checks
        // below.
        int rx = 9, split = 9;
        EXPECT_EQ(omnirig_sides_combine(&a, &rx, &split), r.tx) << (&r - rows);
        EXPECT_EQ(rx, r.rx) << (&r - rows);
        EXPECT_EQ(split, r.split) << (&r - rows);
    }
}

// A radio with a VFO-pair status, a split status of its own and a side-B section.
TEST(RigSides, SectionsAndDecodes) {
    const std::string text =
        "[STATUS1]\nCommand=(IF;)\nReplyEnd=(;)\nValue1=2|11|vfText|1|0|pmFreq\nFlag1=(..............2)|pmSSB_U\n"
        "Flag2=(...............0)|pmVfoAA\nFlag3=(...............1)|pmVfoAB\n"
        "[STATUS2]\nCommand=(SP;)\nReplyEnd=(;)\nFlag1=(..1)|pmSplitOn\nFlag2=(..0)|pmSplitOff\n"
        "[STATUS3]\n;zevra: status_side=b\nCommand=(FB;)\nReplyEnd=(;)\nValue1=2|11|vfText|1|0|pmFreqB\n"
        "Flag1=(..............9)|pmDIG_U\n"
        ";zevra: interface=snd|audio|audio-in|capture_channel=left,capture_channel_b=right|usb=08bb:29c6|s|m|inferred\n";
    auto s = std::make_unique<omnirig_desc>();
    ASSERT_EQ(omnirig_parse(text.data(), text.size(), s.get()), 0);
    ASSERT_TRUE(s->has_sides);
    EXPECT_EQ(omnirig_side_fast_status(s.get()), 0);
    EXPECT_EQ(omnirig_side_detail_status(s.get(), 0), 1);
    EXPECT_EQ(omnirig_side_detail_status(s.get(), 1), -1);
    EXPECT_EQ(omnirig_side_freq_status(s.get(), 0), 0);
    EXPECT_EQ(omnirig_side_freq_status(s.get(), 1), 2);
    EXPECT_EQ(omnirig_side_mode_status(s.get(), 1), 2);
    omni_side_answers a;
    // Bytes 2 to 12 are the frequency, byte 14 is the mode digit and byte 15 the VFO pair. The '1'
    // there fits the pmVfoAB flag: receive on A, transmit on B.
    const char *status1 = "IF00014074000021;";
    // The result counts the answers this reply gave, here rx_b and tx_b. The next call adds
    // split_on to the same struct.
    EXPECT_EQ(omnirig_side_answers_add(s.get(), 0, reinterpret_cast<const uint8_t *>(status1), 17, &a), 2);
    EXPECT_EQ(a.rx_b, 0);
    EXPECT_EQ(a.tx_b, 1);
    EXPECT_EQ(omnirig_side_answers_add(s.get(), 1, reinterpret_cast<const uint8_t *>("SP1;"), 4, &a), 1);
    EXPECT_EQ(a.split_on, 1);
    // There are only three sections, so index 7 adds nothing and leaves the answers as they are.
    EXPECT_EQ(omnirig_side_answers_add(s.get(), 7, reinterpret_cast<const uint8_t *>("SP1;"), 4, &a), 0);
    EXPECT_EQ(omnirig_tx_side(s.get(), reinterpret_cast<const uint8_t *>(status1), 17), 1);
    uint64_t hz = 0;
    int mode = 0;
    const char *b = "FB00007074000 9;";
    // The one reply serves as both the frequency and the mode answer, and 3 is returned when both
    // were read. The '9' in byte 14 selects pmDIG_U, which is mode 8.
    EXPECT_EQ(omnirig_side_decode(s.get(), 1, reinterpret_cast<const uint8_t *>(b), 16, reinterpret_cast<const uint8_t *>(b),
                                  16, &hz, &mode),
              3);
    EXPECT_EQ(hz, 7074000u);
    EXPECT_EQ(mode, 8);
    EXPECT_EQ(omnirig_side_capture_channel(s.get(), 0), 1);
    EXPECT_EQ(omnirig_side_capture_channel(s.get(), 1), 2);
    omni_tx_view view;
    // The first reply puts transmission on B, so the view must take 7074000 from the side B reply
    // and not 14074000 from side A, and the capture channel of B, right.
    omnirig_tx_view(s.get(), reinterpret_cast<const uint8_t *>(status1), 17, reinterpret_cast<const uint8_t *>(status1), 17,
                    reinterpret_cast<const uint8_t *>(b), 16, &view);
    EXPECT_EQ(view.tx_side, 1);
    EXPECT_TRUE(view.freq_ok);
    EXPECT_EQ(view.hz, 7074000u);
    EXPECT_EQ(view.capture_channel, 2);
}

}  // namespace
