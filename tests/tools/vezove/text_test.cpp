// The report text helpers: durations, wall times, wrapping, JSON strings, serial-port glosses and
// the episode sentence.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/tools/vezove/vezove_harness.h"
#include "tools/vezove/text.h"

namespace {

// Copies the text out of the local buffer, so that EXPECT_EQ compares characters and not pointers.
// Its 40 bytes hold the longest text the table expects, "119 min 59 s".
std::string fmt_t(double x) {
    char out[40];
    ls_fmt_t(x, out, sizeof out);
    return out;
}

std::string fmt_utc(int64_t s, bool date) {
    char out[40];
    ls_fmt_utc(s, out, sizeof out, date);
    return out;
}

// first is the prefix of the opening line and next that of each continuation line. The finished
// text leaves the builder through ls_sb_take, and take turns it into a string to compare.
std::string wrapped(const char *first, const char *next, const std::string &text) {
    ls_sb sb;
    ls_sb_wrap(&sb, first, next, text.c_str());
    return take(ls_sb_take(&sb));
}

std::string json(const std::string &text) {
    ls_sb sb;
    sb_json_str(&sb, text.c_str());
    return take(ls_sb_take(&sb));
}

}  // namespace

// The rows sit on both sides of each change of form. 9.96 still gets a decimal and gives "10.0 s",
// while 10 gives "10 s". 599.6 rounds to 600 before the unit is chosen, hence "10 min" and not
// "600 s". 86399 is 23:59:59, and its seconds are dropped, not rounded up to 24 h.
TEST(VezoveText, DurationsRoundAndChangeUnits) {
    const struct {
        double x;
        const char *text;
    } cases[] = {
        {-0.1, "-"},          {0, "0.0 s"},          {4.24, "4.2 s"},        {9.96, "10.0 s"},
        {10, "10 s"},         {599.4, "599 s"},      {599.6, "10 min"},      {600, "10 min"},
        {725, "12 min 5 s"},  {7199.4, "119 min 59 s"}, {7200, "2 h 0 min"}, {86399, "23 h 59 min"},
    };
    for (const auto &c : cases) EXPECT_EQ(fmt_t(c.x), c.text) << c.x;
}

TEST(VezoveText, WallTimesWithAndWithoutTheDate) {
    // Zero and negative seconds count as an unknown time and give "?", with or without the date.
    EXPECT_EQ(fmt_utc(0, false), "?");
    EXPECT_EQ(fmt_utc(-5, true), "?");
    EXPECT_EQ(fmt_utc(86399, false), "23:59:59 UTC");
    EXPECT_EQ(fmt_utc(951782400, true), "2000-02-29 00:00:00 UTC");
    EXPECT_EQ(fmt_utc(1709287205, true), "2024-03-01 10:00:05 UTC");
    EXPECT_EQ(ls_parse_utc("2000-02-29T00:00:00Z"), 951782400);
    // One second before 1970 parses to -1, a real result. Text that is refused, such as month 13
    // or a date with no time, gives 0 instead.
    EXPECT_EQ(ls_parse_utc("1969-12-31T23:59:59Z"), -1);
    EXPECT_EQ(ls_parse_utc("2024-13-01T00:00:00Z"), 0);
    EXPECT_EQ(ls_parse_utc("2024-03-01"), 0);
}

TEST(VezoveText, WrapKeepsLinesWithin78Columns) {
    const std::string word100(100, 'w');
    // A word too long for any line is not split, and no line holding just the prefix is put out
    // ahead of it.
    EXPECT_EQ(wrapped("  ", "    ", word100), "  " + word100 + "\n");
    // "  " + 37 + " " + 38 = 78 columns: one line; one more character wraps.
    const std::string a(37, 'a'), b(38, 'b');
    EXPECT_EQ(wrapped("  ", "    ", a + " " + b), "  " + a + " " + b + "\n");
    EXPECT_EQ(wrapped("  ", "    ", a + " " + b + "b"), "  " + a + "\n    " + b + "b\n");
    // Runs of blanks shrink to one, and those at either end of the text go.
    EXPECT_EQ(wrapped("  ", "    ", "   lead   and   repeated   blanks "), "  lead and repeated blanks\n");
    // Empty text still gives one line, and the blank that ends the prefix is kept.
    EXPECT_EQ(wrapped("  Note: ", "        ", ""), "  Note: \n");
}

