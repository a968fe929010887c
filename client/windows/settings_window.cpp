/*
 * Draws the Settings window, a filterable tree beside the chosen page, and asks before the
 * operator leaves a page with unapplied edits. In a frame the fields are synced first, then a
 * focus request and a tree click may move the selection, and then the page and the question are
 * drawn, so a move shows at once. Moves end in go_to_node, which also marks the section that
 * draw_page_pane scrolls into view. When edits stand in the way, open_ask stores the target and
 * settings_ask_answer later carries it out or drops it. The edits live in the fields behind
 * sp_state and the window's own state in g_w, so both outlast the window's record.
 */
#include "client/windows/settings_window.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <new>

#include "client/actions/act_rig.h"
#include "client/core/act_connect.h"
#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/core/zevra_proto.h"
#include "client/models/clock_text.h"
#include "client/models/rig_catalogue.h"
#include "client/models/rig_model.h"
#include "client/models/station_clock.h"
#include "client/models/station_model.h"
#include "client/desktop/vdesktop.h"
#include "client/models/nav_model.h"
#include "client/rl/vcr.h"
#include "client/toolkit/vchars.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui.h"
#include "client/toolkit/vui_list.h"
#include "client/toolkit/vui_popup.h"
#include "client/toolkit/vui_scroll.h"
#include "client/toolkit/vui_toast.h"
#include "client/toolkit/vui_text_input.h"
#include "client/toolkit/vui_widgets.h"
#include "client/windows/alerts_page.h"
#include "client/windows/meshcore_page.h"
#include "client/windows/settings_display.h"
#include "client/windows/settings_mappacks.h"
#include "client/windows/settings_notifs.h"
#include "client/windows/settings_pages.h"
#include "client/windows/settings_keying.h"
#include "client/windows/settings_rig_page.h"
#include "client/windows/settings_sound.h"
#include "client/windows/settings_tree.h"
#include "common/platform.h"
#include "common/text.h"

// The window's record: the Display and notification sections' drop-downs, made and freed with the
// window. What survives closing (the page shown, the tree, the edits) is kept for the program.
struct settings_window {
    // The size, pop-up time and waterfall bodies get this part by address through form.rec, so a
    // page cannot be drawn without a record.
    settings_display_part display;
    settings_notifs_part notifs;
};

