// The text cleaner on escapes, controls, line breaks, invisible characters, bad UTF-8 and cuts.
#include "common/feedback_sanitize.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The input is a std::string passed on with its size, so a null byte inside it survives. The four
// numbers ending a row are the expected counters in this order: `2, 0, 0, 0` means two escapes and
// nothing else.
struct clean_case {
    const char *what;
    std::string in;
    std::string out;
    uint64_t escapes, controls, invisible, invalid;
};

// Stands in the output once per counted `invalid`: the three-byte overlong slash gives one, C0 AF
// gives two. It must stay above CASES, whose rows copy it while the globals are initialised in
// order.
const std::string FFFD = "\xEF\xBF\xBD";

// Some literals are split because a hex escape swallows the hex digits after it: "\x7f" "c" is two
// characters, while "\x7fc" would be one out-of-range value. A CR LF pair shrinks to a line feed
// uncounted, but a lone CR turned into a line feed counts as a control.
const clean_case CASES[] = {
    {"colour escapes", "a\x1b[31mred\x1b[0m", "ared", 2, 0, 0, 0},
    {"CR LF and lone CR", "x\r\ny\rz", "x\ny\nz", 0, 1, 0, 0},
    {"tab and plain text kept", "a\tb c~", "a\tb c~", 0, 0, 0, 0},
    {"other controls removed", std::string("a\0b\x07\x7f" "c", 6), "abc", 0, 3, 0, 0},
    {"window title to BEL", "x\x1b]0;title\x07y", "xy", 1, 0, 0, 0},
    {"string ended by ESC backslash", "x\x1bPq#data\x1b\\y", "xy", 1, 0, 0, 0},
    {"string ended by a new escape", "x\x1b]t\x1b[1my", "xy", 2, 0, 0, 0},
    {"string runs to the end", "x\x1b_never ends", "x", 1, 0, 0, 0},
    {"charset escape with intermediates", "a\x1b(Bb", "ab", 1, 0, 0, 0},
    {"ESC as the last byte", "ab\x1b", "ab", 1, 0, 0, 0},
    {"ESC and any other byte", "a\x1b" "7b", "ab", 1, 0, 0, 0},
    {"CSI cut short looks at the next byte anew", "a\x1b[12\x01" "b", "ab", 1, 1, 0, 0},
    {"C1 CSI", "a\xC2\x9B" "31mb", "ab", 1, 0, 0, 0},
    {"C1 OSC to its C1 terminator", "a\xC2\x9Dtitle\xC2\x9C" "b", "ab", 1, 0, 0, 0},
    {"other C1 control", "a\xC2\x85" "b", "ab", 0, 1, 0, 0},
    {"overlong slash", "\xE0\x80\xAF", FFFD, 0, 0, 0, 1},
    {"neither byte a lead", "\xC0\xAF", FFFD + FFFD, 0, 0, 0, 2},
    {"missing continuation", "\xE2\x82" "A", FFFD + "A", 0, 0, 0, 1},
    {"surrogate", "\xED\xA0\x80", FFFD, 0, 0, 0, 1},
    {"above U+10FFFF", "\xF4\x90\x80\x80", FFFD, 0, 0, 0, 1},
    {"zero-width space", "a\xE2\x80\x8B" "b", "ab", 0, 0, 1, 0},
    {"direction override and BOM", "\xEF\xBB\xBF" "a\xE2\x80\xAE" "b", "ab", 0, 0, 2, 0},
    {"tag character", "a\xF3\xA0\x80\x81", "a", 0, 0, 1, 0},
    {"line separator", "a\xE2\x80\xA8" "b", "a\nb", 0, 1, 0, 0},
    {"ordinary UTF-8 kept", "\xC3\xA9t\xC3\xA9 \xF0\x9F\x93\xBB", "\xC3\xA9t\xC3\xA9 \xF0\x9F\x93\xBB",
     0, 0, 0, 0},
};

