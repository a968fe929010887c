// The World Map's tools, selection, moving and measuring.
#include "client/windows/map_tools.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "client/actions/act_position.h"
#include "client/core/client_state.h"
#include "client/core/geo.h"
#include "client/map/map_colors.h"
#include "client/map/vui_map.h"
#include "client/models/emergency_model.h"
#include "client/models/emergency_view.h"
#include "client/models/inet_model.h"
#include "client/models/map_objects_model.h"
#include "client/models/net_model.h"
#include "client/models/stations_model.h"
#include "client/rl/vcr.h"
#include "client/toolkit/icons.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_shade.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui.h"
#include "client/toolkit/vui_toast.h"
#include "client/windows/map_markers.h"
#include "client/windows/map_panel.h"
#include "client/windows/map_search.h"
#include "client/windows/map_shapes.h"
#include "client/windows/map_window.h"

namespace {

constexpr int MT_DRAFT_MAX = MAP_OBJECT_PTS_MAX;
constexpr float MT_CLICK_SLOP2 = 25;  // a click is released within 5 px of its press
constexpr double MT_HIT_PX = 6;

}  // namespace

// This file's part of the map window's record.
struct map_tools_part {
    int tool = MAP_TOOL_SELECT;
    // Only the first draft_n entries count. Clearing a draft resets the count and leaves the
    // numbers in place, and tool_commit_draft relies on that when it reads them after the clear.
    double draft_lat[MT_DRAFT_MAX] = {}, draft_lon[MT_DRAFT_MAX] = {};
    int draft_n = 0;
    // Each kind of click has its own press point and pending flag, so a press begun for one use
    // cannot be finished as a click of another.
    Vector2 draft_press = {}, selclick_press = {}, meas_press = {};
    bool draft_pressing = false, selclick_pressing = false, meas_pressing = false;
    int meas_n = 0;
    double meas_lat[2] = {}, meas_lon[2] = {};
    // An index of -1 means no move is running. The id is kept beside the index so that a list that
    // changes during the drag is noticed.
    int move_idx = -1;
    int64_t move_id = 0;
    Vector2 move_press = {};
    bool move_latched = false;
    // The pointer's last position on the map; the object is shifted by the difference from it and
    // not placed at the pointer, so it keeps its offset from where it was grabbed.
    double move_last_lat = 0, move_last_lon = 0;
    // A full copy from before the move, which Escape writes back.
    cs_map_object move_orig;
    // The selected emergency is held by sequence number and checksum because its index and its
    // marker's index can change between frames; a sequence of -1 means none.
    int sel_inc_seq = -1, sel_inc_crc = 0;
    bool right_used = false;  // this frame's right-click finished a draft
};

