/*
 * Draws the list and editor of the map's objects and runs the dialogs that send, attach or
 * withdraw them. Each frame map_objects_tab_draw works out the state of all objects, filters them
 * into rows, shows them in a sheet and draws the editor for the selected one; edits go straight
 * into the object, and map_objects_touch is told of them. The panel functions only fill in the
 * window's record and set an open flag; map_objects_tab_modals then draws the open dialog and
 * calls the send or attach action. The selection is an index in the object model, while whatever
 * must outlast a frame (editor buffers, ticks, the withdrawal) is tied to an object's id, because
 * indexes can shift.
 */
#include "client/windows/map_objects_tab.h"
#include "client/windows/map_window.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "client/actions/act_logbook.h"
#include "client/actions/act_position.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/map/vui_map.h"
#include "client/models/map_objects_air.h"
#include "client/models/map_objects_model.h"
#include "client/models/nav_model.h"
#include "client/models/outbox_model.h"
#include "client/rl/vcr.h"
#include "client/toolkit/vchars.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui_form.h"
#include "client/toolkit/vui_picker.h"
#include "client/toolkit/vui_popup.h"
#include "client/toolkit/vui_scroll.h"
#include "client/toolkit/vui_sheet.h"
#include "client/toolkit/vui_text_input.h"
#include "client/toolkit/vui_time.h"
#include "client/toolkit/vui_widgets.h"
#include "client/windows/map_panel.h"
#include "common/text.h"

namespace {

// Ids run on from the base, so a new one can go in anywhere before MO_ID_TICK. The tick boxes add
// their row number to MO_ID_TICK, so nothing may be numbered after it.
enum : vui_widget_id {
    MO_ID_BASE = 0x4d520000,
    MO_ID_FIND = MO_ID_BASE + 1,
    MO_ID_SHEET,
    MO_ID_SEND_ALL,
    MO_ID_UNDO,
    MO_ID_EDITOR,
    MO_ID_FIRST,
    MO_ID_SECOND,
    MO_ID_CENTER,
    MO_ID_LABEL,
    MO_ID_NOTES,
    MO_ID_GROUP,
    MO_ID_OWNER,
    MO_ID_SYMBOL,
    MO_ID_COLOUR,
    MO_ID_FILL,
    MO_ID_BRG,
    MO_ID_RNG,
    MO_ID_MOVING,
    MO_ID_CRS,
    MO_ID_SPD,
    MO_ID_RADIUS,
    MO_ID_RINGS,
    MO_ID_EXPIRES,
    MO_ID_WHEN,
    MO_ID_HOUR,
    MO_ID_SEND,
    MO_ID_SEND_LIST,
    MO_ID_DEST,
    MO_ID_CALL,
    MO_ID_SEND_OK,
    MO_ID_SEND_CANCEL,
    MO_ID_WD,
    MO_ID_WD_OK,
    MO_ID_WD_CANCEL,
    MO_ID_TICK = MO_ID_BASE + 0x100,  // + listed row
};

// Sizes the per-object arrays below. They are filled by object index up to the model's count
// without a further check, so that count must not exceed MAP_OBJECTS_MAX.
constexpr int MO_MAX = MAP_OBJECTS_MAX;
constexpr int MO_SEND_MAX = 64;
// The position is the value stored in an object's color; eight names match the mask of 7 used when
// it is read.
const char *const COLOURS[] = {"Blue", "Red", "Green", "Amber", "Violet", "Pink", "Teal", "Cream"};
// Positions 0, 1 and 2 stand for stored rings values 0, 2 and 3; load_editor and editor convert
// between the two.
const char *const RINGS[] = {"No rings", "Rings to 2r", "Rings to 3r"};
// The send dialog tests these by position: 0 broadcasts, 1 needs a callsign, 2 attaches to a mail.
const char *const DESTS[] = {"Everyone who hears", "One station:", "Attach to a mail"};

}  // namespace

// This file's part of the map window's record.
struct map_objects_part {
    char find[48] = {};
    vui_text_edit find_edit {};
    // show is indexed by object index, rows by listed row. rows[r] gives the object index, so the
    // state of row r is show[rows[r]].
    int show[MO_MAX] = {};
    int rows[MO_MAX] = {};
    int nrows = 0;
    vui_sheet_state sheet = vui_sheet_state_new();
    vui_sheet_col cols[3] = {{"STATE", 92, 0, 0, {}}, {"LABEL", 0, 0, 0, {}}, {"GROUP", 80, 0, 0, {}}};
    // Object index that is_anchor looks for; set just before vui_sheet_anchor is called.
    int anchor_obj = -1;
    // The editor's buffers, loaded when the selected object changes.
    int64_t loaded_id = -1;
    // Typed text is kept apart from the parsed numbers, so a half-typed value isn't reformatted
    // under the cursor.
    char brg[16] = {}, rng[16] = {}, crs[8] = {}, spd[8] = {}, radius[24] = {};
    vui_dropdown_state colour {}, rings {};
    bool has_expiry = false;
    // In seconds, whereas the object's expiry_ms is in milliseconds. It keeps its value while the
    // box is unticked, so ticking it again brings the same time back.
    int64_t expiry_epoch = 0;
    vui_datetime_state when {};
    vui_scroll editor_scroll {};
    // Height measured in the last frame, which the scroll area needs before the editor is drawn;
    // 200 serves for the first frame.
    float editor_h = 200;
    // Separate from loaded_id, which is also reset to force a reload: that refills the buffers but
    // leaves the scroll position alone.
    int64_t editor_shown = -1;
    // Set by the Center button inside the editor, which has no map view, and carried out by
    // map_objects_tab_draw.
    bool center_req = false;
    vui_text_edit label_e {}, notes_e {}, group_e {}, owner_e {}, symbol_e {}, brg_e {}, rng_e {}, crs_e {}, spd_e {},
        radius_e {};
    // The send dialog.
    uint8_t send_open = 0;
    // Ids, not indexes, so a tick stays with its object if others are removed while the dialog is
    // open.
    int64_t tick_id[MO_MAX] = {};
    bool tick[MO_MAX] = {};
    int send_n = 0;
    int dest = 0;
    char dest_call[16] = {};
    vui_text_edit call_e {};
    vui_scroll send_scroll {};
    // The withdraw dialog.
    uint8_t wd_open = 0;
    int64_t wd_id = 0;
};

