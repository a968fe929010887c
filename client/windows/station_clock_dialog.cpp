/*
 * Compares the station's clock with this computer's in a modal and turns a button press into a set
 * or leave request on the clock model. Each frame first decides whether the dialog may stand at
 * all, then reads both clocks and draws one of two faces: the comparison, or the entry form while
 * dialog_enter is set. The shown and entry flags and the typed text live in cs->clock between
 * frames, so each way out has to pass through forget().
 */
#include "client/windows/station_clock_dialog.h"

#include <cstdio>
#include <cstring>

#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/core/zevra_proto.h"
#include "client/models/clock_logic.h"
#include "client/models/clock_text.h"
#include "client/models/station_clock.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui_popup.h"
#include "client/toolkit/vui_text_input.h"
#include "client/toolkit/vui_widgets.h"
#include "client/windows/ui_rows.h"
#include "common/text.h"

namespace {

// ID_DIALOG is 0x53430001 and each name after it is one more.
enum : vui_widget_id {
    ID_BASE = 0x53430000,
    ID_DIALOG = ID_BASE + 1,
    ID_SET_NOW,
    ID_ENTER,
    ID_LEAVE,
    ID_BACK,
    ID_SET_TYPED,
    ID_DATE,
    ID_TIME,
    ID_GATE_FIELD,
    ID_GATE_BUTTON,
};

// The rules limit which characters can be typed; whether they make a date is left to
// stl_parse_entered. The last figure equals the length of the written form: 10 for 2026-11-02, 8
// for 14:03:30.
const vchars_rule k_date_rule = {"0123456789-", "Digits and - only", VCHARS_SHAPE_NONE, VCHARS_CASE_KEEP, false, 10};
const vchars_rule k_time_rule = {"0123456789:", "Digits and : only", VCHARS_SHAPE_NONE, VCHARS_CASE_KEEP, false, 8};

Color col(uint32_t rgb) { return vs_rgb(rgb); }
const vs_theme *th() { return vs_theme_cur(); }
float ctl_h() { return float(vs_metrics()->control_h); }

// Fits ct_zone_offset to the one-argument callback that stl_parse_entered takes; no buffer is
// passed because only the offset is used.
int64_t zone_offset_s(int64_t t) { return ct_zone_offset(t, nullptr, 0); }

// Ends the dialog and clears its flags, so the next opening starts on the comparison and refills
// the fields. cs->clock must not be null. The role gate is wiped just for a dialog that was on
// screen, and that test has to come before the flag is cleared.
void forget(client_state *cs) {
    station_time_view *v = cs->clock;
    if (v->dialog_shown) ui_role_gate_wipe();
    v->dialog_shown = v->dialog_enter = false;
    station_time_dialog_closed(cs->clock);
}

// Returns the y below the wrapped text plus a 4 px gap, so calls can be chained.
float line(const char *text, float x, float y, float w, uint32_t colour) {
    return y + float(vs_text_wrapped_r(text, int(x), int(y), int(w), 0, col(colour))) + 4;
}

// With zone mode 0 the UTC text stands alone; otherwise the zoned time leads and UTC follows in
// brackets. The note is indented by 8 and narrowed by 8, which keeps its right edge.
float clock_row(const char *label, int64_t ms, const char *note, uint32_t note_colour, float x, float y, float w) {
    char utc[48], zoned[48], text[160];
    stl_utc_text(ms, utc, sizeof utc);
    if (ct_zone_mode() != 0) {
        ct_ymdhms_z(ms, zoned, sizeof zoned);
        std::snprintf(text, sizeof text, "%s:  %s   (%s)", label, zoned, utc);
    } else {
        std::snprintf(text, sizeof text, "%s:  %s", label, utc);
    }
    y = line(text, x, y, w, th()->text);
    return line(note, x + 8, y, w - 8, note_colour);
}

// The order decides: a time source of the station's own outranks whatever set_by says, and an
// empty or unknown set_by falls through to the last sentence.
const char *station_note(const station_time_view *v, uint32_t *colour) {
    *colour = th()->text_dim;
    if (v->own_source) {
        *colour = th()->tone_ok;
        return "the station has a time source of its own (the mail server or a declared disciplined clock)";
    }
    if (std::strcmp(v->set_by, "internet") == 0) {
        *colour = th()->tone_ok;
        return "last set from a computer that had checked internet time";
    }
    if (std::strcmp(v->set_by, "device") == 0) return "last set from a computer's own clock, not checked";
    if (std::strcmp(v->set_by, "operator") == 0) return "last set by hand";
    return "not checked against anything (a Raspberry Pi has no battery clock)";
}

}  // namespace

