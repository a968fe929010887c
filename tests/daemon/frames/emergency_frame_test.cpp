// The distress channel's frames: the byte vectors of the alert and text packing, the cuts of the
// symbol stream, the builders' headers and every frame-check code.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "daemon/frames/emergency_frame.h"
#include "tests/daemon/emergency/n0aaa_alert.h"

namespace {

// Copies a raw range into a vector, so that EXPECT_EQ compares contents and prints the bytes that
// differ.
std::vector<uint8_t> bytes(const uint8_t *p, size_t n) { return {p, p + n}; }

// Fields not set here stay zero, including the position source, whose code 0 stands for no
// position.
emergency_alert no_position_alert() {
    emergency_alert a{};
    a.environment = 1;
    a.nature = 9;
    a.severity = 1;
    a.pob_class = 2;
    a.mobility = 1;
    return a;
}

// The alert with a position comes from a shared header, so a change there also changes the bytes
// expected in this file.
emergency_alert gps_alert() { return n0aaa_alert(); }

// Holds a built burst with the builder's results. The -2 differs from the 0, 1 and -1 that the
// tests expect, so a result that was not set cannot pass for one of them.
struct burst {
    uint8_t f[EMERG_BURST_BYTES] = {};
    int count = 0;
    int rc = -2;
};

// The limit is counted in text symbols, not bytes. Its default of 182 is the full room: 14 text
// frames of 13 symbols, which with the alert frame make 15 frames.
burst build(const emergency_alert &a, const char *t1, const char *t2, int limit = 182, uint8_t seq = 5,
            uint8_t kind = EMERG_KIND_REAL) {
    burst b;
    b.rc = emergency_build_burst_limited(&a, t1, t2, seq, kind, limit, b.f, sizeof b.f, &b.count);
    return b;
}

TEST(EmergencyFrame, AlertsPackToTheirBytes) {
    uint8_t d[9];
    const emergency_alert a = no_position_alert();
    ASSERT_EQ(emergency_pack_alert(&a, d), 0);
    // Fixes the layout bit by bit. Without a position the first six bytes are zero, and the
    // remaining fields share the next two.
    EXPECT_EQ(bytes(d, 9), (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x32, 0xA4, 0x00}));

    const emergency_alert g = gps_alert();
    ASSERT_EQ(emergency_pack_alert(&g, d), 0);
    EXPECT_EQ(bytes(d, 9), (std::vector<uint8_t>{0xBF, 0xFF, 0xF9, 0x47, 0x1C, 0x92, 0x64, 0xAC, 0x00}));
    emergency_alert back{};
    ASSERT_EQ(emergency_unpack_alert(d, &back), 0);
    // A position is stored in steps, so it does not come back exactly: a latitude of 45.0 returns
    // as 44.99998. The tolerance is narrow enough to notice a shift by one step.
    EXPECT_NEAR(back.lat, 44.99998, 0.000005);
    EXPECT_NEAR(back.lon, -122.49993, 0.000005);
    EXPECT_EQ(back.environment, 3);
    EXPECT_EQ(back.mobility, 3);
    EXPECT_EQ(emergency_alert_content_check(d), EMERG_CHECK_OK);
}

// Positions beyond the range stop at the edge and do not wrap: -200 becomes -180, where wrapping
// would give 160. Exact comparison works because the ends of the range map to the ends of the
// stored scale.
TEST(EmergencyFrame, PositionsClampAtTheEdges) {
    emergency_alert a = gps_alert();
    uint8_t d[9];
    emergency_alert back{};
    a.lat = 95.0;
    a.lon = -200.0;
    emergency_pack_alert(&a, d);
    emergency_unpack_alert(d, &back);
    EXPECT_DOUBLE_EQ(back.lat, 90.0);
    EXPECT_DOUBLE_EQ(back.lon, -180.0);
}

