// The spectrum strip: the newest row of the station's "spectrum" stream as a bar graph with a dB
// grid and a kHz scale, which the Waterfall window puts above its picture when there is room;
// the notice that stands in for a picture while no row has come or while the stream cannot be
// read (with one toast per episode); and the hidden "spectrum" window kind, which only hands over
// to the Waterfall window. Reads the audio model (cs->audio). UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/rl/rl.h"

struct client_state;
struct vd_window;

// The frequency span across r: the strip's plot, right of its dB labels. The Waterfall's picture
// under the strip draws its bins over the same span, so a signal stands at one x in both.
Rectangle spectrum_plot_span(Rectangle r);
// Draws the strip in r: black, then the grid, the bars, the scale and the caption; only the
// black (or the notice) when the stream has nothing to show or r is too small for the plot.
void spectrum_draw_body(client_state *cs, Rectangle r);
// Draws the notice in r and returns true while the stream's last event was refused or no row
// has come; false (nothing drawn) while the stream reads well.
bool spectrum_stream_problem(client_state *cs, Rectangle r);
// The hidden "spectrum" kind's draw: its face, and the open request that brings the Waterfall
// window in its place.
void spectrum_window_draw(vd_window *w, client_state *cs, Rectangle r);

// What the notice shows, and whether this frame raises the episode's toast: a refusal toasts on
// the first frame that sees it, a readable stream ends the episode.
enum { SPECTRUM_NOTICE_NONE = 0, SPECTRUM_NOTICE_WAITING = 1, SPECTRUM_NOTICE_REFUSED = 2 };
struct spectrum_notice {
    int kind;
    bool toast;
};
spectrum_notice spectrum_notice_next(const char *refused, int32_t n, bool *toasted);

// Bins per bar so that no bar is narrower than 3 px: n bins over a plot plot_w wide.
int spectrum_bar_bins(int n, float plot_w);
// The dB values of the grid lines (db_lo + 10 in steps of 20 below db_hi), at most cap; the count.
int spectrum_grid_db(int db_lo, int db_hi, int *out, int cap);
// "301 bins, 10 Hz apart, -90 to -10 dB".
void spectrum_caption(int n, int bin_hz, int db_lo, int db_hi, char *buf, size_t size);
