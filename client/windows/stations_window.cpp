/*
 * Draws the table of heard stations with its Logbook and Friends tabs, in a desktop layout (sheet
 * and button strip) and a phone layout (list and one page per station). Rows come from the client
 * state's stations model, and stations_cell turns them into text for both layouts. The table can
 * change between frames, so the selection, the open phone page and the menu each keep a callsign
 * and find the row again from it. Buttons and menu picks end in stations_act, which hands the work
 * to chat, mail, the map, friends, the logbook or the signal plot. Within a frame last frame's
 * menu pick is taken first, then the table is drawn, then the menu.
 */
#include "client/windows/stations_window.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "client/actions/act_chat.h"
#include "client/actions/act_compose.h"
#include "client/core/act_operate.h"
#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/core/geo.h"
#include "client/desktop/vdesktop.h"
#include "client/models/cluster_model.h"
#include "client/models/emergency_incidents.h"
#include "client/models/emergency_model.h"
#include "client/models/emergency_view.h"
#include "client/models/friends_model.h"
#include "client/models/nav_model.h"
#include "client/models/net_model.h"
#include "client/models/notify.h"
#include "client/models/stations_model.h"
#include "client/rl/vcr.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui_list.h"
#include "client/toolkit/vui_popup.h"
#include "client/toolkit/vui_scroll.h"
#include "client/toolkit/vui_sheet.h"
#include "client/toolkit/vui_time.h"
#include "client/toolkit/vui_widgets.h"
#include "client/windows/people_tabs.h"
#include "client/windows/snr_dialog.h"

