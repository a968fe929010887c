// The rig-file parser: what a file must be to be read (size, text encoding, a way to tune, a
// keying line), the refusal logged once per file until it changes, the OmniRig layout's sections,
// byte strings, values and flags, and the INIT commands that are never sent.
#include "daemon/rig/omnirig_parse.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "daemon/rig/omnirig_parse_internal.h"
#include "tests/support/log_events.h"
#include "tests/support/test_temp.h"

namespace {

// The smallest text these tests rely on to parse with status 0: one command that sets the
// frequency, its value 11 characters long from offset 2, right after "FA". Tests put lines before
// or after it, so a refusal comes from what they added and not from a missing frequency section.
const char *const kTunable = "[pmFreq]\nCommand=(FA00000000000;)\nValue=2|11|vfText|1|0\n";

std::unique_ptr<omnirig_desc> parse(const std::string &text, int *status = nullptr) {
    auto s = std::make_unique<omnirig_desc>();
    int st = 0;
    // Each parse through this helper also checks that the two results agree: return 0 goes with
    // status 0, and -1 with any other status.
    EXPECT_EQ(omnirig_parse_ex(text.data(), text.size(), s.get(), &st), st == 0 ? 0 : -1);
    if (status) *status = st;
    return s;
}

// Text as UTF-16 little-endian with its mark; a wide character goes in as itself.
std::string utf16le(const std::string &text, uint16_t extra = 0) {
    std::string out = "\xFF\xFE";
    for (unsigned char c : text) {
        out += char(c);
        // A zero high byte makes the pair right for ASCII input only: 'A' becomes 41 00. It is
        // appended as a char because the literal "\0" would append nothing.
        out += '\0';
    }
    // Zero means no extra character. Otherwise the low byte goes first: 0x20AC is written as AC
    // 20.
    if (extra) {
        out += char(extra & 0xFF);
        out += char(extra >> 8);
    }
    return out;
}

class RigFile : public ::testing::Test {
protected:
    TestTempDir dir{"zevra-rigfile"};
    void SetUp() override {
        log_events_start();
        // Which refusals were already logged is remembered between parses, so it is cleared before
        // each test; otherwise a path refused earlier could stay silent here.
        omnirig_rejections_reset_for_test();
    }
    std::string write(const std::string &name, const std::string &text) {
        const std::string path = dir.path + "/" + name;
        // An ASSERT returns without a value, so it does not compile in a helper that returns a
        // string; a failed write is reported and the test goes on.
        EXPECT_TRUE(test_write_file(path, text));
        return path;
    }
    // Reads a file: its status and the detail of its refusal ("" when read).
    std::pair<int, std::string> read(const std::string &path) {
        // Clearing first ties the last event found below to this read and not to an earlier one.
        log_events_clear();
        auto s = std::make_unique<omnirig_desc>();
        int status = -1;
        const int rc = omnirig_parse_file_ex(path.c_str(), s.get(), &status);
        const auto lines = log_events_named("rig_file_rejected");
        EXPECT_EQ(rc == 0, status == 0);
        return {status, lines.empty() ? "" : log_event_text(lines.back(), "detail")};
    }
};

TEST_F(RigFile, WhatAFileMustBeToBeRead) {
    // A file of exactly 1,048,576 bytes is read; one byte more is refused.
    std::string mb = kTunable;
    // The filler is one long '#' comment line, one byte short of the limit to leave room for the
    // newline added next. kTunable ends in a newline, so the filler cannot run into its Value
    // line.
    mb += std::string(OMNIRIG_FILE_MAX - mb.size() - 1, '#');
    mb += "\n";
    ASSERT_EQ(mb.size(), size_t(OMNIRIG_FILE_MAX));
    // Some rows show which check wins. A file holding only the UTF-16 mark is not empty, so it
    // gets 8 and not 6; a line-keyed file without a frequency section gets 16 and not 8; the
    // unusable file could tune, yet its declaration refuses it with 13 and supplies the detail
    // text.
    struct row {
        const char *name;
        std::string text;
        int status;
        const char *detail;
    } rows[] = {
        {"mb.ini", mb, 0, ""},
        {"over.ini", mb + "\n", 7, "the file is over 1 MB"},
        {"empty.ini", "", 6, "the file is empty"},
        {"utf16.ini", utf16le(kTunable), 0, ""},
        {"wide.ini", utf16le(kTunable, 0x20AC), 7, "UTF-16 text with non-ASCII characters: re-save it as UTF-8 or ANSI"},
        {"mark.ini", "\xFF\xFE", 8, "no frequency set or read section: an incomplete rig file"},
        {"nofreq.ini", "[pmTx]\nCommand=(TX;)\n", 8, "no frequency set or read section: an incomplete rig file"},
        {"rts.ini", ";zevra: keying=line|rts|measured\n", 16, "keyed by the RTS line, no CAT"},
        {"dtr.ini", ";zevra: keying=line|dtr|inferred\n", 16, "keyed by the DTR line, no CAT"},
        {"unusable.ini", std::string(";zevra: unusable=its CAT port is a closed protocol\n") + kTunable, 13,
         "its CAT port is a closed protocol"},
    };
    // Every row has its own file name, so the once-per-file logging cannot hide a refusal from a
    // later row.
    for (const row &r : rows) {
        const auto [status, detail] = read(write(r.name, r.text));
        EXPECT_EQ(status, r.status) << r.name;
        EXPECT_EQ(detail, r.detail) << r.name;
    }
    EXPECT_EQ(read(dir.path + "/missing.ini"), std::make_pair(6, std::string("cannot open the file")));
    // On Linux a directory can be opened for reading and only the read fails, so this case checks
    // that it is reported just like a missing file.
    EXPECT_EQ(read(dir.path), std::make_pair(6, std::string("cannot open the file")));
    auto s = std::make_unique<omnirig_desc>();
    int status = 0;
    EXPECT_EQ(omnirig_parse_file_ex(nullptr, s.get(), &status), -1);
    EXPECT_EQ(status, 6);
}

// A UTF-16 file of ASCII characters reads like its 8-bit twin, and CRLF line ends, blank lines
// and comments change nothing.
TEST_F(RigFile, EncodingsAndLineEndsChangeNothing) {
    const std::string text = std::string(";zevra: name=Twin\n") + kTunable + "[STATUS1]\nCommand=(IF;)\nReplyEnd=(;)\n";
    auto plain = parse(text);
    std::string crlf;
    // Every newline grows into a CRLF, a blank line and a comment of each style, so the extra
    // lines fall between a section's header and its keys too.
    for (char c : text) crlf += c == '\n' ? std::string("\r\n\r\n# a comment\r\n; another\r\n") : std::string(1, c);
    for (const std::string &twin : {utf16le(text), crlf}) {
        auto other = parse(twin);
        // Compares the whole record, including unused array entries and any padding, so a new
        // field is covered without touching this test.
        EXPECT_EQ(std::memcmp(plain.get(), other.get(), sizeof(omnirig_desc)), 0);
    }
    // Both twins carry this name as well, so a ";zevra:" line is read although other lines
    // starting with ";" are skipped.
    EXPECT_STREQ(plain->name, "Twin");
    EXPECT_EQ(plain->status[0].reply_end_len, 1);
}

TEST_F(RigFile, RefusalLoggedOnceUntilTheFileChanges) {
    const std::string path = write("broken.ini", "[pmTx]\nCommand=(TX;)\n");
    auto s = std::make_unique<omnirig_desc>();
    omnirig_parse_file(path.c_str(), s.get());
    omnirig_parse_file(path.c_str(), s.get());
    EXPECT_EQ(log_events_named("rig_file_rejected").size(), 1u);
    // The added newline changes the content and size but not the reason for the refusal, so the
    // second event can only come from the file having changed.
    write("broken.ini", "[pmTx]\nCommand=(TX;)\n\n");  // edited, still broken
    omnirig_parse_file(path.c_str(), s.get());
    omnirig_parse_file(path.c_str(), s.get());
    const auto lines = log_events_named("rig_file_rejected");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(log_event_text(lines[1], "reason"), "INI_NO_FREQ");
    EXPECT_EQ(log_event_text(lines[1], "file"), path);
}

TEST(RigFileText, SectionsAndTheirLimits) {
    std::string text = "[pmFreq] trailing text\nCommand=(FA00000000000;)\n[pmFreq\nCommand=(XX;)\nno equals sign\n";
    for (int i = 1; i <= 5; i++) text += "[INIT" + std::to_string(i) + "]\nCommand=(I" + std::to_string(i) + ";)\n";
    // Each section's reply length equals its number, which shows below which sections were kept:
    // status[7] with length 8 is [STATUS8], so the ninth was dropped and did not overwrite the
    // last entry.
    for (int i = 1; i <= 9; i++)
        text += "[STATUS" + std::to_string(i) + "]\nCommand=(S" + std::to_string(i) + ";)\nReplyLength=" + std::to_string(i) + "\n";
    text += "[pmSplitOn]\nCommand=(SP1;)\n[pmTx]\nCommand=(TX;)\nReplyLength=4\n[pmRx]\nCommand=\n";
    auto s = parse(text);
    EXPECT_TRUE(s->has_freq_set);
    // "[pmFreq" without its "]" opens nothing: the later Command replaces the one of [pmFreq].
    EXPECT_EQ(std::string(reinterpret_cast<char *>(s->freq_set.bytes), size_t(s->freq_set.len)), "XX;");
    // Five were given and four are kept, the first four in file order.
    EXPECT_EQ(s->init_count, 4);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(s->init[3].bytes), size_t(s->init[3].len)), "I4;");
    EXPECT_EQ(s->status_count, 8);
    EXPECT_EQ(s->status[7].reply_len, 8);
    EXPECT_EQ(s->tx_reply_len, 4);
    EXPECT_EQ(s->rx_cmd.len, 0);  // an empty value leaves the command absent
    // Index 0 is a real section, so "none" is -1; no section here has a transmit flag.
    EXPECT_EQ(s->ptt_status, -1);
    EXPECT_EQ(s->cat_iface, -1);
}