namespace {

// Widget ids of this window.
enum : vui_widget_id {
    ID_BASE = 0x53000000,
    ID_FILTER = ID_BASE + 1,
    ID_TREE,
    ID_PAGE,
    ID_APPLY,
    ID_DISCARD,
    ID_ASK,
    ID_ASK_APPLY,
    ID_ASK_DISCARD,
    ID_ASK_STAY,
    ID_GPS_BOX,
    ID_BEACON,
    ID_CLOCK_SET,
    ID_CLOCK_TIME,
    ID_ZONE_MODE,
    ID_PRESENCE,
    ID_SOURCES,
    // The gap up to 0x100 leaves room for more single widgets above. FLD_LAT is place 2, so its
    // input has id ID_BASE + 0x102.
    ID_FIELD = ID_BASE + 0x100,  // + the field's place
};

// The places serve only to give widgets distinct ids, so their order is free, but two fields must
// not share one.
enum {
    FLD_CALL, FLD_GRID, FLD_LAT, FLD_LON, FLD_ALT, FLD_GPS_HOST, FLD_GPS_PORT, FLD_HOST, FLD_PORT, FLD_PASS, FLD_MS_URL,
    FLD_MS_DEP, FLD_MS_SRV, FLD_MS_RC, FLD_TZ_NAME, FLD_DBG_WIRE, FLD_HUB
};

// The initial values double as the reset state: settings_window_reset assigns a fresh
// window_state.
struct window_state {
    bool first_draw = true;
    // Indexed by tree row, not by position in the filtered list; the entries of heading rows are
    // the ones that matter.
    uint8_t expanded[ST_ROWS] = {};
    char filter[64] = {};
    // A tree row that may be hidden at the moment, as when the Advanced page is not listed. The
    // drawing code then uses row 0 without changing this value.
    int selected = 0;
    // Keeps the tree widget's scroll and press state between frames. Its expanded pointer is not
    // used from here; draw_tree_pane sets one on a copy.
    vui_tree_state tree{};
    // The section row still to be scrolled into view, or -1; a heading never becomes pending.
    int pending_section = -1;
    vui_scroll page_scroll{};
    // Starts at -1, which is no page, so the first frame always counts as a page change.
    int shown_page = -1;
    bool ask_open = false;
    // Set to 1 before the modal is drawn; finding it 0 afterwards means the modal's own close box
    // was used.
    uint8_t ask_flag = 0;
    // ask_page is the heading row of the page with the edits. ask_target is the row to go to
    // afterwards, or -1 when the window was being closed.
    int ask_page = -1, ask_target = -1;
    bool close_ok = false;  // the next close is allowed (the question was answered)
    vui_dropdown_state beacon{};
    // No entry of the drop-down stands for -2, so a station value of 0 still counts as new on the
    // first frame.
    int32_t beacon_shown = -2;  // the station value the drop-down last followed
    // Far in the past, so the first poll is not held back by the interval.
    double rig_asked = -1e9;     // when the Debugging page last asked for the rig state (link seconds)
    bool to_rig_settings = false;  // scroll Rig control to its radio-settings block once it is drawn
    // Like pending_y, set back to -1 before the page is drawn, so a value of 0 or more means the
    // block was drawn in this frame.
    float rig_settings_y = -1;     // where that block began in the page's content, last frame
    float pending_y = -1;          // where the section to show began, last frame
};
window_state g_w;

Color col(uint32_t rgb) { return vs_rgb(rgb); }
const vs_theme *th() { return vs_theme_cur(); }
float ctl_h() { return float(vs_metrics()->control_h); }

// Gives the shown page's heading row when it has unapplied edits, otherwise -1. A hidden selection
// counts as row 0, matching what draw_page_pane displays.
int current_page_changed(const client_state *cs) {
    const int page = st_page_of(st_row_shown(cs, g_w.selected) ? g_w.selected : 0);
    return sp_page_state(cs, page) == SE_NOT_APPLIED ? page : -1;
}

// Moves without asking about edits, so callers check current_page_changed first where that
// matters. A row out of range changes nothing.
void go_to_node(int row) {
    if (row < 0 || row >= ST_ROWS) return;
    g_w.selected = row;
    g_w.tree.selected = row;
    // Opens the page in the tree so that the selected row can be seen there, for example after a
    // focus key.
    g_w.expanded[st_page_of(row)] = 1;
    // Choosing a heading clears an older pending section, which would otherwise still pull the
    // page down to it.
    g_w.pending_section = st_row_at(row)->depth == 1 ? row : -1;
}

// A row is selected; -1 (closing) lets the next close through.
void carry_out(int target) {
    // Nothing is closed here: close_ok only makes the next settings_window_may_close return true.
    // Values below -1 do nothing.
    if (target >= 0) go_to_node(target);
    else if (target == -1) g_w.close_ok = true;
}

// Stores the move instead of making it. With edits on the Station page, a click on "Rig control"
// gives open_ask(0, 7) and the selection stays on Station until the answer.
void open_ask(int page, int target) {
    g_w.ask_open = true;
    g_w.ask_flag = 1;
    g_w.ask_page = page;
    g_w.ask_target = target;
}

// ---- the page's sections ----------------------------------------------------------------------

struct form {
    client_state *cs;
    // y is the pen: a helper draws at y and then moves it below what it drew. Anything that draws
    // without advancing it would be overlapped by the next item.
    float x, y, w;
    settings_window *rec;
};

void note(form *f, const char *text, uint32_t colour) {
    f->y += float(vs_text_wrapped_r(text, int(f->x), int(f->y), int(f->w), 1, col(colour))) + 4;
}

// Other states draw nothing and take no height, so the rows below shift when a field starts or
// stops being changed.
void state_note(form *f, int state) {
    if (state == SE_NOT_APPLIED)
        note(f, "Changed, not applied yet: press Apply at the bottom of the page.", th()->tone_warn);
    else if (state == SE_WAITING)
        note(f, "Applied; waiting for the station to show it.", th()->text_dim);
}

// A labelled edit field over an se_field; the field's state note under it.
void field(form *f, int place, const char *label, se_field *fld, const vchars_rule *filter,
           bool password = false, const char *hint = "") {
    vs_text_fitted(label, int(f->x), int(f->y + 4), 150, 0, col(th()->text));
    // The edit record is rebuilt in each frame directly over the field's buffer, so typed text
    // lands in fld->edit without being copied back.
    vui_text_edit e{};
    e.text = fld->edit;
    // Relies on edit being an array; for a pointer, sizeof would give the pointer's size as the
    // capacity.
    e.size = sizeof fld->edit;
    e.cursor = e.anchor = std::strlen(fld->edit);
    e.password = password;
    e.filter = filter;
    // The label column takes 160 of the width, and the input never gets narrower than 120: a form
    // 400 wide gives 240, one 250 wide gives 120 instead of 90.
    const float fw = f->w - 160 > 120 ? f->w - 160 : 120;
    if (vui_text_input(ID_FIELD + vui_widget_id(place), Rectangle{f->x + 156, f->y, fw, ctl_h()}, &e, hint))
        se_edited(fld);
    f->y += ctl_h() + 4;
    state_note(f, se_state(fld));
}

// A box over a "1"/"0" field; it changes the field only once the station's value arrived.
void box(form *f, int place, const char *label, se_field *fld) {
    // Any text other than "1" shows unchecked, including the empty text before a value has
    // arrived. A click in that time changes only this local copy and is gone in the next frame.
    bool on = std::strcmp(fld->edit, "1") == 0;
    if (vui_checkbox(ID_FIELD + vui_widget_id(place), Rectangle{f->x, f->y, f->w, ctl_h()}, label, &on) && fld->synced) {
        se_set(fld, on ? "1" : "0");
        se_edited(fld);
    }
    f->y += ctl_h() + 4;
}

// The gpsd row, its box and the auto beacon of the position section.
void position_extras(form *f) {
    client_state *cs = f->cs;
    sp_fields *s = sp_state();
    const bool gps = cs->station && cs->station->gps_enabled;
    vs_text_fitted("gpsd address", int(f->x), int(f->y + 4), 150, 0, col(th()->text));
    // 160 goes to the label and 86 to the port input with its gap. A form 500 wide gives the host
    // 254; the port box then starts 6 to the right of it and ends 4 short of the edge.
    const float fw = f->w - 160 - 86 > 100 ? f->w - 160 - 86 : 100;
    vui_text_edit he{s->gps_host.edit, sizeof s->gps_host.edit, std::strlen(s->gps_host.edit),
                     std::strlen(s->gps_host.edit), 0, 0, nullptr};
    if (vui_text_input(ID_FIELD + vui_widget_id(FLD_GPS_HOST), Rectangle{f->x + 156, f->y, fw, ctl_h()}, &he, "127.0.0.1"))
        se_edited(&s->gps_host);
    vui_text_edit pe{s->gps_port.edit, sizeof s->gps_port.edit, std::strlen(s->gps_port.edit),
                     std::strlen(s->gps_port.edit), 0, 0, &vchars_digits};
    if (vui_text_input(ID_FIELD + vui_widget_id(FLD_GPS_PORT), Rectangle{f->x + 162 + fw, f->y, 80, ctl_h()}, &pe, "2947"))
        se_edited(&s->gps_port);
    f->y += ctl_h() + 4;
    // Host and port share one line, so one note carries the worse of their two states; with gpsd
    // off the note is left out.
    if (gps) state_note(f, se_worse(se_state(&s->gps_host), se_state(&s->gps_port)));
    // The box starts from the station's reported setting in each frame, so a click requests the
    // change and the tick follows once the station reports it.
    bool on = gps;
    if (vui_checkbox(ID_GPS_BOX, Rectangle{f->x, f->y, f->w, ctl_h()}, "Use gpsd", &on) && cs->station &&
        cs->station->config_known)
        sp_gps_toggle(cs, on);
    f->y += ctl_h() + 4;
    if (!gps)
        note(f, "Reads live fixes from a local gpsd; the position, the map marker and the auto beacon all follow. "
                "\"Use gpsd\" takes effect at once.",
             th()->text_dim);
    static const char *const k_labels[] = {"Off", "Every 2 min", "Every 5 min", "Every 10 min", "Every 30 min"};
    // Runs parallel to k_labels. A new choice needs an entry in both arrays and a change to each 5
    // below.
    static const int k_seconds[] = {0, 120, 300, 600, 1800};
    const int32_t station = cs->station ? cs->station->aprs_beacon_interval_s : 0;
    // Following only a changed value leaves the operator's pick on display while the station still
    // reports the old interval. Copying it in each frame would undo the pick at once.
    if (station != g_w.beacon_shown) {
        // The shown choice follows the station's value; one not in the list shows "Off".
        g_w.beacon_shown = station;
        // 600 ends up at entry 3, while 700 matches nothing and stays at entry 0.
        g_w.beacon.selected = 0;
        for (int i = 0; i < 5; i++)
            if (k_seconds[i] == station) g_w.beacon.selected = i;
    }
    vs_text_fitted("Auto beacon", int(f->x), int(f->y + 4), 150, 0, col(th()->text));
    // The list is drawn at the frame's end, so its pick arrives on the next frame.
    const int picked = vui_dropdown_take_pick(&g_w.beacon);
    if (picked >= 0 && picked < 5) sp_beacon_pick(cs, k_seconds[picked]);
    vui_dropdown(ID_BEACON, Rectangle{f->x + 156, f->y, 180, ctl_h()}, &g_w.beacon, k_labels, 5);
    f->y += ctl_h() + 4;
    note(f, "Airs an APRS position report on a schedule so others can track this station.", th()->text_dim);
}

// The value wraps in its own column and its height alone moves the pen; the key is expected to fit
// on one line.
void key_value(form *f, const char *key, const char *value, uint32_t colour) {
    vs_text_fitted(key, int(f->x), int(f->y), 150, 0, col(th()->text));
    f->y += float(vs_text_wrapped_r(value, int(f->x + 156), int(f->y), int(f->w - 156), 0, col(colour))) + 4;
}

// The station clock: both clocks, their difference and where the station's time came from.
// While the Debugging page shows and the link is up, the rig state is asked every 3 s (at once
// while none has arrived), so the counters below the box stay current.
void debug_rig_poll(client_state *cs) {
    // Called from the drawing of section 32, so the polling stops by itself when the Debugging
    // page is not shown.
    if (cs->link_state != ZC_CONNECTED) return;
    const double now = double(zevra_link_now_ms()) / 1000.0;
    const bool none = !cs->rig || !cs->rig->received;
    // After an ask at 10.0 s with a rig state received, the next goes out once 13.0 s has passed.
    // With none received the wait is 0.5 s, so 10.4 s is too early and 10.6 s is not.
    if (!none && now - g_w.rig_asked <= 3.0) return;
    if (none && now - g_w.rig_asked <= 0.5) return;  // one ask in flight at a time
    // The time moves only when act_get_rig reports success, so a failed ask is tried again in the
    // next frame.
    if (act_get_rig(cs)) g_w.rig_asked = now;
}

// The operator's presence goes to the station at once when the box is toggled.
void presence_section(form *f) {
    const cs_station *st = f->cs->station;
    vs_text_fitted("Presence", int(f->x), int(f->y + 4), 150, 0, col(th()->text));
    bool on = st && st->operator_present;
    // The widget is drawn before st and config_known are tested, so the box stays visible without
    // a station. A click is then dropped, and the next frame shows the station's value again.
    if (vui_checkbox(ID_PRESENCE, Rectangle{f->x + 156, f->y, f->w - 156, ctl_h()}, "Operator at the radio", &on) &&
        st && st->config_known)
        act_set_operator_presence(f->cs, on);
    f->y += ctl_h() + 4;
    note(f, "Your transmissions tell others a human is at this station. Unchecked, they say the station is unattended.",
         th()->text_dim);
}

void clock_section(form *f) {
    client_state *cs = f->cs;
    const station_time_view *v = cs->clock;
    // Without a link there is nothing to compare, so the section ends after one line and the
    // buttons are not drawn.
    if (cs->link_state != ZC_CONNECTED) return note(f, "Connect to a station to see and set its clock.", th()->text_dim);
    if (!v || !v->known) return note(f, "Waiting for the station to report its clock.", th()->text_dim);
    const double ui_time = double(zevra_link_now_ms()) / 1000.0;
    bool checked = false;
    // checked is filled in by this call and decides both the wording and the colour of the device
    // line below.
    const int64_t device = station_time_device_now(ui_time, &checked);
    const int64_t station = station_time_station_now(cs);
    char a[48], b[160];
    ct_ymdhms_z(station, a, sizeof a);
    key_value(f, "Station time", a, th()->text);
    ct_ymdhms_z(device, a, sizeof a);
    if (checked) std::snprintf(b, sizeof b, "%s  (checked against %s)", a, nt_how());
    else std::snprintf(b, sizeof b, "%s  (this device's own clock, not checked)", a);
    key_value(f, "This device", b, checked ? th()->tone_ok : th()->text);
    bool good = false;
    // Station minus device: a station at 1000 s against a device at 990 s gives 10, so a positive
    // value means the station is ahead.
    sp_clock_difference(station - device, b, sizeof b, &good);
    key_value(f, "Difference", b, good ? th()->tone_ok : th()->tone_warn);
    // Stays "none" when the station has no source of its own and set_by holds none of the three
    // known words.
    const char *src = "none";
    bool src_good = false;
    // Tested before set_by, so a station with its own source is described by that even if a client
    // once set its clock.
    if (v->own_source) {
        src = "its own (it can reach the mail server, or the operator declared its clock disciplined)";
        src_good = true;
    } else if (std::strcmp(v->set_by, "internet") == 0) {
        src = "set from a client that checked internet time";
        src_good = true;
    } else if (std::strcmp(v->set_by, "device") == 0) {
        src = "set from a client's own clock (not checked)";
    } else if (std::strcmp(v->set_by, "operator") == 0) {
        src = "set by hand";
    }
    key_value(f, "Station's time source", src, src_good ? th()->tone_ok : th()->text);
    const char *set_label = "Set the station's clock from this device";
    const char *time_label = "Open the Time window (every clock, WWV)";
    // The widths are measured from the labels, so the buttons grow with the text; the second is
    // placed after the first by its measured width.
    const float set_w = float(vs_text_w_r(set_label, VS_BODY)) + 20, time_w = float(vs_text_w_r(time_label, VS_BODY)) + 20;
    if (vui_button(ID_CLOCK_SET, Rectangle{f->x, f->y, set_w, ctl_h()}, set_label)) station_time_set_now(cs, ui_time);
    if (vui_button(ID_CLOCK_TIME, Rectangle{f->x + set_w + 6, f->y, time_w, ctl_h()}, time_label))
        nav_ask(cs, "time");
    f->y += ctl_h() + 6;
}

// The time zone: the mode and, for a named zone, its name; applied with the page.
void zone_section(form *f) {
    sp_fields *s = sp_state();
    static const char *const k_modes[] = {"UTC (Z)", "This computer's local time",
                                          "A named zone (IANA name, e.g. America/Denver)"};
    static const char *const k_words[] = {"utc", "local", "zone"};
    // Any word other than "local" and "zone", the empty text included, shows as UTC.
    const int shown = std::strcmp(s->tz_mode.edit, "local") == 0 ? 1 : std::strcmp(s->tz_mode.edit, "zone") == 0 ? 2 : 0;
    const float row = float(vs_metrics()->choice_row_h);
    const int picked = vui_radio_group(ID_ZONE_MODE, Rectangle{f->x, f->y, 440, row * 3}, row, k_modes, 3, shown);
    // se_set and se_edited run only on a real change; calling them in each frame would mark the
    // mode as edited without the operator touching it.
    if (picked != shown && picked >= 0 && picked < 3) {
        se_set(&s->tz_mode, k_words[picked]);
        se_edited(&s->tz_mode);
    }
    f->y += row * 3 + 4;
    int state = se_state(&s->tz_mode);
    // Tests the choice just made, not the stored one, so the name input appears in the same frame
    // as the click.
    if (picked == 2) {
        vs_text_fitted("Zone name", int(f->x), int(f->y + 4), 150, VS_BODY, col(th()->text));
        vui_text_edit e{s->tz_name.edit, sizeof s->tz_name.edit, std::strlen(s->tz_name.edit),
                        std::strlen(s->tz_name.edit), 0, 0, nullptr};
        if (vui_text_input(ID_FIELD + vui_widget_id(FLD_TZ_NAME), Rectangle{f->x + 156, f->y, 300, ctl_h()}, &e,
                           "America/Denver"))
            se_edited(&s->tz_name);
        f->y += ctl_h() + 4;
        // The first warning covers computers where no name can work, so the name is checked only
        // where it can be. An empty name raises no warning.
        if (!ct_zone_named_supported())
            note(f, "This computer cannot name a zone (Windows, web client): it shows this computer's local time.",
                 th()->tone_warn);
        else if (s->tz_name.edit[0] && !ct_zone_name_ok(s->tz_name.edit))
            note(f, "This computer has no zone with that name (names look like Europe/Berlin, Asia/Kolkata, "
                    "America/Denver).",
                 th()->tone_warn);
        // The name's state counts only while a named zone is chosen; in the other modes the note
        // speaks for the mode alone.
        state = se_worse(state, se_state(&s->tz_name));
    }
    state_note(f, state);
    char now[48], text[160];
    // The null says that whether the time was checked is not needed here.
    ct_ymdhms_z(station_time_device_now(double(zevra_link_now_ms()) / 1000.0, nullptr), now, sizeof now);
    std::snprintf(text, sizeof text, "In force now: %s. The time here is %s.", ct_zone_words(), now);
    note(f, text, th()->text);
    if (ct_zone_note()[0]) note(f, ct_zone_note(), th()->tone_warn);
    note(f, "Every time this client prints (the taskbar clock, chat messages, the logs, acknowledgments, tables) is "
            "shown in this zone and ends with its name (Z, MDT, ...). The clock of the computer is used for the "
            "present time. Times on the air and from the station stay UTC; only how they are shown changes. Saved on "
            "this device.",
         th()->text_dim);
}

// The link clock in seconds: 2500 ms becomes 2.5. It is used for intervals and passed to the page
// bodies, unlike platform_wall_ms, which rig_section passes separately.
double page_now() { return double(zevra_link_now_ms()) / 1000.0; }

// Rig control: the summary, the guided choice, the details, the manual configuration and the
// radio's own settings, whose place is kept for the focus key that names it.
void rig_section(form *f) {
    srig_page *p = srig_page_shared();
    const int x = int(f->x), w = int(f->w);
    const double now = page_now();
    f->y += float(srig_summary(p, f->cs, x, int(f->y), w));
    f->y += float(srig_body(p, f->cs, x, int(f->y), w, now));
    f->y += float(srig_more(p, f->cs, x, int(f->y), w));
    f->y += float(srig_manual(p, f->cs, x, int(f->y), w));
    // Recorded after the four blocks above, whose heights vary with their content, so it has to be
    // measured anew in each frame.
    g_w.rig_settings_y = f->y;
    f->y += float(srig_radio_settings(p, f->cs, x, int(f->y), w, now, double(platform_wall_ms()) / 1000.0));
}

int worse3(int a, int b, int c) { return se_worse(se_worse(a, b), c); }

void heading(form *f, const char *label) {
    vs_text_fitted(label, int(f->x), int(f->y), int(f->w), VS_BOLD, col(th()->text));
    f->y += float(vs_line_h(VS_BOLD)) + 6;
}

// The cases are the section ids from the tree table, not row indexes, and their order here has no
// effect on the page. A new section needs a row in that table and a case here that advances f->y
// by what it draws.
void section_body(form *f, int section) {
    sp_fields *s = sp_state();
    switch (section) {
    case 1:
        field(f, FLD_CALL, "Callsign", &s->call, &vchars_callsign);
        break;
    case 2:
        field(f, FLD_GRID, "Grid square", &s->grid, &vchars_grid);
        break;
    case 3:
        field(f, FLD_LAT, "Latitude", &s->lat, nullptr);
        field(f, FLD_LON, "Longitude", &s->lon, nullptr);
        field(f, FLD_ALT, "Altitude (m)", &s->alt, nullptr);
        position_extras(f);
        break;
    case 13:
        presence_section(f);
        break;
    case 20:
        note(f, "The provider catalog behind what you track: URL templates, extractors and API keys per source. Both "
                "are in the Internet data window (Tracked and Sources).",
             th()->text);
        if (vui_button(ID_SOURCES, Rectangle{f->x, f->y, 220, ctl_h()}, "Open Internet data (Sources)"))
            nav_ask(f->cs, "internet:sources");
        f->y += ctl_h() + 4;
        break;
    case 33:
        clock_section(f);
        break;
    case 34:
        f->y += settings_notifs_body(&f->rec->notifs, f->cs, f->x, f->y, f->w);
        break;
    case 31:
        zone_section(f);
        break;
    case 32:
        // Asking while drawing ties the poll to the section being visible; the counters below show
        // whatever has arrived so far.
        debug_rig_poll(f->cs);
        box(f, FLD_DBG_WIRE, "Record in the log", &s->dbg_wire);
        state_note(f, se_state(&s->dbg_wire));
        note(f, "This makes the log grow: about 1.5 MB an hour at the default polling, and the log keeps only the "
                "last 20 MB or so. Switch it off when you are done.",
             th()->text_dim);
        if (f->cs->rig) {
            const cs_rig *r = f->cs->rig;
            char counts[300];
            // The casts make each argument match %lld whatever integer type the counter has.
            std::snprintf(counts, sizeof counts,
                          "Radio questions so far: %lld asked, %lld answered, %lld answered wrongly, %lld not answered; "
                          "%lld bytes the radio sent unasked were thrown away.",
                          (long long)r->cat_exchanges, (long long)r->cat_valid, (long long)r->cat_invalid,
                          (long long)r->cat_timeouts, (long long)r->cat_dropped_bytes);
            note(f, counts, th()->text);
        }
        note(f, "zevra-vezove --cat turns the recorded traffic into a timeline that shows which replies were valid.",
             th()->text_dim);
        break;
    case 10:
        field(f, FLD_HUB, "Hub address", &s->hub, nullptr);
        note(f, "host:port of a channel-simulator hub. Applying it switches the station to the null backend (no "
                "radio) and joins the simulated air: for testing the whole stack without RF.",
             th()->text_dim);
        break;
    case 16:
        f->y += settings_display_size_body(&f->rec->display, f->cs, f->x, f->y, f->w);
        break;
    case 26:
        f->y += settings_display_text_size_body(f->cs, f->x, f->y, f->w);
        break;
    case 28:
        f->y += settings_display_theme_body(f->cs, f->x, f->y, f->w);
        break;
    case 27:
        f->y += settings_display_depth_body(f->cs, f->x, f->y, f->w);
        break;
    case 29:
        f->y += settings_display_popup_body(&f->rec->display, f->cs, f->x, f->y, f->w);
        break;
    case 22:
        f->y += settings_display_waterfall_body(&f->rec->display, f->cs, f->x, f->y, f->w);
        break;
    case 30:
        f->y += settings_mappacks_body(f->cs, f->x, f->y, f->w);
        break;
    case 4:
        field(f, FLD_HOST, "Address", &s->host, nullptr);
        break;
    case 5:
        field(f, FLD_PORT, "Port", &s->port, &vchars_digits);
        break;
    case 6:
        // The true argument makes this a password input; the other fields leave it at false.
        field(f, FLD_PASS, "New password", &s->newpass, nullptr, true);
        break;
    case 11:
        rig_section(f);
        break;
    case 7:
        // The shared pages work in whole pixels, so position and width lose their fraction here
        // and the returned height is added back to the float pen.
        f->y += float(ssnd_devices_body(ssnd_page_shared(), f->cs, int(f->x), int(f->y), int(f->w)));
        break;
    case 8:
        f->y += float(ssnd_levels_body(ssnd_page_shared(), f->cs, int(f->x), int(f->y), int(f->w), page_now()));
        break;
    case 9:
        f->y += float(ssnd_card_body(ssnd_page_shared(), f->cs, int(f->x), int(f->y), int(f->w), page_now()));
        break;
    case 23:
        f->y += float(skey_key_test_body(skey_page_shared(), f->cs, int(f->x), int(f->y), int(f->w), page_now()));
        break;
    case 24:
        f->y += float(srig_selftest_body(srig_page_shared(), f->cs, int(f->x), int(f->y), int(f->w), page_now()));
        break;
    case 14:
        f->y += float(skey_fm_body(skey_page_shared(), f->cs, int(f->x), int(f->y), int(f->w)));
        break;
    case 15:
        f->y += float(skey_vox_body(skey_page_shared(), f->cs, int(f->x), int(f->y), int(f->w)));
        break;
    case 12:
        f->y += float(skey_relay_body(f->cs, int(f->x), int(f->y), int(f->w)));
        break;
    case 21:
        f->y += float(alert_settings_body(f->cs, int(f->x), int(f->y), int(f->w)));
        break;
    case 35:
        f->y += float(settings_meshcore_body(f->cs, int(f->x), int(f->y), int(f->w)));
        break;
    case 25:
        // The project's server is only suggested: the field shows what the station holds, and
        // nothing the operator did not type counts as a change.
        field(f, FLD_MS_URL, "Server address", &s->ms_url, nullptr, false, SP_DEFAULT_MAIL_URL);
        box(f, FLD_MS_DEP, "Deposit mail heard over the air", &s->ms_dep);
        box(f, FLD_MS_SRV, "Serve mail to stations heard", &s->ms_srv);
        box(f, FLD_MS_RC, "Check relayed mail with the server", &s->ms_rc);
        // box draws no state note of its own, so the three boxes share this one, showing the worst
        // of their states.
        state_note(f, worse3(se_state(&s->ms_dep), se_state(&s->ms_srv), se_state(&s->ms_rc)));
        break;
    default:
        // Sections whose contents come later draw nothing yet.
        break;
    }
}

// The page's sections one below the other; returns the content height.
float draw_sections(settings_window *rec, client_state *cs, int page, Rectangle r) {
    // The form is inset by 8 on both sides, which is why its width is 16 less than the area's.
    form f{cs, r.x + 8, r.y + 6, r.width - 16, rec};
    vs_text_fitted(st_row_at(page)->label, int(f.x), int(f.y), int(f.w), VS_HEADING, col(th()->text));
    f.y += float(vs_line_h(VS_HEADING)) + 10;
    // Stops at the next heading or at the end of the table: page 0 draws rows 1 to 5 and ends at
    // row 6, the Radio heading.
    for (int row = page + 1; row < ST_ROWS && st_row_at(row)->depth == 1; row++) {
        // Taken before the heading is drawn, so scrolling there brings the section's title into
        // view and not just its fields.
        if (row == g_w.pending_section) g_w.pending_y = f.y;
        heading(&f, st_row_at(row)->label);
        section_body(&f, st_row_at(row)->section);
        f.y += 8;
    }
    // Both values are measured from the same r, so the height does not depend on how far the page
    // is scrolled.
    return f.y - r.y;
}

// Wraps the status at the same width as draw_apply_bar, and the two have to stay equal or the text
// would not fit the bar. With controls 24 high, a status 40 high gives a bar of 52 and no status
// gives 36.
float apply_bar_h(const client_state *cs, int page, float width) {
    // Zero tells draw_page_pane to give the whole pane to the page and draw no bar.
    if (!sp_page_has_apply(page)) return 0;
    char status[400];
    sp_page_status(cs, page, status, sizeof status);
    // Two buttons of 80 and 26 of margins: a bar 600 wide leaves 414 for the status. Below 226
    // there is less than 40 left and the status is left out.
    const float text_w = width - 2 * 80 - 26;
    const float th_h = status[0] && text_w >= 40 ? float(vs_text_wrapped_h(status, int(text_w), 1)) : 0;
    return (th_h > ctl_h() ? th_h : ctl_h()) + 12;
}

void draw_apply_bar(client_state *cs, Rectangle r, int page) {
    vcr_DrawRectangleRec(r, col(th()->face));
    // The page's foot: Apply, Discard and what they did stay in sight beside a toast.
    vui_toast_keep_clear(r);
    // Read once before the buttons, so both are enabled by the same state even if Apply changes it
    // in this frame.
    const bool changed = sp_page_state(cs, page) == SE_NOT_APPLIED;
    const float y = r.y + 6;
    if (vui_button_enabled(ID_APPLY, Rectangle{r.x + 6, y, 80, ctl_h()}, "Apply", changed)) sp_page_apply(cs, page);
    if (vui_button_enabled(ID_DISCARD, Rectangle{r.x + 92, y, 80, ctl_h()}, "Discard", changed)) sp_page_discard(cs, page);
    char status[400];
    // Fetched after the buttons were handled, so the result of a press can be shown in the same
    // frame.
    sp_page_status(cs, page, status, sizeof status);
    const float text_w = r.width - 2 * 80 - 26;
    if (status[0] && text_w >= 40)
        vs_text_wrapped_r(status, int(r.x + 184), int(y + 2), int(text_w), 1,
                          col(changed ? th()->tone_warn : th()->text_dim));
}

void draw_page_pane(settings_window *rec, client_state *cs, Rectangle r) {
    // The Advanced page can drop out of the list while it is selected; the pane then shows row 0
    // and leaves g_w.selected as it was.
    const int sel = st_row_shown(cs, g_w.selected) ? g_w.selected : 0;
    const int page = st_page_of(sel);
    vcr_DrawRectangleRec(r, col(th()->field));
    // The bar's height is needed first, because the scroll area gets what is left above it.
    const float bar = apply_bar_h(cs, page, r.width);
    Rectangle body{r.x, r.y, r.width, r.height - bar};
    if (page != g_w.shown_page) {
        // Leaving the Radio page forgets the MeshCore question and pairing PIN.
        if (g_w.shown_page == st_page_of(st_row_of_section(35)))
            settings_meshcore_on_hide(cs);
        g_w.shown_page = page;
        // The page number plus one gives page 0 the key 1, so no page is passed as zero. This runs
        // before vui_scroll_begin, so the new page's scroll state is in place when it is drawn.
        vui_scroll_show(&g_w.page_scroll, uint64_t(page) + 1);
    }
    // Measure the page once to know its height, then draw it inside the scroll area.
    static float content_h = 0;
    // content_h is the height found in the previous frame, 0 at the very start. After a page
    // change the scroll area therefore works for one frame with the old page's height.
    const Rectangle in = vui_scroll_begin(ID_PAGE, body, &g_w.page_scroll, content_h);
    // Cleared just before drawing; a page that lacks the wanted block leaves -1, and no scrolling
    // happens.
    g_w.rig_settings_y = g_w.pending_y = -1;
    content_h = draw_sections(rec, cs, page, in);
    vui_scroll_end();
    // A section chosen in the tree or named by a focus key, when its top is not in view, is
    // scrolled to the top of the pane.
    if (g_w.to_rig_settings && g_w.rig_settings_y >= 0) {
        // Followed until the station's rig configuration is in, as the blocks above it fill in.
        g_w.to_rig_settings = !(cs->rigs && cs->rigs->config.valid);
        // Subtracting in.y turns the screen position into a distance within the content. The page
        // is already drawn by now, so the new offset shows in the next frame.
        g_w.page_scroll.offset = int32_t(g_w.rig_settings_y - in.y);
    } else if (g_w.pending_y >= 0) {
        const float top = g_w.pending_y - in.y;  // in the page's content
        const float shown = float(g_w.page_scroll.offset);
        // The section counts as visible only if at least 80 of it fits. With offset 200 and a body
        // 400 high, a top at 300 stays put, one at 560 moves the offset to 554 and one at 150
        // moves it to 144.
        if (top < shown || top + 80 > shown + body.height) g_w.page_scroll.offset = int32_t(top - 6);
    }
    // Cleared after a single frame, so the operator can scroll away afterwards. A section on a
    // page not being shown stays pending.
    if (g_w.pending_section >= 0 && st_page_of(g_w.pending_section) == page) g_w.pending_section = -1;
    // Drawn after the scroll area has ended, so the bar stays at the foot and does not move with
    // the content.
    if (bar > 0) draw_apply_bar(cs, Rectangle{r.x, r.y + r.height - bar, r.width, bar}, page);
}

// ---- the tree ---------------------------------------------------------------------------------

// The tree pane; the row clicked, or -1.
int draw_tree_pane(client_state *cs, Rectangle r) {
    // The tree rows point into these buffers, so they have to live until vui_tree has returned.
    char marked[ST_ROWS][64];  // the rows' labels, " *" after those with unapplied edits
    vui_text_edit e{};
    e.text = g_w.filter;
    e.size = sizeof g_w.filter;
    e.cursor = e.anchor = std::strlen(g_w.filter);
    vui_text_input(ID_FILTER, Rectangle{r.x, r.y, r.width, ctl_h()}, &e, "Filter settings...");
    int rows[ST_ROWS];
    // From here on i is a position in the filtered list and rows[i] the tree row. The widget knows
    // only positions, while g_w and the table use rows.
    const int n = st_filter_rows(cs, g_w.filter, rows);
    vui_tree_row shown[ST_ROWS];
    uint8_t expanded[ST_ROWS];
    int sel = -1;
    for (int i = 0; i < n; i++) {
        const st_row *row = st_row_at(rows[i]);
        // A heading carries the state of its whole page, so the star is visible even while the
        // page is collapsed.
        const int state = row->depth == 0 ? sp_page_state(cs, rows[i]) : sp_sec_state(cs, row->section);
        if (state == SE_NOT_APPLIED) std::snprintf(marked[i], sizeof marked[i], "%s *", row->label);
        else text_copy(marked[i], sizeof marked[i], row->label);
        shown[i] = vui_tree_row{marked[i], row->depth, uint8_t(row->depth == 1), nullptr};
        // With a filter, pages are drawn open so that the matches can be seen, whatever
        // g_w.expanded says.
        expanded[i] = g_w.filter[0] ? 1 : g_w.expanded[rows[i]];
        if (rows[i] == g_w.selected) sel = i;
    }
    // Works on a copy because expanded points at a local array and selected is a list position;
    // neither may remain in g_w.tree after this function returns. Only the scroll and press fields
    // are copied back.
    vui_tree_state st = g_w.tree;
    st.expanded = expanded;
    st.selected = sel;
    const int hit = vui_tree(ID_TREE, Rectangle{r.x, r.y + ctl_h() + 4, r.width, r.height - ctl_h() - 4}, &st, shown, n);
    g_w.tree.first = st.first;
    g_w.tree.offset = st.offset;
    g_w.tree.last = st.last;
    g_w.tree.press_row = st.press_row;
    g_w.tree.press_at = st.press_at;
    // Opening and closing is remembered only without a filter; otherwise the forced open state
    // would overwrite the operator's own choice.
    if (!g_w.filter[0])
        for (int i = 0; i < n; i++)
            if (st_row_at(rows[i])->depth == 0) g_w.expanded[rows[i]] = expanded[i];
    // With the filter "gps" the list is rows 0 and 3, so a hit at position 1 returns 3.
    return hit >= 0 && hit < n ? rows[hit] : -1;
}

void guard_tree_click(client_state *cs, int clicked) {
    if (clicked < 0) return;
    const int before = g_w.selected;
    // Moving between sections of one page leaves its edits in sight, so no question is needed.
    if (st_page_of(clicked) == st_page_of(before)) {
        go_to_node(clicked);
        return;
    }
    const int changed = current_page_changed(cs);
    if (changed >= 0) {
        // The selection does not move yet: with edits on Radio, a click on "Callsign" stores page
        // 6 and target 1, and the Radio page stays on screen.
        open_ask(changed, clicked);
        return;
    }
    go_to_node(clicked);
}

// ---- the leave question -------------------------------------------------------------------------

void draw_ask(client_state *cs) {
    if (!g_w.ask_open) return;
    // If the page no longer has unapplied edits, however that came about, the question is moot: it
    // closes and the stored move is carried out at once.
    if (g_w.ask_page < 0 || sp_page_state(cs, g_w.ask_page) != SE_NOT_APPLIED) {
        g_w.ask_open = false;
        carry_out(g_w.ask_target);
        return;
    }
    char text[560];
    settings_ask_text(cs, text, sizeof text);
    const float text_h = float(vs_text_wrapped_h(text, 440, 0));
    // Set again in each frame, so a 0 after the modal can only come from this frame's drawing.
    g_w.ask_flag = 1;
    const Rectangle body = vui_modal_begin(ID_ASK, 460, text_h + ctl_h() + 36, "Apply your changes?", &g_w.ask_flag);
    vs_text_wrapped_r(text, int(body.x + 10), int(body.y + 8), 440, 0, col(th()->text));
    const float y = body.y + 16 + text_h;
    int choice = 0;
    if (vui_button(ID_ASK_APPLY, Rectangle{body.x + 10, y, 90, ctl_h()}, "Apply")) choice = 1;
    if (vui_button(ID_ASK_DISCARD, Rectangle{body.x + 106, y, 90, ctl_h()}, "Discard")) choice = 2;
    if (vui_button(ID_ASK_STAY, Rectangle{body.x + 202, y, 150, ctl_h()}, "Stay on this page")) choice = 3;
    vui_modal_end();
    // Placed after the buttons, so the close box wins over a button in the same frame.
    if (!g_w.ask_flag) choice = 3;  // the close box stays
    // In most frames choice is 0, which settings_ask_answer ignores, leaving the question open.
    settings_ask_answer(cs, choice);
}

void take_nav(client_state *cs) {
    if (!cs->nav) return;
    const cs_nav_focus &f = cs->nav->focus;
    // A focus request meant for another window is left in place.
    if (std::strcmp(f.window, "settings") != 0) return;
    char key[sizeof f.detail];
    // f refers into the nav model, so the key is copied before nav_model_focus_taken is called and
    // no longer depends on what that does to the focus.
    text_copy(key, sizeof key, f.detail);
    nav_model_focus_taken(cs->nav);
    settings_focus_leaf(cs, key);
}

}  // namespace

