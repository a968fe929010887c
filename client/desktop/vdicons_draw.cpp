// The desktop icons on screen: drawing, the pointer and the keys.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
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
#include "client/toolkit/vui_popup.h"
#include "client/toolkit/vui_widgets.h"
#include "client/toolkit/vui_text_input.h"
#include "client/toolkit/vui_toast.h"
#include "common/text.h"

namespace {

struct icon_gesture {
    int mode;  // 0 none, 1 pressed on an icon, 2 dragging it, 3 carrying an item from elsewhere
    int uid;
    Vector2 anchor;
    int last_uid;
    vin_stamp last_press;
    int sel;
};

icon_gesture g{};

// The program's way to open one mail, and the broken-shortcut question.
int (*s_open_mail)(client_state *cs, int64_t mail_id) = nullptr;

// The item carried onto the desktop (gesture 3).
struct carried_item {
    int kind;
    char ref[VDI_REF];
    char label[VDI_LABEL];
};
carried_item s_carry{};
int32_t s_problem_uid = 0;
uint8_t s_problem_open = 0;
constexpr vui_widget_id k_id_problem = 0xF80002, k_id_icon_menu = 0xF80005, k_id_desk_menu = 0xF80006,
                        k_id_tooltip = 0xF80100;

// The context menus: one for an icon (s_menu_uid), one for the bare desktop; picks are read the
// frame after a menu showed.
vui_menu_anchor s_icon_menu{}, s_desk_menu{};
bool s_icon_menu_was = false, s_desk_menu_was = false;
int32_t s_menu_uid = 0;
const char *const k_icon_items[3] = {"Open", "Rename", "Delete"};
const char *const k_desk_items[2] = {"Line up icons", "Restore launcher icons"};

// The question about a shortcut whose mail is gone: Delete removes the icon, Keep leaves it.
void draw_problem(vdesktop *d) {
    const int i = vdi_find_uid(s_problem_uid);
    if (i < 0 || !s_problem_open) {
        s_problem_uid = 0;
        s_problem_open = 0;
        return;
    }
    const vs_theme *th = vs_theme_cur();
    const Rectangle body = vui_modal_begin(k_id_problem, 420, 150, "Problem with Shortcut", &s_problem_open);
    char line[96];
    std::snprintf(line, sizeof line, "The mail '%.40s' that this shortcut", vdi_at(i)->label[0] ? vdi_at(i)->label : vdi_at(i)->ref);
    const char *const lines[3] = {line, "opens is no longer in this station's mail.", "Delete this shortcut?"};
    const float tops[3] = {14, 32, 56};
    for (int k = 0; k < 3; k++) vs_text_r(lines[k], int(body.x + 16), int(body.y + tops[k]), VS_BODY, vs_rgb(th->text));
    const float right = body.x + body.width - 16, y = body.y + body.height - 36;
    if (vui_button(k_id_problem + 1, {right - 150, y, 70, 26}, "Delete")) {
        vdi_delete(i);
        vdesktop_mark_dirty(d);
        s_problem_open = 0;
    }
    if (vui_button(k_id_problem + 2, {right - 70, y, 70, 26}, "Keep")) s_problem_open = 0;
    vui_modal_end();
    if (!s_problem_open) s_problem_uid = 0;
}

// The label being edited in place.
struct icon_rename {
    int uid;
    char buf[VDI_LABEL];
    vui_text_edit edit;
    bool focused;  // the field has held the keys since the rename began
};

icon_rename ren{};
constexpr vui_widget_id k_rename_id = 0xF80001;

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
const char *text_of(const vdesktop *d, int kind, const char *ref, const char *label) {
    if (label[0]) return label;
    if (kind == VDI_LAUNCHER)
        if (const vcomponent *c = vdesktop_lookup_component(d, ref); c && c->title && c->title[0]) return c->title;
    return ref;
}
const char *label_of(const vdesktop *d, const desk_icon *ic) { return text_of(d, ic->kind, ic->ref, ic->label); }

bool inside(Rectangle r, Vector2 p) { return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height; }

// The pointer is on the bare desktop: the work area, over no window.
bool over_bare(vdesktop *d, Vector2 m) { return vdesktop_window_at(d, m) < 0 && inside(vdesktop_work_area(d), m); }

// An icon's picture in box: the mail icon for a shortcut, a launcher's kind icon, else the letter
// tile of its label.
void draw_picture(const vdesktop *d, int kind, const char *ref, const char *label, Rectangle box) {
    const vcomponent *c = kind == VDI_LAUNCHER ? vdesktop_lookup_component(d, ref) : nullptr;
    if (kind == VDI_MAIL) icon_draw_fit(box, icon_mail);
    else if (c && c->icon) icon_draw_fit(box, c->icon);
    else vd_draw_default_icon(box, label);
}

// The shortcut mark at the picture's bottom-left corner: a white square with an arrow leaving it.
void draw_shortcut_mark(Rectangle box) {
    const Color frame = vs_rgb(vs_theme_cur()->frame);
    const float x = box.x, y = box.y + box.height - 11;
    vcr_DrawRectangleRec(Rectangle{x, y, 11, 11}, Color{255, 255, 255, 255});
    vcr_DrawRectangleLinesEx(Rectangle{x, y, 11, 11}, 1, frame);
    vcr_DrawLineEx({x + 3, y + 8}, {x + 8, y + 3}, 1, frame);
    vcr_DrawLineEx({x + 5, y + 3}, {x + 8, y + 3}, 1, frame);
    vcr_DrawLineEx({x + 8, y + 3}, {x + 8, y + 6}, 1, frame);
}

// Two lines of at most w units in the small role, broken between words: the first ends at the
// last space that fits; a word too long for a line keeps the line, ending in an ellipsis (the
// whole label in the tooltip), so no word is split onto two lines. True when a line was cut.
bool wrap_label(const char *text, int w, char *l1, size_t n1, char *l2, size_t n2) {
    l2[0] = '\0';
    if (vs_text_w_r(text, VS_SMALL) <= w) {
        text_copy(l1, n1, text);
        return false;
    }
    const size_t len = std::strlen(text);
    size_t space = 0;
    char buf[64];
    for (size_t i = 1; i <= len && i < 64; i++) {
        if (i < len && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        text_copy(buf, sizeof buf, text, i);
        if (vs_text_w_r(buf, VS_SMALL) > w) break;
        if (i < len && text[i] == ' ') space = i;
    }
    bool cut = false;
    const char *rest = text;
    if (space) {
        text_copy(l1, n1, text, space);
        rest = text + space;
    } else {
        // The first word alone is wider than the line.
        size_t word = 0;
        while (word < len && text[word] != ' ') word++;
        text_copy(buf, sizeof buf, text, word);
        vs_text_fit(buf, VS_SMALL, w, l1, n1);
        rest = text + word;
        cut = true;
    }
    while (*rest == ' ') rest++;
    if (!*rest) return cut;
    if (vs_text_w_r(rest, VS_SMALL) <= w) {
        text_copy(l2, n2, rest);
        return cut;
    }
    vs_text_fit(rest, VS_SMALL, w, l2, n2);
    return true;
}

void draw_one(vdesktop *d, client_state *cs, const grid &gr, int i, bool interactive) {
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
    draw_picture(d, ic->kind, ic->ref, label, box);
    if (ic->kind == VDI_MAIL) draw_shortcut_mark(box);
    const bool sel = g.sel == ic->uid;
    if (sel) vcr_DrawRectangleRec(box, vs_rgba(th->select, 96));
    if (c && cs) {
        const int badge = vcomp_badge_value(c, cs);
        if (badge != 0) vui_badge(box.x + P - vui_badge_width(badge) / 2, box.y + 4, badge, c->badge_urgent);
    }
    if (ren.uid == ic->uid) return;
    char l1[64], l2[64];
    const bool cut = wrap_label(label, int(cell.width) - 4, l1, sizeof l1, l2, sizeof l2);
    // The whole label over the hit box when its second line was cut.
    if (cut && interactive && g.mode == 0)
        vui_tooltip(k_id_tooltip + i, Rectangle{cell.x + 6, cell.y + 4, cell.width - 12, cell.height - 6}, label);
    const int gh = vs_text_h(VS_SMALL);
    int y = int(box.y + P + 3);
    for (const char *line : {l1, l2}) {
        if (!line[0]) break;
        const int tw = vs_text_w_r(line, VS_SMALL);
        const int x = int(cell.x + (cell.width - float(tw)) / 2);
        if (sel) {
            vcr_DrawRectangleRec(Rectangle{float(x - 2), float(y - 1), float(tw + 4), float(gh + 2)}, vs_rgb(th->select));
            vs_text_r(line, x, y, VS_SMALL, vs_rgb(th->select_text));
        } else {
            vs_text_r(line, x + 1, y + 1, VS_SMALL, Color{0, 0, 0, 255});
            vs_text_r(line, x, y, VS_SMALL, Color{255, 255, 255, 255});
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

// A carried item released at m over the bare desktop: a new icon in the free cell nearest m.
void carry_drop(vdesktop *d, Vector2 m) {
    const grid gr = grid_of(d);
    vdi_place(gr.cols, gr.rows);
    int want_c = 0, want_r = 0;
    vg_icon_cell_at(gr.area, gr.m.cell_w, gr.m.cell_h, m, &want_c, &want_r);
    int cols[VDI_MAX], rows[VDI_MAX];
    for (int k = 0; k < vdi_count(); k++) vdi_placed(k, &cols[k], &rows[k]);
    int c = 0, r = 0;
    if (vdi_count() >= VDI_MAX || !vg_icon_free_cell(cols, rows, vdi_count(), -1, want_c, want_r, gr.cols, gr.rows, &c, &r)) {
        client_seams_toast(d->cs, TOAST_WARNING, "notifications", "The desktop is full: delete an icon first.");
        return;
    }
    const int i = vdi_add(s_carry.kind, s_carry.ref, s_carry.label, c, r);
    if (i < 0) return;
    d->focus = -1;
    g.sel = vdi_at(i)->uid;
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

void vdi_draw(vdesktop *d, client_state *cs) {
    const grid gr = grid_of(d);
    const int icon_pick = s_icon_menu_was ? vui_context_menu_picked(&s_icon_menu) : -1;
    const int desk_pick = s_desk_menu_was ? vui_context_menu_picked(&s_desk_menu) : -1;
    const int target = vdi_find_uid(s_menu_uid);
    if (icon_pick >= 0 && target >= 0) {
        if (icon_pick == 0) vdi_open(d, cs, target);
        if (icon_pick == 1) begin_rename(d, target);
        if (icon_pick == 2) {
            vdi_delete(target);
            vdesktop_mark_dirty(d);
        }
    }
    if (desk_pick == 0) {
        vdi_line_up(gr.rows);
        vdesktop_mark_dirty(d);
    } else if (desk_pick == 1) {
        vdi_restore_launchers(gr.cols, gr.rows);
        vdesktop_mark_dirty(d);
    }
    vdi_place(gr.cols, gr.rows);
    const Vector2 m = vin_pos();
    const bool interactive = !d->input_taken && vdesktop_window_at(d, m) < 0 && inside(gr.area, m);
    for (int i = 0; i < vdi_count(); i++) draw_one(d, cs, gr, i, interactive);
    if (ren.uid) draw_rename(d, gr);
}

void vdi_draw_overlay(vdesktop *d) {
    s_icon_menu_was = s_icon_menu.open;
    s_desk_menu_was = s_desk_menu.open;
    if (s_icon_menu.open) vui_context_menu(k_id_icon_menu, &s_icon_menu, k_icon_items, 3);
    if (s_desk_menu.open) vui_context_menu(k_id_desk_menu, &s_desk_menu, k_desk_items, 2);
    const int dragged = g.mode == 2 ? vdi_find_uid(g.uid) : -1;
    if (dragged >= 0 || g.mode == 3) {
        // The icon dragged or the item carried, under the pointer, above the windows; greyed
        // while it would not land (off the bare desktop).
        const desk_icon *ic = dragged >= 0 ? vdi_at(dragged) : nullptr;
        const int kind = ic ? ic->kind : s_carry.kind;
        const char *ref = ic ? ic->ref : s_carry.ref;
        const char *label = ic ? label_of(d, ic) : text_of(d, s_carry.kind, s_carry.ref, s_carry.label);
        const Vector2 m = vin_pos();
        const float P = float(grid_of(d).m.picture);
        const Rectangle box{m.x - P / 2, m.y - P / 2, P, P};
        draw_picture(d, kind, ref, label, box);
        if (!ic) draw_shortcut_mark(box);
        if (!over_bare(d, m)) vcr_DrawRectangleRec(box, Color{128, 128, 128, 160});
        char l1[64], l2[64];
        wrap_label(label, int(grid_of(d).m.cell_w) - 4, l1, sizeof l1, l2, sizeof l2);
        const int tw = vs_text_w_r(l1, VS_SMALL);
        vs_text_r(l1, int(m.x - float(tw) / 2), int(box.y + P + 3), VS_SMALL, Color{255, 255, 255, 192});
    }
    if (s_problem_uid) draw_problem(d);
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
    if (ic->kind == VDI_LAUNCHER) {
        // The emergency launcher opens its window on the Declare tab.
        if (std::strcmp(ic->ref, "emergency") == 0) nav_model_focus(cs->nav, "emergency", 0, "");
        else nav_model_open(cs->nav, ic->ref);
        return;
    }
    if (!s_open_mail) return;
    const int answer = s_open_mail(cs, std::strtoll(ic->ref, nullptr, 10));
    if (answer == 1) {
        s_problem_uid = ic->uid;
        s_problem_open = 1;
    } else if (answer == 2) {
        client_seams_toast(cs, TOAST_WARNING, "messages",
                           cs->link_state == ZC_CONNECTED ? "The mail list is still loading; try the shortcut again in a moment."
                                                          : "Not connected to the station: the mail cannot be opened.");
    }
}

void vdi_lend_open_mail(int (*open_mail)(client_state *cs, int64_t mail_id)) { s_open_mail = open_mail; }

int vdi_problem_uid() { return s_problem_uid; }

void vdi_carry_begin(vdesktop *d, int kind, const char *ref, const char *label) {
    if (!ref || !ref[0]) return;
    s_carry.kind = kind == VDI_MAIL ? VDI_MAIL : VDI_LAUNCHER;
    text_copy(s_carry.ref, sizeof s_carry.ref, kind == VDI_MAIL ? ref : vdesktop_current_id(ref));
    text_copy(s_carry.label, sizeof s_carry.label, label ? label : "");
    g.mode = 3;
    g.uid = 0;
    g.anchor = vin_pos();
    (void)d;
}

bool vdi_carrying() { return g.mode == 3; }

void vdi_desktop_input(vdesktop *d, client_state *cs) {
    const Vector2 m = vin_pos();
    const int i = vdi_icon_at(d, m);
    if (i >= 0) vin_claim_drag();
    if (!vin_pressed(0) && !vin_pressed(1)) return;
    d->focus = -1;
    if (vin_pressed(1)) {
        // The right button opens the icon's menu, or the desktop's on bare ground.
        vui_menu_anchor &a = i >= 0 ? s_icon_menu : s_desk_menu;
        (i >= 0 ? s_desk_menu : s_icon_menu).open = 0;
        a.open = 1;
        a.x = m.x;
        a.y = m.y;
        s_menu_uid = i >= 0 ? vdi_at(i)->uid : 0;
    }
    if (i < 0) {
        g.sel = 0;
        return;
    }
    const int uid = vdi_at(i)->uid;
    g.sel = uid;
    if (!vin_pressed(0)) return;
    const vin_stamp press = vin_press_stamp(0);
    const double gap = vin_stamp_gap(g.last_press, press);
    if (g.last_uid == uid && gap >= 0 && gap < 0.5) {
        g.last_uid = 0;
        vdi_open(d, cs, i);
        return;
    }
    g.last_uid = uid;
    g.last_press = press;
    g.mode = 1;
    g.uid = uid;
    g.anchor = m;
    // Pressed and released within the frame (a slow one): the click ends here, so the next
    // frame's press, perhaps a double click's second, is a press again.
    if (!vin_down(0)) vdi_continue(d);
}

bool vdi_busy() { return g.mode != 0; }

void vdi_continue(vdesktop *d) {
    const Vector2 m = vin_pos();
    // Moved past the threshold: a drag, also when the move and the release came in one slow frame.
    if (g.mode == 1 && std::fabs(m.x - g.anchor.x) + std::fabs(m.y - g.anchor.y) > 6) g.mode = 2;
    if (vin_released(0)) {
        const bool bare = over_bare(d, m);
        if (g.mode == 2 && bare) drop_at(d, m);
        if (g.mode == 3 && bare) carry_drop(d, m);
        g.mode = 0;
        return;
    }
    if (!vin_down(0)) {
        g.mode = 0;
        return;
    }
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