TEST(RigFileText, ByteStringsValuesAndFlags) {
    auto s = parse(
        "[pmFreq]\nCommand=FE FE 94 E0 05 FD\n"
        "[pmFreqB]\nCommand=FEFE94E003FD\nValue=5||4|vfBcdLU\n"
        "[pmRitOffset]\nCommand=(IF;)\nValue=5|0|vfText\n"
        "[STATUS1]\nCommand=(IF;)\nValue=5|4|vfBcdLU|1|0|pmFreq\nFlag=(....1)|pmTx\n"
        "[STATUS2]\nCommand=(IF;)\nFlag=00.01|pmTx\nFlag1=FF.00|01.00|pmSSB_U\nFlag2=|pmFM\n");
    EXPECT_EQ(s->freq_set.len, 6);
    EXPECT_EQ(s->freq_b_set.len, 6);
    EXPECT_EQ(std::memcmp(s->freq_set.bytes, "\xFE\xFE\x94\xE0\x05\xFD", 6), 0);
    // In "5||4|vfBcdLU" the empty field is skipped, so 4 is read as the length and vfBcdLU as the
    // format. The multiplier is left out and becomes 1.
    EXPECT_EQ(s->freq_b_set_value.start, 5);
    EXPECT_EQ(s->freq_b_set_value.len, 4);
    EXPECT_EQ(s->freq_b_set_value.format, OMNI_FMT_BCD_LU);
    EXPECT_EQ(s->freq_b_set_value.mult, 1.0);
    EXPECT_EQ(s->rit_offset_value.len, 0);  // length 0 refused
    EXPECT_TRUE(s->status[0].has_freq);
    EXPECT_EQ(s->status[0].tx_flag_len, 5);
    // In the parenthesised form a dot is a byte not compared (mask 00) and any other character
    // must match in full (mask FF). The length is explicit because the mask starts with zero
    // bytes.
    EXPECT_EQ(std::memcmp(s->status[0].tx_flag_mask, "\0\0\0\0\xFF", 5), 0);
    EXPECT_EQ(s->status[0].tx_flag_value[4], '1');
    EXPECT_EQ(s->status[1].tx_flag_len, 2);
    // "00.01" stands alone before the name, so the same bytes serve as mask and value; Flag1 below
    // gives the two separately.
    EXPECT_EQ(std::memcmp(s->status[1].tx_flag_mask, s->status[1].tx_flag_value, 2), 0);
    EXPECT_EQ(s->ptt_status, 1);  // the later section with a transmit flag takes it over
    // Flag2 has no bytes before its name, so it adds no entry.
    ASSERT_EQ(s->mode_flag_count, 1);
    EXPECT_EQ(s->mode_flags[0].mode, 2);
    EXPECT_EQ(s->mode_flags[0].len, 2);
    EXPECT_EQ(s->status[1].line_count, 3);
    uint8_t out[8];
    EXPECT_EQ(omni_parse_bytes("(FA;)", out, 8), 3);
    EXPECT_EQ(omni_parse_bytes("(FA;", out, 8), -1);
    EXPECT_EQ(omni_parse_bytes("FE.F E9", out, 8), 2);  // blanks and dots between the digits, an odd last digit dropped
    // Nine characters do not fit the eight-byte buffer: the string is refused, not cut short.
    EXPECT_EQ(omni_parse_bytes("(123456789)", out, 8), -1);
}