void station_clock_typed_sentence(const char *date, const char *time, int64_t station_ms, char *buf, int size,
                                  bool *valid, int64_t *out_ms) {
    int64_t typed = 0;
    *valid = stl_parse_entered(date, time, zone_offset_s, &typed);
    // Written even when the fields do not parse, so the caller has to look at valid before using
    // it.
    if (out_ms) *out_ms = typed;
    if (!*valid) {
        std::snprintf(buf, size_t(size),
                      "Not a date and time yet. Write the date as 2026-11-02 and the time as 14:03 or 14:03:30.");
        return;
    }
    char utc[48];
    stl_utc_text(typed, utc, sizeof utc);
    // Positive when the station is later than the typed time. Typed times are whole seconds, so a
    // gap below 2000 ms counts as a match: 1999 matches, 2000 does not. A positive gap also needs
    // the word "of" after the direction word below.
    const int64_t diff = station_ms - typed;
    if (diff > -2000 && diff < 2000) {
        std::snprintf(buf, size_t(size), "That is %s; the station's clock already matches it.", utc);
        return;
    }
    char span[64];
    stl_span_text(diff < 0 ? -diff : diff, span, sizeof span);
    std::snprintf(buf, size_t(size), "That is %s; the station's clock is now %s %s%s it.", utc, span,
                  stl_direction_word(diff), diff > 0 ? " of" : "");
}