namespace {

struct mt_tool_button {
    icon_drawer icon;
    const char *label, *tip;
};
// The order must follow map_tool, because map_tools_bar uses the row number as the tool's value.
// The datum tool has no row and so no button here.
const mt_tool_button k_mt_tools[] = {
    {icon_tool_select, "Select", "Pan / click markers (Esc always returns here)"},
    {icon_tool_object, "Object", "Drop a named point object (click the map)"},
    {icon_tool_line, "Line", "Polyline: click vertices; Enter or right-click finishes, Backspace undoes, Esc cancels"},
    {icon_tool_area, "Area", "Polygon: click vertices (auto-closes); Enter or right-click finishes"},
    {icon_tool_circle, "Circle", "Click the center, then click again to set the radius"},
    {icon_tool_vector, "Vector", "Bearing line: click the origin, then click along the bearing"},
};
// This checks the number of rows, not their order.
static_assert(sizeof k_mt_tools / sizeof k_mt_tools[0] == MAP_BAR_TOOLS);

const char *mt_owner(const client_state *cs) { return cs->station_callsign; }

bool mt_shift_held() { return IsKeyDown(KEY_LEFT_SHIFT) || IsKeyDown(KEY_RIGHT_SHIFT); }

// Scales the alpha alone, in whole numbers: an alpha of 128 with factor 112 gives 128 * 112 / 255
// = 56.
Color mt_scaled(Color c, int factor) {
    c.a = (unsigned char)(c.a * factor / 255);
    return c;
}

// A pending press of button 0 over the map becomes a click when it is released over the map
// within 5 px; a release anywhere else cancels it.
bool mt_take_click(bool *pressing, Vector2 *press, bool over, bool may_press) {
    const Vector2 m = vin_pos();
    if (over && may_press && vin_pressed(0)) {
        *pressing = true;
        *press = m;
    }
    // The press stays pending over as many frames as the button is held. The release is tested
    // after the press is stored, so both in one frame still make a click.
    if (!*pressing || !vin_released(0)) return false;
    *pressing = false;
    // Squared distances avoid a root. A shift of 3 and 4 px gives exactly 25 and is no longer a
    // click, the same limit at which mt_move_step starts a drag.
    const float dx = m.x - press->x, dy = m.y - press->y;
    return over && dx * dx + dy * dy < MT_CLICK_SLOP2;
}

void mt_draft_clear(map_window *mw) { mw->tools->draft_n = 0; }

// The index alone says whether a move runs; the stored id and copy may stay behind, since
// mt_start_move overwrites them.
void mt_end_move(map_window *mw) {
    map_tools_part &tl = *mw->tools;
    tl.move_idx = -1;
    tl.move_latched = false;
}

// The index must be valid. Nothing moves yet: mt_move_step waits until the pointer has gone 5 px
// from this press.
void mt_start_move(map_window *mw, const cs_map_objects *m, int index, const map_tools_frame &f) {
    map_tools_part &tl = *mw->tools;
    tl.move_idx = index;
    tl.move_id = m->objects[index].id;
    tl.move_orig = m->objects[index];
    tl.move_press = vin_pos();
    tl.move_latched = false;
    tl.move_last_lat = f.lat;
    tl.move_last_lon = f.lon;
}

// Brings a longitude or a difference of longitudes into -180 to 180. A pointer going from 179 to
// -179 gives -358, which becomes the short step of 2 degrees.
double mt_wrap_lon(double lon) {
    while (lon > 180) lon -= 360;
    while (lon < -180) lon += 360;
    return lon;
}

// One frame of a move: it ends without a change if the object is gone, is undone by Escape,
// follows the pointer while the button is down, and is finished on release.
void mt_move_step(map_window *mw, client_state *cs, const map_tools_frame &f) {
    map_tools_part &tl = *mw->tools;
    cs_map_objects *m = cs->map_objects;
    // The list can shrink or be reordered while the button is held, so the index must be in range
    // and still lead to the same id before the object is written.
    if (!m || tl.move_idx < 0 || tl.move_idx >= m->count || m->objects[tl.move_idx].id != tl.move_id) {
        mt_end_move(mw);
        return;
    }
    cs_map_object &o = m->objects[tl.move_idx];
    if (IsKeyPressed(KEY_ESCAPE)) {
        o = tl.move_orig;
        map_objects_touch(m, tl.move_idx);
        // The time is written back after the touch, so the old value stands whatever the touch
        // does to it.
        o.updated_ms = tl.move_orig.updated_ms;
        mt_end_move(mw);
        return;
    }
    if (vin_down(0)) {
        const Vector2 p = vin_pos();
        const float dx = p.x - tl.move_press.x, dy = p.y - tl.move_press.y;
        // Once latched the move stays latched, so coming back near the press point still moves the
        // object.
        if (dx * dx + dy * dy >= MT_CLICK_SLOP2) tl.move_latched = true;
        if (tl.move_latched && f.over) {
            // The step is wrapped as well as the result; otherwise crossing the date line would
            // count as nearly a full turn.
            const double dlat = f.lat - tl.move_last_lat, dlon = mt_wrap_lon(f.lon - tl.move_last_lon);
            // Latitude stops at the poles while longitude wraps: 89.5 moved by 1 becomes 90, and
            // 179.5 moved by 1 becomes -179.5.
            o.lat = std::clamp(o.lat + dlat, -90.0, 90.0);
            o.lon = mt_wrap_lon(o.lon + dlon);
            // The vertices take the same step as the object's own position, so a line or an area
            // keeps its shape around it.
            for (int k = 0; k < o.point_count && k < MAP_OBJECT_PTS_MAX; k++) {
                o.pts[k][0] = std::clamp(o.pts[k][0] + dlat, -90.0, 90.0);
                o.pts[k][1] = mt_wrap_lon(o.pts[k][1] + dlon);
            }
        }
        // This also runs before the latch, so the first few pixels are dropped and the object does
        // not jump when the drag begins. Off the map the last position is kept, and the object
        // catches up when the pointer returns.
        if (f.over) {
            tl.move_last_lat = f.lat;
            tl.move_last_lon = f.lon;
        }
        return;
    }
    // A press that never latched skips map_objects_move_done, so a plain click on the selected
    // object does not report a move.
    if (tl.move_latched && map_objects_move_done(m, tl.move_idx))
        vui_toast_push_nav(0,
                           "Moved. It now reads \"changed\": others keep the old position until you send it "
                           "(Objects, Send...).",
                           "map:objects");
    mt_end_move(mw);
}

// What a click on a marker selects, by the marker's kind.
void mt_select_marker(map_window *mw, client_state *cs, const map_tools_frame &f) {
    map_tools_part &tl = *mw->tools;
    // The caller has checked that the clicked index lies within the marker list. One word carries
    // both the marker's kind and its index in that kind's model.
    const int32_t word = f.markers->m[f.clicked].kind;
    const int kind = map_marker_kind_of(word), index = map_marker_index_of(word);
    if (kind == MAP_MK_EMERGENCY) {
        if (cs->emergency && index < cs->emergency->incident_count) {
            tl.sel_inc_seq = cs->emergency->incidents[index].seq;
            tl.sel_inc_crc = cs->emergency->incidents[index].crc16;
            ev_select(cs->emergency, tl.sel_inc_seq, tl.sel_inc_crc);
        }
        return;
    }
    // Choosing any other kind of marker drops the remembered emergency, so map_tools_before_map
    // stops pointing the view at it.
    tl.sel_inc_seq = -1;
    if (kind == MAP_MK_WEATHER && cs->inet && size_t(index) < cs->inet->data.size()) {
        // The marker leads to a data row, and the row's source id is looked up to find the source;
        // an id that is not found leaves the selection as it was.
        const int src = inet_source_find(cs->inet, cs->inet->data[size_t(index)].source_id);
        if (src >= 0) cs->inet->source_selected = src;
    } else if (kind == MAP_MK_STATION && cs->stations && index < cs->stations->count) {
        const char *call = cs->stations->rows[index].callsign;
        // Asked again unless this station's track is loaded or on its way (an ask that failed left
        // it empty).
        const cs_aprs_track &t = cs->stations->aprs_track;
        if (call[0] && (std::strcmp(call, t.callsign) != 0 || (!t.waiting && t.count == 0))) act_get_aprs_track(cs, call);
    } else if (kind == MAP_MK_OBJECT && cs->map_objects && index < cs->map_objects->count) {
        // Read before the selection is overwritten: the first click on an object selects it, and a
        // click on the one already selected begins a move.
        const bool again = cs->map_objects->selected == index;
        cs->map_objects->selected = index;
        if (again) mt_start_move(mw, cs->map_objects, index, f);
    } else if (kind == MAP_MK_SHARED && cs->net_objects && index < cs->net_objects->count) {
        cs->net_objects->selected = index;
    }
}

void mt_select_at(map_window *mw, client_state *cs, const map_tools_frame &f) {
    // A shape hit implies that its model exists, so the two branches below need no null check.
    // With no shape close enough the click goes to the map packs.
    const map_shape_hit hit = map_hit_shape(cs, f.view, f.map, vin_pos(), f.layers, f.group);
    if (hit.kind == MAP_MK_OBJECT) cs->map_objects->selected = hit.index;
    else if (hit.kind == MAP_MK_SHARED) cs->net_objects->selected = hit.index;
    else map_panel_pick_pack(mw, f.lat, f.lon);
}

void mt_tool_keys(map_window *mw, client_state *cs, const map_tools_frame &f) {
    map_tools_part &tl = *mw->tools;
    // Enter belongs to a text field while one has the focus; a right-click over the map finishes
    // the draft in either case.
    const bool finish_key = !vui_focus() && (vin_key_pressed(KEY_ENTER) || vin_key_pressed(KEY_KP_ENTER));
    if (finish_key || (f.over && vin_pressed(1))) {
        // Set for any right-click over the map with a drawing tool, even when the draft had too
        // few points to become an object.
        tl.right_used = !finish_key;
        // The tool goes back to Select only if an object was made. With too few points, or with a
        // circle's or vector's first point, the draft is dropped and the tool stays.
        if (tool_commit_draft(mw, cs) >= 0) tl.tool = MAP_TOOL_SELECT;
        return;
    }
    if (vui_focus()) return;
    if (vin_key_pressed(KEY_BACKSPACE) && tl.draft_n > 0) tl.draft_n--;
    if (IsKeyPressed(KEY_ESCAPE)) {
        // Escape works in two steps: the first press drops the draft, the next one leaves the
        // tool.
        if (tl.draft_n > 0) mt_draft_clear(mw);
        else tl.tool = MAP_TOOL_SELECT;
    }
}

void mt_measure_input(map_window *mw, const map_tools_frame &f) {
    map_tools_part &tl = *mw->tools;
    if (mt_shift_held()) {
        if (mt_take_click(&tl.meas_pressing, &tl.meas_press, f.over, true)) {
            // The second point is set only while exactly one exists; otherwise a new measure
            // begins. Successive clicks thus take the count from 0 to 1, to 2, and back to 1.
            const int k = tl.meas_n == 1 ? 1 : 0;
            tl.meas_lat[k] = f.lat;
            tl.meas_lon[k] = f.lon;
            tl.meas_n = k + 1;
        }
    } else {
        // Letting go of Shift before the button cancels the pending measuring click.
        tl.meas_pressing = false;
    }
    if (tl.meas_n > 0 && !vui_focus() && IsKeyPressed(KEY_ESCAPE)) tl.meas_n = 0;
}

// A chip at (x, y) in the draft colour.
void mt_draft_chip(float x, float y, const char *text, Color c) { shape_chip(x, y, text, c); }

}  // namespace

