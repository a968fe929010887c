// The Sound devices, Levels and Tune and sound card levels sections of the Radio settings page,
// drawn. Their state and cycle live in settings_sound.cpp.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "client/core/client_platform.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/core/zevra_proto.h"
#include "client/models/audio_device_filter.h"
#include "client/models/audio_model.h"
#include "client/models/first_run.h"
#include "client/models/levels_model.h"
#include "client/models/mixer_model.h"
#include "client/models/nav_model.h"
#include "client/models/rig_settings_model.h"
#include "client/core/client_seams.h"
#include "client/models/rig_choice.h"
#include "client/models/rx_verdict.h"
#include "client/models/station_model.h"
#include "client/rl/vcr.h"
#include "client/toolkit/vs_shade.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui.h"
#include "client/toolkit/vui_form.h"
#include "client/toolkit/vui_popup.h"
#include "client/toolkit/vui_scroll.h"
#include "client/toolkit/vui_widgets.h"
#include "client/windows/settings_rig_page.h"
#include "client/windows/settings_sound.h"
#include "client/windows/ui_rows.h"

namespace {

// Draws three sections of a settings page in immediate mode: the widgets are laid out again on
// each call, and clicks are acted on as they are found. Row helpers take a y and return the y
// below what they drew, while the ssnd_*_body functions return the height used, so ssnd_body can
// stack them. Each section runs its ssnd_*_frame step before it draws the rows that depend on it.
// Edits in progress live in ssnd_page, what the station reports lives in client_state, and changes
// leave through the ssnd_*, cs_* and client_phone_* calls. Station text is copied and its control
// bytes blanked before drawing, while raw values are kept for comparing and sending.
enum : vui_widget_id {
    ID_BASE = 0x534e0000,
    ID_BACKEND = ID_BASE + 1,
    ID_BACKEND_APPLY,
    ID_CHANNEL,
    ID_CAPTURE,
    ID_PLAYBACK,
    ID_SHOW_ALL,
    ID_TX,
    ID_RX,
    ID_TUNE,
    ID_ASK_MODAL,
    ID_ASK_HOLD,
    ID_ASK_NOT_NOW,
    ID_HW_SAVE,
    ID_HW_SHIPPED,
    ID_REVIEW_RIG_SETTINGS,
    ID_SHOW_CARD_LEVELS,
    ID_PHONE_FULL,
    ID_PHONE_KEEP,
    // Must stay the last name here: the ids from this one on are computed in hw_side_body, so a
    // name added after it would share an id with a mixer control.
    ID_HW_CONTROL = ID_BASE + 0x100,  // + side * HW_CONTROLS + the control's place
};

// The words sent to the station and compared with its answer. A word and its label share an index,
// and the same index is the drop-down row, so both tables must keep one order.
const char *const k_channel_words[4] = {"auto", "left", "right", "mix"};
// Label 0 is replaced in ssnd_devices_body by a text that also says what the radio's file asks
// for.
const char *const k_channel_labels[4] = {"Follow the radio's file", "Left", "Right", "Both, mixed"};

const vs_theme *th() { return vs_theme_cur(); }
Color col(uint32_t rgb) { return vs_rgb(rgb); }
// Height of one control row, read from the theme metrics at each call, as a float because it
// mostly goes into a Rectangle.
float ctl_h() { return float(vs_metrics()->control_h); }

// Returns the y where the section's first row starts, 6 pixels under the text.
int heading(const char *text, int x, int y) {
    vs_text_r(text, x, y, VS_HEADING, col(th()->text));
    return y + vs_text_h(VS_HEADING) + 6;
}

// Texts from the station are drawn as text only: control bytes become blanks.
void blank_controls(char *t) {
    // The cast matters where char is signed: bytes of 0x80 and up, as in UTF-8 text, would be
    // negative there, count as below 0x20 and be blanked.
    for (; *t; t++)
        if (static_cast<unsigned char>(*t) < 0x20 || *t == 0x7f) *t = ' ';
}

// Wraps the text to w and returns the y for the next row, so callers chain it as y = note(...).
// The gap below is 4 pixels however many lines the text took.
int note(const char *text, int x, int y, int w, int role, uint32_t tone) {
    return y + vs_text_wrapped_r(text, x, y, w, role, col(tone)) + 4;
}

// A station text (possibly with several lines) with its control bytes other than line ends blanked.
int station_note(const char *text, int x, int y, int w, uint32_t tone) {
    // Shared by all calls and overwritten by the next one; the text is drawn before station_note
    // returns, so nothing may keep a pointer to it. Text beyond 1399 bytes is cut.
    static char buf[1400];
    std::snprintf(buf, sizeof buf, "%s", text);
    // Line ends stay so that the station's own line breaks reach the wrapping; blank_controls
    // would turn them into blanks.
    for (char *c = buf; *c; c++)
        if (*c != '\n' && (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f)) *c = ' ';
    return note(buf, x, y, w, VS_BODY, tone);
}

// Centres the text in the height of a control, so it lines up with the widget drawn at the same y.
void label(const char *text, int x, int y) {
    vs_text_r(text, x, int(float(y) + (ctl_h() - float(vs_text_h(VS_BODY))) / 2), VS_BODY, col(th()->text));
}

// Room in the name, value and shown-text arrays of one device list; adf_rows gets it as its limit.
constexpr int kDeviceRows = 33;

// One device row: the station's devices of that direction (the filter hides what cannot be a
// radio's interface unless all are asked for), the pick taken and shown; the devices it hid.
int device_row(ssnd_page *p, client_state *cs, bool capture, const char *backend, vui_dropdown_state *dd,
               vui_widget_id id, Rectangle r) {
    const cs_audio *au = cs->audio;
    const char *in_use = capture ? au->capture_device : au->playback_device;
    device_pick *pick = capture ? &p->cap_pick : &p->play_pick;
    const char *names[kDeviceRows], *values[kDeviceRows];
    // One half per direction, because both rows are drawn in the same pass and the playback names
    // must not overwrite the capture names. Being static, the text also outlives this call.
    static char shown[2][kDeviceRows][128];
    int hidden = 0;
    // Fills names for display and values for comparing and sending, index by index, so a row
    // number from the drop-down can be used directly on values.
    const int n = adf_rows(backend, au->devices, au->device_count, capture ? "capture" : "playback", p->show_all,
                           in_use, pick->chosen, names, values, kDeviceRows, &hidden);
    const int got = vui_dropdown_take_pick(dd);
    // The pick is checked against the list as it is now, which may be shorter than the one it was
    // made from. What goes on is the raw value, not the blanked name on screen.
    if (got >= 0 && got < n) ssnd_pick_device(p, cs, capture, values[got]);
    // Done until the pick is marked initialised, and after a click has been taken, so a list from
    // the station does not keep overwriting the operator's choice.
    if (!pick->initialised) adf_pick_sync(pick, values, n, -1, in_use, true);
    int row = 0;
    // Row 0 is the fallback when the chosen value is not in the list. With three rows and
    // values[2] equal to the choice, row becomes 2; with no match it stays 0. A row may have a
    // null value, hence the test before strcmp.
    for (int i = 1; i < n; i++)
        if (values[i] && std::strcmp(values[i], pick->chosen) == 0) row = i;
    dd->selected = row;
    for (int i = 0; i < n; i++) {
        // From here names points at cleaned copies of at most 127 characters, and a null name
        // becomes an empty row. values stays untouched, as the matching above needs the station's
        // exact bytes.
        std::snprintf(shown[capture ? 0 : 1][i], sizeof shown[0][i], "%s", names[i] ? names[i] : "");
        blank_controls(shown[capture ? 0 : 1][i]);
        names[i] = shown[capture ? 0 : 1][i];
    }
    vui_dropdown(id, r, dd, names, n);
    return hidden;
}

// The radio's own how-to lines for reading its meters while Tune plays (from its rig file, drawn as
// text only), then where each line comes from.
int howto_lines(const client_state *cs, int x, int y, int w) {
    if (!cs->rig_settings) return y;
    const rig_settings_model *m = &cs->rig_settings->model;
    static const char *const keys[4] = {"alc", "drive", "power", "swr"};
    static const char *const names[4] = {"ALC", "Drive", "Power", "SWR"};
    // Filled by rig_howto_text in the first loop and read in the second, which puts the sources
    // together below all the how-to lines.
    const char *sources[4] = {};
    bool meters_said = false;
    char buf[600];
    for (int i = 0; i < 4; i++) {
        const char *confidence = nullptr;
        const char *text = rig_howto_text(m, keys[i], &sources[i], &confidence);
        if (!text || !text[0]) continue;
        // Indices 2 and 3, power and SWR, are the secondary readings. The sentence is printed
        // once, before whichever of them has text first: if only SWR has one, it appears at i = 3,
        // just above the SWR line.
        if (i >= 2 && !meters_said) {
            y = note("While the tone is on the air you can also read the radio's power and SWR:", x, y, w, VS_SMALL,
                     th()->text_dim);
            meters_said = true;
        }
        std::snprintf(buf, sizeof buf, "%s: %s", names[i], text);
        blank_controls(buf);
        // ALC and Drive are the lines to act on while setting the drive, so they get body size and
        // full tone; the other two are small and dim.
        y = i < 2 ? note(buf, x, y, w, VS_BODY, th()->text) : note(buf, x, y, w, VS_SMALL, th()->text_dim);
    }
    for (int i = 0; i < 4; i++) {
        if (!sources[i] || !sources[i][0]) continue;
        std::snprintf(buf, sizeof buf, "%s line from: %s", names[i], sources[i]);
        blank_controls(buf);
        y = note(buf, x, y, w, VS_SMALL, th()->text_dim);
    }
    return y;
}

// The receive channel's notes under its drop-down: what the sound system and the radio's file
// make of the choice.
int channel_notes(const capture_channel_view &c, int choice, int x, int y, int w) {
    // True only for a single side. Any other word in the radio's file, or none, counts as both
    // channels and calls for no warning.
    const bool rig_names = std::strcmp(c.capture_channel_rig, "left") == 0 || std::strcmp(c.capture_channel_rig, "right") == 0;
    // With a mixing-only sound system there is something to warn about only if one channel was
    // wanted, by the operator's choice or by the file. Following a file that names no side loses
    // nothing, so no note is drawn.
    if (!c.capture_channel_supported) {
        if (choice != 0 || rig_names || choice < 0)
            return note("This sound system cannot keep one channel: the station hears both, mixed.", x, y, w, VS_SMALL,
                        th()->tone_warn);
        return y;
    }
    // Applies only while following the file: a left or right picked by the operator does not
    // depend on which card the file describes.
    if (choice == 0 && rig_names && std::strcmp(c.capture_channel_card, "other_card") == 0) {
        char buf[200];
        static char source[96];
        // Cut to 95 characters, so with the 72 characters that follow it the sentence stays within
        // buf (167 of 200).
        std::snprintf(source, sizeof source, "%s", c.capture_channel_rig_source[0] ? c.capture_channel_rig_source : "The radio");
        blank_controls(source);
        std::snprintf(buf, sizeof buf, "%s's file is about its own sound card, not this one: both channels, mixed.", source);
        return note(buf, x, y, w, VS_SMALL, th()->text_dim);
    }
    if (c.capture_channel_device_open) {
        // An empty open channel means the station gave none to compare, and then no note is drawn.
        if (c.capture_channel_open[0] && std::strcmp(c.capture_channel_open, c.capture_channel_effective) != 0) {
            // Tells two mismatches apart. Open "mix", effective "left", asked "mix": the open
            // device was not asked for the present choice, so it waits for a reopening. Open
            // "mix", effective "left", asked "left": it was asked and still came out different, so
            // the card is named as the reason.
            if (std::strcmp(c.capture_channel_asked, c.capture_channel_effective) != 0) {
                const char *heard = std::strcmp(c.capture_channel_open, "mix") == 0    ? "both channels, mixed"
                                    : std::strcmp(c.capture_channel_open, "left") == 0 ? "the left channel"
                                                                                        : "the right channel";
                char buf[200];
                std::snprintf(buf, sizeof buf, "Not in use yet: the station hears %s until its sound device opens again with it.",
                              heard);
                return note(buf, x, y, w, VS_SMALL, th()->tone_warn);
            }
            return note("This sound card gave Zevra one channel only, so it is heard as it comes.", x, y, w, VS_SMALL,
                        th()->tone_warn);
        }
        // The device is open with the wanted channel, so there is nothing to tell.
        return y;
    }
    return note("No sound device is open: the channel is used when one opens.", x, y, w, VS_SMALL, th()->text_dim);
}

// A level meter row from lo to hi dB: the average as a bar (green below -6 dB, orange up to 0 dB,
// red above), the held peak as a thin mark, a yellow line at 0 dB inside the scale and a lamp
// lit while the sound card clips. Nothing but the scale while there is no reading.
struct meter_reading {
    // Controls the bar and the peak mark only. The lamp has its own flag, so OVER can stay lit
    // after a transmission has ended.
    bool shown = false;
    // The defaults lie below the -60 dB where both meters start, so an unset reading has no length
    // on the scale.
    float rms = -120, peak = -120;
    bool lamp_lit = false;
};

// The reading's words go beside the lamp where the row has room for them, else on a line below.
int meter(const char *name, float lo, float hi, const meter_reading &m, const char *lamp, const char *words, int x,
          int y, int w, int label_w) {
    label(name, x, y);
    const float lamp_w = float(vs_text_w_r(lamp, VS_SMALL) + 12);
    // The bar gets what the label, the lamp and an 8 pixel gap leave, held between 40 and 240.
    // With w = 500, a label of 110 and a lamp of 40 that is 342, so 240 is used and the rest is
    // free for the words.
    float bar_w = float(w - label_w) - lamp_w - 8;
    if (bar_w > 240) bar_w = 240;
    if (bar_w < 40) bar_w = 40;
    const Rectangle bar{float(x + label_w), float(y) + 4, bar_w, ctl_h() - 8};
    vs_draw_field_bevel(bar);
    const Rectangle in{bar.x + 2, bar.y + 2, bar.width - 4, bar.height - 4};
    // Turns a level into an x inside the bar, clamped to its ends so a reading off the scale
    // cannot draw outside. On the -60 to 12 transmit scale, 0 dB is at 60/72, about 83% of the
    // width.
    auto at = [&](float db) {
        float f = (db - lo) / (hi - lo);
        f = f < 0 ? 0 : f > 1 ? 1 : f;
        return in.x + in.width * f;
    };
    if (m.shown) {
        // The limits belong to orange: exactly -6 dB and exactly 0 dB are both orange, and red
        // needs more than 0.
        const uint32_t tone = m.rms > 0 ? th()->tone_bad : m.rms >= -6.0f ? 0xE08000u : th()->tone_ok;
        vcr_DrawRectangleRec(Rectangle{in.x, in.y, at(m.rms) - in.x, in.height}, col(tone));
        // A peak at or below the scale's start is left out; clamped, it would stand as a mark at
        // the left edge and look like a reading.
        if (m.peak > lo) vcr_DrawRectangleRec(Rectangle{at(m.peak) - 1, in.y, 2, in.height}, col(th()->text));
    }
    // Both comparisons are strict, so the receive scale, which ends at 0, gets no line, and the
    // transmit scale, which runs to 12, does.
    if (0 > lo && 0 < hi) vcr_DrawRectangleRec(Rectangle{at(0) - 1, in.y, 1, in.height}, col(0xE0D000u));
    const Rectangle box{bar.x + bar.width + 8, bar.y, lamp_w, bar.height};
    vcr_DrawRectangleRec(box, col(m.lamp_lit ? th()->tone_bad : th()->face));
    vs_draw_field_bevel(box);
    vs_text_r(lamp, int(box.x + 6), int(box.y + (box.height - float(vs_text_h(VS_SMALL))) / 2), VS_SMALL,
              col(m.lamp_lit ? th()->select_text : th()->text_dim));
    const int beside = int(box.x + box.width) + 10;
    // The words are measured, not assumed to fit, because their length changes with the numbers
    // and the state shown.
    if (beside + vs_text_w_r(words, VS_SMALL) <= x + w) {
        vs_text_r(words, beside, int(float(y) + (ctl_h() - float(vs_text_h(VS_SMALL))) / 2), VS_SMALL,
                  col(th()->text_dim));
        return y + int(ctl_h()) + vs_metrics()->gap;
    }
    // The second line starts under the bar, not under the label, and its wrapped height is part of
    // the y returned.
    return note(words, x + label_w, y + int(ctl_h()) + 2, w - label_w, VS_SMALL, th()->text_dim);
}

// A slider row: its label, the slider and the value as "%+.1f dB"; true when the operator moved it.
bool db_slider(vui_widget_id id, const char *name, float *value, float lo, float hi, int x, int y, int w,
               int label_w) {
    label(name, x, y);
    char readout[32];
    // Measured from a fixed sample and not from the present value, so the slider keeps its width
    // while the digits change.
    const int readout_w = vs_text_w_r("+00.0 dB", VS_BODY) + 8;
    float sw = float(w - label_w - readout_w);
    if (sw > 360) sw = 360;
    // Works on the caller's value; callers pass a copy and hand it to cs_level_slider_moved only
    // when this returns true.
    const bool moved = vui_slider(id, Rectangle{float(x + label_w), float(y), sw, ctl_h()}, value, lo, hi, nullptr);
    // Formatted after the slider has run, so the number belongs to this frame's position.
    std::snprintf(readout, sizeof readout, "%+.1f dB", double(*value));
    label(readout, x + label_w + int(sw) + 8, y);
    return moved;
}

// One side of the card's mixer: its heading, why it cannot be set, and a slider or a box per
// control; the y below it.
int hw_side_body(client_state *cs, hw_side *side, bool capture, int x, int y, int w, double now) {
    const bool online = cs->link_state == ZC_CONNECTED;
    char line[400];
    char card[64], device[48];
    // Copies, because blank_controls edits in place and the station's own strings must stay as
    // they came.
    std::snprintf(card, sizeof card, "%s", side->card[0] ? side->card : "(no card named)");
    std::snprintf(device, sizeof device, "%s", side->device);
    blank_controls(card);
    blank_controls(device);
    std::snprintf(line, sizeof line, "%s: %s%s%s%s", capture ? "Receive, the card's input" : "Transmit, the card's output",
                  card, device[0] ? " [" : "", device, device[0] ? "]" : "");
    vs_text_r(line, x, y, VS_BOLD, col(th()->text));
    y += vs_text_h(VS_BOLD) + 4;
    // A side that cannot be set ends here with the station's reason and advice, or a stock
    // sentence when no reason was given, and no controls are drawn.
    if (!side->settable) {
        y = station_note(side->reason[0] ? side->reason : "Zevra cannot reach this card's levels.", x, y, w,
                         th()->tone_warn);
        if (side->advice[0]) y = station_note(side->advice, x, y, w, th()->text_dim);
        return y + 8;
    }
    if (side->control_count == 0) {
        y = station_note(side->reason[0] ? side->reason : "This card has no level controls.", x, y, w, th()->text_dim);
        if (side->advice[0]) y = station_note(side->advice, x, y, w, th()->text_dim);
        return y + 8;
    }
    const float sw = float(w < 420 ? w : 420);
    // Bounded by the array size as well as the reported count, which also keeps the widget ids
    // below within their range.
    for (int i = 0; i < side->control_count && i < HW_CONTROLS; i++) {
        hw_control *c = &side->controls[i];
        // Each control takes two ids, the slider on the even offset and its box on the next.
        // Capture control 1 has offsets 2 and 3; playback control 0 starts at 2 * HW_CONTROLS,
        // past the last capture id.
        const vui_widget_id id = ID_HW_CONTROL + vui_widget_id((capture ? 0 : HW_CONTROLS) + i) * 2;
        char label[48];
        std::snprintf(label, sizeof label, "%s", c->label);
        blank_controls(label);
        if (c->has_vol && !c->is_switch) {
            // While a change is pending the station's reading is not copied in, otherwise the
            // slider would jump back to the old level during a drag.
            if (!c->pending) c->value = float(c->raw_now);
            // The slider moves a local copy, so a drag without a connection is dropped and the
            // next frame shows the control's own value again.
            float v = c->value;
            char value[96];
            cs_hw_value_text(c, value, sizeof value);
            std::snprintf(line, sizeof line, "%s: %s", label, value);
            // The slider comes before the online test on purpose: && stops at the first false, so
            // the reverse order would not draw it at all while offline.
            if (vui_slider(id, Rectangle{float(x), float(y), sw, ctl_h()}, &v, float(c->raw_min), float(c->raw_max),
                           line) &&
                online)
                cs_hw_slider_moved(c, v, now);
            y += int(ctl_h()) + vs_metrics()->gap;
        }
        // A control with both a volume and a switch gets two rows; a pure switch gets only this
        // one, under its own label.
        if (c->has_sw || c->is_switch) {
            // Gain control is tested first, so its fixed wording wins even when the control is
            // also a pure switch.
            const char *box = c->agc         ? "Automatic gain control on"
                              : c->is_switch ? label
                              : capture      ? "Capture on"
                                             : "Sound on (off = muted)";
            // A copy again: the tick is redrawn from sw_on each frame, and a click only asks for
            // the change through ssnd_card_switch.
            bool on = c->sw_on;
            if (vui_checkbox(id + 1, Rectangle{float(x), float(y), sw, ctl_h()}, box, &on) && online)
                ssnd_card_switch(cs, capture, c->id, on);
            y += int(ctl_h()) + vs_metrics()->gap;
        }
    }
    if (side->advice[0]) y = station_note(side->advice, x, y, w, th()->text_dim);
    return y + 8;
}

}  // namespace

