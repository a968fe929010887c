/*
 * Keeps the folder list in file-level arrays and answers each question about a rig file by parsing
 * it afresh into a heap description; no parse result is cached. The folder list has to be set
 * first, since the list and resolve calls without a folder argument pass the stored one to their
 * "_in" forms. Those forms accept a file only after comparing real paths with the folders. The
 * single-file readers take a path as it is and make no folder check, so a name goes through
 * resolve before it reaches them.
 */
#include "daemon/rig/rig_files.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/text.h"
#include "daemon/rig/omnirig_parse.h"
#include "daemon/rig/rig_control.h"

namespace {

// g_dir_list points into g_dirs, so setting the folders again rewrites the text behind pointers
// handed out earlier.
char g_dirs[RIG_FILES_MAX_DIRS][512];
const char *g_dir_list[RIG_FILES_MAX_DIRS];
int g_dir_count = 0;

// Gives null when memory runs out instead of throwing, so each caller tests the pointer, directly
// or through readable().
std::unique_ptr<omnirig_desc> new_spec() { return std::unique_ptr<omnirig_desc>(new (std::nothrow) omnirig_desc); }

// Parses a file and tells whether its declarations may be read (also for an unusable or a
// keying-only file); the parse status in *status.
bool readable(const char *path, omnirig_desc *spec, int *status) {
    // The null test on spec folds a failed allocation into the same answer as a file that cannot
    // be read.
    if (!path || !path[0] || !spec) return false;
    const int rc = omnirig_parse_file_ex(path, spec, status);
    return rc == 0 || *status == RIG_ERR_UNSUPPORTED || *status == RIG_ERR_KEYING_ONLY;
}

// "IC-1.ini" has 8 characters, so a length of 4 is passed on. The cap of 63 matches rig_name,
// which holds 64 with its end.
void stem_name(char *dst, size_t size, const char *file) {
    const size_t n = std::strlen(file);
    text_copy(dst, size, file, n > 4 ? (n - 4 < 63 ? n - 4 : 63) : 0);
}

bool regular_file(const char *path) {
    struct stat st {};
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// Whether the real path of a file lies inside the real path of one of the folders.
bool inside_a_folder(const char *real, const char *const *folders, int n) {
    // Each folder is resolved on every call, so a folder that is itself a link compares by its
    // target, and one that does not exist is skipped.
    for (int i = 0; i < n; i++) {
        if (!folders[i] || !folders[i][0]) continue;
        char dir[PATH_MAX];
        if (!realpath(folders[i], dir)) continue;
        const size_t len = std::strlen(dir);
        const bool root = len == 1 && dir[0] == '/';
        // The character after the prefix must be a slash: with the folder "/rigs", "/rigs/a.ini"
        // passes, while "/rigs-old/a.ini" matches five characters and then fails on '-'. The root
        // folder already ends in its slash, hence its exception.
        if (std::strncmp(real, dir, len) == 0 && (root || real[len] == '/')) return true;
    }
    return false;
}

// A file of a folder that is read: a regular file whose real path stays inside one of the
// folders, so that a link placed in a rig folder leads nowhere else.
bool kept_in_folders(const char *path, const char *const *folders, int n) {
    // The type is tested on the resolved path, so a link to a regular file passes if its target
    // lies in a folder, and a directory named like a rig file does not.
    char real[PATH_MAX];
    return realpath(path, real) && regular_file(real) && inside_a_folder(real, folders, n);
}

void not_found(const char *name, int n) {
    const log_kv kv[] = {log_kv_str("file", name), log_kv_i32("dirs", n)};
    log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "rig_file_not_found", kv, std::size(kv));
}

void fill_from_spec(rig_file_entry *e, const omnirig_desc *s) {
    text_copy(e->rig_name, sizeof e->rig_name, s->name);
    e->rig_fm_class = s->fm_slow_hear != 0;
    text_copy(e->rig_tested, sizeof e->rig_tested, s->tested);
}

}  // namespace

// Five characters is the shortest name with something before ".ini", such as "a.ini". The leading
// dot test drops hidden files.
bool rig_files_ini_name(const char *name, size_t max_len) {
    const size_t n = std::strlen(name);
    return name[0] != '.' && n >= 5 && n <= max_len && strcasecmp(name + n - 4, ".ini") == 0;
}

void rig_files_set_dirs(const char *const *folders, int n) {
    g_dir_count = 0;
    for (int i = 0; folders && i < n && g_dir_count < RIG_FILES_MAX_DIRS; i++) {
        const char *f = folders[i];
        // Empty and repeated folders take no slot, so a folder's index here can be lower than its
        // index in the caller's array.
        if (!f || !f[0]) continue;
        char cut[512];
        // Duplicates are compared in the form that is stored, after the copy into a buffer of the
        // same size as a slot.
        text_copy(cut, sizeof cut, f);
        bool taken = false;
        for (int k = 0; k < g_dir_count; k++) taken = taken || std::strcmp(g_dirs[k], cut) == 0;
        if (taken) continue;
        std::memcpy(g_dirs[g_dir_count], cut, sizeof cut);
        g_dir_list[g_dir_count] = g_dirs[g_dir_count];
        g_dir_count++;
    }
}

