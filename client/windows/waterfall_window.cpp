/*
 * Runs the waterfall window: a toolbar that edits the settings, a spectrum strip when there is
 * height for it, and below them the flat or the isometric picture. Each draw handles the toolbar
 * first, because its height and any changed setting decide the rest, then feeds new ring rows to
 * the flat picture, and then paints the chosen view. The flat picture is fed while the isometric
 * one shows too. The window's record keeps the texture, the drop-down states and the isometric
 * view between frames, along with whether the strip was shown, which the redraw rate depends on.
 */
#include "client/windows/waterfall_window.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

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

// The two halves of the tab strip have tooltip ids of their own, because the strip itself is a
// single widget under ID_VIEW.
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
// The same colour as the body in the isometric view, so the ground does not change when a stream
// message takes the view's place.
constexpr Color k_iso_body{12, 17, 27, 255};
constexpr Color k_tick_colour{192, 192, 192, 255};

}  // namespace

// The window's record: what it keeps from frame to frame, made and freed with the window.
struct waterfall_window {
    wf_flat flat{};
    Texture2D tex{};
    // True once making the texture was attempted, even if it got no id. The drawing code tests
    // tex.id itself.
    bool tex_ok = false;
    bool strip_shown = false;
    int last_vis = 0;        // the flat picture's height at the last draw
    bool cfg_dirty = false;  // a slider moved the settings; saved once the pointer lets go
    // The -1 marks a selection not yet taken from the settings.
    vui_dropdown_state palette_dd{0, -1, 0, 0, 0}, rate_dd{0, -1, 0, 0, 0};
    // Starts at -1 so that the first draw takes the rate over.
    int fps_seen = -1;  // the settings' rate the rate drop-down last followed
    wf_iso_view *iso = nullptr;
};

