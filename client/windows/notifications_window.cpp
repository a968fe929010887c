/*
 * Shows the notification list, the selected entry in full and the buttons that act on them. On
 * each frame the draw function finds the selected id in the tray, lets the sheet draw and take
 * clicks, and then reads the row back into an id, which it marks read. The list itself belongs to
 * the client state, while the record holds the selection, the sheet state and the columns. The
 * buttons come last, since they may change the tray that the rows and the pane were drawn from.
 */
#include "client/windows/notifications_window.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/desktop/vdesktop.h"
#include "client/models/clock_logic.h"
#include "client/models/nav_model.h"
#include "client/models/notif_tray.h"
#include "client/rl/vcr.h"
#include "client/toolkit/vs_clip.h"
#include "client/toolkit/vs_shade.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui_popup.h"
#include "client/toolkit/vui_sheet.h"
#include "client/toolkit/vui_time.h"
#include "client/toolkit/vui_toast.h"
#include "client/toolkit/vui_widgets.h"

namespace {

enum : vui_widget_id {
    ID_BASE = 0x4e000000,
    ID_SHEET = ID_BASE + 1,
    ID_CLEAR = ID_BASE + 2,
    ID_READ_ALL = ID_BASE + 3,
    ID_GO = ID_BASE + 4,
};

// The window's record: what it keeps from frame to frame, made and freed with the window.
struct notifications_window {
    // The id is what lasts between frames, and 0 means none. The sheet's row is worked out from it
    // again before each draw.
    uint64_t sel_uid = 0;
    vui_sheet_state sheet = vui_sheet_state_new();
    vui_sheet_col cols[5] = {
        {"*", 30, 0, 0, {}}, {"WHEN", 90, 0, 0, {}}, {nullptr, 64, 0, 0, {}}, {"MESSAGE", 0, 0, 0, {}}, {">", 30, 0, 0, {}},
    };
};

// Null without a window or without a record; each caller checks for it.
notifications_window *record_of(const vd_window *w) {
    return static_cast<notifications_window *>(w ? w->record : nullptr);
}

const char *const k_empty =
    "No notifications yet. Every toast and every event the station reports lands here: message ACKs, received "
    "mail, geocasts for your area, relay outcomes (sent / deferred / failed), SOS beacon state and emergency "
    "traffic. A row with a > leads to where it is dealt with; select a row to read all of it.";

const char *level_word(int level) {
    static const char *const words[4] = {"info", "ok", "warning", "error"};
    // A level outside 0 to 3 reads as "info", so the table is not indexed past its ends.
    return level >= 0 && level < 4 ? words[level] : "info";
}

double now_s() { return double(nt_device_ms()) / 1000.0; }

// The sheet calls this with the tray as ctx. The buffer is emptied first, so a row outside the
// list shows as blank; it must hold at least one byte.
void cell(int row, int col, void *ctx, char *buf, size_t size) {
    const notif_tray *t = static_cast<const notif_tray *>(ctx);
    buf[0] = 0;
    if (row < 0 || row >= t->count) return;
    const notif_tray_entry &e = t->entries[row];
    switch (col) {
    case 0: snprintf(buf, size, "%s", e.unread ? "*" : ""); break;
    case 1: vui_format_epoch(int64_t(e.time_s), VUI_T_REL_EXACT, 0, buf, size); break;
    case 2: snprintf(buf, size, "%s", level_word(e.level)); break;
    case 3: snprintf(buf, size, "%s", e.text); break;
    default: snprintf(buf, size, "%s", e.tag[0] ? ">" : ""); break;
    }
}

// Measured as one wrapped line in a width of 1000, which "Ag" does not fill.
float line_h(int role) { return float(vs_text_wrapped_h("Ag", 1000, role)); }

void draw_details(const notif_tray_entry *e, Rectangle pane) {
    const vs_theme *th = vs_theme_cur();
    vs_draw_sunken_bevel(pane);
    if (!e) {
        vs_text_r("Select a notification to see all of it.", int(pane.x + 8), int(pane.y + 8), VS_BODY,
                  vs_rgb(th->text_dim));
        return;
    }
    // The text gets four body lines, and the scissor cuts what runs past them so that it cannot
    // cover the line of facts below.
    const float body_h = 4 * line_h(VS_BODY);
    vs_scissor_begin(Rectangle{pane.x + 4, pane.y + 4, pane.width - 8, body_h + 4});
    vs_text_wrapped_r(e->text, int(pane.x + 8), int(pane.y + 6), int(pane.width - 16), VS_BODY, vs_rgb(th->text));
    vs_scissor_end();
    char when[48], age[48], origin[48], line[320];
    vui_format_epoch(int64_t(e->time_s), VUI_T_DATETIME_UTC, 0, when, sizeof when);
    nt_age_words(now_s() - e->time_s, age, sizeof age);
    // An entry with a code is put down to the station, and one without to this client.
    if (e->code[0])
        snprintf(origin, sizeof origin, "station report %s", e->code);
    else
        snprintf(origin, sizeof origin, "this client");
    // The bytes \xc2\xb7 are a middle dot in UTF-8. They part the kind, the level, the time with
    // its age, and the origin.
    snprintf(line, sizeof line, "%s \xc2\xb7 %s \xc2\xb7 %s (%s) \xc2\xb7 %s", nt_kind_words(e->code, e->tag),
             level_word(e->level), when, age, origin);
    vs_text_wrapped_r(line, int(pane.x + 8), int(pane.y + 10 + body_h), int(pane.width - 16), VS_SMALL,
                      vs_rgb(th->text_dim));
}

}  // namespace

