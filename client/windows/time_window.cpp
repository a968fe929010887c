/*
 * Draws a window that sets the times known from this computer, the station and WWV side by side
 * and lets the operator set the station's clock by a chosen source. time_window_draw runs a frame:
 * it first calls time_window_tick, which polls the station for the state of the check, then draws
 * notices, clock rows, the section of the chosen source and last the dialog. The choices that
 * outlive the window (source, typed fields, dialog flags) sit in cs->wwv->check, while the record
 * holds the scroll and the drop-down. Instants are milliseconds with 0 for "no time"; now_s is
 * seconds of the link's clock and serves for intervals. The *_line functions supply words, a tone
 * and an instant, which clock_row prints.
 */
#include "client/windows/time_window.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "client/actions/act_rig.h"
#include "client/core/client_prefs.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/core/zevra_proto.h"
#include "client/desktop/vdesktop.h"
#include "client/models/clock_logic.h"
#include "client/models/clock_text.h"
#include "client/models/notices_model.h"
#include "client/models/rig_model.h"
#include "client/models/station_model.h"
#include "client/models/station_clock.h"
#include "client/models/wwv_model.h"
#include "client/rl/vcr.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui_popup.h"
#include "client/toolkit/vui_scroll.h"
#include "client/toolkit/vui_text_input.h"
#include "client/toolkit/vchars.h"
#include "client/toolkit/vui_widgets.h"
#include "client/windows/ui_rows.h"
#include "common/version.h"