int rig_files_dirs(const char **out, int max) {
    if (!out || max <= 0) return 0;
    const int n = g_dir_count < max ? g_dir_count : max;
    for (int i = 0; i < n; i++) out[i] = g_dirs[i];
    return n;
}

int rig_files_list_in(const char *const *folders, int n, rig_file_entry *entries, int max) {
    auto spec = new_spec();
    if (!spec || !entries || max <= 0) return 0;
    int count = 0;
    for (int d = 0; d < n && count < max; d++) {
        if (!folders[d] || !folders[d][0]) continue;
        DIR *dir = opendir(folders[d]);
        if (!dir) continue;
        while (const dirent *de = readdir(dir)) {
            if (count >= max) break;
            const char *name = de->d_name;
            // 95 characters plus the end fill rig_file exactly, so a longer name is left out of
            // the list instead of being cut.
            if (!rig_files_ini_name(name, 95)) continue;
            bool listed = false;
            // Names compare without case across all folders: with "A.ini" in the first folder,
            // "a.ini" in the second is passed over. Only rows already counted are compared, so a
            // file rejected below does not hide a namesake in a later folder.
            for (int k = 0; k < count && !listed; k++) listed = strcasecmp(entries[k].rig_file, name) == 0;
            if (listed) continue;
            rig_file_entry &e = entries[count];
            // count moves on only at the end of the loop body, so a file skipped after this point
            // leaves its slot to be cleared and used by the next one.
            e = {};
            if (std::snprintf(e.rig_path, sizeof e.rig_path, "%s/%s", folders[d], name) >= int(sizeof e.rig_path)) continue;
            if (!kept_in_folders(e.rig_path, folders, n)) continue;
            text_copy(e.rig_file, sizeof e.rig_file, name);
            e.dir_index = d;
            // Clearing the row left these at 0, which is a valid interface number, so "none" has
            // to be written explicitly.
            e.rig_cat_iface = e.rig_key_iface = -1;
            int status = 0;
            const omnirig_desc *s = spec.get();
            if (omnirig_parse_file_ex(e.rig_path, spec.get(), &status) == 0) {
                e.rig_usable = true;
                fill_from_spec(&e, s);
                e.audio_data = s->dig_u_audio_data && s->mode_set[RIG_MODE_DATA_USB].len > 0;
                e.cat_ptt = s->tx_cmd.len > 0 && s->rx_cmd.len > 0;
                e.rig_cat_keying = s->keying_line;
                e.rig_cat_iface = s->cat_iface;
                for (int i = 0; i < s->interface_count && i < 6; i++) {
                    const omni_interface &f = s->interfaces[i];
                    // The first interface that carries RTS or DTR and has a known number wins; one
                    // with a negative number is passed over.
                    if ((f.carries & (OMNI_CARRIES_RTS | OMNI_CARRIES_DTR)) && f.ifnum >= 0) {
                        e.rig_key_iface = f.ifnum;
                        break;
                    }
                }
            } else if (status == RIG_ERR_KEYING_ONLY) {
                // A keying-only file makes the parser return nonzero, yet it counts as usable
                // here, with its line in rig_keying instead of rig_cat_keying.
                e.rig_usable = true;
                e.rig_keying = s->keying_line;
                fill_from_spec(&e, s);
            } else if (status == RIG_ERR_UNSUPPORTED) {
                text_copy(e.rig_error, sizeof e.rig_error, "UNSUPPORTED");
                text_copy(e.rig_unsupported, sizeof e.rig_unsupported, s->unusable);
                text_copy(e.rig_unsupported_fix, sizeof e.rig_unsupported_fix, s->unusable_fix);
                fill_from_spec(&e, s);
            } else {
                text_copy(e.rig_error, sizeof e.rig_error, rig_open_error_name(status));
            }
            if (!e.rig_name[0]) stem_name(e.rig_name, sizeof e.rig_name, e.rig_file);
            count++;
        }
        closedir(dir);
    }
    // readdir() gives no fixed order, so sorting makes the list stable. It runs after all folders
    // are read, because the order of discovery decides which namesake is kept; dir_index still
    // tells the folder afterwards.
    std::sort(entries, entries + count, [](const rig_file_entry &a, const rig_file_entry &b) {
        const int byname = strcasecmp(a.rig_name, b.rig_name);
        return byname != 0 ? byname < 0 : strcasecmp(a.rig_file, b.rig_file) < 0;
    });
    return count;
}

