/*
 * Draws the station set-up checklist and turns its buttons into station commands. For each draw,
 * firstrun_draw has fr_rows work out the steps from the client state, poll ask the station for
 * fresh facts, seed_identity bring the typed fields up to date, and lay_out place the rows with
 * their editors; a pressed row button goes to press. lay_out also runs without drawing, so that
 * firstrun_fit_size can measure the same layout. What the operator has typed or picked lives in
 * the window's record until a button sends it.
 */
#include "client/windows/firstrun_window.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

#include "client/actions/act_emergency.h"
#include "client/actions/act_release.h"
#include "client/actions/act_rig.h"
#include "client/actions/act_setup.h"
#include "client/core/act_connect.h"
#include "client/core/client_cmd.h"
#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/desktop/vdesktop.h"
#include "client/models/audio_device_filter.h"
#include "client/models/audio_model.h"
#include "client/models/first_run.h"
#include "client/models/levels_model.h"
#include "client/models/nav_model.h"
#include "client/models/station_model.h"
#include "client/rl/vcr.h"
#include "client/toolkit/vchars.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui.h"
#include "client/toolkit/vui_popup.h"
#include "client/toolkit/vui_scroll.h"
#include "client/toolkit/vui_text_input.h"
#include "client/toolkit/vui_widgets.h"
#include "client/windows/components.h"
#include "common/text.h"