TEST(RigFileText, FlagsOfOneSectionOnly) {
    // This test does not use the fixture, so it starts the event capture itself.
    log_events_start();
    auto s = parse(
        "[STATUS1]\nCommand=(IF;)\nFlag1=(..1)|pmSSB_U\nFlag2=(..2)|pmVfoA\nFlag3=(..3)|pmVfoAB\n"
        "[STATUS2]\nCommand=(IF;)\nFlag1=(..4)|pmFM\nFlag2=(..5)|pmVfoBA\n"
        ";zevra: status_side=tx\n"
        "[STATUS3]\n;zevra: status_side=tx\nCommand=(FT;)\nFlag1=(..0)|pmVfoA\nFlag2=(..1)|pmVfoAB\n"
        "[STATUS4]\n;zevra: status_side=b\nCommand=(FB;)\nValue1=2|11|vfText|1|0|pmFreqB\nFlag1=(..1)|pmSSB_U\n");
    ASSERT_EQ(s->mode_flag_count, 1);  // pmFM of the second section dropped
    // The first section with mode flags keeps them, unlike the transmit flag, which a later
    // section takes over.
    EXPECT_EQ(s->mode_status, 0);
    ASSERT_EQ(s->vfo_pair_flag_count, 1);  // pmVfoA outside a tx section ignored, pmVfoBA dropped
    EXPECT_TRUE(s->vfo_pair_flags[0].second_b);
    EXPECT_EQ(s->vfo_status, 2);
    // In a status_side=tx section the flags tell the transmit side: pmVfoA gives A, and pmVfoAB
    // gives its second letter, B.
    ASSERT_EQ(s->vfo_flag_count, 2);
    EXPECT_FALSE(s->vfo_flags[0].b_side);
    EXPECT_TRUE(s->vfo_flags[1].b_side);
    EXPECT_EQ(s->side_b_status, 3);
    EXPECT_TRUE(s->status[3].has_freq_b);
    // The side B section's pmSSB_U is counted here, which is why mode_flag_count above stays at 1.
    EXPECT_EQ(s->side_b_mode_flag_count, 1);
    EXPECT_TRUE(s->has_sides);
    // status_side after a Value line (or outside a section) is refused with its own text.
    const auto lines = log_events_named("rig_file_key_ignored");
    // The one refusal is the line after [STATUS2]'s flags; those at the top of [STATUS3] and
    // [STATUS4] are accepted.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(log_event_text(lines[0], "key"), "status_side");
    EXPECT_EQ(log_event_text(lines[0], "why"),
              "status_side=b or status_side=tx belongs at the top of a [STATUS] section, before its Value and Flag "
              "lines, once");
}

