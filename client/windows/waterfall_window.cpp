#include "client/windows/waterfall_window.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "client/core/client_cmd.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/desktop/vdesktop.h"
#include "client/toolkit/draw_stats.h"
#include "client/models/audio_model.h"
#include "client/models/emergency_incidents.h"
#include "client/models/station_model.h"
#include "client/rl/vcr.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_shade.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui_popup.h"
#include "client/toolkit/vui_scroll.h"
#include "client/toolkit/vui_widgets.h"
#include "client/windows/spectrum_strip.h"
#include "client/windows/waterfall_cfg.h"
#include "client/windows/waterfall_flat.h"
#include "client/windows/waterfall_iso.h"

namespace {

enum : vui_widget_id {
    ID_BASE = 0x57460000,
    ID_VIEW = ID_BASE + 1,
    ID_VIEW_FLAT_TIP,
    ID_VIEW_ISO_TIP,
    ID_RATE,
    ID_FLOOR,
    ID_PALETTE,
    ID_SPEED,
};

const char *const k_views[2] = {"Flat", "Isometric"};
const char *const k_palettes[4] = {"Heatmap", "Viridis", "Grayscale", "Plasma"};
constexpr Color k_iso_body{12, 17, 27, 255};
constexpr Color k_tick_colour{192, 192, 192, 255};

wf_flat s_flat;
Texture2D s_tex{};
bool s_tex_ok = false;
bool s_strip_shown = false;
int s_last_vis = 0;      // the flat picture's height at the last draw
bool s_cfg_dirty = false;  // a slider moved the settings; saved once the pointer lets go
vui_dropdown_state s_palette_dd{0, -1, 0, 0, 0}, s_rate_dd{0, -1, 0, 0, 0};
int s_fps_seen = -1;  // the settings' rate the rate drop-down last followed

void make_texture() {
    Image im = GenImageColor(WF_BINS, WF_LINES, BLACK);
    s_tex = vcr_LoadTextureFromImage(im);
    UnloadImage(im);
    vcr_SetTextureFilter(s_tex, TEXTURE_FILTER_POINT);
    vcr_SetTextureWrap(s_tex, TEXTURE_WRAP_CLAMP);
    vcr_rl_texture_opaque_set(s_tex, true);  // every line is coloured opaque
    s_tex_ok = true;
}

void upload_rows(void *, int first_row, int count) {
    if (s_tex.id)
        vcr_UpdateTextureRec(s_tex, Rectangle{0, float(first_row), float(WF_BINS), float(count)},
                             s_flat.px[first_row]);
}

// The toolbar across the window's top; its height.
float toolbar(Rectangle r, wf_settings *cfg) {
    const float gap = float(vs_metrics()->gap), row = float(vs_metrics()->control_h);
    const float tab_w =
        std::min(r.width - 8, float(2 * std::max(vs_text_w_r(k_views[0], VS_BODY), vs_text_w_r(k_views[1], VS_BODY)) + 48));
    const float rate_w = float(vs_text_w_r("30 a second", VS_BODY) + 36);
    const bool iso = cfg->view == 1;
    const float inner = r.width - 8;
    const bool wide = iso ? inner >= tab_w + rate_w + gap : inner >= tab_w + rate_w + 4 * gap + 336;
    const float bar_h = wide ? row + 8 : 2 * row + 12;
    vs_draw_raised_bevel({r.x, r.y, r.width, bar_h});
    const float y1 = r.y + 4, y2 = y1 + row + 4, x0 = r.x + 4;

    const Rectangle tabs{x0, y1, tab_w, row};
    const int view = vui_tab_strip(ID_VIEW, tabs, k_views, 2, iso ? 1 : 0);
    vui_tooltip(ID_VIEW_FLAT_TIP, {tabs.x, tabs.y, tab_w / 2, row}, "The waterfall flat: frequency across, newest at the top");
    vui_tooltip(ID_VIEW_ISO_TIP, {tabs.x + tab_w / 2, tabs.y, tab_w / 2, row},
                "The waterfall as an isometric picture with Zevra's channels marked");
    if (view != cfg->view && (view == 0 || view == 1)) {
        cfg->view = view;
        wf_cfg_save();
    }

    if (cfg->fps != s_fps_seen) {
        s_rate_dd.selected = wf_rate_row(cfg->fps);
        s_fps_seen = cfg->fps;
    }
    Rectangle rate{r.x + r.width - 4 - rate_w, y1, rate_w, row};
    if (iso) rate = wide ? Rectangle{x0 + tab_w + gap, y1, rate_w, row} : Rectangle{x0, y2, std::min(rate_w, inner), row};
    const int picked = vui_dropdown(ID_RATE, rate, &s_rate_dd, wf_rate_labels, WF_RATES);
    vui_tooltip(ID_RATE, rate,
                "Pictures a second at most while this window has the focus (3 when it has not). The station sends "
                "10 rows a second: more than 10 only smooths the isometric view and costs more of this computer's "
                "time.");
    if (picked >= 0 && picked < WF_RATES && wf_rate_values[picked] != cfg->fps) {
        cfg->fps = wf_rate_values[picked];
        s_fps_seen = cfg->fps;
        wf_cfg_save();
    }
    if (iso) return bar_h;

    const float free_w = inner - tab_w - rate_w;
    Rectangle floor_r, colour_r, speed_r;
    if (wide) {
        const float a = free_w - 4 * gap;
        const float fw = std::min(220.0f, std::floor(10 * a / 26)), cw = std::min(140.0f, std::floor(6 * a / 26));
        const float sw = std::min(220.0f, a - fw - cw);
        floor_r = {x0 + tab_w + gap, y1, fw, row};
        colour_r = {floor_r.x + fw + gap, y1, cw, row};
        speed_r = {colour_r.x + cw + gap, y1, sw, row};
    } else {
        colour_r = {x0 + tab_w + gap, y1, std::clamp(free_w - 2 * gap, 40.0f, 140.0f), row};
        const float fw = std::floor((inner - gap) / 2);
        floor_r = {x0, y2, fw, row};
        speed_r = {x0 + fw + gap, y2, inner - fw - gap, row};
    }
    if (vui_slider(ID_FLOOR, floor_r, &cfg->floor_db, -120, -20, "dB floor")) s_cfg_dirty = true;
    vui_tooltip(ID_FLOOR, floor_r, "Lower the floor to surface weak signals (color ramp covers floor..floor+60 dB)");
    if (s_palette_dd.selected < 0) s_palette_dd.selected = cfg->palette;
    const int palette = vui_dropdown(ID_PALETTE, colour_r, &s_palette_dd, k_palettes, 4);
    vui_tooltip(ID_PALETTE, colour_r, "Color ramp");
    if (palette >= 0 && palette < 4 && palette != cfg->palette) {
        cfg->palette = palette;
        wf_cfg_save();
    }
    char label[80];
    wf_speed_label(cfg->speed, s_last_vis, label, sizeof label);
    if (vui_slider(ID_SPEED, speed_r, &cfg->speed, 1, 60, label)) s_cfg_dirty = true;
    vui_tooltip(ID_SPEED, speed_r,
                "How much time the picture shows, top to bottom: more averages more of the station's rows into each "
                "line and scrolls slower. A taller window shows more.");
    if (s_cfg_dirty && !vin_down(0)) {
        wf_cfg_save();
        s_cfg_dirty = false;
    }
    return bar_h;
}

// The frequency ticks along the picture's foot: 0k to 3k at their bins' centres.
void frequency_scale(Rectangle body, int bin_hz) {
    const float span = bin_hz >= 1 ? 301.0f * float(bin_hz) : 3010.0f;
    const float half = bin_hz >= 1 ? float(bin_hz) / 2 : 5.0f;
    const float bottom = body.y + body.height, t = float(vs_text_h(VS_SMALL));
    for (int k = 0; k <= 3; k++) {
        const float tx = std::min(body.x + body.width * (half + 1000.0f * float(k)) / span, body.x + body.width - 1);
        vcr_DrawLine(int(tx), int(bottom - 8), int(tx), int(bottom), k_tick_colour);
        char label[8];
        std::snprintf(label, sizeof label, "%dk", k);
        const float lw = float(vs_text_w_r(label, VS_SMALL));
        const float lx = k == 0 ? tx + 2 : k == 3 ? tx - 2 - lw : tx - lw / 2;
        vs_text_r(label, int(lx), int(bottom - t), VS_SMALL, k_tick_colour);
    }
}

void flat_view(client_state *cs, Rectangle whole) {
    const int body_h = whole.height > 0 ? int(whole.height) : 0;
    const int visible = std::min<int>(body_h, int(std::min<uint32_t>(s_flat.rows_total, WF_LINES)));
    s_last_vis = body_h;
    // The picture spans the strip's frequencies, so one signal stands at one x in both; black
    // left of it, under the strip's dB labels.
    const Rectangle body = spectrum_plot_span(whole);
    vcr_DrawRectangleRec({whole.x, whole.y, body.x - whole.x, whole.height}, BLACK);
    vcr_DrawRectangleRec(
        {body.x + body.width, whole.y, whole.x + whole.width - body.x - body.width, whole.height}, BLACK);
    // Black where no line is: the lines are opaque, so the fill under them would be painted twice.
    const int lines = s_tex.id ? visible : 0;
    vcr_DrawRectangleRec({body.x, body.y + float(lines), body.width, body.height - float(lines)}, BLACK);
    if (s_flat.lut_gen) wf_flat_recolour(&s_flat, visible, upload_rows, nullptr);
    wf_span spans[2];
    const int n = wf_flat_spans(s_flat.rows_total, visible, spans);
    for (int i = 0; i < n && s_tex.id; i++)
        vcr_DrawTexturePro(s_tex, Rectangle{0, float(spans[i].src), float(WF_BINS), -float(spans[i].count)},
                           Rectangle{body.x, body.y + float(spans[i].dst), body.width, float(spans[i].count)},
                           Vector2{0, 0}, 0, WHITE);
    const cs_audio *a = cs->audio;
    frequency_scale(body, a->spectrum.bin_hz);
    if (a->spectrum.n == 0 || a->spectrum_refused[0]) spectrum_stream_problem(cs, whole);
}

bool fzevra_on(const client_state *cs) { return cs->station && cs->station->fzevra_known && cs->station->fzevra_enabled; }

}  // namespace

