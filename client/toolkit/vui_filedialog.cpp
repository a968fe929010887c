/*
 * Draws an immediate-mode dialog for opening a file, saving one or choosing a folder, and a path
 * field that asks for such a pick. Opening fills the dialog's state; each draw call then takes a
 * dropped path, lists the folder if a reload is due, draws the controls and returns a code.
 * Navigation rewrites the folder and marks a reload, while picking and cancelling both end in one
 * function that closes the dialog and stores the result. The row tables read by the list callbacks
 * are shared by all dialogs, so dialogs must be drawn one after another on one thread.
 */
#include "client/toolkit/vui_filedialog.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "client/core/client_platform.h"
#include "client/core/pick_token.h"
#include "client/rl/vcr.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_clip.h"
#include "client/toolkit/vs_shade.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui_text_input.h"
#include "client/toolkit/vui_widgets.h"
#include "common/text.h"

namespace {

enum { SIDE_MAX = 50 };
enum { SIDE_HEADING = 0, SIDE_PLACE = 1, SIDE_HOME = 2, SIDE_FAV = 3, SIDE_ROOT = 4 };

// One row of the side list. The index points into the dialog's places for SIDE_PLACE and into its
// pinned folders for SIDE_FAV; the other kinds carry -1.
struct side_entry {
    int32_t kind, index;
    char label[256];
    char path[VUI_FD_PATH];
};
side_entry g_side[SIDE_MAX];
int g_side_n = 0;
bool g_up_enabled = false, g_pin_shown = false;
char g_fav_file[VUI_FD_PATH];
// Set whenever a dialog closes, by a pick or by Cancel, and used by the next one opened without a
// start folder.
char g_last_folder[VUI_FD_PATH];

const char *const k_read_only_note =
    "These came with Zevra and are read only. To change one, make your copy: it goes in My applets.";

// Null counts as empty text, so optional titles, names and filters can be passed straight in.
void copy_cut(char *out, size_t size, const char *in) { text_copy(out, size, in ? in : "", SIZE_MAX, TEXT_CUT_UTF8); }

bool is_dir(const char *p) {
    struct stat st;
    return p && p[0] && stat(p, &st) == 0 && S_ISDIR(st.st_mode);
}
bool exists(const char *p) {
    struct stat st;
    return p && p[0] && stat(p, &st) == 0;
}

// The root keeps its slash: "/srv//" becomes "/srv", but "/" stays as it is.
void trim_seps(char *p) {
    size_t n = std::strlen(p);
    while (n > 1 && p[n - 1] == '/') p[--n] = '\0';
}

// The parent of a path: "" when it has none; the root for a path just below it.
bool parent_of(const char *path, char *out, size_t size) {
    // "/srv/data/" is first cut to "/srv/data", whose last slash at 4 gives "/srv". For "/srv" the
    // slash is at 0, so the answer is "/". On false, as for "/" or a bare "notes", out is left
    // unwritten.
    std::string p = path ? path : "";
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const size_t cut = p.rfind('/');
    if (cut == std::string::npos) return false;
    if (cut == 0) {
        if (p.size() == 1) return false;
        copy_cut(out, size, "/");
        return true;
    }
    copy_cut(out, size, p.substr(0, cut).c_str());
    return true;
}

// The last element of a path; the whole path when it ends in a separator; "/" for an empty one.
std::string last_element(const char *path) {
    const std::string p = path ? path : "";
    if (p.empty()) return "/";
    if (p.back() == '/') return p;
    const size_t cut = p.rfind('/');
    return cut == std::string::npos ? p : p.substr(cut + 1);
}

// Only ASCII letters are folded; other bytes must match exactly. For "Photo.PNG" and ".png" the
// comparison starts at 9 - 4 = 5. An empty ending matches any text.
bool ends_with_ci(const char *s, const char *end) {
    const size_t a = std::strlen(s), b = std::strlen(end);
    if (b > a) return false;
    for (size_t i = 0; i < b; i++) {
        char x = s[a - b + i], y = end[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The path lies in the folder (or is it), compared bytewise by whole path elements.
bool path_under(const char *path, const char *folder) {
    if (!path || !folder || !path[0] || !folder[0]) return false;
    std::string f = folder;
    while (f.size() > 1 && f.back() == '/') f.pop_back();
    const std::string p = path;
    // The root needs its own case, since the test for a slash after the folder would look one byte
    // too far, at the "s" of "/srv".
    if (f == "/") return p[0] == '/';
    if (p.compare(0, f.size(), f) != 0) return false;
    // A shared prefix is not enough: for the folder "/data/app", the path "/data/app/x" has a
    // slash at 9 and lies inside, while "/data/apple" has an "l" there and does not.
    return p.size() == f.size() || p[f.size()] == '/';
}

std::string join(const char *folder, const char *name) {
    std::string f = folder;
    if (!f.empty() && f.back() != '/') f += '/';
    return f + name;
}

// Compares the text only, after dropping trailing slashes. Links and ".." are not resolved, so two
// spellings of one folder count as different.
bool same_path(const char *a, const char *b) {
    char x[VUI_FD_PATH], y[VUI_FD_PATH];
    copy_cut(x, sizeof x, a);
    copy_cut(y, sizeof y, b);
    trim_seps(x);
    trim_seps(y);
    return std::strcmp(x, y) == 0;
}

// Runs once per dialog state, guarded by fav_loaded in vui_filedialog_open. A line is either a
// label, a tab and a path, or a path alone, which takes its last element as the label.
void favorites_load(vui_filedialog *d) {
    d->fav_loaded = 1;
    d->fav_count = 0;
    FILE *f = std::fopen(vui_filedialog_favorites_path(), "rb");
    if (f) {
        char line[VUI_FD_PATH + 300];
        // The count is tested before reading, so a full table ends the loop without going past the
        // arrays.
        while (d->fav_count < VUI_FD_FAVS && std::fgets(line, sizeof line, f)) {
            size_t n = std::strlen(line);
            while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
            if (n == 0) continue;
            char *tab = std::strchr(line, '\t');
            const int i = d->fav_count++;
            if (tab) {
                *tab = '\0';
                copy_cut(d->fav_label[i], sizeof d->fav_label[i], line);
                copy_cut(d->fav_path[i], sizeof d->fav_path[i], tab + 1);
            } else {
                copy_cut(d->fav_path[i], sizeof d->fav_path[i], line);
                copy_cut(d->fav_label[i], sizeof d->fav_label[i], last_element(line).c_str());
            }
        }
        std::fclose(f);
    }
    // A missing or empty file leaves one pin, the home folder. It is set in memory only and
    // reaches the file with the next save.
    if (d->fav_count == 0) {
        d->fav_count = 1;
        copy_cut(d->fav_label[0], sizeof d->fav_label[0], "Home");
        copy_cut(d->fav_path[0], sizeof d->fav_path[0], client_home_dir());
    }
}

bool breaks_line(const char *s) { return std::strpbrk(s, "\t\r\n") != nullptr; }

void favorites_save(const vui_filedialog *d) {
    std::string text;
    for (int i = 0; i < d->fav_count; i++) {
        // A tab or line break inside an entry would be read back as a field or line boundary and
        // spoil the list. Such a pin is left out of the file but stays in the running dialog.
        if (breaks_line(d->fav_label[i]) || breaks_line(d->fav_path[i])) continue;
        text += std::string(d->fav_label[i]) + "\t" + d->fav_path[i] + "\n";
    }
    const std::string path = vui_filedialog_favorites_path();
    const std::string tmp = path + ".tmp";
    const int err = client_write_atomic(path.c_str(), tmp.c_str(), text.data(), text.size(), 0644);
    if (err != 0)
        std::fprintf(stderr, "[filedialog] the pinned folders were not saved to %s: %s. They stay pinned until the client closes.\n",
                     path.c_str(), std::strerror(err));
}

// Changes the folder but does not read it: the reload flag makes the next draw do that. A caller
// that needs the new entries in the same frame calls list_folder right after. The old message goes
// too, as it concerned the folder being left.
void go_to(vui_filedialog *d, const char *folder) {
    copy_cut(d->folder, sizeof d->folder, folder);
    trim_seps(d->folder);
    d->reload = 1;
    d->message[0] = '\0';
}

void list_folder(vui_filedialog *d) {
    d->reload = 0;
    // Static, which keeps the large array off the stack; it also means that two calls must not
    // overlap.
    static client_dir_entry raw[VUI_FD_ENTRIES];
    // With a count of zero or less the loop does not run and the folder simply shows as empty.
    const int n = client_list_dir(d->folder, raw, VUI_FD_ENTRIES);
    d->count = 0;
    for (int i = 0; i < n; i++) {
        vui_fd_entry &e = d->entries[d->count];
        copy_cut(e.name, sizeof e.name, raw[i].name);
        e.is_dir = raw[i].is_dir;
        // -1 means that no size is known, for a folder or a file whose stat failed; size_text
        // turns it into blank text.
        int64_t size = -1;
        if (!e.is_dir) {
            struct stat st;
            if (stat(join(d->folder, e.name).c_str(), &st) == 0) size = int64_t(st.st_size);
        }
        d->sizes[d->count++] = size;
    }
    // Scroll position and selection are row numbers of the old listing, so they start afresh.
    d->files = vui_list_state{0, 0, 0, -1};
}

// The place with the longest path holding the folder, else -1.
int current_place(const vui_filedialog *d) {
    int best = -1;
    size_t best_len = 0;
    for (int i = 0; i < d->place_count; i++) {
        const size_t len = std::strlen(d->places[i].path);
        // With places "/data" and "/data/apps", the folder "/data/apps/x" lies in both and the
        // longer path wins. Between equal lengths the earlier place stays.
        if (path_under(d->folder, d->places[i].path) && (best < 0 || len > best_len)) best = i, best_len = len;
    }
    return best;
}

// Any read-only place around the folder is enough, even if current_place picks a longer, writable
// one inside it.
bool read_only(const vui_filedialog *d) {
    for (int i = 0; i < d->place_count; i++)
        if (d->places[i].read_only && path_under(d->folder, d->places[i].path)) return true;
    return false;
}

int fav_index(const vui_filedialog *d) {
    for (int i = 0; i < d->fav_count; i++)
        if (same_path(d->fav_path[i], d->folder)) return i;
    return -1;
}

void side_add(int kind, int index, const char *label, const char *path) {
    // Rows past the table's end are dropped silently, so the pinned folders, added last, are the
    // first to go.
    if (g_side_n >= SIDE_MAX) return;
    side_entry &e = g_side[g_side_n++];
    e.kind = kind;
    e.index = index;
    copy_cut(e.label, sizeof e.label, label);
    copy_cut(e.path, sizeof e.path, path);
}

// Must run before the side list is drawn, because side_text and the click handling read g_side by
// row. A pin that equals the home folder is skipped, as the Home row already leads there.
void side_build(const vui_filedialog *d) {
    g_side_n = 0;
    if (d->place_count > 0) {
        side_add(SIDE_HEADING, -1, "Zevra files", "");
        for (int i = 0; i < d->place_count; i++)
            side_add(SIDE_PLACE, i, ("  " + std::string(d->places[i].label)).c_str(), d->places[i].path);
    }
    side_add(SIDE_HEADING, -1, "This computer", "");
    side_add(SIDE_ROOT, -1, "/", "/");
    side_add(SIDE_HOME, -1, "Home", client_home_dir());
    for (int i = 0; i < d->fav_count; i++)
        if (!same_path(d->fav_path[i], client_home_dir())) side_add(SIDE_FAV, i, d->fav_label[i], d->fav_path[i]);
}

void side_text(int row, void *, char *buf, int cap) { copy_cut(buf, size_t(cap), row < g_side_n ? g_side[row].label : ""); }

// The entries the file list shows: folders, and files that pass the mode and the filter.
int g_shown[VUI_FD_ENTRIES];
int g_shown_n = 0;
// The list callback gets no user data, so file_text finds the dialog here. This pointer and
// g_shown must be set before vui_list runs; a row number goes through g_shown to reach its entry.
const vui_filedialog *g_list_of = nullptr;

void file_text(int row, void *, char *buf, int cap) {
    if (!g_list_of || row >= g_shown_n) return;
    const vui_fd_entry &e = g_list_of->entries[g_shown[row]];
    if (e.is_dir) std::snprintf(buf, size_t(cap), "%s/", e.name);
    else copy_cut(buf, size_t(cap), e.name);
}

// 1023 gives "1023 bytes", 1536 gives "1.5 KB" and 1048576 gives "1.0 MB".
void size_text(int64_t s, char *buf, size_t size) {
    if (s < 0) buf[0] = '\0';
    else if (s < 1024) std::snprintf(buf, size, "%lld bytes", (long long)s);
    else if (s < 1048576) std::snprintf(buf, size, "%.1f KB", double(s) / 1024.0);
    else std::snprintf(buf, size, "%.1f MB", double(s) / 1048576.0);
}

// The one place where a dialog closes. A cancelled dialog stores an empty path. The pointer handed
// out is the dialog's own result buffer, so it holds good only until the next finish on the same
// dialog.
int finish(vui_filedialog *d, int code, const char *path, const char **out) {
    d->open = 0;
    d->ask_overwrite = 0;
    d->result_code = code;
    copy_cut(d->result, sizeof d->result, code == VUI_FD_PICKED ? path : "");
    copy_cut(d->picked, sizeof d->picked, d->result);
    copy_cut(g_last_folder, sizeof g_last_folder, d->folder);
    if (out) *out = d->result;
    return code;
}

vui_widget_id ids(const vui_filedialog *d, int k) {
    // Mixes bits 8 to 23 of the dialog's address into the id, so a dialog keeps its ids from frame
    // to frame. The low byte stays free for k, the number of the control.
    return vui_widget_id((0x5D000000u ^ (uint32_t(reinterpret_cast<uintptr_t>(d)) & 0x00FFFF00u)) + uint32_t(k));
}

// Drawn in place of the dialog's controls while ask_overwrite is set, so none of them can react
// meanwhile.
int overwrite_question(vui_filedialog *d, Rectangle r, float ch, const char **out) {
    const vs_theme *th = vs_theme_cur();
    vcr_DrawRectangleRec(r, Color{0, 0, 0, 96});
    // Leaves a margin of 10 on each side until full size is reached: a width of 300 gives a box of
    // 280, and 380 or more gives 360. Height works alike, with 150 or more giving 130.
    const float w = (r.width < 380 ? r.width : 380) - 20;
    const float h = r.height <= 150 ? r.height - 20 : 130;
    const Rectangle box{r.x + (r.width - w) / 2, r.y + (r.height - h) / 2, w, h};
    vs_draw_outer_frame(box);
    vs_draw_raised_bevel(Rectangle{box.x + 1, box.y + 1, box.width - 2, box.height - 2});
    float bar_h = float(vs_line_h(VS_BOLD) + 4);
    if (vs_metrics_tablet() && bar_h < 40) bar_h = 40;
    const Rectangle bar{box.x + 2, box.y + 2, box.width - 4, bar_h};
    vcr_DrawRectangleRec(bar, vs_rgb(th->select));
    vs_text_r("Overwrite?", int(bar.x) + 6, int(bar.y + (bar_h - float(vs_text_h(VS_BOLD))) / 2), VS_BOLD,
              vs_rgb(th->select_text));
    char line[400];
    std::snprintf(line, sizeof line, "\"%s\" already exists.", last_element(d->overwrite_path).c_str());
    vs_text_fitted(line, int(box.x) + 12, int(box.y) + 30, int(box.width) - 24, VS_BODY, vs_rgb(th->text));
    vs_text_r("Replace it?", int(box.x) + 12, int(box.y) + 50, VS_BODY, vs_rgb(th->text));
    const Rectangle replace{box.x + box.width - 10 - 84, box.y + box.height - 10 - ch, 84, ch};
    const Rectangle cancel{replace.x - 10 - 84, replace.y, 84, ch};
    // Uses the path stored when the question was raised, the one the user was asked about. Cancel
    // clears only the flag, so the dialog returns with its folder and name kept.
    if (vui_button(ids(d, 20), replace, "Replace")) return finish(d, VUI_FD_PICKED, d->overwrite_path, out);
    if (vui_button(ids(d, 21), cancel, "Cancel")) d->ask_overwrite = 0;
    return VUI_FD_NOTHING;
}

// Tries to turn the current folder and name into a result. VUI_FD_NOTHING means that the dialog
// stays open, either because nothing can be picked yet or because a question or message has to be
// shown first.
int accept(vui_filedialog *d, bool ro, const char **out) {
    if (d->mode == VUI_FD_FOLDER) return finish(d, VUI_FD_PICKED, d->folder, out);
    if (!d->name[0]) return VUI_FD_NOTHING;
    // Leading folders in a typed name are dropped: "sub/a.txt" becomes "a.txt" and is looked up in
    // the folder on show.
    std::string name = last_element(d->name);
    if (d->mode == VUI_FD_SAVE) {
        if (ro) return VUI_FD_NOTHING;
        // With the filter ".txt", "notes" becomes "notes.txt" while "notes.TXT" stays. A name that
        // would pass 255 bytes, the usual limit for a file name, is left without the ending.
        if (d->filter[0] && !ends_with_ci(name.c_str(), d->filter) && name.size() + std::strlen(d->filter) <= 255)
            name += d->filter;
        const std::string target = join(d->folder, name.c_str());
        // Nothing is returned yet: the next draw shows the question, and its Replace button gives
        // the result.
        if (exists(target.c_str())) {
            d->ask_overwrite = 1;
            copy_cut(d->overwrite_path, sizeof d->overwrite_path, target.c_str());
            return VUI_FD_NOTHING;
        }
        return finish(d, VUI_FD_PICKED, target.c_str(), out);
    }
    const std::string target = join(d->folder, name.c_str());
    if (!exists(target.c_str())) return VUI_FD_NOTHING;
    // In a read-only folder the caller's function makes a copy and the copy's path becomes the
    // result. If it fails, the dialog stays open with a message; code 2 has a message of its own.
    // Without such a function the original path is picked.
    if (ro && d->make_copy) {
        char copy[VUI_FD_PATH];
        const int rc = d->make_copy(target.c_str(), copy, sizeof copy);
        if (rc == 0) return finish(d, VUI_FD_PICKED, copy, out);
        copy_cut(d->message, sizeof d->message,
                 rc == 2 ? "Your copy of this applet has no such file. Look in My applets, or remove the copy to start again."
                         : "Could not make your copy of that file.");
        return VUI_FD_NOTHING;
    }
    return finish(d, VUI_FD_PICKED, target.c_str(), out);
}

}  // namespace

const char *vui_filedialog_favorites_path() {
    // Each call rewrites the same static buffer, so the pointer must not be freed.
    std::snprintf(g_fav_file, sizeof g_fav_file, "%s/file_favorites.txt", client_data_dir());
    return g_fav_file;
}

// This and the three functions below report what the latest draw left behind, whichever dialog it
// was for.
int vui_filedialog_side_count() { return g_side_n; }
const char *vui_filedialog_side_label(int i) { return i >= 0 && i < g_side_n ? g_side[i].label : ""; }
bool vui_filedialog_up_enabled() { return g_up_enabled; }
bool vui_filedialog_pin_shown() { return g_pin_shown; }

bool vui_filedialog_is_open(const vui_filedialog *d) { return d && d->open; }

void vui_filedialog_open(vui_filedialog *d, int mode, const char *start, const char *filter, const char *title,
                         const char *name) {
    if (!d) return;
    d->open = 1;
    // An unknown mode becomes VUI_FD_OPEN before it is used as an index into k_titles.
    d->mode = mode < VUI_FD_OPEN || mode > VUI_FD_FOLDER ? VUI_FD_OPEN : mode;
    d->ask_overwrite = 0;
    static const char *const k_titles[3] = {"Open file", "Save file", "Choose folder"};
    copy_cut(d->title, sizeof d->title, title && title[0] ? title : k_titles[d->mode]);
    copy_cut(d->filter, sizeof d->filter, d->mode == VUI_FD_FOLDER || !filter ? "" : filter);
    // The given start comes first, then the folder of the last closed dialog, then home.
    const char *from = start && start[0] ? start : g_last_folder[0] ? g_last_folder : client_home_dir();
    copy_cut(d->folder, sizeof d->folder, from);
    trim_seps(d->folder);
    char up[VUI_FD_PATH];
    // Climbs to the nearest folder that exists: if "/srv/old" is gone, "/srv/old/x" opens at
    // "/srv". A relative path that runs out of parents falls back to home.
    while (!is_dir(d->folder)) {
        if (!parent_of(d->folder, up, sizeof up)) {
            copy_cut(d->folder, sizeof d->folder, client_home_dir());
            break;
        }
        copy_cut(d->folder, sizeof d->folder, up);
    }
    d->message[0] = '\0';
    copy_cut(d->name, sizeof d->name, name);
    // Uses the id of the name field in vui_filedialog_draw_in, and comes after the name is copied
    // so that the cursor lands at its end.
    vui_text_input_reset_cursor(ids(d, 5), std::strlen(d->name));
    d->side = vui_list_state{0, 0, 0, -1};
    d->files = vui_list_state{0, 0, 0, -1};
    d->reload = 1;
    d->result_code = 0;
    if (!d->fav_loaded) favorites_load(d);
}

void vui_filedialog_set_places(vui_filedialog *d, const vui_place *places, int count, vui_make_copy_fn make_copy) {
    if (!d) return;
    // The count is clamped to the table's size, and a null array or negative count clears the
    // places. That leaves the side list without its first section.
    if (count > VUI_FD_PLACES) count = VUI_FD_PLACES;
    if (count < 0 || !places) count = 0;
    for (int i = 0; i < count; i++) d->places[i] = places[i];
    d->place_count = count;
    d->make_copy = make_copy;
}

// Returns true when the path was used. A folder is the result in folder mode and is entered
// otherwise. A file is the result in open mode, whatever the filter; in the other modes it
// supplies the folder and the name.
bool vui_filedialog_offer_drop(vui_filedialog *d, const char *path) {
    if (!d || !d->open || !path || !path[0]) return false;
    if (is_dir(path)) {
        if (d->mode == VUI_FD_FOLDER) {
            char p[VUI_FD_PATH];
            copy_cut(p, sizeof p, path);
            trim_seps(p);
            finish(d, VUI_FD_PICKED, p, nullptr);
            return true;
        }
        go_to(d, path);
        list_folder(d);
        return true;
    }
    if (d->mode == VUI_FD_OPEN) {
        finish(d, VUI_FD_PICKED, path, nullptr);
        return true;
    }
    char folder[VUI_FD_PATH];
    // A bare file name has no folder part, so the current folder stays and only the name changes.
    if (std::strchr(path, '/') && parent_of(path, folder, sizeof folder)) go_to(d, folder);
    copy_cut(d->name, sizeof d->name, last_element(path).c_str());
    vui_text_input_reset_cursor(ids(d, 5), std::strlen(d->name));
    return true;
}

// Draws one frame and returns VUI_FD_NOTHING until a pick or Cancel closes the dialog. The drop
// comes first, since it may close the dialog or change the folder that is then listed.
int vui_filedialog_draw_in(vui_filedialog *d, Rectangle r, const char **out) {
    if (!d || !d->open) return VUI_FD_NOTHING;
    d->result_code = 0;
    if (!vui_drop_consumed() && vui_dropped_count() > 0 && vui_filedialog_offer_drop(d, vui_dropped_path(0))) {
        vui_consume_drop();
        // The drop handler closed the dialog without an out pointer, so the result is handed over
        // here.
        if (!d->open && d->result_code == VUI_FD_PICKED) {
            if (out) *out = d->result;
            return VUI_FD_PICKED;
        }
    }
    if (d->reload) list_folder(d);
    const vs_theme *th = vs_theme_cur();
    const float ch = float(vs_metrics()->control_h);
    if (d->ask_overwrite) return overwrite_question(d, r, ch, out);
    const float left = r.x + 10, top = r.y + 10, right = r.x + r.width - 10;
    const int place = current_place(d);
    const bool ro = read_only(d);
    // Up stops at the top of a place: with the place "/data/apps" it works in "/data/apps/x" but
    // not in "/data/apps" itself. Outside the places it stays enabled even at "/", where parent_of
    // returns false and a click does nothing.
    g_up_enabled = !(place >= 0 && same_path(d->folder, d->places[place].path));

    // Top row: Up, the folder, Pin or Unpin.
    const float up_w = float(vs_text_w_r("Up", VS_BODY) + 20);
    if (vui_button_enabled(ids(d, 1), Rectangle{left, top, up_w, ch}, "Up", g_up_enabled)) {
        char up[VUI_FD_PATH];
        if (parent_of(d->folder, up, sizeof up)) go_to(d, up);
    }
    const float pin_w = float(vs_text_w_r("Unpin", VS_BODY) + 20);
    const int fav = fav_index(d);
    // Folders inside a place are already reachable from the side list, so pinning is offered only
    // outside them.
    g_pin_shown = place < 0;
    if (g_pin_shown) {
        const Rectangle pin{right - pin_w, top, pin_w, ch};
        if (vui_button(ids(d, 2), pin, fav >= 0 ? "Unpin" : "Pin")) {
            if (fav >= 0) {
                // Closes the gap by moving later pins down one, which keeps their order. Labels
                // and paths move together because they share an index.
                for (int i = fav; i + 1 < d->fav_count; i++) {
                    std::memcpy(d->fav_path[i], d->fav_path[i + 1], sizeof d->fav_path[i]);
                    std::memcpy(d->fav_label[i], d->fav_label[i + 1], sizeof d->fav_label[i]);
                }
                d->fav_count--;
                favorites_save(d);
            } else if (d->fav_count < VUI_FD_FAVS) {
                const int i = d->fav_count++;
                copy_cut(d->fav_path[i], sizeof d->fav_path[i], d->folder);
                copy_cut(d->fav_label[i], sizeof d->fav_label[i], last_element(d->folder).c_str());
                favorites_save(d);
            }
        }
    }
    // Room for the pin button is kept even when it is hidden, so the path's area does not change
    // width between folders.
    const float path_x = left + up_w + 8, path_w = right - pin_w - 8 - path_x;
    vs_scissor_begin(Rectangle{path_x, top, path_w > 0 ? path_w : 0, ch});
    vs_text_r(d->folder, int(path_x), int(top + (ch - float(vs_text_h(VS_SMALL))) / 2), VS_SMALL, vs_rgb(th->text));
    vs_scissor_end();

    // The lists' band.
    const float lists_top = top + ch + 6;
    const float msg_h = ro || d->message[0] ? float(2 * vs_line_h(VS_SMALL) + 4) : 0;
    // Works upwards from the bottom edge. With r.y 0, height 400, ch 24, save mode and no message,
    // it gives 400 - 16 - 24 - 30 = 330. The name row then starts at 336 and the buttons at 366,
    // ending at 390 with a margin of 10.
    float lists_bottom = r.y + r.height - 16 - ch - (d->mode != VUI_FD_FOLDER ? ch + 6 : 0) - msg_h;
    // At least three rows stay visible; in a low rectangle the rows beneath are pushed down
    // instead.
    if (lists_bottom - lists_top < 3 * ch) lists_bottom = lists_top + 3 * ch;
    const float lists_h = lists_bottom - lists_top;
    float side_w = r.width * 0.34f;
    if (side_w < 100) side_w = 100;
    if (side_w > 250) side_w = 250;

    side_build(d);
    d->side_hl = -1;
    for (int i = 0; i < g_side_n && d->side_hl < 0; i++) {
        // Inside a place its row is marked, however deep the folder lies. Elsewhere only an exact
        // path match counts, and the first matching row wins.
        if (place >= 0 ? g_side[i].kind == SIDE_PLACE && g_side[i].index == place
                       : g_side[i].kind != SIDE_HEADING && same_path(g_side[i].path, d->folder))
            d->side_hl = i;
    }
    d->side.selected = d->side_hl;
    const Rectangle side_r{left, lists_top, side_w - 4, lists_h};
    vs_draw_field_bevel(side_r);
    const int side_pick = vui_list(ids(d, 3), Rectangle{side_r.x + 2, side_r.y + 2, side_r.width - 4, side_r.height - 4},
                                   &d->side, g_side_n, ch, side_text, nullptr);
    if (side_pick >= 0 && side_pick < g_side_n && g_side[side_pick].kind != SIDE_HEADING) {
        go_to(d, g_side[side_pick].path);
        // Listed at once, so the file list further down already shows the new folder in this
        // frame.
        list_folder(d);
    }

    // The folder's entries.
    g_shown_n = 0;
    int name_row = -1;
    for (int i = 0; i < d->count; i++) {
        const vui_fd_entry &e = d->entries[i];
        // Folders pass the filter in every mode, as they are needed to move about; in folder mode
        // files are hidden.
        if (!e.is_dir && (d->mode == VUI_FD_FOLDER || (d->filter[0] && !ends_with_ci(e.name, d->filter)))) continue;
        if (!e.is_dir && d->name[0] && !std::strcmp(e.name, d->name)) name_row = g_shown_n;
        g_shown[g_shown_n++] = i;
    }
    g_list_of = d;
    // The selection follows the name field in each frame, so typing the name of a shown file marks
    // its row.
    d->files.selected = name_row;
    const Rectangle files_r{left + side_w - 2, lists_top, right - (left + side_w - 2), lists_h};
    vs_draw_field_bevel(files_r);
    const Rectangle list_r{files_r.x + 2, files_r.y + 2, files_r.width - 4, files_r.height - 4};
    const int pick = vui_list(ids(d, 4), list_r, &d->files, g_shown_n, ch, file_text, nullptr);
    // Sizes at the right of the visible rows.
    vs_scissor_begin(list_r);
    const float bar_w = float(vs_metrics()->scrollbar_w);
    for (int k = d->files.first; k < g_shown_n; k++) {
        // Must follow vui_list, which may scroll. With rows of 24, first at 10 and an offset of 6,
        // row 12 lies 2 * 24 - 6 = 42 below the list's top.
        const float ry = list_r.y + float(k - d->files.first) * ch - float(d->files.offset);
        if (ry > list_r.y + list_r.height) break;
        char sz[32];
        size_text(d->sizes[g_shown[k]], sz, sizeof sz);
        if (!sz[0]) continue;
        const int w = vs_text_w_r(sz, VS_SMALL);
        vs_text_r(sz, int(list_r.x + list_r.width - bar_w - 6) - w, int(ry + (ch - float(vs_text_h(VS_SMALL))) / 2),
                  VS_SMALL, vs_rgb(k == name_row ? th->select_text : th->text_dim));
    }
    vs_scissor_end();
    if (g_shown_n == 0)
        vs_text_r(d->mode == VUI_FD_FOLDER ? "No folders here." : "Nothing here.", int(list_r.x) + 8,
                  int(list_r.y) + 6, VS_SMALL, vs_rgb(th->text_dim));
    int result = VUI_FD_NOTHING;
    if (pick >= 0 && pick < g_shown_n) {
        const vui_fd_entry &e = d->entries[g_shown[pick]];
        if (e.is_dir) {
            // Only marks a reload, so the entries, and the reference e into them, stay unchanged
            // for the rest of this frame.
            go_to(d, join(d->folder, e.name).c_str());
        } else {
            // Compared before the name is overwritten. The first click fills in the name, and a
            // click on the file already named opens it. In save mode a click only fills in the
            // name.
            const bool again = !std::strcmp(d->name, e.name);
            copy_cut(d->name, sizeof d->name, e.name);
            vui_text_input_reset_cursor(ids(d, 5), std::strlen(d->name));
            if (again && d->mode == VUI_FD_OPEN) result = accept(d, ro, out);
        }
    }
    // The click may have closed the dialog, and the buttons below must not replace its result.
    if (!d->open) return result;

    // Message, name row, buttons.
    float y = lists_bottom + 6;
    // A message takes the place of the read-only note, and both use the same two reserved lines.
    if (msg_h > 0) {
        if (d->message[0])
            vs_text_wrapped_r(d->message, int(left), int(y), int(right - left), VS_SMALL, vs_rgb(th->accent));
        else vs_text_wrapped_r(k_read_only_note, int(left), int(y), int(right - left), VS_SMALL, vs_rgb(th->text_dim));
        y += msg_h;
    }
    if (d->mode != VUI_FD_FOLDER) {
        const char *label = d->mode == VUI_FD_SAVE ? "Save as:" : "File:";
        const int lw = vs_text_w_r(label, VS_BODY);
        vs_text_r(label, int(left), int(y + (ch - float(vs_text_h(VS_BODY))) / 2), VS_BODY, vs_rgb(th->text));
        const Rectangle field{left + float(lw) + 8, y, right - (left + float(lw) + 8), ch};
        vs_draw_field_bevel(field);
        vui_text_edit e{};
        // The edit points at d->name itself, the buffer that accept and the row marking read.
        e.text = d->name;
        e.size = sizeof d->name;
        e.cursor = e.anchor = std::strlen(d->name);
        vui_text_input(ids(d, 5), Rectangle{field.x + 4, field.y + 4, field.width - 8, field.height - 8}, &e,
                       d->mode == VUI_FD_SAVE ? "filename" : "");
        y += ch + 6;
    }
    // The copy wording appears under the same condition that makes accept call make_copy in open
    // mode.
    const char *accept_text = d->mode == VUI_FD_FOLDER ? "Choose"
                              : d->mode == VUI_FD_SAVE ? "Save"
                              : ro && d->make_copy     ? "Make my copy and edit"
                                                       : "Open";
    float aw = float(vs_text_w_r(accept_text, VS_BODY) + 24);
    if (aw < 84) aw = 84;
    float cw = float(vs_text_w_r("Cancel", VS_BODY) + 24);
    if (cw < 84) cw = 84;
    const Rectangle acc{right - aw, y, aw, ch}, cancel{acc.x - 10 - cw, y, cw, ch};
    // A read-only folder can be opened from but neither saved into nor chosen. For folder mode
    // this is the only check, as accept tests ro just for files.
    const bool enabled = !ro || d->mode == VUI_FD_OPEN;
    if (vui_button_enabled(ids(d, 6), acc, accept_text, enabled)) result = accept(d, ro, out);
    // Accept may just have closed the dialog; without the test on open, Cancel could overwrite the
    // picked result.
    if (d->open && vui_button(ids(d, 7), cancel, "Cancel")) result = finish(d, VUI_FD_CANCELLED, "", out);
    return result;
}

// Returns 1 when the text changed, by typing or by an answered pick. The button only fills in a
// request; the answer is collected by a later call with the same pick and token.
int vui_filepath_field(vui_widget_id id, Rectangle r, char *buf, size_t size, const char *placeholder,
                       vui_file_pick *pick, uint32_t *token, int mode, const char *filter, const char *heading,
                       const char *title) {
    if (!buf || size == 0) return 0;
    int changed = 0;
    // Several fields can share one pick, so an answer is taken only by the field whose token
    // matches. Zero means that this field is waiting for nothing.
    if (pick && token && *token != 0 && pick->result_token == *token) {
        if (pick->result_code == 1 && pick->result_path[0]) {
            copy_cut(buf, size, pick->result_path);
            vui_text_input_reset_cursor(id, std::strlen(buf));
            changed = 1;
        }
        // Both tokens are cleared even when no path came back, so an answer is used once and a
        // cancelled pick ends the wait.
        pick->result_token = 0;
        *token = 0;
    }
    // The button takes 30 and a gap of 4, so at 74 the text keeps 40. A narrower field gives all
    // its width to the text.
    const bool button = r.width >= 74;
    vui_text_edit e{};
    e.text = buf;
    e.size = size;
    e.cursor = e.anchor = std::strlen(buf);
    if (vui_text_input(id, Rectangle{r.x, r.y, button ? r.width - 34 : r.width, r.height}, &e, placeholder))
        changed = 1;
    if (button && vui_button(vui_widget_id(int64_t(id) * 65536 + 254), Rectangle{r.x + r.width - 30, r.y, 30, r.height}, "...") &&
        pick && token) {
        *pick = vui_file_pick{};
        copy_cut(pick->heading, sizeof pick->heading, heading);
        copy_cut(pick->title, sizeof pick->title, title && title[0] ? title : "Select file");
        const char *slash = std::strrchr(buf, '/');
        // "/srv/a.txt" starts the pick in "/srv". For "/a.txt" or a bare name, start stays empty
        // after the reset above.
        if (slash && slash != buf) {
            const size_t n = size_t(slash - buf) < sizeof pick->start - 1 ? size_t(slash - buf) : sizeof pick->start - 1;
            std::memcpy(pick->start, buf, n);
            pick->start[n] = '\0';
        }
        copy_cut(pick->filter, sizeof pick->filter, filter);
        pick->mode = mode;
        pick->token = pick_token_next();  // one counter for every asker
        *token = pick->token;
    }
    return changed;
}