namespace {

void make_texture(waterfall_window &w) {
    Image im = GenImageColor(WF_BINS, WF_LINES, BLACK);
    w.tex = vcr_LoadTextureFromImage(im);
    UnloadImage(im);
    vcr_SetTextureFilter(w.tex, TEXTURE_FILTER_POINT);
    vcr_SetTextureWrap(w.tex, TEXTURE_WRAP_CLAMP);
    vcr_rl_texture_opaque_set(w.tex, true);  // every line is coloured opaque
    w.tex_ok = true;
}

// Called back by the flat picture with the window as user. The count rows are read on from
// px[first_row], so they must lie one after another in memory.
void upload_rows(void *user, int first_row, int count) {
    const waterfall_window &w = *static_cast<const waterfall_window *>(user);
    if (w.tex.id)
        vcr_UpdateTextureRec(w.tex, Rectangle{0, float(first_row), float(WF_BINS), float(count)}, w.flat.px[first_row]);
}

// The toolbar across the window's top; its height.
float toolbar(waterfall_window &w, Rectangle r, wf_settings *cfg) {
    const float gap = float(vs_metrics()->gap), row = float(vs_metrics()->control_h);
    const float tab_w =
        std::min(r.width - 8, float(2 * std::max(vs_text_w_r(k_views[0], VS_BODY), vs_text_w_r(k_views[1], VS_BODY)) + 48));
    const float rate_w = float(vs_text_w_r("30 a second", VS_BODY) + 36);
    const bool iso = cfg->view == 1;
    const float inner = r.width - 8;
    // The isometric view needs room only for the tabs and the rate, while the flat one also needs
    // four gaps and 336 px for two sliders and the palette. Otherwise a second line is added: 2 *
    // row + 12 is two rows with 4 px above, between and below.
    const bool wide = iso ? inner >= tab_w + rate_w + gap : inner >= tab_w + rate_w + 4 * gap + 336;
    const float bar_h = wide ? row + 8 : 2 * row + 12;
    vs_draw_raised_bevel({r.x, r.y, r.width, bar_h});
    const float y1 = r.y + 4, y2 = y1 + row + 4, x0 = r.x + 4;

    const Rectangle tabs{x0, y1, tab_w, row};
    const int view = vui_tab_strip(ID_VIEW, tabs, k_views, 2, iso ? 1 : 0);
    vui_tooltip(ID_VIEW_FLAT_TIP, {tabs.x, tabs.y, tab_w / 2, row}, "The waterfall flat: frequency across, newest at the top");
    vui_tooltip(ID_VIEW_ISO_TIP, {tabs.x + tab_w / 2, tabs.y, tab_w / 2, row},
                "The waterfall as an isometric picture with Zevra's channels marked");
    // Saved only on a real change, not on each frame.
    if (view != cfg->view && (view == 0 || view == 1)) {
        cfg->view = view;
        wf_cfg_save();
    }

    // Follows a rate changed elsewhere. Comparing with the last one seen leaves the drop-down's
    // own selection alone on all other frames.
    if (cfg->fps != w.fps_seen) {
        w.rate_dd.selected = wf_rate_row(cfg->fps);
        w.fps_seen = cfg->fps;
    }
    Rectangle rate{r.x + r.width - 4 - rate_w, y1, rate_w, row};
    // The flat view keeps the rate at the right end. The isometric view puts it beside the tabs,
    // or on the second line when the window is narrow.
    if (iso) rate = wide ? Rectangle{x0 + tab_w + gap, y1, rate_w, row} : Rectangle{x0, y2, std::min(rate_w, inner), row};
    const int picked = vui_dropdown(ID_RATE, rate, &w.rate_dd, wf_rate_labels, WF_RATES);
    vui_tooltip(ID_RATE, rate,
                "Pictures a second at most while this window has the focus (3 when it has not). The station sends "
                "10 rows a second: more than 10 only smooths the isometric view and costs more of this computer's "
                "time.");
    if (picked >= 0 && picked < WF_RATES && wf_rate_values[picked] != cfg->fps) {
        cfg->fps = wf_rate_values[picked];
        w.fps_seen = cfg->fps;
        wf_cfg_save();
    }
    // The remaining controls act on the flat picture only.
    if (iso) return bar_h;

    const float free_w = inner - tab_w - rate_w;
    Rectangle floor_r, colour_r, speed_r;
    if (wide) {
        // The width is shared 10 : 6 : 10 between floor, palette and speed, up to 220, 140 and 220
        // px. At the least width, 336 px, they get 129, 77 and 130.
        const float a = free_w - 4 * gap;
        const float fw = std::min(220.0f, std::floor(10 * a / 26)), cw = std::min(140.0f, std::floor(6 * a / 26));
        const float sw = std::min(220.0f, a - fw - cw);
        floor_r = {x0 + tab_w + gap, y1, fw, row};
        colour_r = {floor_r.x + fw + gap, y1, cw, row};
        speed_r = {colour_r.x + cw + gap, y1, sw, row};
    } else {
        // In a narrow window the palette fits between the tabs and the rate, and the two sliders
        // share the second line.
        colour_r = {x0 + tab_w + gap, y1, std::clamp(free_w - 2 * gap, 40.0f, 140.0f), row};
        const float fw = std::floor((inner - gap) / 2);
        floor_r = {x0, y2, fw, row};
        speed_r = {x0 + fw + gap, y2, inner - fw - gap, row};
    }
    if (vui_slider(ID_FLOOR, floor_r, &cfg->floor_db, -120, -20, "dB floor")) w.cfg_dirty = true;
    vui_tooltip(ID_FLOOR, floor_r, "Lower the floor to surface weak signals (color ramp covers floor..floor+60 dB)");
    // Takes the saved palette on the first flat draw. From then on the drop-down keeps its own
    // selection.
    if (w.palette_dd.selected < 0) w.palette_dd.selected = cfg->palette;
    const int palette = vui_dropdown(ID_PALETTE, colour_r, &w.palette_dd, k_palettes, 4);
    vui_tooltip(ID_PALETTE, colour_r, "Color ramp");
    if (palette >= 0 && palette < 4 && palette != cfg->palette) {
        cfg->palette = palette;
        wf_cfg_save();
    }
    char label[80];
    // The toolbar is drawn before the picture, so the label uses the height from the last flat
    // draw.
    wf_speed_label(cfg->speed, w.last_vis, label, sizeof label);
    if (vui_slider(ID_SPEED, speed_r, &cfg->speed, 1, 60, label)) w.cfg_dirty = true;
    vui_tooltip(ID_SPEED, speed_r,
                "How much time the picture shows, top to bottom: more averages more of the station's rows into each "
                "line and scrolls slower. A taller window shows more.");
    // Saves once when the pointer is released, instead of on each frame of a drag.
    if (w.cfg_dirty && !vin_down(0)) {
        wf_cfg_save();
        w.cfg_dirty = false;
    }
    return bar_h;
}

// The frequency ticks along the picture's foot: 0k to 3k at their bins' centres.
void frequency_scale(Rectangle body, int bin_hz) {
    // The picture spans 301 bins, and a frequency stands at the middle of its bin, half a bin in
    // from the left edge of it. With 10 Hz bins the 1k tick is at 1005 / 3010 of the width. A bin
    // width below 1 falls back to those same 10 Hz figures.
    const float span = bin_hz >= 1 ? 301.0f * float(bin_hz) : 3010.0f;
    const float half = bin_hz >= 1 ? float(bin_hz) / 2 : 5.0f;
    const float bottom = body.y + body.height, t = float(vs_text_h(VS_SMALL));
    for (int k = 0; k <= 3; k++) {
        const float tx = std::min(body.x + body.width * (half + 1000.0f * float(k)) / span, body.x + body.width - 1);
        vcr_DrawLine(int(tx), int(bottom - 8), int(tx), int(bottom), k_tick_colour);
        char label[8];
        std::snprintf(label, sizeof label, "%dk", k);
        const float lw = float(vs_text_w_r(label, VS_SMALL));
        // The end labels sit inside their ticks so that they are not cut off at the picture's
        // edges.
        const float lx = k == 0 ? tx + 2 : k == 3 ? tx - 2 - lw : tx - lw / 2;
        vs_text_r(label, int(lx), int(bottom - t), VS_SMALL, k_tick_colour);
    }
}

void flat_view(waterfall_window &w, client_state *cs, Rectangle whole) {
    const int body_h = whole.height > 0 ? int(whole.height) : 0;
    // No more lines than the body has px, than have come in, or than the texture holds.
    const int visible = std::min<int>(body_h, int(std::min<uint32_t>(w.flat.rows_total, WF_LINES)));
    w.last_vis = body_h;
    // The picture spans the strip's frequencies, so one signal stands at one x in both; black
    // left of it, under the strip's dB labels.
    const Rectangle body = spectrum_plot_span(whole);
    vcr_DrawRectangleRec({whole.x, whole.y, body.x - whole.x, whole.height}, BLACK);
    vcr_DrawRectangleRec(
        {body.x + body.width, whole.y, whole.x + whole.width - body.x - body.width, whole.height}, BLACK);
    // Black where no line is: the lines are opaque, so the fill under them would be painted twice.
    const int lines = w.tex.id ? visible : 0;
    vcr_DrawRectangleRec({body.x, body.y + float(lines), body.width, body.height - float(lines)}, BLACK);
    // Comes before the texture is drawn, so lines that get new colours show them in this same
    // frame.
    if (w.flat.lut_gen) wf_flat_recolour(&w.flat, visible, upload_rows, &w);
    wf_span spans[2];
    const int n = wf_flat_spans(w.flat.rows_total, visible, spans);
    for (int i = 0; i < n && w.tex.id; i++)
        vcr_DrawTexturePro(w.tex, Rectangle{0, float(spans[i].src), float(WF_BINS), -float(spans[i].count)},
                           Rectangle{body.x, body.y + float(spans[i].dst), body.width, float(spans[i].count)},
                           Vector2{0, 0}, 0, WHITE);
    const cs_audio *a = cs->audio;
    frequency_scale(body, a->spectrum.bin_hz);
    // Drawn last so that the message lies over the picture, and over the whole width, not just the
    // plotted span.
    if (a->spectrum.n == 0 || a->spectrum_refused[0]) spectrum_stream_problem(cs, whole);
}

// An unknown state counts as off, so the channel regions are marked until the station is known to
// have it on.
bool fzevra_on(const client_state *cs) { return cs->station && cs->station->fzevra_known && cs->station->fzevra_enabled; }

}  // namespace

