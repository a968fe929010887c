// The start menu's vocabulary and tree: the seven groups with their older aliases, the rank of the
// known window kinds, the splitting of a kind's group path into at most three levels, the tree
// the start menu and the phone's home screen are drawn from, and the menu's search. Rebuilt from
// the registry whenever the menu is laid out; nothing is allocated. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

enum { MENU_GROUPS = 7, MENU_RANKED = 26, MENU_NODES = 512, MENU_NAME = 48, MENU_ENTRIES = 96, MENU_LEVELS = 3 };

// One registered kind as the menu lists it: its group path and title (not owned).
struct menu_entry {
    const char *group;
    const char *title;
};

struct menu_node {
    int32_t parent;     // -1 for the root
    int32_t entry;      // the entry of a program leaf, -1 for a folder and the root
    int32_t depth;      // -1 root, 0 group folder, one more per level below
    int32_t group;      // 0..6, -1 for the root or a name that is no group
    int32_t first_kid;  // the run of its children in kids
    int32_t n_kids;
    char name[MENU_NAME];  // folders only
};

struct menu_tree {
    menu_node nodes[MENU_NODES];
    int32_t kids[MENU_NODES];
    int32_t n_nodes;
    int32_t dropped;  // entries that found no room
};

int menu_group_count();
const char *menu_group_name(int index);  // null outside 0..6
int menu_group_index(const char *name);  // exact, -1 otherwise
// The group an alias stands for, ignoring ASCII case; null for no alias.
const char *menu_group_alias(const char *name);
// A group's index by its name or an alias, ignoring case; -1 otherwise.
int group_index_ci(const char *name);
// The rank of a known kind id (0..25), 26 for any other and for null.
int menu_entry_rank(const char *id);
// The group names joined (the last after last_sep, the others after sep), each followed by
// " (blurb)" when blurb answers a non-empty text; the length written, size - 1 when it filled up.
size_t menu_groups_join(char *buf, size_t size, const char *sep, const char *last_sep,
                        const char *(*blurb)(const char *group));

// Splits a group path into 1..3 levels (parts holds five names); a path naming no group goes
// under "Tools".
int place_parts(const char *path, char parts[5][MENU_NAME]);
// The levels joined with "/"; the length.
size_t mt_place(const char *path, char *buf, size_t size);
void mt_build(menu_tree *t, const menu_entry *entries, int n);
// Up to max entry indexes whose titles hold every word of the query, best first; the count.
int mt_search(const menu_entry *entries, int n, const char *query, int *results, int max);
