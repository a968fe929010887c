// The World Map window: layers, first view, requests from other windows, markers and notes.
#include "client/windows/map_window.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "client/actions/act_position.h"
#include "client/core/client_platform.h"
#include "client/desktop/vdesktop.h"
#include "client/core/client_state.h"
#include "client/core/geo.h"
#include "client/map/map_colors.h"
#include "client/map/map_layer_packs.h"
#include "client/repository/map_packs.h"
#include "client/map/map_proj.h"
#include "client/map/vui_map.h"
#include "client/models/emergency_model.h"
#include "client/models/map_objects_model.h"
#include "client/models/nav_model.h"
#include "client/models/net_model.h"
#include "client/models/stations_model.h"
#include "client/rl/vcr.h"
#include "client/toolkit/icons.h"
#include "client/windows/map_markers.h"
#include "client/windows/map_menu.h"
#include "client/windows/map_objects_tab.h"
#include "client/windows/map_panel.h"
#include "client/windows/map_shapes.h"
#include "client/windows/map_tools.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_clip.h"
#include "client/toolkit/vs_shade.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui.h"
#include "client/toolkit/vui_form.h"
#include "client/toolkit/vui_list.h"
#include "client/toolkit/vui_popup.h"
#include "client/toolkit/vui_toast.h"
#include "client/toolkit/vui_widgets.h"
#include "common/maidenhead.h"
#include "common/text.h"
#include "common/platform.h"

namespace {

// The ids count up one by one from MW_ID_BASE: the map is base + 1, the "+" button base + 2.
// MW_ID_MAP also names the kept picture in draw_overlays and is cast to int32_t there, so the base
// has to stay within that type's positive range.
enum : vui_widget_id {
    MW_ID_BASE = 0x4d570000,
    MW_ID_MAP = MW_ID_BASE + 1,
    MW_ID_ZOOM_IN,
    MW_ID_ZOOM_OUT,
    MW_ID_FIT,
    MW_ID_THEME,
    MW_ID_NOTE,
    MW_ID_PANEL_OBJECTS,
    MW_ID_PANEL_MAPS,
    MW_ID_LINK_TREE,
    MW_ID_GROUP,
    MW_ID_UNSENT,
};

// Capacity of the positions the first view is fitted to. The own position takes the first slot
// when it is known, which leaves 255 for stations; gather_positions ignores the rows beyond that.
constexpr int MW_POINTS = 256;

// Indexed by the MAP_LAYER_ constants, so the order here must follow theirs. map_layers_load looks
// keys up in this table while map_layers_save spells them out in its format string: the two must
// agree, and a key may hold lower-case letters only, because the load scans for [a-z].
const char *const k_layer_keys[MAP_LAYERS] = {"stations", "pois",  "weather", "cities",    "legend",   "net",
                                              "links",    "linkpanel", "packs", "grid", "daycolors", "hintdone"};
// Same order as the keys above: the link tree, the grid, the day colours and the "hint seen" flag
// start off, the rest on. A key missing from the layers file keeps the value given here.
const bool k_layer_defaults[MAP_LAYERS] = {true, true, true, true, true, true, true, false, true, false, false, false};

// Besides real map layers, `on` holds two remembered settings, the day colours and whether the
// zoom hint is done, so they share the same file. `loaded` stays false until the first frame that
// draws the window has read that file.
struct mw_layers {
    bool on[MAP_LAYERS] = {};
    bool loaded = false;
};

// A row of the sidebar: a layer switch, a separator or an action.
struct mw_side_row {
    icon_drawer icon;
    int layer;  // -1: none
    const char *tip;
    int kind;   // 0 switch, -1 separator, 1 datum tool, 2 centre on me, 3 fit every object, 4 beacon
};

// Rows stand on the screen in this order. map_sidebar_layout makes one place per entry and
// draw_layer_sidebar reads entry i for place i, so both follow a change here; the static_assert in
// the layout bounds the number of entries.
const mw_side_row k_side_rows[] = {
    {icon_layer_stations, MAP_LAYER_STATIONS, "Layer: heard stations", 0},
    {icon_layer_pois, MAP_LAYER_POIS, "Layer: my map objects (points, shapes)", 0},
    {icon_layer_net, MAP_LAYER_NET, "Layer: shared objects heard from others", 0},
    {icon_layer_links, MAP_LAYER_LINKS, "Layer: who-hears-whom links (HELLO adverts + inferred)", 0},
    {icon_panel_links, MAP_LAYER_LINKPANEL, "Panel: link tree (who hears whom, per station)", 0},
    {icon_layer_weather, MAP_LAYER_WEATHER, "Layer: weather observations", 0},
    {icon_layer_cities, MAP_LAYER_CITIES, "Layer: city names", 0},
    {icon_layer_packs, MAP_LAYER_PACKS, "Layer: map packs (streets, water, sea marks; get them in the Maps panel)", 0},
    {icon_layer_grid, MAP_LAYER_GRID, "Layer: Maidenhead grid (fields; squares and subsquares as you zoom in)", 0},
    {icon_layer_legend, MAP_LAYER_LEGEND, "Layer: color legend", 0},
    {nullptr, -1, nullptr, -1},
    {icon_act_datum, -1, "Drop a datum: click the map (1 NM circle + rings)", 1},
    {icon_act_center, -1, "Center the map on my position", 2},
    {icon_act_fit, -1, "Zoom to fit every tactical object", 3},
    {icon_tool_beacon, -1, "Beacon my position now (one APRS report)", 4},
};

// The link tree at the right of the map: who hears whom, per reporter; a report clicked centres
// the map on its subject.
struct mw_link_tree {
    // `st.expanded` is pointed at the array below, and the rows built each frame point into
    // `labels`. The struct therefore has to stay where it is once draw_links_panel has set it up;
    // copying it would leave pointers into the old one.
    vui_tree_state st = {};
    uint8_t expanded[512] = {};
    bool inited = false;
    map_link_node nodes[512];
    char labels[512][MAP_LINK_LABEL_BYTES];
    vui_tree_row rows[512];
};

}  // namespace

// This file's part of the window's record.
struct map_main_part {
    mw_layers layers;
    vui_map_view map;
    map_marker_list markers;
    // While false, map_window_draw keeps refitting the view as positions arrive or the map changes
    // size. It turns true as soon as the view is moved by the user or by a request, and from then
    // on the view is left alone.
    bool view_touched = false;
    bool view_restored = false;  // the view the nav model kept was taken
    bool fv_have = false;
    // The first_view_sig value the present automatic view was made from; it means something only
    // once `fv_have` is true.
    uint32_t fv_sig = 0;
    // The three requests are set by a click in the sidebar, which is drawn before the map's
    // rectangle is known. map_window_draw serves and clears them later in the same frame, once the
    // layout is done.
    bool center_me_request = false;
    bool fit_request = false;
    bool beacon_request = false;
    char group_filter[24] = {};  // the group shown; empty: every group
    vui_dropdown_state grp_dd = {};
    // This box, like the note, zoom and colours boxes, records where a control was last drawn over
    // the map. The map widget runs before they are drawn, so it is given the boxes of the frame
    // before as areas to keep out of.
    Rectangle unsent_box = {};
    Rectangle unsent_button = {};  // its "Review and send..."
    // Both -1 when none is selected. The pair identifies the incident itself, since its marker's
    // index can differ from one frame's marker list to the next.
    int sel_inc_seq = -1, sel_inc_crc = -1;  // the heard emergency selected on the map
    // 0 while no note is shown in this frame; the legend and the "not sent" box test for that
    // before they make room above it.
    float note_top = 0;
    Rectangle note_box = {};
    Rectangle zoom_box = {};
    Rectangle theme_box = {};  // the colours switch, under the zoom buttons
    // -1 until the first frame has ended, so that frame records the panel's state without writing
    // the layers file.
    int saved = -1;               // the side panel's state last written to the layers file
    bool pick_pressed = false;    // a press on the map while a pick is pending, at pick_press
    Vector2 pick_press = {};
    double lats[MW_POINTS] = {}, lons[MW_POINTS] = {};
    int points = 0;
    mw_link_tree ltree;
    const char *bar_tip = nullptr;  // the tip of the tool bar button under the pointer, drawn at the frame's end
    Vector2 bar_tip_at = {};
    float slide_x = 0;  // the tool bar strip's sideways offset with the finger metrics
};