namespace {

// The ids count up from one base, so two widgets here cannot share one. The same action offered in
// two places has an id for each, as with ID_CHECK and ID_OFFER_CHECK, because both buttons can be
// drawn in one frame.
enum : vui_widget_id {
    ID_BASE = 0x54490000,
    ID_SET_NOW = ID_BASE + 1,
    ID_CHECK,
    ID_DIALOG,
    ID_START,
    ID_CANCEL,
    ID_STOP,
    ID_AGAIN,
    ID_CLOSE,
    ID_SCROLL,
    ID_SOURCE,
    ID_NOTICE_WWV,
    ID_NOTICE_SET,
    ID_OFFER_CHECK,
    ID_OFFER_NOT_NOW,
    ID_START_YES,
    ID_START_NO,
    ID_DATE,
    ID_TIME,
    ID_SET_TYPED,
    ID_CLEAR_CORR,
    ID_HOURLY,
    ID_AT_START,
    ID_ASK_STATION,
    ID_GATE_FIELD,
    ID_GATE_BUTTON,
    ID_WWV_GATE_FIELD,
    ID_WWV_GATE_BUTTON,
    ID_TUNED,
    ID_BACK,
    ID_YEAR_DOWN,
    ID_YEAR_UP,
    ID_SET_YEAR,
    ID_EVERY_HOUR,
    ID_DLG_NOT_NOW,
};

// The closing 10 and 8 match the lengths of YYYY-MM-DD and HH:MM:SS. These rules deal with
// characters; whether they form a real date and time is settled by time_typed_line.
const vchars_rule k_date_chars = {"0123456789-", "Digits and - only", 0, 0, false, 10};
const vchars_rule k_time_chars = {"0123456789:", "Digits and : only", 0, 0, false, 8};


// The window's record: what it keeps from frame to frame, made and freed with the window. The
// check's state, the source chosen and the typed fields are the wwv model's (cs_time_check).
struct time_window {
    vui_dropdown_state source{0, 0, 0, 0, 0};
    // -2 is none of the sources 0 to 3, so the first draw finds a difference and copies the
    // model's choice into the drop-down.
    int32_t source_pushed = -2;  // the model's source last put into the drop-down
    vui_scroll scroll{};
    // Measured at the end of one draw and handed to vui_scroll_begin in the next, so the scroll
    // range runs a frame behind a change of content.
    float content_h = 0;
};

Color col(uint32_t rgb) { return vs_rgb(rgb); }
const vs_theme *th() { return vs_theme_cur(); }
float ctl_h() { return float(vs_metrics()->control_h); }

bool connected(const client_state *cs) { return cs->link_state == ZC_CONNECTED; }

// Returns the y for whatever comes below: the wrapped height plus a gap of 4. Text 32 high drawn
// at y 100 gives 136. Callers chain on this, so a text whose result is dropped must be the last in
// its column.
float text(const char *t, float x, float y, float w, int role, uint32_t colour) {
    return y + float(vs_text_wrapped_r(t, int(x), int(y), int(w), role, col(colour))) + 4;
}

// Tone 2 marks a time from a good source, 1 a muted remark, and other values, such as the 0 of a
// running check, plain text.
uint32_t tone_colour(int tone) { return tone == 2 ? th()->tone_ok : tone == 1 ? th()->text_dim : th()->text; }

// One clock: "label:  time" (or "-" muted when there is none) and its detail line in its tone.
float clock_row(const char *label, int64_t ms, const char *detail, int tone, float x, float y, float w) {
    char when[48], line[160];
    // Zero or a negative instant counts as no time, which is how the *_line functions report that
    // a clock is unknown.
    if (ms > 0)
        ct_ymdhms_z(ms, when, sizeof when);
    else
        std::snprintf(when, sizeof when, "-");
    std::snprintf(line, sizeof line, "%s:  %s", label, when);
    y = text(line, x, y, w, VS_BODY, ms > 0 ? th()->text : th()->text_dim);
    // The detail is indented by 16 and narrowed by as much, so it wraps at the same right edge as
    // the line above. A null or empty detail takes no height.
    return detail && detail[0] ? text(detail, x + 16, y, w - 16, VS_SMALL, tone_colour(tone)) : y;
}

// button() sizes itself with this same sum, so a caller can place a second button beside the first
// at x + button_w(label) + 6. The label given here must be the one drawn.
float button_w(const char *label) { return float(vs_text_w_r(label, VS_BODY)) + 20; }

bool button(vui_widget_id id, float x, float y, const char *label, bool enabled) {
    return vui_button_enabled(id, Rectangle{x, y, button_w(label), ctl_h()}, label, enabled);
}

void check_action(client_state *cs, const char *action) {
    act_wwv_check(cs, action);
}

void check_on(client_state *cs, const char *action, bool on) {
    act_wwv_check_on(cs, action, on);
}

// A need of 0 from ui_cmd_need is raised to 2, so the button stays behind a role in that case. The
// gate row under the section asks through this function too, so the row and the button agree on
// the role.
int set_need(client_state *cs) {
    const int need = ui_cmd_need(cs, "set_station_time");
    return need == 0 ? 2 : need;
}

bool may_set_clock(client_state *cs) { return ui_gate(cs, set_need(cs)) == 0; }

// Handed to stl_parse_entered as a function of the instant instead of one number, because a zone's
// offset can differ between dates, as with daylight saving.
int64_t zone_offset_s(int64_t t) { return ct_zone_offset(t, nullptr, 0); }

// Here a need of 0 falls back to 1, not 2. wwv_section repeats that fallback for its gate row;
// change both together, or the row would ask for another role than the buttons test.
bool may_check(client_state *cs) {
    int need = ui_cmd_need(cs, "wwv_check");
    if (need == 0) need = 1;
    return ui_gate(cs, need) == 0;
}

// Opens the WWV dialog at its first page and shows the WWV source.
void open_first_page(client_state *cs) {
    // Set before the dialog opens, so that closing the dialog leaves the window on the WWV
    // section.
    if (cs->wwv) cs->wwv->check.source = 2;
    time_window_open_dialog(cs);
}

// The typed date and time, read in the display zone, and the button that sets the station to it.
float typed_section(client_state *cs, float x, float y, float w, bool may) {
    if (!cs->wwv) return y;
    cs_time_check &chk = cs->wwv->check;
    // The fields are filled once and then left alone; without the flag each frame would overwrite
    // what the operator types. The flag and the texts are in the model, so half-typed input
    // survives closing the window.
    if (!chk.fields_init) {
        char now[48];
        ct_ymdhms_z(nt_device_ms(), now, sizeof now);
        // Cuts the display text by position: "2026-11-20 14:03:30" gives characters 0 to 9 as the
        // date and 11 to 18 as the time. The length test keeps now + 11 from pointing past the end
        // of a shorter text.
        std::snprintf(chk.date, sizeof chk.date, "%.10s", now);
        std::snprintf(chk.time, sizeof chk.time, "%.8s", std::strlen(now) > 11 ? now + 11 : "");
        chk.fields_init = true;
    }
    char intro[200];
    std::snprintf(intro, sizeof intro,
                  "Type the date and time, read in %s (%s). The fields start from this computer's time.",
                  ct_zone_words(), ct_zone_label_now());
    y = text(intro, x, y, w, VS_BODY, th()->text);
    vs_text_r("Date", int(x), int(y + 4), VS_BODY, col(th()->text));
    // The edit object is rebuilt on each draw over chk.date itself, so the typed text is held by
    // the model and not by the window.
    vui_text_edit de{chk.date, sizeof chk.date, std::strlen(chk.date), std::strlen(chk.date), 0, 0, &k_date_chars};
    vui_text_input(ID_DATE, Rectangle{x + 50, y, 130, ctl_h()}, &de, "YYYY-MM-DD");
    vs_text_r("Time", int(x + 196), int(y + 4), VS_BODY, col(th()->text));
    vui_text_edit te{chk.time, sizeof chk.time, std::strlen(chk.time), std::strlen(chk.time), 0, 0, &k_time_chars};
    vui_text_input(ID_TIME, Rectangle{x + 246, y, 110, ctl_h()}, &te, "HH:MM:SS");
    y += ctl_h() + 4;
    char line[200];
    int64_t typed = 0;
    // Judged after both inputs have run, so this frame's typing counts. typed is filled on success
    // alone, and the button below needs valid, so its starting 0 is not sent as a time.
    const bool valid = time_typed_line(chk.date, chk.time, line, sizeof line, &typed);
    y = text(line, x, y, w, VS_BODY, valid ? th()->text : th()->tone_bad);
    if (button(ID_SET_TYPED, x, y, "Set the station's clock to this time", valid && may))
        station_time_set_entered(cs, typed);
    return y + ctl_h() + 6;
}

// The WWV choice: the check's button, the correction in force, the hourly correction and the
// check at start.
float wwv_section(client_state *cs, float x, float y, float w, double now_s) {
    const cs_wwv *m = cs->wwv;
    const bool on = connected(cs), may = may_check(cs), running = m && cs_wwv_running(m);
    y = text("Tunes the radio to NIST's time station WWV for about two minutes (Transmit Inhibit on meanwhile), sets "
             "the station's clock from its time and, with CAT, keeps a correction for the radio's frequency error, "
             "then puts the radio back.",
             x, y, w, VS_BODY, th()->text_dim);
    // Needs just a connection, not the role: the dialog explains the check, and its Start button
    // asks for the role itself.
    if (button(ID_CHECK, x, y, running ? "Show the check..." : "Check ppm and time...", on)) {
        time_window_open_dialog(cs);
        (void)now_s;
    }
    y += ctl_h() + 6;
    int need = ui_cmd_need(cs, "wwv_check");
    if (need == 0) need = 1;
    if (on && !may) y += ui_role_gate_row(cs, ID_WWV_GATE_FIELD, ID_WWV_GATE_BUTTON, x, y, w, need);
    // Until the station's first answer the correction, hourly and start settings are unknown, so
    // the section ends before drawing buttons that would show them.
    if (!m || !m->received) return y;
    char buf[400], line[300];
    if (m->correction_on) {
        char at[64] = "";
        if (m->correction_at_ms > 0) {
            char when[48];
            ct_ymdhms_z(m->correction_at_ms, when, sizeof when);
            std::snprintf(at, sizeof at, ", measured %s", when);
        }
        // line is the scratch space cs_wwv_correction_line writes while buf is being composed.
        // They must stay two buffers, as snprintf may not read from the buffer it is writing. With
        // no measuring time, at stays empty and the sentence ends after the figure.
        std::snprintf(buf, sizeof buf,
                      "Frequency correction in force: %s%s. Every dial Zevra tunes is corrected by it; Rig Control "
                      "shows the radio's own dial beside the real frequency.",
                      cs_wwv_correction_line(m, line, sizeof line), at);
        y = text(buf, x, y, w, VS_BODY, th()->tone_ok);
        if (button(ID_CLEAR_CORR, x, y, "Clear the correction", on && may && !running))
            check_action(cs, "clear_correction");
        y += ctl_h() + 6;
    } else {
        y = text("No frequency correction: Zevra tunes the radio's dial as it reads.", x, y, w, VS_BODY,
                 th()->text_dim);
    }
    const bool can_tune = cs->rig && cs->rig->can_set_freq;
    // The label and the request both come from m->hourly_on: the button asks for the opposite of
    // the state the model holds.
    if (button(ID_HOURLY, x, y, m->hourly_on ? "Stop the hourly correction" : "Correct the frequency every hour",
               time_hourly_enabled(on, may, m->hourly_on, can_tune)))
        check_on(cs, "hourly", !m->hourly_on);
    y += ctl_h() + 4;
    if (m->hourly_on)
        y = text(cs_wwv_hourly_line(m, line, sizeof line), x, y, w, VS_BODY, th()->text);
    else
        y = text("Needs a radio Zevra can tune by CAT.", x, y, w, VS_BODY, th()->text_dim);
    // start_check is a word, not a flag. Whatever is not "yes", including "not_asked", counts as
    // off here, so pressing the button then turns the check on.
    const bool at_start = std::strcmp(m->start_check, "yes") == 0;
    if (button(ID_AT_START, x, y, at_start ? "Stop the check at start" : "Check WWV at start without a time source",
               on && may))
        check_on(cs, "start_check", !at_start);
    return y + ctl_h() + 6;
}

// Called while cs->wwv exists and its dialog flag is set, which is why the closing buttons use
// cs->wwv without a test. It shows one of three pages: the explanation with Start, a wait for the
// station's first answer, or the progress and result of a run.
void draw_dialog(client_state *cs, double now_s) {
    const cs_wwv *m = cs->wwv;
    uint8_t open = 1;
    const bool running = m && cs_wwv_running(m);
    const Rectangle body = vui_modal_begin(ID_DIALOG, 600, 520,
                                           running ? "Checking ppm and time from WWV" : "Check ppm and time from WWV",
                                           &open);
    const float x = body.x + 10, w = body.width - 20;
    float y = body.y + 8;
    // The button row is pinned to the bottom of the body while the texts flow down from y, so the
    // buttons hold their place as the text grows.
    const float by = body.y + body.height - ctl_h() - 8;
    const bool on = connected(cs), may = may_check(cs);
    char buf[900], line[320];
    // Ask this once per frame: time_window_first_page also clears the pressed flag when it falls
    // back to the first page.
    if (time_window_first_page(cs, now_s)) {
        // Names the dial to return to when it is known: 14074000 Hz reads "14.074 MHz". Otherwise
        // the sentence says "its frequency".
        char back[48] = "its frequency";
        if (cs->rig && cs->rig->dial_hz > 0) std::snprintf(back, sizeof back, "%.3f MHz", double(cs->rig->dial_hz) / 1e6);
        std::snprintf(buf, sizeof buf,
                      "The station goes into Transmit Inhibit (it finishes anything it is sending first). The radio is "
                      "tuned to WWV, NIST's time station, at 10 MHz, or at 5 MHz if 10 cannot be heard, in USB with "
                      "the dial 1 kHz below the carrier. Zevra listens for about a minute and reads the time from the "
                      "station's time code; then it measures the radio's frequency on WWV's carriers at 5, 10 and 15 "
                      "MHz (a few seconds each). Then the radio goes back to %s and the inhibit is lifted, unless it "
                      "was on before. The station's clock is set from the time, and with CAT Zevra keeps a frequency "
                      "correction: every dial it tunes from then on is corrected for the radio's error. For the best "
                      "figure, let the radio warm up for 10 minutes first.",
                      back);
        y = text(buf, x, y, w, VS_BODY, th()->text);
        if (cs->rig && !cs->rig->can_set_freq)
            y = text("Zevra cannot set this radio's dial, so you tune it by hand: this window says where, and when to "
                     "tune it back.",
                     x, y, w, VS_BODY, th()->tone_warn);
        text("Nothing is transmitted. WWV is easiest heard at night on 5 MHz and by day on 10 and 15 MHz.", x, y, w,
             VS_BODY, th()->text_dim);
        // Start needs both the connection and the role. Cancel just hides the dialog, since no run
        // is going while this page shows.
        if (vui_button_enabled(ID_START, Rectangle{x, by, 90, ctl_h()}, "Start", on && may))
            time_window_press_start(cs, now_s);
        if (vui_button(ID_CANCEL, Rectangle{x + 96, by, 90, ctl_h()}, "Cancel")) cs->wwv->check.dialog = false;
    } else if (!m || !m->received) {
        text("Asking the station...", x, y, w, VS_BODY, th()->text_dim);
    } else {
        // A running check is plain; a finished one is good when its end word is "done" and a
        // warning for other endings, such as a stopped run.
        const uint32_t tone = running ? th()->text : std::strcmp(m->end, "done") == 0 ? th()->tone_ok : th()->tone_warn;
        y = text(m->message, x, y, w, VS_BOLD, tone);
        // The bar belongs to the stretch before the time is confirmed. In later states the clock
        // below takes its place.
        if (running && !m->confirmed &&
            (std::strcmp(m->state, "listening") == 0 || std::strcmp(m->state, "settling") == 0)) {
            vui_progress(Rectangle{x, y, w, 16}, float(cs_wwv_progress(m)), nullptr);
            y += 20;
            y = text(cs_wwv_heard_line(m, line, sizeof line), x, y, w, VS_SMALL, th()->text_dim);
        }
        const int64_t heard = cs_wwv_utc_now(m, now_s);
        if (heard > 0) {
            char when[48], utc[48];
            stl_utc_text(heard, utc, sizeof utc);
            // Zone mode 0 is UTC, so the stl_utc_text form serves as the title and is not
            // repeated. In another zone the title is the zone's time and the sentence below adds
            // the UTC: "The time from WWV, ..." followed by that text.
            if (ct_zone_mode() == 0)
                std::snprintf(when, sizeof when, "%s", utc);
            else
                ct_ymdhms_z(heard, when, sizeof when);
            y = text(when, x, y, w, VS_TITLE, th()->text);
            std::snprintf(buf, sizeof buf, "The time from %s%s%s.", m->station[0] ? m->station : "WWV",
                          ct_zone_mode() == 0 ? "" : ", ", ct_zone_mode() == 0 ? "" : utc);
            y = text(buf, x, y, w, VS_BODY, th()->tone_ok);
            if (m->year_from_build) {
                if (m->year_chosen)
                    std::snprintf(buf, sizeof buf, "Year %d, as you set it (WWV's own year bits were not heard).",
                                  m->year);
                else
                    std::snprintf(buf, sizeof buf,
                                  "The year (%d) is taken from the date this version of Zevra was built: WWV's own "
                                  "year bits were not heard. If the year is wrong, change it here.",
                                  m->year);
                y = text(buf, x, y, w, VS_BODY, th()->tone_warn);
                // These two change the year in the client's model alone; the station learns of it
                // when "Set the station's clock" is pressed. The sentence above was drawn before
                // the press, so it shows the new year from the next frame.
                if (button(ID_YEAR_DOWN, x, y, "Year earlier", true)) cs_wwv_set_year(cs->wwv, m->year - 1);
                if (button(ID_YEAR_UP, x + button_w("Year earlier") + 6, y, "Year later", true))
                    cs_wwv_set_year(cs->wwv, m->year + 1);
                // The && keeps the button from being drawn during a run. Its x adds the widths of
                // both year buttons and two gaps of 6.
                if (!running &&
                    button(ID_SET_YEAR, x + button_w("Year earlier") + button_w("Year later") + 12, y,
                           "Set the station's clock", on && may))
                    act_wwv_set_year(cs, m->year);
                y += ctl_h() + 4;
            }
            // Tested before the other outcomes, so a clock left alone because of its year is not
            // described as refused or as set.
            if (m->time_needs_year) {
                y = text("The station's clock was not set: its own clock gives another year. Check the year above, "
                         "then set the clock.",
                         x, y, w, VS_BODY, th()->tone_warn);
            } else if (m->time_set_tried && m->time_set_ok) {
                std::snprintf(buf, sizeof buf,
                              "The station's clock was set from WWV (it moved %lld ms). It now counts as a time source "
                              "as good as GPS until its clock is changed some other way.",
                              (long long)m->time_step_ms);
                y = text(buf, x, y, w, VS_BODY, th()->tone_ok);
            } else if (m->time_set_tried) {
                y = text("The station refused to set its clock to that time.", x, y, w, VS_BODY, th()->tone_warn);
            } else {
                y = text(cs_wwv_clock_line(m, line, sizeof line), x, y, w, VS_BODY, th()->text);
            }
        }
        if (m->cal_saved) {
            y = text(cs_wwv_cal_line(m, line, sizeof line), x, y, w, VS_BODY, th()->tone_ok);
            y = text(cs_wwv_points_line(m, line, sizeof line), x, y, w, VS_BODY, th()->text_dim);
            y = text(cs_wwv_warn_line(m, line, sizeof line), x, y, w, VS_BODY, th()->tone_warn);
            if (m->hourly_on) {
                y = text(cs_wwv_hourly_line(m, line, sizeof line), x, y, w, VS_BODY, th()->text);
            } else if (!running && std::strcmp(m->kind, "check") == 0) {
                y = text("This station will be frequency-corrected. Would you like to schedule a new correction every "
                         "hour (this takes about 10 seconds)? Keep in mind if your PPM changes wildly or has a "
                         "constant offset, your radio may need to be repaired or aligned.",
                         x, y, w, VS_BODY, th()->text);
                if (button(ID_EVERY_HOUR, x, y, "Yes, every hour", on && may)) check_on(cs, "hourly", true);
                if (button(ID_DLG_NOT_NOW, x + button_w("Yes, every hour") + 6, y, "Not now", true)) cs->wwv->check.dialog = false;
                y += ctl_h() + 4;
            }
        } else {
            y = text(cs_wwv_freq_line(m, line, sizeof line), x, y, w, VS_BODY,
                     m->ppm_ok ? th()->text : th()->tone_warn);
            // Without CAT a measured carrier gives a figure but no correction that Zevra could
            // apply, so the operator is told to allow for it by hand.
            if (!running && m->carrier && !m->cat)
                y = text("Zevra cannot tune this radio by CAT, so it keeps no correction: tune the dial by that much "
                         "yourself.",
                         x, y, w, VS_BODY, th()->text_dim);
        }
        if (!running && m->bands[0]) {
            std::snprintf(buf, sizeof buf, "Bands: %s.", m->bands);
            text(buf, x, y, w, VS_BODY, th()->text_dim);
        }
        if (running) {
            float bx = x;
            // Step 1 waits for the operator to tune to WWV and step 2 for the radio to be tuned
            // back. With another value neither button is drawn and Stop stands at the left edge.
            const int hand = cs_wwv_hand_step(m);
            if (hand == 1 && button(ID_TUNED, bx, by, "I have tuned it", true)) check_action(cs, "tuned");
            if (hand == 1) bx += button_w("I have tuned it") + 6;
            if (hand == 2 && button(ID_BACK, bx, by, "The radio is back", true)) check_action(cs, "back");
            if (hand == 2) bx += button_w("The radio is back") + 6;
            // Stop is dimmed once the run is returning the radio or waiting for the operator to do
            // so, as the check is by then on its way out.
            if (button(ID_STOP, bx, by, "Stop the check", std::strcmp(m->state, "returning") != 0 && hand != 2))
                check_action(cs, "cancel");
        } else {
            // Goes straight to a new run without the first page. The old result stays up until the
            // run is reported, or until time_dialog_first_page gives up on the press after 2
            // seconds.
            if (vui_button(ID_AGAIN, Rectangle{x, by, 110, ctl_h()}, "Check again")) time_window_press_start(cs, now_s);
            if (vui_button(ID_CLOSE, Rectangle{x + 116, by, 90, ctl_h()}, "Close")) cs->wwv->check.dialog = false;
        }
    }
    vui_modal_end();
    // The modal clears open when it is dismissed by its own means; the model's flag must follow,
    // or the dialog would be drawn again next frame.
    if (!open) cs->wwv->check.dialog = false;
}

}  // namespace