TEST(EmergencyFrame, NormalisingSendsOutOfRangeFieldsInRange) {
    emergency_alert a = gps_alert();
    a.position_source = 9;
    a.incident_age = 5;
    // The mask has one bit for each field that was changed, so 0x81 reports two of them. The
    // values are replaced by ones in range, 9 by 2 and 5 by 3.
    const uint32_t mask = emergency_alert_normalize(&a);
    EXPECT_EQ(mask, 0x81u);
    EXPECT_EQ(a.position_source, 2);
    EXPECT_EQ(a.incident_age, 3);
    EXPECT_DOUBLE_EQ(a.lat, 45.0);  // the position stays
    char names[64];
    EXPECT_STREQ(emergency_alert_normalized_names(mask, names, sizeof names), "position_source,incident_age");
    char small[20];
    // A name that does not fit is left out whole. Both names with the comma take 28 characters and
    // a terminator, too many for 20 bytes, while the first alone needs 16.
    EXPECT_STREQ(emergency_alert_normalized_names(mask, small, sizeof small), "position_source");

    // Packing normalises a copy: the caller's record is left alone.
    emergency_alert stray = no_position_alert();
    // An uncertainty without a position contradicts itself, so packing sends it as 0.
    stray.position_uncertainty = 3;
    uint8_t d[9];
    emergency_pack_alert(&stray, d);
    EXPECT_EQ(stray.position_uncertainty, 3);
    emergency_alert back{};
    emergency_unpack_alert(d, &back);
    EXPECT_EQ(back.position_uncertainty, 0);
}

TEST(EmergencyFrame, TextFramesCarryTheirBytes) {
    const burst help = build(no_position_alert(), "HELP", nullptr);
    ASSERT_EQ(help.rc, 0);
    ASSERT_EQ(help.count, 2);
    // Each frame has 11 bytes: 2 of header and 9 of data. The data of the first text frame
    // therefore starts at 11 + 2 = 13, and that of the second at 22 + 2 = 24.
    EXPECT_EQ(bytes(help.f + 13, 9), (std::vector<uint8_t>{0x5E, 0x33, 0x83, 0xCC, 0x7A, 0x19, 0x9B, 0x26, 0x00}));

    // The stream is text 1, one separator, then text 2: 10 + 1 + 15 = 26 symbols, exactly two
    // frames of 13. With the alert frame that makes three.
    const burst leg = build(no_position_alert(), "Leg broken", "N side of ridge");
    ASSERT_EQ(leg.rc, 0);
    ASSERT_EQ(leg.count, 3);
    EXPECT_EQ(bytes(leg.f + 13, 9), (std::vector<uint8_t>{0x71, 0xA7, 0x0D, 0x12, 0x44, 0x40, 0x32, 0x75, 0x37}));
    EXPECT_EQ(bytes(leg.f + 24, 9), (std::vector<uint8_t>{0x94, 0x21, 0xB5, 0xF1, 0x33, 0x5B, 0x57, 0xE6, 0x98}));
    char t1[183], t2[256];
    uint8_t seq = 0, kind = 0, has = 0;
    // The alert output may be null when a caller wants just the texts. Lower-case letters were
    // raised when the burst was packed, so they come back as capitals.
    ASSERT_EQ(emergency_parse_burst(leg.f, leg.count, nullptr, &has, &seq, &kind, t1, sizeof t1, t2, sizeof t2), 0);
    EXPECT_STREQ(t1, "LEG BROKEN");
    EXPECT_STREQ(t2, "N SIDE OF RIDGE");
    EXPECT_EQ(seq, 5);
    EXPECT_EQ(kind, EMERG_KIND_REAL);
    for (int k = 0; k < leg.count; k++) EXPECT_EQ(emergency_frame_check(leg.f + 11 * k), EMERG_CHECK_OK) << k;
    EXPECT_TRUE(emergency_burst_text_layout_ok(leg.f, leg.count));
}