float wf_redraw_hz(const wf_settings *s, bool active, bool strip_shown) {
    if (!s) return active ? 10.0f : 3.0f;
    float hz = float(s->fps);
    if (s->view == 0 && !strip_shown) {
        const float speed = std::isfinite(s->speed) && s->speed >= 1 ? s->speed : 1.0f;
        hz = std::min(hz, std::max(1.0f, 10.0f / speed));
    }
    if (!active) hz = std::min(hz, 3.0f);
    return hz;
}

float wf_strip_height(float body_h) {
    const float s = body_h / 4;
    if (s > 160) return 160;
    return s >= 80 && body_h - s >= 182 ? s : 0;
}

void wf_speed_label(float speed, int lines, char *buf, int size) {
    char shown[32];
    wf_time_words(wf_time_shown_s(double(speed), lines), shown, sizeof shown);
    std::snprintf(buf, size_t(size), "shows %s, rows averaged", shown);
}

float waterfall_window_idle_hz(vd_window *w, client_state *cs) {
    if (!cs || cs->link_state != ZC_CONNECTED) return 0;
    return wf_redraw_hz(wf_cfg(), w && w->focused, s_strip_shown);
}

void waterfall_window_draw(vd_window *, client_state *cs, Rectangle r) {
    const Color face = vs_rgb(vs_theme_cur()->face);
    vcr_DrawRectangleRec(r, face);
    if (!s_tex_ok) make_texture();
    if (cs->link_state == ZC_CONNECTED) act_subscribe_spectrum(cs, true);
    wf_settings *cfg = wf_cfg();
    const float bar_h = toolbar(r, cfg);
    Rectangle body{r.x, r.y + bar_h, r.width, r.height - bar_h};
    if (body.height < 1) return;
    const float strip = wf_strip_height(body.height);
    s_strip_shown = strip > 0;
    if (s_strip_shown) {
        spectrum_draw_body(cs, {body.x, body.y, body.width, strip});
        vcr_DrawRectangleRec({body.x, body.y + strip, body.width, 2}, face);
        body.y += strip + 2;
        body.height -= strip + 2;
    }
    const spectrum_format &f = cs->audio->spectrum;
    if (f.n >= 1) {
        wf_flat_lut(&s_flat, cfg->palette, cfg->floor_db, f.db_lo, f.db_hi);
        wf_flat_take(&s_flat, &cs->audio->spectrum_rows, f.n, f.db_lo, f.db_hi, cfg->speed, upload_rows, nullptr);
    }
    const int view = cfg->view == 1 ? 1 : 0;
    draw_stats_view_begin();
    if (view == 1) {
        vcr_DrawRectangleRec(body, k_iso_body);
        if (!spectrum_stream_problem(cs, body))
            wf_iso_draw(cs, body, !fzevra_on(cs), emergency_incidents_light(cs->emergency, nullptr) != 0);
    } else {
        flat_view(cs, body);
    }
    draw_stats_view_end(view);
}