namespace {

enum {
    ID_FR_SCROLL = 0x46520001,
    ID_FR_CLOSE,
    ID_FR_CALL,
    ID_FR_GRID,
    ID_FR_BACKEND,
    ID_FR_CAPTURE,
    ID_FR_PLAYBACK,
    ID_FR_ROW = 0x46520100,  // + row index
};

constexpr int kWideW = 460;        // content at least this wide shows the long labels
constexpr double kSlowPollS = 5;   // the set-up facts
constexpr double kFastPollS = 0.25;  // the radio, while a key test runs
constexpr double kTestFollowS = 3;   // the fast poll goes on this long after "Test"
constexpr int kDevRows = 33;

const char *const k_intro = "Zevra will not transmit until you have been through these; it listens meanwhile.";
const char *const k_intro_on = "The station may transmit now: these steps check that it does so as it should.";
const char *const k_intro_note = "Steps 4, 6 and 7 key the radio, so they come after step 3 lets the station transmit.";
const char *const k_closing =
    "The Inhibit switch in the taskbar does what step 3 does: a yellow \"stop\" hand and \"Listen only\" while the "
    "station only listens, a green thumbs up and \"Transmit on\" when it may transmit, and then the station works by "
    "itself. Switch it back whenever you change frequency or retune an amplifier. This list comes back at every start "
    "while the station is inhibited; Help (\"Set up the station\") and a right-click on the switch open it at any "
    "time.";

// The window's record: what it keeps from frame to frame, made and freed with the window.
struct firstrun_window {
    // The scroll view needs the content's height before the content is laid out, so content_h
    // carries the height found in the previous frame.
    vui_scroll scroll;
    float content_h = 0;
    // Times far in the past make the first poll due at once and keep "Test" from looking freshly
    // pressed.
    double last_slow = -1e9, last_fast = -1e9, test_pressed = -1e9;
    // The sound system the device list was last asked for. When it differs from backend, poll asks
    // again.
    char fetched_backend[16];
    // The identity editor.
    char call[16], grid[12], seen_call[16], seen_grid[12];
    bool seeded = false;
    // Both edits work on this record's own arrays, so a copied record would still edit the text of
    // the one it was copied from.
    vui_text_edit call_edit{call, sizeof call, 0, 0, 0, 0, &vchars_callsign};
    vui_text_edit grid_edit{grid, sizeof grid, 0, 0, 0, 0, &vchars_grid};
    // The sound editor.
    char backend[16], cap_id[128], play_id[128];
    vui_dropdown_state backend_dd, cap_dd, play_dd;
    // No real count is -1, so the first sound_editor call notices a change and runs its search for
    // the station's current sound system.
    int backend_count_seen = -1;
    device_pick cap_pick, play_pick;
};
double (*g_clock)() = nullptr;

// All the window's timers read this one clock, so a clock given to firstrun_clock_set governs both
// poll rates and the time kept for "Test".
double now_s() { return g_clock ? g_clock() : cs_level_now(); }

// Settings and result of one lay_out run: draw and visible_bottom go in, and first_hidden comes
// out as a row index, or -1 when no row ends below visible_bottom.
struct pass_rec {
    bool draw;
    float visible_bottom;
    int first_hidden;
};

const vs_theme &th() { return *vs_theme_cur(); }
Color col(uint32_t rgb) { return vs_rgb(rgb); }
bool connected(const client_state *cs) { return cs->link_state == ZC_CONNECTED; }

// The opening line says what the station does now: it never claims silence while it may transmit.
const char *intro(const client_state *cs) {
    // Each condition must hold before the text says the station may transmit; a lost link or a
    // configuration not yet known gives k_intro.
    const bool on = cs && connected(cs) && cs->station && cs->station->config_known && !cs->station->tx_inhibited;
    return on ? k_intro_on : k_intro;
}
bool real_backend(const char *b) { return b[0] && std::strcmp(b, "null") != 0; }

void upper_copy(char *dst, size_t size, const char *src) {
    text_copy(dst, size, src);
    // The cast matters: toupper is undefined for a negative char, which a byte above 127 can be.
    for (char *p = dst; *p; p++) *p = char(std::toupper(static_cast<unsigned char>(*p)));
}

// Notes the name before asking, so that poll does not ask again on the next frame for the same
// sound system. poll calls this only once backends are known, which also means cs->audio is not
// null.
void fetch_devices(firstrun_window &rec, client_state *cs) {
    text_copy(rec.fetched_backend, sizeof rec.fetched_backend, rec.backend);
    audio_model_devices_asked(cs->audio);
    act_get_audio_devices(cs, rec.backend);
}

void poll(firstrun_window &rec, client_state *cs, bool key_test_runs) {
    if (!connected(cs)) return;
    const double now = now_s();
    const bool backends_known = cs->audio && cs->audio->backend_count > 0;
    // A clock that has gone backwards counts as due; otherwise the poll would stand still until
    // the clock caught up with last_slow.
    if (now - rec.last_slow >= kSlowPollS || now < rec.last_slow) {
        rec.last_slow = now;
        // Devices are asked for by the sound system's name, so the list of systems has to come
        // first. While a popup is open no new device list is asked for, which could change the
        // rows under the operator's pointer.
        if (!backends_known) {
            act_get_audio_backends(cs);
        } else if (real_backend(rec.backend) && !vui_popup_open()) {
            fetch_devices(rec, cs);
        }
        act_get_rig(cs);
        act_get_radio_self_test(cs);
        act_get_audio_health(cs);
        act_get_audio_levels(cs, false);
        act_get_field_telemetry_status(cs);
    } else if (backends_known && real_backend(rec.backend) && !vui_popup_open() &&
               (std::strcmp(rec.backend, rec.fetched_backend) != 0 ||
                (cs->audio && cs->audio->devices_stale))) {
        // Reached between slow polls, so a newly chosen sound system gets its devices on the next
        // free frame rather than up to 5 seconds later.
        fetch_devices(rec, cs);
    }
    act_subscribe_audio_levels(cs, true);
    // The time since "Test" bridges the gap until the rows show the test running, and follows its
    // end. A press at 10 s keeps the fast poll going until 13 s, at most about 12 requests,
    // whatever key_test_runs says.
    if ((key_test_runs || now - rec.test_pressed < kTestFollowS) && now - rec.last_fast >= kFastPollS) {
        rec.last_fast = now;
        act_rig_status(cs);
        act_get_audio_levels(cs, false);
    }
}

// The typed callsign and grid follow the station's until the operator types over them.
void seed_identity(firstrun_window &rec, const client_state *cs) {
    const char *call = cs->station ? cs->station->callsign : "";
    const char *grid = cs->station ? cs->station->grid : "";
    // A placeholder callsign or the default grid is shown as an empty field, so that the operator
    // does not take it for a real setting.
    const char *call_seed = fr_callsign_is_placeholder(call) ? "" : call;
    const char *grid_seed = std::strcmp(grid, "AA00aa") == 0 ? "" : grid;
    if (!rec.seeded) {
        text_copy(rec.call, sizeof rec.call, call_seed);
        text_copy(rec.grid, sizeof rec.grid, grid_seed);
        rec.seeded = true;
    } else {
        const char *prev_call = fr_callsign_is_placeholder(rec.seen_call) ? "" : rec.seen_call;
        const char *prev_grid = std::strcmp(rec.seen_grid, "AA00aa") == 0 ? "" : rec.seen_grid;
        // The field follows the station only while it still holds what the station last gave. If
        // the station goes from the placeholder to W1ABC, an empty field becomes W1ABC, but a
        // field with something typed in it stays as typed.
        if (std::strcmp(call, rec.seen_call) != 0 && std::strcmp(rec.call, prev_call) == 0)
            text_copy(rec.call, sizeof rec.call, call_seed);
        if (std::strcmp(grid, rec.seen_grid) != 0 && std::strcmp(rec.grid, prev_grid) == 0)
            text_copy(rec.grid, sizeof rec.grid, grid_seed);
    }
    // Must come after the comparisons above: stored earlier, the new values would equal the
    // station's and no change would be noticed.
    text_copy(rec.seen_call, sizeof rec.seen_call, call);
    text_copy(rec.seen_grid, sizeof rec.seen_grid, grid);
}

const char *station_capture(const client_state *cs) { return cs->audio ? cs->audio->capture_device : ""; }
const char *station_playback(const client_state *cs) { return cs->audio ? cs->audio->playback_device : ""; }
const char *station_backend(const client_state *cs) { return cs->levels ? cs->levels->level_backend : ""; }

bool identity_save_shown(firstrun_window &rec, const client_state *cs) {
    char up[16];
    // Compared in upper case, as press sends it, so typing w1abc for a station already set to
    // W1ABC offers nothing to save.
    upper_copy(up, sizeof up, rec.call);
    return fr_identity_changed(cs, up, rec.grid) && !fr_identity_check(up, rec.grid);
}

bool sound_use_shown(firstrun_window &rec, const client_state *cs) {
    // The backend is empty until the station's list has named a current one, and until then there
    // is no choice to offer.
    return rec.backend[0] && fr_sound_changed(station_backend(cs), station_capture(cs), station_playback(cs),
                                              rec.backend, rec.cap_id, rec.play_id);
}

// Carries out a row's button. The row may show its button without a link, so the cases that change
// the station test the connection here, and the two editors' cases check their input again.
void press(firstrun_window &rec, client_state *cs, const fr_row &r) {
    switch (r.action) {
    case FR_ACT_KEY_TEST:
        if (connected(cs)) {
            act_key_test(cs);
            rec.test_pressed = now_s();
        }
        break;
    case FR_ACT_KEY_STOP:
        // Stopping is sent without the connection test that starting has, so a press is never
        // dropped here.
        act_tune_stop(cs);
        break;
    case FR_ACT_SAVE_IDENTITY: {
        char up[16];
        upper_copy(up, sizeof up, rec.call);
        if (!connected(cs) || fr_identity_check(up, rec.grid)) break;
        const char *own = cs->station ? cs->station->callsign : "";
        const char *own_grid = cs->station ? cs->station->grid : "";
        // Only a value that differs from the station's is sent. An empty grid field is not sent at
        // all, so clearing it leaves the station's grid as it was.
        if (std::strcmp(up, own) != 0) act_set_callsign(cs, up);
        if (rec.grid[0] && std::strcmp(rec.grid, own_grid) != 0) act_set_grid(cs, rec.grid);
        break;
    }
    case FR_ACT_USE_SOUND:
        if (!connected(cs) || !rec.backend[0] || !sound_use_shown(rec, cs)) break;
        // The "null" sound system has no devices, so its ids go out empty.
        if (std::strcmp(rec.backend, "null") == 0)
            act_set_audio_devices(cs, rec.backend, "", "");
        else
            act_set_audio_devices(cs, rec.backend, rec.cap_id, rec.play_id);
        break;
    default:
        // Index 2 is step 3, the transmit inhibit, which is switched here directly. Other rows
        // without an action of their own lead to the place their tag names, and a row with no tag
        // does nothing.
        if (r.index == 2) {
            if (connected(cs)) act_set_tx_inhibit(cs, fr_inhibit_press_value(cs));
        } else if (r.tag) {
            nav_ask(cs, r.tag);
        }
        break;
    }
}

// Draws or only measures, and returns the height in both cases, which is what lets lay_out use the
// same arithmetic for both kinds of run.
int text_h(const char *text, int x, int y, int width, int role, uint32_t colour, bool draw) {
    return draw ? vs_text_wrapped_r(text, x, y, width, role, col(colour)) : vs_text_wrapped_h(text, width, role);
}

void draw_badge(Rectangle b, int state) {
    const vs_theme &t = th();
    switch (state) {
    case FR_DONE:
        vcr_DrawRectangleRec(b, col(t.tone_ok));
        // The tick is two strokes that meet at 42% of the width and 78% of the height; both must
        // share that point.
        vcr_DrawLineEx(Vector2{b.x + b.width * 0.2f, b.y + b.height * 0.55f},
                       Vector2{b.x + b.width * 0.42f, b.y + b.height * 0.78f}, 2, col(t.field));
        vcr_DrawLineEx(Vector2{b.x + b.width * 0.42f, b.y + b.height * 0.78f},
                       Vector2{b.x + b.width * 0.82f, b.y + b.height * 0.25f}, 2, col(t.field));
        break;
    case FR_PROBLEM:
        vcr_DrawRectangleRec(b, col(t.tone_warn));
        vs_text_r("!", int(b.x + (b.width - float(vs_text_w_r("!", VS_BOLD))) / 2), int(b.y), VS_BOLD, col(t.text));
        break;
    case FR_TODO:
        vcr_DrawRectangleRec(b, col(t.field));
        vcr_DrawRectangleLinesEx(b, 2, col(t.frame));
        break;
    case FR_NEEDS_EARLIER:
        // A dotted border, 2 pixels on and 2 off: a badge 12 wide gets dots at 0, 4 and 8 along
        // each side.
        for (float d = 0; d < b.width; d += 4) {
            vcr_DrawRectangleRec(Rectangle{b.x + d, b.y, 2, 1}, col(t.text_dim));
            vcr_DrawRectangleRec(Rectangle{b.x + d, b.y + b.height - 1, 2, 1}, col(t.text_dim));
            vcr_DrawRectangleRec(Rectangle{b.x, b.y + d, 1, 2}, col(t.text_dim));
            vcr_DrawRectangleRec(Rectangle{b.x + b.width - 1, b.y + d, 1, 2}, col(t.text_dim));
        }
        break;
    default:
        vcr_DrawRectangleLinesEx(b, 1, col(t.text_dim));
        vs_text_r("?", int(b.x + (b.width - float(vs_text_w_r("?", VS_BOLD))) / 2), int(b.y), VS_BOLD,
                  col(t.text_dim));
        break;
    }
}

// The callsign and grid fields under step 1's detail; the height used.
int identity_editor(firstrun_window &rec, int x, int y, int width, bool draw) {
    const vs_theme &t = th();
    const int ch = vs_metrics()->control_h, gap = vs_metrics()->gap;
    const int call_w = vs_text_w_r("MMMMMMMMMM", VS_BODY) + 12, grid_w = vs_text_w_r("MMMMMMMM", VS_BODY) + 12;
    const int call_lw = vs_text_w_r("Callsign", VS_BODY), grid_lw = vs_text_w_r("Grid", VS_BODY);
    // Of the 48 pixels, 32 are the gaps used below (8 after each label and 16 between the pair)
    // and 16 are spare. Too narrow a width puts the grid on a second line.
    const bool one_line = width >= call_w + grid_w + call_lw + grid_lw + 48;
    const int label_dy = (ch - vs_line_h(VS_BODY)) / 2;
    int h = one_line ? ch : 2 * ch + gap;
    if (draw) {
        vs_text_r("Callsign", x, y + label_dy, VS_BODY, col(t.text));
        vui_text_input(ID_FR_CALL, Rectangle{float(x + call_lw + 8), float(y), float(call_w), float(ch)},
                       &rec.call_edit, "W1ABC");
        const int gx = one_line ? x + call_lw + 8 + call_w + 16 : x;
        const int gy = one_line ? y : y + ch + gap;
        // On two lines the grid field starts after the callsign label's width, so that the two
        // fields line up.
        const int glw = one_line ? grid_lw : call_lw;
        vs_text_r("Grid", gx, gy + label_dy, VS_BODY, col(t.text));
        vui_text_input(ID_FR_GRID, Rectangle{float(gx + glw + 8), float(gy), float(grid_w), float(ch)},
                       &rec.grid_edit, "AA00aa");
    }
    char up[16];
    upper_copy(up, sizeof up, rec.call);
    // With both fields empty no problem is shown, so an untouched form does not open with a
    // warning. The warning's height counts in h, so the rows below move down when it appears.
    const char *problem = (rec.call[0] || rec.grid[0]) ? fr_identity_check(up, rec.grid) : nullptr;
    if (problem) h += 4 + text_h(problem, x, y + h + 4, width, VS_SMALL, t.tone_warn, draw);
    return h;
}

// One device drop-down line (capture or playback); the chosen id written.
void device_line(firstrun_window &rec, client_state *cs, vui_widget_id id, Rectangle r, const char *direction,
                 vui_dropdown_state *dd, device_pick *pick, char *chosen, size_t size) {
    const vs_theme &t = th();
    // Cleared first, so the early returns below leave no id from an earlier list for "Use" to
    // send. The operator's pick itself is kept in pick.
    chosen[0] = 0;
    if (!real_backend(rec.backend)) {
        vs_text_r("none (no sound hardware)", int(r.x), int(r.y) + 4, VS_BODY, col(t.text_dim));
        return;
    }
    const cs_audio *a = cs->audio;
    if (!a || a->device_count == 0) {
        vs_text_r("no devices listed yet", int(r.x), int(r.y) + 4, VS_BODY, col(t.text_dim));
        return;
    }
    const char *names[kDevRows], *values[kDevRows];
    int hidden = 0;
    const char *in_use = std::strcmp(direction, "capture") == 0 ? a->capture_device : a->playback_device;
    const int n = adf_rows(rec.backend, a->devices, a->device_count, direction, false, in_use, pick->chosen,
                           names, values, kDevRows, &hidden);
    // The rows are rebuilt on each call, so the selected row is worked out again from the
    // remembered pick; a bare row number could mean another device after the list has changed.
    dd->selected = adf_pick_sync(pick, values, n, dd->selected, in_use, false);
    const int sel = vui_dropdown(id, r, dd, names, n);
    if (sel >= 0 && sel < n) {
        // The id is copied out, because names and values last only for this call.
        text_copy(pick->chosen, sizeof pick->chosen, values[sel]);
        pick->index = sel;
        text_copy(chosen, size, values[sel]);
    }
}

// The sound system and its two devices under step 5's detail; the height used.
int sound_editor(firstrun_window &rec, client_state *cs, int x, int y, int width, bool draw) {
    const int ch = vs_metrics()->control_h, gap = vs_metrics()->gap;
    // Three controls and 12 pixels between them. With a gap of 8 the rows below step by ch + 6,
    // which fills it exactly. The measuring run returns before y2 and y3 are worked out, so a
    // change to their spacing must be made here too.
    const int h = 3 * ch + 12;
    const cs_audio *a = cs->audio;
    const int count = a ? std::min<int>(a->backend_count, 8) : 0;
    // Taken from the station only when the number of sound systems changes; done on each frame, it
    // would undo the operator's choice before "Use" is pressed.
    if (count != rec.backend_count_seen) {
        rec.backend_count_seen = count;
        for (int i = 0; i < count; i++)
            if (a->backends[i].is_current) {
                text_copy(rec.backend, sizeof rec.backend, a->backends[i].name);
                rec.backend_dd.selected = i;
            }
    }
    if (!draw) return h;
    const vs_theme &t = th();
    const int lw = vs_text_w_r("Playback (TX)", VS_BODY) + 10;
    const int label_dy = (ch - vs_line_h(VS_BODY)) / 2;
    const float fw = float(std::max(80, width - lw));
    const char *labels[8];
    for (int i = 0; i < count; i++) labels[i] = a->backends[i].name;
    vs_text_r("Sound system", x, y + label_dy, VS_BODY, col(t.text));
    const int sel = vui_dropdown(ID_FR_BACKEND, Rectangle{float(x + lw), float(y), fw, float(ch)},
                                 &rec.backend_dd, labels, count);
    // poll compares this name with fetched_backend, so a new choice here leads to a new device
    // list.
    if (sel >= 0 && sel < count) text_copy(rec.backend, sizeof rec.backend, labels[sel]);
    const int y2 = y + ch + gap / 2 + 2, y3 = y2 + ch + gap / 2 + 2;
    vs_text_r("Capture (RX)", x, y2 + label_dy, VS_BODY, col(t.text));
    device_line(rec, cs, ID_FR_CAPTURE, Rectangle{float(x + lw), float(y2), fw, float(ch)}, "capture",
                &rec.cap_dd, &rec.cap_pick, rec.cap_id, sizeof rec.cap_id);
    vs_text_r("Playback (TX)", x, y3 + label_dy, VS_BODY, col(t.text));
    device_line(rec, cs, ID_FR_PLAYBACK, Rectangle{float(x + lw), float(y3), fw, float(ch)}, "playback",
                &rec.play_dd, &rec.play_pick, rec.play_id, sizeof rec.play_id);
    return h;
}

// Places the whole list from y down and returns its height. Whatever affects a height must be
// worked out the same way whether draw is set or not, or the fitted window size will not match
// what is drawn.
int lay_out(firstrun_window &rec, client_state *cs, const fr_row rows[FR_ROWS], int x, int y, int width,
            pass_rec *pass) {
    const vs_theme &t = th();
    const bool draw = pass->draw, wide = width >= kWideW;
    const int y0 = y, gap = wide ? 8 : 6, ch = vs_metrics()->control_h;
    pass->first_hidden = -1;
    y += text_h(intro(cs), x, y, width, wide ? VS_HEADING : VS_BOLD, t.text, draw);
    y += text_h(k_intro_note, x, y, width, VS_BODY, t.text_dim, draw) + gap;
    int short_w = 0;
    // In the narrow layout all buttons take the width of the widest short label, so they form an
    // even column.
    for (int i = 0; i < FR_ROWS; i++) short_w = std::max(short_w, vs_text_w_r(rows[i].label_short, VS_BODY) + 24);
    const int badge = vs_line_h(VS_BOLD) - 4;
    for (int i = 0; i < FR_ROWS; i++) {
        const fr_row &r = rows[i];
        if (draw) vcr_DrawRectangleRec(Rectangle{float(x), float(y), float(width), 1}, col(t.text_dim));
        y += gap;
        const int top = y;
        const char *label = wide ? r.label : r.label_short;
        const int bw = wide ? vs_text_w_r(label, VS_BODY) + 24 : short_w;
        const int bx = x + width - bw;
        // The text gets what badge and button leave. With width 460, a badge of 12 and a button of
        // 100 it starts at 20 and has 460 - 100 - 12 - 20 = 328 pixels; the floor of 40 keeps the
        // wrapping workable in a very narrow window.
        const int tx = x + badge + 8, tw = std::max(40, bx - 12 - tx);
        if (draw) draw_badge(Rectangle{float(x), float(y + 2), float(badge), float(badge)}, r.state);
        char title[160];
        std::snprintf(title, sizeof title, "%d. %s", r.index + 1, r.title);
        int ty = y + text_h(title, tx, y, tw, VS_BOLD, t.text, draw);
        const uint32_t dc = r.state == FR_DONE      ? t.tone_ok
                            : r.state == FR_PROBLEM ? t.tone_warn
                            : r.state == FR_TODO    ? t.text
                                                    : t.text_dim;
        ty += text_h(r.detail, tx, ty, tw, VS_SMALL, dc, draw);
        // The editors belong to steps 1 and 5 and sit under the detail text, indented like it.
        if (i == 0) ty += 4 + identity_editor(rec, tx, ty + 4, tw, draw);
        if (i == 4) ty += 4 + sound_editor(rec, cs, tx, ty + 4, tw, draw);
        if (draw) {
            // A hidden button still keeps its width, as bw was taken off above, so the text does
            // not wrap anew when the button comes and goes.
            bool shown = true;
            if (r.action == FR_ACT_SAVE_IDENTITY) shown = identity_save_shown(rec, cs);
            if (r.action == FR_ACT_USE_SOUND) shown = sound_use_shown(rec, cs);
            if (shown && vui_button(ID_FR_ROW + i, Rectangle{float(bx), float(top), float(bw), float(ch)}, label))
                press(rec, cs, r);
        }
        // A row is at least as tall as its button, even if its text is shorter.
        y = std::max(ty, top + ch) + gap;
        // Keeps the first row that ends below the visible area, including one that is partly in
        // view. The y here already contains the scroll offset, so the result follows the
        // scrolling.
        if (draw && pass->first_hidden < 0 && float(y) > pass->visible_bottom) pass->first_hidden = i;
    }
    if (draw) vcr_DrawRectangleRec(Rectangle{float(x), float(y), float(width), 1}, col(t.text_dim));
    y += gap;
    y += text_h(k_closing, x, y, width, VS_SMALL, t.text_dim, draw);
    return y - y0;
}

}  // namespace