int map_tool_current(map_window *mw) { return mw->tools->tool; }

void map_tool_set(map_window *mw, client_state *cs, int tool) {
    map_tools_part &tl = *mw->tools;
    // Choosing the current tool again changes nothing, so its draft survives; a value outside the
    // enum is ignored.
    if (tool < MAP_TOOL_SELECT || tool > MAP_TOOL_DATUM || tool == tl.tool) return;
    // The commit must come before the tool changes, because it takes the shape from the current
    // tool. The clear that follows covers a null client state.
    if (cs) tool_commit_draft(mw, cs);
    mt_draft_clear(mw);
    tl.tool = tool;
}

int map_draft_count(map_window *mw) { return mw->tools->draft_n; }

bool map_tools_right_used(map_window *mw) { return mw->tools->right_used; }

bool map_tools_want_escape(map_window *mw) {
    map_tools_part &tl = *mw->tools;
    // A draft needs no test of its own, since points exist only while a drawing tool is active.
    return tl.tool != MAP_TOOL_SELECT || tl.meas_n > 0 || tl.move_idx >= 0;
}

// Null outputs are skipped. Only as many points as the returned count are meaningful; the others
// hold zero or values left from an earlier measure.
int map_measure_state(map_window *mw, double *lat1, double *lon1, double *lat2, double *lon2) {
    map_tools_part &tl = *mw->tools;
    if (lat1) *lat1 = tl.meas_lat[0];
    if (lon1) *lon1 = tl.meas_lon[0];
    if (lat2) *lat2 = tl.meas_lat[1];
    if (lon2) *lon2 = tl.meas_lon[1];
    return tl.meas_n;
}

