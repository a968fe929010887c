/*
 * Keeps the desktop's icons in one fixed array, in order, each with the cell it wants, while two
 * parallel arrays hold the cell it is shown in. Adding an icon, changing its wanted cell and
 * lining up touch only the wish; vdi_place then works out the shown cells for the current grid, so
 * it has to run after them. The layout text carries the wanted cells, and reading it back refills
 * the array through vdi_add. An index shifts when an earlier icon is deleted, whereas a uid stays
 * with its icon.
 */
#include "client/desktop/vdicons.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/core/client_cmd.h"
#include "client/desktop/vdesktop.h"
#include "client/desktop/vgeom.h"
#include "common/json.h"
#include "common/text.h"

namespace {

const char *const k_launchers[6] = {"messages", "lua-chat", "stations", "map", "nets", "emergency"};

desk_icon s_icons[VDI_MAX];
int s_n = 0;
// Shown column and row, parallel to s_icons; -1 means not placed yet.
int s_dc[VDI_MAX], s_dr[VDI_MAX];
// Starts at 1 because vdi_find_uid takes 0 as no icon; it is not reset when the icons are
// replaced, so an old uid does not match a new icon.
int s_next_uid = 1;

bool valid(int i) { return i >= 0 && i < s_n; }

bool has_launcher(const char *ref) {
    for (int i = 0; i < s_n; i++)
        if (s_icons[i].kind == VDI_LAUNCHER && std::strcmp(s_icons[i].ref, ref) == 0) return true;
    return false;
}

}  // namespace

// Blanks control characters, quotes, backslashes and brackets one for one, so the length stays the
// same. A label therefore holds no '}' that vdi_apply_layout could mistake for the end of an icon
// object.
void vdi_clean_label(char *dst, size_t size, const char *src) {
    if (!dst || size == 0) return;
    text_copy(dst, std::min<size_t>(size, VDI_LABEL), src, VDI_LABEL - 1, TEXT_CUT_UTF8);
    for (char *p = dst; *p; p++) {
        // Unsigned, or UTF-8 bytes above 127 could compare as below 32 and be blanked.
        const unsigned char ch = static_cast<unsigned char>(*p);
        if (ch < 32 || ch == 127 || ch == '"' || ch == '{' || ch == '}' || ch == '[' || ch == ']' || ch == '\\') *p = ' ';
    }
}

void vdi_defaults() {
    s_n = 0;
    for (int i = 0; i < 6; i++) vdi_add(VDI_LAUNCHER, k_launchers[i], "", 0, i);
    for (int i = 0; i < VDI_MAX; i++) s_dc[i] = s_dr[i] = -1;
}

int vdi_add(int kind, const char *ref, const char *label, int col, int row) {
    if (s_n >= VDI_MAX) return -1;
    desk_icon *ic = &s_icons[s_n];
    *ic = desk_icon{};
    ic->kind = kind == VDI_MAIL ? VDI_MAIL : VDI_LAUNCHER;
    text_copy(ic->ref, sizeof ic->ref, ref ? ref : "", VDI_REF - 1, TEXT_CUT_UTF8);
    vdi_clean_label(ic->label, sizeof ic->label, label);
    ic->col = col;
    ic->row = row;
    ic->uid = s_next_uid++;
    s_dc[s_n] = s_dr[s_n] = -1;
    return s_n++;
}

void vdi_delete(int index) {
    if (!valid(index)) return;
    // The shown cells move down together with the icons, or the later ones would take on their
    // neighbours' places.
    for (int i = index; i + 1 < s_n; i++) {
        s_icons[i] = s_icons[i + 1];
        s_dc[i] = s_dc[i + 1];
        s_dr[i] = s_dr[i + 1];
    }
    s_n--;
}

int vdi_count() { return s_n; }

const desk_icon *vdi_at(int index) { return valid(index) ? &s_icons[index] : nullptr; }

int vdi_find_uid(int uid) {
    if (uid == 0) return -1;
    for (int i = 0; i < s_n; i++)
        if (s_icons[i].uid == uid) return i;
    return -1;
}

bool vdi_set_label(int index, const char *label) {
    if (!valid(index)) return false;
    char clean[VDI_LABEL];
    vdi_clean_label(clean, sizeof clean, label);
    // Compared after cleaning, so false also covers a label that differs only in characters that
    // get blanked.
    if (std::strcmp(clean, s_icons[index].label) == 0) return false;
    std::memcpy(s_icons[index].label, clean, sizeof clean);
    return true;
}

void vdi_set_wanted(int index, int col, int row) {
    if (!valid(index)) return;
    s_icons[index].col = col;
    s_icons[index].row = row;
}

