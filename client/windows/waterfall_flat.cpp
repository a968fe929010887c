/*
 * Turns station rows into coloured picture lines held in a ring. wf_flat_lut has to run before
 * wf_flat_take, which averages with its amplitude table and colours with its colour table. Each
 * line keeps its levels beside its colours, so after a table change wf_flat_recolour can repaint
 * it without the station's rows. rows_total gives the ring position for all of them, and
 * wf_flat_spans turns it into drawing order.
 */
#include "client/windows/waterfall_flat.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

struct rgb_stop {
    double r, g, b;
};
const rgb_stop k_viridis[4] = {{0.27, 0, 0.33}, {0.23, 0.32, 0.55}, {0.13, 0.57, 0.55}, {0.99, 0.91, 0.14}};
const rgb_stop k_plasma[4] = {{0.05, 0.03, 0.53}, {0.58, 0.07, 0.65}, {0.91, 0.43, 0.2}, {0.94, 0.97, 0.13}};

// Clamped first, because converting an out-of-range double to unsigned char is undefined. The
// fraction is cut, so 63.75 gives 63.
unsigned char byte_of(double v) { return (unsigned char)std::clamp(v, 0.0, 255.0); }

// Black to red, through orange to yellow, then to white, one channel rising at a time. The pieces
// meet at their borders: at t = 0.5 both neighbours give green 127.
Color heatmap(double t) {
    if (t < 0) return {0, 0, 0, 255};
    if (t < 0.25) return {byte_of(255 * 4 * t), 0, 0, 255};
    if (t < 0.5) return {255, byte_of(255 * 2 * (t - 0.25)), 0, 255};
    if (t < 0.75) return {255, byte_of(255 * (0.5 + 2 * (t - 0.5))), 0, 255};
    if (t <= 1) return {255, 255, byte_of(255 * 4 * (t - 0.75)), 255};
    return {255, 255, 255, 255};
}

Color four_stops(const rgb_stop *s, double t) {
    t = std::clamp(t, 0.0, 1.0);
    // At t = 1 the floor is 3, and the cap at 2 keeps s[seg + 1] on the last stop, with u = 1. At
    // t = 0.5 the segment is 1 and u is 0.5, halfway between the second and third stops.
    const int seg = std::min(int(std::floor(3 * t)), 2);
    const double u = 3 * t - seg;
    const rgb_stop &a = s[seg], &b = s[seg + 1];
    return {byte_of(255 * (a.r + (b.r - a.r) * u)), byte_of(255 * (a.g + (b.g - a.g) * u)),
            byte_of(255 * (a.b + (b.b - a.b) * u)), 255};
}

// Hands the texture rows of lines first .. first + count - 1 to upload, split where the ring wraps.
void upload_lines(uint32_t first, int count, wf_upload_fn upload, void *user) {
    if (!upload || count <= 0) return;
    const int row = int(first % WF_LINES);
    const int head = std::min(count, WF_LINES - row);
    upload(user, row, head);
    if (count > head) upload(user, 0, count - head);
}

void colour_line(wf_flat *f, int row) {
    for (int i = 0; i < WF_BINS; i++) f->px[row][i] = f->lut[f->rows[row][i]];
    f->row_gen[row] = f->lut_gen;
}

}  // namespace

Color wf_palette_colour(int palette, double t) {
    switch (palette) {
        case 1: return four_stops(k_viridis, t);
        case 2: {
            const unsigned char v = t < 0 ? 0 : t > 1 ? 255 : byte_of(255 * t);
            return {v, v, v, 255};
        }
        case 3: return four_stops(k_plasma, t);
        default: return heatmap(t);
    }
}

bool wf_flat_lut(wf_flat *f, int palette, float floor_db, int db_lo, int db_hi) {
    if (f->lut_gen != 0 && f->lut_palette == palette && f->lut_floor == floor_db && f->lut_db_lo == db_lo &&
        f->lut_db_hi == db_hi)
        return false;
    for (int i = 0; i < 256; i++) {
        // Level 0 stands for db_lo and 255 for db_hi. With a range of -120 to 0 and a floor of
        // -80, level 85 is -80 dB and gets ramp position 0.
        const double db = db_lo + i * double(db_hi - db_lo) / 255.0;
        f->lut[i] = wf_palette_colour(palette, (db - floor_db) / 60.0);
        f->q_lin[i] = float(std::pow(10.0, db / 20.0));
    }
    f->lut_palette = palette;
    f->lut_floor = floor_db;
    f->lut_db_lo = db_lo;
    f->lut_db_hi = db_hi;
    // Raising the generation marks each stored line as out of date until wf_flat_recolour reaches
    // it. On wrapping, 0 is skipped because it means the table was never built.
    f->lut_gen++;
    if (f->lut_gen == 0) f->lut_gen = 1;
    return true;
}