namespace {

enum : vui_widget_id {
    ID_BASE = 0x53540000,
    ID_TABS = ID_BASE + 1,
    ID_SHEET = ID_BASE + 2,
    ID_MENU = ID_BASE + 3,
    ID_PH_LIST = ID_BASE + 4,
    ID_PH_INCIDENT = ID_BASE + 5,
    // Each action adds its number to this base. ID_ACTS starts at 0x10 and this at 0x20, so the
    // two button sets stay apart as long as there are no more than 16 actions.
    ID_PH_ACTS = ID_BASE + 0x20,  // + the action
    ID_ACTS = ID_BASE + 0x10,  // + the action
};

// Shown where a value is not known. stations_phone_row compares cell text with it to tell a
// missing distance from a real one.
const char *const k_dash = "\xe2\x80\x94";

// The window's record: what it keeps from frame to frame, made and freed with the window. The
// tab is the stations model's, so that it outlives the window.
struct stations_window {
    int sel = -1;  // the selected heard row
    // Callsign of the selected row. sel is only an index and goes stale when the table changes;
    // the desktop draw checks the two against each other and finds the row again by this.
    char sel_call[16] = {};
    // Column 2 is SNR, so the sheet opens sorted by it, largest first, with its filter row
    // showing.
    vui_sheet_state sheet = [] {
        vui_sheet_state st = vui_sheet_state_new();
        st.sort_col = 2;
        st.sort_desc = 1;
        st.show_filters = 1;
        return st;
    }();
    // The position in this array is the column number that stations_cell switches on and that
    // sort_col refers to, so a column moved here must move there too.
    vui_sheet_col cols[STATIONS_COLS] = {
        {"CALLSIGN", 100, 0, 1, {}}, {"GRID", 84, 0, 1, {}},       {"SNR", 60, VUI_SHEET_NUMBER, 0, {}},
        {"KM", 70, VUI_SHEET_NUMBER, 0, {}}, {"BRG", 60, VUI_SHEET_NUMBER, 0, {}}, {"LAST HEARD", 110, 0, 0, {}},
        {"MODE", 80, 0, 1, {}},      {"VIA", 80, 0, 1, {}},        {"EM", 0, 0, 0, {}},
    };
    vui_menu_anchor menu = {};
    // Whether the menu was open at the end of the last drawn frame; take_menu_pick looks for a
    // pick only then.
    bool menu_was = false;
    // The menu remembers the station by callsign, so a pick still reaches the right one if rows
    // have moved while it was open.
    char menu_call[16] = {};
    // Maps a menu line to its action, as actions that are not offered leave no gap. Only the first
    // menu_n entries count.
    int menu_acts[ST_ACTS] = {};
    int menu_n = 0;
    char ph_open[16] = {};  // the station whose phone page is open; empty: the list
    // Maps a position in the phone list to a row of the table; refilled each time the list is
    // drawn.
    int ph_order[CS_STATION_ROWS] = {};
    vui_scroll ph_scroll = {};
    // Owned by this record: made in stations_window_make and freed in stations_window_free.
    people_tabs *people = nullptr;  // the Logbook and Friends tabs
};

// Gives null for a null window or one without a record, so callers test the result before using
// it.
stations_window *record_of(const vd_window *w) { return static_cast<stations_window *>(w ? w->record : nullptr); }

// Indexed by action number, as are k_phone_buttons and k_tips; the three must keep the same order
// as the ST_ACT_ values.
const char *const k_buttons[ST_ACTS] = {"Chat", "Mail", "Show on map", "Add friend", "Log contact", "Signal plot"};
const char *const k_phone_buttons[ST_ACTS] = {"Chat with this station", "Mail this station", "Show on map",
                                              "Add to friends", "Log a contact", "Signal over time"};
const char *const k_tips[ST_ACTS] = {
    "Open Chat addressed to this station",
    "Compose a mail to this station",
    "Open the World Map centered on this station",
    "Put this station on your friends list (Stations > Friends); opens Friends when it is already there",
    "Log a contact with this station in the logbook, stamped to now",
    "Plot this station's received signal strength (SNR) over the last 24 hours or 7 days, to see when the path is "
    "open",
};

// The bounds check for row numbers: -1, a row past the end or a missing model all give null.
// Selections and lookups use -1 for "none" and can be passed in unchecked.
const cs_station_row *row_at(const client_state *cs, int row) {
    if (!cs || !cs->stations || row < 0 || row >= cs->stations->count) return nullptr;
    return &cs->stations->rows[row];
}

// An explicit position wins over the configured grid. On false, lat and lon must not be used.
bool own_position(const client_state *cs, double *lat, double *lon) {
    if (cs->own_position_set) {
        *lat = cs->own_lat, *lon = cs->own_lon;
        return true;
    }
    // An empty grid and these two values count as no position, so distance and bearing show a dash
    // and are not measured from that square.
    if (!cs->station_grid[0] || !strcmp(cs->station_grid, "AA00aa") || !strcmp(cs->station_grid, "AA00")) return false;
    return geo_grid_to_latlon(cs->station_grid, lat, lon) == 1;
}

// The row's own coordinates win; otherwise its grid is converted, which places the station only as
// finely as the grid does.
bool row_position(const cs_station_row &r, double *lat, double *lon) {
    if (r.has_position) {
        *lat = r.lat, *lon = r.lon;
        return true;
    }
    return r.grid[0] && geo_grid_to_latlon(r.grid, lat, lon) == 1;
}

// Should a callsign appear twice, the lowest row is returned; -1 when it is absent.
int first_row_of(const client_state *cs, const char *callsign) {
    for (int i = 0; cs->stations && i < cs->stations->count; i++)
        if (!strcmp(cs->stations->rows[i].callsign, callsign)) return i;
    return -1;
}

void cell_cb(int row, int col, void *ctx, char *buf, size_t size) {
    stations_cell(static_cast<const client_state *>(ctx), row, col, buf, size);
}

// Measures a short text against a width it cannot fill, which gives the height of a single body
// line. Button, tab and row heights are built on it.
float line_h() { return float(vs_text_wrapped_h("Ag", 1000, VS_BODY)); }

// Fixes the station and its actions at the moment of the click, and places the menu at the
// pointer. A row that no longer exists opens nothing.
void menu_open(stations_window &rec, client_state *cs, int row) {
    const cs_station_row *r = row_at(cs, row);
    if (!r) return;
    snprintf(rec.menu_call, sizeof rec.menu_call, "%s", r->callsign);
    const unsigned acts = stations_actions_for(cs, row);
    rec.menu_n = 0;
    for (int a = 0; a < ST_ACTS; a++)
        if (acts & (1u << a)) rec.menu_acts[rec.menu_n++] = a;
    const Vector2 m = vin_pos();
    rec.menu.open = 1;
    rec.menu.x = m.x, rec.menu.y = m.y;
}

}  // namespace


// Tabs are 0 to 2 in the order of k_tabs; any other number leaves the current tab as it is.
void stations_focus_tab(client_state *cs, int tab) {
    if (cs && cs->stations && tab >= 0 && tab <= 2) cs->stations->window_tab = tab;
}

int stations_tab(const client_state *cs) { return cs && cs->stations ? cs->stations->window_tab : 0; }