uint64_t notifications_window_selected(const vd_window *w) {
    const notifications_window *rec = record_of(w);
    return rec ? rec->sel_uid : 0;
}

void notifications_window_reset(vd_window *w) {
    notifications_window *rec = record_of(w);
    if (!rec) return;
    // The columns are left as they are; the selection and the sheet state go back to their
    // starting values.
    rec->sel_uid = 0;
    rec->sheet = vui_sheet_state_new();
}

void notifications_window_draw(vd_window *win, client_state *cs, Rectangle r) {
    notifications_window *recp = record_of(win);
    if (!recp) return;
    notifications_window &rec = *recp;
    const vs_theme *th = vs_theme_cur();
    vcr_DrawRectangleRec(r, vs_rgb(th->face));
    if (!cs || !cs->notifs) return;
    notif_tray *t = cs->notifs;
    // The selection follows the notification's id; one that left the list is forgotten.
    if (rec.sel_uid) {
        // Must run before the sheet is drawn. If the selected entry was in row 0 and two newer
        // ones came in above it, nt_find gives 2 and the highlight moves down with it. An id no
        // longer found gives a negative row, which selects nothing.
        const int at = nt_find(t, rec.sel_uid);
        if (at < 0) rec.sel_uid = 0;
        rec.sheet.sel_row = at;
    }
    const float pad = 6, btn_h = line_h(VS_BODY) + 10;
    const float pane_h = 4 * line_h(VS_BODY) + 2 * line_h(VS_SMALL) + 40;
    // The four pads are those above the list, below it, below the pane and below the buttons, so
    // the button row ends one pad above the window's edge.
    const Rectangle list{r.x + pad, r.y + pad, r.width - 2 * pad, r.height - pane_h - btn_h - 4 * pad};
    const Rectangle pane{list.x, list.y + list.height + pad, list.width, pane_h};
    vui_sheet(ID_SHEET, list, &rec.sheet, rec.cols, 5, t->count, cell, t);
    if (t->count == 0)
        vs_text_wrapped_r(k_empty, int(list.x) + 6, int(list.y) + vui_sheet_head_h(&rec.sheet) + 6,
                          int(list.width) - 12, VS_BODY, vs_rgb(th->text_hint));
    const notif_tray_entry *sel = nullptr;
    // The sheet may have changed sel_row on a click, so the id is taken from the row after the
    // sheet has run. The entry is marked read on each frame it stays selected.
    if (rec.sheet.sel_row >= 0 && rec.sheet.sel_row < t->count) {
        sel = &t->entries[rec.sheet.sel_row];
        rec.sel_uid = sel->id;
        nt_mark_read(t, sel->id);
    } else {
        rec.sel_uid = 0;
    }
    if (sel || t->count > 0) draw_details(sel, pane);

    float bx = r.x + r.width - pad;
    const float by = pane.y + pane.height + pad;
    // Fills the row from right to left, so the first call gets the rightmost place. From an edge
    // at 394, a label 60 wide gives a button at 310, and the next one ends at 304.
    auto place = [&](const char *label) {
        const float w = float(vs_text_w_r(label, VS_BODY) + 24);
        bx -= w;
        const Rectangle b{bx, by, w, btn_h};
        bx -= pad;
        return b;
    };
    const Rectangle clear_r = place("Clear");
    const Rectangle read_r = place("Mark all read");
    // The tag and the id are copied out, so the button code below does not read the entry again
    // after a call that may change the tray. The sizeof is not evaluated, so a null sel does no
    // harm here.
    char tag[sizeof sel->tag] = {};
    if (sel) snprintf(tag, sizeof tag, "%s", sel->tag);
    const uint64_t sel_id = rec.sel_uid;
    if (tag[0]) {
        const char *go = nt_go_label(tag);
        const Rectangle go_r = place(go);
        vui_tooltip(ID_GO, go_r, "Jump to the place where this is dealt with");
        if (vui_button(ID_GO, go_r, go)) {
            char where[64];
            // Navigation needs a target that was found and is not empty; otherwise the click
            // leaves the toast and the window alone.
            if (nt_open_target(t, sel_id, where, sizeof where) && where[0]) {
                vui_toast_dismiss_uid(reinterpret_cast<void *>(uintptr_t(sel_id)));
                nav_ask(cs, where);
            }
        }
    }
    if (vui_button(ID_READ_ALL, read_r, "Mark all read")) nt_read_all(t);
    if (vui_button(ID_CLEAR, clear_r, "Clear")) {
        // After this call sel may point at an entry that is gone, and nothing below reads it.
        nt_clear(t);
        vui_toast_dismiss_all();
        notifications_window_reset(win);
    }
}

void *notifications_window_make(client_state *) { return new (std::nothrow) notifications_window(); }

void notifications_window_free(void *record) { delete static_cast<notifications_window *>(record); }