TEST(FeedbackSanitize, CleansEachKindAndCountsIt) {
    for (const auto &c : CASES) {
        char out[256];
        feedback_sanitize_stats st;
        size_t n = feedback_sanitize(c.in.data(), c.in.size(), out, sizeof out, &st);
        EXPECT_EQ(std::string(out, n), c.out) << c.what;
        EXPECT_EQ(out[n], '\0') << c.what;
        EXPECT_EQ(st.escapes, c.escapes) << c.what;
        EXPECT_EQ(st.controls, c.controls) << c.what;
        EXPECT_EQ(st.invisible, c.invisible) << c.what;
        EXPECT_EQ(st.invalid, c.invalid) << c.what;
        EXPECT_FALSE(st.cut) << c.what;
        EXPECT_EQ(st.in_bytes, c.in.size()) << c.what;
        EXPECT_EQ(st.out_bytes, n) << c.what;
    }
}

// The input exceeds the 65536 bytes that are read, and the 20000-byte buffer exceeds the
// 16384-byte output limit, so that limit and not the buffer decides where the text ends.
TEST(FeedbackSanitize, LongInputIsCutInAndOut) {
    std::string in(70000, 'a');
    std::string out(20000, '\0');
    feedback_sanitize_stats st;
    size_t n = feedback_sanitize(in.data(), in.size(), out.data(), out.size(), &st);
    EXPECT_EQ(n, FEEDBACK_MAX_OUT);
    EXPECT_TRUE(st.cut);
    EXPECT_EQ(st.in_bytes, 70000u);
    char sum[200];
    feedback_sanitize_summary(&st, sum, sizeof sum);
    EXPECT_STREQ(sum, "text cut at 16384 bytes");

    // Only the first 65536 bytes are looked at: what lies beyond never reaches the output.
    std::string tail(65536, '\x01');
    // The 65536 control bytes before this use up the reading limit and are dropped, so "seen?"
    // would be the sole output if it were reached.
    tail += "seen?";
    n = feedback_sanitize(tail.data(), tail.size(), out.data(), out.size(), &st);
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(st.cut);
}

TEST(FeedbackSanitize, NoCharacterIsSplitAtTheBufferEnd) {
    std::string in = "ab\xC3\xA9";  // the last character needs two bytes
    // "ab", the two-byte character and the terminator need five bytes. With four, one byte stays
    // unused rather than taking half a character.
    char out[4];
    feedback_sanitize_stats st;
    size_t n = feedback_sanitize(in.data(), in.size(), out, sizeof out, &st);
    EXPECT_EQ(std::string(out, n), "ab");
    EXPECT_TRUE(st.cut);
    // No buffer, a one-byte buffer and no text.
    EXPECT_EQ(feedback_sanitize("x", 1, nullptr, 10, &st), 0u);
    char one[1] = {'z'};
    EXPECT_EQ(feedback_sanitize("x", 1, one, 1, &st), 0u);
    // A null text counts as empty whatever length comes with it, and the terminator still
    // overwrites the 'a' left by the first call.
    EXPECT_EQ(feedback_sanitize(nullptr, 5, out, sizeof out, &st), 0u);
    EXPECT_EQ(out[0], '\0');
}

TEST(FeedbackSanitize, SummarySaysWhatChanged) {
    char sum[200];
    feedback_sanitize_stats st;
    feedback_sanitize_summary(&st, sum, sizeof sum);
    EXPECT_STREQ(sum, "");
    st.escapes = 3;
    st.cut = true;
    feedback_sanitize_summary(&st, sum, sizeof sum);
    EXPECT_STREQ(sum, "3 terminal escape sequence(s) removed; text cut at 16384 bytes");
    st = {};
    st.controls = 1;
    st.invisible = 2;
    st.invalid = 4;
    feedback_sanitize_summary(&st, sum, sizeof sum);
    EXPECT_STREQ(sum, "1 control character(s) removed or turned into line breaks, 2 invisible "
                      "character(s) removed, 4 invalid byte sequence(s) replaced");
    // Room for nine characters and the terminator, so the sentence stops after "1 control".
    char small[10];
    feedback_sanitize_summary(&st, small, sizeof small);
    EXPECT_EQ(std::string(small), std::string("1 control"));
}

}  // namespace
