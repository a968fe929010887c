// The "Signal over time" dialog over the plot record.
#include "client/windows/snr_dialog.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "client/actions/act_position.h"
#include "client/core/client_state.h"
#include "client/models/clock_text.h"
#include "client/models/snr_plot_model.h"
#include "client/rl/vcr.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_clip.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui.h"
#include "client/toolkit/vui_popup.h"
#include "client/toolkit/vui_widgets.h"

namespace {

constexpr vui_widget_id k_id_dialog = 0x5A0170, k_id_tabs = 0x5A0171, k_id_close = 0x5A0172;
constexpr int32_t k_day = 86400, k_week = 604800;
const Color k_grid{208, 206, 198, 255};
const Color k_line{16, 64, 160, 144};
const char *const k_failed = "The station could not be asked for its history. Try again.";
const char *const k_loading = "Loading...";
const char *const k_none =
    "No transmissions from this station were heard in this time. The history starts when this version first hears "
    "the station.";

Color rgb(uint32_t v) { return vs_rgb(v); }

// Gives ct_zone_offset the one-argument form sp_ticks_x takes, leaving out the zone name.
int64_t zone_off(int64_t utc_s) { return ct_zone_offset(utc_s, nullptr, 0); }

// Reads the span from the record, so a caller that changes range_s must store it before calling.
// Without a record nothing is sent.
void ask(client_state *cs, const char *callsign) {
    if (cs && cs->snr) act_get_snr_history(cs, callsign, cs->snr->dialog.range_s);
}

// A date without its year ("17 Dec" of "17 Dec 2026").
void date_no_year(int64_t ms, char *buf, size_t size) {
    ct_dmy(ms, buf, size);
    if (char *sp = std::strrchr(buf, ' ')) *sp = 0;
}

struct plot_geom {
    Rectangle r;
    float low, high, step;
    int64_t from, to;
};

// Subtracts as integers and scales in double, because millisecond times are too large for a float
// to hold exactly. In a 24 hour span 600 pixels wide, a reading 6 hours after the start lands 150
// pixels in. An empty or reversed span divides by 1 instead of zero.
float x_of(const plot_geom &g, int64_t t) {
    const double span = g.to > g.from ? double(g.to - g.from) : 1.0;
    return g.r.x + float(double(g.r.width) * double(t - g.from) / span);
}

// Screen y grows downwards, so the high end sits at the top: with -30 to 10 over 200 pixels, 0 dB
// is 50 pixels down. The two ends must differ.
float y_of(const plot_geom &g, float v) { return g.r.y + g.r.height * (g.high - v) / (g.high - g.low); }

// The grids, their labels, the line, the bars and the dots; the hovered point's index or -1.
int draw_plot(const cs_snr_plot *p, Rectangle area, Rectangle body) {
    const vs_theme *th = vs_theme_cur();
    const Color dim = rgb(th->text_dim), frame = rgb(th->frame);
    plot_geom g{area, 0, 0, 0, p->from_ms, p->to_ms};
    sp_axis_y(p, &g.low, &g.high, &g.step);
    vcr_DrawRectangleRec(area, rgb(th->field));
    const int lh = vs_line_h(VS_SMALL);
    // The added 0.01 keeps the top grid line when repeated float steps overshoot it slightly. The
    // step has to be positive for the loop to end.
    for (float v = g.low; v <= g.high + 0.01f; v += g.step) {
        const float y = std::round(y_of(g, v));
        // A summed float may miss zero by a hair, hence the tolerance. The zero line is two pixels
        // thick, starting one pixel higher.
        const bool zero = std::fabs(v) < 0.001f;
        vcr_DrawRectangleRec({area.x, y - (zero ? 1.0f : 0.0f), area.width, zero ? 2.0f : 1.0f}, zero ? frame : k_grid);
        char label[16];
        std::snprintf(label, sizeof label, "%+.0f", double(v));
        vs_text_r(label, int(area.x) - 6 - vs_text_w_r(label, VS_SMALL), int(y) - vs_text_h(VS_SMALL) / 2, VS_SMALL,
                  dim);
    }
    int64_t ticks[64];
    bool midnight[64];
    const int n_ticks = sp_ticks_x(p->from_ms, p->to_ms, p->span_s, zone_off, ticks, midnight, 64);
    // The limit is two days, so the 24 hour span gets clock times with the date under each
    // midnight, and the 7 day span gets dates alone.
    const bool short_span = p->span_s <= 172800;
    for (int i = 0; i < n_ticks; i++) {
        const float x = std::round(x_of(g, ticks[i]));
        vcr_DrawRectangleRec({x - (midnight[i] ? 1.0f : 0.0f), area.y, midnight[i] ? 2.0f : 1.0f, area.height},
                             midnight[i] ? frame : k_grid);
        char a[32], b[32] = {};
        if (short_span) {
            ct_hm(ticks[i], a, sizeof a);
            if (midnight[i]) date_no_year(ticks[i], b, sizeof b);
        } else {
            date_no_year(ticks[i], a, sizeof a);
        }
        // Centred on the tick, kept inside the dialog.
        auto centred = [&](const char *t) {
            // The left limit is applied last, so a label wider than the body starts at its left
            // edge and runs over on the right.
            const int w = vs_text_w_r(t, VS_SMALL);
            return std::max(int(body.x), std::min(int(x) - w / 2, int(body.x + body.width) - w));
        };
        const int ty = int(area.y + area.height) + 3;
        vs_text_r(a, centred(a), ty, VS_SMALL, dim);
        if (b[0]) vs_text_r(b, centred(b), ty + lh, VS_SMALL, dim);
    }
    vcr_DrawRectangleLinesEx(area, 1, frame);

    // Clipping cuts dots, bars and the hover ring at the plot's edge, where a reading at either
    // end of the span would otherwise spill over the frame.
    vs_scissor_begin(area);
    // Each point is joined to the one before it unless sp_gap_before reports a gap, so the line
    // breaks there instead of suggesting reception in between.
    for (int i = 1; i < p->count; i++) {
        if (sp_gap_before(p, i)) continue;
        const snr_point &a = p->points[i - 1], &b = p->points[i];
        vcr_DrawLineV({x_of(g, a.ts_ms), y_of(g, a.snr_db)}, {x_of(g, b.ts_ms), y_of(g, b.snr_db)}, k_line);
    }
    for (int i = 0; i < p->count; i++) {
        const snr_point &a = p->points[i];
        // A dot made of one reading has no spread to show.
        if (a.readings < 2) continue;
        const float x = x_of(g, a.ts_ms);
        vcr_DrawLineV({x, y_of(g, a.lo_db)}, {x, y_of(g, a.hi_db)}, k_line);
    }
    const Color accent = rgb(th->accent);
    // Drawn after the lines to stay on top of them. A reading with a gap on both sides shows as a
    // dot alone.
    for (int i = 0; i < p->count; i++)
        vcr_DrawCircleV({x_of(g, p->points[i].ts_ms), y_of(g, p->points[i].snr_db)}, 2.5f, accent);
    int hovered = -1;
    const Vector2 m = vin_pos();
    if (m.x >= area.x && m.x < area.x + area.width && m.y >= area.y && m.y < area.y + area.height) {
        // Only the horizontal distance counts, so the pointer can be at any height in the plot.
        // The nearest dot closer than 14 pixels wins, and on a tie the earlier one, since the test
        // is strict.
        float best = 14;
        for (int i = 0; i < p->count; i++) {
            const float d = std::fabs(x_of(g, p->points[i].ts_ms) - m.x);
            if (d < best) best = d, hovered = i;
        }
    }
    if (hovered >= 0)
        vcr_DrawCircleLinesV({x_of(g, p->points[hovered].ts_ms), y_of(g, p->points[hovered].snr_db)}, 5, frame);
    vs_scissor_end();
    return hovered;
}

// The hovered reading, or the summary of the whole span.
void info_text(const cs_snr_plot *p, int hovered, char *out, size_t size) {
    char when[48];
    if (hovered >= 0) {
        const snr_point &a = p->points[hovered];
        ct_dmy_hm_z(a.ts_ms, when, sizeof when);
        if (a.readings <= 1)
            std::snprintf(out, size, "%s: %+.1f dB", when, double(a.snr_db));
        else
            std::snprintf(out, size, "%s: average %+.1f dB (%+.1f to %+.1f, %d readings)", when, double(a.snr_db),
                          double(a.lo_db), double(a.hi_db), a.readings);
        return;
    }
    // Reached only with at least one point, because snr_dialog shows a message instead of the plot
    // when the count is zero.
    const snr_summary s = sp_summary(p);
    ct_hm_z(s.latest_ts_ms, when, sizeof when);
    std::snprintf(out, size,
                  "Heard %d time%s in the last %s. Weakest %+.1f dB, strongest %+.1f dB, latest %+.1f dB at %s.",
                  s.readings, s.readings == 1 ? "" : "s", p->span_s <= 172800 ? "24 hours" : "7 days",
                  double(s.weakest), double(s.strongest), double(s.latest_snr), when);
}

}  // namespace


