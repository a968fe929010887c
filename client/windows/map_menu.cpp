// The World Map's context menu and its "Search pattern" dialog.
#include "client/windows/map_menu.h"
#include "client/windows/map_window.h"

#include <cstdio>
#include <new>

#include "client/actions/act_position.h"
#include "client/actions/act_release.h"
#include "client/core/act_connect.h"
#include "client/core/act_operate.h"
#include "client/core/client_state.h"
#include "client/core/geo.h"
#include "client/map/vui_map.h"
#include "client/models/map_objects_model.h"
#include "client/models/nav_model.h"
#include "client/models/station_model.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui.h"
#include "client/toolkit/vui_popup.h"
#include "client/toolkit/vui_text_input.h"
#include "client/toolkit/vui_toast.h"
#include "client/toolkit/vui_widgets.h"
#include "client/windows/map_panel.h"
#include "client/windows/map_search.h"
#include "client/windows/map_tools.h"

// Runs the World Map's right-click menu and the search pattern dialog it can open. Each frame the
// menu function first acts on a pick made in the menu that was open, then may open a new one at
// the cursor, and remembers the place clicked so that the action applies there. The pick is an
// index into the list below, and the switch that carries it out uses the same numbers, so entries
// and cases must be changed together. The dialog keeps its own copy of the place and its typed
// texts in the window's menu part, which must exist before the other functions are called.
const char *const k_map_menu_items[MAP_MENU_ITEMS] = {
    "Place a map object here",
    "Place/Drop datum here (SAR)",
    "Place/Search pattern here...",
    "Navigate/Center map here",
    "Navigate/Copy coordinates",
    "Navigate/Measure from here",
    "Weather/Get weather here (one-off)",
    "Weather/Track weather here",
    "Radio/Poll this area (who's here?)",
    "Radio/Beacon my position now",
    "Set my position here",
};

namespace {

// The enum has the toolkit's id type, so the values pass to the widgets without a cast. Each must
// stay distinct, as the menu, the dialog and its controls are told apart by them.
enum : vui_widget_id {
    MM_ID_BASE = 0x4d4d0000,
    MM_ID_MENU = MM_ID_BASE + 1,
    MM_ID_DIALOG,
    MM_ID_PATTERN,
    MM_ID_SIZE,
    MM_ID_BEARING,
    MM_ID_LEGS,
    MM_ID_GENERATE,
    MM_ID_CANCEL,
};

constexpr int MM_POLL_RADIUS_KM = 100;

}  // namespace

// This file's part of the map window's record: the menu and the pattern dialog.
struct mm_menu_state {
    vui_menu_anchor anchor = {};
    // Whether the menu was open at the end of the last frame's input step; a pick is asked for
    // only then.
    bool was_open = false;
    // The place under the cursor when the menu opened. The cursor then moves to the entries, so
    // its current place would be the wrong one.
    double lat = 0, lon = 0;
};

// The dialog's state between frames. The texts and choices outlive a closing, so the next pattern
// starts from the last values.
struct mm_pattern_dialog {
    uint8_t open = 0;
    double lat = 0, lon = 0;
    // Room for 12 and 8 characters plus the closing zero. The edit records below are pointed at
    // these arrays on every drawing.
    char size[13] = {}, bearing[9] = {};
    vui_text_edit size_e = {}, bearing_e = {};
    vui_dropdown_state pattern = {}, legs = {0, 2, 0, 0, 0};
};

// Held by the map window through a pointer, so this struct's contents are needed in this file
// alone.
struct map_menu_part {
    mm_menu_state ctx;
    mm_pattern_dialog pat;
};

namespace {

const char *mm_owner(const client_state *cs) { return cs->station_callsign; }

// Adds an internet query for the weather at a place and then asks for the tracked queries' page.
// Mode is one_off or tracked.
void mm_weather_query(client_state *cs, double lat, double lon, const char *mode) {
    char params[64], label[64];
    // The coordinates go out as quoted strings, for example {"lat":"34.0500","lon":"-118.2500"},
    // which fits the 64 bytes for any valid position.
    std::snprintf(params, sizeof params, "{\"lat\":\"%.4f\",\"lon\":\"%.4f\"}", lat, lon);
    std::snprintf(label, sizeof label, "Weather %.2f, %.2f", lat, lon);
    act_add_inet_query(cs, "wttr_now", params, mode, label, 0, "inet");
    nav_ask(cs, "internet:tracked");
}

void mm_set_position_here(client_state *cs, double lat, double lon) {
    // With GPS on, the position is left alone and the operator is told where to turn GPS off,
    // since GPS is what sets it then.
    if (cs->station && cs->station->gps_enabled) {
        vui_toast_push_nav(2,
                           "GPS sets this station's position. Turn GPS off in Settings > Station > Position and GPS "
                           "to set it from the map.",
                           "settings:position");
        return;
    }
    // Six characters and the closing zero, with one byte to spare.
    char grid[8] = {};
    geo_latlon_to_grid(lat, lon, 6, grid, sizeof grid);
    // The map gives no height, so the altitude already set is kept, and 0 is used when there was
    // no position before. The grid is set from the same point so that the two agree.
    act_set_position(cs, lat, lon, cs->own_position_set ? cs->own_alt_m : 0);
    act_set_grid(cs, grid);
    char text[120];
    std::snprintf(text, sizeof text, "This station is now at %.4f, %.4f, grid %s.", lat, lon, grid);
    vui_toast_push_nav(1, text, "settings:position");
}

}  // namespace

