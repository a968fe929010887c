/*
 * Feeds form files and names to the zvform_pkg functions and compares the result, down to the
 * exact message text. The whole-file tests go through check(), which passes fresh buffers to
 * zvform_pkg_check and returns the outcome as strings, and form() wraps a header and fields into a
 * complete file. The slug, name and line-ending functions are called directly, with no state
 * shared between tests.
 */
#include "common/payloads/zvform_pkg.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Outcome {
    int ok;
    std::string name, slug, msg;
};

// The buffers start as "x" so that a refusal has to clear name and slug to pass the table below.
// Length comes from size(), so an empty file and one with a zero byte inside arrive whole.
Outcome check(const std::string &file) {
    char name[80] = "x", slug[40] = "x", msg[200] = "";
    int ok = zvform_pkg_check(reinterpret_cast<const uint8_t *>(file.data()), file.size(), name, sizeof name,
                              slug, sizeof slug, msg, sizeof msg);
    return {ok, name, slug, msg};
}

std::string form(const std::string &header, const std::string &fields = "to: text\n") {
    return "zvform 1\n" + header + "[fields]\n" + fields + "[message]\nbody\n";
}

TEST(ZvformPkg, FireReportPassesWithEitherLineEnding) {
    const std::string lf = "zvform 1\nname: Fire Report (v2)\n[fields]\nplace: text\n[message]\n";
    std::string crlf;
    for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    for (const std::string &f : {lf, crlf}) {
        Outcome o = check(f);
        ASSERT_EQ(o.ok, 1) << o.msg;
        EXPECT_EQ(o.name, "Fire Report (v2)");
        EXPECT_EQ(o.slug, "fire-report-v2");
    }
}

// Every message with its line number.
TEST(ZvformPkg, RefusalsTable) {
    std::string many_fields;
    for (int i = 0; i < 129; i++) many_fields += "f" + std::to_string(i) + ": text\n";
    std::string counted;
    // Exactly 128 fields pass, so the note, "end" and blank lines between them must not count as
    // fields.
    for (int i = 0; i < 128; i++) counted += "f" + std::to_string(i) + ": text\n# note\nend\n\n";
    struct Case {
        std::string file;
        const char *msg;  // empty: passes
    };
    // The UTF-8 rows sit just outside the valid ranges: overlong forms, a surrogate, a value above
    // U+10FFFF and cut sequences. The passing row holds the edges U+0800, U+D7FF, U+10000 and
    // U+10FFFF. The zero-byte row gives its length, 19, because a plain literal would end at the
    // zero.
    const Case cases[] = {
        {"", "the file is empty."},
        {std::string(16385, 'a'), "the file is longer than 16384 bytes."},
        {"\xEF\xBB\xBFzvform 1\n", "the file starts with a byte-order mark; save it as UTF-8 without one."},
        {std::string("zvform 1\nname: a\0b\n", 19), "the file holds a zero byte; it is not a text file."},
        {"zvform 1\nname: \xC0\x80\n", "the file is not UTF-8 text."},
        {"zvform 1\nname: \xC2\n", "the file is not UTF-8 text."},
        {"zvform 1\nname: \xE0\x9F\x80\n", "the file is not UTF-8 text."},
        {"zvform 1\nname: \xED\xA0\x80\n", "the file is not UTF-8 text."},
        {"zvform 1\nname: \xF0\x8F\x80\x80\n", "the file is not UTF-8 text."},
        {"zvform 1\nname: \xF4\x90\x80\x80\n", "the file is not UTF-8 text."},
        {"zvform 1\nname: \xF5\x80\x80\x80\n", "the file is not UTF-8 text."},
        {"zvform 1\nname: \xE2\x82\n", "the file is not UTF-8 text."},
        {form("name: Ab \xE0\xA0\x80 \xED\x9F\xBF \xF0\x90\x80\x80 \xF4\x8F\xBF\xBF\n"), ""},
        {"zvform 1 \nname: x\n", "line 1 must be exactly \"zvform 1\"."},
        {" zvform 1\n", "line 1 must be exactly \"zvform 1\"."},
        {"zvform 1\nname: Ok\njust words\n", "line 3: expected \"key: value\" or [fields] here."},
        {"zvform 1\n\n# c\nname:   \n", "line 4: the name is empty."},
        {form("name: " + std::string(64, 'n') + "\n"), "line 2: the name is longer than 63 bytes."},
        {form("name: " + std::string(63, 'n') + "\n"), ""},
        {form("NAME: Shouting\n"), ""},
        {form("name : Spaced\n"), "the header has no name."},
        {form("name: Ok\nversion: 0\n"), "line 3: version is a whole number from 1 to 999999."},
        {form("name: Ok\nversion: 1234567\n"), "line 3: version is a whole number from 1 to 999999."},
        {form("name: Ok\nVersion: 12a\n"), "line 3: version is a whole number from 1 to 999999."},
        {form("name: Ok\nversion: 007\n"), ""},
        {form("name: Ok\n", "a: b\n[extra]\n"), "line 5: expected [message] here."},
        {form("name: Ok\n", many_fields), "line 132: a form has at most 128 fields."},
        {form("name: Ok\n", counted), ""},
        {form("name: !!!\n"),
         "the name \"!!!\" needs at least two letters or digits and must start with a letter."},
        {form("name: 2nd Aid\n"),
         "the name \"2nd Aid\" needs at least two letters or digits and must start with a letter."},
        {form("name: Com1\n"), "the name \"Com1\" is a reserved file name on Windows; pick another."},
        {"zvform 1\nname: Ok\n[fields]\na: b\n", "there is no [message] section."},
        {"zvform 1\nname: Ok\n", "there is no [fields] section."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file.substr(0, 60));
        Outcome o = check(c.file);
        EXPECT_EQ(o.ok, c.msg[0] ? 0 : 1);
        EXPECT_EQ(o.msg, c.msg);
        if (!o.ok) {
            EXPECT_EQ(o.name, "");
            EXPECT_EQ(o.slug, "");
        }
    }
}

