// The Notepad's model over a real file: typing within a second undoes at once, a paste is a step
// of its own, CRLF loads as LF and saving then loading is no change, 20,000 lines open as 14,999
// (read-only and partial) from either end, find wraps and ignores letter case, counting does not
// overlap, and the display name and disk stamp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "client/models/notepad_model.h"
#include "tests/support/test_temp.h"

namespace {

class Notepad : public ::testing::Test {
protected:
    std::vector<char> buf = std::vector<char>(1 << 20);
    notepad_model m;
    void SetUp() override { notepad_init(&m, buf.data(), buf.size()); }
    void TearDown() override { notepad_free(&m); }
    // Types s at the end, one character per edit, dt seconds apart from t.
    double type(const std::string &s, double t, double dt) {
        for (char c : s) {
            const size_t n = std::strlen(m.text);
            m.text[n] = c;
            m.text[n + 1] = '\0';
            notepad_changed(&m, n + 1, t);
            t += dt;
        }
        return t;
    }
    std::string text() const { return m.text; }
};

TEST_F(Notepad, FiveCharactersTypedWithinASecondUndoAtOnce) {
    size_t cursor = 0;
    EXPECT_FALSE(notepad_undo(&m, &cursor));  // nothing to undo after a fresh start
    type("hello", 10.0, 0.2);
    EXPECT_TRUE(m.changed);
    EXPECT_TRUE(notepad_undo(&m, &cursor));
    EXPECT_EQ(text(), "");
    EXPECT_FALSE(m.changed);
    EXPECT_TRUE(notepad_redo(&m, &cursor));
    EXPECT_EQ(text(), "hello");

    // A pause of a second makes a step of its own.
    const double t = type("a", 20.0, 0);
    type("b", t + 1.0, 0);
    EXPECT_TRUE(notepad_undo(&m, &cursor));
    EXPECT_EQ(text(), "helloa");

    // A paste of ten characters is one step; a redo brings it back, a new edit empties redo.
    std::strcat(m.text, "0123456789");
    notepad_changed(&m, 16, 20.1);
    EXPECT_TRUE(notepad_undo(&m, &cursor));
    EXPECT_EQ(text(), "helloa");
    EXPECT_TRUE(notepad_redo(&m, &cursor));
    EXPECT_EQ(text(), "helloa0123456789");
    EXPECT_TRUE(notepad_undo(&m, &cursor));
    type("z", 30.0, 0);
    EXPECT_FALSE(notepad_can_redo(&m));
}

TEST_F(Notepad, CrlfLoadsAsLfAndSavingThenLoadingIsNoChange) {
    TestTempDir dir("zevra-np");
    static const char raw[] = "one\r\ntwo\rthree\n\0four";
    const std::string bytes(raw, sizeof raw - 1);
    ASSERT_TRUE(notepad_load(&m, (dir.path + "/a.txt").c_str(), bytes.data(), bytes.size(), 0));
    EXPECT_EQ(text(), "one\ntwo\nthree\nfour");
    EXPECT_FALSE(m.read_only || m.partial || m.changed);
    const std::string path = dir.path + "/b.txt";
    ASSERT_TRUE(test_write_file(path, text()));
    notepad_mark_saved(&m, path.c_str());
    const std::string back = test_read_file(path);
    ASSERT_TRUE(notepad_load(&m, path.c_str(), back.data(), back.size(), 0));
    EXPECT_EQ(text(), "one\ntwo\nthree\nfour");
    EXPECT_FALSE(m.changed);
    EXPECT_FALSE(notepad_needs_ask(&m));
    EXPECT_EQ(notepad_display_name(&m), "b.txt");

    notepad_set_stamp(&m, 1000, 18);
    EXPECT_FALSE(notepad_disk_changed(&m, 1000, 18));
    EXPECT_TRUE(notepad_disk_changed(&m, 1000, 19));
    EXPECT_TRUE(notepad_disk_changed(&m, 1001, 18));
    EXPECT_FALSE(notepad_load(&m, "x", nullptr, 0, 0));
}

TEST_F(Notepad, TwentyThousandLinesOpenAsFourteenThousandNineHundredNinetyNine) {
    std::string file;
    for (int i = 1; i <= 20000; i++) file += "line " + std::to_string(i) + "\n";
    struct Case {
        int flags;
        const char *first, *last;
        bool from_end;
    } cases[] = {{0, "line 1\n", "line 14999\n", false}, {NOTEPAD_KEEP_END, "line 5002\n", "line 20000\n", true}};
    for (const Case &c : cases) {
        ASSERT_TRUE(notepad_load(&m, "/tmp/big.txt", file.data(), file.size(), c.flags));
        const std::string t = text();
        EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), 14999) << c.flags;
        EXPECT_EQ(t.rfind(c.first, 0), 0u) << c.flags;
        EXPECT_EQ(t.substr(t.size() - std::strlen(c.last)), c.last) << c.flags;
        EXPECT_TRUE(m.read_only && m.partial);
        EXPECT_EQ(m.from_end, c.from_end);
        // A read-only text takes no edits.
        m.text[0] = 'X';
        notepad_changed(&m, 1, 5.0);
        EXPECT_FALSE(notepad_can_undo(&m));
    }
}

TEST_F(Notepad, FindWrapsAndCountsWithoutOverlap) {
    const char *t = "Alpha beta ALPHA gamma alpha";
    ASSERT_TRUE(notepad_load(&m, "", t, std::strlen(t), 0));
    size_t s = 0, e = 0;
    bool wrapped = true;
    ASSERT_TRUE(notepad_find(&m, "ALPHA", 1, true, &s, &e, &wrapped));
    EXPECT_EQ(s, 11u);
    EXPECT_FALSE(wrapped);
    ASSERT_TRUE(notepad_find(&m, "alpha", std::strlen(t), true, &s, &e, &wrapped));
    EXPECT_EQ(s, 0u);
    EXPECT_EQ(e, 5u);
    EXPECT_TRUE(wrapped);
    ASSERT_TRUE(notepad_find(&m, "alpha", 3, false, &s, &e, &wrapped));
    EXPECT_EQ(s, 23u);
    EXPECT_TRUE(wrapped);
    EXPECT_FALSE(notepad_find(&m, "", 0, true, &s, &e, &wrapped));
    EXPECT_FALSE(notepad_find(&m, "delta", 0, true, &s, &e, &wrapped));

    ASSERT_TRUE(notepad_load(&m, "/notes/", "aaaa", 4, 0));
    int number = -1;
    EXPECT_EQ(notepad_find_count(&m, "AA", 2, &number), 2);
    EXPECT_EQ(number, 2);
    EXPECT_EQ(notepad_find_count(&m, "aa", 1, &number), 2);
    EXPECT_EQ(number, 0);
    EXPECT_EQ(notepad_display_name(&m), "Untitled");
}

}  // namespace