TEST(VezoveText, JsonStringsEscapeControlsAndReplaceBadUtf8) {
    EXPECT_EQ(json("a\"b\\c\td\ne\x01"), "\"a\\\"b\\\\c\\td\\ne\\u0001\"");
    EXPECT_EQ(json("caf\xc3\xa9 \xe2\x82\xac"), "\"caf\xc3\xa9 \xe2\x82\xac\"");
    EXPECT_EQ(json("x\xc3"), "\"x\\ufffd\"");            // cut at the end
    // Both bytes of the broken sequence share one replacement, and the x that broke it is kept.
    EXPECT_EQ(json("\xe2\x82x"), "\"\\ufffdx\"");         // cut in the middle
    EXPECT_EQ(json("\xff\x80"), "\"\\ufffd\\ufffd\"");    // no lead byte
    EXPECT_EQ(json("\xef\xbf\xbd"), "\"\xef\xbf\xbd\"");  // a real replacement character stays
    EXPECT_EQ(json(""), "\"\"");
}

// Error numbers depend on the system: 5 is access denied in the Windows rows and an input/output
// error in the Linux ones. A number without a gloss of its own, 1234 or 22 here, falls back to the
// words in the message. With neither, the result is an empty string and not null, which
// EXPECT_STREQ tells apart.
TEST(VezoveText, SerialGlossByNumberThenByWords) {
    const struct {
        const char *text;
        bool linux_run;
        const char *gloss;
    } cases[] = {
        {"CreateFile(port) failed: 5", false,
         "Windows error 5, access denied: often another program holding the port, or an adapter in a bad state"},
        {"WriteFile failed: 1167", false, "Windows error 1167: the device is not connected"},
        {"read failed: 1234 Input/output error", false,
         "input/output error: the radio's USB serial port stopped responding"},
        {"open failed: x Permission denied", false, "permission denied: this user may not open the port"},
        {"nothing known", false, ""},
        {"open(port) failed: 2", true, "the port does not exist"},
        {"read failed: 5", true, "input/output error: the radio's USB serial port stopped responding"},
        {"open(port) failed: 13", true, "permission denied: this user may not open the port"},
        {"open(port) failed: 16", true, "the port is in use by another program"},
        {"ioctl failed: 19", true, "no such device: the radio's USB serial port is gone"},
        {"open(port) failed: 22 Device or resource busy", true, "the port is in use by another program"},
    };
    for (const auto &c : cases) EXPECT_STREQ(ls_serial_gloss(c.text, c.linux_run), c.gloss) << c.text;
}

TEST(VezoveText, EpisodeSentenceSortsClausesAndSaysWhatWasKeyed) {
    Summary s = summarise("");
    ls_episode e{};
    e.t_timeout = 30;
    // -1 marks an event that did not happen; 0 would be a time.
    e.t_write_failed = e.t_refused = e.t_usb_dropped = e.t_sound_lost = e.t_port_back = e.t_sound_back = -1;
    e.t_port_lost = 20;
    e.t_gave_up = 25;  // never said when the port was lost
    e.t_usb_back = -1;
    e.keyed = true;
    e.stuck_span = -1;
    e.max_keyed_seconds = 4.4;
    s->run_count = 1;
    char out[900];
    ls_episode_text(s.get(), &e, out, sizeof out);
    EXPECT_STREQ(out,
                 "The port was lost at 20 s; the radio's serial port stopped answering at 30 s while the radio was "
                 "keyed (transmitting). Zevra counted the radio as keyed for up to 4 s while it could not reach it.");
    // With more than one run the sentence names the run, counted from 1 although e.run counts from
    // 0, and its first clause then starts in lower case. A keyed time of 0 drops the closing
    // sentence.
    s->run_count = 2;
    e.max_keyed_seconds = 0;
    e.run = 1;
    ls_episode_text(s.get(), &e, out, sizeof out);
    EXPECT_STREQ(out,
                 "In run 2: the port was lost at 20 s; the radio's serial port stopped answering at 30 s while the "
                 "radio was keyed (transmitting).");
}

TEST(VezoveText, BuilderThatCannotGrowGivesNoText) {
    ls_sb sb;
    sb.max_cap = 4096;
    ls_sb_puts(&sb, "start");
    EXPECT_FALSE(sb.failed);
    // 5 + 5000 characters pass the cap of 4096, so the builder fails as a whole: ls_sb_take gives
    // null and not the part that fitted.
    ls_sb_puts(&sb, std::string(5000, 'x').c_str());
    EXPECT_TRUE(sb.failed);
    EXPECT_EQ(ls_sb_take(&sb), nullptr);
    ls_sb empty;
    // A builder that was never written to has not failed, so it gives an empty string and not
    // null.
    EXPECT_EQ(take(ls_sb_take(&empty)), "");
}