// A text 2 needs a separator before it, and that symbol comes out of the same limit. With limit
// 26, text 1 can use all 26 symbols when it is alone but at most 25 when text 2 is present; 24 + 1
// + 1 also fits. A result of 1 means the burst was built but some text was lost.
TEST(EmergencyFrame, StreamCutsAtItsRoom) {
    const std::string long1(200, 'A');
    const std::string exact(181, 'B');
    struct row {
        const char *what;
        std::string t1;
        const char *t2;
        int limit;
        int rc, count;
        size_t t1_len, t2_len;
    } rows[] = {
        {"text 1 of 200 cut, text 2 dropped", long1, "X", 182, 1, 15, 181, 0},
        {"text 1 of 181 leaves no room for text 2", exact, "X", 182, 1, 15, 181, 0},
        {"limit 26 without text 2 gives text 1 all 26", std::string(26, 'C'), nullptr, 26, 0, 3, 26, 0},
        {"limit 26 with text 2 gives text 1 at most 25", std::string(26, 'C'), "Y", 26, 1, 3, 25, 0},
        {"limit 26: 24 and a one-symbol text 2 fill it", std::string(24, 'C'), "Y", 26, 0, 3, 24, 1},
    };
    for (const row &r : rows) {
        const burst b = build(no_position_alert(), r.t1.c_str(), r.t2, r.limit);
        EXPECT_EQ(b.rc, r.rc) << r.what;
        EXPECT_EQ(b.count, r.count) << r.what;
        char t1[183], t2[256];
        // The burst is read back to measure what was really sent, which also shows which of the
        // two texts lost its symbols.
        emergency_parse_burst(b.f, b.count, nullptr, nullptr, nullptr, nullptr, t1, sizeof t1, t2, sizeof t2);
        EXPECT_EQ(std::strlen(t1), r.t1_len) << r.what;
        EXPECT_EQ(std::strlen(t2), r.t2_len) << r.what;
    }
    EXPECT_EQ(emergency_frame_count(long1.c_str(), "X"), 15);
    EXPECT_EQ(emergency_frame_count("HELP", nullptr), 2);
    // Two empty texts need no text frame, so the alert frame is the whole burst.
    EXPECT_EQ(emergency_frame_count("", ""), 1);
}

TEST(EmergencyFrame, UnsendableCharactersAreDroppedAndCounted) {
    // Counts characters, not bytes: the exclamation mark, the two brackets, the accented letter
    // and the emoji make 5, though the last two take 2 and 4 bytes in UTF-8.
    EXPECT_EQ(emergency_text_unsendable("sos! (now) caf\xc3\xa9 \xf0\x9f\x98\x80"), 5);
    EXPECT_EQ(emergency_text_unsendable(nullptr), 0);
    uint8_t g[9 * 14];
    int cut = -1;
    // Returns the number of text frames used. Dropping a character that cannot be sent does not
    // set the cut flag, which reports lack of room; it starts at -1 here to show that the call
    // writes it.
    ASSERT_EQ(emergency_text_pack("sos!", nullptr, 14, g, &cut), 1);
    EXPECT_EQ(cut, 0);
    char t1[32], t2[32];
    emergency_text_unpack(g, 1, t1, sizeof t1, t2, sizeof t2);
    EXPECT_STREQ(t1, "SOS");
    EXPECT_STREQ(t2, "");
    EXPECT_EQ(emergency_text_pack("sos", nullptr, 0, g, &cut), 0);
}

TEST(EmergencyFrame, AckAndAllClearBursts) {
    uint8_t f[EMERG_BURST_BYTES];
    int count = 0;
    ASSERT_EQ(emergency_build_clear_burst(100, 0xBEEF, EMERG_KIND_REAL, f, sizeof f, &count), 0);
    EXPECT_EQ(count, 1);
    uint8_t seq = 0, hseq = 0;
    uint16_t crc = 0;
    emergency_header_unpack(f, nullptr, nullptr, &hseq, nullptr);
    // The header carries the cleared number moved by half of the 128 sequence numbers: 100 + 64 -
    // 128 = 36, and for 10 below it is 74. The unmoved number travels in the data, so the parser
    // still returns 100.
    EXPECT_EQ(hseq, 36);
    ASSERT_EQ(emergency_parse_clear_burst(f, 1, &seq, &crc), 0);
    EXPECT_EQ(seq, 100);
    EXPECT_EQ(crc, 0xBEEF);
    EXPECT_EQ(emergency_clear_burst_id(10), 74);
    EXPECT_EQ(emergency_frame_check(f), EMERG_CHECK_OK);

    // The callsign travels as text 1 in a frame after the acknowledgement itself, hence the count
    // of 2.
    ASSERT_EQ(emergency_build_ack_burst(9, 0x1234, "K1ABC", nullptr, 127 - 9, EMERG_KIND_DRILL, f, sizeof f, &count),
              0);
    EXPECT_EQ(count, 2);
    char t1[183], t2[256];
    uint16_t ack_crc = 0;
    ASSERT_EQ(emergency_parse_ack_burst(f, count, &seq, &ack_crc, t1, sizeof t1, t2, sizeof t2), 0);
    EXPECT_EQ(seq, 9);
    EXPECT_EQ(ack_crc, 0x1234);
    EXPECT_STREQ(t1, "K1ABC");
    EXPECT_EQ(emergency_burst_call_kind(f, count), EMERG_KIND_DRILL);
    // The two parsers do not accept each other's bursts, so a caller can try one and then the
    // other.
    EXPECT_EQ(emergency_parse_clear_burst(f, count, &seq, &crc), -1);
    EXPECT_EQ(emergency_parse_ack_burst(f, 0, &seq, &crc, t1, sizeof t1, t2, sizeof t2), -1);
}