float wf_redraw_hz(const wf_settings *s, bool active, bool strip_shown) {
    if (!s) return active ? 10.0f : 3.0f;
    float hz = float(s->fps);
    // Without the strip, the flat picture changes only when a line is complete. At speed 4 that is
    // 10 / 4 = 2.5 times a second, and at speed 60 the lower bound of 1 applies. With the strip
    // shown the chosen rate holds.
    if (s->view == 0 && !strip_shown) {
        const float speed = std::isfinite(s->speed) && s->speed >= 1 ? s->speed : 1.0f;
        hz = std::min(hz, std::max(1.0f, 10.0f / speed));
    }
    // Applied last, so a window without the focus stays at 3 a second or less in either view.
    if (!active) hz = std::min(hz, 3.0f);
    return hz;
}

float wf_strip_height(float body_h) {
    // A quarter of the height, at most 160 px. A body of 700 px gives 160, one of 400 gives 100,
    // and one of 319 gives none because 79.75 is under 80.
    const float s = body_h / 4;
    if (s > 160) return 160;
    return s >= 80 && body_h - s >= 182 ? s : 0;
}

void wf_speed_label(float speed, int lines, char *buf, int size) {
    char shown[32];
    wf_time_words(wf_time_shown_s(double(speed), lines), shown, sizeof shown);
    std::snprintf(buf, size_t(size), "shows %s, rows averaged", shown);
}

