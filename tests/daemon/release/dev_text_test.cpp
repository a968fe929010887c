// The texts of a development problem report: fitting an attachment to its limit, the shown text
// and the mail body with its 90,112-byte limit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "daemon/release/dev_text.h"

namespace {

// Tables of inputs and exact expected texts check how an attachment is cut to a limit, how the
// parts are joined for showing, how the mail body is composed and how the tail of a log is chosen.
// Cutting is done at line ends: when a text is over its limit, 160 bytes are set aside, whole
// lines fill the rest, and the marker built here states how many bytes were dropped. The expected
// texts must therefore match the marker's wording to the byte.
std::string marker(size_t left, size_t limit) {
    return "[cut: " + std::to_string(left) + " bytes of this part left out; it is longer than " +
           std::to_string(limit) + " bytes]\n";
}

// Lines of "line NNNNN\n" (11 bytes each) up to n bytes.
std::string short_lines(size_t n) {
    std::string s;
    // The remainder keeps the number at five digits, so a line stays 11 bytes long and fits the
    // buffer. For 20,000 bytes this makes 1818 lines, 19,998 bytes.
    for (int i = 0; s.size() + 11 <= n; i++) {
        char line[16];
        snprintf(line, sizeof line, "line %05d\n", i % 100000);
        s += line;
    }
    return s;
}

TEST(DevText, FitTable) {
    const std::string lines = short_lines(20000);  // 19998 bytes
    const std::string one_line(5000, 'x');
    // In the "whole lines kept" case 302 bytes meet a limit of 300: 140 remain after the reserve,
    // the first line of 100 fits, and 202 are reported as left out. With a limit of 5 nothing can
    // be kept and the marker alone is longer than the limit.
    struct Case {
        const char *name;
        std::string in;
        size_t limit;
        std::string want;
    } cases[] = {
        {"fits unchanged", "a plain text\nof two lines\n", 100, "a plain text\nof two lines\n"},
        {"exactly the limit", std::string(64, 'y'), 64, std::string(64, 'y')},
        {"cleaned first", "a\x1b[31mred\x1b[0m\r\n", 100, "ared\n"},
        {"one line over: only the marker", one_line, 4096, marker(5000, 4096)},
        {"over: whole lines kept", std::string(99, 'z') + "\n" + std::string(202, 'z'), 300,
         std::string(99, 'z') + "\n" + marker(202, 300)},
        {"one byte over the limit", std::string(200, 'w') + "\n", 200, marker(201, 200)},
        {"under 160: nothing kept", "ab\ncd\nef", 5, marker(8, 5)},
    };
    for (const Case &c : cases) {
        std::string out;
        ASSERT_TRUE(dev_text_fit(c.in.data(), c.in.size(), c.limit, &out)) << c.name;
        EXPECT_EQ(out, c.want) << c.name;
    }
    // 20,000 bytes of short lines into 16,384: whole lines within 16,224 bytes, then the marker.
    std::string out;
    ASSERT_TRUE(dev_text_fit(lines.data(), lines.size(), 16384, &out));
    // Integer division rounds down to whole lines: 1474 lines, 16,214 bytes, which leaves 3784 for
    // the marker to report.
    const size_t kept = 16224 / 11 * 11;
    EXPECT_EQ(out, lines.substr(0, kept) + marker(lines.size() - kept, 16384));
    EXPECT_LE(out.size(), 16384u);
    // A text the sanitizer stops early counts what was left out from its length before cleaning.
    const std::string huge(70000, 'q');
    ASSERT_TRUE(dev_text_fit(huge.data(), huge.size(), 8192, &out));
    EXPECT_EQ(out, marker(70000, 8192));
    // A limit of 1 is refused even for a text of one byte that would fit, and so is 0.
    EXPECT_FALSE(dev_text_fit("x", 1, 1, &out));
    EXPECT_FALSE(dev_text_fit("x", 1, 0, &out));
}

TEST(DevText, ShowKeepsOrderAndTitles) {
    const char *none[4] = {};
    EXPECT_EQ(dev_text_show(none), "");
    // The position in the array picks the title. A null part leaves out its title as well, and a
    // text without a final line break is given one before the blank line.
    const char *kept[4] = {"cat", nullptr, "log", "dev"};
    EXPECT_EQ(dev_text_show(kept),
              "=== Rig test: the CAT profile report ===\ncat\n\n=== Daemon log (last lines) ===\nlog\n\n"
              "=== Device and platform ===\ndev\n\n");
}

// The members are filled by position. The empty first one is the commit, which the body shows as
// "git: none"; an empty ref leaves out the telemetry line altogether.
dev_mail_header header(const char *ref = "") {
    return {"",
            "linux-x64",
            "0.1.0",
            "N0DEV",
            "0123456789abcdef0123456789abcdef",
            ref,
            "2026-12-16 01:00:00 UTC"};
}

TEST(DevText, MailBodyAndItsLimit) {
    std::string body;
    ASSERT_TRUE(dev_text_mail(header(), "", "", &body));
    EXPECT_EQ(
        body,
        "channel: dev\ngit: none\nplatform: linux-x64\nversion: 0.1.0\ncallsign: N0DEV\n"
        "dev installation: 0123456789abcdef0123456789abcdef\nsent: 2026-12-16 01:00:00 UTC\n\n(no note)\n\n"
        "-- \nSent by hand from a development build of Zevra.\n");
    ASSERT_TRUE(dev_text_mail(header("abc/00000007"), "it froze", "=== A ===\nx\n\n", &body));
    EXPECT_NE(
        body.find(
            "dev installation: 0123456789abcdef0123456789abcdef\ntelemetry snapshot: abc/00000007\nsent: "),
        std::string::npos);
    EXPECT_NE(body.find("\n\nit froze\n\n=== A ===\nx\n\n-- \n"), std::string::npos);
    // The limit counts the whole text, signature included.
    const size_t fixed = body.size() - strlen("it froze") - strlen("=== A ===\nx\n\n");
    struct Case {
        size_t total;
        bool ok;
    } cases[] = {{DEV_MAIL_MAX - 1, true}, {DEV_MAIL_MAX, true}, {DEV_MAIL_MAX + 1, false}};
    for (const Case &c : cases) {
        const std::string note(c.total - fixed, 'n');
        std::string out = "old";
        EXPECT_EQ(dev_text_mail(header("abc/00000007"), note.c_str(), "", &out), c.ok) << c.total;
        // A refused body leaves the output empty; the "old" put in beforehand does not survive.
        EXPECT_EQ(out.size(), c.ok ? c.total : 0u) << c.total;
    }
}

TEST(DevText, TailTable) {
    // Both limits apply and only whole lines are taken. Of "aaaa\nbb\ncc\n" the last two lines are
    // exactly 6 bytes, so a limit of 6 keeps both and 5 keeps only "cc\n". A last line without a
    // line break still counts as a line, and a single line longer than the byte limit gives
    // nothing.
    struct Case {
        std::string text;
        size_t lines, bytes;
        std::string want;
    } cases[] = {
        {"a\nb\nc\n", 10, 100, "a\nb\nc\n"},   {"a\nb\nc\n", 2, 100, "b\nc\n"},   {"a\nb\nc", 2, 100, "b\nc"},
        {"aaaa\nbb\ncc\n", 10, 6, "bb\ncc\n"}, {"aaaa\nbb\ncc\n", 10, 5, "cc\n"}, {"abcdef", 10, 3, ""},
    };
    for (const Case &c : cases) {
        size_t len = 0;
        // The result is an offset into the given text and a length, not a copy.
        const size_t at = dev_report_tail(c.text.data(), c.text.size(), c.lines, c.bytes, &len);
        EXPECT_EQ(c.text.substr(at, len), c.want) << c.text << " " << c.lines << " " << c.bytes;
    }
}

}  // namespace