TEST(EmergencyFrame, BuildersRefuseBadArguments) {
    const emergency_alert a = no_position_alert();
    uint8_t f[EMERG_BURST_BYTES];
    int count = 0;
    // CONFLICT is an answer given when reading a burst whose frames disagree; it cannot be sent.
    EXPECT_EQ(emergency_build_burst(&a, "HELP", nullptr, 1, EMERG_KIND_CONFLICT, f, sizeof f, &count), -1);
    // An alert with HELP takes two frames, 22 bytes, so a buffer of 21 is one byte short and the
    // build is refused.
    EXPECT_EQ(emergency_build_burst(&a, "HELP", nullptr, 1, EMERG_KIND_REAL, f, 21, &count), -1);
    EXPECT_EQ(emergency_build_burst(nullptr, "HELP", nullptr, 1, EMERG_KIND_REAL, f, sizeof f, &count), -1);
    EXPECT_FALSE(emergency_header_pack(f, 0, 1, 1, EMERG_KIND_UNSET));
    // The frame count has four bits in the header, next to the four of the index, so 15 is the
    // highest and 16 is refused.
    EXPECT_FALSE(emergency_burst_reheader(f, 16, 1, EMERG_KIND_REAL));
}

// A new header leaves index and count as they were and changes the sequence number and the kind in
// each frame. All frames must be changed together, since a burst with mixed kinds reads as a
// conflict.
TEST(EmergencyFrame, ReheaderGivesASavedBurstItsSeqAndKind) {
    burst b = build(gps_alert(), "HELP", "RIDGE", 182, 7, EMERG_KIND_REAL);
    ASSERT_TRUE(emergency_burst_reheader(b.f, b.count, 99, EMERG_KIND_DRILL));
    for (int k = 0; k < b.count; k++) {
        uint8_t i, c, s, kind;
        emergency_header_unpack(b.f + 11 * k, &i, &c, &s, &kind);
        EXPECT_EQ(i, k);
        EXPECT_EQ(c, b.count);
        EXPECT_EQ(s, 99);
        EXPECT_EQ(kind, EMERG_KIND_DRILL);
    }
    // Sequence numbers run from 0 to 127 and then start again. With -1 for the previous number the
    // second argument supplies the start, reduced to the range: 300 becomes 44.
    EXPECT_EQ(emergency_next_seq(127, 0), 0);
    EXPECT_EQ(emergency_next_seq(-1, 300), 300 % 128);
}

TEST(EmergencyFrame, BurstKindIsAConflictWhenFramesDisagree) {
    // 40 symbols need four text frames, as three hold 39; the alert makes five.
    burst b = build(no_position_alert(), std::string(40, 'A').c_str(), nullptr);
    ASSERT_EQ(b.count, 5);
    EXPECT_EQ(emergency_burst_call_kind(b.f, b.count), EMERG_KIND_REAL);
    // Byte 11 * 3 + 1 is the second header byte of frame 3, and its top bit belongs to the kind.
    // One differing frame is enough to make the whole burst a conflict.
    b.f[11 * 3 + 1] |= 0x80;
    EXPECT_EQ(emergency_burst_call_kind(b.f, b.count), EMERG_KIND_CONFLICT);
    EXPECT_EQ(emergency_burst_call_kind(nullptr, 2), EMERG_KIND_UNSET);
}

