/*
 * Shows the beacon slots as a list above an editor for the selected one, and sends a slot as chat
 * text. Each frame beacons_window_draw lays out the counter, the scrolling list and the editor
 * from the slots in cs->beacons; the text fields write straight into the selected slot, and
 * beacons_touch tells the model of an edit. Both kinds of send button end in beacons_send, which
 * renders the body at that moment. Scroll place, split and text cursors live in the window's
 * record, without which nothing is drawn.
 */
#include "client/windows/beacons_window.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "client/core/act_operate.h"
#include "client/core/client_state.h"
#include "client/desktop/vdesktop.h"
#include "client/models/beacons_model.h"
#include "client/rl/vcr.h"
#include "client/toolkit/vchars.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui.h"
#include "client/toolkit/vui_popup.h"
#include "client/toolkit/vui_scroll.h"
#include "client/toolkit/vui_text_input.h"
#include "client/toolkit/vui_widgets.h"

namespace {

enum : vui_widget_id {
    ID_BASE = 0x42000000,
    ID_NEW = ID_BASE + 1,
    ID_LIST,
    ID_SPLIT,
    ID_LABEL,
    ID_DST,
    ID_BODY,
    ID_SEND_SEL,
    ID_DELETE,
    // Row buttons get a range of their own: slot 3 has ID_BASE + 0x103, clear of the fixed ids,
    // which end at ID_BASE + 8.
    ID_ROW_SEND = ID_BASE + 0x100,  // + the slot
};

// The window's record: what it keeps from frame to frame, made and freed with the window.
struct beacons_window {
    vui_scroll scroll{};
    float split = 0.55f;
    bool split_set = false;
    // These hold pointers into the selected slot's arrays, set again on each draw of the editor
    // because the selection or the rows' storage may have changed.
    vui_text_edit label{}, dst{}, body{};
};

Color col(uint32_t rgb) { return vs_rgb(rgb); }
const vs_theme *th() { return vs_theme_cur(); }
float ctl_h() { return float(vs_metrics()->control_h); }

}  // namespace

bool beacons_send(client_state *cs, int index) {
    if (!cs || !cs->beacons || index < 0 || index >= int(cs->beacons->rows.size())) return false;
    const cs_beacon_slot &b = cs->beacons->rows[size_t(index)];
    char body[256];
    beacons_render(cs, b.body, body, sizeof body);
    // The test is on the rendered body, so a template that renders to nothing is not sent either.
    if (!b.dst[0] || !body[0]) return false;
    act_send_text(cs, b.dst, body);
    char note[96];
    std::snprintf(note, sizeof note, "Sent beacon \"%s\" to %s", b.label, b.dst);
    cs_toast(cs, 1, "beacons", note);
    return true;
}

