// The Standard Forms list and tree: the scan of a fixture forms root, the rows of the tree (folders
// by exact name, My forms by category, Recent and the hidden forms), the search, the keys that
// keep folders open across rebuilds, Recent as the station stores it, and hiding a folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "client/forms/forms_tree.h"
#include "tests/client/forms/forms_fixture.h"
#include "tests/support/test_temp.h"

namespace forms_tree_test {

// Fills the paths by hand, so no file on disk is needed. The name is the last path part less its
// final four characters, so rel must end in a three-letter extension: "ICS/Sub/two.txt" gives
// "two".
forms_std_entry std_form(const std::string &rel, bool missing = false) {
    forms_std_entry f{};
    std::snprintf(f.full_path, sizeof f.full_path, "/forms/%s", rel.c_str());
    std::snprintf(f.rel_path, sizeof f.rel_path, "%s", rel.c_str());
    std::string name = rel.substr(rel.rfind('/') == std::string::npos ? 0 : rel.rfind('/') + 1);
    std::snprintf(f.name, sizeof f.name, "%s", name.substr(0, name.size() - 4).c_str());
    f.missing_layout = missing;
    return f;
}

// An empty category puts the form directly under My forms. A mistake sets the error text, which
// the tree shows as the "!" badge.
forms_mine_entry my_form(const std::string &title, const std::string &category, bool mistake = false) {
    forms_mine_entry m{};
    std::snprintf(m.title, sizeof m.title, "%s", title.c_str());
    std::snprintf(m.category, sizeof m.category, "%s", category.c_str());
    std::snprintf(m.rel_path, sizeof m.rel_path, "%s.zvform", title.c_str());
    if (mistake) std::snprintf(m.error, sizeof m.error, "line 2: bad");
    return m;
}

// Owns everything one tree is built from. The numbers in recent are indexes into std_forms, so a
// test that inserts or reorders forms must change recent as well.
struct world {
    std::vector<forms_std_entry> std_forms;
    std::vector<forms_mine_entry> my;
    std::vector<int> recent;
    std::unique_ptr<forms_hidden_list> hidden = std::make_unique<forms_hidden_list>();
    std::string filter;