// Before the first answer a poll is due at each call, whatever since_last_s says. After it the gap
// is 1 second when fast and 10 otherwise: 4 seconds after the last poll one is due with the dialog
// open, but not with it closed and no run going.
bool time_poll_due(bool is_connected, bool received, bool fast, double since_last_s) {
    if (!is_connected) return false;
    return !received || since_last_s >= (fast ? 1.0 : 10.0);
}

// Decides from plain values whether the dialog explains or reports. A press is given 2 seconds to
// show up as a run with a new start time. With started_at_press 5000, 1.5 seconds after the press
// gives false; at 2.5 seconds a started_ms still 5000 gives true, while 9000 means a run did
// start, and its result stays up even if it ended quickly.
bool time_dialog_first_page(bool running, bool pressed, double since_press_s, int64_t started_ms,
                            int64_t started_at_press) {
    if (running) return false;
    if (!pressed) return true;
    return since_press_s > 2.0 && started_ms == started_at_press;
}

void time_window_tick(client_state *cs, double now_s) {
    if (!cs || !cs->wwv) return;
    cs_time_check &chk = cs->wwv->check;
    const bool fast = chk.dialog || cs_wwv_running(cs->wwv);
    // Runs are told apart by their start time. Noting it in seen_run lets the operator pick
    // another source during the run without being pulled back on the next tick. A start time of 0
    // is not taken as a run.
    if (cs_wwv_running(cs->wwv) && cs->wwv->started_ms != 0 && cs->wwv->started_ms != chk.seen_run) {
        chk.seen_run = cs->wwv->started_ms;
        chk.source = 2;  // a check that runs shows the WWV choice, once per run
    }
    if (time_poll_due(connected(cs), cs->wwv->received, fast, now_s - chk.last)) {
        // The time of sending is noted, not that of the answer, so a slow answer does not shorten
        // the gap to the next poll.
        chk.last = now_s;
        act_get_wwv_check(cs);
    }
}