namespace {

const vs_theme *th() { return vs_theme_cur(); }
Color rgb(uint32_t c) { return vs_rgb(c); }
float row_h() { return float(vs_metrics()->control_h); }

std::string layers_path() { return std::string(client_data_dir()) + "/map_layers.txt"; }

// The station's own position: its latitude and longitude, else its grid's centre unless that is
// the placeholder grid.
bool own_position(const client_state *cs, double *lat, double *lon) {
    // A set position that equals the placeholder place counts as not set, and the grid below gets
    // its turn.
    if (cs->own_position_set && !geo_placeholder_place(cs->own_lat, cs->own_lon)) {
        *lat = cs->own_lat;
        *lon = cs->own_lon;
        return true;
    }
    if (cs->station_grid[0] && !grid_is_placeholder(cs->station_grid) &&
        geo_grid_to_latlon(cs->station_grid, lat, lon) == 1)
        return true;
    // On false the outputs hold nothing usable, so callers must test the result first, as
    // map_window_draw does when it puts 0 for the reference point.
    return false;
}

// A reported position wins over the grid, which is decoded only without one. The placeholder test
// comes last so that it covers both sources; the outputs may therefore have been written even when
// the result is false.
bool station_position(const cs_station_row &r, double *lat, double *lon) {
    if (r.has_position) {
        *lat = r.lat;
        *lon = r.lon;
    } else if (!r.grid[0] || geo_grid_to_latlon(r.grid, lat, lon) != 1) {
        return false;
    }
    return !geo_placeholder_place(*lat, *lon);
}

// Rebuilt each frame, own position first. Stations count only while their layer is on, so
// switching that layer can change the automatic first view, and `points` at 0 is what makes
// notes() ask for a position.
void gather_positions(map_window *mw, const client_state *cs) {
    map_main_part &mr = *mw->main;
    mr.points = 0;
    double lat, lon;
    if (own_position(cs, &lat, &lon)) {
        mr.lats[mr.points] = lat;
        mr.lons[mr.points++] = lon;
    }
    if (!mr.layers.on[MAP_LAYER_STATIONS] || !cs->stations) return;
    for (int i = 0; i < cs->stations->count && mr.points < MW_POINTS; i++)
        if (station_position(cs->stations->rows[i], &lat, &lon)) {
            mr.lats[mr.points] = lat;
            mr.lons[mr.points++] = lon;
        }
}

// Mixes a whole int per step with the FNV prime, where the standard FNV-1a goes byte by byte, so
// the results compare only with others made here. The unsigned arithmetic wraps, which is defined.
uint32_t fnv_step(uint32_t h, int v) { return (h ^ uint32_t(v)) * 16777619u; }

// Positions enter as whole hundredths of a degree, cut off: 48.137 gives 4813, and so does 48.131.
// A station drifting within such a step does not make the untouched view jump, while another
// station, another count or a resized map does.
uint32_t first_view_sig(map_window *mw, Rectangle map) {
    map_main_part &mr = *mw->main;
    uint32_t h = 2166136261u ^ uint32_t(mr.points);
    for (int i = 0; i < mr.points; i++) {
        h = fnv_step(h, int(mr.lats[i] * 100));
        h = fnv_step(h, int(mr.lons[i] * 100));
    }
    h = fnv_step(h, int(map.width));
    return fnv_step(h, int(map.height));
}

// Leaves `view_touched` alone, so the automatic view goes on following new positions. The Fit
// button, which uses this too, calls touch_view afterwards to pin the result.
void take_first_view(map_window *mw, Rectangle map) {
    map_main_part &mr = *mw->main;
    map_first_view_rec fv;
    map_first_view(&fv, mr.lats, mr.lons, mr.points, map.width, map.height);
    mr.map.clat = fv.clat;
    mr.map.clon = fv.clon;
    mr.map.zoom = fv.zoom;
}

void dismiss_hint(map_window *mw) {
    map_main_part &mr = *mw->main;
    // The early return matters because touch_view runs on each frame of a drag: the layers file is
    // written for the first one and not again.
    if (mr.layers.on[MAP_LAYER_HINTDONE]) return;
    mr.layers.on[MAP_LAYER_HINTDONE] = true;
    map_layers_save(mw);
}

void touch_view(map_window *mw) {
    map_main_part &mr = *mw->main;
    mr.view_touched = true;
    dismiss_hint(mw);
}

// Runs before the layout, so it has only the window's whole rectangle to derive a zoom from, and
// before the first load of the layers file. It must come after restore_view, or the kept view
// would overwrite the point asked for.
void serve_requests(map_window *mw, client_state *cs, Rectangle whole) {
    map_main_part &mr = *mw->main;
    if (!cs->nav) return;
    if (std::strcmp(cs->nav->focus.window, "map") == 0) {
        if (std::strcmp(cs->nav->focus.detail, "objects") == 0) map_panel_show(mw, 0);
        else if (std::strcmp(cs->nav->focus.detail, "maps") == 0) map_panel_show(mw, 1);
        // Taken even when the detail named neither tab, so an unknown detail is dropped instead of
        // being looked at again in later frames.
        nav_model_focus_taken(cs->nav);
    }
    cs_map_point &p = cs->nav->map_point;
    // A token of 0 means nothing was asked. A token equal to `taken` was served before, so one
    // request moves the map once and the user can then drag away from it.
    if (p.token == 0 || p.token == p.taken) return;
    p.taken = p.token;
    mr.view_touched = true;
    mr.map.clat = p.lat;
    mr.map.clon = p.lon;
    // The zoom is in pixels per degree, and a degree of latitude is taken as 110.574 km. A span of
    // 50 km in a window 800 px high is 0.452 degrees, giving a zoom of about 1769. Without a span
    // the zoom is only raised, to show at most 90 degrees of longitude: 1200 px wide gives 13.3.
    if (p.span_km > 0) mr.map.zoom = whole.height / (p.span_km / 110.574);
    else if (mr.map.zoom < whole.width / 360.0 * 4) mr.map.zoom = whole.width / 360.0 * 4;
    // Cleared so that a later request that sets no span does not inherit this one.
    p.span_km = 0;
    // The incident is moved over and wiped from the request. Its marker does not exist yet at this
    // point of the frame; select_heard_emergency finds it once the markers are built.
    if (p.incident[0] >= 0) {
        mr.sel_inc_seq = p.incident[0];
        mr.sel_inc_crc = p.incident[1];
        p.incident[0] = p.incident[1] = -1;
    }
}

// The marker of the heard emergency asked for, when it is on the map this frame.
void select_heard_emergency(map_window *mw, const client_state *cs, int markers) {
    map_main_part &mr = *mw->main;
    // Runs after build_markers in each frame, because `selected` is an index into a list that has
    // just been rebuilt. When the incident has no marker this time the wanted pair is kept, and a
    // later frame can still select it.
    if (mr.sel_inc_seq < 0 || !cs->emergency) return;
    for (int i = 0; i < markers; i++) {
        if (map_marker_kind_of(mr.markers.m[i].kind) != MAP_MK_EMERGENCY) continue;
        // A marker's kind field carries both what it is and the row it stands for; the row is
        // checked against the incident count before it is used.
        const int k = map_marker_index_of(mr.markers.m[i].kind);
        if (k < cs->emergency->incident_count && cs->emergency->incidents[k].seq == mr.sel_inc_seq &&
            cs->emergency->incidents[k].crc16 == mr.sel_inc_crc) {
            mr.map.selected = i;
            return;
        }
    }
}

// The own and shared objects of the group shown, as a box; false when there are none.
bool objects_box(map_window *mw, const client_state *cs, double *s, double *n, double *w, double *e) {
    map_main_part &mr = *mw->main;
    *s = 90, *n = -90, *w = 180, *e = -180;
    bool any = false;
    // The box starts inside out (south 90, north -90), so the first point replaces all four edges:
    // latitude 50 gives south 50 and north 50. `deg` widens the box by a radius in degrees.
    auto grow = [&](double lat, double lon, double deg) {
        *s = std::min(*s, lat - deg), *n = std::max(*n, lat + deg);
        *w = std::min(*w, lon - deg), *e = std::max(*e, lon + deg);
        any = true;
    };
    for (int i = 0; cs->map_objects && i < cs->map_objects->count; i++) {
        const cs_map_object &o = cs->map_objects->objects[i];
        if (!map_group_passes(mr.group_filter, o.group)) continue;
        // A circle reaches out to its outermost ring, with 0 or 1 rings meaning the radius itself.
        // For 1852 m and 3 rings that is 5556 / 111320, or about 0.05 degrees on each side.
        grow(o.lat, o.lon, o.radius_m * (o.rings > 1 ? o.rings : 1) / 111320.0);
        for (int k = 0; k < o.point_count; k++) grow(o.pts[k][0], o.pts[k][1], 0);
    }
    for (int i = 0; cs->net_objects && i < cs->net_objects->count; i++) {
        const net_object &o = cs->net_objects->objects[i];
        if (!map_group_passes(mr.group_filter, o.group)) continue;
        grow(o.lat, o.lon, 0);
        for (int k = 0; k < o.point_count; k++) grow(o.pts[k][0], o.pts[k][1], 0);
    }
    return any;
}

void fit_objects(map_window *mw, const client_state *cs, Rectangle map) {
    map_main_part &mr = *mw->main;
    // Set before the search, so the automatic view ends even when there is nothing to fit. The
    // hint is not dismissed here: the view changes before map_window_draw takes its "before"
    // values, so touch_view is not called for it.
    mr.view_touched = true;
    double s, n, w, e;
    if (!objects_box(mw, cs, &s, &n, &w, &e)) {
        vui_toast_push_nav(3, "No tactical objects to fit - draw or receive some first", "map");
        return;
    }
    mr.map.clat = (s + n) / 2;
    mr.map.clon = (w + e) / 2;
    mr.map.zoom = map_proj_fit_zoom(s, n, w, e, map.width, map.height, 1.4);
}

// The group filter at the top right of the map left uncovered (`right` as for the zoom buttons),
// kept by name: a group whose objects are all gone falls back to every group. It ends where the
// "+" button begins, so the button keeps the pointer. Its left edge, or `right` when none is shown.
float group_filter(map_window *mw, const client_state *cs, Rectangle map, float right) {
    map_main_part &mr = *mw->main;
    const int own = cs->map_objects ? cs->map_objects->count : 0, shared = cs->net_objects ? cs->net_objects->count : 0;
    // The labels handed to the dropdown point into this array; being static, it outlives the call.
    // It is filled anew each time, with at most 12 groups.
    static char names[12][24];
    const char *labels[13] = {"All groups"};
    int count = 0;
    // Adds a group name once, own objects' groups first. The name is cut to the slot's size before
    // the comparison, so that it is compared in the form in which it is stored; two names that
    // differ only beyond the cut share one entry.
    auto offer = [&](const char *group) {
        if (!group[0] || count >= 12) return;
        char cut[24];
        text_copy(cut, sizeof cut, group);
        for (int k = 0; k < count; k++)
            if (std::strcmp(names[k], cut) == 0) return;
        text_copy(names[count], sizeof names[count], cut);
        labels[1 + count] = names[count];
        count++;
    };
    for (int i = 0; i < own; i++) offer(cs->map_objects->objects[i].group);
    for (int i = 0; i < shared; i++) offer(cs->net_objects->objects[i].group);
    // Entry 0 is "All groups" and group k sits at k + 1. The filter is looked up by name because
    // its place can shift whenever objects come or go.
    int at = 0;
    for (int k = 0; k < count && mr.group_filter[0]; k++)
        if (std::strcmp(names[k], mr.group_filter) == 0) at = k + 1;
    if (at == 0) mr.group_filter[0] = '\0';
    if (count == 0) return right;
    const float b = std::max(row_h(), float(vs_text_w_r("Fit", VS_BODY) + 16));
    const float x = right - 148, plus_x = right - b - 6;
    // Read before `selected` is set again below, which would put the old group back. The range
    // test guards against a list that has become shorter since the pick was offered.
    const int pick = vui_dropdown_take_pick(&mr.grp_dd);
    if (pick >= 0 && pick <= count) at = pick;
    mr.grp_dd.selected = at;
    // The width gives way to the zoom column. With `right` at 1000 and buttons 40 px wide, x is
    // 852 and the column starts at 954, so the dropdown gets 954 - 2 - 852 = 100 px instead of
    // 140.
    vui_dropdown(MW_ID_GROUP, Rectangle{x, map.y + 6, std::min(140.0f, plus_x - 2 - x), 22}, &mr.grp_dd, labels,
                 count + 1);
    at = mr.grp_dd.selected;
    if (at > 0 && at <= count) text_copy(mr.group_filter, sizeof mr.group_filter, names[at - 1]);
    else mr.group_filter[0] = '\0';
    return x;
}

// "N not sent" with a button that reviews them, over the top of the map left uncovered (up to
// `right`), unless the Objects tab shows them; below the draw banner, which ends at `below`. It
// covers no control: at the top centred over the map and left of the zoom buttons and the group
// filter (`controls`, their left edge) and of the colours switch where it reaches down to it, on
// one line or with the button under its words; else below the controls; not at all where no
// place is left above the note.
void unsent_banner(map_window *mw, client_state *cs, Rectangle map, float right, float controls, float below) {
    map_main_part &mr = *mw->main;
    if (map_panel_open_on(mw, 0) || map.width <= 200) return;
    const int n = map_panel_unsent(cs, mr.group_filter);
    if (n <= 0) return;
    char text[32];
    std::snprintf(text, sizeof text, "%d not sent", n);
    const float tw = float(vs_text_w_r(text, VS_BODY)), bw = float(vui_button_w("Review and send..."));
    const float lh = float(vs_line_h(VS_BODY));
    // 18 is 6 px at the left, 6 between words and button and 6 at the right, matching the button's
    // offset of tw + 12 below. The stacked height of lh + row_h() + 14 likewise adds up the
    // offsets 6 and 4 used there plus 4 px at the bottom.
    const float line_w = tw + bw + 18, line_h = row_h() + 8;
    const float stack_w = std::max(tw, bw) + 12, stack_h = lh + row_h() + 14;
    float top = below > map.y ? below + 8 : map.y + 6;
    const float left = map.x + 6;
    // The right end of the room at the top for a box of that height.
    const auto room = [&](float height) {
        // The colours switch stands lower than the zoom buttons but reaches further left, so it
        // narrows the room just for a box tall enough to come near it. That is why the room is
        // asked for separately for the one-line and the stacked height.
        const bool reaches = top + height + 6 > mr.theme_box.y && mr.theme_box.width > 0;
        return (reaches ? std::min(controls, mr.theme_box.x) : controls) - 6;
    };
    bool stacked = false;
    float w = line_w, x = 0;
    if (left + line_w <= room(line_h)) {
        // Centred on the uncovered map, then pushed left if that would touch the controls. The
        // test above guarantees that the lower bound does not exceed the upper one, which
        // std::clamp requires.
        x = std::clamp(map.x + (right - map.x - line_w) / 2, left, room(line_h) - line_w);
    } else if (left + stack_w <= room(stack_h)) {
        stacked = true, w = stack_w;
        x = map.x + (room(stack_h) - map.x - stack_w) / 2;
    } else {
        // Neither form fits beside the controls, so the box goes under them, or stays under the
        // draw banner if that ends lower. There it has the full uncovered width and is stacked
        // only when one line is too wide for it.
        top = std::max(top, mr.zoom_box.y + mr.zoom_box.height + 8);
        stacked = left + line_w > right - 6;
        w = stacked ? stack_w : line_w;
        x = std::max(left, map.x + (right - map.x - w) / 2);
    }
    const float h = stacked ? stack_h : line_h;
    const float floor = mr.note_top > 0 ? mr.note_top - 4 : vui_map_open_area(map).y + vui_map_open_area(map).height;
    // Giving up here leaves both unsent boxes empty, as map_window_draw cleared them earlier in
    // the frame, so no invisible area blocks the map.
    if (x + w > right || top + h > floor) return;
    const Rectangle box{x, top, w, h};
    vcr_DrawRectangleRec(box, Color{0, 0, 0, 200});
    const Color ink{255, 208, 96, 255};
    Rectangle button{box.x + tw + 12, box.y + 4, bw, row_h()};
    if (stacked) {
        vs_text_r(text, int(box.x + 6), int(box.y + 6), VS_BODY, ink);
        button = Rectangle{box.x + 6, box.y + 6 + lh + 4, bw, row_h()};
    } else {
        vs_text_r(text, int(box.x + 6), int(box.y + (h - lh) / 2), VS_BODY, ink);
    }
    // The click opens the Objects tab and the send dialog for the same group filter the count was
    // made with. The tab being open is also what hides this box from the next frame on.
    if (vui_button(MW_ID_UNSENT, button, "Review and send...")) {
        map_panel_show(mw, 0);
        map_panel_open_send(mw, cs, -1, mr.group_filter);
    }
    mr.unsent_box = box;
    mr.unsent_button = button;
}


Color alpha_of(Color c, int a) {
    c.a = (unsigned char)a;
    return c;
}

// Theme 1 is the day theme; other values count as night. map_window_draw sets the theme from the
// day colours switch in each frame.
bool night() { return map_theme_get() != 1; }

void draw_gateway_badge_at(map_window *mw, Rectangle map, double lat, double lon) {
    map_main_part &mr = *mw->main;
    // Projected first and then ringed in pixels, so the badge keeps its size of 7 and 8 px at
    // every zoom.
    const Vector2 p = vui_map_project(&mr.map, map, lat, lon);
    vcr_DrawCircleLinesV(p, 7, map_color(MAP_C_GATEWAY));
    vcr_DrawCircleLinesV(p, 8, alpha_of(map_color(MAP_C_GATEWAY), 128));
}

bool heard_station(const client_state *cs, const char *callsign) {
    for (int i = 0; cs->stations && i < cs->stations->count; i++)
        if (std::strcmp(cs->stations->rows[i].callsign, callsign) == 0) return true;
    return false;
}

// The who-hears-whom lines, inferred ones dashed, and the gateway rings.
void draw_links(map_window *mw, const client_state *cs, Rectangle map) {
    map_main_part &mr = *mw->main;
    if (!cs->stations) return;
    const cs_stations &st = *cs->stations;
    if (mr.layers.on[MAP_LAYER_LINKS]) {
        // Static to keep the array off the stack; it is refilled on each call. A line refers to
        // its link row by index through `report`, so it is good only as long as the station
        // model's links do not change.
        static map_link_line lines[CS_LINK_ROWS];
        const int n = map_links_pair(cs, lines, CS_LINK_ROWS);
        const float seam = vui_map_seam_px(&mr.map, map);
        for (int i = 0; i < n; i++) {
            const cs_link_row &l = st.links[lines[i].report];
            double la1, lo1, la2, lo2;
            if (!link_endpoint(cs, l.reporter, &la1, &lo1) || !link_endpoint(cs, l.subject, &la2, &lo2)) continue;
            const Vector2 a = vui_map_project(&mr.map, map, la1, lo1), b = vui_map_project(&mr.map, map, la2, lo2);
            // Two ends this far apart on the screen lie on either side of the map's wrap-around,
            // and a straight line would run across the whole map. Such links are left out;
            // draw_track does the same with its segments.
            if (std::fabs(a.x - b.x) >= seam) continue;
            const Color c = alpha_of(map_color(lines[i].role), lines[i].alpha);
            if (!lines[i].inferred) {
                vcr_DrawLineEx(a, b, 2, c);
                continue;
            }
            shape_dashed_line(a, b, 12, 6, 2, c);
        }
        for (int i = 0; i < st.link_count; i++) {
            const cs_link_row &l = st.links[i];
            double lat, lon;
            // Rings gateways known only from somebody's report. A gateway with a station row of
            // its own is left to the stations layer below, which keeps it from being ringed twice
            // when both layers are on.
            if (l.caps_inet && !heard_station(cs, l.subject) && link_endpoint(cs, l.subject, &lat, &lon))
                draw_gateway_badge_at(mw, map, lat, lon);
        }
    }
    if (mr.layers.on[MAP_LAYER_STATIONS])
        for (int i = 0; i < st.count; i++) {
            double lat, lon;
            if (st.rows[i].caps_inet && link_endpoint(cs, st.rows[i].callsign, &lat, &lon))
                draw_gateway_badge_at(mw, map, lat, lon);
        }
}

// The APRS track of the selected station, fading from the oldest point.
void draw_track(map_window *mw, const client_state *cs, Rectangle map) {
    map_main_part &mr = *mw->main;
    if (!mr.layers.on[MAP_LAYER_STATIONS] || !cs->stations) return;
    const cs_aprs_track &t = cs->stations->aprs_track;
    const int sel = mr.map.selected;
    // A track needs two points for a segment. The selected index is tested against the current
    // list because it may be left over from a longer one, and the marker must be a station's
    // before its row number means anything.
    if (t.count < 2 || sel < 0 || sel >= mr.markers.count ||
        map_marker_kind_of(mr.markers.m[sel].kind) != MAP_MK_STATION)
        return;
    const int row = map_marker_index_of(mr.markers.m[sel].kind);
    // The model holds a single track, so it is drawn only when it belongs to the station selected
    // now and not to one chosen earlier.
    if (row >= cs->stations->count || std::strcmp(cs->stations->rows[row].callsign, t.callsign) != 0) return;
    const float seam = vui_map_seam_px(&mr.map, map);
    const Color base = map_color(MAP_C_TRAIL);
    for (int m = 1; m < t.count; m++) {
        const Vector2 a = vui_map_project(&mr.map, map, t.points[m - 1].lat, t.points[m - 1].lon);
        const Vector2 b = vui_map_project(&mr.map, map, t.points[m].lat, t.points[m].lon);
        if (std::fabs(a.x - b.x) >= seam) continue;
        // Scales the colour's own alpha instead of replacing it: an alpha of 200 with a track
        // value of 128 gives 200 * 128 / 255 = 100.
        const Color c = alpha_of(base, base.a * map_track_alpha(m, t.count) / 255);
        vcr_DrawLineEx(a, b, 2, c);
        vcr_DrawCircleV(b, 2, c);
    }
}

// The Maidenhead grid: fields, squares and subsquares as the zoom allows, the finest labelled.
void draw_grid(map_window *mw, Rectangle map) {
    map_main_part &mr = *mw->main;
    map_proj p;
    vui_map_proj(&p, &mr.map, map);
    const int level = map_grid_level(p.kx);
    if (level == 0) return;
    double south, west, north, east;
    // The lower left corner yields south and west, the upper right corner north and east. Across
    // the 180th meridian east comes out smaller than west; adding 360 turns 170 to -170 into 170
    // to 190, so the loops below still run upwards.
    vui_map_unproject(&mr.map, map, Vector2{map.x, map.y + map.height}, &south, &west);
    vui_map_unproject(&mr.map, map, Vector2{map.x + map.width, map.y}, &north, &east);
    if (east < west) east += 360;
    south = std::clamp(south, -90.0, 90.0);
    north = std::clamp(north, -90.0, 90.0);
    const Color ink = night() ? Color{176, 200, 232, 255} : Color{48, 64, 112, 255};
    for (int lv = 1; lv <= level; lv++) {
        // Finer lines are fainter. With three levels shown, fields get alpha 176 and width 2,
        // squares 152 and width 1, subsquares 56 and width 1; with fields alone they keep 176 and
        // width 2.
        const int alpha = level > 1 && lv == level ? 56 : lv == level - 1 ? 152 : 176;
        const float width = level > 1 && lv == level ? 1 : lv == 1 ? 2 : 1;
        const Color c = alpha_of(ink, alpha);
        const double cw = mg_cell_lon(lv), ch = mg_cell_lat(lv);
        // The small tolerance keeps a line that falls exactly on the edge, which rounding in the
        // repeated additions could otherwise push past it. The latitude loop and the labels use
        // the same one.
        for (double lon = mg_first(west, -180, cw); lon <= east + 1e-9; lon += cw) {
            const Vector2 q = vui_map_project(&mr.map, map, 0, lon);
            if (q.x >= map.x - 2 && q.x <= map.x + map.width + 2)
                vcr_DrawLineEx(Vector2{q.x, map.y}, Vector2{q.x, map.y + map.height}, width, c);
        }
        for (double lat = mg_first(south, -90, ch); lat <= north + 1e-9; lat += ch) {
            // A parallel is horizontal on this map, so a single projected point gives its y; the
            // middle longitude merely serves as a place within the view.
            const Vector2 q = vui_map_project(&mr.map, map, lat, (west + east) / 2);
            if (q.y >= map.y - 2 && q.y <= map.y + map.height + 2)
                vcr_DrawLineEx(Vector2{map.x, q.y}, Vector2{map.x + map.width, q.y}, width, c);
        }
    }
    const int labelled = map_grid_label_level(level, p.kx, vs_text_w_r("DM44fx", VS_SMALL), vs_text_w_r("DM44", VS_SMALL));
    const double cw = mg_cell_lon(labelled), ch = mg_cell_lat(labelled);
    const Color ink_label = night() ? Color{208, 224, 240, 192} : Color{32, 48, 96, 208};
    const int line = vs_line_h(VS_SMALL);
    // Labelling stops at 400, which bounds the text drawn in a frame however many cells the view
    // holds.
    int labels = 0;
    for (double lon = mg_first(west, -180, cw); lon <= east + 1e-9 && labels < 400; lon += cw)
        for (double lat = mg_first(south, -90, ch); lat <= north + 1e-9 && labels < 400; lat += ch) {
            char name[8];
            // The name is asked for the cell's centre, since its corner lies on the border of up
            // to four cells. Starting points whose centre would lie beyond the north pole have no
            // cell. The 8 bytes hold the longest name, six characters, and its end.
            if (lat + ch / 2 > 90 || !mg_name(labelled, lat + ch / 2, lon + cw / 2, name, sizeof name)) continue;
            const Vector2 q = vui_map_project(&mr.map, map, lat, lon);
            vs_text_r(name, int(q.x + 3), int(q.y - line - 1), VS_SMALL, ink_label);
            labels++;
        }
}

// Passed as a plain pointer to draw_grid_and_shapes and living on draw_overlays' stack, so it is
// valid during that call and must not be stored. The one time in it serves both the key and the
// drawing, which keeps the two in step.
struct mw_shapes_frame {
    map_window *mw;
    const client_state *cs;
    Rectangle map;
    int64_t now_ms;
};

// The grid and the own and shared objects.
void draw_grid_and_shapes(void *user) {
    const mw_shapes_frame &f = *static_cast<const mw_shapes_frame *>(user);
    map_main_part &mr = *f.mw->main;
    if (mr.layers.on[MAP_LAYER_GRID]) draw_grid(f.mw, f.map);
    if (mr.layers.on[MAP_LAYER_POIS]) map_shapes_draw_own(f.cs, &mr.map, f.map, mr.group_filter, f.now_ms);
    if (mr.layers.on[MAP_LAYER_NET]) map_shapes_draw_shared(f.cs, &mr.map, f.map, mr.group_filter, f.now_ms);
}

// The grid, shapes, the tools' draft, links, gateway rings, the track and the measure, inside the
// clip of the map above its status strip.
void draw_overlays(map_window *mw, const client_state *cs, Rectangle map, const map_tools_frame &f) {
    map_main_part &mr = *mw->main;
    // The grid and the shapes kept as a picture while none of them changes; the grid alone costs
    // less than putting a picture back.
    mw_shapes_frame sf{mw, cs, map, platform_wall_ms()};
    const bool own = mr.layers.on[MAP_LAYER_POIS] && cs->map_objects && cs->map_objects->count > 0;
    const bool shared = mr.layers.on[MAP_LAYER_NET] && cs->net_objects && cs->net_objects->count > 0;
    if (own || shared) {
        // The key has to change with whatever draw_grid_and_shapes reads, or an outdated picture
        // stays on the screen. The grid switch is not among the arguments of map_shapes_key, so it
        // is mixed in here as the lowest bit; new state read by the callback needs the same care.
        const uint64_t key = map_shapes_key(cs, &mr.map, map, mr.group_filter, mr.layers.on[MAP_LAYER_POIS],
                                            mr.layers.on[MAP_LAYER_NET], sf.now_ms) ^
                             uint64_t(mr.layers.on[MAP_LAYER_GRID]);
        vui_map_layer_kept(int32_t(MW_ID_MAP), map, &mr.map, key, draw_grid_and_shapes, &sf);
    } else if (mr.layers.on[MAP_LAYER_GRID]) {
        draw_grid(mw, map);
    }
    // Drawn afresh in each frame over the kept picture, as the draft and the measure follow the
    // pointer. Later calls paint over earlier ones, so the measure ends up on top.
    map_tools_draw_draft(mw, f);
    draw_links(mw, cs, map);
    draw_track(mw, cs, map);
    map_tools_draw_measure(mw, f);
}

// The colour legend at the map's bottom left, above the note when one is shown.
void draw_legend(map_window *mw, const client_state *cs, Rectangle map, int markers) {
    map_main_part &mr = *mw->main;
    map_legend_row rows[16];
    const int n = map_legend_rows(cs, mr.layers.on, mr.markers, rows, 16);
    if (n == 0) return;
    char last[32];
    map_legend_count(markers, last, sizeof last);
    int widest = vs_text_w_r(last, VS_SMALL);
    for (int i = 0; i < n; i++) widest = std::max(widest, vs_text_w_r(rows[i].text, VS_SMALL));
    const float th_ = float(vs_line_h(VS_SMALL));
    // Text starts 24 px in and leaves 6 at the right. The height counts one row more than the
    // legend has, for the marker count at the bottom: 5 rows with 12 px text give 6 * 15 + 6 = 96.
    const float w = float(widest + 30), h = float(n + 1) * (th_ + 3) + 6;
    // 24 px are left for the map's status strip. A note lifts the box further: with the map ending
    // at 800 the legend ends at 776, or at 694 when a note begins at 700.
    float bottom = map.y + map.height - 24;
    if (mr.note_top > 0 && mr.note_top - 5 <= bottom) bottom = mr.note_top - 6;
    const Rectangle box{map.x + 6, bottom - h, w, h};
    // A map too short for it (the window at its smallest) shows no legend rather than one drawn
    // over the tool bar, nor one over the zoom and colour buttons or the "not sent" box's button
    // (a map too narrow for it beside them).
    if (box.y < map.y + 4 || CheckCollisionRecs(box, mr.zoom_box) || CheckCollisionRecs(box, mr.unsent_button)) return;
    vcr_DrawRectangleRec(box, map_color(MAP_C_LEGEND_BG));
    vcr_DrawRectangleLinesEx(box, 1, map_color(MAP_C_LEGEND_EDGE));
    float y = box.y + 4;
    for (int i = 0; i < n; i++, y += th_ + 3) {
        vcr_DrawCircleV(Vector2{box.x + 16, y + th_ / 2 + 1}, 3.5f, map_color(rows[i].role));
        vs_text_r(rows[i].text, int(box.x + 24), int(y), VS_SMALL, map_color(MAP_C_LEGEND_TEXT));
    }
    vs_text_r(last, int(box.x + 24), int(y), VS_SMALL, map_color(MAP_C_LEGEND_DIM));
}


// The strip the link tree takes at the map's right edge; empty while the tree is not shown.
Rectangle links_strip(const map_window *mw, const client_state *cs, Rectangle map) {
    // The map must be wider than 340 px so that over 108 remain beside the 232 px strip. Callers
    // test the width to learn whether the tree is shown; using one function for drawing, blocking
    // the pointer and placing the zoom buttons keeps these agreed.
    if (!mw->main->layers.on[MAP_LAYER_LINKPANEL] || map.width <= 340 || !cs->stations) return Rectangle{};
    return Rectangle{map.x + map.width - 232, map.y, 232, map.height};
}

void draw_links_panel(map_window *mw, client_state *cs, Rectangle map) {
    map_main_part &mr = *mw->main;
    const Rectangle r = links_strip(mw, cs, map);
    if (r.width <= 0) return;
    vcr_DrawRectangleRec(r, rgb(th()->face));
    vcr_DrawRectangleRec(Rectangle{r.x, r.y, 1, r.height}, rgb(th()->bevel_dark));
    char title[64];
    std::snprintf(title, sizeof title, "Links - who hears whom (%d)", cs->stations->link_count);
    const int line = vs_line_h(VS_BODY);
    vs_text_r(title, int(r.x + 8), int(r.y + 4), VS_BODY, BLACK);
    if (cs->stations->link_count == 0) {
        vs_text_r("No link reports heard yet.", int(r.x + 8), int(r.y + float(line) + 10), VS_BODY,
                  Color{80, 80, 80, 255});
        return;
    }
    // Done once per window: all branches start open and nothing is selected, and afterwards the
    // user's folding survives the rebuilding of the rows.
    if (!mr.ltree.inited) {
        std::memset(mr.ltree.expanded, 1, sizeof mr.ltree.expanded);
        mr.ltree.st.expanded = mr.ltree.expanded;
        mr.ltree.st.selected = -1;
        mr.ltree.inited = true;
    }
    // Nodes, labels and rows are parallel arrays rebuilt each frame from the links, up to 512 of
    // them; a "~" marks what was inferred and not reported.
    const int n = map_links_tree(cs, mr.ltree.nodes, mr.ltree.labels, 512);
    for (int i = 0; i < n; i++)
        mr.ltree.rows[i] = vui_tree_row{mr.ltree.labels[i], mr.ltree.nodes[i].depth, uint8_t(mr.ltree.nodes[i].leaf),
                                       mr.ltree.nodes[i].inferred ? "~" : nullptr};
    const int pressed = vui_tree(MW_ID_LINK_TREE, Rectangle{r.x + 2, r.y + float(line) + 6, 228, r.height - float(line) - 12},
                                 &mr.ltree.st, mr.ltree.rows, n);
    // A node with a link below 0 stands for no report, so there is no subject to centre on.
    if (pressed < 0 || pressed >= n || mr.ltree.nodes[pressed].link < 0) return;
    double lat, lon;
    if (link_endpoint(cs, cs->stations->links[mr.ltree.nodes[pressed].link].subject, &lat, &lon)) {
        mr.map.clat = lat;
        mr.map.clon = lon;
        // Has to be called here: by the time this panel is drawn, map_window_draw has already
        // compared the view before and after the map widget.
        touch_view(mw);
    } else {
        vui_toast_push_nav(3, "No position known for that station", "map");
    }
}

// `y` is the middle of the box and not its top, which lets the sidebar pass the centre of a
// button.
void tip(const char *text, float x, float y) {
    const int w = vs_text_w_r(text, VS_SMALL);
    const float h = float(vs_line_h(VS_SMALL)) + 6;
    vcr_DrawRectangleRec(Rectangle{x, y - h / 2, float(w) + 10, h}, Color{0, 0, 0, 192});
    vs_text_r(text, int(x) + 5, int(y - h / 2) + 3, VS_SMALL, WHITE);
}

void center_on_me(map_window *mw, client_state *cs, Rectangle map) {
    map_main_part &mr = *mw->main;
    mr.view_touched = true;
    double lat, lon;
    if (!own_position(cs, &lat, &lon)) {
        vui_toast_push_nav(3, "No own position - set one in Settings > Station", "map");
        return;
    }
    mr.map.clat = lat;
    mr.map.clon = lon;
    // Zooms in to at most 45 degrees of longitude across, 26.7 pixels per degree for a map 1200 px
    // wide, and leaves a closer view as it is.
    if (mr.map.zoom < map.width / 360.0 * 8) mr.map.zoom = map.width / 360.0 * 8;
}

// The sidebar at the left edge; the rectangle right of it.
Rectangle draw_layer_sidebar(map_window *mw, client_state *cs, Rectangle r) {
    map_main_part &mr = *mw->main;
    const map_sidebar_place place = map_sidebar_layout(r, vs_metrics_finger());
    const float side_w = place.width;
    vcr_DrawRectangleRec(Rectangle{r.x, r.y, side_w, r.height}, rgb(th()->face));
    vcr_DrawRectangleRec(Rectangle{r.x + side_w - 1, r.y, 1, r.height}, rgb(th()->bevel_dark));
    const Vector2 m = vin_pos();
    for (int i = 0; i < place.rows; i++) {
        const mw_side_row &row = k_side_rows[i];
        const Rectangle b = place.button[i];
        if (row.kind < 0) {
            vcr_DrawRectangleRec(Rectangle{b.x, b.y + 2, b.width, 1}, rgb(th()->bevel_dark));
            vcr_DrawRectangleRec(Rectangle{b.x, b.y + 3, b.width, 1}, Color{245, 245, 245, 255});
            continue;
        }
        // Layer buttons are raised while on, and sunken and darkened while off. The datum button
        // is the other way round, sunken while its tool is active; the remaining actions have no
        // state and stay raised.
        const bool on = row.layer >= 0 ? mr.layers.on[row.layer] : row.kind != 1 || map_tool_current(mw) != MAP_TOOL_DATUM;
        vcr_DrawRectangleRec(b, rgb(th()->face));
        if (on) vs_draw_raised_bevel(b);
        else vs_draw_sunken_bevel(b);
        if (row.icon) row.icon(Rectangle{b.x + 4, b.y + 4, b.width - 8, b.height - 8});
        if (!on && row.layer >= 0) vcr_DrawRectangleRec(b, Color{64, 64, 64, 192});
        const bool over = CheckCollisionPointRec(m, b);
        if (over && vin_hover_ok()) tip(row.tip, r.x + side_w + 4, b.y + b.height / 2);
        if (over && vin_pressed(0)) {
            if (row.kind == 0) {
                mr.layers.on[row.layer] = !mr.layers.on[row.layer];
                map_layers_save(mw);
            } else if (row.kind == 1) {
                // A second click on the datum button goes back to the select tool.
                map_tool_set(mw, cs, map_tool_current(mw) == MAP_TOOL_DATUM ? MAP_TOOL_SELECT : MAP_TOOL_DATUM);
            } else if (row.kind == 2) {
                mr.center_me_request = true;
            } else if (row.kind == 3) {
                mr.fit_request = true;
            } else if (row.kind == 4) {
                mr.beacon_request = true;
            }
        }
    }
    return Rectangle{r.x + side_w, r.y, r.width - side_w, r.height};
}

// The tool bar over the map, its buttons placed by map_bar_arrange; the rectangle under it.
Rectangle draw_tool_bar(map_window *mw, client_state *cs, Rectangle r) {
    map_main_part &mr = *mw->main;
    // The tip is drawn at the frame's end, after this function has returned, so it must point to
    // text that outlives it. The tips below are string literals; the local `objects` buffer is
    // used for the label alone.
    mr.bar_tip = nullptr;
    const float h = vs_metrics_finger() ? row_h() : 26;
    const Rectangle bar{r.x, r.y, r.width, h};
    vcr_DrawRectangleRec(bar, rgb(th()->face));
    vcr_DrawRectangleRec(Rectangle{r.x, r.y + h - 1, r.width, 1}, rgb(th()->bevel_dark));
    char objects[32];
    std::snprintf(objects, sizeof objects, "Objects (%d)", cs->map_objects ? cs->map_objects->count : 0);
    const struct {
        icon_drawer icon;
        const char *label, *tip;
        int tab;
    } buttons[2] = {
        {icon_map_objects, objects, "Your map objects: the list, what is on the air, editing and sending", 0},
        {icon_layer_packs, "Maps", "Map packs: what covers this view, downloading and installing them", 1},
    };
    // One array for both kinds of button: the tools come first and the two panel buttons follow at
    // MAP_BAR_TOOLS + k. The shown flags and positions in the layout are read with the same
    // numbering.
    float widths[MAP_BAR_BUTTONS];
    for (int t = 0; t < MAP_BAR_TOOLS; t++) widths[t] = map_tool_button_w(t);
    for (int k = 0; k < 2; k++) widths[MAP_BAR_TOOLS + k] = float(vs_text_w_r(buttons[k].label, VS_SMALL) + 29);
    const Vector2 m = vin_pos();
    float slide = mr.slide_x;
    // Sideways scrolling is taken only with the finger metrics and the pointer on the bar, so
    // elsewhere it stays available to others. The offset the arrangement returns is stored, not
    // the raw one, and the next frame continues from there.
    if (vs_metrics_finger() && CheckCollisionPointRec(m, bar)) slide -= vin_take_scroll_x();
    const map_bar_layout L = map_bar_arrange(widths, r.x, r.width, vs_metrics_finger(), slide);
    mr.slide_x = L.slide;
    if (L.strip) vs_scissor_begin(bar);
    mr.bar_tip = map_tools_bar(mw, cs, bar, L);
    mr.bar_tip_at = Vector2{r.x + 4, r.y + h + 2};
    for (int k = 0; k < 2; k++) {
        const auto &b = buttons[k];
        if (!L.shown[MAP_BAR_TOOLS + k]) continue;
        const Rectangle br{L.x[MAP_BAR_TOOLS + k], r.y + 2, widths[MAP_BAR_TOOLS + k], h - 5};
        const bool on = map_panel_open_on(mw, b.tab);
        vcr_DrawRectangleRec(br, rgb(th()->face));
        if (on) vs_draw_sunken_bevel(br);
        else vs_draw_raised_bevel(br);
        b.icon(Rectangle{br.x + 4, br.y + (br.height - 16) / 2, 16, 16});
        vs_text_r(b.label, int(br.x + 23), int(br.y + (br.height - float(vs_line_h(VS_SMALL))) / 2), VS_SMALL,
                  rgb(th()->text));
        // The second test is for the sliding strip: the part of a button that is clipped away
        // beyond the bar's end must not react.
        const bool over = CheckCollisionPointRec(m, br) && CheckCollisionPointRec(m, bar);
        if (over && vin_pressed(0)) {
            if (on) map_panel_close(mw);
            else map_panel_show(mw, b.tab);
        }
        if (over && !vin_is_touch()) mr.bar_tip = b.tip;
    }
    if (L.strip) vs_scissor_end();
    return Rectangle{r.x, r.y + h, r.width, r.height - h};
}

// The zoom and colour buttons stand at `right`, where the part of the map left uncovered ends
// (left of the link tree's strip while it is shown, else the map's own right edge). The left edge
// of the zoom buttons' column.
float zoom_buttons(map_window *mw, Rectangle map, float right) {
    map_main_part &mr = *mw->main;
    const float rh = row_h();
    const float b = std::max(rh, float(vs_text_w_r("Fit", VS_BODY) + 16));
    const float x = right - b - 6;
    const float theme_w = float(vs_text_w_r("Night colors", VS_BODY) + 16);
    // Below three buttons with 2 px between them and 4 px more: with 24 px controls the switch
    // starts at map.y + 6 + 72 + 8 = 86 px down.
    const float ty = map.y + 6 + 3 * rh + 8;
    const float tx = right - 6 - theme_w;
    const bool in = vui_button(MW_ID_ZOOM_IN, Rectangle{x, map.y + 6, b, rh}, "+");
    const bool out = vui_button(MW_ID_ZOOM_OUT, Rectangle{x, map.y + 6 + rh + 2, b, rh}, "-");
    const bool fit = vui_button(MW_ID_FIT, Rectangle{x, map.y + 6 + 2 * rh + 4, b, rh}, "Fit");
    const bool theme = vui_button(MW_ID_THEME, Rectangle{tx, ty, theme_w, rh}, map_theme_switch_label(map_theme_get()));
    // One box for the zoom column and the colours switch, 2 px larger on each side. It is as wide
    // as the switch, so the map under the empty corner left of the zoom buttons does not take the
    // pointer either.
    mr.zoom_box = Rectangle{tx - 2, map.y + 4, right - 6 - tx + 4, ty + rh - map.y - 2};
    mr.theme_box = Rectangle{tx, ty, theme_w, rh};
    int dir = in ? 1 : 0;
    if (out) dir = -1;
    // The keys count only while no widget has the focus, or typing "-" into a field would zoom the
    // map, and while the pointer is over the map.
    if (!vui_focus() && CheckCollisionPointRec(vin_pos(), map)) {
        if (IsKeyPressed(KEY_EQUAL) || IsKeyPressed(KEY_KP_ADD)) dir = 1;
        if (IsKeyPressed(KEY_MINUS) || IsKeyPressed(KEY_KP_SUBTRACT)) dir = -1;
    }
    if (dir != 0) {
        mr.map.zoom = map_proj_button_zoom(mr.map.zoom, dir, map.width);
        touch_view(mw);
    }
    if (fit) {
        take_first_view(mw, map);
        touch_view(mw);
    }
    if (theme) {
        // The switch is stored as a layer flag and saved with the layers; map_window_draw sets the
        // theme from that flag in each frame, so setting the theme alone would be undone.
        mr.layers.on[MAP_LAYER_DAYCOLORS] = !mr.layers.on[MAP_LAYER_DAYCOLORS];
        map_theme_set(mr.layers.on[MAP_LAYER_DAYCOLORS] ? 1 : 0);
        map_layers_save(mw);
    }
    if (mr.layers.on[MAP_LAYER_HINTDONE]) return x;
    // From here on only the hint is concerned, and it shows until touch_view has run once. The
    // returns below skip it for lack of room but still give the column's edge that the caller lays
    // out by.
    const float room = right - map.x - (b + 24);
    if (room <= 60) return x;
    const char *text = vin_is_touch() ? "Pinch to zoom, drag to move" : "Wheel or +/- to zoom, drag to move";
    if (room < vs_text_w_r(text, VS_BODY) + 16) text = "Wheel or +/- zooms";
    const int tw = vs_text_w_r(text, VS_BODY);
    if (tw + 16 > room) return x;
    vcr_DrawRectangleRec(Rectangle{map.x + 6, map.y + 6, float(tw + 16), float(vs_line_h(VS_BODY) + 8)},
                         Color{0, 0, 0, 200});
    vs_text_r(text, int(map.x + 14), int(map.y + 10), VS_BODY, WHITE);
    return x;
}

// One note at the map's bottom left, within the map left uncovered (up to `right`); true when its
// button was clicked.
bool map_note(map_window *mw, Rectangle map, float right, const char *text, const char *button) {
    map_main_part &mr = *mw->main;
    const float w = std::min(right - map.x - 12, 480.0f);
    // Without enough width or height there is no note, and `note_top` keeps the 0 set earlier in
    // the frame, so the legend and the "not sent" box use the space.
    if (w < 120) return false;
    const int th_ = vs_text_wrapped_h(text, int(w - 12), VS_BODY);
    // 18 is three gaps of 6 px: above the text, between text and button, and below the button.
    const float h = float(th_) + row_h() + 18;
    const float top = map.y + map.height - 24 - h;
    if (top < map.y + 4) return false;
    const Rectangle box{map.x + 6, top, w, h};
    vcr_DrawRectangleRec(box, Color{0, 0, 0, 200});
    vs_text_wrapped_r(text, int(box.x + 6), int(box.y + 6), int(w - 12), VS_BODY, WHITE);
    const float bw = float(vs_text_w_r(button, VS_BODY) + 20);
    const bool clicked = vui_button(MW_ID_NOTE, Rectangle{box.x + 6, box.y + 6 + float(th_) + 6, bw, row_h()}, button);
    mr.note_box = box;
    mr.note_top = top;
    return clicked;
}

void notes(map_window *mw, client_state *cs, Rectangle map, float right) {
    map_main_part &mr = *mw->main;
    if (mr.points == 0) {
        if (map_note(mw, map, right,
                     "No position is known yet: this station's position is not set and no station with a position has "
                     "been heard. The map shows the whole world.",
                     "Set my position"))
            nav_ask(cs, "settings:position");
        return;
    }
    // `muted` was set this frame when map packs cover the view, so detail is there already; with
    // the Maps tab open the note would send the user to where they are.
    if (mr.map.muted || map_panel_open_on(mw, 1)) return;
    map_proj p;
    vui_map_proj(&p, &mr.map, map);
    // The offer waits until the map shows less than 40 km across. At 1200 px, 60 m per pixel is 72
    // km and shows no note, while 25 m per pixel is 30 km and does.
    if (map_proj_m_per_px(&p) * map.width / 1000.0 >= 40) return;
    char words[200], text[520];
    map_panel_detail_words(mw, &mr.map, map, words, sizeof words);
    std::snprintf(text, sizeof text,
                  "No map detail here. %s%sZoom out (- or the wheel) or press Fit, or get the detail: streets, water "
                  "and sea marks come in map packs.",
                  words, words[0] ? " " : "");
    if (map_note(mw, map, right, text, "Get map detail")) map_panel_show(mw, 1);
}

// Another window asked for a point: the banner in `room`, then a click answers it and Escape or a
// right-click cancels it.
void pick_mode(map_window *mw, client_state *cs, Rectangle map, Rectangle room, double lat, double lon) {
    map_main_part &mr = *mw->main;
    const cs_map_pick &p = cs->nav->map_pick;
    char text[200];
    std::snprintf(text, sizeof text, "%s  -  %s   (Esc / right-click to cancel)", p.title[0] ? p.title : "Pick",
                  p.prompt[0] ? p.prompt : "click a point on the map");
    map_banner(room, text, 26, 6);
    const Vector2 m = vin_pos();
    const bool over = CheckCollisionPointRec(m, map);
    // Escape cancels wherever the pointer is, a right-click only over the map. The answer code is
    // 2 for cancelled and 1 for a point, and a half-finished press is forgotten so that it cannot
    // answer the next request.
    if (IsKeyPressed(KEY_ESCAPE) || (over && vin_pressed(1))) {
        mr.pick_pressed = false;
        nav_model_answer_pick(cs->nav, 2, 0, 0);
        return;
    }
    if (over && vin_pressed(0)) {
        mr.pick_pressed = true;
        mr.pick_press = m;
    }
    // The answer comes on release and only if the pointer stayed within 5 px on both axes, so the
    // map can still be dragged while picking. Pressed at (300, 200), a release at (303, 204) picks
    // the point and one at (310, 200) does not.
    if (mr.pick_pressed && vin_released(0)) {
        mr.pick_pressed = false;
        if (over && std::fabs(m.x - mr.pick_press.x) <= 5 && std::fabs(m.y - mr.pick_press.y) <= 5)
            nav_model_answer_pick(cs->nav, 1, lat, lon);
    }
}

// Where a banner over the map goes (a drawing tool's, a pick's): along the map's top, left of the
// controls there (the group filter and the zoom buttons, from `controls`), or under them across
// the map left uncovered when that leaves too little room.
Rectangle banner_room(map_window *mw, Rectangle map, float right, float controls) {
    const map_main_part &mr = *mw->main;
    const float w = controls - 6 - map.x;
    // Below 120 px a banner would wrap into a tall column, so it moves under the controls. This
    // reads the zoom box, so zoom_buttons must have run in the frame first.
    if (w >= 120) return Rectangle{map.x, map.y, w, map.height};
    const float top = mr.zoom_box.y + mr.zoom_box.height + 4;
    return Rectangle{map.x, top, right - map.x, map.y + map.height - top};
}

}  // namespace

