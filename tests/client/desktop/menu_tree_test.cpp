// The start menu's vocabulary, group paths, tree and search, as tables of cases.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/desktop/menu_tree.h"

namespace menu_tree_test {

namespace {

// Ignores the length mt_place returns, so mt_place has to terminate buf even for a null or empty
// path.
std::string place(const char *path) {
    char buf[200];
    mt_place(path, buf, sizeof buf);
    return buf;
}

// Turns the indices from mt_search into titles, so an expected list checks both the hits and their
// order. mt_search is told max but not the size of res, so max must not exceed 64.
std::vector<std::string> search(const std::vector<menu_entry> &e, const char *q, int max = 40) {
    int res[64];
    const int n = mt_search(e.data(), int(e.size()), q, res, max);
    std::vector<std::string> out;
    for (int i = 0; i < n; i++) out.push_back(e[size_t(res[i])].title);
    return out;
}

const char *blurb(const char *g) { return std::strcmp(g, "Help") == 0 ? "how to" : ""; }

}  // namespace

TEST(MenuTree, Vocabulary) {
    EXPECT_EQ(menu_group_count(), 7);
    EXPECT_STREQ(menu_group_name(2), "Heard & Map");
    EXPECT_EQ(menu_group_name(7), nullptr);
    // The exact lookup minds case. group_index_ci below ignores it and also takes aliases: station
    // finds This station at 4, but stations is no alias and gives -1.
    EXPECT_EQ(menu_group_index("Tools"), 5);
    EXPECT_EQ(menu_group_index("tools"), -1);
    EXPECT_STREQ(menu_group_alias("STATION"), "This station");
    EXPECT_EQ(menu_group_alias("Radio"), nullptr);
    const struct {
        const char *name;
        int want;
    } groups[] = {{"heard & MAP", 2}, {"Stations & Map", 2}, {"stations", -1}, {"station", 4}, {"HELP", 6}, {nullptr, -1}};
    for (const auto &c : groups) EXPECT_EQ(group_index_ci(c.name), c.want) << (c.name ? c.name : "(null)");
    // Null and an id without a rank of its own get 26, just behind feedback's 25. A lua- prefix
    // alone earns no rank, as lua-unknown shows.
    const struct {
        const char *id;
        int want;
    } ranks[] = {{"emergency", 0}, {"lua-chat", 2}, {"feedback", 25}, {"lua-unknown", 26}, {nullptr, 26}, {"Messages", 26}};
    for (const auto &c : ranks) EXPECT_EQ(menu_entry_rank(c.id), c.want) << (c.id ? c.id : "(null)");
}

TEST(MenuTree, GroupsJoined) {
    char buf[400];
    // The result counts the characters written, not the length wanted: 20 bytes hold 9 for
    // Emergency, 3 for the separator, 7 of Communicate and the terminator, hence 19.
    EXPECT_EQ(menu_groups_join(buf, 20, " / ", " / ", nullptr), 19u);
    EXPECT_STREQ(buf, "Emergency / Communi");
    const size_t n = menu_groups_join(buf, sizeof buf, ", ", " and ", blurb);
    EXPECT_STREQ(buf, "Emergency, Communicate, Heard & Map, Radio, This station, Tools and Help (how to)");
    EXPECT_EQ(n, std::strlen(buf));
    EXPECT_EQ(menu_groups_join(buf, 1, ", ", " and ", nullptr), 0u);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(menu_groups_join(nullptr, 10, ", ", " and ", nullptr), 0u);
}

TEST(MenuTree, GroupPaths) {
    // Parts are trimmed, empty ones skipped and at most three kept. A first part that is no group
    // goes beneath Tools, which uses up one of the three: A/B/C/D becomes Tools/A/B. Groups get
    // their own spelling, folders keep the caller's.
    const struct {
        const char *path;
        const char *want;
    } cases[] = {
        {" Tools / Games / Cards / Solitaire ", "Tools/Games/Cards"},
        {"tools / games", "Tools/games"},
        {"Station", "This station"},
        {"Games/Cards", "Tools/Games/Cards"},
        {"A/B/C/D", "Tools/A/B"},
        {nullptr, "Tools"},
        {"", "Tools"},
        {"//Radio//", "Radio"},
    };
    for (const auto &c : cases) EXPECT_EQ(place(c.path), c.want) << (c.path ? c.path : "(null)");
    char parts[5][MENU_NAME];
    EXPECT_EQ(place_parts("Tools / Games / Cards / Solitaire", parts), 3);
    char tiny[1];
    EXPECT_EQ(mt_place("Radio", tiny, 1), 0u);
}

TEST(MenuTree, TreeMergesFoldersAndOrdersKids) {
    static menu_tree t;
    const menu_entry e[] = {
        {"Tools", "Notepad"},        // 0
        {"tools/games", "Checkers"}, // 1
        {"Tools/Games", "Cards"},    // 2
        {"Tools/b", "Bee"},          // 3
        {"Tools/A", "Ay"},           // 4
        {"Help", "Help"},            // 5
        {"Emergency", "Emergency"},  // 6
    };
    mt_build(&t, e, 7);
    EXPECT_EQ(t.dropped, 0);
    // Node 0 is the root. A node's children are n_kids successive slots of t.kids from first_kid,
    // and each slot holds an index into t.nodes, hence the double lookup.
    const menu_node &root = t.nodes[0];
    ASSERT_EQ(root.n_kids, 3);  // Emergency, Tools, Help in group order
    EXPECT_STREQ(t.nodes[t.kids[root.first_kid]].name, "Emergency");
    const menu_node &tools = t.nodes[t.kids[root.first_kid + 1]];
    EXPECT_STREQ(tools.name, "Tools");
    EXPECT_EQ(tools.group, 5);
    EXPECT_STREQ(t.nodes[t.kids[root.first_kid + 2]].name, "Help");
    // Tools: folders A, b, games (one folder for both cases, named as first added), then Notepad.
    ASSERT_EQ(tools.n_kids, 4);
    EXPECT_STREQ(t.nodes[t.kids[tools.first_kid]].name, "A");
    EXPECT_STREQ(t.nodes[t.kids[tools.first_kid + 1]].name, "b");
    const menu_node &games = t.nodes[t.kids[tools.first_kid + 2]];
    EXPECT_STREQ(games.name, "games");
    EXPECT_EQ(games.n_kids, 2);
    EXPECT_EQ(games.depth, 1);
    EXPECT_EQ(games.group, 5);
    // A leaf's entry is its index in the array given to mt_build: 0 is Notepad, first in the input
    // yet behind the folders here.
    EXPECT_EQ(t.nodes[t.kids[tools.first_kid + 3]].entry, 0);
}

TEST(MenuTree, FullTreeDropsWhatDoesNotFit) {
    static menu_tree t;
    static char names[300][16];
    std::vector<menu_entry> e;
    // Each entry wants a folder of its own, so with the root and Tools the tree would need 602
    // nodes, more than MENU_NODES.
    for (int i = 0; i < 300; i++) {
        std::snprintf(names[i], sizeof names[i], "Tools/f%d", i);
        e.push_back({names[i], "x"});
    }
    mt_build(&t, e.data(), int(e.size()));
    EXPECT_EQ(t.n_nodes, MENU_NODES);
    EXPECT_GT(t.dropped, 0);
    EXPECT_EQ(t.nodes[0].n_kids, 1);
}

TEST(MenuTree, SearchScores) {
    const std::vector<menu_entry> e = {{"", "World Map"}, {"", "Mail"}, {"", "Applets"}, {"", "Map objects"}};
    // Titles that begin with the query come before those that match further on. Every word of the
    // query must match, in whichever order: map wor finds World Map, map zz nothing.
    EXPECT_EQ(search(e, "ma"), (std::vector<std::string>{"Mail", "Map objects", "World Map"}));
    EXPECT_EQ(search(e, "ap"), (std::vector<std::string>{"Applets", "World Map", "Map objects"}));
    EXPECT_EQ(search(e, "map wor"), (std::vector<std::string>{"World Map"}));
    EXPECT_EQ(search(e, "map zz"), (std::vector<std::string>{}));
    EXPECT_EQ(search(e, "   "), (std::vector<std::string>{}));
    EXPECT_EQ(search(e, "MA", 1), (std::vector<std::string>{"Mail"}));
    EXPECT_EQ(search(e, nullptr), (std::vector<std::string>{}));
}

}  // namespace menu_tree_test
