// Draw-time statistics: the one switch (--draw-stats turns it on for the run), the frame times
// of the client's loop and the draw times of the waterfall's two views, printed at exit on
// standard output. The map widget and the map-pack layer ask the switch and keep their own
// figures. Timed spans wait for the graphics driver first (the batch flushed, then glFinish,
// looked up once through the drawing layer and skipped when the driver lacks it), so the
// figures are the drawing's own. At most 20000 samples each; later ones are not recorded.
// UI thread only.
#pragma once

void draw_stats_enable();
bool draw_stats_on();
// Around a waterfall view's body: view 0 flat, 1 isometric. Nothing while the switch is off.
void draw_stats_view_begin();
void draw_stats_view_end(int view);
// Around each frame's input and drawing, called by the frame loop. Nothing while the switch is off.
void draw_stats_frame_begin();
void draw_stats_frame_end();
// The frame line (only with more than one frame) and one line per waterfall view; nothing
// while the switch is off.
void draw_stats_report();

// Flushes the drawing batch and waits for the driver to finish it (the measuring parts' wait).
void draw_stats_finish();
// The monotonic clock in milliseconds, for the measuring parts.
double draw_stats_now_ms();
// Sorts samples ascending and gives the median (index n / 2), the 95th percentile (index
// floor(0.95 n)) and the largest; n must be above 0.
void draw_stats_figures(float *samples, int n, double *median, double *p95, double *max);
