// The desktop icons on screen: drawing, the pointer and the keys.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "client/core/client_state.h"
#include "client/core/zevra_proto.h"
#include "client/desktop/vdesktop.h"
#include "client/desktop/vdicons.h"
#include "client/desktop/vgeom.h"
#include "client/desktop/vstart.h"
#include "client/models/nav_model.h"
#include "client/rl/vcr.h"
#include "client/toolkit/icons.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui.h"
#include "client/toolkit/vui_text_input.h"
#include "client/toolkit/vui_toast.h"
#include "common/text.h"

namespace {

struct icon_gesture {
    int mode;  // 0 none, 1 pressed on an icon, 2 dragging it
    int uid;
    Vector2 anchor;
    int last_uid;
    double last_t;
    int sel;
};

icon_gesture g{};

// The label being edited in place.
struct icon_rename {
    int uid;
    char buf[VDI_LABEL];
    vui_text_edit edit;
    bool focused;  // the field has held the keys since the rename began
};

icon_rename ren{};
constexpr vui_widget_id k_rename_id = 0xF80001;

double now_s() { return double(zevra_link_now_ms()) / 1000.0; }

struct grid {
    Rectangle area;
    icon_metrics m;
    int cols, rows;
};

grid grid_of(const vdesktop *d) {
    grid gr;
    gr.area = vdesktop_work_area(d);
    gr.m = vg_icon_metrics(vs_text_scale());
    gr.cols = vg_icon_cols(gr.area, gr.m.cell_w);
    gr.rows = vg_icon_rows(gr.area, gr.m.cell_h);
    return gr;
}

Rectangle cell_rect(const grid &gr, int index) {
    int c, r;
    vdi_placed(index, &c, &r);
    return vg_icon_cell_rect(gr.area, gr.m.cell_w, gr.m.cell_h, std::max(c, 0), std::max(r, 0));
}

// The text under an icon: its label, else a launcher's kind title, else its ref.
const char *label_of(const vdesktop *d, const desk_icon *ic) {
    if (ic->label[0]) return ic->label;
    if (ic->kind == VDI_LAUNCHER)
        if (const vcomponent *c = vdesktop_lookup_component(d, ic->ref); c && c->title && c->title[0]) return c->title;
    return ic->ref;
}

bool inside(Rectangle r, Vector2 p) { return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height; }

// Two lines for width w: the first ends at the last space that fits (else the longest fitting
// prefix), the second is cut with "..." when it does not fit.
void wrap_label(const char *text, int w, char *l1, size_t n1, char *l2, size_t n2) {
    l2[0] = '\0';
    if (vs_text_w_r(text, VS_BODY) <= w) {
        text_copy(l1, n1, text);
        return;
    }
    const size_t len = std::strlen(text);
    size_t fit = 0, space = 0;
    char buf[64];
    for (size_t i = 1; i <= len && i < 64; i++) {
        if (i < len && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        text_copy(buf, sizeof buf, text, i);
        if (vs_text_w_r(buf, VS_BODY) > w) break;
        fit = i;
        if (i < len && text[i] == ' ') space = i;
    }
    if (space) fit = space;
    text_copy(l1, n1, text, fit);
    const char *rest = text + fit;
    while (*rest == ' ') rest++;
    if (vs_text_w_r(rest, VS_BODY) <= w) {
        text_copy(l2, n2, rest);
        return;
    }
    vs_text_fit(rest, VS_BODY, w, l2, n2);
}

void draw_one(const vdesktop *d, const grid &gr, int i) {
    const vs_theme *th = vs_theme_cur();
    const desk_icon *ic = vdi_at(i);
    const Rectangle cell = cell_rect(gr, i);
    const float P = float(gr.m.picture);
    const Rectangle box{cell.x + (cell.width - P) / 2, cell.y + float(gr.m.pad), P, P};
    if (g.mode == 2 && g.uid == ic->uid) {
        vcr_DrawRectangleLinesEx(box, 1, Color{255, 255, 255, 128});
        return;
    }
    const vcomponent *c = ic->kind == VDI_LAUNCHER ? vdesktop_lookup_component(d, ic->ref) : nullptr;
    const char *label = label_of(d, ic);
    if (ic->kind == VDI_MAIL) icon_draw_fit(box, icon_mail);
    else if (c && c->icon) icon_draw_fit(box, c->icon);
    else vd_draw_default_icon(box, label);
    const bool sel = g.sel == ic->uid;
    if (sel) vcr_DrawRectangleRec(box, vs_rgba(th->select, 96));
    if (ren.uid == ic->uid) return;
    char l1[64], l2[64];
    wrap_label(label, int(cell.width) - 4, l1, sizeof l1, l2, sizeof l2);
    const int gh = vs_text_h(VS_BODY);
    int y = int(box.y + P + 3);
    for (const char *line : {l1, l2}) {
        if (!line[0]) break;
        const int tw = vs_text_w_r(line, VS_BODY);
        const int x = int(cell.x + (cell.width - float(tw)) / 2);
        if (sel) {
            vcr_DrawRectangleRec(Rectangle{float(x - 2), float(y - 1), float(tw + 4), float(gh + 2)}, vs_rgb(th->select));
            vs_text_r(line, x, y, VS_BODY, vs_rgb(th->select_text));
        } else {
            vs_text_r(line, x + 1, y + 1, VS_BODY, Color{0, 0, 0, 255});
            vs_text_r(line, x, y, VS_BODY, Color{255, 255, 255, 255});
        }
        y += gh + 2;
    }
}

void drop_at(vdesktop *d, Vector2 m) {
    const int i = vdi_find_uid(g.uid);
    if (i < 0) return;
    const grid gr = grid_of(d);
    vdi_place(gr.cols, gr.rows);
    int want_c = 0, want_r = 0;
    vg_icon_cell_at(gr.area, gr.m.cell_w, gr.m.cell_h, m, &want_c, &want_r);
    int cols[VDI_MAX], rows[VDI_MAX];
    for (int k = 0; k < vdi_count(); k++) vdi_placed(k, &cols[k], &rows[k]);
    int c = 0, r = 0;
    if (!vg_icon_free_cell(cols, rows, vdi_count(), i, want_c, want_r, gr.cols, gr.rows, &c, &r)) return;
    vdi_set_wanted(i, c, r);
    vdesktop_mark_dirty(d);
}

// Ends a rename; a commit stores a changed label and marks the desktop changed.
void end_rename(vdesktop *d, bool commit) {
    const int i = vdi_find_uid(ren.uid);
    if (commit && i >= 0 && vdi_set_label(i, ren.buf)) vdesktop_mark_dirty(d);
    if (vui_has_focus(k_rename_id)) vui_set_focus(0);
    ren.uid = 0;
}

void begin_rename(vdesktop *d, int i) {
    const desk_icon *ic = vdi_at(i);
    if (!ic) return;
    ren = icon_rename{};
    ren.uid = ic->uid;
    text_copy(ren.buf, sizeof ren.buf, label_of(d, ic), VDI_LABEL - 1, TEXT_CUT_UTF8);
    ren.edit.text = ren.buf;
    ren.edit.size = sizeof ren.buf;
    ren.edit.cursor = std::strlen(ren.buf);
    ren.edit.anchor = 0;
}

void draw_rename(vdesktop *d, const grid &gr) {
    const int i = vdi_find_uid(ren.uid);
    if (i < 0) {
        end_rename(d, false);
        return;
    }
    const Rectangle cell = cell_rect(gr, i);
    const float P = float(gr.m.picture);
    // The keys go to the field from its first frame (within the toolkit's frame, where focus holds).
    if (!ren.focused) vui_set_focus(k_rename_id);
    vui_text_input(k_rename_id, Rectangle{cell.x - 10, cell.y + float(gr.m.pad) + P + 2, cell.width + 20, 20}, &ren.edit,
                   nullptr);
    if (vui_has_focus(k_rename_id)) ren.focused = true;
    if (!ren.focused) return;
    if (vin_key_pressed(KEY_ESCAPE)) end_rename(d, false);
    else if (vin_key_pressed(KEY_ENTER) || vin_key_pressed(KEY_KP_ENTER) || !vui_has_focus(k_rename_id)) end_rename(d, true);
}

}  // namespace

int vdi_selected() { return g.sel; }

void vdi_draw(vdesktop *d, client_state *) {
    const grid gr = grid_of(d);
    vdi_place(gr.cols, gr.rows);
    for (int i = 0; i < vdi_count(); i++) draw_one(d, gr, i);
    if (ren.uid) draw_rename(d, gr);
}

int vdi_icon_at(vdesktop *d, Vector2 p) {
    const grid gr = grid_of(d);
    vdi_place(gr.cols, gr.rows);
    for (int i = vdi_count() - 1; i >= 0; i--) {
        const Rectangle c = cell_rect(gr, i);
        if (inside(Rectangle{c.x + 6, c.y + 4, c.width - 12, c.height - 6}, p)) return i;
    }
    return -1;
}

bool vdi_emergency_icon_at(vdesktop *d, Vector2 p) {
    const int i = vdi_icon_at(d, p);
    return i >= 0 && vdi_at(i)->kind == VDI_LAUNCHER && std::strcmp(vdi_at(i)->ref, "emergency") == 0;
}

void vdi_open(vdesktop *, client_state *cs, int index) {
    const desk_icon *ic = vdi_at(index);
    if (!ic || !cs || !cs->nav) return;
    // Mail shortcuts open through the Mail window, which is not reachable from here yet.
    if (ic->kind == VDI_LAUNCHER) text_copy(cs->nav->open_request, sizeof cs->nav->open_request, ic->ref);
}

void vdi_desktop_input(vdesktop *d, client_state *cs) {
    const Vector2 m = vin_mouse();
    const int i = vdi_icon_at(d, m);
    if (i >= 0) vin_claim_drag();
    if (!vin_pressed(0) && !vin_pressed(1)) return;
    d->focus = -1;
    if (i < 0) {
        g.sel = 0;
        return;
    }
    const int uid = vdi_at(i)->uid;
    g.sel = uid;
    if (!vin_pressed(0)) return;
    const double t = now_s();
    if (g.last_uid == uid && t - g.last_t < 0.5) {
        g.last_uid = 0;
        vdi_open(d, cs, i);
        return;
    }
    g.last_uid = uid;
    g.last_t = t;
    g.mode = 1;
    g.uid = uid;
    g.anchor = m;
}

bool vdi_busy() { return g.mode != 0; }

void vdi_continue(vdesktop *d) {
    const Vector2 m = vin_mouse();
    if (vin_released(0)) {
        if (g.mode == 2 && vdesktop_window_at(d, m) < 0 && inside(vdesktop_work_area(d), m)) drop_at(d, m);
        g.mode = 0;
        return;
    }
    if (!vin_down(0)) {
        g.mode = 0;
        return;
    }
    if (g.mode == 1 && std::fabs(m.x - g.anchor.x) + std::fabs(m.y - g.anchor.y) > 6) g.mode = 2;
}

void vdi_keys(vdesktop *d, client_state *cs) {
    if (d->focus >= 0 || vui_focus() != 0 || g.sel == 0 || ren.uid) return;
    const int i = vdi_find_uid(g.sel);
    if (i < 0) return;
    if (vin_key_pressed(KEY_ENTER) || vin_key_pressed(KEY_KP_ENTER)) vdi_open(d, cs, i);
    if (vin_key_pressed(KEY_F2)) {
        begin_rename(d, i);
        return;
    }
    if (vin_key_pressed(KEY_DELETE)) {
        vdi_delete(i);
        g.sel = 0;
        vdesktop_mark_dirty(d);
    }
}