int stations_selected(const vd_window *w) {
    const stations_window *rec = record_of(w);
    return rec ? rec->sel : -1;
}

// Sets the record and the sheet together, since the desktop draw takes a difference between them
// after the sheet has run as a click by the operator. The row is not checked here. The callers in
// this file write sel_call themselves right after.
void stations_select(vd_window *w, int row) {
    stations_window *rec = record_of(w);
    if (!rec) return;
    rec->sel = row;
    rec->sheet.sel_row = row;
    rec->sheet.reveal = 1;
}

void stations_cell(const client_state *cs, int row, int col, char *buf, size_t size) {
    if (!buf || !size) return;
    // Emptied first, so an unknown row, an unknown column or a column with nothing to say comes
    // out as empty text.
    buf[0] = 0;
    const cs_station_row *r = row_at(cs, row);
    if (!r) return;
    double lat = 0, lon = 0, olat = 0, olon = 0;
    const bool pos = row_position(*r, &lat, &lon);
    const bool own = own_position(cs, &olat, &olon);
    switch (col) {
    case 0: {
        // Without a net model the callsign to match is empty, and the [NC] tag is left off.
        const char *ncv = cs->net ? cs->net->ncv : "";
        snprintf(buf, size, ncv[0] && !strcmp(ncv, r->callsign) ? "%s [NC]" : "%s", r->callsign);
        break;
    }
    case 1:
        // A reported grid wins. Without one, the condition itself writes a grid worked out from
        // the coordinates into buf, which is why its branch is empty; the dash is left for rows
        // with neither.
        if (r->grid[0]) snprintf(buf, size, "%s", r->grid);
        else if (r->has_position && geo_latlon_to_grid(r->lat, r->lon, 6, buf, size)) {
        } else snprintf(buf, size, "%s", k_dash);
        break;
    case 2:
        if (r->has_snr) snprintf(buf, size, "%.1f", double(r->snr));
        else snprintf(buf, size, "%s", k_dash);
        break;
    case 3:
        // Needs both ends: this station's position and the row's. Column 4 follows the same rule,
        // so distance and bearing are either both shown or both a dash.
        if (pos && own) snprintf(buf, size, "%.0f", geo_distance_km(olat, olon, lat, lon));
        else snprintf(buf, size, "%s", k_dash);
        break;
    case 4:
        if (pos && own) snprintf(buf, size, "%.0f", geo_bearing_deg(olat, olon, lat, lon));
        else snprintf(buf, size, "%s", k_dash);
        break;
    case 5:
        if (r->last_heard_ms < 1) snprintf(buf, size, "%s", k_dash);
        else {
            // Against the station's clock when it is known: the last-heard times are the station's.
            const client_seams &seams = client_seams_get();
            // Stays 0 when no station clock is on offer, and 0 is then what the formatter gets as
            // its current time. Both times are cut from milliseconds to seconds.
            const int64_t now_ms = seams.station_now_ms ? seams.station_now_ms(const_cast<client_state *>(cs)) : 0;
            vui_format_epoch(r->last_heard_ms / 1000, VUI_T_REL_EXACT, now_ms > 0 ? now_ms / 1000 : 0, buf, size);
        }
        break;
    case 6: {
        // No profile leaves the cell empty rather than dashed, and the phone page then skips the
        // line.
        if (!r->profile[0]) break;
        const char *word = !strcmp(r->profile, "FZEVRA") ? "FM" : !strcmp(r->profile, "FDM") ? "HF" : r->profile;
        // The dial frequency is shown in MHz to the kHz: 14105000 Hz reads as 14.105. Without one
        // the mode word stands alone.
        if (r->dial_hz > 0) snprintf(buf, size, "%s %.3f", word, double(r->dial_hz) / 1e6);
        else snprintf(buf, size, "%s", word);
        break;
    }
    case 7:
        if (r->via_member[0] && cs->cluster)
            snprintf(buf, size, "%s", cluster_member_label(cs->cluster, r->via_member).c_str());
        break;
    case 8: {
        // The levels are 3 for an open call, 2 for an unconfirmed one and 1 for a drill; em_colour
        // and the phone page use the same numbers.
        const int light = emergency_incidents_light_station(cs, r->callsign);
        snprintf(buf, size, "%s", light == 3 ? "SOS" : light == 2 ? "SOS?" : light == 1 ? "DRILL" : "");
        break;
    }
    default: break;
    }
}