namespace {

// Dereferences without a check: the record must have been made before any of these functions runs.
map_objects_part &st(map_window *mw) { return *mw->objects; }

const vs_theme *th() { return vs_theme_cur(); }
Color rgb(uint32_t c) { return vs_rgb(c); }
float row_h() { return float(vs_metrics()->control_h); }
int64_t now_ms() { return vui_now_ms(); }

// The outbox row that carried the object's last transmission, looked up by sent_tx; null when
// there is no outbox or it is empty.
const cs_outbox_row *row_of(const client_state *cs, const cs_map_object &o) {
    if (!cs->outbox || cs->outbox->rows.empty()) return nullptr;
    return mo_find_row(cs->outbox->rows.data(), int(cs->outbox->rows.size()), o.sent_tx);
}

// The state number used throughout: computed from the object and its outbox row, not stored in the
// object.
int state_of(const client_state *cs, const cs_map_object &o) { return mo_show_state(o, row_of(cs, o)); }

// Gates the Send and Withdraw buttons; a null client or link counts as not connected.
bool linked(const client_state *cs) { return cs && cs->link && zevra_client_state(cs->link) == 3; }

// Shapes 0 and 3 are centred on their own position. Others use the middle of the box around their
// corners, not the average: latitudes 10, 11 and 20 give 15.
void center_on(vui_map_view *view, const cs_map_object &o) {
    if (!view) return;
    double lat = o.lat, lon = o.lon;
    if (o.shape != 0 && o.shape != 3 && o.point_count >= 2) {
        // The limits start inside out, so the first corner replaces all four.
        double lo_lat = 90, hi_lat = -90, lo_lon = 180, hi_lon = -180;
        for (int i = 0; i < o.point_count; i++) {
            lo_lat = std::min(lo_lat, o.pts[i][0]), hi_lat = std::max(hi_lat, o.pts[i][0]);
            lo_lon = std::min(lo_lon, o.pts[i][1]), hi_lon = std::max(hi_lon, o.pts[i][1]);
        }
        lat = (lo_lat + hi_lat) / 2, lon = (lo_lon + hi_lon) / 2;
    }
    view->clat = lat;
    view->clon = lon;
}

// Returns the text's height whether it draws or only measures, so callers can advance y the same
// way in both cases.
float wrapped(const char *text, float x, float y, float w, int role, uint32_t colour, bool draw) {
    if (!draw) return float(vs_text_wrapped_h(text, int(w), role));
    return float(vs_text_wrapped_r(text, int(x), int(y), int(w), role, rgb(colour)));
}

// What the list's cells read: the client state and the window's record.
struct sheet_ctx {
    const client_state *cs;
    map_window *mw;
};

// Goes from the sheet's row to an object through rows, as the sheet knows nothing of the filter.
void cell(int row, int col, void *ctx, char *buf, size_t size) {
    const sheet_ctx &c = *static_cast<const sheet_ctx *>(ctx);
    const client_state *cs = c.cs;
    const map_objects_part &s = *c.mw->objects;
    const cs_map_object &o = cs->map_objects->objects[s.rows[row]];
    if (col == 0) text_copy(buf, size, mo_show_word(s.show[s.rows[row]]));
    if (col == 1) text_copy(buf, size, o.label);
    if (col == 2) text_copy(buf, size, o.group);
}

// Picks out the same states that the editor colours as a warning (0 and 3) or as bad (4 and 6).
bool emphasised(int row, void *ctx) {
    const map_objects_part &s = *static_cast<const sheet_ctx *>(ctx)->mw->objects;
    const int state = s.show[s.rows[row]];
    return state == 0 || state == 3 || state == 4 || state == 6;
}

// Here ctx is the window's record itself, not the sheet_ctx that cell and emphasised receive.
bool is_anchor(int row, void *ctx) {
    const map_objects_part &s = *static_cast<const map_objects_part *>(ctx);
    return s.rows[row] == s.anchor_obj;
}

// Copies the object's numbers into the text buffers and resets the pickers. Run it only when
// another object is selected or a reload is forced, since it overwrites what is being typed.
void load_editor(map_window *mw, const cs_map_object &o) {
    map_objects_part &s = st(mw);
    s.loaded_id = o.id;
    std::snprintf(s.brg, sizeof s.brg, "%.0f", o.brg);
    std::snprintf(s.rng, sizeof s.rng, "%.1f", o.rng);
    std::snprintf(s.crs, sizeof s.crs, "%d", o.crs);
    std::snprintf(s.spd, sizeof s.spd, "%d", o.spd);
    // No radius shows as an empty field, so its hint "0 = point" can be seen.
    if (o.radius_m > 0)
        std::snprintf(s.radius, sizeof s.radius, "%.0f", o.radius_m);
    else
        s.radius[0] = '\0';
    s.colour = vui_dropdown_state {};
    s.colour.selected = o.color & 7;
    s.rings = vui_dropdown_state {};
    // Stored 2 selects entry 1, 3 or more selects entry 2, anything else selects "No rings".
    s.rings.selected = o.rings == 2 ? 1 : o.rings >= 3 ? 2 : 0;
    s.has_expiry = o.expiry_ms != 0;
    // Without an expiry the picker is primed with an hour from now, the time that ticking "Set"
    // will apply.
    s.expiry_epoch = o.expiry_ms ? o.expiry_ms / 1000 : now_ms() / 1000 + 3600;
    s.when = vui_datetime_state {};
}

// A text field bound to a fixed buffer; true when it changed.
bool field(vui_widget_id id, Rectangle r, vui_text_edit *e, char *buf, size_t size, const char *hint,
           const vchars_rule *filter, bool draw) {
    // A measuring pass must not take input, so the widget isn't run and no change is reported.
    if (!draw) return false;
    e->text = buf;
    e->size = size;
    e->filter = filter;
    return vui_text_input(id, r, e, hint) != 0;
}

// d is positive for the past: 90 seconds ago reads as a duration with "ago", a future time takes
// "in", and anything under 10 seconds either way is "now".
void relative(int64_t t_ms, char *out, size_t size) {
    const int64_t d = (now_ms() - t_ms) / 1000;
    if (std::llabs(d) < 10) {
        text_copy(out, size, "now");
        return;
    }
    char dur[32];
    vui_format_duration(d, dur, sizeof dur);
    std::snprintf(out, size, d > 0 ? "%s ago" : "in %s", dur);
}

// Measures (draw false) or draws the editor of object index i; its height.
float editor(map_window *mw, client_state *cs, int i, float x, float y, float w, bool draw) {
    map_objects_part &s = st(mw);
    cs_map_objects *m = cs->map_objects;
    cs_map_object &o = m->objects[i];
    // Fields start after a label column, wider for finger use, and keep at least 40 pixels: a
    // width of 300 with the 84 column leaves 216.
    const float y0 = y, rh = row_h(), lw = vs_metrics_finger() ? 104.0f : 84.0f, ix = x + lw, iw = std::max(40.0f, w - lw);
    const int state = s.show[i];
    char words[400];
    mo_air_words(o, row_of(cs, o), now_ms(), words, sizeof words);
    const uint32_t tone = state == 4 || state == 6 ? th()->tone_bad : state == 0 || state == 3 ? th()->tone_warn : th()->tone_ok;
    y += wrapped(words, x, y, w, VS_BODY, tone, draw) + 4;

    // The two buttons by state, then Center when it fits.
    const char *first = state == 1 || state == 2 || state == 5 ? "Send again..." : "Send...";
    // States 0 and 5 are deleted locally with no kill sent; the rest go through the withdraw
    // dialog. The caption also decides what the press does, through del below.
    const char *second = state == 0 || state == 5 ? "Delete" : state == 6 ? "Withdraw again..." : "Withdraw...";
    if (draw) {
        const float w1 = float(vui_button_w(first)), w2 = float(vui_button_w(second)), w3 = float(vui_button_w("Center"));
        const Rectangle b1 {x, y, w1, rh}, b2 {x + w1 + 6, y, w2, rh};
        if (vui_button(MO_ID_FIRST, b1, first)) map_panel_open_send(mw, cs, i, nullptr);
        vui_tooltip(MO_ID_FIRST, b1, "Choose who gets it and check what goes out before anything is sent");
        const bool del = std::strcmp(second, "Delete") == 0;
        if (vui_button(MO_ID_SECOND, b2, second)) {
            if (del) {
                map_panel_delete_local(mw, cs, i);
                // Leave at once: o refers into the array the delete has just changed, so nothing
                // further down may read or write it.
                return y - y0;
            }
            map_panel_ask_withdraw(mw, cs, i);
        }
        vui_tooltip(MO_ID_SECOND, b2,
                    del ? (state == 0 ? "Remove this draft: it was never sent, so nothing goes on the air (Undo brings it back)"
                                      : "Remove it from this map (Undo brings it back)")
                        : "Send a kill so other maps drop it (asks first)");
        const Rectangle b3 {x + w1 + w2 + 12, y, w3, rh};
        // Dropped when the panel is too narrow for three buttons; selecting the object in the list
        // centres it as well.
        if (b3.x + b3.width <= x + w) {
            if (vui_button(MO_ID_CENTER, b3, "Center")) s.center_req = true;
            vui_tooltip(MO_ID_CENTER, b3, "Center the map on it");
        }
    }
    y += rh + 8;

    auto label = [&](const char *t) {
        if (draw) vs_text_r(t, int(x), int(y + (rh - float(vs_line_h(VS_BODY))) / 2), VS_BODY, rgb(th()->text));
    };
    // Every edit must end in map_objects_touch. The text fields write directly into the object's
    // own arrays, so the change is already made when this runs.
    auto touched = [&](bool changed) {
        if (changed) map_objects_touch(m, i);
    };
    label("Label:");
    touched(field(MO_ID_LABEL, {ix, y, iw, rh}, &s.label_e, o.label, sizeof o.label, "(no label)", nullptr, draw));
    y += rh + 4;
    label("Notes:");
    touched(field(MO_ID_NOTES, {ix, y, iw, rh}, &s.notes_e, o.notes, sizeof o.notes,
                  "free text (120 characters go on the air)", nullptr, draw));
    y += rh + 4;
    label("Group:");
    touched(field(MO_ID_GROUP, {ix, y, iw, rh}, &s.group_e, o.group, sizeof o.group, "mission / org (optional)", nullptr, draw));
    y += rh + 4;
    label("Owner:");
    touched(field(MO_ID_OWNER, {ix, y, iw, rh}, &s.owner_e, o.owner, sizeof o.owner, "callsign", &vchars_callsign, draw));
    y += rh + 4;
    label("Symbol:");
    touched(field(MO_ID_SYMBOL, {ix, y, 44, rh}, &s.symbol_e, o.symbol, sizeof o.symbol, "*", nullptr, draw));
    if (draw) {
        // Taken from the object each frame, so a colour changed elsewhere shows here and isn't
        // overwritten by an old selection.
        s.colour.selected = o.color & 7;
        vui_dropdown(MO_ID_COLOUR, {ix + 52, y, std::min(140.0f, iw - 52), rh}, &s.colour, COLOURS, 8);
        if (s.colour.selected >= 0 && s.colour.selected != o.color) {
            o.color = s.colour.selected;
            map_objects_touch(m, i);
        }
    }
    y += rh + 4;

    label("Shape:");
    char shape[48];
    if (o.shape == 0)
        std::snprintf(shape, sizeof shape, "Point%s", o.radius_m > 0 ? " and circle" : "");
    else if (o.shape == 3)
        std::snprintf(shape, sizeof shape, "Vector");
    else
        std::snprintf(shape, sizeof shape, "%s, %d corners", o.shape == 1 ? "Line" : "Area", o.point_count);
    if (draw) {
        vs_text_r(shape, int(ix), int(y + (rh - float(vs_line_h(VS_BODY))) / 2), VS_BODY, rgb(th()->text));
        // Fill is offered just for closed shapes: an area, or a point whose radius makes it a
        // circle.
        if (o.shape == 2 || (o.shape == 0 && o.radius_m > 0)) {
            bool fill = o.fill != 0;
            const float fx = ix + float(vs_text_w_r(shape, VS_BODY)) + 8;
            if (vui_checkbox(MO_ID_FILL, {fx, y, 90, rh}, "Filled", &fill) && fill != (o.fill != 0)) {
                o.fill = fill ? 1 : 0;
                map_objects_touch(m, i);
            }
        }
    }
    y += rh + 4;

    // A vector has bearing and range where other shapes have motion. Both branches take one row,
    // so y moves on once after them.
    if (o.shape == 3) {
        label("Brg/Range:");
        if (field(MO_ID_BRG, {ix, y, 56, rh}, &s.brg_e, s.brg, sizeof s.brg, "deg", &vchars_decimal, draw)) {
            // The object gets the parsed value while the buffer keeps what was typed: "370" stores
            // 10 and still reads 370 until the editor is reloaded.
            o.brg = map_objects_bearing_of(s.brg);
            map_objects_touch(m, i);
        }
        if (field(MO_ID_RNG, {ix + 62, y, 64, rh}, &s.rng_e, s.rng, sizeof s.rng, "km", &vchars_decimal, draw)) {
            o.rng = map_objects_range_of(s.rng);
            map_objects_touch(m, i);
        }
        if (draw) vs_text_r("deg / km", int(ix + 132), int(y + 4), VS_SMALL, rgb(th()->text_dim));
    } else {
        label("Motion:");
        if (draw) {
            bool moving = o.motion != 0;
            if (vui_checkbox(MO_ID_MOVING, {ix, y, 84, rh}, "Moving", &moving) && moving != (o.motion != 0)) {
                o.motion = moving ? 1 : 0;
                map_objects_touch(m, i);
            }
        }
        if (o.motion) {
            if (field(MO_ID_CRS, {ix + 88, y, 44, rh}, &s.crs_e, s.crs, sizeof s.crs, "crs", &vchars_digits, draw)) {
                o.crs = map_objects_course_of(s.crs);
                map_objects_touch(m, i);
            }
            if (field(MO_ID_SPD, {ix + 136, y, 44, rh}, &s.spd_e, s.spd, sizeof s.spd, "kph", &vchars_digits, draw)) {
                o.spd = map_objects_speed_of(s.spd);
                map_objects_touch(m, i);
            }
        }
    }
    y += rh + 4;

    if (o.shape == 0) {
        label("Radius (m):");
        if (field(MO_ID_RADIUS, {ix, y, 80, rh}, &s.radius_e, s.radius, sizeof s.radius, "0 = point", &vchars_decimal,
                  draw)) {
            // Empty, negative, unreadable or non-finite text gives 0, which turns the circle back
            // into a point.
            const double r = s.radius[0] ? std::strtod(s.radius, nullptr) : 0;
            o.radius_m = std::isfinite(r) && r > 0 ? r : 0;
            map_objects_touch(m, i);
        }
        if (o.radius_m > 0 && draw) {
            vui_dropdown(MO_ID_RINGS, {ix + 86, y, std::min(130.0f, iw - 86), rh}, &s.rings, RINGS, 3);
            const int stored = s.rings.selected == 1 ? 2 : s.rings.selected == 2 ? 3 : 0;
            // Compares after reducing the stored value to 0, 2 or 3, so merely showing an object
            // with rings 5 (entry 2, stored as 3) doesn't rewrite it or mark it changed.
            if (stored != (o.rings == 2 ? 2 : o.rings >= 3 ? 3 : 0)) {
                o.rings = stored;
                map_objects_touch(m, i);
            }
        }
        y += rh + 4;
    }

    label("Expires:");
    if (draw) {
        bool set = s.has_expiry;
        if (vui_checkbox(MO_ID_EXPIRES, {ix, y, 60, rh}, "Set", &set) && set != s.has_expiry) {
            s.has_expiry = set;
            // Zero means no expiry. Clearing the box leaves expiry_epoch alone, so the chosen time
            // isn't lost.
            o.expiry_ms = set ? s.expiry_epoch * 1000 : 0;
            map_objects_touch(m, i);
        }
        if (s.has_expiry) {
            const float hw = float(vui_button_w("+1 h"));
            const float fw = std::max(60.0f, std::min(200.0f, iw - 64 - hw - 4));
            // Both the picker and the "+1 h" button change expiry_epoch; comparing once after them
            // catches either.
            const int64_t before = s.expiry_epoch;
            vui_datetime(MO_ID_WHEN, {ix + 64, y, fw, rh}, &s.when, &s.expiry_epoch);
            const Rectangle hb {ix + 64 + fw + 4, y, hw, rh};
            // Counts from now if the time has passed: an expiry two hours ago becomes an hour from
            // now, not an hour ago.
            if (vui_button(MO_ID_HOUR, hb, "+1 h")) s.expiry_epoch = std::max(now_ms() / 1000, s.expiry_epoch) + 3600;
            vui_tooltip(MO_ID_HOUR, hb, "Keep it an hour longer");
            if (s.expiry_epoch != before) {
                o.expiry_ms = s.expiry_epoch * 1000;
                map_objects_touch(m, i);
            }
        } else {
            vs_text_r("(never)", int(ix + 64), int(y + 4), VS_BODY, rgb(th()->text_dim));
        }
    }
    y += rh + 4;

    char made[48], changed[48], tail[240];
    relative(o.created_ms, made, sizeof made);
    relative(o.updated_ms, changed, sizeof changed);
    std::snprintf(tail, sizeof tail, "%.5f, %.5f. Made %s, changed %s. Number %lld.", o.lat, o.lon, made, changed,
                  static_cast<long long>(o.id));
    y += wrapped(tail, x, y, w, VS_SMALL, th()->text_dim, draw) + 4;
    return y - y0;
}

// Turns a remembered id back into a current index, or -1 when the object is gone.
int index_of(const cs_map_objects *m, int64_t id) {
    for (int i = 0; i < m->count; i++)
        if (m->objects[i].id == id) return i;
    return -1;
}

}  // namespace