int ssnd_devices_body(ssnd_page *p, client_state *cs, int x, int y, int w) {
    // Without a page or client state nothing is drawn, and a height of 0 leaves the caller's
    // layout as it was.
    if (!p || !cs) return 0;
    const int top = y;
    const bool online = cs->link_state == ZC_CONNECTED;
    const int label_w = vs_text_w_r("Receive channel:", VS_BODY) + 8;
    const int field_w = w - label_w - 8;
    const float row_h = ctl_h() + float(vs_metrics()->gap);
    const cs_audio *au = cs->audio;
    const int nb = au ? au->backend_count : 0;
    static char names[AUDIO_BACKENDS][16];
    const char *labels[AUDIO_BACKENDS];
    const char *current = "";
    for (int i = 0; i < nb; i++) {
        std::snprintf(names[i], sizeof names[i], "%s", au->backends[i].name);
        blank_controls(names[i]);
        labels[i] = names[i];
        // Kept as the station's raw name, because it is compared with other raw names below; the
        // blanked copies are for the drop-down only.
        if (au->backends[i].is_current) current = au->backends[i].name;
    }
    // Taken before bound is worked out, so a new pick already decides which devices are listed in
    // this frame.
    const int got = vui_dropdown_take_pick(&p->backend_dd);
    if (got >= 0 && got < nb) ssnd_pick_backend(p, au->backends[got].name);
    // The sound system the rest of the section describes: the operator's choice while it is dirty,
    // else the one the station says is current. If the dirty choice is "null", the device rows go
    // at once, before Apply.
    const char *bound = p->backend_dirty ? p->backend : current;
    for (int i = 0; i < nb; i++)
        if (std::strcmp(au->backends[i].name, bound) == 0) p->backend_dd.selected = i;
    label("Sound system:", x, y);
    const float dd_w = float(field_w < 220 ? field_w : 220);
    if (nb > 0) {
        vui_dropdown(ID_BACKEND, Rectangle{float(x + label_w), float(y), dd_w, ctl_h()}, &p->backend_dd, labels, nb);
    } else {
        label("The station has not listed its sound systems yet.", x + label_w, y);
    }
    // Read after the pick above so that the button and the words agree with it: 1 is changed but
    // not applied, 2 is sent and waiting, anything else is in use.
    const int state = ssnd_backend_state(p, cs);
    const char *apply = "Apply";
    const float aw = float(vui_button_w(apply));
    // Enabled only in state 1 and with a connection, so a change already sent cannot be sent again
    // while its answer is awaited.
    if (vui_button_enabled(ID_BACKEND_APPLY, Rectangle{float(x + label_w) + dd_w + 8, float(y), aw, ctl_h()}, apply,
                           state == 1 && online))
        ssnd_apply_backend(p, cs);
    y += int(row_h);
    const char *state_words = state == 2   ? "Sent; waiting for the station."
                              : state == 1 ? "Changed, not applied."
                                           : "The station uses this sound system.";
    y = note(state_words, x + label_w, y, field_w, VS_SMALL, state == 1 ? th()->tone_warn : th()->text_dim);

    // The devices of the picked sound system, from the station's list only.
    const bool null_backend = std::strcmp(bound, "null") == 0;
    // Must come after bound is settled and before the device rows, which read the picks in the
    // page. It takes seconds, so the millisecond clock is divided by 1000.
    ssnd_devices_frame(p, cs, bound, double(zevra_link_now_ms()) / 1000.0);
    const float dev_w = float(field_w < 420 ? field_w : 420);
    int hidden = 0;
    if (null_backend) {
        y = note("The null backend has no devices (no radio: for testing). Its channel-simulator address is under "
                 "Advanced > Fake-OTA hub.",
                 x, y, w, VS_SMALL, th()->text_dim);
    } else if (au && au->device_count > 0) {
        label("Capture (RX):", x, y);
        hidden = device_row(p, cs, true, bound, &p->capture_dd, ID_CAPTURE, Rectangle{float(x + label_w), float(y), dev_w, ctl_h()});
        y += int(row_h);
    } else if (nb > 0) {
        // Shown only when sound systems are listed; with none, the row above has already said that
        // the station's list is missing.
        label("The station has not listed this sound system's devices yet.", x + label_w, y);
        y += int(row_h);
    }

    // The receive channel goes out as soon as it is picked.
    if (au && au->capture.known) {
        // A reference into the station's state, not a copy, so asked below keeps pointing at the
        // value held there.
        const capture_channel_view &cc = au->capture;
        char follow[64];
        // Any word other than left or right, an empty one included, reads as both channels.
        const char *rig = std::strcmp(cc.capture_channel_rig, "left") == 0    ? "left"
                          : std::strcmp(cc.capture_channel_rig, "right") == 0 ? "right"
                                                                               : "both, mixed";
        std::snprintf(follow, sizeof follow, "Follow the radio's file (%s)", rig);
        const char *labels_ch[4] = {follow, k_channel_labels[1], k_channel_labels[2], k_channel_labels[3]};
        label("Receive channel:", x, y);
        const char *asked = cc.capture_channel;
        const int ch = vui_dropdown_take_pick(&p->channel_dd);
        // Picking the row already in force sends nothing.
        if (ch >= 0 && ch < 4 && std::strcmp(k_channel_words[ch], asked) != 0) ssnd_capture_channel(cs, k_channel_words[ch]);
        // The row shown is set from the station's state and not from the click. A word not in the
        // table falls back to row 0, follow the file.
        p->channel_dd.selected = 0;
        for (int i = 1; i < 4; i++)
            if (std::strcmp(k_channel_words[i], asked) == 0) p->channel_dd.selected = i;
        vui_dropdown(ID_CHANNEL, Rectangle{float(x + label_w), float(y), dev_w, ctl_h()}, &p->channel_dd, labels_ch, 4);
        y += int(row_h);
        y = note("Stereo radios (the FTX-1) put each receiver on its own channel. Left is the main receiver.",
                 x + label_w, y, field_w, VS_SMALL, th()->text_dim);
        y = channel_notes(cc, p->channel_dd.selected, x + label_w, y, field_w);
    }
    // Repeats the capture row's condition because the channel choice sits between the two rows and
    // depends on something else, a known capture state.
    if (!null_backend && au && au->device_count > 0) {
        label("Playback (TX):", x, y);
        const int h2 = device_row(p, cs, false, bound, &p->playback_dd, ID_PLAYBACK,
                                  Rectangle{float(x + label_w), float(y), dev_w, ctl_h()});
        // The larger of the two counts is reported, not their sum: 3 hidden for capture and 5 for
        // playback gives "5 more".
        hidden = hidden > h2 ? hidden : h2;
        y += int(row_h);
        // Both lists are already drawn at this point, so a change of the box shows in them from
        // the next frame.
        vui_checkbox(ID_SHOW_ALL, Rectangle{float(x + label_w), float(y), dev_w, ctl_h()}, "Show all interfaces", &p->show_all);
        y += int(row_h);
    }
    char counts[120];
    if (!p->show_all && hidden > 0)
        std::snprintf(counts, sizeof counts, "Backends: %d   Devices: %d (%d more under Show all interfaces)", nb,
                      au ? au->device_count : 0, hidden);
    else
        std::snprintf(counts, sizeof counts, "Backends: %d   Devices: %d", nb, au ? au->device_count : 0);
    y = note(counts, x, y, w, VS_SMALL, th()->text_dim);
    return y - top;
}