// Returns one bit per action, bit n for action n. A row without a callsign offers none, since
// every action addresses the station by it.
unsigned stations_actions_for(const client_state *cs, int row) {
    const cs_station_row *r = row_at(cs, row);
    if (!r || !r->callsign[0]) return 0;
    unsigned acts = (1u << ST_ACTS) - 1;
    // The map needs the row's own coordinates. A station known only by its grid still gets a
    // distance, but no map action, and stations_act applies the same test.
    if (!r->has_position) acts &= ~(1u << ST_ACT_MAP);
    return acts;
}

void stations_menu_label(client_state *cs, const char *c, int action, char *buf, size_t size) {
    switch (action) {
    case ST_ACT_CHAT: snprintf(buf, size, "Chat with %s", c); break;
    case ST_ACT_MAIL: snprintf(buf, size, "Mail %s", c); break;
    case ST_ACT_MAP: snprintf(buf, size, "Show on map"); break;
    case ST_ACT_FRIEND:
        // The wording follows what stations_act will do: open the Friends tab for a station
        // already listed, add it otherwise.
        if (cs_friend_find(cs, c) >= 0) snprintf(buf, size, "Open Friends (%s is one)", c);
        else snprintf(buf, size, "Add %s to friends", c);
        break;
    case ST_ACT_LOG: snprintf(buf, size, "Log a contact with %s", c); break;
    default: snprintf(buf, size, "Signal over time for %s", c); break;
    }
}

// Takes a callsign and not a row, so a button or an older menu pick still acts on the intended
// station after the table has changed.
void stations_act(client_state *cs, const char *callsign, int action) {
    if (!cs || !callsign || !callsign[0]) return;
    switch (action) {
    case ST_ACT_CHAT: act_chat_to(cs, callsign); break;
    case ST_ACT_MAIL: {
        char to[16];
        snprintf(to, sizeof to, "%s", callsign);
        act_compose_to(cs, to);
        break;
    }
    case ST_ACT_MAP: {
        // Looked up again at the time of the action: the station may have dropped out since the
        // menu was opened, and then nothing happens.
        const int row = first_row_of(cs, callsign);
        const cs_station_row *r = row_at(cs, row);
        if (!r || !r->has_position || !cs->nav) break;
        nav_model_show_point(cs->nav, r->lat, r->lon, -1);
        nav_model_open(cs->nav, "map");
        break;
    }
    case ST_ACT_FRIEND:
        if (cs_friend_find(cs, callsign) >= 0) {
            // The tab is set before the window is asked for, so the window comes up on Friends.
            stations_focus_tab(cs, 2);
            nav_ask(cs, "stations:friends");
        } else if (!cs->friends || friends_add(cs->friends, callsign) < 0) {
            client_seams_toast(cs, 3, "stations:friends", "The friends list is full.");
        } else {
            char msg[64];
            snprintf(msg, sizeof msg, "%s added to your friends.", callsign);
            client_seams_toast(cs, 1, "stations:friends", msg);
        }
        break;
    case ST_ACT_LOG: qso_log_contact(cs, callsign); break;
    case ST_ACT_PLOT: snr_dialog_open(cs, callsign); break;
    default: break;
    }
}