void beacons_window_draw(vd_window *w, client_state *cs, Rectangle c) {
    beacons_window *rp = static_cast<beacons_window *>(w ? w->record : nullptr);
    if (!rp) return;
    beacons_window &r = *rp;
    vcr_DrawRectangleRec(c, col(th()->face));
    if (!cs || !cs->beacons) return;
    cs_beacons *m = cs->beacons;
    const Rectangle new_r{c.x + 4, c.y + 7, 100, 26};
    // The add comes before the count is read and before a reference into rows is taken, so a new
    // slot is listed in the same frame.
    if (vui_button(ID_NEW, new_r, "New slot")) beacons_add(m);
    vui_tooltip(ID_NEW, new_r, "Add a new slot for a canned chat message");
    char count[32];
    std::snprintf(count, sizeof count, "%d / %d slots", int(m->rows.size()), BEACONS_MAX);
    vs_text_r(count, int(c.x + c.width - 6 - float(vs_text_w_r(count, 1))),
              int(new_r.y + (26 - float(vs_text_h(1))) / 2), 1, col(th()->text_hint));

    const Rectangle area{c.x + 4, c.y + 36, c.width - 8, std::max(40.0f, c.height - 40)};
    // Room the editor asks for: the preview line, four control rows with their gaps, and 32 pixels
    // more; with a 12-pixel line and 24-pixel controls that is 12 + 4 * 28 + 32 = 156.
    const float pref_bottom = float(vs_text_h(0)) + 4 * (ctl_h() + 4) + 32;
    Rectangle top{}, bottom{};
    vui_splitter_v_pref(ID_SPLIT, area, &r.split, &r.split_set, pref_bottom, 6, &top, &bottom);
    r.split = std::clamp(r.split, 0.05f, 0.95f);

    // The list.
    const int n = int(m->rows.size());
    if (n == 0) {
        vs_text_wrapped_r("No beacons yet \xe2\x80\x94 click \"New slot\" to add one.", int(top.x) + 6, int(top.y) + 6,
                          int(top.width) - 12, 1, col(th()->text_hint));
    } else {
        const Rectangle in = vui_scroll_begin(ID_LIST, top, &r.scroll, float(n) * 32 + 8);
        // The press is remembered and sent after the loop, once the scroll region is closed.
        int send = -1;
        for (int i = 0; i < n; i++) {
            const cs_beacon_slot &b = m->rows[size_t(i)];
            const Rectangle row{in.x + 4, in.y + 4 + float(i) * 32, in.width - 8, 28};
            const bool sel = i == m->selected;
            vcr_DrawRectangleRec(row, col(sel ? th()->select : th()->face));
            vcr_DrawRectangleLinesEx(row, 1, col(th()->frame));
            const Color ink = col(sel ? th()->select_text : th()->text);
            const int ty = int(row.y + (28 - float(vs_text_h(1))) / 2);
            vs_text_fitted(b.label, int(row.x) + 6, ty, 120, 1, ink);
            char to[32];
            std::snprintf(to, sizeof to, "\xe2\x86\x92 %s", b.dst);
            vs_text_fitted(to, int(row.x) + 130, ty, std::max(0, int(row.width) - 130 - 86), 1,
                           sel ? ink : col(th()->text_hint));
            if (vui_button(ID_ROW_SEND + i, Rectangle{row.x + row.width - 80, row.y + 3, 74, 22}, "SEND")) send = i;
            // Stops 4 pixels short of the SEND button at width - 80, so a press there does not
            // also select the row.
            const Rectangle pick{row.x, row.y, row.width - 84, row.height};
            // The click must also lie in the visible list: a row scrolled out of view still has a
            // rectangle, which can lie under the editor.
            if (vin_pressed(0) && CheckCollisionPointRec(vin_pos(), pick) && CheckCollisionPointRec(vin_pos(), top))
                m->selected = i;
        }
        vui_scroll_end();
        if (send >= 0) beacons_send(cs, send);
    }

    // The editor.
    vcr_DrawRectangleRec(bottom, col(th()->face));
    // Read after the list, so a row clicked in this frame is the one edited below.
    const int sel = m->selected;
    if (sel < 0 || sel >= n) {
        vs_text_wrapped_r("Select a slot above to edit it, or click \"New slot\".", int(bottom.x) + 8,
                          int(bottom.y) + 8, int(bottom.width) - 16, 1, col(th()->text_hint));
        return;
    }
    cs_beacon_slot &b = m->rows[size_t(sel)];
    const float lx = bottom.x + 8, fx = bottom.x + 88;
    float y = bottom.y + 6;
    auto label = [&](const char *t) { vs_text_r(t, int(lx), int(y + (ctl_h() - float(vs_text_h(1))) / 2), 1, col(th()->text)); };
    r.label.text = b.label, r.label.size = sizeof b.label, r.label.filter = nullptr;
    r.dst.text = b.dst, r.dst.size = sizeof b.dst, r.dst.filter = &vchars_callsign;
    r.body.text = b.body, r.body.size = sizeof b.body, r.body.filter = nullptr;
    label("Label:");
    bool changed = vui_text_input(ID_LABEL, Rectangle{fx, y, 200, ctl_h()}, &r.label, "CQ / QRZ / 73 / ...") != 0;
    y += ctl_h() + 4;
    label("To:");
    // With |= each field is still drawn after an earlier one changed; a short-circuit || would
    // skip the rest.
    changed |= vui_text_input(ID_DST, Rectangle{fx, y, 200, ctl_h()}, &r.dst, "0CQCQCQ or callsign") != 0;
    y += ctl_h() + 4;
    label("Body:");
    changed |= vui_text_input(ID_BODY, Rectangle{fx, y, std::max(60.0f, bottom.x + bottom.width - 16 - fx), ctl_h()},
                              &r.body, "%CALLSIGN% gets your call") != 0;
    y += ctl_h() + 2;
    if (changed) beacons_touch(m);
    char rendered[280], preview[300];
    beacons_render(cs, b.body, rendered, sizeof rendered);
    std::snprintf(preview, sizeof preview, "Preview: %s", rendered);
    vs_text_fitted(preview, int(fx), int(y), std::max(0, int(bottom.x + bottom.width - 16 - fx)), 0,
                   col(th()->text_hint));
    y += float(vs_text_h(0)) + 4;
    if (vui_button(ID_SEND_SEL, Rectangle{fx, y, 110, ctl_h()}, "Send Beacon")) beacons_send(cs, sel);
    // Deleting comes last because b and the three text editors point into the rows.
    if (vui_button(ID_DELETE, Rectangle{fx + 120, y, 90, ctl_h()}, "Delete")) beacons_delete(m, sel);
}

// Null when memory runs out; the draw then returns at once.
void *beacons_window_make(client_state *) { return new (std::nothrow) beacons_window(); }

void beacons_window_free(void *record) { delete static_cast<beacons_window *>(record); }