// Replaces any measure in progress; the next Shift+click then fixes the second point.
void map_measure_start(map_window *mw, double lat, double lon) {
    map_tools_part &tl = *mw->tools;
    tl.meas_n = 1;
    tl.meas_lat[0] = lat;
    tl.meas_lon[0] = lon;
}

int tool_commit_draft(map_window *mw, client_state *cs) {
    map_tools_part &tl = *mw->tools;
    // The count is taken before the clear so that every return below leaves an empty draft.
    const int n = tl.draft_n;
    mt_draft_clear(mw);
    const int shape = tl.tool == MAP_TOOL_LINE ? 1 : tl.tool == MAP_TOOL_AREA ? 2 : 0;
    // A line is shape 1 and an area shape 2, so shape + 1 is also the least number of points: 2
    // for a line, 3 for an area. Other tools have shape 0 and are refused here.
    if (!cs || !cs->map_objects || shape == 0 || n < shape + 1) return -1;
    const int i = map_objects_add_shape(cs->map_objects, mt_owner(cs), shape, tl.draft_lat, tl.draft_lon, n, "");
    if (i < 0) return -1;
    cs->map_objects->objects[i].kind = 1;
    cs->map_objects->selected = i;
    return i;
}

int map_tool_click(map_window *mw, client_state *cs, double lat, double lon) {
    map_tools_part &tl = *mw->tools;
    cs_map_objects *m = cs ? cs->map_objects : nullptr;
    if (!m) return -1;
    switch (tl.tool) {
    case MAP_TOOL_OBJECT: {
        const int i = map_objects_add(m, mt_owner(cs), lat, lon, "");
        if (i < 0) return -1;
        m->objects[i].kind = 1;
        // The label is written after the add because it contains the id the new object received.
        // The tool stays active, so several objects can be dropped in a row.
        std::snprintf(m->objects[i].label, sizeof m->objects[i].label, "Object %lld", (long long)m->objects[i].id);
        return i;
    }
    case MAP_TOOL_LINE:
    case MAP_TOOL_AREA:
        if (tl.draft_n < MT_DRAFT_MAX) {
            tl.draft_lat[tl.draft_n] = lat;
            tl.draft_lon[tl.draft_n++] = lon;
        }
        // The click that fills the draft commits it at once, since there is no room for another
        // vertex. The tool stays, and the next click starts a new draft.
        return tl.draft_n == MT_DRAFT_MAX ? tool_commit_draft(mw, cs) : -1;
    case MAP_TOOL_CIRCLE:
    case MAP_TOOL_VECTOR: {
        // The first click only stores the center or origin; the second measures from it and makes
        // the object.
        if (tl.draft_n == 0) {
            tl.draft_lat[0] = lat;
            tl.draft_lon[0] = lon;
            tl.draft_n = 1;
            return -1;
        }
        const double clat = tl.draft_lat[0], clon = tl.draft_lon[0];
        const double km = geo_distance_km(clat, clon, lat, lon);
        int i;
        if (tl.tool == MAP_TOOL_CIRCLE) {
            i = map_objects_add(m, mt_owner(cs), clat, clon, "");
            if (i >= 0) {
                m->objects[i].radius_m = km * 1000;
                std::snprintf(m->objects[i].label, sizeof m->objects[i].label, "Circle %lld",
                              (long long)m->objects[i].id);
            }
        } else {
            // A vector is shape 3 with a single point, so the addresses of the two locals serve as
            // arrays of length 1.
            i = map_objects_add_shape(m, mt_owner(cs), 3, &clat, &clon, 1, "");
            if (i >= 0) {
                m->objects[i].brg = geo_bearing_deg(clat, clon, lat, lon);
                m->objects[i].rng = km;
            }
        }
        if (i >= 0) m->objects[i].kind = 1;
        // The draft and the tool are reset even when the add failed, so the second click ends the
        // tool in either case.
        mt_draft_clear(mw);
        tl.tool = MAP_TOOL_SELECT;
        return i;
    }
    case MAP_TOOL_DATUM: {
        const int i = drop_datum(m, mt_owner(cs), lat, lon);
        tl.tool = MAP_TOOL_SELECT;
        return i;
    }
    default:
        return -1;
    }
}