void time_window_open_dialog(client_state *cs) {
    if (!cs || !cs->wwv) return;
    cs->wwv->check.dialog = true;
    // Forgetting an earlier press brings the first page when no check runs; with one running, the
    // dialog opens on its progress. The state is asked for at once instead of waiting for the next
    // poll.
    cs->wwv->check.pressed = false;
    act_get_wwv_check(cs);
}

void time_window_press_start(client_state *cs, double now_s) {
    if (!cs || !cs->wwv) return;
    cs_time_check &chk = cs->wwv->check;
    chk.pressed = true;
    chk.press_at = now_s;
    // The previous run's start must be noted before the command goes out, because a new run is
    // recognised by started_ms differing from it.
    chk.press_prev = cs->wwv->started_ms;
    act_wwv_check(cs, "start");
}

// Not a plain query: when the answer is yes it drops the press, so later calls keep giving the
// first page until a run or a new press. Without a model the first page is the answer.
bool time_window_first_page(client_state *cs, double now_s) {
    cs_wwv *m = cs ? cs->wwv : nullptr;
    if (!m) return true;
    cs_time_check &chk = m->check;
    const bool first =
        time_dialog_first_page(cs_wwv_running(m), chk.pressed, now_s - chk.press_at, m->started_ms, chk.press_prev);
    if (first) chk.pressed = false;  // a start that did not take: the first page again
    return first;
}

