// What the Standard Forms window lists: the standard forms found below the forms root, the rows
// of its tree (My forms by category, Recent, the standard forms' folders, the hidden forms) with
// keys that keep folders open and the selection across rebuilds, the search, the Recent list as
// the station stores it, and hiding a whole folder. No drawing; UI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "client/forms/forms_mine.h"

constexpr int FORMS_STD_MAX = 512;
constexpr int FORMS_TREE_MAX = 512;
constexpr int FORMS_RECENT_MAX = 8;
constexpr int32_t FORMS_MY_VALUE = 100000;  // a My form's row value is this plus its position

struct forms_std_entry {
    char full_path[512];
    char rel_path[256];  // below the root with "/"; the identity for Recent, hiding and the tree
    char name[96];       // the file name without ".txt"
    bool missing_layout;
};

struct forms_tree_row {
    char label[96];
    int32_t depth;
    bool leaf;
    int32_t value;  // a standard form's position, FORMS_MY_VALUE + a My form's, -1 opens nothing
    char badge[4];
    uint32_t key;
    char folder[256];  // a standard forms folder row's path
};

struct forms_tree_input {
    const forms_mine_entry *my;
    int my_count;
    const forms_std_entry *std_forms;
    int std_count;
    const int *recent;  // positions, newest first
    int recent_count;
    const forms_hidden_list *hidden;
    const char *filter;  // empty or null: the whole tree
};

// The folder the standard forms are read from: root when it exists, else the first forms folder
// shipped beside the program; empty when there is none.
std::string forms_std_root(const char *root, const char *exe_dir);
// Every ".txt" below root but "Changelog.txt", sorted by relative path with letters folded; count.
int forms_std_scan(const char *root, forms_std_entry *entries, int capacity);
// The tree's rows; their count.
int forms_tree_build(const forms_tree_input *in, forms_tree_row *rows, int capacity);
// Recent from the station's stored text: positions of the standard forms it names, at most 8.
int forms_recent_parse(const char *text, const forms_std_entry *std_forms, int std_count, int *recent);
// Puts position first, keeping the others in order (at most 8); the new count.
int forms_recent_push(int *recent, int count, int position);
// The text the station keeps: {"recent":[...]} with as many of the newest paths as fit in 1020 bytes.
std::string forms_recent_json(const int *recent, int count, const forms_std_entry *std_forms, int std_count);
// Hides every standard form below folder (path + "/") not hidden yet; false when the list took
// not all of them (nothing is saved by this). The number newly hidden in *count.
bool forms_hide_folder(forms_hidden_list *list, const forms_std_entry *std_forms, int std_count,
                       const char *folder, int *count);