map_shape_hit map_hit_shape(const client_state *cs, const vui_map_view *v, Rectangle r, Vector2 p, const bool *layers,
                            const char *group) {
    map_shape_hit best;
    // The best distance starts at the limit, so one comparison tests both the reach and the
    // nearest so far. It is strict, so at equal distance the earlier object wins, and own objects
    // come before shared ones.
    best.px = MT_HIT_PX;
    if (layers && layers[MAP_LAYER_POIS] && cs->map_objects)
        for (int i = 0; i < cs->map_objects->count; i++) {
            const cs_map_object &o = cs->map_objects->objects[i];
            if (!map_group_passes(group, o.group)) continue;
            const double d = shape_body_dist(v, r, p, o.shape, o.pts, o.point_count, o.lat, o.lon, o.brg, o.rng);
            if (d < best.px) best = map_shape_hit{MAP_MK_OBJECT, i, d};
        }
    if (layers && layers[MAP_LAYER_NET] && cs->net_objects)
        for (int i = 0; i < cs->net_objects->count; i++) {
            const net_object &o = cs->net_objects->objects[i];
            if (!map_group_passes(group, o.group)) continue;
            const double d = shape_body_dist(v, r, p, o.shape, o.pts, o.point_count, o.lat, o.lon, o.brg, o.rng);
            if (d < best.px) best = map_shape_hit{MAP_MK_SHARED, i, d};
        }
    // With no hit the limit must not be returned as if it were a measured distance.
    if (best.kind < 0) best.px = 1e9;
    return best;
}

void map_tools_before_map(map_window *mw, client_state *cs, const map_tools_frame &f) {
    map_tools_part &tl = *mw->tools;
    // The marker list is searched each frame, as the emergency's marker may have moved to another
    // index since it was chosen.
    if (tl.sel_inc_seq >= 0 && cs->emergency)
        for (int i = 0; i < f.markers->count; i++) {
            const int32_t w = f.markers->m[i].kind;
            if (map_marker_kind_of(w) != MAP_MK_EMERGENCY) continue;
            const int k = map_marker_index_of(w);
            if (k < cs->emergency->incident_count && cs->emergency->incidents[k].seq == tl.sel_inc_seq &&
                cs->emergency->incidents[k].crc16 == tl.sel_inc_crc) {
                f.view->selected = i;
                break;
            }
        }
    const cs_map_objects *m = cs->map_objects;
    if (tl.tool != MAP_TOOL_SELECT || !m || m->selected < 0 || m->selected >= m->count) return;
    if (!vui_mouse_in_scroll(f.map)) return;
    const cs_map_object &o = m->objects[m->selected];
    const Vector2 at = vui_map_project(f.view, f.map, o.lat, o.lon), p = vin_pos();
    const float dx = p.x - at.x, dy = p.y - at.y;
    // The object can be grabbed within 9 px, as 81 is 9 squared. The claim has to come before the
    // map widget runs, or the same drag would be free to pan the map.
    if (dx * dx + dy * dy <= 81) vin_claim_drag();
}