void map_layers_load(map_window *mw) {
    map_main_part &mr = *mw->main;
    // Defaults go in and `loaded` is set before the file is opened, so a missing file leaves a
    // usable state and is not tried again in each frame.
    for (int i = 0; i < MAP_LAYERS; i++) mr.layers.on[i] = k_layer_defaults[i];
    mr.layers.loaded = true;
    FILE *f = std::fopen(layers_path().c_str(), "r");
    if (!f) return;
    char line[64];
    while (std::fgets(line, sizeof line, f)) {
        char key[32];
        int value = 0;
        // Lines that are not a lower-case key, "=" and a number are skipped, and unknown keys fall
        // through the loop below without effect. The width of 31 leaves room in `key` for the
        // terminating zero.
        if (std::sscanf(line, "%31[a-z]=%d", key, &value) != 2) continue;
        if (std::strcmp(key, "panel") == 0) {
            // serve_requests runs before the first load and may have opened a tab by then, so the
            // stored state is restored only while map_panel_saved still gives 0.
            if (map_panel_saved(mw) == 0) map_panel_restore(mw, value);
            continue;
        }
        for (int i = 0; i < MAP_LAYERS; i++)
            if (std::strcmp(key, k_layer_keys[i]) == 0) mr.layers.on[i] = value != 0;
    }
    std::fclose(f);
}

