/*
 * Draws the notification choices and writes each change straight into the live preference record.
 * The body function fetches that record once per call and hands it to the cell helpers, which show
 * a control and pass a pick on to one of the settings_notifs_ setters. Each setter changes the
 * record through the model and then calls saved(), so clamping and saving stay in one place. The
 * drop-downs' own state lives in the caller's settings_notifs_part; the chosen values live in the
 * record.
 */
#include "client/windows/settings_notifs.h"

#include <cstdio>

#include "client/core/client_prefs.h"
#include "client/models/notif_kinds.h"
#include "client/rl/vcr.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui.h"
#include "client/toolkit/vui_popup.h"
#include "client/toolkit/vui_widgets.h"

namespace {

// The id ranges must not meet. Kind 3 in column 2 gets the cell id ID_BASE + 0x100 + 24 + 2, an
// offset of 0x11a. The factor 8 leaves room for the five columns, and the 0x100 between ID_TONE
// and ID_STAY holds 256 kinds.
enum : vui_widget_id {
    ID_BASE = 0x534e0000,
    ID_RESTORE = ID_BASE + 1,
    ID_HEAD = ID_BASE + 0x10,     // + the channel column
    ID_CELL = ID_BASE + 0x100,    // + 8 x the kind + the channel column
    ID_TONE = ID_BASE + 0x1000,   // + the kind
    ID_STAY = ID_BASE + 0x1100,   // + the kind
    ID_LOCK = ID_BASE + 0x1200,   // + 8 x the kind + the channel column
};

// Indexed by the drop-down choice 0 to 4; the record holds the tone one higher.
const char *const k_tones[] = {"Emergency alarm", "Drill note", "Chat beep", "Mail beep", "Station error"};
// Indexed by the stored stay value itself, with no shift, so a new order here would change what
// saved records mean.
const char *const k_stays[] = {"Display setting", "Until I click it", "5 seconds", "10 seconds", "30 seconds"};
// Indexed by the channel column, which is also the number of the channel's bit, so the order must
// follow the channel flags.
const char *const k_channel_tips[] = {"A message in the corner of the screen", "A tone",
                                      "A notification of the phone, outside the client",
                                      "A row in the notification list (the bell on the taskbar)",
                                      "A count or dot on a launcher or tab"};

Color col(uint32_t rgb) { return vs_rgb(rgb); }
const vs_theme *th() { return vs_theme_cur(); }
float ctl_h() { return float(vs_metrics()->control_h); }

// Clamping comes first so that the file receives the record in its clamped form.
void saved(notif_prefs *p) {
    np_clamp(p);
    act_notif_prefs_save();
}

// One channel cell; true when the box changed.
bool channel_box(notif_prefs *p, int kind, int column, Rectangle r, const char *label) {
    const notif_kind *k = np_row(kind);
    // Column 3 stands for bit 8; has and locked are masks of these bits.
    const int bit = 1 << column;
    if (!(k->has & bit)) return false;
    if (k->locked & bit) {
        // Greyed, checked and not clickable.
        const Rectangle box{r.x, r.y + (r.height - 14) / 2, 14, 14};
        vcr_DrawRectangleRec(box, col(th()->face));
        vcr_DrawRectangleLinesEx(box, 1, col(th()->text_hint));
        vs_text_r("x", int(box.x + 3), int(box.y), 0, col(th()->text_hint));
        if (label) vs_text_r(label, int(r.x + 20), int(r.y + 4), 0, col(th()->text_hint));
        // The locked box is only drawn, so it has no widget id of its own; the tooltip gets one
        // from the ID_LOCK range.
        vui_tooltip(ID_LOCK + vui_widget_id(8 * kind + column), r, settings_notifs_lock_tip(kind));
        return false;
    }
    // The checkbox works on a copy. The record changes only through settings_notifs_set, which
    // also saves it.
    bool on = np_on_in(p, kind, bit);
    if (!vui_checkbox(ID_CELL + vui_widget_id(8 * kind + column), r, label ? label : "", &on)) return false;
    settings_notifs_set(p, kind, bit, on);
    return true;
}

// Turns the stored tone into a list index: stored 3 gives 2, "Chat beep". A stored 0 gives -1,
// which stands for no entry.
int tone_choice(const notif_prefs *p, int kind) { return np_tone_in(p, kind) - 1; }

void tone_cell(settings_notifs_part *np, notif_prefs *p, int kind, Rectangle r) {
    const notif_kind *k = np_row(kind);
    if (k->tone <= 0) return;
    // A locked sound shows its tone as plain text, with no drop-down. The range test keeps an
    // index such as -1 from reading outside k_tones.
    if (k->locked & NP_CH_SOUND) {
        const int t = tone_choice(p, kind);
        vs_text_fitted(t >= 0 && t < 5 ? k_tones[t] : "", int(r.x), int(r.y + 4), int(r.width), 0, col(th()->text));
        return;
    }
    if (!(k->has & NP_CH_SOUND)) return;
    vui_dropdown_state &st = np->tone[kind];
    // The list is drawn at the frame's end: its pick is taken before the field shows the record.
    const int picked = vui_dropdown_take_pick(&st);
    if (picked >= 0) settings_notifs_pick_tone(p, kind, picked);
    // While the list is open its own selection is left alone; once closed, the field follows the
    // record again, which also shows a restore or a clamped value.
    if (!st.open) st.selected = tone_choice(p, kind);
    vui_dropdown(ID_TONE + vui_widget_id(kind), r, &st, k_tones, 5);
}

void stay_cell(settings_notifs_part *np, notif_prefs *p, int kind, Rectangle r) {
    // Kinds without a pop-up channel leave the cell empty.
    if (!(np_row(kind)->has & NP_CH_POPUP)) return;
    vui_dropdown_state &st = np->stay[kind];
    const int picked = vui_dropdown_take_pick(&st);
    if (picked >= 0) settings_notifs_pick_stay(p, kind, picked);
    if (!st.open) st.selected = p->stay[kind];
    vui_dropdown(ID_STAY + vui_widget_id(kind), r, &st, k_stays, 5);
}

// Returns the y below the text plus a gap of 4, not a height, so callers assign the result to
// their running y.
float text_block(const char *text, float x, float y, float w, int role, uint32_t colour) {
    return y + float(vs_text_wrapped_r(text, int(x), int(y), int(w), role, col(colour))) + 4;
}

}  // namespace

