// My forms and the hidden list on real files in a temporary folder: free names, the depth limit,
// the extension rule, removal with its side lines, the fill counter, installs of received forms
// and the hidden list's limits and file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "client/forms/forms_mine.h"
#include "tests/client/forms/forms_fixture.h"
#include "tests/support/test_temp.h"

namespace forms_mine_test {

// The category line is left out when category is empty, so such a form has no category line at
// all; the version line is always written.
std::string form(const std::string &name, const std::string &category = "", int version = 1) {
    std::string s = "zvform 1\nname: " + name + "\nversion: " + std::to_string(version) + "\n";
    if (!category.empty()) s += "category: " + category + "\n";
    return s + "[fields]\ntext a \"A\"\n[message]\nA is <var a>\n";
}

// The scan fills an array the caller owns and returns how many entries it wrote, so the vector
// starts at the full limit and is then cut to that count.
std::vector<forms_mine_entry> scan(const std::string &dir) {
    std::vector<forms_mine_entry> e(FORMS_MINE_MAX);
    e.resize(static_cast<size_t>(forms_mine_scan(dir.c_str(), e.data(), FORMS_MINE_MAX)));
    return e;
}

std::vector<std::string> rels(const std::vector<forms_mine_entry> &e) {
    std::vector<std::string> out;
    for (const auto &m : e) out.push_back(m.rel_path);
    return out;
}

// True for a folder as well as a file, since it asks only whether stat succeeds.
bool exists(const std::string &p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0;
}

// The plain name counts as the first, so numbering starts at 2. Nothing here creates the mine
// folder, so the calls under test have to.
TEST(FormsMine, NewFormsOfOneNameGetNumberedFilesUpTo999) {
    TestTempDir t;
    const std::string dir = t.path + "/mine";
    char p[512];
    ASSERT_TRUE(forms_mine_new_path(dir.c_str(), "Net check", p, sizeof p));
    EXPECT_EQ(std::string(p), dir + "/Net check.zvform");
    ASSERT_TRUE(forms_mine_write(p, "x", 1));
    ASSERT_TRUE(forms_mine_new_path(dir.c_str(), "Net check", p, sizeof p));
    EXPECT_EQ(std::string(p), dir + "/Net check 2.zvform");
    // Starts at 2 because the last call only proposed that name and wrote no file. With the plain
    // name this takes all 999 names.
    for (int k = 2; k <= 999; k++)
        ASSERT_TRUE(forms_fixture::write(dir + "/Net check " + std::to_string(k) + ".zvform", "x"));
    // With every name taken the call must fail, not go on to 1000 or hand back a file that exists.
    EXPECT_FALSE(forms_mine_new_path(dir.c_str(), "Net check", p, sizeof p));
}

// four.zvform lies four folders down and is listed; five.zvform lies five down and is not. A name
// that is nothing but the extension is no form, at the top or in a folder.
TEST(FormsMine, TheListGoesFourLevelsDownAndTakesTheExtensionInAnyCase) {
    TestTempDir t;
    const std::string d = t.path;
    const std::string body = form("F");
    for (const char *rel : {"a/b/c/d/four.zvform", "a/b/c/d/e/five.zvform", "X.ZVFORM", ".zvform",
                            "sub/.zvform", "notes.txt", "top.zvform"})
        ASSERT_TRUE(forms_fixture::write(d + "/" + rel, body));
    std::vector<std::string> got = rels(scan(d));
    // All these forms share one title and category, so the test sorts the paths itself instead of
    // relying on the scan's order. Byte order puts the capital X first.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"X.ZVFORM", "a/b/c/d/four.zvform", "top.zvform"}));
}

TEST(FormsMine, EntriesCarryTheHeaderOrTheMistakeAndSortByCategoryAndTitle) {
    TestTempDir t;
    const std::string d = t.path;
    // The titles are chosen so that case matters: by bytes "Beta" would come before "alpha", and
    // "Net" and "net" would be two categories.
    ASSERT_TRUE(forms_fixture::write(d + "/z.zvform", form("alpha", "Net", 3)));
    ASSERT_TRUE(forms_fixture::write(d + "/y.zvform", form("Beta", "net")));
    ASSERT_TRUE(forms_fixture::write(d + "/a.zvform", form("Zulu", "")));
    ASSERT_TRUE(
        forms_fixture::write(d + "/broken.zvform", "zvform 1\nname: Broken\n[fields]\nwhat is this\n"));
    // The line without a path is skipped, and of two lines for the same form the later one counts,
    // giving W1AW.
    ASSERT_TRUE(forms_fixture::write(d + "/.origin", "N0BBB z.zvform\nbad\nW1AW z.zvform\n"));
    const auto e = scan(d);
    ASSERT_EQ(e.size(), 4u);
    // Empty category first, then "Net"/"net" by title in any case.
    EXPECT_EQ(rels(e), (std::vector<std::string>{"broken.zvform", "a.zvform", "z.zvform", "y.zvform"}));
    EXPECT_STREQ(e[2].title, "alpha");
    EXPECT_EQ(e[2].version, 3);
    EXPECT_STREQ(e[2].origin, "W1AW");
    EXPECT_EQ(std::strlen(e[2].hash), 8u);
    EXPECT_STREQ(e[2].error, "");
    EXPECT_STREQ(e[0].title, "Broken");
    EXPECT_EQ(e[0].error_line, 4);
    EXPECT_NE(std::string(e[0].error), "") << e[0].error;
}

TEST(FormsMine, RemovingDropsItsLinesAndRefusesPathsOutsideMyForms) {
    TestTempDir t;
    const std::string d = t.path;
    const std::string f = d + "/Sub/One.zvform";
    ASSERT_TRUE(forms_fixture::write(f, form("One")));
    ASSERT_TRUE(forms_fixture::write(d + "/Two.zvform", form("Two")));
    forms_mine_seq_used(d.c_str(), "Sub/One.zvform");
    forms_mine_seq_used(d.c_str(), "Two.zvform");
    // Takes the full path but records it relative to the folder, the same form of path the fill
    // counter is given.
    ASSERT_TRUE(forms_mine_origin_set(d.c_str(), f.c_str(), "N0BBB"));
    EXPECT_EQ(test_read_file(d + "/.origin"), "N0BBB Sub/One.zvform\n");

    char msg[600];
    const uint64_t gen = forms_mine_generation();
    // A neighbouring folder whose path merely begins with the same characters, a path with ".."
    // that does lead to an existing form, and a wrong extension.
    for (const std::string &bad : {t.path + "x/One.zvform", d + "/Sub/../Two.zvform", d + "/Two.txt"}) {
        EXPECT_FALSE(forms_mine_remove(d.c_str(), bad.c_str(), msg, sizeof msg)) << bad;
        EXPECT_EQ(std::string(msg), "Not removed: " + bad + " is not a form file in My forms.");
    }
    // A refusal changes nothing, so the generation must stay as it was; only the real removal
    // below raises it.
    EXPECT_EQ(forms_mine_generation(), gen);
    ASSERT_TRUE(forms_mine_remove(d.c_str(), f.c_str(), msg, sizeof msg));
    EXPECT_STREQ(msg, "");
    EXPECT_GT(forms_mine_generation(), gen);
    EXPECT_FALSE(exists(f));
    EXPECT_FALSE(exists(d + "/.origin"));  // no line left
    // Only the removed form's line goes; the other form keeps its count.
    EXPECT_EQ(test_read_file(d + "/.seq"), "1 Two.zvform\n");
    // Already gone counts as removed.
    EXPECT_TRUE(forms_mine_remove(d.c_str(), f.c_str(), msg, sizeof msg));
}

// A form whose line is negative or not a number starts again at 1, as if it had no line.
TEST(FormsMine, TheFillCounterSkipsLinesThatAreNotCounts) {
    TestTempDir t;
    const std::string d = t.path;
    ASSERT_TRUE(forms_fixture::write(d + "/.seq", "-1 x.zvform\n7 y.zvform\nseven z.zvform\n"));
    EXPECT_EQ(forms_mine_seq_next(d.c_str(), "x.zvform"), 1);
    EXPECT_EQ(forms_mine_seq_next(d.c_str(), "y.zvform"), 8);
    EXPECT_EQ(forms_mine_seq_next(d.c_str(), "z.zvform"), 1);
    // Asking for the next number uses nothing up: y was told 8 above, and this one use records 8,
    // so 9 comes next.
    forms_mine_seq_used(d.c_str(), "x.zvform");
    forms_mine_seq_used(d.c_str(), "y.zvform");
    EXPECT_EQ(forms_mine_seq_next(d.c_str(), "x.zvform"), 2);
    EXPECT_EQ(forms_mine_seq_next(d.c_str(), "y.zvform"), 9);
    // Saving drops the unreadable lines, changes y in place and adds x at the end. z was asked
    // about but never used, so it gets no line.
    EXPECT_EQ(test_read_file(d + "/.seq"), "8 y.zvform\n1 x.zvform\n");
}

TEST(FormsMine, AReceivedFormTargetsTheFormOfItsNameInAnyCase) {
    TestTempDir t;
    const std::string d = t.path;
    const std::string mine = form("my form");
    ASSERT_TRUE(forms_fixture::write(d + "/mine.zvform", mine));
    forms_mine_install_info info{};
    char msg[300];

    ASSERT_TRUE(forms_mine_install_check(d.c_str(), mine.data(), mine.size(), &info, msg, sizeof msg));
    EXPECT_TRUE(info.exists);
    EXPECT_TRUE(info.same);

    const std::string other = form("My Form", "", 2);
    ASSERT_TRUE(forms_mine_install_check(d.c_str(), other.data(), other.size(), &info, msg, sizeof msg));
    EXPECT_TRUE(info.exists);
    EXPECT_FALSE(info.same);
    // The target is the file that already holds the form of that name, not a new My Form.zvform
    // made from the received title.
    EXPECT_EQ(std::string(info.target), d + "/mine.zvform");
    EXPECT_EQ(info.existing_version, 1);
    EXPECT_EQ(info.version, 2);

    const std::string fresh = form("Fresh");
    ASSERT_TRUE(forms_mine_install_check(d.c_str(), fresh.data(), fresh.size(), &info, msg, sizeof msg));
    EXPECT_FALSE(info.exists);
    EXPECT_EQ(std::string(info.target), d + "/Fresh.zvform");
    // Writes to the target the check above left in info, so the check has to come first.
    ASSERT_TRUE(forms_mine_install_write(fresh.data(), fresh.size(), &info));
    EXPECT_EQ(test_read_file(d + "/Fresh.zvform"), fresh);

    const std::string bad = "zvform 2\n";
    EXPECT_FALSE(forms_mine_install_check(d.c_str(), bad.data(), bad.size(), &info, msg, sizeof msg));
    EXPECT_EQ(std::string(msg).rfind("This form file does not open: ", 0), 0u) << msg;
}

TEST(FormsHidden, ListLimitsAndItsFile) {
    TestTempDir t;
    const std::string file = t.path + "/hidden.txt";
    auto list = std::make_unique<forms_hidden_list>();
    forms_hidden_load(list.get(), file.c_str());
    EXPECT_EQ(list->count, 0);

    // Hiding a path twice succeeds both times but takes one place.
    EXPECT_TRUE(forms_hidden_set(list.get(), "Local/a.txt", true));
    EXPECT_TRUE(forms_hidden_set(list.get(), "Local/a.txt", true));
    EXPECT_EQ(list->count, 1);
    // The file holds one path to a line, so a path with a line end could not be read back.
    for (const std::string &bad : {std::string(""), std::string(256, 'x'), std::string("a\nb")})
        EXPECT_FALSE(forms_hidden_set(list.get(), bad.c_str(), true));
    // Starts at 1 because Local/a.txt already has a place, which fills the list exactly.
    for (int i = 1; i < FORMS_HIDDEN_MAX; i++)
        ASSERT_TRUE(forms_hidden_set(list.get(), ("f" + std::to_string(i)).c_str(), true));
    EXPECT_FALSE(forms_hidden_set(list.get(), "one too many", true));
    ASSERT_TRUE(forms_hidden_save(list.get(), file.c_str()));

    auto back = std::make_unique<forms_hidden_list>();
    forms_hidden_load(back.get(), file.c_str());
    EXPECT_EQ(back->count, FORMS_HIDDEN_MAX);
    EXPECT_TRUE(forms_hidden_has(back.get(), "Local/a.txt"));
    // Paths are compared with case, unlike form titles.
    EXPECT_FALSE(forms_hidden_has(back.get(), "local/a.txt"));

    // Showing keeps the order of the rest.
    EXPECT_TRUE(forms_hidden_set(back.get(), "Local/a.txt", false));
    EXPECT_STREQ(back->paths[0], "f1");
    // Showing a path that was not hidden counts as done.
    EXPECT_TRUE(forms_hidden_set(back.get(), "not hidden", false));
    back->count = 0;
    // An empty list is saved by deleting the file, and a missing file loads as an empty list.
    ASSERT_TRUE(forms_hidden_save(back.get(), file.c_str()));
    EXPECT_FALSE(exists(file));
}

TEST(FormsHidden, ReadingSkipsRepeatsAndCutsAtTheLineEnd) {
    TestTempDir t;
    const std::string file = t.path + "/hidden.txt";
    // Six lines give three paths: the carriage return is cut off, the empty line, the repeat and
    // the 300-character line are skipped whole, and the last line counts without a line end.
    ASSERT_TRUE(test_write_file(file, "a.txt\r\n\nb.txt\na.txt\n" + std::string(300, 'y') + "\nc.txt"));
    auto list = std::make_unique<forms_hidden_list>();
    forms_hidden_load(list.get(), file.c_str());
    ASSERT_EQ(list->count, 3);
    EXPECT_STREQ(list->paths[0], "a.txt");
    EXPECT_STREQ(list->paths[1], "b.txt");
    EXPECT_STREQ(list->paths[2], "c.txt");
}

}  // namespace forms_mine_test