namespace {

// The heard rows shown: the daemon's table carries the station's own row too, told apart by the
// callsign the configuration brings; until that is known, no row is shown rather than the station
// itself.
int shown_count(const client_state *cs) { return cs->stations && cs->station_callsign[0] ? cs->stations->count : 0; }

// The pick of the menu open last frame.
void take_menu_pick(stations_window &rec, client_state *cs) {
    // Must run before menu_open in the same frame, because a newly opened menu overwrites the
    // callsign and actions that the pick refers to.
    if (!rec.menu_was) return;
    const int picked = vui_context_menu_picked(&rec.menu);
    if (picked >= 0 && picked < rec.menu_n && rec.menu_call[0]) stations_act(cs, rec.menu_call, rec.menu_acts[picked]);
}

void draw_menu(stations_window &rec, client_state *cs) {
    // Recorded before the early return, so a menu that has closed also clears the flag and no
    // later pick is looked for.
    rec.menu_was = rec.menu.open != 0;
    if (!rec.menu.open) return;
    // Static, so the text stays valid after this function returns. menu_call holds at most 15
    // characters, which makes the longest label, "Open Friends (... is one)", 37 characters and
    // fits it in 48.
    static char labels[ST_ACTS][48];
    const char *items[ST_ACTS];
    for (int i = 0; i < rec.menu_n; i++) {
        stations_menu_label(cs, rec.menu_call, rec.menu_acts[i], labels[i], sizeof labels[i]);
        items[i] = labels[i];
    }
    vui_context_menu(ID_MENU, &rec.menu, items, rec.menu_n);
}

// Level 0 and unknown levels give a fully transparent colour.
Color em_colour(int light) {
    switch (light) {
    case 1: return Color{232, 176, 0, 255};
    case 2: return Color{90, 30, 122, 255};
    case 3: return Color{192, 16, 16, 255};
    default: return Color{0, 0, 0, 0};
    }
}

const char *const k_tabs[3] = {"Heard", "Logbook", "Friends"};

// A navigation to a tab of this window.
void take_focus(client_state *cs) {
    // Only a focus meant for this window is consumed; one for another window is left in place for
    // it.
    if (!cs->nav || strcmp(cs->nav->focus.window, "stations") != 0) return;
    stations_focus_tab(cs, cs->nav->focus.tab);
    nav_model_focus_taken(cs->nav);
}

// One station's phone page: its callsign, any distress call of it, its cells and the actions.
void draw_phone_page(client_state *cs, int row, Rectangle r) {
    const vs_theme *th = vs_theme_cur();
    const cs_station_row *st = row_at(cs, row);
    char call[16];
    snprintf(call, sizeof call, "%s", st->callsign);
    const float pad = 10, w = r.width - 2 * pad, bh = line_h() + 14;
    float x = r.x + pad, y = r.y + pad;
    char buf[160];
    stations_cell(cs, row, 0, buf, sizeof buf);
    vs_text_r(buf, int(x), int(y), VS_HEADING, vs_rgb(th->text));
    // The second pass, one pixel to the right, thickens the heading.
    vs_text_r(buf, int(x) + 1, int(y), VS_HEADING, vs_rgb(th->text));
    y += float(vs_line_h(VS_HEADING)) + 8;
    if (const int light = emergency_incidents_light_station(cs, call)) {
        const char *line = light == 3   ? "This station has an open EMERGENCY call."
                           : light == 1 ? "DRILL DRILL DRILL - NOT A REAL EMERGENCY"
                                        : "EMERGENCY STATUS UNCONFIRMED - CONFIRM WITH THE SENDING STATION BEFORE ACTING";
        y += float(vs_text_wrapped_r(line, int(x), int(y), int(w), VS_BOLD, em_colour(light))) + 6;
    }
    const int inc = cs->emergency ? ev_find_by_caller(cs->emergency, call) : -1;
    if (inc >= 0) {
        if (vui_button(ID_PH_INCIDENT, Rectangle{x, y, w, bh}, "Open this call in the Emergency window")) {
            const cs_emergency_incident &e = cs->emergency->incidents[inc];
            char tag[48];
            // The tag names the incident by its two numbers, not by its index: seq 7 and crc16 513
            // give "emergency:inc=7,513".
            snprintf(tag, sizeof tag, "emergency:inc=%d,%d", e.seq, e.crc16);
            nav_ask(cs, tag);
        }
        y += bh + 8;
    }
    static const char *const labels[8] = {"", "Grid", "SNR (dB)", "Distance (km)", "Bearing", "Last heard", "Mode",
                                          "Heard via"};
    const float label_w = float(vs_text_w_r("Distance (km)", VS_BODY) + 16);
    for (int col = 1; col <= 7; col++) {
        stations_cell(cs, row, col, buf, sizeof buf);
        // Mode and Heard via can be empty, and their lines then take no space. Grid, SNR,
        // distance, bearing and last heard show a dash instead.
        if (!buf[0]) continue;
        vs_text_r(labels[col], int(x), int(y), VS_BODY, vs_rgb(th->text_dim));
        vs_text_fitted(buf, int(x + label_w), int(y), int(w - label_w), VS_BODY, vs_rgb(th->text));
        y += line_h() + 6;
    }
    y += 6;
    const unsigned acts = stations_actions_for(cs, row);
    for (int a = 0; a < ST_ACTS; a++) {
        if (!(acts & (1u << a))) continue;
        if (vui_button(ID_PH_ACTS + a, Rectangle{x, y, w, bh}, k_phone_buttons[a])) stations_act(cs, call, a);
        y += bh + 6;
    }
}

// What the list callback needs, with one set of text buffers shared by all rows.
struct phone_rows {
    const client_state *cs;
    const int *order;
    char title[40], detail[120], aside[32];
};

// Translates the list position to a table row through the order, then points out at the shared
// buffers. The texts hold only until the next call, which overwrites them.
void phone_row_cb(int i, void *ctx, vui_rowlist_row *out) {
    phone_rows *p = static_cast<phone_rows *>(ctx);
    const int row = p->order[i];
    stations_phone_row(p->cs, row, p->title, sizeof p->title, p->detail, sizeof p->detail, p->aside, sizeof p->aside);
    out->title = p->title;
    out->subtitle = p->detail;
    out->note = p->aside;
    const int light = emergency_incidents_light_station(p->cs, p->cs->stations->rows[row].callsign);
    // Only a station with a distress or drill level gets a marker, in the same colour as on its
    // page.
    if (light) {
        const Color c = em_colour(light);
        out->marker = 1;
        out->marker_rgba[0] = c.r, out->marker_rgba[1] = c.g, out->marker_rgba[2] = c.b, out->marker_rgba[3] = c.a;
    }
}

}  // namespace