// True when there is a notice to show. buf and *offer are cleared before the tests, so they hold
// an empty text and 0 on the false returns. A running check hides the notice, as it may be about
// to put the clock right.
bool time_clock_notice(const client_state *cs, double now_s, char *buf, size_t size, int *offer) {
    buf[0] = 0;
    *offer = 0;
    if (!cs || !connected(cs) || !cs->notices) return false;
    if (cs->wwv && cs_wwv_running(cs->wwv)) return false;
    const cs_notices *n = cs->notices;
    // Stops at 8 entries whatever blocking_count says, and at the first notice with the matching
    // code.
    for (int i = 0; i < n->blocking_count && i < 8; i++) {
        if (std::strcmp(n->blocking[i].code, "clock_looks_off") != 0) continue;
        std::snprintf(buf, size, "%s", n->blocking[i].message[0] ? n->blocking[i].message
                                                                  : "This station's clock looks off.");
        // Also covers a missing cs->wwv: fm is read after received has proved true.
        const bool received = cs->wwv && cs->wwv->received;
        *offer = stl_clock_off_offer(received, received && cs->wwv->fm, conn_host_is_loopback(cs->host),
                                     nt_checked(now_s, 1800, nullptr, nullptr));
        return true;
    }
    return false;
}

void time_device_line(double now_s, char *buf, size_t size, int *tone) {
    int64_t offset = 0, uncertainty = 0;
    // Uses the same 1800 as time_clock_notice, so the computer's row and the offer in the notice
    // rest on the same judgement.
    if (nt_checked(now_s, 1800, &offset, &uncertainty)) {
        // A negative offset means this computer runs fast, and the amount is printed without its
        // sign: -250 reads "fast by 250 ms", 250 reads "slow by 250 ms".
        std::snprintf(buf, size, "checked against internet time (%s): %s by %lld ms, give or take %lld ms",
                      zevra_build_update_base_url(), offset < 0 ? "fast" : "slow",
                      (long long)(offset < 0 ? -offset : offset), (long long)uncertainty);
        *tone = 2;
    } else if (nt_off()) {
        std::snprintf(buf, size,
                      "its own clock, not checked against internet time (the check is off: --no-time-check)");
        *tone = 1;
    } else {
        std::snprintf(buf, size, "its own clock, not checked against internet time (%s could not be reached)",
                      zevra_build_update_base_url());
        *tone = 1;
    }
}