// The table's fixed columns take 600, so at a width of 830 the label column still has 830 - 600 -
// 8 = 222.
bool settings_notifs_stacked(float width, bool finger) { return finger || width < 830; }

const char *settings_notifs_lock_tip(int kind) {
    const notif_kind *k = np_row(kind);
    // Covers an unknown row, a missing text and an empty text with the same fallback.
    return k && k->why_locked && k->why_locked[0] ? k->why_locked : "Always on";
}

void settings_notifs_set(notif_prefs *p, int kind, int bit, bool on) {
    np_set(p, kind, bit, on);
    saved(p);
}

void settings_notifs_pick_tone(notif_prefs *p, int kind, int choice) {
    np_set_tone(p, kind, choice + 1);
    saved(p);
}

void settings_notifs_pick_stay(notif_prefs *p, int kind, int stay) {
    np_set_life(p, kind, stay);
    saved(p);
}

void settings_notifs_restore(notif_prefs *p) {
    np_defaults(p);
    saved(p);
}

float settings_notifs_body(settings_notifs_part *np, client_state *, float x, float y, float width) {
    // This is the record in force and not a working copy, so there is nothing to apply or discard
    // later.
    notif_prefs *p = act_notif_prefs();
    const float top = y;
    y = text_block("Choose what each kind of notification does: a pop-up in the corner, a sound, a notification of "
                   "the phone, a row in the notification list (the bell), a count or dot on a launcher. Turn off the "
                   "ones that distract you. A box that is checked and gray cannot be turned off.",
                   x, y, width, 0, th()->text);
    const Rectangle restore{x, y, 140, ctl_h()};
    // Handled before the rows are drawn, so they already show the defaults in this pass.
    if (vui_button(ID_RESTORE, restore, "Restore defaults")) settings_notifs_restore(p);
    vui_tooltip(ID_RESTORE, restore, "Every kind back to how the client shipped");
    y += ctl_h() + 8;
    const bool stacked = settings_notifs_stacked(width, vs_metrics_finger());
    // Left edge of the fixed columns: five channels of 60 make 300, then 150 for the tone and 150
    // for the stay. The offsets 300 and 450 below depend on this split.
    const float cols = x + width - 600;
    if (!stacked) {
        vs_text_r("What", int(x), int(y), 0, col(th()->text));
        for (int c = 0; c < 5; c++) {
            const Rectangle h{cols + 60 * float(c), y, 60, float(vs_line_h(0))};
            vs_text_r(np_channel_name(1 << c), int(h.x), int(h.y), 0, col(th()->text));
            vui_tooltip(ID_HEAD + vui_widget_id(c), h, k_channel_tips[c]);
        }
        vs_text_r("Tone", int(cols + 300), int(y), 0, col(th()->text));
        vs_text_r("Pop-up stays", int(cols + 450), int(y), 0, col(th()->text));
        y += float(vs_line_h(0)) + 4;
        vcr_DrawRectangleRec(Rectangle{x, y, width, 1}, col(th()->rule));
        y += 4;
    }
    int stripe = 0;
    // Groups are drawn in number order, whatever the order of the kinds. A kind whose group lies
    // outside 0 to 6 gets no row.
    for (int g = 0; g <= 6; g++) {
        bool any = false;
        // Looks for a first member, so that a group without kinds gets no heading.
        for (int k = 0; k < NP_KINDS && !any; k++) any = np_row(k)->group == g;
        if (!any) continue;
        vcr_DrawRectangleRec(Rectangle{x, y, width, float(vs_line_h(0)) + 4}, col(th()->section));
        vs_text_r(np_group_name(g), int(x + 4), int(y + 2), 0, col(th()->text));
        y += float(vs_line_h(0)) + 8;
        for (int k = 0; k < NP_KINDS; k++) {
            const notif_kind *row = np_row(k);
            if (row->group != g) continue;
            if (!stacked) {
                const float label_w = cols - x - 8;
                const float h0 = float(vs_line_h(VS_BODY)) + float(vs_text_wrapped_h(row->help, int(label_w), VS_SMALL)) + 8;
                // The row is as high as its text or its control, whichever needs more. With a
                // control height of 22 the least is 30: controls start 4 below the top and leave 4
                // beneath.
                const float h = h0 > ctl_h() + 8 ? h0 : ctl_h() + 8;
                // The counter runs on across groups, so the shading alternates over the whole
                // table; the first row is plain.
                if (stripe++ % 2) vcr_DrawRectangleRec(Rectangle{x, y, width, h}, col(th()->row_hover));
                vs_text_fitted(row->label, int(x), int(y + 2), int(label_w), VS_BODY, col(th()->text));
                vs_text_wrapped_r(row->help, int(x), int(y + 2 + float(vs_line_h(VS_BODY))), int(label_w), VS_SMALL,
                                  col(th()->text_dim));
                for (int c = 0; c < 5; c++) {
                    const Rectangle r{cols + 60 * float(c), y + 4, 24, ctl_h()};
                    if (row->has & (1 << c)) channel_box(p, k, c, r, nullptr);
                    else vs_text_r("-", int(r.x + 6), int(r.y + 4), 0, col(th()->text_dim));
                }
                tone_cell(np, p, k, Rectangle{cols + 300, y + 4, 144, ctl_h()});
                stay_cell(np, p, k, Rectangle{cols + 450, y + 4, 146, ctl_h()});
                y += h;
                continue;
            }
            y = text_block(row->label, x, y, width, VS_BODY, th()->text);
            y = text_block(row->help, x, y, width, VS_SMALL, th()->text_dim);
            for (int c = 0; c < 5; c++) {
                // A channel the kind lacks takes no line here, while the table keeps its columns
                // aligned with a dash.
                if (!(row->has & (1 << c))) continue;
                char label[48];
                std::snprintf(label, sizeof label, "%s%s", np_channel_name(1 << c),
                              (row->locked & (1 << c)) ? " (always on)" : "");
                channel_box(p, k, c, Rectangle{x, y, width, ctl_h()}, label);
                y += ctl_h() + 2;
            }
            // The block prints the reason only when there is one; the "Always on" fallback is not
            // needed, as the label already says so.
            if (row->locked && row->why_locked && row->why_locked[0])
                y = text_block(row->why_locked, x, y, width, 1, th()->text_dim);
            // The same tests as in tone_cell, repeated so that no "Tone" caption or empty line
            // appears without a drop-down. A locked sound gets no tone line in this layout.
            if (row->tone > 0 && (row->has & NP_CH_SOUND) && !(row->locked & NP_CH_SOUND)) {
                vs_text_r("Tone", int(x), int(y + 4), 0, col(th()->text));
                tone_cell(np, p, k, Rectangle{x + 110, y, 160, ctl_h()});
                y += ctl_h() + 4;
            }
            if (row->has & NP_CH_POPUP) {
                vs_text_r("Pop-up stays", int(x), int(y + 4), 0, col(th()->text));
                stay_cell(np, p, k, Rectangle{x + 110, y, 160, ctl_h()});
                y += ctl_h() + 4;
            }
            vcr_DrawRectangleRec(Rectangle{x, y, width, 1}, col(th()->rule));
            y += 6;
        }
    }
    y = text_block("\"Pop-up stays\" set to Display setting follows Settings > Display > Pop-up time. Changes are saved "
                   "on this device at once. Emergency alarms and the warnings that the station cannot send stay on "
                   "whatever this file says.",
                   x, y + 4, width, 0, th()->text_dim);
    // y has moved down past everything drawn, so the difference is the height used in either
    // layout.
    return y - top;
}
