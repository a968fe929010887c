/*
 * Draws one row of the spectrum as bars over a dB grid with a kHz scale, or a notice in its place.
 * Each draw first checks the stream, and that check also updates the flag in cs->audio that limits
 * the toast to one per refusal. The notice choice, bar grouping, grid values and caption are
 * worked out by functions that take plain values and need no client state. The window's own draw
 * function shows no spectrum and only files a request to open one.
 */
#include "client/windows/spectrum_strip.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "client/core/client_state.h"
#include "client/models/audio_model.h"
#include "client/models/nav_model.h"
#include "client/rl/vcr.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui_toast.h"
#include "common/text.h"

namespace {

constexpr Color k_waiting{224, 224, 224, 255};
constexpr Color k_grid{64, 72, 88, 255};
constexpr Color k_scale{192, 192, 192, 255};
constexpr Color k_bar{96, 224, 128, 255};

void notice_text(const char *text, Rectangle r, Color c) {
    vs_text_wrapped_r(text, int(r.x + 8), int(r.y + 8), int(r.width - 16), VS_BODY, c);
}

}  // namespace

// A refusal outranks frames already received. The flag makes the toast fire on the first refused
// call only: refused, refused, clear, refused gives toast, none, none, toast. The caller must keep
// the flag between calls.
spectrum_notice spectrum_notice_next(const char *refused, int32_t n, bool *toasted) {
    if (refused && refused[0]) {
        const bool toast = !*toasted;
        *toasted = true;
        return {SPECTRUM_NOTICE_REFUSED, toast};
    }
    *toasted = false;
    return {n > 0 ? SPECTRUM_NOTICE_NONE : SPECTRUM_NOTICE_WAITING, false};
}

// Finds how many bins share a bar so that it is at least 3 pixels wide. With 512 bins over 600
// pixels a bin is 1.17 wide, 3 / 1.17 is 2.56, and the result is 3.
int spectrum_bar_bins(int n, float plot_w) {
    if (n < 1 || !(plot_w > 0)) return 1;
    return std::max(1, int(std::ceil(3.0 / (double(plot_w) / n))));
}

// Lines start 10 dB above the low end and stay below the high end: -100 to 0 gives -90, -70, -50,
// -30 and -10. Lines beyond cap are dropped.
int spectrum_grid_db(int db_lo, int db_hi, int *out, int cap) {
    int k = 0;
    for (int db = db_lo + 10; db < db_hi && k < cap; db += 20) out[k++] = db;
    return k;
}

void spectrum_caption(int n, int bin_hz, int db_lo, int db_hi, char *buf, size_t size) {
    std::snprintf(buf, size, "%d bins, %d Hz apart, %d to %d dB", n, bin_hz, db_lo, db_hi);
}

// True means a notice has filled the area and the caller should draw nothing more there.
bool spectrum_stream_problem(client_state *cs, Rectangle r) {
    cs_audio *a = cs->audio;
    const spectrum_notice what = spectrum_notice_next(a->spectrum_refused, a->spectrum.n, &a->spectrum_toasted);
    if (what.toast)
        vui_toast_push_nav(3,
                           "The daemon's spectrum stream is in a format this client does not read: the daemon and "
                           "client versions differ.",
                           "waterfall");
    if (what.kind == SPECTRUM_NOTICE_REFUSED) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "Spectrum stream not understood (%s). The daemon and this client are different versions.",
                      a->spectrum_refused);
        notice_text(text, r, vs_rgb(vs_theme_cur()->tone_bad));
        return true;
    }
    if (what.kind == SPECTRUM_NOTICE_WAITING) {
        notice_text("Waiting for spectrum frames...", r, k_waiting);
        return true;
    }
    return false;
}

// Reserves the label column on the left and 4 pixels on the right; y and height pass through. A
// narrow area gives width 0, never a negative one.
Rectangle spectrum_plot_span(Rectangle r) {
    const float column = float(vs_text_w_r("-80 dB", VS_SMALL) + 6);
    return Rectangle{r.x + column, r.y, std::max(0.0f, r.width - column - 4), r.height};
}