// Each frame-check code from a frame that breaks exactly that rule.
TEST(EmergencyFrame, EveryCheckCode) {
    const burst good = build(gps_alert(), "HELP", nullptr);
    // The first value that 13 symbols in base 46 cannot express, as the highest is 46^13 - 1. It
    // still fits in the 9 data bytes, so a receiver can meet it and has to reject it.
    const uint8_t limit[9] = {0xDF, 0xD6, 0x4C, 0xD2, 0x63, 0x4E, 0xB6, 0xE0, 0x00};
    uint8_t ack[EMERG_BURST_BYTES];
    int n = 0;
    emergency_build_ack_burst(1, 2, nullptr, nullptr, 3, EMERG_KIND_REAL, ack, sizeof ack, &n);
    struct row {
        const char *what;
        int code;
        // The lambdas capture nothing, which lets them convert to a plain function pointer; what
        // they need from outside is passed in as an argument.
        void (*edit)(uint8_t *f, const uint8_t *good_text, const uint8_t *limit);
        bool text;  // the frame under test is the text frame (index 1 of 2)
    } rows[] = {
        {"count 0", 1, [](uint8_t *f, const uint8_t *, const uint8_t *) { f[0] = 0x00; }, false},
        {"index not below count", 2, [](uint8_t *f, const uint8_t *, const uint8_t *) { f[0] = 0x22; }, false},
        {"version 3", 3, [](uint8_t *f, const uint8_t *, const uint8_t *) { f[10] = 0xC0; }, false},
        {"spare bit", 4, [](uint8_t *f, const uint8_t *, const uint8_t *) { f[10] = 0x01; }, false},
        {"environment 9", 5, [](uint8_t *f, const uint8_t *, const uint8_t *) { f[7] |= 0x01; f[8] |= 0x20; }, false},
        {"nature 12", 6, [](uint8_t *f, const uint8_t *, const uint8_t *) { f[8] = uint8_t((f[8] & 0xE1) | 0x18); }, false},
        {"pob_class 7", 7, [](uint8_t *f, const uint8_t *, const uint8_t *) { f[9] |= 0x70; }, false},
        {"no position with an uncertainty", 8,
         [](uint8_t *f, const uint8_t *, const uint8_t *) {
             // Data starts at f + 2. These five bytes and the top bits of f[7] hold the position,
             // so with all of them zero the uncertainty is the one thing left that contradicts
             // having no position.
             std::memset(f + 2, 0, 5);
             f[7] = 0x18;  // uncertainty 3, source 0
         },
         false},
        {"text value 46^13", 10,
         [](uint8_t *f, const uint8_t *, const uint8_t *lim) { std::memcpy(f + 13, lim, 9); }, true},
        {"last text frame of zeros", 11, [](uint8_t *f, const uint8_t *, const uint8_t *) { std::memset(f + 13, 0, 9); },
         true},
        {"two zeros inside the used symbols", 11,
         [](uint8_t *f, const uint8_t *, const uint8_t *) {
             // symbols A 0 0 B then padding: value A*46^12 + B*46^9
             static const uint8_t syms[13] = {12, 0, 0, 13, 0, 0, 0, 0, 0, 0, 0, 0, 0};
             uint8_t g[9] = {};
             for (uint8_t s : syms) {
                 // Long multiplication on a 9-byte big-endian number: each round computes g * 46 +
                 // s, from the last byte to the first. After A, the next symbol gives 12 * 46 =
                 // 552 = 0x228, so g[8] becomes 0x28 and 2 is carried into g[7].
                 uint32_t carry = s;
                 for (int j = 8; j >= 0; j--) {
                     const uint32_t v = uint32_t(g[j]) * 46u + carry;
                     g[j] = uint8_t(v);
                     carry = v >> 8;
                 }
             }
             std::memcpy(f + 13, g, 9);
         },
         true},
    };
    for (const row &r : rows) {
        uint8_t f[EMERG_BURST_BYTES];
        // Each row starts from a fresh copy, so one row's damage cannot cause the code expected of
        // the next.
        std::memcpy(f, good.f, sizeof f);
        r.edit(f, good.f + 13, limit);
        EXPECT_EQ(emergency_frame_check(r.text ? f + 11 : f), r.code) << r.what;
    }
    // Acknowledgement and all-clear variants.
    uint8_t f[11];
    std::memcpy(f, ack, 11);
    EXPECT_EQ(emergency_frame_check(f), 0);
    f[7] = 1;  // data byte 5
    EXPECT_EQ(emergency_frame_check(f), 9);
    std::memcpy(f, ack, 11);
    // Code 9 again, this time from a bit in the first data byte: bits that an acknowledgement does
    // not use must be zero. The frame was copied anew so that the earlier change plays no part.
    f[2] |= 0x80;
    EXPECT_EQ(emergency_frame_check(f), 9);
    emergency_build_clear_burst(1, 2, EMERG_KIND_REAL, f, sizeof f, &n);
    f[0] = 0x02;  // an all-clear frame in a burst of two
    EXPECT_EQ(emergency_frame_check(f), 12);
    // A null frame reports the same code as a frame count of 0.
    EXPECT_EQ(emergency_frame_check(nullptr), 1);
    EXPECT_STREQ(emergency_frame_check_name(12), "clear_count");
    EXPECT_STREQ(emergency_frame_check_name(8), "no_position");
    EXPECT_STREQ(emergency_frame_check_name(13), "unknown");
}