// Carries out entry number item at the given place, which need not be under the cursor now.
// Numbers outside the list do nothing.
void map_menu_act(map_window *mw, client_state *cs, vui_map_view *view, int item, double lat, double lon) {
    switch (item) {
    case 0:
        // The object panel opens only if the object was added; a negative result leaves the screen
        // as it is.
        if (cs->map_objects && map_objects_add(cs->map_objects, mm_owner(cs), lat, lon, "") >= 0) map_panel_show(mw, 0);
        break;
    case 1:
        if (cs->map_objects) drop_datum(cs->map_objects, mm_owner(cs), lat, lon);
        break;
    case 2:
        map_search_dialog_open(mw, lat, lon);
        break;
    case 3:
        // Only the centre is changed, so the view keeps its zoom.
        view->clat = lat;
        view->clon = lon;
        break;
    case 4: {
        char text[48];
        std::snprintf(text, sizeof text, "%.5f, %.5f", lat, lon);
        vui_copy_text(text);
        break;
    }
    case 5:
        map_measure_start(mw, lat, lon);
        break;
    case 6:
    case 7:
        // Both weather entries share this call and differ just in the mode: 6 asks once, 7 keeps
        // tracking.
        mm_weather_query(cs, lat, lon, item == 6 ? "one_off" : "tracked");
        break;
    case 8:
        act_send_geopoll(cs, lat, lon, MM_POLL_RADIUS_KM);
        break;
    case 9:
        act_send_position_report(cs);
        break;
    case 10:
        mm_set_position_here(cs, lat, lon);
        break;
    default:
        break;
    }
}

// Called once a frame. lat and lon are the place under the cursor, and over tells whether the
// cursor is on the map.
void map_menu_frame(map_window *mw, client_state *cs, vui_map_view *view, Rectangle map, bool over, double lat, double lon) {
    map_menu_part &mn = *mw->menu;
    // The pick must be read before the press below is handled: a new press overwrites the anchor
    // and the stored place, and the action would then land at the new point.
    const int picked = mn.ctx.was_open ? vui_context_menu_picked(&mn.ctx.anchor) : -1;
    if (picked >= 0) map_menu_act(mw, cs, view, picked, mn.ctx.lat, mn.ctx.lon);
    (void)map;
    // The right button opens the menu only with the select tool, when the tools have not used that
    // press themselves, and over the map. Otherwise finishing a measurement, say, could bring up
    // the menu too.
    if (map_tool_current(mw) == MAP_TOOL_SELECT && !map_tools_right_used(mw) && over && vin_pressed(1)) {
        const Vector2 m = vin_pos();
        mn.ctx.anchor = vui_menu_anchor{1, m.x, m.y};
        mn.ctx.lat = lat;
        mn.ctx.lon = lon;
    }
    // Noted before the menu is drawn, so if the drawing closes it on a click, the next frame still
    // asks for the pick.
    mn.ctx.was_open = mn.ctx.anchor.open;
    if (mn.ctx.anchor.open) vui_context_menu(MM_ID_MENU, &mn.ctx.anchor, k_map_menu_items, MAP_MENU_ITEMS);
}

bool map_search_dialog_is_open(map_window *mw) { return mw->menu->pat.open != 0; }

// Only sets the state; the dialog appears when map_search_dialog next runs. The datum is replaced
// at each opening, while size and bearing get their defaults just when empty, so earlier entries
// stay.
void map_search_dialog_open(map_window *mw, double lat, double lon) {
    map_menu_part &mn = *mw->menu;
    mn.pat.open = 1;
    mn.pat.lat = lat;
    mn.pat.lon = lon;
    if (!mn.pat.size[0]) std::snprintf(mn.pat.size, sizeof mn.pat.size, "2.0");
    if (!mn.pat.bearing[0]) std::snprintf(mn.pat.bearing, sizeof mn.pat.bearing, "0");
}