    // Builds the tree afresh on each call, so a test can change a member and ask again. The input
    // only points into this object's members, and its values are given by position, in the order
    // the struct declares them.
    std::vector<forms_tree_row> rows() const {
        forms_tree_input in{my.data(),        static_cast<int>(my.size()),
                            std_forms.data(), static_cast<int>(std_forms.size()),
                            recent.data(),    static_cast<int>(recent.size()),
                            hidden.get(),     filter.c_str()};
        // The builder writes into a buffer of full size, which is then cut to the row count it
        // returns.
        std::vector<forms_tree_row> r(FORMS_TREE_MAX);
        r.resize(static_cast<size_t>(forms_tree_build(&in, r.data(), FORMS_TREE_MAX)));
        return r;
    }
};

// A row as "depth label [value] !" for comparing whole trees.
std::vector<std::string> shown(const std::vector<forms_tree_row> &rows) {
    std::vector<std::string> out;
    // Only leaves print their value, so a folder row is just depth, label and badge; a form at
    // index 1 without its layout reads "1 y =1 !".
    for (const auto &r : rows)
        out.push_back(std::to_string(r.depth) + " " + r.label +
                      (r.leaf ? " =" + std::to_string(r.value) : "") +
                      (r.badge[0] ? " " + std::string(r.badge) : ""));
    return out;
}

// Returns the first match, so a label shown both under Recent and in its folder finds the Recent
// row. The pointer is into rows and lasts only as long as that vector.
const forms_tree_row *row(const std::vector<forms_tree_row> &rows, const std::string &label) {
    for (const auto &r : rows)
        if (label == r.label) return &r;
    return nullptr;
}

TEST(FormsTree, TheScanSkipsTheChangelogAndSortsWithLettersFolded) {
    TestTempDir t;
    const std::string root = t.path;
    ASSERT_TRUE(forms_fixture::write(root + "/a/y.txt", "Form: y.html\nMsg: y\n"));
    ASSERT_TRUE(forms_fixture::write(root + "/a/y.html", "<html></html>"));
    ASSERT_TRUE(forms_fixture::write(root + "/A/x.txt", "Form: gone.html\nMsg: x\n"));
    ASSERT_TRUE(forms_fixture::write(root + "/Changelog.txt", "news"));
    ASSERT_TRUE(forms_fixture::write(root + "/A/CHANGELOG.TXT", "news"));
    ASSERT_TRUE(forms_fixture::write(root + "/B/c.TXT", "Form: c.html\nMsg: c\n"));
    ASSERT_TRUE(forms_fixture::write(root + "/B/readme.md", "no"));
    std::vector<forms_std_entry> e(FORMS_STD_MAX);
    e.resize(static_cast<size_t>(forms_std_scan(root.c_str(), e.data(), FORMS_STD_MAX)));
    ASSERT_EQ(e.size(), 3u);
    // Byte order would put "B" before "a"; with case folded the order is a/x, a/y, b/c, while the
    // paths keep their own spelling.
    EXPECT_STREQ(e[0].rel_path, "A/x.txt");
    EXPECT_STREQ(e[1].rel_path, "a/y.txt");
    EXPECT_STREQ(e[2].rel_path, "B/c.TXT");
    EXPECT_STREQ(e[2].name, "c");
    // A/x.txt names gone.html, which was never written, while y.html stands beside a/y.txt.
    EXPECT_TRUE(e[0].missing_layout);
    EXPECT_FALSE(e[1].missing_layout);
    EXPECT_EQ(forms_std_root(root.c_str(), "/nowhere"), root);
    // A missing first folder gives an empty root, even though the second argument is itself a
    // folder holding forms.
    EXPECT_EQ(forms_std_root((root + "/none").c_str(), root.c_str()), "");
}

TEST(FormsTree, RowsOfTheWholeTree) {
    world w;
    // The position in this list is the value a leaf carries; "A" and "a" differ only in case and
    // must stay two folders.
    w.std_forms = {std_form("A/x.txt"), std_form("a/y.txt", true), std_form("root.txt"),
                   std_form("ICS/Sub/two.txt"), std_form("ICS/three.txt")};
    w.my = {my_form("Plain", ""), my_form("Check in", "Net/Daily", true), my_form("Roll", "Net/Weekly")};
    w.recent = {4, 1};
    // My forms count from 100000, so their values stay apart from the standard indexes here. A
    // category splits at its slash into nested folders, and "Net" appears once for both of its
    // subfolders.
    EXPECT_EQ(shown(w.rows()),
              (std::vector<std::string>{"0 My forms", "1 Plain =100000", "1 Net", "2 Daily",
                                        "3 Check in =100001 !", "2 Weekly", "3 Roll =100002", "0 Recent",
                                        "1 three =4", "1 y =1 !", "0 A", "1 x =0", "0 a", "1 y =1 !",
                                        "0 root =2", "0 ICS", "1 Sub", "2 two =3", "1 three =4"}));
    // The label is only the last part, while folder holds the whole path. The temporary rows live
    // until the comparison ends, so the pointer is still good.
    EXPECT_STREQ(row(w.rows(), "Sub")->folder, "ICS/Sub");

    // Hiding the only Recent forms takes the Recent folder away; hidden forms come last.
    ASSERT_TRUE(forms_hidden_set(w.hidden.get(), "ICS/three.txt", true));
    ASSERT_TRUE(forms_hidden_set(w.hidden.get(), "a/y.txt", true));
    const auto rows = shown(w.rows());
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "0 Recent"), 0);
    // Hidden forms follow the order of the form list, not the order of hiding: y (index 1)
    // precedes three (index 4), though three was hidden first.
    EXPECT_EQ(std::vector<std::string>(rows.end() - 3, rows.end()),
              (std::vector<std::string>{"0 Hidden Winlink forms (2)", "1 y (a) =1 !", "1 three (ICS) =4"}));

    w.my.clear();
    // The placeholder is a leaf with value -1, which is no form's index.
    EXPECT_EQ(shown(w.rows())[1], "1 (none yet: press New form) =-1");
}

TEST(FormsTree, TheSearchIsFlatAndIgnoresCase) {
    world w;
    w.std_forms = {std_form("general/ics213.txt"), std_form("net/roster.txt"), std_form("hid/ics214.txt")};
    w.my = {my_form("my ics note", ""), my_form("Other", "ics things")};
    ASSERT_TRUE(forms_hidden_set(w.hidden.get(), "hid/ics214.txt", true));
    w.filter = "ICS";
    // "Other" matches through its category alone, and the hidden ics214 stays out although its
    // name matches.
    EXPECT_EQ(shown(w.rows()),
              (std::vector<std::string>{"0 my ics note =100000", "0 Other =100001", "0 ics213 =0"}));
    w.filter = "zzz";
    EXPECT_EQ(shown(w.rows()), (std::vector<std::string>{"0 (no matches) =-1"}));
}