TEST_F(RigFile, LineKeyedFileWithAFrequencySectionLosesItsCatKeying) {
    const std::string path =
        write("line.ini", std::string(";zevra: keying=line|rts|measured\n") + kTunable + "[pmTx]\nCommand=(TX;)\nReplyLength=3\n[pmRx]\nCommand=(RX;)\n");
    auto s = std::make_unique<omnirig_desc>();
    int status = -1;
    // The same keying line without a frequency section is refused with 16; here the radio can be
    // tuned, so the file is read, but the line stays the only way to key it.
    EXPECT_EQ(omnirig_parse_file_ex(path.c_str(), s.get(), &status), 0);
    EXPECT_EQ(s->keying_line, 1);
    EXPECT_EQ(s->tx_cmd.len, 0);
    EXPECT_EQ(s->rx_cmd.len, 0);
    EXPECT_EQ(s->tx_reply_len, 0);
}

TEST_F(RigFile, InitCommandsAreNeverSentAndSaySo) {
    parse(std::string("[INIT]\nCommand=(AI0;)\n[INIT2]\nCommand=\n[INIT3]\nCommand=(EX0641;)\n") + kTunable);
    const auto lines = log_events_named("rig_init_not_sent");
    ASSERT_EQ(lines.size(), 1u);
    // [INIT2] has an empty command and is not counted, leaving AI0; and EX0641;.
    EXPECT_EQ(log_event_int(lines[0], "commands"), 2);
    EXPECT_EQ(log_event_text(lines[0], "why"),
              "Zevra writes nothing the operator has not seen: declare the file's setup as ;zevra: setup= lines "
              "(rigs/README.md)");
    // A file that declares its setup says nothing.
    log_events_clear();
    parse(std::string("[INIT]\nCommand=(AI0;)\n;zevra: setup=usb|USB in|1|(EX064;)|(;)|5|1|vfText|(EX0640;)|5|1|vfText|inferred\n") +
          kTunable);
    EXPECT_TRUE(log_events_named("rig_init_not_sent").empty());
}