// Rewrites the whole file with the present state. If it cannot be opened the change lasts as long
// as the window does. A new layer needs a line in this format string as well as its entries in the
// key and default tables.
void map_layers_save(map_window *mw) {
    map_main_part &mr = *mw->main;
    FILE *f = std::fopen(layers_path().c_str(), "w");
    if (!f) return;
    const bool *o = mr.layers.on;
    std::fprintf(f,
                 "stations=%d\npois=%d\nweather=%d\ncities=%d\nlegend=%d\nnet=%d\nlinks=%d\nlinkpanel=%d\npacks=%d\n"
                 "hintdone=%d\ndaycolors=%d\ngrid=%d\npanel=%d\n",
                 o[MAP_LAYER_STATIONS], o[MAP_LAYER_POIS], o[MAP_LAYER_WEATHER], o[MAP_LAYER_CITIES],
                 o[MAP_LAYER_LEGEND], o[MAP_LAYER_NET], o[MAP_LAYER_LINKS], o[MAP_LAYER_LINKPANEL], o[MAP_LAYER_PACKS],
                 o[MAP_LAYER_HINTDONE], o[MAP_LAYER_DAYCOLORS], o[MAP_LAYER_GRID], map_panel_saved(mw));
    std::fclose(f);
}

bool map_layer_on(map_window *mw, int index) { return index >= 0 && index < MAP_LAYERS && mw->main->layers.on[index]; }

