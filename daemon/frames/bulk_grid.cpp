/*
 * Turns sample positions into frame or segment numbers with integer arithmetic, and judges whether
 * a position lies close enough to the expected place. Bulk frames are found either on a uniform
 * stride or through a bulk_arm_grid, which is built once from the frame lengths and then searched
 * for the nearest start. Short-burst segments use a fixed step, measured from an anchor in either
 * direction. The chain test and the keep verdict share that measurement and one tolerance, so they
 * agree on what is on the grid. No state is kept between calls.
 */
#include "daemon/frames/bulk_grid.h"

#include <cstring>

namespace {

int64_t abs64(int64_t v) { return v < 0 ? -v : v; }

// Nearest of starts[1 .. n-1] to rel, beginning from index 0 at distance rel.
int32_t nearest_start(const bulk_arm_grid *g, int64_t rel) {
    int32_t best = 0;
    int64_t dist = abs64(rel);
    // Stops before starts[run_length], which is the end of the run and not a frame.
    for (int32_t i = 1; i < g->run_length; i++) {
        int64_t d = abs64(rel - g->starts[i]);
        if (d < dist) {
            dist = d;
            best = i;
        }
    }
    return best;
}

// Distance D of position from anchor as k whole segments and the signed remainder.
void grid_steps(uint64_t position, uint64_t anchor, uint64_t *k, int64_t *off) {
    // Subtracting the smaller from the larger avoids unsigned wrap, but drops which one came
    // first. A distance of 16000 gives k = (16000 + 4088) / 8176 = 2 and off = 16000 - 16352 =
    // -352.
    const uint64_t d = position > anchor ? position - anchor : anchor - position;
    *k = (d + SB_GRID_HALF) / SB_GRID_STEP;
    *off = int64_t(d - *k * SB_GRID_STEP);
}

struct why_row {
    int32_t why;
    const char *name;
};

constexpr why_row k_why_names[] = {
    {.why = KEEP_WHY_GRID, .name = "grid"},
    {.why = KEEP_WHY_NO_CHAIN, .name = "no_chain"},
    {.why = KEEP_WHY_SAME_FRAME, .name = "same_frame"},
    {.why = KEEP_WHY_OFF_GRID, .name = "off_grid"},
    {.why = KEEP_WHY_TOO_FAR, .name = "too_far"},
    {.why = KEEP_WHY_RUN_LIMIT, .name = "run_limit"},
};

}  // namespace

int bulk_frame_index(int64_t burst_start, int64_t offset, int64_t stride, int64_t tolerance,
                     int32_t frame_count, int64_t position, int32_t *index) {
    if (!index || stride == 0 || frame_count < 1 || frame_count > BULK_MAX_FRAMES) return -1;
    const int64_t rel = position - (burst_start + offset);
    if (rel < -tolerance) return 1;
    // Rounds to the nearest frame: with stride 1000 and tolerance 50, rel 1960 gives g = 2 and is
    // 40 off, so it is accepted; rel 2100 also gives 2 but is 100 off and returns 1.
    int64_t g = (rel + stride / 2) / stride;
    if (g < 0) g = 0;
    if (g >= frame_count || abs64(rel - stride * g) > tolerance) return 1;
    *index = int32_t(g);
    return 0;
}

bool bulk_arm_grid_build(bulk_arm_grid *out, int32_t layout, int32_t frame_count, int32_t top_rung,
                         int32_t first_frame, int32_t run_length, const int64_t *lengths) {
    if (!out || !lengths || frame_count < 1 || frame_count > BULK_MAX_FRAMES) return false;
    // Together with the frame_count limit this keeps run_length within the arrays.
    if (run_length <= 0 || first_frame < 0 || frame_count < first_frame + run_length) return false;
    bulk_arm_grid g;
    // Also sets starts[0] to 0, the base of the sums below.
    std::memset(&g, 0, sizeof g);
    for (int32_t i = 1; i <= run_length; i++) {
        int32_t alt = -1;
        const int32_t rung = bulk_frame_rung_rx(layout, first_frame + i - 1, frame_count, top_rung, &alt);
        // The range test has to come before rung indexes lengths. A length of 0 marks a rung that
        // cannot be placed and fails the whole build.
        if (rung < 0 || rung > BULK_TOP_RUNG || lengths[rung] == 0) return false;
        g.rungs[i - 1] = uint8_t(rung);
        g.alt_rungs[i - 1] = int8_t(alt);
        // Running sum: lengths 1000 and 1500 give starts 0, 1000, 2500, the last being the run
        // end.
        g.starts[i] = g.starts[i - 1] + lengths[rung];
    }
    g.run_length = uint16_t(run_length);
    g.first_frame = uint16_t(first_frame);
    g.freq_offset_hz = 0.0f;
    *out = g;
    return true;
}