// Wraps into 0 to 359: "725" gives 5 and "-10" gives 350, since the remainder of a negative number
// is negative in C++. Null or unreadable text gives 0.
int map_objects_course_of(const char *text) {
    const long v = std::strtol(text ? text : "", nullptr, 10) % 360;
    return int(v < 0 ? v + 360 : v);
}

// Clamps instead of wrapping: "300" gives 254, "-5" gives 0.
int map_objects_speed_of(const char *text) {
    const long v = std::strtol(text ? text : "", nullptr, 10);
    return int(std::clamp(v, 0L, 254L));
}

// Like the course but keeps fractions: "-30.5" gives 329.5. Infinity and NaN, which strtod accepts
// as text, give 0.
double map_objects_bearing_of(const char *text) {
    double v = std::strtod(text ? text : "", nullptr);
    if (!std::isfinite(v)) return 0;
    v = std::fmod(v, 360.0);
    if (v < 0) v += 360;
    // Adding 360 to a tiny negative remainder can round to exactly 360, which must read as 0 to
    // stay below 360.
    return v >= 360 ? 0 : v;
}

// Zero stands for no usable range: empty, negative and non-finite text all end there.
double map_objects_range_of(const char *text) {
    const double v = std::strtod(text ? text : "", nullptr);
    return std::isfinite(v) && v > 0 ? v : 0;
}