void map_layer_set(map_window *mw, int index, bool on) {
    map_main_part &mr = *mw->main;
    if (index < 0 || index >= MAP_LAYERS) return;
    mr.layers.on[index] = on;
    map_layers_save(mw);
}

namespace {

// The view and the group the nav model kept from the window closed before, once; then this
// window's, each frame.
void restore_view(map_window *mw, const client_state *cs) {
    map_main_part &mr = *mw->main;
    // Waits until there is a nav model, then runs once, since keep_view writes to the same record
    // at the end of each frame.
    if (mr.view_restored || !cs->nav) return;
    mr.view_restored = true;
    const cs_map_view &v = cs->nav->map_view;
    if (!v.kept) return;
    mr.map.clat = v.clat;
    mr.map.clon = v.clon;
    mr.map.zoom = v.zoom;
    // Restoring the flag too lets a view that was never moved go on following the positions after
    // the window is opened again.
    mr.view_touched = v.touched;
    text_copy(mr.group_filter, sizeof mr.group_filter, v.group);
}

void keep_view(const map_window *mw, client_state *cs) {
    const map_main_part &mr = *mw->main;
    if (!cs->nav) return;
    cs_map_view &v = cs->nav->map_view;
    // Written in each frame because the window's record is deleted when it closes, while the nav
    // model's copy can be read by the next window.
    v.kept = true;
    v.clat = mr.map.clat;
    v.clon = mr.map.clon;
    v.zoom = mr.map.zoom;
    v.touched = mr.view_touched;
    text_copy(v.group, sizeof v.group, mr.group_filter);
}

}  // namespace

