// The applet store: the applets the operator installed from the repository, one folder each in
// the client's "applets" folder with an ".zevra-install" marker, recorded with the package's
// checksum and a hash of the installed files (so the operator's later edits show) in
// "applets.json", beside the applets that come with the client that the operator hid. Install,
// remove, hide, unhide and pack. An install never leaves a half-written folder: files go to a
// staging folder and the applet's folder changes by renames only. Nothing here runs applet code.
// UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/payloads/applet_pkg.h"

struct applet_cat_row;

constexpr int APPLET_REPO_MAX = 64;
constexpr int APPLET_REPO_HIDDEN_MAX = 16;
constexpr int APPLET_API_LEVEL = 5;

// How a package came to the client, kept with the install.
enum applet_repo_source : int32_t { APPLET_FROM_STATION = 0, APPLET_FROM_MAIL = 1 };

struct applet_repo_entry {
    char name[28];
    int32_t version;
    char sha256[65];
    char files_hash[17];
    char author[16];
    int32_t source;  // applet_repo_source
};

struct applet_repo {
    char applets[1024];
    char data[1024];
    char state_path[1024];
    applet_repo_entry installed[APPLET_REPO_MAX];
    int count;
    char hidden[APPLET_REPO_HIDDEN_MAX][28];
    int hidden_count;
};

struct applet_install_opts {
    bool force;           // the operator agreed that their own copy or edits may be replaced
    bool shipped;         // the client's applet of this name came with the client
    bool shipped_update;  // replaces an applet that came with the client (the row is builtin)
    int32_t api_level;    // this client's applet API level; 0 turns the check off
    bool (*untouched)(const char *name);  // the folder is an untouched shipped copy; may be null
    int32_t source;       // applet_repo_source
};

// One folder read for packing or hashing: the files (relative paths with "/") and their bytes.
struct applet_tree {
    applet_pkg_input *files = nullptr;  // data owned by the tree
    int count = 0;
    int capacity = 0;
    size_t total = 0;
};

void applet_repo_open(applet_repo *r, const char *applets, const char *data, const char *state_path);
bool applet_repo_save(const applet_repo *r);
const applet_repo_entry *applet_repo_find(const applet_repo *r, const char *name);
bool applet_repo_folder_exists(const applet_repo *r, const char *name);
bool applet_repo_edited(const applet_repo *r, const char *name);
bool applet_repo_from_zevra(const applet_repo *r, const char *name);
void applet_repo_maker_words(const char *author, char *out, size_t size);
bool applet_repo_shipped_name(const char *name);
bool applet_repo_is_hidden(const applet_repo *r, const char *name);
bool applet_repo_hide(applet_repo *r, const char *name);
bool applet_repo_unhide(applet_repo *r, const char *name);
bool applet_repo_install(applet_repo *r, const uint8_t *pkg, size_t len, const applet_cat_row *row,
                         const applet_install_opts *opts, char *msg, size_t msg_size);
bool applet_repo_remove(applet_repo *r, const char *name, bool remove_data, char *msg, size_t msg_size);
// Deletes the folder and everything in it, symbolic links as links; true when it is gone.
bool applet_repo_remove_tree(const char *folder);
// A new package (heap, free with free()) made from the applet's folder, or null with the sentence.
uint8_t *applet_repo_pack(const applet_repo *r, const char *name, size_t *out_len, char *msg, size_t msg_size);
// The 16 hexadecimal digits that identify a set of files.
void applet_repo_files_hash(const applet_pkg_input *files, int count, char out[17]);
// Reads a folder (three folder levels down at most, 4096 files, 32 MiB); false with the sentence.
bool applet_tree_read(const char *folder, applet_tree *t, char *msg, size_t msg_size);
void applet_tree_free(applet_tree *t);
int applet_cat_state(const applet_repo *r, const applet_cat_row *row);
bool applet_builtin_list_ok(bool connected, bool list_present, bool source_on, bool list_shipped, bool auto_refresh,
                            const char *state);
int applet_builtin_decide(const applet_repo_entry *installed, bool edited, bool own_changed, int shipped_version,
                          const applet_cat_row *row, int api_level);
// Tests: after the n-th rename of the next installs (1 the old folder moved away, 2 the new one
// put in place) the install stops as a crash would; 0 turns it off.
void applet_repo_test_stop_after_rename(int n);