const char *stations_phone_open(const vd_window *w) {
    const stations_window *rec = record_of(w);
    return rec ? rec->ph_open : "";
}

// Fills out with row numbers, newest heard first and equal times by callsign, and returns how
// many. Rows B at 5000, D at 9000 and A at 9000 give {2, 1, 0}. The table itself is not reordered.
int stations_phone_order(const client_state *cs, int *out, int cap) {
    if (!cs || !out) return 0;
    const int n = std::min(shown_count(cs), cap);
    for (int i = 0; i < n; i++) out[i] = i;
    const cs_station_row *rows = cs->stations ? cs->stations->rows : nullptr;
    std::stable_sort(out, out + n, [rows](int a, int b) {
        if (rows[a].last_heard_ms != rows[b].last_heard_ms) return rows[a].last_heard_ms > rows[b].last_heard_ms;
        return strcmp(rows[a].callsign, rows[b].callsign) < 0;
    });
    return n;
}

// Builds the list texts from the same cells as the sheet, so both layouts agree. Detail reads like
// "JO62qm  -7.5 dB  412 km  87°  HF 14.105", with the parts that are not known left out after the
// signal.
void stations_phone_row(const client_state *cs, int row, char *title, size_t title_size, char *detail,
                        size_t detail_size, char *aside, size_t aside_size) {
    char grid[32], km[32], brg[32], mode[48];
    // Filled before the row is checked; for a missing row stations_cell leaves both texts empty,
    // and only detail remains to be cleared.
    stations_cell(cs, row, 0, title, title_size);
    stations_cell(cs, row, 5, aside, aside_size);
    const cs_station_row *r = row_at(cs, row);
    if (!r) {
        if (detail_size) detail[0] = 0;
        return;
    }
    stations_cell(cs, row, 1, grid, sizeof grid);
    stations_cell(cs, row, 3, km, sizeof km);
    stations_cell(cs, row, 4, brg, sizeof brg);
    stations_cell(cs, row, 6, mode, sizeof mode);
    int n = r->has_snr ? snprintf(detail, detail_size, "%s  %.1f dB", grid, double(r->snr))
                       : snprintf(detail, detail_size, "%s  no signal reading", grid);
    // snprintf returns the length it wanted, which can exceed the buffer. Appending only while n
    // is below detail_size keeps the subtraction from wrapping round to a huge size.
    if (strcmp(km, k_dash) && n >= 0 && size_t(n) < detail_size)
        n += snprintf(detail + n, detail_size - size_t(n), "  %s km  %s\xc2\xb0", km, brg);
    if (mode[0] && n >= 0 && size_t(n) < detail_size) snprintf(detail + n, detail_size - size_t(n), "  %s", mode);
}

// True only when a station page was open and has now been closed; false tells the caller that
// there was nothing here to go back from.
bool stations_window_phone_back(vd_window *w, client_state *) {
    stations_window *recp = record_of(w);
    if (!recp) return false;
    stations_window &rec = *recp;
    if (!rec.ph_open[0]) return false;
    rec.ph_open[0] = 0;
    return true;
}