void map_search_dialog(map_window *mw, client_state *cs) {
    map_menu_part &mn = *mw->menu;
    if (!mn.pat.open) return;
    const vs_theme *th = vs_theme_cur();
    const Color ink = vs_rgb(th->text), dim = vs_rgb(th->text_dim);
    // The modal gets the address of the open flag and can clear it itself, so closing does not
    // depend on the two buttons alone.
    const Rectangle b = vui_modal_begin(MM_ID_DIALOG, 360, 240, "Search pattern", &mn.pat.open);
    const float cx = b.x, cy = b.y, row = float(vs_metrics()->control_h);
    // Read before the dropdown runs, so one frame uses the same pattern for its texts, its layout
    // and the generating, even if the choice changes meanwhile.
    const int pattern = mn.pat.pattern.selected;
    float y = cy + 12;
    vui_dropdown(MM_ID_PATTERN, Rectangle{cx + 16, y, 170, row}, &mn.pat.pattern, k_pat_names, MAP_PAT_COUNT);
    // Indexed by pattern, so the texts must stay in the order of k_pat_names. The index is checked
    // below, and one out of range shows the first text.
    static const char *const means[MAP_PAT_COUNT] = {"spacing between legs", "search radius (leg length)",
                                                     "leg length; rung gap = 1/4 leg"};
    vs_text_r(means[pattern >= 0 && pattern < MAP_PAT_COUNT ? pattern : 0], int(cx + 194), int(y + 4), VS_BODY, dim);
    y = cy + row + 20;
    vs_text_r(pattern == MAP_PAT_SECTOR ? "Radius km:" : "Size km:", int(cx + 16), int(y + 4), VS_BODY, ink);
    // The edit record works on the dialog's own array. Pointer, size and filter are set again
    // every frame before the input is drawn, because the record starts out empty.
    mn.pat.size_e.text = mn.pat.size;
    mn.pat.size_e.size = sizeof mn.pat.size;
    mn.pat.size_e.filter = &vchars_signed_decimal;
    vui_text_input(MM_ID_SIZE, Rectangle{cx + 100, y, 70, row}, &mn.pat.size_e, "km");
    vs_text_r("First leg:", int(cx + 184), int(y + 4), VS_BODY, ink);
    mn.pat.bearing_e.text = mn.pat.bearing;
    mn.pat.bearing_e.size = sizeof mn.pat.bearing;
    mn.pat.bearing_e.filter = &vchars_signed_decimal;
    vui_text_input(MM_ID_BEARING, Rectangle{cx + 254, y, 50, row}, &mn.pat.bearing_e, "deg");
    y += row + 8;
    // A sector search has a fixed number of legs, so a plain text takes the place of the dropdown.
    // The leg choice is still passed on when generating and is kept for the other patterns.
    if (pattern == MAP_PAT_SECTOR) {
        vs_text_r("Legs: 6 (two triangle passes)", int(cx + 16), int(y + 4), VS_BODY, dim);
    } else {
        vs_text_r("Legs:", int(cx + 16), int(y + 4), VS_BODY, ink);
        vui_dropdown(MM_ID_LEGS, Rectangle{cx + 100, y, 70, row}, &mn.pat.legs, k_leg_labels, MAP_PAT_LEG_CHOICES);
    }
    y += row + 10;
    char datum[64];
    std::snprintf(datum, sizeof datum, "Datum: %.4f, %.4f", mn.pat.lat, mn.pat.lon);
    vs_text_r(datum, int(cx + 16), int(y + 4), VS_BODY, dim);
    // The buttons are placed up from the bottom edge, so they do not move when the rows above
    // change.
    const float by = b.y + b.height - 10 - row;
    const bool generate = vui_button(MM_ID_GENERATE, Rectangle{cx + 16, by, 100, row}, "Generate");
    const bool cancel = vui_button(MM_ID_CANCEL, Rectangle{b.x + b.width - 16 - 90, by, 90, row}, "Cancel");
    vui_modal_end();
    // The clicks are noted while drawing and acted on after vui_modal_end, so the modal is
    // complete before the objects change. Size and bearing go on as typed text, not as numbers.
    if (generate && cs->map_objects) {
        search_pattern_generate(cs->map_objects, mm_owner(cs), pattern < 0 ? 0 : pattern, mn.pat.size, mn.pat.bearing,
                                mn.pat.legs.selected, mn.pat.lat, mn.pat.lon);
    }
    // Either button closes the dialog; the texts and choices remain for the next time.
    if (generate || cancel) mn.pat.open = 0;
}

// Returns null when memory runs out instead of throwing. The functions above use the part
// unchecked, so the caller has to test the result.
map_menu_part *map_menu_make() { return new (std::nothrow) map_menu_part(); }

// Pairs with map_menu_make and accepts null. The delete belongs here because the full type is
// defined in this file.
void map_menu_free(map_menu_part *part) { delete part; }