void map_tools_input(map_window *mw, client_state *cs, const map_tools_frame &f) {
    map_tools_part &tl = *mw->tools;
    // Cleared each frame before any return, so the flag describes this frame alone.
    tl.right_used = false;
    // Measuring runs first and with every tool; the branches below then leave clicks made with
    // Shift to it.
    mt_measure_input(mw, f);
    const bool shift = mt_shift_held();
    if (tl.tool != MAP_TOOL_SELECT) {
        mt_tool_keys(mw, cs, f);
        // The keys above may just have ended the tool, so it is tested again. The click is taken
        // before Shift is tested, so a release with Shift held still clears the pending press but
        // adds no point.
        if (tl.tool != MAP_TOOL_SELECT && mt_take_click(&tl.draft_pressing, &tl.draft_press, f.over, !shift) && !shift)
            map_tool_click(mw, cs, f.lat, f.lon);
        return;
    }
    // A press begun with a drawing tool must not become a vertex when a tool is chosen again
    // later.
    tl.draft_pressing = false;
    if (tl.move_idx >= 0) {
        mt_move_step(mw, cs, f);
        return;
    }
    if (shift) {
        tl.selclick_pressing = false;
        return;
    }
    // A marker takes the click before any shape under it, and the pending shape click is dropped
    // so that one click does not select twice.
    if (f.clicked >= 0 && f.markers && f.clicked < f.markers->count) {
        tl.selclick_pressing = false;
        mt_select_marker(mw, cs, f);
        // A move begun by this click gets its first step in the same frame; if the button is
        // already up, it ends here without moving anything.
        if (tl.move_idx >= 0) mt_move_step(mw, cs, f);
        return;
    }
    if (mt_take_click(&tl.selclick_pressing, &tl.selclick_press, f.over, true)) mt_select_at(mw, cs, f);
}

void map_tools_draw_draft(map_window *mw, const map_tools_frame &f) {
    map_tools_part &tl = *mw->tools;
    if (tl.tool == MAP_TOOL_SELECT || tl.draft_n == 0) return;
    const Color base = map_color(MAP_C_DRAFT), d = mt_scaled(base, 208);
    const Vector2 p = vin_pos();
    char chip[40];
    if (tl.tool == MAP_TOOL_LINE || tl.tool == MAP_TOOL_AREA) {
        for (int i = 1; i < tl.draft_n; i++)
            shape_seg(f.view, f.map, tl.draft_lat[i - 1], tl.draft_lon[i - 1], tl.draft_lat[i], tl.draft_lon[i], 2, d);
        const int last = tl.draft_n - 1;
        if (f.over) shape_seg(f.view, f.map, tl.draft_lat[last], tl.draft_lon[last], f.lat, f.lon, 1.5f, mt_scaled(base, 112));
        // The closing edge runs from the pointer, or from the last vertex when the pointer is off
        // the map, back to the first. It needs two vertices, as with one it would only retrace the
        // edge to the pointer.
        if (tl.tool == MAP_TOOL_AREA && tl.draft_n >= 2) {
            const double flat = f.over ? f.lat : tl.draft_lat[last], flon = f.over ? f.lon : tl.draft_lon[last];
            shape_seg(f.view, f.map, flat, flon, tl.draft_lat[0], tl.draft_lon[0], 1, mt_scaled(base, 80));
        }
        for (int i = 0; i < tl.draft_n; i++)
            vcr_DrawCircleV(vui_map_project(f.view, f.map, tl.draft_lat[i], tl.draft_lon[i]), 3, d);
        const Vector2 first = vui_map_project(f.view, f.map, tl.draft_lat[0], tl.draft_lon[0]);
        std::snprintf(chip, sizeof chip, "%d vert%s", tl.draft_n, tl.draft_n == 1 ? "ex" : "ices");
        mt_draft_chip(first.x + 8, first.y - 14, chip, d);
        return;
    }
    // A circle or vector draft has just one fixed point and takes the other from the pointer, so
    // nothing is drawn while that is off the map.
    if (!f.over) return;
    const double km = geo_distance_km(tl.draft_lat[0], tl.draft_lon[0], f.lat, f.lon);
    const Vector2 c = vui_map_project(f.view, f.map, tl.draft_lat[0], tl.draft_lon[0]);
    if (tl.tool == MAP_TOOL_CIRCLE) {
        float rx = 0, ry = 0;
        // The radius is converted to pixels separately across and down, so the preview is an
        // ellipse where the two scales differ.
        vui_map_circle_px(f.view, f.map, tl.draft_lat[0], km * 1000, &rx, &ry);
        vcr_DrawEllipseLines(int(c.x), int(c.y), rx, ry, d);
        std::snprintf(chip, sizeof chip, "r = %.1f km", km);
        mt_draft_chip(c.x + 8, c.y - 14, chip, d);
    } else if (tl.tool == MAP_TOOL_VECTOR) {
        vcr_DrawLineEx(c, p, 2, d);
        // The bearing is padded to three digits: 7.4 degrees reads "007 deg".
        std::snprintf(chip, sizeof chip, "%03.0f deg  %.1f km",
                      geo_bearing_deg(tl.draft_lat[0], tl.draft_lon[0], f.lat, f.lon), km);
        mt_draft_chip(p.x + 8, p.y - 14, chip, d);
    }
}