// Follows the same rule as a tree click: no question within the page, one before leaving edits
// behind. An unknown key returns before any state is touched.
void settings_focus_leaf(client_state *cs, const char *key) {
    const int row = st_focus_row(key);
    if (row < 0) return;
    // "rig" and "rig_settings" open the same row, and this flag is what tells them apart. Any
    // other known key clears it.
    g_w.to_rig_settings = std::strcmp(key, "rig_settings") == 0;
    const int changed = current_page_changed(cs);
    if (changed >= 0 && st_page_of(row) != changed) {
        open_ask(changed, row);
        return;
    }
    go_to_node(row);
}

float settings_window_idle_hz(vd_window *, client_state *cs) {
    const double now = page_now();
    // The larger of the two rates wins, so the page that needs more frequent redraws gets them.
    return std::max(ssnd_idle_hz(ssnd_page_shared(), cs, now), srig_idle_hz(srig_page_shared(), cs, now));
}

void settings_window_draw(vd_window *w, client_state *cs, Rectangle content) {
    settings_window *rec = static_cast<settings_window *>(w ? w->record : nullptr);
    // Covers a missing window and a failed settings_window_make alike: without a record nothing is
    // drawn and no state changes.
    if (!rec) return;
    // Headings start open. activated and press_row are set to -1 because their zero value would
    // name the first row.
    if (g_w.first_draw) {
        g_w.first_draw = false;
        for (int i = 0; i < ST_ROWS; i++)
            if (st_row_at(i)->depth == 0) g_w.expanded[i] = 1;
        g_w.tree.activated = g_w.tree.press_row = -1;
    }
    // Comes before take_nav and the tree, since both read edit states that decide whether a
    // question is needed.
    sp_sync_fields(cs);
    take_nav(cs);
    vcr_DrawRectangleRec(content, col(th()->face));
    const Rectangle in{content.x + 4, content.y + 4, content.width - 8, content.height - 8};
    // Of an inner width of 800 the tree gets 240 and the page 554, with a gap of 6 between them.
    const float tree_w = in.width * 0.3f;
    const int clicked = draw_tree_pane(cs, Rectangle{in.x, in.y, tree_w, in.height});
    // While a modal is up a tree click is dropped, so it cannot replace the target of a question
    // already open.
    if (!vui_modal_active()) guard_tree_click(cs, clicked);
    draw_page_pane(rec, cs, Rectangle{in.x + tree_w + 6, in.y, in.width - tree_w - 6, in.height});
    // Drawn after the page, so an answer that moves the selection shows the new page in the next
    // frame.
    draw_ask(cs);
    // The pages' own questions.
    srig_dialog(srig_page_shared(), cs, nullptr);
    ssnd_dialog(ssnd_page_shared(), cs);
    skey_dialog(skey_page_shared(), cs);
    if (settings_meshcore_asking(cs)) settings_meshcore_dialog(cs);
}