TEST(EmergencyFrame, WholeBurstLayout) {
    // 13 symbols fill one text frame exactly, so no padding is involved and a further text frame
    // would have nothing to carry.
    burst b = build(no_position_alert(), std::string(13, 'A').c_str(), nullptr);
    ASSERT_EQ(b.count, 2);
    EXPECT_TRUE(emergency_burst_text_layout_ok(b.f, b.count));
    // A third text frame of zeros: the last frame carries no symbol.
    uint8_t f[EMERG_BURST_BYTES] = {};
    std::memcpy(f, b.f, 22);
    // Index 2 of 3: the index is in the upper four bits and the count in the lower.
    f[22] = 0x23;
    EXPECT_FALSE(emergency_burst_text_layout_ok(f, 3));
    // With a single frame there is no text to lay out, and that counts as correct.
    EXPECT_TRUE(emergency_burst_text_layout_ok(b.f, 1));
}

TEST(EmergencyFrame, TablesAndLabels) {
    // One row for each coded field: its table, its label lookup, the number of codes and the label
    // given for an unknown code. Adding a code to a table means raising the count here.
    struct row {
        const emergency_schema_row *(*table)(int *);
        const char *(*label)(int);
        int count;
        const char *fallback;
    } rows[] = {
        {emergency_environment_table, emergency_environment_label, 8, "Unspecified"},
        {emergency_nature_table, emergency_nature_label, 10, "Undesignated distress"},
        {emergency_severity_table, emergency_severity_label, 4, "Unknown"},
        {emergency_pob_class_table, emergency_pob_class_label, 7, "Unknown"},
        {emergency_mobility_table, emergency_mobility_label, 4, "Unknown"},
        {emergency_pos_source_table, emergency_pos_source_label, 4, "No position"},
        {emergency_pos_uncertainty_table, emergency_pos_uncertainty_label, 8, "Unknown"},
        {emergency_incident_age_table, emergency_incident_age_label, 4, "Fresh (< ~15 min)"},
    };
    for (const row &r : rows) {
        int n = 0;
        const emergency_schema_row *t = r.table(&n);
        ASSERT_EQ(n, r.count);
        for (int i = 0; i < n; i++) {
            // A code equals its place in the table, so the tables can be indexed by code directly;
            // an entry inserted in the middle would break this.
            EXPECT_EQ(t[i].code, i);
            EXPECT_STREQ(r.label(i), t[i].label);
        }
        // n is the first code past the end and -1 the first below the start; both get the fallback
        // label.
        EXPECT_STREQ(r.label(n), r.fallback);
        EXPECT_STREQ(r.label(-1), r.fallback);
    }
    // The loop compares the labels with the tables themselves, so a changed wording would pass
    // there. These three fix the actual text.
    EXPECT_STREQ(emergency_severity_label(1), "Immediate threat to life (Mayday)");
    EXPECT_STREQ(emergency_nature_label(2), "Traumatic injury");
    EXPECT_STREQ(emergency_pos_uncertainty_label(2), "~50 m");
}

}  // namespace