// Returns the station's present time, or 0 with the reason in buf when there is no connection or
// no report yet. cs must not be null. The tone starts at 1 and rises to 2 for the station's own
// source or a clock set from checked internet time.
int64_t time_station_line(const client_state *cs, int64_t device_ms, char *buf, size_t size, int *tone) {
    *tone = 1;
    if (!connected(cs)) {
        std::snprintf(buf, size, "not connected to a station");
        return 0;
    }
    const station_time_view *v = cs->clock;
    if (!v || !v->known) {
        std::snprintf(buf, size, "waiting for the station to report its clock");
        return 0;
    }
    // The wording for a set_by that matches none of the words below. A source of its own is tested
    // first and so outweighs whatever set the clock last.
    const char *words = "not set from anything (a Raspberry Pi has no battery clock)";
    if (v->own_source) {
        words = "it has a time source of its own (the mail server or a declared disciplined clock)";
        *tone = 2;
    } else if (std::strcmp(v->set_by, "internet") == 0) {
        words = "last set from a computer that had checked internet time";
        *tone = 2;
    } else if (std::strcmp(v->set_by, "device") == 0) {
        words = "last set from a computer's own clock, not checked";
    } else if (std::strcmp(v->set_by, "operator") == 0) {
        words = "last set by hand";
    }
    const int64_t station = station_time_station_now(cs);
    char diff[200];
    // The difference is station minus computer, so a station 3 seconds ahead passes 3000.
    // device_ms is the instant shown in the row above, which keeps the sentence and the two rows
    // consistent.
    stl_diff_sentence(station - device_ms, diff, sizeof diff);
    std::snprintf(buf, size, "%s. %s", words, diff);
    return station;
}

int64_t time_wwv_line(const client_state *cs, double now_s, char *buf, size_t size, int *tone) {
    const cs_wwv *m = cs->wwv;
    *tone = 1;
    if (!m || !m->received) {
        std::snprintf(buf, size, "not checked yet: choose WWV by radio below");
        return 0;
    }
    const int64_t heard = cs_wwv_utc_now(m, now_s);
    // During a run the check's own message is shown in tone 0, with the time as soon as one has
    // been heard; before that heard is 0 and the row shows "-".
    if (cs_wwv_running(m)) {
        *tone = 0;
        std::snprintf(buf, size, "%s", m->message);
        return heard;
    }
    // Without a confirmed time the row gives no instant. A run that has ended still explains
    // itself through its message; otherwise the text says that no check was made.
    if (!m->confirmed || heard <= 0) {
        std::snprintf(buf, size, "%s", m->end[0] ? m->message : "not checked yet: choose WWV by radio below");
        return 0;
    }
    *tone = 2;
    char at[32] = "", clock[200], freq[240];
    if (m->ended_ms > 0) ct_hm_z(m->ended_ms, at, sizeof at);
    if (m->time_set_tried && m->time_set_ok)
        std::snprintf(clock, sizeof clock, "The station's clock was set from it.");
    else
        cs_wwv_clock_line(m, clock, sizeof clock);
    if (m->cal_saved)
        cs_wwv_cal_line(m, freq, sizeof freq);
    else
        cs_wwv_freq_line(m, freq, sizeof freq);
    // The space goes in when both sentences have text, so an empty one leaves no stray gap.
    std::snprintf(buf, size, "checked at %s. %s%s%s", at, clock, clock[0] && freq[0] ? " " : "", freq);
    return heard;
}