void stations_window_draw_phone(vd_window *w, client_state *cs, Rectangle r) {
    stations_window *recp = record_of(w);
    if (!recp) return;
    stations_window &rec = *recp;
    const vs_theme *th = vs_theme_cur();
    vcr_DrawRectangleRec(r, vs_rgb(th->face));
    if (!cs || !cs->stations) return;
    // A reference into the model, so what the tab strip returns is stored there and outlasts the
    // window.
    int &tab = cs->stations->window_tab;
    // The page belongs to the Heard tab. If another tab is set meanwhile, that tab is drawn and
    // ph_open stays for the return.
    if (rec.ph_open[0] && tab == 0) {
        const int row = first_row_of(cs, rec.ph_open);
        // The station has left the table, or rows are not shown at all: the page closes and the
        // list is drawn in this same frame.
        if (row < 0 || row >= shown_count(cs)) {
            rec.ph_open[0] = 0;
        } else {
            // Both layouts share the record, so the station opened here is also the one selected
            // in the desktop sheet.
            stations_select(w, row);
            snprintf(rec.sel_call, sizeof rec.sel_call, "%s", rec.ph_open);
            draw_phone_page(cs, row, r);
            // This path returns early, so it draws the dialog itself; the list path does so at its
            // end.
            snr_dialog(cs);
            return;
        }
    }
    const float pad = 6, tab_h = line_h() + 14;
    tab = vui_tab_strip(ID_TABS, Rectangle{r.x + pad, r.y + pad, r.width - 2 * pad, tab_h}, k_tabs, 3, tab);
    const Rectangle body{r.x + pad, r.y + pad + tab_h + 4, r.width - 2 * pad, r.height - 2 * pad - tab_h - 4};
    if (tab == 1) qso_log_draw_body(rec.people, cs, body);
    else if (tab == 2) friends_draw_body(rec.people, cs, body);
    else {
        take_menu_pick(rec, cs);
        const int n = stations_phone_order(cs, rec.ph_order, CS_STATION_ROWS);
        if (n == 0) {
            vs_text_wrapped_r("Nothing heard recently. Stations appear here as their transmissions are received, and "
                              "drop off an hour after they were last heard (longer on a busy frequency).",
                              int(body.x) + 6, int(body.y) + 6, int(body.width) - 12, VS_BODY, vs_rgb(th->text_dim));
        } else {
            phone_rows ctx{.cs = cs, .order = rec.ph_order, .title = {}, .detail = {}, .aside = {}};
            const int tapped = vui_rowlist(ID_PH_LIST, body, &rec.ph_scroll, n, phone_row_cb, &ctx);
            // The tap is a position in the sorted list and must go through ph_order to reach the
            // table row. The page itself appears on the next draw.
            if (tapped >= 0 && tapped < n)
                snprintf(rec.ph_open, sizeof rec.ph_open, "%s", cs->stations->rows[rec.ph_order[tapped]].callsign);
            const int held = vui_rowlist_secondary();
            if (held >= 0 && held < n) menu_open(rec, cs, rec.ph_order[held]);
        }
        draw_menu(rec, cs);
    }
    snr_dialog(cs);
}

// With rows in the table, one frame a second keeps the relative "last heard" times moving; an
// empty table needs no idle frames.
float stations_window_idle_hz(vd_window *, client_state *cs) {
    return cs && cs->stations && cs->stations->count > 0 ? 1.0f : 0.0f;
}