TEST(FormsTree, KeysKeepTheirValueWhenOtherRowsComeAndDiffer) {
    world w;
    w.std_forms = {std_form("A/x.txt"), std_form("B/y.txt")};
    w.recent = {0};
    const auto before = w.rows();
    w.std_forms.insert(w.std_forms.begin(), std_form("0/new.txt"));
    // The insert moved A/x.txt from index 0 to 1, so Recent still names the same form. A key made
    // from an index or a row position would change here.
    w.recent = {1};
    const auto after = w.rows();
    for (const char *label : {"A", "B", "My forms", "Recent"})
        EXPECT_EQ(row(before, label)->key, row(after, label)->key) << label;
    // The same form under Recent and in its folder has two keys.
    std::vector<uint32_t> keys;
    for (const auto &r : after) keys.push_back(r.key);
    std::sort(keys.begin(), keys.end());
    // Sorting brings equal keys together, so finding no adjacent pair proves that each key is
    // unique.
    EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
    EXPECT_EQ(std::count(keys.begin(), keys.end(), 0u), 0);
}

TEST(FormsTree, RecentReadStoredAndKeptToTheNewestThatFit) {
    std::vector<forms_std_entry> f = {std_form("A/x.txt"), std_form("B/q\"uote.txt"), std_form("C/z.txt")};
    int recent[FORMS_RECENT_MAX];
    // A stored path that is no longer in the list is skipped, and the escaped quote must be
    // decoded before it can match.
    EXPECT_EQ(forms_recent_parse("{\"recent\": [\"C/z.txt\", \"gone.txt\",\"B/q\\\"uote.txt\"]}", f.data(), 3,
                                 recent),
              2);
    EXPECT_EQ(recent[0], 2);
    EXPECT_EQ(recent[1], 1);
    EXPECT_EQ(forms_recent_parse("{\"recent\": 5}", f.data(), 3, recent), 0);
    EXPECT_EQ(forms_recent_parse("", f.data(), 3, recent), 0);

    // The pushed form goes to the front: {2, 1} becomes {0, 2, 1}.
    int n = forms_recent_push(recent, 2, 0);
    EXPECT_EQ(forms_recent_json(recent, n, f.data(), 3),
              "{\"recent\":[\"A/x.txt\",\"C/z.txt\",\"B/q\\\"uote.txt\"]}");
    // Form 2 is already listed, so it moves to the front and the count stays 3.
    n = forms_recent_push(recent, n, 2);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(recent[0], 2);
    EXPECT_EQ(recent[1], 0);

    // Eight long paths pass 1020 bytes: the newest that fit are kept, never an empty list.
    std::vector<forms_std_entry> longs;
    for (int i = 0; i < 8; i++)
        longs.push_back(std_form(std::to_string(i) + "/" + std::string(200, 'p') + ".txt"));
    int all[FORMS_RECENT_MAX] = {0, 1, 2, 3, 4, 5, 6, 7};
    const std::string json = forms_recent_json(all, 8, longs.data(), 8);
    EXPECT_LE(json.size(), 1020u);
    int back[FORMS_RECENT_MAX];
    // Each path has 206 characters, 208 with quotes. With 13 for the wrapper and the commas
    // between, four take 848 bytes and five would take 1057, over the limit.
    EXPECT_EQ(forms_recent_parse(json.c_str(), longs.data(), 8, back), 4);
    EXPECT_EQ(back[0], 0);
    EXPECT_EQ(back[3], 3);
}

TEST(FormsTree, HidingAFolderTakesItsSubfoldersAndNotItsNeighbours) {
    std::vector<forms_std_entry> f = {std_form("Local/a.txt"), std_form("Local/Sub/b.txt"),
                                      std_form("Local-2/c.txt"), std_form("LocalX.txt")};
    auto list = std::make_unique<forms_hidden_list>();
    int count = -1;
    ASSERT_TRUE(forms_hide_folder(list.get(), f.data(), 4, "Local", &count));
    // LocalX.txt and Local-2 share the first letters, so a bare prefix test would count 4; the
    // match has to end at a slash.
    EXPECT_EQ(count, 2);
    EXPECT_TRUE(forms_hidden_has(list.get(), "Local/Sub/b.txt"));
    EXPECT_FALSE(forms_hidden_has(list.get(), "Local-2/c.txt"));
    ASSERT_TRUE(forms_hide_folder(list.get(), f.data(), 4, "Local", &count));
    // The count covers newly hidden forms only, so a repeat succeeds with 0.
    EXPECT_EQ(count, 0);
}

}  // namespace forms_tree_test