// Counts by the same rule that ticks boxes in map_panel_open_send, so the number shown matches the
// dialog's starting ticks. A null or empty group means all groups.
int map_panel_unsent(const client_state *cs, const char *group) {
    if (!cs || !cs->map_objects) return 0;
    int n = 0;
    for (int i = 0; i < cs->map_objects->count; i++) {
        const cs_map_object &o = cs->map_objects->objects[i];
        n += mo_send_default(o, state_of(cs, o), group && group[0] ? group : nullptr);
    }
    return n;
}

// With a negative index the boxes start ticked by mo_send_default; with an object's index just
// that one is ticked, and group plays no part. The others are still listed so they can be added.
void map_panel_open_send(map_window *mw, client_state *cs, int index, const char *group) {
    map_objects_part &s = st(mw);
    cs_map_objects *m = cs ? cs->map_objects : nullptr;
    if (!m) return;
    s.send_n = 0;
    for (int i = 0; i < m->count && s.send_n < MO_MAX; i++) {
        const cs_map_object &o = m->objects[i];
        const int state = state_of(cs, o);
        // Objects in state 5 are left out unless the dialog was opened for that very one.
        if (state == 5 && i != index) continue;
        s.tick_id[s.send_n] = o.id;
        s.tick[s.send_n] = index < 0 ? mo_send_default(o, state, group && group[0] ? group : nullptr) : i == index;
        s.send_n++;
    }
    s.dest = 0;
    s.dest_call[0] = '\0';
    // An object last sent to one station starts with that callsign filled in. The broadcast
    // address is excluded, as it belongs to the first choice.
    if (index >= 0 && index < m->count && m->objects[index].sent_to[0] &&
        std::strcmp(m->objects[index].sent_to, "0CQCQCQ") != 0) {
        s.dest = 1;
        text_copy(s.dest_call, sizeof s.dest_call, m->objects[index].sent_to);
    }
    s.send_scroll = vui_scroll {};
    s.send_open = 1;
}