void snr_dialog_open(client_state *cs, const char *callsign) {
    if (!cs || !cs->snr) return;
    // The dialog opens without waiting for the reply; snr_dialog words the wait or the failure
    // from the record's fields. The span is the one last chosen.
    cs->snr->dialog.open = 1;
    ask(cs, callsign);
}

bool snr_dialog_is_open(const client_state *cs) { return cs && cs->snr && cs->snr->dialog.open != 0; }

int32_t snr_dialog_range(const client_state *cs) { return cs && cs->snr ? cs->snr->dialog.range_s : k_day; }

void snr_dialog(client_state *cs) {
    if (!snr_dialog_is_open(cs)) return;
    const cs_snr_plot *p = cs->snr;
    cs_snr_dialog &dlg = cs->snr->dialog;
    const vs_theme *th = vs_theme_cur();
    const Color dim = rgb(th->text_dim), ink = rgb(th->text);
    const float sw = float(vs_screen_w()), sh = float(vs_screen_h());
    // The limits meet without a jump: a screen 800 wide gives 760, the same as the fixed width,
    // and one 480 high gives 440.
    const float w = sw < 801 ? sw - 40 : 760, h = sh < 481 ? sh - 40 : 440;
    char title[48];
    std::snprintf(title, sizeof title, "Signal over time: %s", p->callsign);
    // The modal gets the open flag itself, so its own close control can clear it. The rest of this
    // frame is still drawn, up to the matching vui_modal_end.
    const Rectangle b = vui_modal_begin(k_id_dialog, w, h, title, &dlg.open);
    const float pad = 8;
    const int lh = vs_line_h(VS_BODY), lh_small = vs_line_h(VS_SMALL);

    // The span's tabs and the zone the times are written in.
    const float tab_h = float(lh + 10);
    const Rectangle tabs{b.x + pad, b.y + pad, 220, tab_h};
    static const char *const k_tabs[2] = {"24 hours", "7 days"};
    const int selected = dlg.range_s == k_week ? 1 : 0;
    // A new choice is only noted here and acted on after the modal ends, so the whole frame shows
    // one span.
    const int chosen = vui_tab_strip(k_id_tabs, tabs, k_tabs, 2, selected);
    char zone[64];
    std::snprintf(zone, sizeof zone, "Times in %s", ct_zone_label_now());
    vs_text_r(zone, int(b.x + b.width - pad) - vs_text_w_r(zone, VS_SMALL),
              int(tabs.y + (tab_h - float(vs_text_h(VS_SMALL))) / 2), VS_SMALL, dim);
    const float label_y = tabs.y + tab_h + 6;
    vs_text_r("SNR (dB, 2.5 kHz)", int(b.x + pad), int(label_y), VS_SMALL, dim);

    // The bottom: the Close button, and above it the info line and the note on averaged dots.
    const float bottom = b.y + b.height - pad;
    const float btn_h = float(lh + 10);
    const Rectangle close{b.x + b.width - pad - 90, bottom - btn_h, 90, btn_h};
    const float info_y = close.y - 4 - 2 * float(lh);
    const int info_w = int(b.width - 2 * pad);
    // The 44 on the left hold the dB labels. The plot ends two small lines and 10 pixels above the
    // info line, which leaves room for the time labels and the dates under midnights.
    const Rectangle plot{b.x + pad + 44, label_y + float(lh_small) + 4, b.width - 2 * pad - 44 - 4,
                         info_y - 2 * float(lh_small) - 10 - (label_y + float(lh_small) + 4)};

    const char *message = nullptr;
    // Before any answer the choice is between failed and loading. An answer without points can
    // also mean that nothing was heard. Once there are points they are drawn even if failed is
    // set.
    if (!p->have) message = p->failed ? k_failed : k_loading;
    else if (p->count == 0) message = p->failed ? k_failed : p->waiting ? k_loading : k_none;
    if (message) {
        vs_text_wrapped_r(message, int(plot.x), int(plot.y + 8), int(plot.width), VS_BODY, dim);
    } else if (plot.width > 2 && plot.height > 2) {
        // Must come before info_text, which describes the dot found under the pointer here. A
        // screen too small for a plot skips both.
        const int hovered = draw_plot(p, plot, b);
        char info[200];
        info_text(p, hovered, info, sizeof info);
        vs_text_fitted(info, int(b.x + pad), int(info_y), info_w, VS_BODY, ink);
        if (p->bucket_ms >= 1)
            vs_text_fitted("Many readings: each dot averages a stretch of time; the bar shows its weakest to strongest.",
                           int(b.x + pad), int(info_y + float(lh)), info_w, VS_SMALL, dim);
    }
    if (vui_button(k_id_close, close, "Close")) dlg.open = 0;
    vui_modal_end();
    // range_s is set first because ask reads it. The callsign is copied so that the request's
    // argument does not point into the record reachable through cs.
    if (chosen != selected) {
        dlg.range_s = chosen == 1 ? k_week : k_day;
        char call[16];
        std::snprintf(call, sizeof call, "%s", p->callsign);
        ask(cs, call);
    }
}