namespace {

// The receive verdict's tone: silence and clipping are faults, too quiet or too loud warnings.
uint32_t verdict_tone(int verdict) {
    // Anything without a case, such as no verdict yet, gets the dim tone, so a new verdict needs
    // its own line here to stand out.
    switch (verdict) {
    case RXV_SILENT:
    case RXV_CLIPPING: return th()->tone_bad;
    case RXV_TOO_QUIET:
    case RXV_TOO_LOUD: return th()->tone_warn;
    case RXV_GOOD: return th()->tone_ok;
    default: return th()->text_dim;
    }
}

}  // namespace

int ssnd_levels_body(ssnd_page *p, client_state *cs, int x, int y, int w, double now) {
    if (!p || !cs) return 0;
    const int top = y;
    const bool online = cs->link_state == ZC_CONNECTED;
    const float row_h = ctl_h() + float(vs_metrics()->gap);
    // Runs before cs->levels is read, so the rest of the section works on the state this step
    // leaves.
    ssnd_levels_frame(p, cs, now);
    const cs_levels *lv = cs->levels;
    const bool known = lv && lv->known;
    // A radio chosen on Rig control and not applied yet: Tune keys the one in use.
    rig_pending pend{};
    srig_pending(srig_page_shared(), cs, &pend);
    char words[700];
    rig_pending_in_use_words(&pend, "Tune keys", words, sizeof words);
    // Empty words mean there is no pending radio to mention. The buffer is reused for nearly every
    // line below, so each text must be drawn before the next one is written.
    if (words[0]) {
        blank_controls(words);
        y = note(words, x, y, w, VS_BODY, th()->tone_warn);
    }
    // What the radio's own settings cost the station while they wait for an answer.
    if (cs->rig_settings && rig_settings_cost_text(&cs->rig_settings->model, words, sizeof words) && words[0]) {
        blank_controls(words);
        y = note(words, x, y, w, VS_BODY, th()->tone_bad);
        const char *review = "Review radio settings";
        if (vui_button(ID_REVIEW_RIG_SETTINGS, Rectangle{float(x), float(y), float(vui_button_w(review)), ctl_h()},
                       review))
            nav_ask(cs, "settings:rig_settings");
        y += int(row_h);
    }
    // The two notes above come before this test, so a pending radio or unanswered radio settings
    // are shown even when no levels have arrived.
    if (!known) return note("Waiting for the daemon's levels...", x, y, w, VS_BODY, th()->text_dim) - top;
    // A clock of its own for the peak hold and the lamp times; the sliders use now. The two must
    // not be swapped.
    const double t = cs_level_now();
    // A slider takes the station's value only while no change of its own is pending, so an older
    // report cannot pull it back from under the operator's hand. The same holds for RX gain.
    if (!p->tx.pending) cs_level_slider_sync(&p->tx, lv->tx_level_db, now);
    if (!p->rx.pending) cs_level_slider_sync(&p->rx, lv->rx_gain_db, now);
    {
        // The devices these levels are for, as the station reports them.
        char dev[200];
        std::snprintf(dev, sizeof dev, "Devices (%s): receive %s, transmit %s%s", lv->level_backend[0] ? lv->level_backend : "?",
                      lv->rx_device, lv->tx_device, lv->audio_open ? "" : "  -- NOT OPEN");
        blank_controls(dev);
        y = note(dev, x, y, w, VS_SMALL, lv->audio_open ? th()->text_dim : th()->tone_bad);
    }
    // Both tests are needed: the notice is about a changed device, not about a change of sound
    // system alone.
    if (ssnd_backend_state(p, cs) == 1 && p->devices_dirty)
        y = note("Not applied yet: the sound devices chosen under Sound devices are used once you press Apply. Until "
                 "then these levels and Tune are for the devices above.",
                 x, y, w, VS_SMALL, th()->tone_warn);
    // "Transmit level" sets one label column for the sliders, the meters and the Tune button,
    // which keeps them aligned.
    const int label_w = vs_text_w_r("Transmit level", VS_BODY) + 12;
    float rx = p->rx.value;
    if (db_slider(ID_RX, "RX gain", &rx, lv->rx_gain_min_db, lv->rx_gain_max_db, x, y, w, label_w))
        cs_level_slider_moved(&p->rx, rx, lv->rx_gain_min_db, lv->rx_gain_max_db, now);
    y += int(row_h);
    // The mark shows the held peak while the words beside it give the latest one, so the two can
    // differ for a moment.
    meter_reading rxm{true, lv->rx_rms_dbfs, cs_level_peak_hold(lv, t), cs_level_lamp_lit(lv->clip_until, t)};
    std::snprintf(words, sizeof words, "average %.1f dBFS   peak %.1f dBFS%s", double(lv->rx_rms_dbfs),
                  double(lv->rx_peak_dbfs), lv->tx_active ? "   (held while transmitting)" : "");
    y = meter("Receive level", -60, 0, rxm, "CLIP", words, x, y, w, label_w);
    const bool fm = cs->station && cs->station->fzevra_enabled;
    // Empty words mean there is no verdict to show, and the row is then left out.
    cs_rxv_text(lv->rx_verdict, lv->rx_verdict_level, lv->rx_gain_db, fm, words, sizeof words);
    if (words[0]) y = note(words, x, y, w, VS_BODY, verdict_tone(lv->rx_verdict));
    if (cs_hw_zero_notice(lv, cs->mixer, words, sizeof words)) {
        blank_controls(words);
        y = note(words, x, y, w, VS_BODY, th()->tone_bad);
        const char *show = "Show the card's levels";
        if (vui_button(ID_SHOW_CARD_LEVELS, Rectangle{float(x), float(y), float(vui_button_w(show)), ctl_h()}, show))
            nav_ask(cs, "settings:cardlevels");
        y += int(row_h);
    }
    y = note(fm ? "With the squelch at 0 and no signal, the hiss should read about -30 to -20 dBFS, and CLIP should never "
                  "light."
                : "Band noise should read about -30 to -20 dBFS, and CLIP should never light.",
             x, y, w, VS_BODY, th()->text);
    y = note("Set it with the radio's audio output and the sound card's input. CLIP means the sound card itself is "
             "overloaded: turn the radio or the system mixer down, not the RX gain. The receiver measures its own "
             "noise floor, so RX gain moves this meter, not decoding.",
             x, y, w, VS_SMALL, th()->text_dim);
    // Same pattern as RX gain: the copy reaches the page only through cs_level_slider_moved, along
    // with the limits the station gave.
    float tx = p->tx.value;
    if (db_slider(ID_TX, "TX level", &tx, lv->tx_level_min_db, lv->tx_level_max_db, x, y, w, label_w))
        cs_level_slider_moved(&p->tx, tx, lv->tx_level_min_db, lv->tx_level_max_db, now);
    y += int(row_h);
    cs_tx_level_origin_line(lv, words, sizeof words);
    if (words[0]) {
        blank_controls(words);
        y = note(words, x, y, w, VS_SMALL, th()->text_dim);
    }
    // The transmit meter reads only while a transmission is on the air; the last burst's figures
    // stay in its note.
    meter_reading txm{lv->tx_active, lv->tx_rms_dbfs, lv->tx_peak_dbfs, cs_level_lamp_lit(lv->over_until, t)};
    if (lv->tx_active)
        std::snprintf(words, sizeof words, "transmitting: average %.1f dBFS   peak %+.1f dBFS", double(lv->tx_rms_dbfs),
                      double(lv->tx_peak_dbfs));
    else if (lv->tx_burst_seq <= 0)
        std::snprintf(words, sizeof words, "no transmission since the daemon started");
    else
        std::snprintf(words, sizeof words, "last transmission: average %.1f dBFS, peak %+.1f dBFS, %d samples over full scale",
                      double(lv->tx_burst_rms_dbfs), double(lv->tx_burst_peak_dbfs), int(lv->tx_burst_over));
    // The scale goes 12 dB past full level so that a peak above 0 dB shows how far over it is,
    // instead of stopping at the edge.
    y = meter("Transmit level", -60, 12, txm, "OVER", words, x, y, w, label_w);
    // A phone's media volume scales everything the station sends; a computer reports none.
    char phone_note[sizeof lv->phone_volume_note];
    std::snprintf(phone_note, sizeof phone_note, "%s", lv->phone_volume_note);
    blank_controls(phone_note);
    // A negative percentage means no phone volume was reported, and the whole block is skipped.
    if (lv->phone_volume_pct >= 0) {
        std::snprintf(words, sizeof words, "Phone media volume: %d%%", int(lv->phone_volume_pct));
        y = note(words, x, y, w, VS_BODY, phone_note[0] ? th()->tone_warn : th()->text);
        if (phone_note[0]) y = note(phone_note, x, y, w, VS_BODY, th()->tone_warn);
        // Offered from 99% down, and not where the volume is reported as fixed, since the button
        // could change nothing there.
        if (lv->phone_volume_pct <= 99 && !lv->phone_volume_fixed) {
            const char *full = "Set phone volume to full";
            if (vui_button(ID_PHONE_FULL, Rectangle{float(x), float(y), float(vui_button_w(full)), ctl_h()}, full))
                client_phone_volume_full();
            y += int(row_h);
        }
        // A copy, as with the card switches: a click passes the new value on, and the box keeps
        // showing what the station reports.
        bool keep = lv->phone_volume_keep;
        if (vui_checkbox(ID_PHONE_KEEP, Rectangle{float(x), float(y), float(w), ctl_h()},
                         "Keep the phone's media volume at full while the station runs", &keep))
            client_phone_volume_keep(keep);
        y += int(row_h);
        y = note("The phone's volume keys change this. The setting is off until you turn it on; with it on, Zevra sets "
                 "the volume back to full whenever it finds it lower.",
                 x, y, w, VS_SMALL, th()->text_dim);
    }
    if (lv->audio_iso_warning[0]) {
        std::snprintf(words, sizeof words, "%s", lv->audio_iso_warning);
        blank_controls(words);
        y = note(words, x, y, w, VS_BODY, th()->tone_bad);
    }
    if (lv->audio_iso_settings[0]) {
        std::snprintf(words, sizeof words, "%s", lv->audio_iso_settings);
        blank_controls(words);
        y = note(words, x, y, w, VS_BODY, th()->tone_warn);
    }
    // What the station still needs before a tune can key the radio.
    const bool starts = cs_tune_press_starts(lv);
    // Asked only when a press would start a tune. While one is playing needs stays null, so a
    // missing condition cannot block the way to stop it.
    const char *needs = starts ? fr_test_needs(cs, true, nullptr) : nullptr;
    if (needs) y = note(needs, x, y, w, VS_BODY, th()->tone_warn);
    if (phone_note[0]) y = note(phone_note, x, y, w, VS_BODY, th()->tone_warn);
    label("Tune", x, y);
    const char *tune = cs_tune_button_label(lv);
    // At least as wide as "Stop tune", so the button does not grow under the pointer when its
    // label changes to that.
    const int tune_w = std::max(vui_button_w("Stop tune"), vui_button_w(tune));
    if (vui_button_enabled(ID_TUNE, Rectangle{float(x + label_w), float(y), float(tune_w), ctl_h()}, tune,
                           online && !needs))
        ssnd_tune_press(p, cs, 20);
    y += int(row_h);
    char line[300];
    // line may come back empty, and then no row is drawn; the return value only picks the tone.
    const bool unavailable = cs_tune_line(lv, line, sizeof line);
    if (line[0]) {
        blank_controls(line);
        y = note(line, x, y, w, VS_BODY, unavailable ? th()->tone_bad : starts ? th()->text_dim : th()->text);
    }
    // Writes over the tune line, which has been drawn by now. True means there are real readings,
    // shown in the full text tone.
    const bool readings = cs_tune_meter_line(lv, line, sizeof line);
    if (line[0]) {
        blank_controls(line);
        y = note(line, x, y, w, VS_BODY, readings ? th()->text : th()->text_dim);
    }
    y = note("While Tune plays, raise the radio's drive until it gives the power you want with the ALC barely moving; "
             "then use TX level to come down from there.",
             x, y, w, VS_BODY, th()->text);
    y = howto_lines(cs, x, y, w);
    y = note("0 dB is Zevra's full level. The tone follows the TX level slider while it plays, and it is at the same "
             "peak as every Zevra transmission, so a drive set on it is right for every kind of frame. OVER means "
             "samples reach the sound card beyond full scale and are clipped.",
             x, y, w, VS_SMALL, th()->text_dim);
    return y - top;
}