// The first pass grants wanted cells inside the grid, the lower index winning: if icons 0 and 1
// both want (0, 1), icon 0 gets it and icon 1 waits. The second pass finds cells for the rest,
// once all granted wishes are known. Wanted cells stay unchanged, so an icon pushed aside by a
// small grid returns when the grid grows.
void vdi_place(int cols, int rows) {
    cols = std::max(cols, 1);
    rows = std::max(rows, 1);
    for (int i = 0; i < s_n; i++) s_dc[i] = s_dr[i] = -1;
    for (int i = 0; i < s_n; i++) {
        const int c = s_icons[i].col, r = s_icons[i].row;
        if (c < 0 || r < 0 || c >= cols || r >= rows) continue;
        bool held = false;
        for (int j = 0; j < i && !held; j++) held = s_dc[j] == c && s_dr[j] == r;
        if (held) continue;
        s_dc[i] = c;
        s_dr[i] = r;
    }
    for (int i = 0; i < s_n; i++) {
        if (s_dc[i] >= 0) continue;
        // The last cell is used if the call leaves c and r alone.
        int c = cols - 1, r = rows - 1;
        vg_icon_free_cell(s_dc, s_dr, s_n, i, s_icons[i].col, s_icons[i].row, cols, rows, &c, &r);
        s_dc[i] = c;
        s_dr[i] = r;
    }
}

void vdi_placed(int index, int *col, int *row) {
    *col = valid(index) ? s_dc[index] : -1;
    *row = valid(index) ? s_dr[index] : -1;
}

void vdi_line_up(int rows) {
    rows = std::max(rows, 1);
    for (int i = 0; i < s_n; i++) {
        // Fills column by column: with 3 rows, icon 7 wants column 2, row 1.
        s_icons[i].col = i / rows;
        s_icons[i].row = i % rows;
    }
}

bool vdi_restore_launchers(int cols, int rows) {
    bool added = false;
    for (int k = 0; k < 6; k++) {
        if (has_launcher(k_launchers[k])) continue;
        if (s_n >= VDI_MAX) break;
        // Repeated each round because vdi_add leaves the launcher just added without a shown cell,
        // and the search reads the shown cells.
        vdi_place(cols, rows);
        int c = 0, r = 0;
        if (!vg_icon_free_cell(s_dc, s_dr, s_n, -1, 0, k, std::max(cols, 1), std::max(rows, 1), &c, &r)) break;
        vdi_add(VDI_LAUNCHER, k_launchers[k], "", c, r);
        added = true;
    }
    return added;
}

void vdi_serialize(char *buf, size_t size) {
    // Even an empty list needs three bytes: two brackets and the terminator.
    if (!buf || size <= 2) {
        if (buf && size) buf[0] = '\0';
        return;
    }
    size_t len = 0;
    buf[len++] = '[';
    for (int i = 0; i < s_n; i++) {
        const desk_icon &ic = s_icons[i];
        char ref[3 * VDI_REF + 8], label[3 * VDI_LABEL + 8], one[320];
        jesc(ref, sizeof ref, ic.ref);
        jesc(label, sizeof label, ic.label);
        const int n = std::snprintf(one, sizeof one, "%s{\"kind\":\"%s\",\"ref\":\"%s\",\"label\":\"%s\",\"col\":%d,\"row\":%d}",
                                    i ? "," : "", ic.kind == VDI_MAIL ? "mail" : "app", ref, label, ic.col, ic.row);
        // The entry, the closing bracket and the terminator must fit.
        if (n < 0 || len + size_t(n) + 2 > size) break;
        std::memcpy(buf + len, one, size_t(n));
        len += size_t(n);
    }
    buf[len++] = ']';
    buf[len] = '\0';
}

void vdi_apply_layout(const char *text) {
    if (!text) return;
    const char *key = std::strstr(text, "\"icons\"");
    if (!key) return;
    const char *p = std::strchr(key, '[');
    if (!p) return;
    // Cleared only once an array is found; text without one leaves the present icons alone, while
    // an empty array removes them.
    s_n = 0;
    for (p++; *p && *p != ']'; p++) {
        if (*p != '{') continue;
        const char *end = std::strchr(p, '}');
        if (!end) break;
        char obj[256];
        text_copy(obj, sizeof obj, p, size_t(end - p + 1));
        char *kind = json_get_string(obj, "kind");
        char *ref = json_get_string(obj, "ref");
        char *label = json_get_string(obj, "label");
        const int col = json_get_int(obj, "col", 0), row = json_get_int(obj, "row", 0);
        if (ref && ref[0] && s_n < VDI_MAX) {
            const bool mail = kind && std::strcmp(kind, "mail") == 0;
            // Any kind other than "mail", or none, becomes a launcher, whose ref goes through
            // vdesktop_current_id; negative cells are raised to 0.
            vdi_add(mail ? VDI_MAIL : VDI_LAUNCHER, mail ? ref : vdesktop_current_id(ref), label ? label : "",
                    std::max(col, 0), std::max(row, 0));
        }
        std::free(kind);
        std::free(ref);
        std::free(label);
        p = end;
    }
}