int32_t bulk_arm_grid_nearest(const bulk_arm_grid *grid, int64_t position) {
    if (!grid || position <= 0 || grid->run_length <= 1) return 0;
    return nearest_start(grid, position);
}

int bulk_frame_index_grid(int64_t burst_start, int64_t offset, const bulk_arm_grid *grid, int64_t tolerance,
                          int64_t position, int32_t *index) {
    if (!grid || !index || grid->run_length < 1 || grid->run_length > BULK_MAX_FRAMES) return -1;
    const int64_t rel = position - (burst_start + offset);
    if (rel < -tolerance) return 1;
    const int32_t i = (rel > 0 && grid->run_length > 1) ? nearest_start(grid, rel) : 0;
    if (abs64(rel - grid->starts[i]) > tolerance) return 1;
    *index = i;
    return 0;
}

// Three segments give 500 + 2 * 682 = 1864.
uint32_t shortburst_nav_ms(uint16_t count) { return count == 0 ? 0 : 500u + 682u * (count - 1u); }

uint64_t sb_grid_tolerance(uint64_t k, uint32_t ppm, uint32_t slack) {
    // The drift share is rounded up: k = 2, ppm = 100 and slack = 10 give 2 + 10 = 12 samples.
    return (k * SB_GRID_STEP * ppm + 999999) / 1000000 + slack;
}

bool sb_chain_on_grid(uint64_t position, uint64_t anchor, uint32_t ppm, uint32_t slack, int32_t *steps,
                      int64_t *off) {
    uint64_t k;
    int64_t o;
    grid_steps(position, anchor, &k, &o);
    // Steps and offset are reported even when the result is false.
    if (steps) *steps = int32_t(k > INT32_MAX ? INT32_MAX : k);
    if (off) *off = o;
    return k >= 1 && uint64_t(abs64(o)) <= sb_grid_tolerance(k, ppm, slack);
}

undecoded_keep_verdict undecoded_keep_decide(undecoded_keep_verdict *out, const undecoded_keep_query *q) {
    undecoded_keep_verdict v{KEEP_WHY_NO_CHAIN, 0, 0};
    if (q && q->chain_open) {
        uint64_t k;
        grid_steps(q->position, q->anchor, &k, &v.off);
        v.steps = int32_t(k > INT32_MAX ? INT32_MAX : k);
        // The order decides the reason: an off-grid detection five segments away reports off_grid,
        // not too_far. At one or two steps it is kept just while run is 0.
        if (k == 0)
            v.why = KEEP_WHY_SAME_FRAME;
        else if (uint64_t(abs64(v.off)) > sb_grid_tolerance(k, q->ppm, q->slack))
            v.why = KEEP_WHY_OFF_GRID;
        else if (k <= 2)
            v.why = q->run == 0 ? KEEP_WHY_GRID : KEEP_WHY_RUN_LIMIT;
        else
            v.why = KEEP_WHY_TOO_FAR;
    }
    if (out) *out = v;
    return v;
}

bool undecoded_keep_lane(int32_t chain_index) { return chain_index >= 0 && chain_index <= 3; }

const char *undecoded_keep_why_name(int32_t why) {
    for (const why_row &r : k_why_names)
        if (r.why == why) return r.name;
    return "unknown";
}