void station_clock_dialog_draw(client_state *cs) {
    if (!cs) return;
    station_time_view *v = cs->clock;
    // The watch asks for the dialog on every new disagreement; it comes up when the operator
    // follows the notice, so a clock far off never covers the desktop by itself.
    if (!v || (!v->dialog_asked && !v->dialog_shown)) return;
    // Also ends a dialog that was asked for but not yet drawn, when the watch has dropped it, the
    // station's time is not known or the link is down.
    if (!v || !v->dialog_open || !v->known || cs->link_state != ZC_CONNECTED) {
        if (v) forget(cs);
        return;
    }
    // One reading in seconds serves the whole frame, both for the difference shown and for a set
    // request made from it.
    const double ui_time = double(zevra_link_now_ms()) / 1000.0;
    bool checked = false;
    const int64_t device = station_time_device_now(ui_time, &checked);
    const int64_t station = station_time_station_now(cs);
    const int64_t diff = station - device;
    int need = ui_cmd_need(cs, "set_station_time");
    // A need of 0 is replaced by 2, so the set buttons are gated in that case too.
    if (need == 0) need = 2;
    const bool may = ui_gate(cs, need) == 0;
    // Slot 0 allows taking this computer's time and slot 1 typing one. The leave button is drawn
    // whatever the slots say.
    uint8_t buttons[3];
    stl_dialog_buttons(may, checked, buttons);
    // Runs on the first shown frame; repeating it later would overwrite what the operator is
    // typing. The text is split at its first blank: "2026-11-02 14:03:30" gives ten characters of
    // date and eight of time.
    if (!v->dialog_shown) {
        v->dialog_shown = true;
        v->dialog_enter = false;
        char now[40];
        ct_ymdhms_z(device, now, sizeof now);
        text_copy(v->dialog_date, sizeof v->dialog_date, now, 10);
        const char *blank = std::strchr(now, ' ');
        text_copy(v->dialog_time, sizeof v->dialog_time, blank ? blank + 1 : "", 8);
    }
    uint8_t open = 1;
    // The height follows dialog_enter as the last frame left it, so a press on "Enter the time..."
    // or "Back" changes both face and height on the next frame.
    const float h = v->dialog_enter ? 300.f : (may ? 340.f : 330.f);
    const Rectangle body = vui_modal_begin(ID_DIALOG, 560, h, "The clocks disagree", &open);
    const float x = body.x + 10, w = body.width - 20;
    float y = body.y + 8;
    char text[400];
    stl_diff_sentence(diff, text, sizeof text);
    y = line(text, x, y, w, th()->tone_warn);
    const float by = body.y + body.height - ctl_h() - 8;
    const Rectangle leave{body.x + body.width - 100, by, 90, ctl_h()};
    // A press is just noted here and acted on after vui_modal_end, so the modal is closed before
    // its state is cleared.
    bool leave_it = false;
    if (!v->dialog_enter) {
        char note[160];
        if (checked) std::snprintf(note, sizeof note, "checked against internet time (%s)", nt_how());
        y = clock_row("This computer", device, checked ? note : "its own clock, not checked against internet time",
                      checked ? th()->tone_ok : th()->text_dim, x, y, w);
        uint32_t sc = 0;
        const char *sn = station_note(v, &sc);
        y = clock_row("Station", station, sn, sc, x, y + 4, w);
        // Three cases: allowed but unchecked gets the warning, not allowed gets the role gate's
        // row, and allowed with a checked clock gets neither.
        if (may && !checked)
            y = line("This computer's clock has not been checked against internet time. Use it only if you know it "
                     "is right; otherwise choose \"Enter the time...\".",
                     x, y + 4, w, th()->tone_warn);
        else if (!may)
            y += ui_role_gate_row(cs, ID_GATE_FIELD, ID_GATE_BUTTON, x, y + 4, w, need);
        if (vui_button(ID_LEAVE, leave, "Leave it")) leave_it = true;
        if (buttons[1] && vui_button(ID_ENTER, Rectangle{leave.x - 136, by, 130, ctl_h()}, "Enter the time..."))
            v->dialog_enter = true;
        if (buttons[0] && vui_button(ID_SET_NOW, Rectangle{x, by, 280, ctl_h()}, "Set the station to this computer's time"))
            station_time_set_now(cs, ui_time);
    } else {
        y = line("Type the correct date and time. They are read in the zone shown beside them. The fields start from "
                 "this computer's time.",
                 x, y, w, th()->text_dim);
        vs_text_r("Date", int(x), int(y + 4), 0, col(th()->text));
        char *typed_date = v->dialog_date;
        // The edit record lasts one frame; the characters themselves stay in v->dialog_date, and
        // their length is measured anew each time.
        vui_text_edit de{typed_date, sizeof v->dialog_date, std::strlen(typed_date), std::strlen(typed_date), 0, 0,
                         &k_date_rule};
        vui_text_input(ID_DATE, Rectangle{x + 50, y, 130, ctl_h()}, &de, "YYYY-MM-DD");
        char zone[96];
        std::snprintf(zone, sizeof zone, "in %s (%s)", ct_zone_words(), ct_zone_label_now());
        vs_text_r(zone, int(x + 190), int(y + 4), 0, col(th()->text));
        y += ctl_h() + 6;
        vs_text_r("Time", int(x), int(y + 4), 0, col(th()->text));
        char *typed_time = v->dialog_time;
        vui_text_edit te{typed_time, sizeof v->dialog_time, std::strlen(typed_time), std::strlen(typed_time), 0, 0,
                         &k_time_rule};
        vui_text_input(ID_TIME, Rectangle{x + 50, y, 130, ctl_h()}, &te, "HH:MM:SS");
        y += ctl_h() + 6;
        bool valid = false;
        int64_t typed = 0;
        // The sentence and the set button share this one parse, so the instant sent is the one
        // described on screen, and the button is disabled while there is none.
        station_clock_typed_sentence(v->dialog_date, v->dialog_time, station, text, sizeof text, &valid, &typed);
        line(text, x, y, w, valid ? th()->text : th()->tone_bad);
        if (vui_button(ID_LEAVE, leave, "Leave it")) leave_it = true;
        if (vui_button(ID_BACK, Rectangle{leave.x - 96, by, 90, ctl_h()}, "Back")) v->dialog_enter = false;
        if (vui_button_enabled(ID_SET_TYPED, Rectangle{x, by, 220, ctl_h()}, "Set the station to this time", valid))
            station_time_set_entered(cs, typed);
    }
    vui_modal_end();
    // Closing the modal by its own control counts as "Leave it". The set buttons do not come
    // through here: after a set, the dialog stands until the check at the top ends it.
    if (leave_it || !open) {
        station_time_leave_it(cs, diff);
        forget(cs);
    }
}