int ssnd_card_body(ssnd_page *p, client_state *cs, int x, int y, int w, double now) {
    if (!p || !cs) return 0;
    const int top = y;
    const bool online = cs->link_state == ZC_CONNECTED;
    // Runs before the mixer state is read, for the same reason as in the levels section.
    ssnd_card_frame(p, cs, now);
    const cs_mixer *m = cs->mixer;
    char line[700];
    if (cs_hw_zero_notice(cs->levels, m, line, sizeof line)) y = note(line, x, y, w, VS_BODY, th()->tone_bad);
    if (!m || !m->known)
        return note("Waiting for the station's answer...", x, y, w, VS_BODY, th()->text_dim) - top;
    // A reason that covers the whole card replaces everything below, including the general help,
    // which would describe controls that are not there.
    if (const char *none = cs_hw_no_control_line(m)) return station_note(none, x, y, w, th()->text) - top;
    y = note("The sound card's own levels, set live: a value you set here lasts until the card is unplugged or reset, "
             "and Zevra stores nothing of it. The only level Zevra sets by itself is the one your radio's interface "
             "file gives, each time it opens the card (on a phone, at each plug-in), and it says so when it does.",
             x, y, w, VS_BODY, th()->text);
    y = note("These are the controls the system's mixer shows: a USB sound card has no knobs, so this is where its "
             "levels are set. To have your own values every time, press Save as my default below: it writes them "
             "into your own copy of the interface file, in the folder rigs/interfaces of the station's data folder "
             "(~/.local/share/zevra on Linux, ~/Library/Application Support/zevra on macOS, %APPDATA%\\zevra on "
             "Windows, the app's own folder on a phone), which Zevra reads before the copy it came with. You can also "
             "edit that file yourself.",
             x, y, w, VS_SMALL, th()->text_dim);
    // Goes through cs->mixer and not m, because hw_side_body writes the shown value back into the
    // controls and m is const.
    y = hw_side_body(cs, &cs->mixer->capture, true, x, y, w, now);
    y = hw_side_body(cs, &cs->mixer->playback, false, x, y, w, now);
    // Saving the card's levels is a technician's step: an operator of a shared station is not offered it.
    int save_need = ui_cmd_need(cs, "save_audio_hw_default");
    // A need of 0 is treated as level 2, so the two buttons are not offered to everyone merely
    // because the lookup gave 0.
    if (save_need == 0) save_need = 2;
    // One settable side is enough, as the two buttons act on the card as a whole; the connection
    // and the operator's permission are required as well.
    if ((m->capture.settable || m->playback.settable) && online && ui_gate(cs, save_need) == 0) {
        y = note("Save as my default writes the levels shown into your own copy of this card's interface file, so "
                 "Zevra sets them each time it opens the card instead of the shipped levels.",
                 x, y, w, VS_BODY, th()->text_dim);
        const char *save = "Save as my default", *shipped = "Use the shipped levels";
        const float sw = float(vui_button_w(save));
        if (vui_button(ID_HW_SAVE, Rectangle{float(x), float(y), sw, ctl_h()}, save)) ssnd_card_default(cs, true);
        if (vui_button(ID_HW_SHIPPED, Rectangle{float(x) + sw + 6, float(y), float(vui_button_w(shipped)), ctl_h()},
                       shipped))
            ssnd_card_default(cs, false);
        y += int(ctl_h()) + vs_metrics()->gap;
        const cs_audio *au = cs->audio;
        // The station's answer to the last save or reset, with a failure in the warning tone. It
        // sits inside the gate, so those who cannot save do not see it.
        if (au && au->hw_levels_result[0])
            y = station_note(au->hw_levels_result, x, y, w, au->hw_levels_failed ? th()->tone_warn : th()->text);
    }
    y = note("Output: set it so the radio is driven as hard as you want, then use TX level (in Levels and Tune) to "
             "come down from there; a change waits while a transmission is on the air. Input: set it so the band "
             "noise reads about -30 to -20 dBFS on the receive meter; a level so high that the card returns digital "
             "silence is warned about above.",
             x, y, w, VS_SMALL, th()->text_dim);
    return y - top;
}

