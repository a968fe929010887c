// My forms: the operator's own text forms (".zvform") in the client data folder's "forms/mine",
// and the list of standard forms the operator hid. Listing with each form's header and parse
// result, free names for new forms, writes and removals, the per-form fill counter (".seq"), where
// a form came from (".origin"), the check of a received form before it is installed, and a change
// counter that windows watch. UI thread; every call works on the files, nothing is cached but the
// change counter.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int FORMS_MINE_MAX = 256;    // forms listed, lines kept in ".seq" and ".origin"
constexpr int FORMS_HIDDEN_MAX = 512;  // hidden standard forms

struct forms_mine_entry {
    char full_path[512];
    char rel_path[256];  // below the folder with "/"; the form's identity
    char title[64];      // the header's name, else the file name without ".zvform"
    char category[96];
    int32_t version;  // 0 when no header could be read
    char hash[9];     // content id, 8 hexadecimal digits
    char error[160];  // empty when the file parses
    int32_t error_line;
    char from[256];   // the standard form it was copied from
    char origin[16];  // who sent it, when it came by mail
};

struct forms_mine_install_info {
    char name[64];
    int32_t version;
    char hash[9];
    bool exists;  // a form of that name (any case) is in My forms
    char target[512];
    int32_t existing_version;
    char existing_hash[9];
    bool same;  // the existing form has the same content
};

struct forms_hidden_list {
    char paths[FORMS_HIDDEN_MAX][256];
    int count;
};

// "<client data>/forms/mine", made when missing.
const char *forms_mine_dir();
// The forms below folder (four folder levels down at most), sorted by category, title (any case)
// and relative path; at most capacity; the count.
int forms_mine_scan(const char *folder, forms_mine_entry *entries, int capacity);
// A free path for a new form called name: "<file name>", else "<base> 2.zvform" .. "<base> 999.zvform";
// false when all are taken or the folder cannot be made.
bool forms_mine_new_path(const char *folder, const char *name, char *path, size_t size);
// Writes a form file (parent folders made); true only when every byte reached the file.
bool forms_mine_write(const char *path, const void *data, size_t len);
// Checks a received form file and chooses its target: the existing form of that name, else a
// new free path. False with the sentence in message when it does not parse or no path is free.
bool forms_mine_install_check(const char *folder, const char *data, size_t len, forms_mine_install_info *info,
                              char *message, size_t message_size);
bool forms_mine_install_write(const void *data, size_t len, const forms_mine_install_info *info);
// Records (tag given) or clears (null or empty) where the form came from; false when the path is
// not below the folder or the file cannot be written.
bool forms_mine_origin_set(const char *folder, const char *full_path, const char *tag);
// The number the next fill of the form gets (1 when never filled).
int forms_mine_seq_next(const char *folder, const char *rel_path);
// Counts one harvest of the form.
void forms_mine_seq_used(const char *folder, const char *rel_path);
// Deletes a form file below the folder with its ".seq" and ".origin" lines; false with the
// sentence in message otherwise. A file already gone counts as removed.
bool forms_mine_remove(const char *folder, const char *full_path, char *message, size_t message_size);
uint64_t forms_mine_generation();
void forms_mine_changed();

// An absent file gives an empty list.
void forms_hidden_load(forms_hidden_list *list, const char *path);
// Written whole or not at all; an empty list removes the file.
bool forms_hidden_save(const forms_hidden_list *list, const char *path);
bool forms_hidden_has(const forms_hidden_list *list, const char *rel_path);
// Hides or shows a path; false for a path that cannot be kept or a full list.
bool forms_hidden_set(forms_hidden_list *list, const char *rel_path, bool hide);