void *map_window_make(client_state *) {
    map_window *mw = new (std::nothrow) map_window{};
    if (!mw) return nullptr;
    mw->main = new (std::nothrow) map_main_part();
    mw->panel = map_panel_make();
    mw->objects = map_objects_make();
    mw->tools = map_tools_make();
    mw->menu = map_menu_make();
    // The parts are checked together after the last one was asked for, so every pointer has been
    // assigned, to a part or to null, when map_window_free undoes a partial construction.
    if (!mw->main || !mw->panel || !mw->objects || !mw->tools || !mw->menu) {
        map_window_free(mw);
        return nullptr;
    }
    return mw;
}

// Owns the five parts and the record itself; a null record is accepted.
void map_window_free(void *record) {
    map_window *mw = static_cast<map_window *>(record);
    if (!mw) return;
    delete mw->main;
    map_panel_free(mw->panel);
    map_objects_free(mw->objects);
    map_tools_free(mw->tools);
    map_menu_free(mw->menu);
    delete mw;
}

float map_banner(Rectangle room, const char *text, float h, float top) {
    // One line when it fits, else wrapped to the room's width.
    const int tw = int(room.width) - 16;
    const bool one = vs_text_w_r(text, VS_BODY) <= tw;
    // The given height is a minimum. With h 26, top 6 and wrapped text 40 px high the banner
    // becomes 52 px high; the bottom edge is returned so that callers can place things under it.
    if (!one) h = std::max(h, float(vs_text_wrapped_h(text, tw, VS_BODY)) + 2 * top);
    vcr_DrawRectangleRec(Rectangle{room.x, room.y, room.width, h}, Color{30, 58, 95, 230});
    if (one) vs_text_r(text, int(room.x + 8), int(room.y + top), VS_BODY, WHITE);
    else vs_text_wrapped_r(text, int(room.x + 8), int(room.y + top), tw, VS_BODY, WHITE);
    return room.y + h;
}