// Fills buf either way: with the typed time in UTC, or with how to write it. *ms is written on
// success alone, and ms may be null. In a zone two hours ahead of UTC, 14:03 is answered with
// 12:03 UTC.
bool time_typed_line(const char *date, const char *time, char *buf, size_t size, int64_t *ms) {
    int64_t typed = 0;
    if (!stl_parse_entered(date, time, zone_offset_s, &typed)) {
        std::snprintf(buf, size,
                      "Not a date and time yet: write the date as 2026-11-20 and the time as 14:03 or 14:03:30.");
        return false;
    }
    char utc[48];
    stl_utc_text(typed, utc, sizeof utc);
    std::snprintf(buf, size, "That is %s.", utc);
    if (ms) *ms = typed;
    return true;
}

// Turning the hourly correction on needs a radio that can be tuned, turning it off does not. So
// with hourly_on true and can_set_freq false the button still works and can stop it.
bool time_hourly_enabled(bool is_connected, bool may, bool hourly_on, bool can_set_freq) {
    return is_connected && may && (hourly_on || can_set_freq);
}

// A missing model or a stored value outside 0 to 3 reads as 0, this computer's clock, so the
// caller can branch on the result directly.
int time_window_source(const client_state *cs) {
    const int s = cs && cs->wwv ? cs->wwv->check.source : 0;
    return s >= 0 && s < 4 ? s : 0;
}
void time_window_source_set(client_state *cs, int index) {
    if (cs && cs->wwv) cs->wwv->check.source = index;
}

// Replaces source, dialog, press and typed fields together with a fresh state. What the station
// has reported stays in the rest of cs->wwv.
void time_window_reset(client_state *cs) {
    if (cs && cs->wwv) cs->wwv->check = cs_time_check{};
}

// One frame a second keeps the displayed seconds moving while nothing else happens, and lets the
// tick in time_window_draw meet its 1 second polling gap during a check.
float time_idle_hz(vd_window *, client_state *) { return 1.0f; }

void icon_time(Rectangle r) {
    vcr_DrawRectangleRec(r, col(th()->field));
    vcr_DrawRectangleLinesEx(r, 1, col(th()->frame));
    const float cx = r.x + r.width / 2, cy = r.y + r.height / 2;
    // Half the shorter side less a margin of 3: a 32 by 32 icon gets radius 13, with hands of
    // about 10 up and 8 to the right, three o'clock. At 8 pixels the radius is 1 and just the
    // framed box is drawn.
    const float radius = (r.width < r.height ? r.width : r.height) / 2 - 3;
    if (radius <= 1) return;
    vcr_DrawCircleLines(int(cx), int(cy), radius, col(th()->text));
    vcr_DrawLine(int(cx), int(cy), int(cx), int(cy - radius * 0.8f), col(th()->text));
    vcr_DrawLine(int(cx), int(cy), int(cx + radius * 0.6f), int(cy), col(th()->text));
}