bool settings_window_may_close(vd_window *, client_state *cs) {
    // The permission works once: it is used up here, so a later close checks the pages again.
    if (g_w.close_ok) {
        g_w.close_ok = false;
        return true;
    }
    for (int row = 0; row < ST_ROWS; row++) {
        // Looks at every listed page in tree order, not just the selected one, and stops at the
        // first with unapplied edits.
        if (st_row_at(row)->depth != 0 || !st_row_shown(cs, row) || sp_page_state(cs, row) != SE_NOT_APPLIED) continue;
        // Brings the page in question on screen; if it is already shown, the selected section is
        // left alone.
        if (st_page_of(g_w.selected) != row) go_to_node(row);
        // The target -1 stands for closing. This attempt is refused, and Apply or Discard lets the
        // next one through.
        open_ask(row, -1);
        return false;
    }
    return true;
}

int settings_selected_row() { return g_w.selected; }
bool settings_ask_open() { return g_w.ask_open; }

void settings_ask_text(client_state *cs, char *buf, size_t size) {
    // A size of zero leaves no room even for the terminator, so buf is not touched; otherwise it
    // ends up empty when no question is open.
    if (!size) return;
    buf[0] = 0;
    if (!g_w.ask_open || g_w.ask_page < 0) return;
    char list[400];
    sp_page_changed_list(cs, g_w.ask_page, list, sizeof list);
    // A comma in the list is taken as a sign of several items: "Latitude, Longitude" reads "did
    // not apply them", a single name "did not apply it".
    std::snprintf(buf, size, "You changed %s on the %s page and did not apply %s.", list,
                  st_row_at(g_w.ask_page)->label, std::strchr(list, ',') ? "them" : "it");
}