int rig_files_list(rig_file_entry *entries, int max) { return rig_files_list_in(g_dir_list, g_dir_count, entries, max); }

int rig_files_resolve_in(const char *const *folders, int n, const char *name, char *out, size_t size) {
    // The name goes out first, so each failing return leaves it there; success overwrites it.
    text_copy(out, size, name);
    if (!name || !name[0]) return 0;
    // Either kind of slash makes the name a path, so "../x.ini" is never joined to a folder but
    // judged by where it really leads.
    if (std::strchr(name, '/') || std::strchr(name, '\\')) {
        // A path is read only when it leads into one of the folders.
        char real[PATH_MAX];
        if (realpath(name, real) && regular_file(real) && inside_a_folder(real, folders, n)) {
            text_copy(out, size, real);
            return 1;
        }
        not_found(name, n);
        return 0;
    }
    for (int i = 0; i < n; i++) {
        if (!folders[i] || !folders[i][0]) continue;
        char path[640];
        if (std::snprintf(path, sizeof path, "%s/%s", folders[i], name) >= int(sizeof path)) continue;
        // The joined path is returned here, not the resolved one, unlike the branch for paths
        // above.
        if (kept_in_folders(path, folders, n)) {
            text_copy(out, size, path);
            return 1;
        }
    }
    not_found(name, n);
    return 0;
}

int rig_files_resolve(const char *name, char *out, size_t size) {
    return rig_files_resolve_in(g_dir_list, g_dir_count, name, out, size);
}

int rig_files_use(const char *path, int *keying_out, char *reason, size_t size) {
    if (reason && size) reason[0] = '\0';
    auto spec = new_spec();
    int status = 0;
    if (!readable(path, spec.get(), &status)) return RIG_FILE_UNREADABLE;
    if (status == RIG_ERR_UNSUPPORTED) {
        if (reason) text_copy(reason, size, spec->unusable);
        return RIG_FILE_UNUSABLE;
    }
    // Reached only for CAT and keying-only files; for the other two results *keying_out keeps the
    // caller's value.
    if (keying_out) *keying_out = spec->keying_line;
    return status == RIG_ERR_KEYING_ONLY ? RIG_FILE_KEYING_ONLY : RIG_FILE_CAT;
}

int rig_files_choose(const char *path, int *kind, int *key_line, int *keep_file, char *reason, size_t size) {
    if (keep_file) *keep_file = 1;
    int line = 0;
    const int use = rig_files_use(path, &line, reason, size);
    // Only 1 and 2 count as a chosen line. With *key_line 0 and a keying-only file declaring 2,
    // *key_line becomes 2; with *key_line 1 it stays 1.
    const bool line_given = key_line && (*key_line == 1 || *key_line == 2);
    switch (use) {
        case RIG_FILE_CAT:
            // A CAT file that declares no line gives 0 and leaves *key_line alone, as does any
            // kind other than omnirig.
            if (line && kind && *kind == RIG_KIND_OMNIRIG && key_line && !line_given) *key_line = line;
            break;
        case RIG_FILE_KEYING_ONLY:
            if (kind) *kind = RIG_KIND_PTT_SERIAL;
            if (key_line && !line_given) *key_line = line;
            break;
        case RIG_FILE_UNREADABLE:
            // Keying by a line works without a file, so only that kind drops an unreadable one.
            if (kind && *kind == RIG_KIND_PTT_SERIAL && keep_file) *keep_file = 0;
            break;
        default: break;
    }
    return use;
}

int rig_files_fm_slow_hear(const char *path, char *note, size_t size) {
    if (note && size) note[0] = '\0';
    auto spec = new_spec();
    int status = 0;
    // Going through readable() lets an unsupported or keying-only file still report this fact.
    if (!readable(path, spec.get(), &status) || !spec->fm_slow_hear) return 0;
    if (note) text_copy(note, size, spec->fm_slow_hear_why);
    return 1;
}

int rig_files_fm_squelch_ungated(const char *path, char *note, size_t size) {
    if (note && size) note[0] = '\0';
    auto spec = new_spec();
    int status = 0;
    if (!readable(path, spec.get(), &status) || !spec->fm_squelch_ungated) return 0;
    if (note) text_copy(note, size, spec->fm_squelch_note);
    return 1;
}

int rig_files_freq_ranges(const char *path, uint64_t *lows, uint64_t *highs, int max) {
    auto spec = new_spec();
    int status = 0;
    // The arguments are tested before readable(), so a call with no room for a range does not
    // touch the file.
    if (!lows || !highs || max <= 0 || !readable(path, spec.get(), &status)) return 0;
    const int n = spec->freq_range_count < max ? spec->freq_range_count : max;
    for (int i = 0; i < n; i++) {
        lows[i] = spec->freq_range_low[i];
        highs[i] = spec->freq_range_high[i];
    }
    return n;
}