map_window *map_window_of(const vd_window *w) { return w ? static_cast<map_window *>(w->record) : nullptr; }

// One frame, in an order that matters: kept view and requests, layout, automatic view and pending
// actions, markers, the map widget, then what lies over the map, and the side panel. Controls over
// the map are drawn after the widget, which therefore has to be told beforehand where to ignore
// the pointer.
void map_window_draw(vd_window *w, client_state *cs, Rectangle r) {
    vcr_DrawRectangleRec(r, rgb(th()->face));
    map_window *mw = map_window_of(w);
    if (!cs || !mw) return;
    map_main_part &mr = *mw->main;
    restore_view(mw, cs);
    // Taken before the frame handles input and compared near the end, to tell whether the
    // selection changed during this frame.
    const int selected_before = cs->map_objects ? cs->map_objects->selected : -1;
    serve_requests(mw, cs, r);
    if (!mr.layers.loaded) map_layers_load(mw);
    map_theme_set(mr.layers.on[MAP_LAYER_DAYCOLORS] ? 1 : 0);
    Rectangle map, panel;
    // Works from the inside out: the sidebar takes the left edge, the tool bar the top of what
    // remains, and the panel layout splits the rest between map and side panel.
    map_panel_layout(mw, draw_tool_bar(mw, cs, draw_layer_sidebar(mw, cs, r)), &map, &panel);
    gather_positions(mw, cs);
    // The signature spares refitting when nothing relevant has changed; `fv_have` forces the first
    // fit, as a fresh signature field of 0 proves nothing.
    if (!mr.view_touched) {
        const uint32_t sig = first_view_sig(mw, map);
        if (!mr.fv_have || sig != mr.fv_sig) {
            take_first_view(mw, map);
            mr.fv_have = true;
            mr.fv_sig = sig;
        }
    }
    if (mr.center_me_request) {
        mr.center_me_request = false;
        center_on_me(mw, cs, map);
    }
    if (mr.fit_request) {
        mr.fit_request = false;
        fit_objects(mw, cs, map);
    }
    if (mr.beacon_request) {
        mr.beacon_request = false;
        act_send_position_report(cs);
    }
    const int markers = build_markers(cs, map_marker_args{mr.layers.on, mr.group_filter, GetTime(), platform_wall_ms()},
                                      &mr.markers);
    select_heard_emergency(mw, cs, markers);
    double lat, lon;
    mr.map.has_ref = own_position(cs, &lat, &lon);
    mr.map.ref_lat = mr.map.has_ref ? lat : 0;
    mr.map.ref_lon = mr.map.has_ref ? lon : 0;
    mr.map.show_cities = mr.layers.on[MAP_LAYER_CITIES];

    client_map_packs()->shown = mr.layers.on[MAP_LAYER_PACKS];
    mr.map.underlay = map_layer_packs_underlay;
    mr.map.user = nullptr;
    mr.map.place_drawn = map_layer_packs_place_drawn;
    mr.map.underlay_key = map_layer_packs_key();
    // Computed after the first view and the requests have moved the map, so that it describes the
    // view about to be drawn.
    mr.map.muted = map_layer_packs_covers(&mr.map, map);

    // Taken after the automatic view and the requests, so a difference found behind the widget
    // comes from the user's dragging or zooming in it.
    const double clat = mr.map.clat, clon = mr.map.clon, zoom = mr.map.zoom;
    mr.map.blocked[0] = mr.zoom_box;
    mr.map.blocked[1] = mr.note_box;
    // The link tree keeps the pointer for itself.
    const Rectangle strip = links_strip(mw, cs, map);
    mr.map.blocked[2] = mr.unsent_box;
    mr.map.blocked[3] = strip;
    // Cleared only after the boxes were copied into `blocked` above; the functions below fill them
    // again if they draw, and a control that has gone stops blocking the map one frame later.
    mr.note_top = 0;
    mr.note_box = Rectangle{};
    mr.unsent_box = mr.unsent_button = Rectangle{};  // drawn again below unless a pick takes the frame
    double plat = 0, plon = 0;
    // The tools get this frame twice. Before the widget has run there is no pointer position or
    // click yet, hence `over` false and -1; those fields are filled in before map_tools_input.
    map_tools_frame tf{&mr.map, map, false, 0, 0, -1, &mr.markers, mr.layers.on, mr.group_filter};
    map_tools_before_map(mw, cs, tf);
    // Whether the widget takes the pointer: over the map and none of the areas on top of it.
    bool over = vui_mouse_in_scroll(map);
    for (const Rectangle &b : mr.map.blocked)
        if (b.width > 0 && CheckCollisionPointRec(vin_pos(), b)) over = false;
    const int clicked = vui_map(int32_t(MW_ID_MAP), map, &mr.map, mr.markers.m, markers, &plat, &plon);
    // A heard emergency's marker clicked stays selected; another marker clicked ends that (the
    // tools below select what the marker stands for).
    if (clicked >= 0 && clicked < markers) {
        const int kind = map_marker_kind_of(mr.markers.m[clicked].kind);
        const int index = map_marker_index_of(mr.markers.m[clicked].kind);
        // A click on a marker of another kind ends the selection of the incident, otherwise
        // select_heard_emergency would take the marker selection back in the next frame.
        mr.sel_inc_seq = mr.sel_inc_crc = -1;
        if (kind == MAP_MK_EMERGENCY && cs->emergency && index < cs->emergency->incident_count) {
            mr.sel_inc_seq = cs->emergency->incidents[index].seq;
            mr.sel_inc_crc = cs->emergency->incidents[index].crc16;
        }
    }
    if (zoom > 0 && (mr.map.clat != clat || mr.map.clon != clon || mr.map.zoom != zoom)) touch_view(mw);

    const float open_right = strip.width > 0 ? strip.x : map.x + map.width;
    const float zoom_x = zoom_buttons(mw, map, open_right);
    notes(mw, cs, map, open_right);
    // While another window waits for a point, the pick replaces the tools, overlays, filter, "not
    // sent" box and menu, so a click cannot also draw or select something.
    if (nav_model_pick_pending(cs->nav)) {
        pick_mode(mw, cs, map, banner_room(mw, map, open_right, zoom_x), plat, plon);
    } else {
        tf.over = over;
        tf.lat = plat;
        tf.lon = plon;
        // An index beyond the marker count is passed on as no marker, because the tools use it to
        // look into the list.
        tf.clicked = clicked < markers ? clicked : -1;
        map_tools_input(mw, cs, tf);
        // Over the map but not over its status strip, which the widget drew under them.
        vs_scissor_begin(vui_map_open_area(map));
        draw_overlays(mw, cs, map, tf);
        map_panel_draw_outlines(mw, &mr.map, map);
        vs_scissor_end();
        const float group_x = group_filter(mw, cs, map, open_right);
        // The left edge of whichever control reaches furthest; without a group filter group_x is
        // just the uncovered edge, and the zoom column decides.
        const Rectangle room = banner_room(mw, map, open_right, std::min(zoom_x, group_x));
        const float below = map_tools_banner(mw, room);
        unsent_banner(mw, cs, map, open_right, std::min(zoom_x, group_x), below);
        // Compared a second time because the menu can recentre the map after the check that
        // follows the widget.
        const double mlat = mr.map.clat, mlon = mr.map.clon;
        map_menu_frame(mw, cs, &mr.map, map, over, plat, plon);
        if (mr.map.clat != mlat || mr.map.clon != mlon) touch_view(mw);
        map_search_dialog(mw, cs);
    }
    if (mr.bar_tip) {
        const int tw = vs_text_w_r(mr.bar_tip, VS_SMALL);
        vcr_DrawRectangleRec(Rectangle{mr.bar_tip_at.x, mr.bar_tip_at.y, float(tw) + 6, float(vs_line_h(VS_SMALL)) + 4},
                             Color{0, 0, 0, 192});
        vs_text_r(mr.bar_tip, int(mr.bar_tip_at.x + 2), int(mr.bar_tip_at.y + 2), VS_SMALL, WHITE);
    }
    if (mr.layers.on[MAP_LAYER_LEGEND]) draw_legend(mw, cs, map, markers);
    if (!nav_model_pick_pending(cs->nav)) draw_links_panel(mw, cs, map);
    // An object selected on the map in this frame has its row scrolled into view.
    const bool reveal = (cs->map_objects ? cs->map_objects->selected : -1) != selected_before;
    map_panel_draw(mw, cs, panel, &mr.map, map, mr.group_filter, reveal);
    map_objects_tab_modals(mw, cs);
    const int saved = map_panel_saved(mw);
    // Changes to the side panel are noticed here and not where they are made, so the layers file
    // is written once for a frame in which the state changed.
    if (saved != mr.saved) {
        if (mr.saved != -1) map_layers_save(mw);
        mr.saved = saved;
    }
    keep_view(mw, cs);
}