void time_window_draw(vd_window *win, client_state *cs, Rectangle content) {
    // With no record, as when time_window_make could not allocate one, nothing is drawn and no
    // poll is made.
    time_window *recp = static_cast<time_window *>(win ? win->record : nullptr);
    if (!recp) return;
    time_window &rec = *recp;
    const double now_s = double(zevra_link_now_ms()) / 1000.0;
    // Comes before the drawing so that a source switched by a newly seen run shows in this same
    // frame.
    time_window_tick(cs, now_s);
    nt_request(now_s, 600);
    vcr_DrawRectangleRec(content, col(th()->face));
    const Rectangle inner = vui_scroll_begin(ID_SCROLL, content, &rec.scroll, rec.content_h);
    const float x = inner.x + 10, w = inner.width - 20, top = inner.y + 8;
    float y = top;
    const cs_wwv *m = cs->wwv;
    const bool running = m && cs_wwv_running(m);
    const bool may_wwv = may_check(cs), may_set = may_set_clock(cs), on = connected(cs);
    char buf[480];

    // The station's own notice that its clock looks off, with what can be done about it.
    int offer = 0;
    if (time_clock_notice(cs, now_s, buf, sizeof buf, &offer)) {
        y = text(buf, x, y, w, VS_BODY, th()->tone_warn);
        // Offer 1 leads to the WWV check and 2 sets the station from this computer. For 3 there is
        // advice and no button, since station and computer share one clock. With 0 the message
        // stands alone.
        if (offer == 1) {
            if (button(ID_NOTICE_WWV, x, y, "Check the time on WWV", may_wwv)) open_first_page(cs);
            y += ctl_h() + 6;
        } else if (offer == 2) {
            if (button(ID_NOTICE_SET, x, y, "Set the clock", may_set)) station_time_set_now(cs, now_s);
            y += ctl_h() + 6;
        } else if (offer == 3) {
            y = text("The station runs on this computer, so its clock is this computer's clock. Set the date and time "
                     "in this computer's own settings.",
                     x, y, w, VS_BODY, th()->text_dim);
        }
    }
    // The station's offers to check WWV.
    if (on && m && m->received) {
        if (m->offer_open && !running) {
            y = text("The radio has been on for 10 minutes and is warm: a good time to check its frequency and the "
                     "time from WWV.",
                     x, y, w, VS_BODY, th()->text);
            const float bw = button_w("Check ppm and time...");
            if (button(ID_OFFER_CHECK, x, y, "Check ppm and time...", may_wwv)) open_first_page(cs);
            if (button(ID_OFFER_NOT_NOW, x + bw + 6, y, "Not now", may_wwv)) check_action(cs, "not_now");
            y += ctl_h() + 6;
        }
        // The question stays while start_check reads "not_asked". "No" goes out as an answer too,
        // unlike a plain dismissal.
        if (std::strcmp(m->start_check, "not_asked") == 0 && !m->reliable_time) {
            y = text("This station has no reliable time source of its own (no network time, no mail server). Should "
                     "it check the time from WWV by itself each time it starts? It listens for about a minute, in "
                     "Transmit Inhibit, and needs a radio Zevra can tune by CAT.",
                     x, y, w, VS_BODY, th()->tone_warn);
            const float bw = button_w("Yes, at every start");
            if (button(ID_START_YES, x, y, "Yes, at every start", may_wwv)) check_on(cs, "start_check", true);
            if (button(ID_START_NO, x + bw + 6, y, "No", may_wwv)) check_on(cs, "start_check", false);
            y += ctl_h() + 6;
        }
    }

    y = ui_section_header(x, y, w, "Every clock Zevra knows") + 4;
    bool checked = false;
    const int64_t device = station_time_device_now(now_s, &checked);
    // buf and tone are shared by the rows below, so each *_line call must be followed by its
    // clock_row before the next call overwrites them.
    int tone = 0;
    time_device_line(now_s, buf, sizeof buf, &tone);
    y = clock_row("This computer", device, buf, tone, x, y, w);
    const int64_t station = time_station_line(cs, device, buf, sizeof buf, &tone);
    y = clock_row("The station", station, buf, tone, x, y, w);
    const int64_t wwv = time_wwv_line(cs, now_s, buf, sizeof buf, &tone);
    y = clock_row("WWV by radio", wwv, buf, tone, x, y, w);
    // Passing 0 as the instant prints "-" for a clock that gives no time, with the detail saying
    // why.
    y = clock_row("GPS", 0,
                  cs->station && cs->station->gps_enabled
                      ? "the GPS gives the station its position; Zevra does not read the time from it yet"
                      : "no GPS set up (Settings > Station); Zevra does not read the time from GPS yet",
                  1, x, y, w);
    y = clock_row("Another station on frequency", 0, "not built yet", 1, x, y, w);

    y += 6;
    y = ui_section_header(x, y, w, "Time source") + 4;
    const char *sources[4];
    uint8_t dim[4];
    for (int i = 0; i < 4; i++) {
        sources[i] = time_source_label(i);
        dim[i] = time_source_available(i) ? 0 : 1;
    }
    // The model's source goes into the drop-down when it changed; the operator's pick (which may
    // land after the call returns) goes back.
    int32_t *chosen = cs->wwv ? &cs->wwv->check.source : nullptr;
    // source_pushed is the value both sides last agreed on. If a run moves the model from 0 to 2,
    // the drop-down and source_pushed become 2; if the operator then picks 1, the test after the
    // drop-down sees 1 against 2 and writes 1 to the model. A pick landing late is not overwritten
    // here, as the model still equals source_pushed, and is taken over on the next frame.
    if (chosen && *chosen != rec.source_pushed) rec.source.selected = rec.source_pushed = *chosen;
    vui_dropdown_ex(ID_SOURCE, Rectangle{x, y, w < 420 ? w : 420, ctl_h()}, &rec.source, sources, dim, 4);
    if (chosen && rec.source.selected != rec.source_pushed) *chosen = rec.source_pushed = rec.source.selected;
    y += ctl_h() + 6;
    // Read after the drop-down, so a pick made in this frame already selects the section drawn
    // below.
    const int source = time_window_source(cs);
    if (source == 0) {
        y = text(checked ? "Sets the station's clock to this computer's time, which was checked against internet time. "
                           "This client does it by itself when the station's clock is more than 2 seconds off and it "
                           "has no source of its own."
                         : "Sets the station's clock to this computer's own clock. It has not been checked against "
                           "internet time: use it only if you know it is right.",
                 x, y, w, VS_BODY, checked ? th()->text_dim : th()->tone_warn);
        if (button(ID_SET_NOW, x, y, "Set the station's clock from this computer", on && may_set))
            station_time_set_now(cs, now_s);
        y += ctl_h() + 6;
    } else if (source == 1) {
        y = typed_section(cs, x, y, w, on && may_set);
    } else if (source == 2) {
        y = wwv_section(cs, x, y, w, now_s);
    } else {
        y = text("Asking another Zevra station on frequency for its time is not built yet.", x, y, w, VS_BODY,
                 th()->text_dim);
        button(ID_ASK_STATION, x, y, "Ask a station on frequency", false);
        y += ctl_h() + 6;
    }
    // Sources 0 and 1 both set the clock and share this gate row. The WWV section draws its own
    // for a different command, so the two rows do not appear together.
    if (source <= 1 && on && !may_set) y += ui_role_gate_row(cs, ID_GATE_FIELD, ID_GATE_BUTTON, x, y, w, set_need(cs));
    if (cs->clock && cs->clock->status_text[0]) y = text(cs->clock->status_text, x, y, w, VS_BODY, th()->text_dim);
    // y - top leaves out the 8 above top, so adding 16 gives a margin of 8 at both ends.
    rec.content_h = y - top + 16;
    vui_scroll_end();
    // Drawn after the scroll area is closed, so the dialog lies over the window and does not
    // scroll with it.
    if (cs->wwv && cs->wwv->check.dialog) draw_dialog(cs, now_s);
}

// Gives null instead of throwing when memory runs out; time_window_draw and time_window_free both
// accept a null record.
void *time_window_make(client_state *) { return new (std::nothrow) time_window(); }

// The cast restores the type made in time_window_make; deleting through a void pointer would be
// undefined.
void time_window_free(void *record) { delete static_cast<time_window *>(record); }