// Restarts the timers, because times from the old clock mean nothing on the new one. With
// last_fast at 5000 and a new clock at 0, the fast poll would wait 5000 seconds, and a
// test_pressed of 5000 would look like a press just made.
void firstrun_clock_set(double (*clock)()) {
    g_clock = clock;
    if (auto *open = static_cast<firstrun_window *>(components_record("first_run")))
        open->last_slow = open->last_fast = open->test_pressed = -1e9;
}

void firstrun_draw(vd_window *w, client_state *cs, Rectangle content) {
    firstrun_window *recp = static_cast<firstrun_window *>(w ? w->record : nullptr);
    if (!recp) return;
    firstrun_window &rec = *recp;
    const vs_theme &t = th();
    vcr_DrawRectangleRec(content, col(t.face));
    const int text_w = int(content.width) - vs_metrics()->scrollbar_w - 36;
    // The same boundary as in lay_out: a text width of 459 is narrow, 460 is wide.
    if (w) std::snprintf(w->title, sizeof w->title, "%s", text_w <= kWideW - 1 ? "Set up" : "");
    fr_row rows[FR_ROWS];
    fr_rows(cs, rows);
    // Step 4's button turns into a stop button while a key test runs, and that is how the fast
    // poll learns of it.
    poll(rec, cs, rows[3].action == FR_ACT_KEY_STOP);
    seed_identity(rec, cs);

    const int ch = vs_metrics()->control_h, gap = vs_metrics()->gap;
    const char *close = fr_close_label(rows);
    const int cw = vs_text_w_r(close, VS_BODY) + 24;
    const Rectangle close_r = {content.x + content.width - 12 - float(cw), content.y + content.height - 12 - float(ch),
                               float(cw), float(ch)};
    // The list ends one gap above the close button. With a content height of 400, controls of 24
    // and a gap of 8, the button starts at 364 and the area is 364 - 8 - 12 = 344 high. A tiny
    // window gives 0, not a negative height.
    const Rectangle area = {content.x + 12, content.y + 12, content.width - 24,
                            std::max(0.0f, close_r.y - float(gap) - content.y - 12)};
    const Rectangle in = vui_scroll_begin(ID_FR_SCROLL, area, &rec.scroll, rec.content_h);
    pass_rec pass{true, area.y + area.height, -1};
    // Laid out at text_w, which leaves out the scrollbar's width whether or not it is needed, so
    // the text does not rewrap when the bar appears.
    rec.content_h = float(lay_out(rec, cs, rows, int(in.x), int(in.y), std::max(40, text_w), &pass));
    vui_scroll_end();

    if (vui_button(ID_FR_CLOSE, close_r, close)) components_close("first_run");

    const int done = fr_done_count(rows);
    char foot[96];
    if (pass.first_hidden < 0)
        std::snprintf(foot, sizeof foot, "%d of %d done", done, FR_ROWS);
    else if (pass.first_hidden == FR_ROWS - 1)
        std::snprintf(foot, sizeof foot, "%d of %d done; step %d below", done, FR_ROWS, FR_ROWS);
    else
        std::snprintf(foot, sizeof foot, "%d of %d done; steps %d to %d below", done, FR_ROWS, pass.first_hidden + 1,
                      FR_ROWS);
    // The line stops 12 pixels short of the close button and is drawn in the stronger colour while
    // steps lie below the visible area.
    vs_text_fitted(foot, int(content.x + 12), int(close_r.y) + (ch - vs_line_h(VS_BODY)) / 2,
                   int(close_r.x - content.x - 24), VS_BODY, col(pass.first_hidden < 0 ? t.text_dim : t.text));
}