// A run of other characters becomes one hyphen, with none at either end; the two bytes of an
// accented letter are such a run. Slugs stop at 27 characters: 26 letters, a space and "z" would
// be cut right after the hyphen, so that goes too and 26 remain.
TEST(ZvformPkg, Slugs) {
    struct Case {
        const char *name;
        const char *slug;  // empty: none
    };
    const Case cases[] = {
        {"Fire Report (v2)", "fire-report-v2"},
        {"  --Net   Check-in--  ", "net-check-in"},
        {"Caf\xC3\xA9 log", "caf-log"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMN", "abcdefghijklmnopqrstuvwxyza"},
        {"abcdefghijklmnopqrstuvwxyz z", "abcdefghijklmnopqrstuvwxyz"},
        {"a", ""},
        {"2nd Aid", ""},
        {"!!!", ""},
    };
    for (const Case &c : cases) {
        char out[40] = "junk";
        EXPECT_EQ(zvform_pkg_slug(c.name, out, sizeof out), c.slug[0] ? 1 : 0) << c.name;
        EXPECT_STREQ(out, c.slug) << c.name;
    }
    char tiny[3] = "xy";
    // The capacity includes the terminator, so "ab" needs 3 bytes. A slug that does not fit is
    // refused and not cut to the buffer.
    EXPECT_EQ(zvform_pkg_slug("ab", tiny, 2), 0);
    EXPECT_EQ(zvform_pkg_slug("abc", tiny, 3), 0);  // must be shorter than the capacity
    EXPECT_STREQ(tiny, "");
    EXPECT_EQ(zvform_pkg_slug("ab", tiny, 3), 1);
}

// Reserved names match as a whole, so "nul1" and "comx" pass while "con" and "com1" do not. The
// last bad name has 28 characters, one over the limit.
TEST(ZvformPkg, NameRule) {
    for (const char *good : {"ab", "fire-report-v2", "a-", "nul1", "comx"})
        EXPECT_TRUE(zvform_pkg_name_ok(good)) << good;
    for (const char *bad : {"a", "1ab", "Ab", "a_b", "con", "com1", "lpt9", "abcdefghijklmnopqrstuvwxyz01"})
        EXPECT_FALSE(zvform_pkg_name_ok(bad)) << bad;
    EXPECT_FALSE(zvform_pkg_name_ok(nullptr));
}

TEST(ZvformPkg, NormalizeKeepsLoneCarriageReturn) {
    // Only a carriage return directly before a newline goes: of "\r\r\n" the first one stays. The
    // text is changed in place, and just the first n bytes count afterwards.
    std::string s = "a\r\nb\rc\r\n\r\r\nd\r";
    size_t n = zvform_pkg_normalize(reinterpret_cast<uint8_t *>(s.data()), s.size());
    EXPECT_EQ(s.substr(0, n), "a\nb\rc\n\r\nd\r");
    EXPECT_EQ(zvform_pkg_normalize(nullptr, 0), 0u);
}

}  // namespace