void map_tools_draw_measure(map_window *mw, const map_tools_frame &f) {
    map_tools_part &tl = *mw->tools;
    if (tl.meas_n == 0) return;
    const Color c = map_color(MAP_C_MEASURE);
    const Vector2 a = vui_map_project(f.view, f.map, tl.meas_lat[0], tl.meas_lon[0]);
    vcr_DrawCircleLinesV(a, 4, c);
    double lat2, lon2;
    // Two fixed points are used as they are; with one, the line follows the pointer, and off the
    // map only the first point's ring remains.
    if (tl.meas_n == 2) {
        lat2 = tl.meas_lat[1];
        lon2 = tl.meas_lon[1];
    } else if (f.over) {
        lat2 = f.lat;
        lon2 = f.lon;
    } else {
        return;
    }
    draw_great_circle(f.view, f.map, tl.meas_lat[0], tl.meas_lon[0], lat2, lon2, c);
    const Vector2 b = vui_map_project(f.view, f.map, lat2, lon2);
    vcr_DrawCircleLinesV(b, 4, c);
    char text[80];
    std::snprintf(text, sizeof text, "%.0f km  %.0f deg%s", geo_distance_km(tl.meas_lat[0], tl.meas_lon[0], lat2, lon2),
                  geo_bearing_deg(tl.meas_lat[0], tl.meas_lon[0], lat2, lon2), tl.meas_n == 2 ? "  (Esc clears)" : "");
    const float tw = float(vs_text_w_r(text, VS_BODY)), th = float(vs_line_h(VS_BODY));
    const float mx = (a.x + b.x) / 2, my = (a.y + b.y) / 2;
    // The text is centered on the midpoint of the two ends on the screen, with its bottom 4 px
    // above it.
    const float x = mx - tw / 2, y = my - th - 4;
    vcr_DrawRectangleRec(Rectangle{x - 3, y - 2, tw + 6, th}, map_color(MAP_C_MEASURE_BG));
    vs_text_r(text, int(x), int(y), VS_BODY, c);
}

float map_tools_banner(map_window *mw, Rectangle room) {
    map_tools_part &tl = *mw->tools;
    if (tl.tool == MAP_TOOL_SELECT) return room.y;
    const bool first = tl.draft_n == 0;
    // Indexed by the tool's value, so a new tool needs an entry at its place. The two null entries
    // are the circle and the vector, whose prompts depend on the first point and are filled in
    // below.
    static const char *const prompts[] = {
        "",
        "click to drop an object",
        "click vertices - Enter/right-click finishes, Backspace undoes",
        "click vertices (auto-closes) - Enter/right-click finishes",
        nullptr,
        nullptr,
        "click to drop a datum (1 NM circle + rings)",
    };
    const char *prompt = prompts[tl.tool];
    if (tl.tool == MAP_TOOL_CIRCLE) prompt = first ? "click the center" : "click to set the radius";
    if (tl.tool == MAP_TOOL_VECTOR) prompt = first ? "click the origin" : "click along the bearing";
    char text[160];
    std::snprintf(text, sizeof text, "Draw:  %s   (Esc cancels)", prompt);
    return map_banner(room, text, 22, 4);
}