void spectrum_draw_body(client_state *cs, Rectangle r) {
    vcr_DrawRectangleRec(r, BLACK);
    if (spectrum_stream_problem(cs, r)) return;
    const cs_audio *a = cs->audio;
    const uint8_t *row = spectrum_ring_row_age(&a->spectrum_rows, 0);
    if (!row) return;
    const spectrum_format &f = a->spectrum;
    // Bounds the index into row, whatever count the format states.
    const int n = std::min<int>(f.n, SPECTRUM_BINS);
    const float t = float(vs_text_h(VS_SMALL));
    const Rectangle span = spectrum_plot_span(r);
    // Two text lines plus 14: the caption with 8 above the plot, the kHz labels with 6 below it.
    const float plot_w = span.width, plot_h = r.height - 2 * t - 14;
    if (plot_w < 20 || plot_h < 10 || n < 1) return;
    const float left = span.x, top = r.y + t + 8, bottom = top + plot_h;

    int grid[16];
    const int lines = spectrum_grid_db(f.db_lo, f.db_hi, grid, 16);
    const float span_db = float(f.db_hi - f.db_lo);
    for (int i = 0; i < lines; i++) {
        // The division is sound because a grid line exists only when the range exceeds 10 dB.
        const float ly = top + (1.0f - float(grid[i] - f.db_lo) / span_db) * plot_h;
        vcr_DrawLine(int(left), int(ly), int(left + plot_w), int(ly), k_grid);
        char label[16];
        std::snprintf(label, sizeof label, "%d dB", grid[i]);
        vs_text_r(label, int(r.x + 4), int(ly - t / 2), VS_SMALL, k_scale);
    }

    const int group = spectrum_bar_bins(n, plot_w);
    for (int start = 0; start < n; start += group) {
        int s = 0;
        // The strongest bin stands for its group, so a narrow signal is not averaged away.
        for (int i = start; i < std::min(n, start + group); i++) s = std::max<int>(s, row[i]);
        const float bar_h = float(s) * plot_h / 255.0f;
        if (bar_h < 1) continue;
        // Both edges are computed from the bin number, not added up, so rounding does not drift
        // along the plot. One pixel is then taken off as a gap, unless the bar would vanish.
        const int x0 = int(left + float(start) * plot_w / float(n));
        const int x1 = int(left + float(start + group) * plot_w / float(n));
        int bw = x1 - x0;
        if (bw > 1) bw -= 1;
        bw = std::max(bw, 1);
        vcr_DrawRectangleRec({float(x0), bottom - bar_h, float(bw), bar_h}, k_bar);
    }

    const float bin_hz = float(f.bin_hz);
    for (int k = 0; k <= 3; k++) {
        // Half a bin is added to put the mark at a bin's centre, so 0k stands half a bin right of
        // the plot's edge.
        const float tx = left + (1000.0f * float(k) + bin_hz / 2) * plot_w / (float(n) * bin_hz);
        vcr_DrawLine(int(tx), int(bottom), int(tx), int(bottom + 4), k_scale);
        char label[8];
        std::snprintf(label, sizeof label, "%dk", k);
        const float lw = float(vs_text_w_r(label, VS_SMALL));
        float lx = tx - lw / 2;
        // A label that would cross the right edge is moved left, while its tick stays in place.
        if (tx + lw / 2 > r.x + r.width - 3) lx = r.x + r.width - 4 - lw;
        vs_text_r(label, int(lx), int(bottom + 6), VS_SMALL, k_scale);
    }

    char caption[96];
    spectrum_caption(f.n, f.bin_hz, f.db_lo, f.db_hi, caption, sizeof caption);
    vs_text_r(caption, int(r.x + 6), int(r.y + 4), VS_SMALL, k_scale);
}

// A request already pending is left alone; a later draw files this one if the window is still
// there.
void spectrum_window_draw(vd_window *, client_state *cs, Rectangle r) {
    vcr_DrawRectangleRec(r, vs_rgb(vs_theme_cur()->face));
    // The desktop serves "spectrum" by closing this window and opening the Waterfall.
    if (!cs->nav->open_request[0]) text_copy(cs->nav->open_request, sizeof cs->nav->open_request, "spectrum");
}
