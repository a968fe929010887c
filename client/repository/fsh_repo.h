// The shared forms store: the shared text forms the operator installed from the repository, one
// file each in "forms/mine/shared", with the version and checksum installed kept in
// "shared_forms.json" so later edits show and updates can be offered; also the operator's own
// forms found for submission and one packed for sending. UI thread only; every change is saved
// at once.
#pragma once

#include <cstddef>
#include <cstdint>

struct applet_cat_row;

constexpr int FSH_REPO_MAX = 128;

struct fsh_repo_entry {
    char name[28];
    int32_t version;
    char sha256[65];
};

struct fsh_repo {
    char folder[1024];
    char state_path[1024];
    fsh_repo_entry installed[FSH_REPO_MAX];
    int count;
};

struct fsh_own_form {
    char path[1024];
    char title[64];
    char name[28];
    bool valid;
    char error[160];
};

// Clears the store, keeps both paths and reads the state file (unreadable: no entries).
void fsh_repo_open(fsh_repo *r, const char *folder, const char *state_path);
bool fsh_repo_save(const fsh_repo *r);
const fsh_repo_entry *fsh_repo_find(const fsh_repo *r, const char *name);
bool fsh_repo_file_exists(const fsh_repo *r, const char *name);
// True when the form is installed and its file changed or cannot be read.
bool fsh_repo_edited(const fsh_repo *r, const char *name);
// 0 not installed, 1 installed at the row's version or newer, 2 installed at an older version.
int fsh_cat_state(const fsh_repo *r, const applet_cat_row *row);
// Installs a form the row lists; one sentence in msg either way.
bool fsh_repo_install(fsh_repo *r, const uint8_t *data, size_t len, const applet_cat_row *row, bool replace,
                      char *msg, size_t msg_size);
bool fsh_repo_remove(fsh_repo *r, const char *name, char *msg, size_t msg_size);
// The form's text with CR LF as LF (heap, the caller frees it with free()), its title and name;
// null with the sentence in err.
uint8_t *fsh_pack(const char *path, size_t *out_len, char *title, size_t title_size, char *name, size_t name_size,
                  char *err, size_t err_size);
// The operator's own forms under folder (three levels down, never "shared"); their number.
int fsh_list_own(const char *folder, fsh_own_form *out, int room);