void stations_window_draw(vd_window *vdw, client_state *cs, Rectangle r) {
    stations_window *recp = record_of(vdw);
    if (!recp) return;
    stations_window &rec = *recp;
    const vs_theme *th = vs_theme_cur();
    vcr_DrawRectangleRec(r, vs_rgb(th->face));
    if (!cs || !cs->stations) return;
    take_focus(cs);
    int &tab = cs->stations->window_tab;
    const float pad = 6;
    const float tab_h = line_h() + 10;
    tab = vui_tab_strip(ID_TABS, Rectangle{r.x + pad, r.y + pad, r.width - 2 * pad, tab_h}, k_tabs, 3, tab);
    const Rectangle body{r.x + pad, r.y + pad + tab_h + 4, r.width - 2 * pad, r.height - 2 * pad - tab_h - 4};
    if (tab == 1) qso_log_draw_body(rec.people, cs, body);
    else if (tab == 2) friends_draw_body(rec.people, cs, body);
    else {
        take_menu_pick(rec, cs);
        const int count = shown_count(cs);
        // The selection follows its callsign when the table changes under it.
        if (rec.sel >= 0) {
            const cs_station_row *sr = row_at(cs, rec.sel);
            // The row number now points at another station, or at none. If the selected station
            // moved from row 3 to row 4, both selections become 4; if it is gone, both become -1
            // and the hint replaces the buttons.
            if (!sr || strcmp(sr->callsign, rec.sel_call)) {
                const int again = rec.sel_call[0] ? first_row_of(cs, rec.sel_call) : -1;
                rec.sel = again;
                rec.sheet.sel_row = again;
            }
        }
        float y = body.y;
        const cs_station_row *sel = row_at(cs, rec.sel);
        if (sel && sel->callsign[0]) {
            const unsigned acts = stations_actions_for(cs, rec.sel);
            float x = body.x;
            const float bh = line_h() + 10;
            char call[16];
            // A copy for the whole button loop, so that an action that alters the table cannot
            // change the callsign under it.
            snprintf(call, sizeof call, "%s", sel->callsign);
            for (int a = 0; a < ST_ACTS; a++) {
                if (!(acts & (1u << a))) continue;
                const float w = float(vs_text_w_r(k_buttons[a], VS_BODY) + 24);
                // Wraps to a new line when the button would pass the right edge: in a 300 wide
                // body, a 100 wide button at offset 220 would end at 320. The second test keeps a
                // button wider than the body from leaving an empty line above it.
                if (x + w > body.x + body.width && x > body.x) {
                    x = body.x;
                    y += bh + 4;
                }
                const Rectangle b{x, y, w, bh};
                const bool hit = vui_button(ID_ACTS + a, b, k_buttons[a]);
                vui_tooltip(ID_ACTS + a, b, k_tips[a]);
                if (hit) stations_act(cs, call, a);
                x += w + 4;
            }
            y += bh + 6;
        } else {
            vs_text_fitted("Select a station to chat, mail or log it (right-click for the same).", int(body.x),
                           int(y + 4), int(body.width), VS_BODY, vs_rgb(th->text_dim));
            y += line_h() + 14;
        }
        // The sheet gets whatever height the button lines or the hint have left.
        const Rectangle sheet{body.x, y, body.width, body.y + body.height - y};
        vui_sheet(ID_SHEET, sheet, &rec.sheet, rec.cols, STATIONS_COLS, count, cell_cb, cs);
        // The two were equal going in, so a difference means that the sheet changed the selection
        // in this frame.
        if (rec.sheet.sel_row != rec.sel) {
            rec.sel = rec.sheet.sel_row;
        }
        // Refreshed after the sheet has run, so the next frame compares against the station that
        // was really selected.
        if (const cs_station_row *now = row_at(cs, rec.sel)) snprintf(rec.sel_call, sizeof rec.sel_call, "%s", now->callsign);
        else rec.sel_call[0] = 0;
        const int right = vui_sheet_secondary();
        if (right >= 0 && right < count) {
            // A right-click also selects the row. sel_call is written with it, otherwise the next
            // frame would take the new row for a stale one and jump back to the old station.
            stations_select(vdw, right);
            snprintf(rec.sel_call, sizeof rec.sel_call, "%s", cs->stations->rows[right].callsign);
            menu_open(rec, cs, right);
        }
        // Placed just below the sheet's header, in the empty area where rows would be.
        if (count == 0)
            vs_text_wrapped_r("Nothing heard recently. Stations appear here as their transmissions are received, and "
                              "drop off an hour after they were last heard (longer on a busy frequency). In a "
                              "cluster, stations heard by other members show up too, tagged in the VIA column.",
                              int(sheet.x) + 6, int(sheet.y) + vui_sheet_head_h(&rec.sheet) + 6, int(sheet.width) - 12,
                              VS_BODY, vs_rgb(th->text_dim));
        draw_menu(rec, cs);
    }
    // Outside the tab branches, so an open signal plot stays up whichever tab is showing.
    snr_dialog(cs);
}

// Returns either a complete record or null: if the part for the other tabs cannot be made, the
// record is deleted again and nothing is left behind.
void *stations_window_make(client_state *) {
    stations_window *rec = new (std::nothrow) stations_window();
    if (!rec) return nullptr;
    rec->people = people_tabs_make();
    if (!rec->people) {
        delete rec;
        return nullptr;
    }
    return rec;
}

void stations_window_free(void *record) {
    stations_window *rec = static_cast<stations_window *>(record);
    // Freed first, while the record still holds the pointer. A null record is accepted and does
    // nothing.
    if (rec) people_tabs_free(rec->people);
    delete rec;
}