void settings_ask_answer(client_state *cs, int choice) {
    // 1 applies, 2 discards and 3 stays; any other number leaves the question open.
    if (!g_w.ask_open || choice < 1 || choice > 3) return;
    // Staying needs no more than this: the question closes, the edits remain and the stored target
    // is not used.
    g_w.ask_open = false;
    if (choice == 2) {
        sp_page_discard(cs, g_w.ask_page);
        carry_out(g_w.ask_target);
    } else if (choice == 1 && sp_page_apply(cs, g_w.ask_page)) {
        // Reached only when sp_page_apply returned true. If it returned false, the question is
        // closed but the operator stays on the page.
        carry_out(g_w.ask_target);
    }
}

// A null text clears the filter, which lists every shown row again.
void settings_window_filter_set(const char *text) { text_copy(g_w.filter, sizeof g_w.filter, text ? text : ""); }

void settings_window_reset() {
    // This also sets first_draw again, so the next draw reopens the headings. The drop-downs in an
    // open window's record are not touched.
    g_w = window_state{};
    sp_reset();
}

// nothrow gives null instead of an exception when memory runs out, and settings_window_draw
// accepts a null record.
void *settings_window_make(client_state *) { return new (std::nothrow) settings_window(); }

// The cast back to the real type is needed for the right destructor to run; a null record is fine,
// as delete ignores it.
void settings_window_free(void *record) { delete static_cast<settings_window *>(record); }