// Only remembers the object and opens the dialog; the kill goes out from map_objects_tab_modals
// after the user agrees.
void map_panel_ask_withdraw(map_window *mw, client_state *cs, int index) {
    if (!cs || !cs->map_objects || index < 0 || index >= cs->map_objects->count) return;
    st(mw).wd_id = cs->map_objects->objects[index].id;
    st(mw).wd_open = 1;
}

void map_panel_delete_local(map_window *mw, client_state *cs, int index) {
    if (!cs || !cs->map_objects || index < 0 || index >= cs->map_objects->count) return;
    map_objects_delete_undoable(cs->map_objects, index);
    map_panel_show(mw, 0);
    // Forces load_editor to run for whatever is selected next. Callers must not use a reference to
    // the deleted object after this returns.
    st(mw).loaded_id = -1;
}

// group limits the list, null or empty meaning all; reveal scrolls the selected row into view.
// view may be null, in which case nothing is centred.
void map_objects_tab_draw(map_window *mw, client_state *cs, Rectangle body, vui_map_view *view, const char *group, bool reveal) {
    map_objects_part &s = st(mw);
    if (!cs || !cs->map_objects) return;
    cs_map_objects *m = cs->map_objects;
    // Must come first: the filter, the sheet's cells and the editor all read show in this frame.
    for (int i = 0; i < m->count; i++) s.show[i] = state_of(cs, m->objects[i]);
    const float x = body.x + 6, w = body.width - 12, rh = row_h();
    float y = body.y + 6;
    s.find_edit.text = s.find;
    s.find_edit.size = sizeof s.find;
    vui_text_input(MO_ID_FIND, {x, y, w, rh}, &s.find_edit, "Find: any part of a label, group or note");
    y += rh + 4;

    s.nrows = 0;
    // Rows keep the objects' own order; an object has to pass both the group and the Find text.
    for (int i = 0; i < m->count; i++) {
        const cs_map_object &o = m->objects[i];
        if (group && group[0] && std::strcmp(o.group, group) != 0) continue;
        if (!mo_find_match(o, s.show[i], s.find)) continue;
        s.rows[s.nrows++] = i;
    }
    // Two fifths of the space left, but at least the heading and four rows: with 600 left, a
    // heading of 24 and rows of 24, that is 240 against 120.
    const float list_h = std::max(float(vui_sheet_head_h(&s.sheet)) + 4 * rh,
                                  std::floor(0.4f * (body.y + body.height - y)));
    const Rectangle list {x, y, w, list_h};
    if (s.nrows == 0) {
        vcr_DrawRectangleRec(list, rgb(th()->field));
        const char *none = m->count == 0
                               ? "No objects yet. Draw one with the tools above (Object, Line, Area, Circle, Vector), or "
                                 "right-click the map and choose \"Place a map object here\". Nothing you draw goes on "
                                 "the air until you send it."
                               : "Nothing matches. Clear Find, or pick \"All groups\" on the map.";
        wrapped(none, x + 6, y + 6, w - 12, VS_BODY, th()->text_dim, true);
    } else {
        s.sheet.emphasis_fn = emphasised;
        if (m->selected >= 0 && m->selected < m->count) {
            s.anchor_obj = m->selected;
            // Rows shift as the filter changes, so the highlighted row is found again from the
            // selected object each frame. If the filter hides it, no row is marked, yet the object
            // stays selected and in the editor.
            if (!vui_sheet_anchor(&s.sheet, s.nrows, is_anchor, &s)) s.sheet.sel_row = -1;
            else if (reveal) s.sheet.reveal = 1;
        } else {
            s.sheet.sel_row = -1;
        }
        sheet_ctx ctx{cs, mw};
        const int pressed = vui_sheet(MO_ID_SHEET, list, &s.sheet, s.cols, 3, s.nrows, cell, &ctx);
        if (pressed >= 0 && pressed < s.nrows) {
            // A press gives a listed row; the model wants the object index.
            m->selected = s.rows[pressed];
            center_on(view, m->objects[m->selected]);
        }
    }
    y += list_h + 4;

    // Follows the group but not Find, so it can count objects that the list is hiding.
    const int unsent = map_panel_unsent(cs, group);
    const float sw = float(vui_button_w("Send..."));
    char line[64];
    if (unsent)
        std::snprintf(line, sizeof line, "%d not sent (drafts or changed)", unsent);
    else
        text_copy(line, sizeof line, "Nothing waiting to be sent");
    vs_text_fitted(line, int(x), int(y + (rh - float(vs_line_h(VS_BODY))) / 2), int(w - sw - 6), VS_BODY,
                   rgb(unsent ? th()->tone_warn : th()->text_dim));
    const Rectangle send_b {x + w - sw, y, sw, rh};
    if (vui_button_enabled(MO_ID_SEND_ALL, send_b, "Send...", m->count > 0)) map_panel_open_send(mw, cs, -1, group);
    vui_tooltip(MO_ID_SEND_ALL, send_b, "Review what goes out and to whom, then send");
    y += rh + 4;
    vcr_DrawRectangleRec(Rectangle {x, y, w, 1}, rgb(th()->bevel_dark));
    y += 4;

    int64_t deleted_ms = 0;
    const cs_map_object *gone = map_objects_undo_peek(&deleted_ms);
    // Undo is offered for 20 seconds after a deletion.
    if (gone && now_ms() - deleted_ms < 20000) {
        char said[80];
        std::snprintf(said, sizeof said, "Deleted \"%.40s\".", gone->label);
        const float uw = float(vui_button_w("Undo"));
        vs_text_fitted(said, int(x), int(y + 4), int(w - uw - 6), VS_BODY, rgb(th()->text));
        // Undo puts an object back, so the buffers are loaded afresh rather than trusted to match
        // the selection.
        if (vui_button(MO_ID_UNDO, {x + w - uw, y, uw, rh}, "Undo") && map_objects_undo_delete(m)) s.loaded_id = -1;
        y += rh + 4;
    }

    const float left = body.y + body.height - y;
    if (left < rh) return;
    if (m->selected < 0 || m->selected >= m->count) {
        wrapped("Select an object in the list or on the map to edit it.", x, y, w, VS_BODY, th()->text_dim, true);
        return;
    }
    const cs_map_object &sel = m->objects[m->selected];
    // Loading only on a change of id protects text being typed; loading every frame would reformat
    // it at each key.
    if (sel.id != s.loaded_id) load_editor(mw, sel);
    if (sel.id != s.editor_shown) {
        s.editor_scroll = vui_scroll {};
        s.editor_shown = sel.id;
    }
    const Rectangle area {body.x, y, body.width, left};
    // Uses the last frame's height, and the editor call then returns this frame's; the scroll
    // range therefore trails a change of layout by one frame.
    const Rectangle c = vui_scroll_begin(MO_ID_EDITOR, area, &s.editor_scroll, s.editor_h);
    s.editor_h = editor(mw, cs, m->selected, c.x + 6, c.y, c.width - 12, true) + 6;
    vui_scroll_end();
    if (s.center_req) {
        s.center_req = false;
        // Checked again because a Delete press in the editor may have altered the selection or the
        // count since the test above.
        if (m->selected >= 0 && m->selected < m->count) center_on(view, m->objects[m->selected]);
    }
}