int ssnd_body(ssnd_page *p, client_state *cs, int x, int y, int w, double now) {
    if (!p || !cs) return 0;
    const int top = y;
    // heading returns a new y and the bodies return a height, hence = here and += on the next
    // line; mixing them up would throw the layout off by the section's own offset.
    y = heading("Sound devices", x, y);
    y += ssnd_devices_body(p, cs, x, y, w);
    y = heading("Levels and Tune", x, y);
    y += ssnd_levels_body(p, cs, x, y, w, now);
    y = heading("Sound card levels", x, y);
    y += ssnd_card_body(p, cs, x, y, w, now);
    return y - top;
}

void ssnd_dialog(ssnd_page *p, client_state *cs) {
    // Nothing is drawn without a waiting question. The page decides this, so the call can be made
    // every frame.
    if (!ssnd_take_tune_question(p, cs)) return;
    char text[400];
    cs_tune_ask_text(cs ? cs->levels : nullptr, text, sizeof text);
    const int text_w = 400;
    // Measured before the window opens because its height must be given up front. The width has to
    // match the one used for drawing, or the lines would break differently from the space
    // reserved.
    const float text_h = float(vs_text_wrapped_h(text, text_w, VS_BODY));
    const float line_h = ctl_h();
    uint8_t open = 1;
    // The content needs the text, two buttons and 30 pixels of gaps (12 + 12 + 6), so 60 leaves 30
    // to spare. In width, 400 of text and 12 on each side make 424 of the 430.
    const Rectangle body = vui_modal_begin(ID_ASK_MODAL, 430, text_h + line_h * 2 + 60, "Messages are going out", &open);
    vs_text_wrapped_r(text, int(body.x + 12), int(body.y + 12), text_w, VS_BODY, col(th()->text));
    const float by = body.y + 12 + text_h + 12;
    const float hw = float(vui_button_w(k_tune_ask_hold));
    // 0 is no answer yet, 1 is hold and 2 is not now.
    int answer = 0;
    if (vui_button(ID_ASK_HOLD, Rectangle{body.x + 12, by, hw, line_h}, k_tune_ask_hold)) answer = 1;
    if (vui_button(ID_ASK_NOT_NOW,
                   Rectangle{body.x + 12, by + line_h + 6, float(vui_button_w(k_tune_ask_not_now)), line_h},
                   k_tune_ask_not_now))
        answer = 2;
    // The answer is acted on only after this call, so the window is properly ended before the
    // page's state changes.
    vui_modal_end();
    // Closing the window without a button counts as not now, so a dismissed question cannot start
    // a tune.
    if (answer == 0 && !open) answer = 2;
    if (answer) ssnd_tune_answer(p, cs, answer == 1);
}