map_bar_layout map_bar_arrange(const float *widths, float x, float w, bool finger, float slide) {
    map_bar_layout L;
    // Each total holds its margin and 3 px after each button. Eight buttons of 60 px give 508 for
    // all, 382 for the tools and 126 for the panel pair, so the split layout needs 382 + 126 + 12
    // = 520 px.
    float all = 4, tools = 4, panel = 0;
    for (int b = 0; b < MAP_BAR_BUTTONS; b++) {
        all += widths[b] + 3;
        if (b < MAP_BAR_TOOLS) tools += widths[b] + 3;
        else panel += widths[b] + 3;
    }
    auto place = [&L](int b, float at) {
        L.x[b] = at;
        L.shown[b] = true;
        L.order[L.n++] = b;
    };
    if (finger && all > w) {
        L.strip = true;
        // The offset stops where the last button comes into view: 508 px of buttons on a bar of
        // 400 can slide by at most 108.
        L.slide = std::clamp(slide, 0.0f, all - w);
        float at = x + 4 - L.slide;
        for (int b = 0; b < MAP_BAR_BUTTONS; b++) {
            // Buttons wholly outside the bar are left out, but the position still advances past
            // them so that the rest keep their places.
            if (at < x + w && at + widths[b] > x) place(b, at);
            at += widths[b] + 3;
        }
    } else if (w >= tools + panel + 12) {
        float at = x + 4;
        for (int b = 0; b < MAP_BAR_BUTTONS; b++) {
            // The panel pair is set back from the right end; the 3 px added undo the gap counted
            // after the last button. At 600 px wide with 60 px buttons it starts at 473 and ends
            // at 596, 4 px before the end.
            if (b == MAP_BAR_TOOLS) at = x + w - 4 - panel + 3;
            place(b, at);
            at += widths[b] + 3;
        }
    } else {
        static const int k_narrow[MAP_BAR_BUTTONS] = {6, 7, 0, 1, 2, 3, 4, 5};
        float at = x + 4;
        for (int b : k_narrow) {
            // The first button that does not fit ends the row, even if a later one is narrower.
            // With 60 px buttons on 400 px, the two panel buttons and four tools fit, the last
            // ending at 379.
            if (at + widths[b] > x + w - 4) break;
            place(b, at);
            at += widths[b] + 3;
        }
    }
    return L;
}

float map_tool_button_w(int t) {
    // The 29 px are the 23 before the label (4 of margin, 16 of icon, 3 of gap) and 6 after it. A
    // number that is no tool button gives 0.
    return t >= 0 && t < MAP_BAR_TOOLS ? float(vs_text_w_r(k_mt_tools[t].label, VS_SMALL) + 29) : 0;
}

const char *map_tools_bar(map_window *mw, client_state *cs, Rectangle bar, const map_bar_layout &layout) {
    map_tools_part &tl = *mw->tools;
    const vs_theme *th = vs_theme_cur();
    const Vector2 m = vin_pos();
    const char *tip = nullptr;
    for (int t = 0; t < MAP_BAR_TOOLS; t++) {
        if (!layout.shown[t]) continue;
        // The width comes from the same function the layout's widths are expected to use; if the
        // two differed, buttons would overlap or leave gaps.
        const Rectangle br{layout.x[t], bar.y + 2, map_tool_button_w(t), bar.height - 5};
        vcr_DrawRectangleRec(br, vs_rgb(th->face));
        if (t == tl.tool) vs_draw_sunken_bevel(br);
        else vs_draw_raised_bevel(br);
        k_mt_tools[t].icon(Rectangle{br.x + 4, br.y + (br.height - 16) / 2, 16, 16});
        vs_text_r(k_mt_tools[t].label, int(br.x + 23), int(br.y + (br.height - float(vs_line_h(VS_SMALL))) / 2),
                  VS_SMALL, vs_rgb(th->text));
        // The test against the bar matters for the sliding strip, where a button can reach past
        // the bar's end and its hidden part must not respond.
        if (CheckCollisionPointRec(m, br) && CheckCollisionPointRec(m, bar) && vui_mouse_in_scroll(br)) {
            // Handled after this button is drawn, so its sunken look appears in the next frame.
            // Changing the tool also commits a finished draft.
            if (vin_pressed(0)) map_tool_set(mw, cs, t);
            if (!vin_is_touch()) tip = k_mt_tools[t].tip;
        }
    }
    return tip;
}

// Gives null when memory runs out instead of throwing, so the caller has to test the result.
map_tools_part *map_tools_make() { return new (std::nothrow) map_tools_part(); }

// Deleted here because the record's full type is known only in this file; null is accepted.
void map_tools_free(map_tools_part *part) { delete part; }