TEST(RigFileText, QuestionsAskedOfARecord) {
    auto s = parse(std::string(";zevra: freq_range=14000000-14350000\n;zevra: freq_range=144000-146000\n") + kTunable);
    EXPECT_TRUE(omnirig_desc_can_tune(s.get()));
    EXPECT_FALSE(omnirig_desc_has_power(s.get()));
    EXPECT_TRUE(omnirig_desc_freq_allowed(s.get(), 14000000));
    EXPECT_TRUE(omnirig_desc_freq_allowed(s.get(), 14350000));
    EXPECT_FALSE(omnirig_desc_freq_allowed(s.get(), 14350001));
    // A null record sets no frequency limits, yet it cannot tune, as checked below.
    EXPECT_TRUE(omnirig_desc_freq_allowed(nullptr, 1));
    char text[64];
    omnirig_desc_freq_ranges_text(s.get(), text, sizeof text);
    // The unit follows the size of the range: 14350000 Hz prints as 14.35 MHz, 144000 Hz as 144
    // kHz.
    EXPECT_STREQ(text, "14 to 14.35 MHz, 144 to 146 kHz");
    // The full text needs 31 characters and 20 bytes hold 19 plus the terminator, so the second
    // range is left out whole and not cut in the middle.
    omnirig_desc_freq_ranges_text(s.get(), text, 20);
    EXPECT_STREQ(text, "14 to 14.35 MHz");
    EXPECT_FALSE(omnirig_desc_can_tune(nullptr));
    int status = 0;
    EXPECT_EQ(omnirig_parse_ex(nullptr, 0, s.get(), &status), -1);
    // Null text gives 7, whereas an empty file gives 6.
    EXPECT_EQ(status, 7);
}

}  // namespace