// A shape being drawn when the map closes is kept as the tool change keeps it, not dropped with the
// window's record.
void map_window_on_close(vd_window *w, client_state *cs) {
    if (map_window *mw = map_window_of(w)) map_tool_set(mw, cs, MAP_TOOL_SELECT);
}

bool map_window_may_close(vd_window *w, client_state *) {
    map_window *mw = map_window_of(w);
    // Refuses to close only when Escape was pressed in this frame and the tools have a use for it,
    // for example so that the key does not take the whole window with it. Other ways of closing
    // pass.
    return !(mw && vin_key_pressed(KEY_ESCAPE) && map_tools_want_escape(mw));
}

// The own emergency's marker pulses: ten frames a second while it is shown in the active window.
map_sidebar_place map_sidebar_layout(Rectangle r, bool finger) {
    static_assert(sizeof k_side_rows / sizeof k_side_rows[0] <= MAP_SIDEBAR_ROWS, "room for every sidebar row");
    map_sidebar_place p{};
    // A column is the button plus 4 px on either side. The 14 buttons and one separator of the
    // table need 14 * 28 + 8 = 400 px with the mouse sizes and 14 * 40 + 8 = 568 px with the
    // finger sizes.
    float button = finger ? 36 : 24, step = finger ? 40 : 28, col_w = button + 8, top = 4;
    int rows = 0, seps = 0;
    for (const mw_side_row &row : k_side_rows) (row.kind < 0 ? seps : rows)++;
    float needed = seps * 8 + rows * step;
    const float avail = r.height - 4;
    // Too short for the buttons: smaller ones first, then up to three columns of them.
    if (needed > avail && !finger) {
        button = 20;
        step = 22;
        col_w = 28;
        top = 2;
        needed = seps * 8 + rows * step;
    }
    p.cols = 1;
    // For a height of 250 the room is 246 px, and 316 / 246 rounds up to 2 columns, 56 px wide in
    // all. The second condition leaves a single column when not even one button fits in the
    // height.
    if (needed > avail && button < avail) p.cols = std::min(3, int(std::ceil(needed / avail)));
    p.width = p.cols * col_w;
    float x = r.x + (col_w - button) / 2, y = r.y + top;
    int col = 0;
    for (const mw_side_row &row : k_side_rows) {
        // A place is used up by separators as well, so index i stays the same as in k_side_rows.
        const int i = p.rows++;
        p.tip[i] = row.tip;
        if (row.kind < 0) {
            p.button[i] = Rectangle{x, y, button, 0};
            y += 8;
            continue;
        }
        // Moves to the next column when a button would cross the lower edge. In the last column
        // the rows simply continue below it, so each one still gets a rectangle.
        if (y + button > r.y + r.height && col + 1 < p.cols) {
            col++;
            x += col_w;
            y = r.y + top;
        }
        p.button[i] = Rectangle{x, y, button, button};
        y += step;
    }
    return p;
}

// Gives the frames per second wanted while nothing else happens, 0 for none. It looks at the
// markers built by the last drawn frame, so a new emergency of one's own counts once a frame has
// shown it.
float map_window_idle_hz(vd_window *w, client_state *cs) {
    // A pack file installing: frames until its end is shown.
    if (w && !w->minimized && map_packs_file_busy()) return 10.0f;
    if (!w || !w->focused || w->minimized || !map_window_of(w)) return 0.0f;
    const map_main_part &mr = *map_window_of(w)->main;
    for (int i = 0; cs && i < mr.markers.count; i++)
        if (map_marker_kind_of(mr.markers.m[i].kind) == MAP_MK_OWN_EMERGENCY) return 10.0f;
    return 0.0f;
}