float waterfall_window_idle_hz(vd_window *vw, client_state *cs) {
    // Without a link no new rows arrive, so the picture asks for no redraws.
    if (!cs || cs->link_state != ZC_CONNECTED) return 0;
    const waterfall_window *w = static_cast<const waterfall_window *>(vw ? vw->record : nullptr);
    // Uses strip_shown as the last draw left it. A missing window counts as unfocused.
    return wf_redraw_hz(wf_cfg(), vw && vw->focused, w && w->strip_shown);
}

void waterfall_window_draw(vd_window *vw, client_state *cs, Rectangle r) {
    const Color face = vs_rgb(vs_theme_cur()->face);
    vcr_DrawRectangleRec(r, face);
    waterfall_window *wp = static_cast<waterfall_window *>(vw ? vw->record : nullptr);
    if (!wp) return;
    waterfall_window &w = *wp;
    if (!w.tex_ok) make_texture(w);
    // Asked on each draw while connected, so a link that comes back needs no other trigger.
    if (cs->link_state == ZC_CONNECTED) act_subscribe_spectrum(cs, true);
    wf_settings *cfg = wf_cfg();
    const float bar_h = toolbar(w, r, cfg);
    Rectangle body{r.x, r.y + bar_h, r.width, r.height - bar_h};
    // With no room under the toolbar the draw ends here, and no rows are taken into the flat
    // picture.
    if (body.height < 1) return;
    const float strip = wf_strip_height(body.height);
    w.strip_shown = strip > 0;
    if (w.strip_shown) {
        spectrum_draw_body(cs, {body.x, body.y, body.width, strip});
        vcr_DrawRectangleRec({body.x, body.y + strip, body.width, 2}, face);
        body.y += strip + 2;
        body.height -= strip + 2;
    }
    const spectrum_format &f = cs->audio->spectrum;
    if (f.n >= 1) {
        // The ramp is set before the rows are taken, so new lines get the current palette and
        // floor. This waits until the station's format is known, since the dB range comes with it.
        wf_flat_lut(&w.flat, cfg->palette, cfg->floor_db, f.db_lo, f.db_hi);
        // Runs in both views, so a switch back to the flat picture finds its history filled.
        wf_flat_take(&w.flat, &cs->audio->spectrum_rows, f.n, f.db_lo, f.db_hi, cfg->speed, upload_rows, &w);
    }
    const int view = cfg->view == 1 ? 1 : 0;
    draw_stats_view_begin();
    if (view == 1) {
        vcr_DrawRectangleRec(body, k_iso_body);
        if (!spectrum_stream_problem(cs, body))
            wf_iso_draw(w.iso, cs, body, !fzevra_on(cs), emergency_incidents_light(cs->emergency, nullptr) != 0);
    } else {
        flat_view(w, cs, body);
    }
    draw_stats_view_end(view);
}

void *waterfall_window_make(client_state *) {
    waterfall_window *w = new (std::nothrow) waterfall_window();
    if (!w) return nullptr;
    w->iso = wf_iso_make();
    // The window is made whole or not at all, so a live record has its isometric view. Textures
    // wait for the first draw.
    if (!w->iso) {
        delete w;
        return nullptr;
    }
    return w;
}

void waterfall_window_free(void *record) {
    waterfall_window *w = static_cast<waterfall_window *>(record);
    if (!w) return;
    // The texture goes with the window while the drawing context lives (not after it closed).
    if (w->tex.id && IsWindowReady()) vcr_UnloadTexture(w->tex);
    // The isometric view releases its own texture under the same condition, so it has to be freed
    // before the record that holds its pointer.
    wf_iso_free(w->iso);
    delete w;
}

const wf_iso_view *waterfall_window_iso(const vd_window *vw) {
    const waterfall_window *w = static_cast<const waterfall_window *>(vw ? vw->record : nullptr);
    return w ? w->iso : nullptr;
}
