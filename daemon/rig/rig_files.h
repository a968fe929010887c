// The folders the daemon finds rig files in (at most 8, set once at start in priority order; the
// first is the station's own folder, the only one ever written), and what is read through them:
// the list of rig files with what each can do, a stored or requested name resolved to a file, the
// rig file chosen for a rig kind, and quick reads of single declarations. A rig file is read only
// when it lies in one of the folders: a bare name found there, or a path that after realpath()
// lies inside one of them. The folder list is written before any thread uses it and then only
// read (no lock); every other function works on its arguments and the file system. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int RIG_FILES_MAX_DIRS = 8;

// One row of the rig-file list.
struct rig_file_entry {
    char rig_file[96];   // file name without folder
    char rig_name[64];   // the file's name declaration, else the file name less ".ini"
    char rig_path[512];  // folder "/" file name
    int32_t dir_index;
    bool rig_usable;       // a CAT file or a keying-only file
    char rig_error[32];    // the open status name when not usable
    char rig_unsupported[160];
    char rig_unsupported_fix[200];
    int32_t rig_keying;      // keying-only file: 0 none, 1 RTS, 2 DTR
    int32_t rig_cat_keying;  // keying line declared by a usable CAT file
    bool rig_fm_class;       // declares the FM class slow_hear
    char rig_tested[16];
    bool audio_data;  // DIG_U is the audio data mode and has its command
    bool cat_ptt;     // has both a transmit and a receive command
    int32_t rig_cat_iface;  // -1 when none
    int32_t rig_key_iface;  // interface number of the first line-keying connection, -1 when none
};

// Clears the list and takes the non-empty, not yet taken folders in order, at most 8.
void rig_files_set_dirs(const char *const *folders, int n);
// The stored folders (pointers stay valid until the next set); min(count, max).
int rig_files_dirs(const char **out, int max);

// Rows written (sorted by name, then file name; the first folder wins for a file name).
int rig_files_list_in(const char *const *folders, int n, rig_file_entry *entries, int max);
int rig_files_list(rig_file_entry *entries, int max);

// The file a name stands for: 1 with its path in out; 0 (logged "rig_file_not_found") when the
// name is found in no folder or a path lies outside every folder, out holding the name as given.
int rig_files_resolve_in(const char *const *folders, int n, const char *name, char *out, size_t size);
int rig_files_resolve(const char *name, char *out, size_t size);

enum : int {
    RIG_FILE_CAT = 0,
    RIG_FILE_KEYING_ONLY = 1,
    RIG_FILE_UNUSABLE = 2,
    RIG_FILE_UNREADABLE = 3,
};

// What a file is (RIG_FILE_*); keying_out (may be null) gets its keying line for 0 and 1, reason
// the unusable text for 2.
int rig_files_use(const char *path, int *keying_out, char *reason, size_t size);
// The same for the file the operator chose for rig kind *kind with key line *key_line: a keying-
// only file turns the kind into ptt-serial and gives its line when none was chosen; a usable CAT
// file gives its declared line to an omnirig rig without one; *keep_file becomes 0 when a broken
// file would only be in the way of a keying line.
int rig_files_choose(const char *path, int *kind, int *key_line, int *keep_file, char *reason, size_t size);

// The file's FM facts with their notes (0 for an empty or unreadable path).
int rig_files_fm_slow_hear(const char *path, char *note, size_t size);
int rig_files_fm_squelch_ungated(const char *path, char *note, size_t size);
// Copies up to max of the file's frequency ranges; how many.
int rig_files_freq_ranges(const char *path, uint64_t *lows, uint64_t *highs, int max);

// Shared with the interface files: whether a directory entry is a candidate .ini file name.
bool rig_files_ini_name(const char *name, size_t max_len);