// Draws whichever dialogs are open and carries out their buttons. Objects are looked up again by
// id each frame, since they can vanish while a dialog is up.
void map_objects_tab_modals(map_window *mw, client_state *cs) {
    map_objects_part &s = st(mw);
    if (!cs || !cs->map_objects) return;
    cs_map_objects *m = cs->map_objects;
    const bool finger = vs_metrics_finger();
    if (s.send_open) {
        const Vector2 screen {float(GetScreenWidth()), float(GetScreenHeight())};
        float dw = finger ? 560 : 480, dh = finger ? 560 : 460;
        // Leaves 8 pixels on either side of a small screen: 560 wide on a 400 pixel screen becomes
        // 384.
        if (dw >= screen.x - 15) dw = screen.x - 16;
        if (dh >= screen.y - 15) dh = screen.y - 16;
        const Rectangle b = vui_modal_begin(MO_ID_SEND, dw, dh, "Send map objects", &s.send_open);
        // The listed objects that still exist, in their order.
        int idx[MO_MAX];
        int n = 0;
        // Closes the gaps in place: with ids 7, 8, 9 and 8 gone, 7 and 9 remain with their own
        // ticks. n can't pass k, so no entry is overwritten before it is read.
        for (int k = 0; k < s.send_n; k++) {
            const int i = index_of(m, s.tick_id[k]);
            if (i < 0) continue;
            s.tick_id[n] = s.tick_id[k];
            s.tick[n] = s.tick[k];
            idx[n++] = i;
        }
        s.send_n = n;
        const float rh = row_h(), x = b.x + 12, w = b.width - 24, lh = float(vs_line_h(VS_BODY));
        float y = b.y + 8;
        vs_text_r("What goes out (one transfer carries up to 64):", int(x), int(y), VS_BOLD, rgb(th()->text));
        y += lh + 4;
        // Takes what is left after reserving three text lines, five rows and some padding for the
        // controls below, but keeps two rows visible.
        const float list_h = std::max(2 * rh, b.height - (y - b.y) - 3 * lh - 5 * rh - 24);
        const Rectangle list {x, y, w, list_h};
        vcr_DrawRectangleRec(list, rgb(th()->field));
        const Rectangle lc = vui_scroll_begin(MO_ID_SEND_LIST, list, &s.send_scroll, float(n) * rh + 4);
        for (int k = 0; k < n; k++) {
            const cs_map_object &o = m->objects[idx[k]];
            char label[120];
            std::snprintf(label, sizeof label, "%s  (%s%s%s)", o.label, mo_show_word(state_of(cs, o)), o.group[0] ? ", " : "",
                          o.group);
            vui_checkbox(MO_ID_TICK + k, {lc.x + 4, lc.y + 2 + float(k) * rh, lc.width - 8, rh}, label, &s.tick[k]);
        }
        vui_scroll_end();
        y += list_h + 6;
        // The ticked ones in object order; the first 64 go.
        bool ticks[MO_MAX] = {};
        // Ticks move from dialog rows to object positions, because mo_send_pick works over the
        // model's array.
        for (int k = 0; k < n; k++)
            if (s.tick[k]) ticks[idx[k]] = true;
        int picked[MO_SEND_MAX];
        int rest = 0;
        const int count = mo_send_pick(ticks, m->count, picked, MO_SEND_MAX, &rest);

        vs_text_r("To:", int(x), int(y + 4), VS_BODY, rgb(th()->text));
        const float rw = finger ? 220 : 170;
        const int dest = vui_radio_group(MO_ID_DEST, {x + 40, y, rw, 3 * rh}, rh, DESTS, 3, s.dest);
        if (dest >= 0) s.dest = dest;
        s.call_e.text = s.dest_call;
        s.call_e.size = sizeof s.dest_call;
        s.call_e.filter = &vchars_callsign;
        // Typing a callsign also switches the choice to "One station:", so it can't be left behind
        // under a broadcast.
        if (vui_text_input(MO_ID_CALL, {x + 40 + rw + 4, y + rh, std::min(160.0f, w - 44 - rw), rh}, &s.call_e,
                           "callsign"))
            s.dest = 1;
        y += 3 * rh + 6;
        const bool attach = s.dest == 2, one = s.dest == 1;
        // The callsign matters just for a single station; the other two choices pass.
        const bool call_ok = !one || mo_callsign_ok(s.dest_call);
        char msg[300];
        bool too_big = false;
        if (count == 0) {
            text_copy(msg, sizeof msg, "Tick at least one object.");
        } else if (attach) {
            text_copy(msg, sizeof msg,
                      "The objects go in a file attached to the mail being written. Nothing is sent until you send "
                      "the mail, and these objects stay as they are here.");
        } else if (!call_ok) {
            text_copy(msg, sizeof msg, "Type the callsign of the station to send to.");
        } else {
            // The one place too_big can become true, so an attachment isn't held to the limit on
            // air transfers.
            mo_air_hint(mo_wire_bytes(m->objects, picked, count, false), s.dest == 0, msg, sizeof msg, &too_big);
        }
        y += wrapped(msg, x, y, w, VS_BODY, !call_ok || too_big ? th()->tone_bad : th()->text, true) + 4;
        if (rest > 0) {
            char more[80];
            std::snprintf(more, sizeof more, "%d more ticked: they wait for the next send.", rest);
            y += wrapped(more, x, y, w, VS_BODY, th()->tone_warn, true) + 4;
        }
        if (s.dest == 0 && count > 0)
            wrapped("A broadcast is not acknowledged: a station that missed it gets the objects when you send them again.",
                    x, y, w, VS_SMALL, th()->text_dim, true);
        const bool on = linked(cs);
        const char *go = attach ? "Attach" : "Send";
        const float gw = std::max(90.0f, float(vui_button_w(go))), cw = std::max(90.0f, float(vui_button_w("Cancel")));
        const float by = b.y + b.height - rh - 8;
        // Attaching needs only a ticked object, as nothing is transmitted yet; sending also needs
        // a valid destination, an acceptable size and a link.
        const bool enabled = attach ? count > 0 : count > 0 && call_ok && !too_big && on;
        if (!attach && count > 0 && !on)
            vs_text_r("Not connected to a station.", int(x), int(by + 4), VS_BODY, rgb(th()->tone_bad));
        const bool pressed = vui_button_enabled(MO_ID_SEND_OK, {b.x + b.width - 12 - cw - 6 - gw, by, gw, rh}, go, enabled);
        const bool cancel = vui_button(MO_ID_SEND_CANCEL, {b.x + b.width - 12 - cw, by, cw, rh}, "Cancel");
        vui_modal_end();
        // The button results are kept and acted on after vui_modal_end, so the dialog is fully
        // drawn and closed off before an action runs.
        if (pressed) {
            if (attach) {
                // The compose page is asked for only if something was attached.
                if (act_attach_map_objects(cs, picked, count) > 0) nav_ask(cs, "messages:compose");
            } else {
                act_send_map_objects(cs, picked, count, one ? s.dest_call : "0CQCQCQ", false);
            }
            // Closes whatever the action returned; ticks are built again at the next opening.
            s.send_open = 0;
        }
        if (cancel) s.send_open = 0;
    }
    if (s.wd_open) {
        const int i = index_of(m, s.wd_id);
        // The object was removed while the question was open, so there is nothing left to ask
        // about.
        if (i < 0) {
            s.wd_open = 0;
            return;
        }
        const cs_map_object &o = m->objects[i];
        const float sw = float(GetScreenWidth());
        // 436 is the 420 width plus 16 of margin; a 400 pixel screen gives 384.
        const Rectangle b = vui_modal_begin(MO_ID_WD, sw < 436 ? sw - 16 : 420, 210, "Withdraw from the air", &s.wd_open);
        char text[500];
        std::snprintf(text, sizeof text,
                      "Withdraw \"%s\"? A kill goes to %s, and their maps drop it. A station that misses the kill keeps "
                      "the object until it hears another. It stays on your map, marked withdrawn, until you delete it; "
                      "Send again puts it back.",
                      o.label, mo_dst_words(o.sent_to));
        wrapped(text, b.x + 12, b.y + 8, b.width - 24, VS_BODY, th()->text, true);
        const float rh = row_h(), by = b.y + b.height - rh - 8;
        const float ww = std::max(90.0f, float(vui_button_w("Withdraw"))), cw = std::max(90.0f, float(vui_button_w("Cancel")));
        const bool go = vui_button_enabled(MO_ID_WD_OK, {b.x + b.width - 12 - cw - 6 - ww, by, ww, rh}, "Withdraw", linked(cs));
        const bool cancel = vui_button(MO_ID_WD_CANCEL, {b.x + b.width - 12 - cw, by, cw, rh}, "Cancel");
        vui_modal_end();
        if (go) {
            const int one[1] = {i};
            // The kill follows the object to the address it was last sent to, or to everyone if
            // none is recorded. The final true makes it a withdrawal, where the send dialog passes
            // false.
            act_send_map_objects(cs, one, 1, o.sent_to[0] ? o.sent_to : "0CQCQCQ", true);
            s.wd_open = 0;
        }
        if (cancel) s.wd_open = 0;
    }
}

// Gives null instead of throwing when memory runs out, so the caller has to check before st is
// used.
map_objects_part *map_objects_make() { return new (std::nothrow) map_objects_part(); }

// A null part is fine, as deleting null does nothing.
void map_objects_free(map_objects_part *part) { delete part; }
