// The flat waterfall's picture without the window: the colour ramps, the colour table of the 256
// spectrum levels, the ring of the last 1024 picture lines (each the average of `speed` station
// rows, kept as levels and as colours) and which texture rows need an upload. The Waterfall
// window keeps one record for the run and puts the rows it is told about into its texture.
// UI thread only; the record is the caller's.
#pragma once

#include <cstdint>

#include "client/models/audio_model.h"
#include "client/rl/rl.h"

enum { WF_LINES = 1024, WF_BINS = SPECTRUM_BINS };

struct wf_flat {
    uint8_t rows[WF_LINES][WF_BINS];  // line k at k mod 1024
    Color px[WF_LINES][WF_BINS];      // the same lines coloured
    uint32_t row_gen[WF_LINES];       // the colour table's generation each line was coloured with
    Color lut[256];
    uint32_t lut_gen;  // 0 until the table is first built
    int32_t lut_palette, lut_db_lo, lut_db_hi;
    float lut_floor;
    float q_lin[256];  // each level's linear amplitude
    float accum[WF_BINS];
    int32_t accum_n;
    uint32_t consumed;     // the next station row to take
    uint32_t rows_total;   // picture lines made
};

// Texture rows first_row .. first_row + count - 1 hold new colours.
typedef void (*wf_upload_fn)(void *user, int first_row, int count);

// The colour of ramp position t (0 the floor, 1 the floor plus 60 dB) in a palette: 0 Heatmap,
// 1 Viridis, 2 Grayscale, 3 Plasma (another number: Heatmap). Opaque.
Color wf_palette_colour(int palette, double t);
// Rebuilds the colour table when the palette, floor or the stream's dB range differ from those
// it was built for; true when it did (the generation is raised).
bool wf_flat_lut(wf_flat *f, int palette, float floor_db, int db_lo, int db_hi);
// Takes the station rows that came since the last call (after a ring restart, from its start;
// of more than 1024 waiting, the newest 1024), averages each max(1, speed) of them into a line
// and colours it; the new lines' texture rows go to upload, adjacent ones together. The lines made.
int wf_flat_take(wf_flat *f, const spectrum_ring *ring, int n, int db_lo, int db_hi, float speed,
                 wf_upload_fn upload, void *user);
// Colours again the newest `visible` lines whose colours are of an older table, newest first,
// each run of adjacent texture rows uploaded in one piece. The lines recoloured.
int wf_flat_recolour(wf_flat *f, int visible, wf_upload_fn upload, void *user);

// One piece of the picture: texture rows src .. src + count - 1 drawn newest at the top, from
// dst px below the picture's top.
struct wf_span {
    int src, count, dst;
};
// The newest `visible` lines as one or two spans (the ring's end splits them); the count.
int wf_flat_spans(uint32_t rows_total, int visible, wf_span out[2]);