int wf_flat_take(wf_flat *f, const spectrum_ring *ring, int n, int db_lo, int db_hi, float speed,
                 wf_upload_fn upload, void *user) {
    // A smaller pushed count means the ring has restarted. This test comes first because the
    // unsigned subtraction below would otherwise wrap to a huge number.
    if (ring->pushed < f->consumed) f->consumed = 0;
    if (ring->pushed - f->consumed > WF_LINES) f->consumed = ring->pushed - WF_LINES;
    n = std::clamp(n, 0, int(WF_BINS));
    // The fraction is dropped, so 2.9 averages two rows. NaN and infinity are replaced first, as
    // converting them to int is undefined.
    const int per_line = std::max(1, int(std::isfinite(speed) ? speed : 1.0f));
    const uint32_t first_line = f->rows_total;
    int made = 0;
    for (; f->consumed < ring->pushed; f->consumed++) {
        const uint8_t *row = spectrum_ring_row(ring, f->consumed);
        if (!row) continue;
        for (int i = 0; i < n; i++) f->accum[i] += f->q_lin[row[i]];
        // An unfinished average stays in accum and accum_n, so one line may gather its rows over
        // several calls.
        if (++f->accum_n < per_line) continue;
        const int line = int(f->rows_total % WF_LINES);
        uint8_t *out = f->rows[line];
        const double span = double(db_hi - db_lo);
        for (int i = 0; i < WF_BINS; i++) {
            if (i >= n) {
                out[i] = 0;
                continue;
            }
            const double avg = double(f->accum[i]) / f->accum_n;
            // Amplitudes are averaged, not decibels: 0 dB and -20 dB average to 0.55, about -5.2
            // dB. The 1e-9 minimum keeps log10 finite, and the 0.5 makes the later cut round to
            // the nearest level.
            const double level = 0.5 + (20.0 * std::log10(std::max(avg, 1e-9)) - db_lo) / span * 255.0;
            out[i] = uint8_t(std::clamp(level, 0.0, 255.0));
        }
        colour_line(f, line);
        f->rows_total++;
        made++;
        std::memset(f->accum, 0, sizeof f->accum);
        f->accum_n = 0;
    }
    upload_lines(first_line, std::min(made, int(WF_LINES)), upload, user);
    return made;
}

int wf_flat_recolour(wf_flat *f, int visible, wf_upload_fn upload, void *user) {
    visible = std::clamp(visible, 0, int(std::min<uint32_t>(f->rows_total, WF_LINES)));
    int done = 0, run_top = -1, run_n = 0;
    // The run is gathered from its highest row downwards, so its first texture row is run_top -
    // run_n + 1.
    auto flush = [&] {
        if (run_n > 0 && upload) upload(user, run_top - run_n + 1, run_n);
        run_n = 0;
    };
    for (int k = 0; k < visible; k++) {
        const int row = int((f->rows_total - 1 - uint32_t(k)) % WF_LINES);
        // A line already in the current colours ends the run, so that it is not uploaded again.
        if (f->row_gen[row] == f->lut_gen) {
            flush();
            continue;
        }
        colour_line(f, row);
        done++;
        // Newest first: a run grows downwards in the texture until the ring wraps at row 0.
        if (run_n > 0 && row == run_top - run_n) {
            run_n++;
        } else {
            flush();
            run_top = row;
            run_n = 1;
        }
    }
    flush();
    return done;
}

int wf_flat_spans(uint32_t rows_total, int visible, wf_span out[2]) {
    if (rows_total == 0 || visible <= 0) return 0;
    visible = std::min<int>(visible, int(std::min<uint32_t>(rows_total, WF_LINES)));
    // One past the newest line's texture row. With 1030 lines made and 10 visible, end is 6: rows
    // 0 to 5 are drawn at the top, and rows 1020 to 1023 from 6 px down.
    const int end = int((rows_total - 1) % WF_LINES) + 1;
    if (end >= visible) {
        out[0] = {end - visible, visible, 0};
        return 1;
    }
    out[0] = {0, end, 0};
    out[1] = {WF_LINES - (visible - end), visible - end, end};
    return 2;
}