// The polling happens only inside firstrun_draw, so a connected window needs regular frames even
// when nobody touches it. Without a link poll returns at once and no such frames are needed.
float firstrun_idle_hz(vd_window *, client_state *cs) { return cs && connected(cs) ? 1.0f : 0.0f; }

void icon_firstrun(Rectangle r) {
    const vs_theme &t = th();
    vcr_DrawRectangleRec(r, col(t.field));
    vcr_DrawRectangleLinesEx(r, 1, col(t.frame));
    for (int i = 0; i < 3; i++) {
        // Scaled from a 16-pixel icon, where the three lines start at 4, 8 and 12.
        const float y = r.y + r.height * 0.25f + 4.0f * float(i) * (r.height / 16.0f);
        vcr_DrawRectangleRec(Rectangle{r.x + r.width * 0.18f, y, 2, 2}, col(t.text));
        vcr_DrawRectangleRec(Rectangle{r.x + r.width * 0.18f + 4, y, r.width * 0.55f, 2}, col(t.text));
    }
}

void firstrun_fit_size(client_state *cs, int max_w, int *w, int *h) {
    // Laid out as the open window has it, or as a window opening now would.
    firstrun_window fresh{};
    firstrun_window *open = static_cast<firstrun_window *>(components_record("first_run"));
    firstrun_window &rec = open ? *open : fresh;
    const int scroll_w = vs_metrics()->scrollbar_w;
    // Wide enough for the opening line in one piece: the layout below takes off 42 and the
    // scrollbar, which leaves the line's width plus 4 pixels.
    int want = vs_text_w_r(intro(cs), VS_HEADING) + scroll_w + 46;
    want = std::min(want, max_w);
    // Applied after the upper limit, so the minimum wins when max_w is smaller than it.
    want = std::max(want, vs_tx(340) + vs_window_grow_w());
    fr_row rows[FR_ROWS];
    fr_rows(cs, rows);
    // With draw off no button exists, so measuring cannot press anything.
    pass_rec pass{false, 1e9f, -1};
    const int content = lay_out(rec, cs, rows, 0, 0, std::max(40, want - 6 - scroll_w - 36), &pass);
    const int title = std::max(40, vs_line_h(VS_BOLD) + 4);
    if (w) *w = want;
    // The 30 covers the 12-pixel margins above the list and below the close button, and the same 6
    // that is taken off the width.
    if (h) *h = title + content + vs_metrics()->control_h + vs_metrics()->gap + 30;
}

// The parentheses matter: they zero the members that have no initialiser, such as call, grid and
// fetched_backend, which are read as strings from the first frame.
void *firstrun_window_make(client_state *) { return new (std::nothrow) firstrun_window(); }

void firstrun_window_free(void *record) { delete static_cast<firstrun_window *>(record); }
