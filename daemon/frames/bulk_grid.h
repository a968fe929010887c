// Where bulk frames and short-burst segments sit in the receiver's 12000 Hz sample stream:
// the frame index of a position on a uniform stride, the arm grid of frame starts for a run
// of bulk frames, the short-burst segment grid (8176 samples), a chain's channel time, and
// the rule that keeps or drops a detection that failed to decode. Pure functions, any thread.
#pragma once
#include <cstdint>

#include "daemon/frames/bulk_plan.h"

enum : int32_t {
    SB_GRID_STEP = 8176,  // samples from one short-burst segment start to the next
    SB_GRID_HALF = 4088,
};
// Frames of one station's transmission follow each other sooner than this (two segment steps: one
// frame of it may be missed between two heard); a frame later than this begins its next one.
constexpr uint64_t SB_TRANSMISSION_GAP_MS = uint64_t(2 * SB_GRID_STEP) * 1000 / 12000;
static_assert(SB_TRANSMISSION_GAP_MS == 1362);

struct bulk_arm_grid {
    uint16_t run_length;                  // frames in the run, 1..64
    uint16_t first_frame;                 // burst index of the run's first frame
    int64_t starts[BULK_MAX_FRAMES + 1];  // start of run frame i from the run start; [n]: run end
    uint8_t rungs[BULK_MAX_FRAMES];
    int8_t alt_rungs[BULK_MAX_FRAMES];  // -1 none, 1: may also come on rung 1
    float freq_offset_hz;               // set 0 here; the receiver fills in a measured offset
};

// Reasons of undecoded_keep_decide.
enum undecoded_keep_why : int32_t {
    KEEP_WHY_GRID = 0,  // kept: 1 or 2 segments from the anchor, on the grid
    KEEP_WHY_NO_CHAIN = 1,
    KEEP_WHY_SAME_FRAME = 2,
    KEEP_WHY_OFF_GRID = 3,
    KEEP_WHY_TOO_FAR = 4,
    KEEP_WHY_RUN_LIMIT = 5,
};

struct undecoded_keep_query {
    uint8_t chain_open;  // the lane has a short-burst chain in progress
    uint64_t anchor;     // sample position of the chain's reference segment
    uint64_t position;   // sample position of the undecoded detection
    uint32_t run;        // undecoded detections already kept in this run
    uint32_t ppm;        // allowed clock drift
    uint32_t slack;      // fixed allowance in samples
};

struct undecoded_keep_verdict {
    int32_t why;
    int32_t steps;  // whole segments between anchor and detection
    int64_t off;    // samples from the nearest grid point
};

// 0 and the index of the frame at position; 1 when it is no frame of the burst; -1 for a
// missing output, a stride of 0 or a count outside 1..64.
int bulk_frame_index(int64_t burst_start, int64_t offset, int64_t stride, int64_t tolerance,
                     int32_t frame_count, int64_t position, int32_t *index);
// Builds the grid of a run of frames of a burst from the frame lengths by rung; the output is
// written only on success.
bool bulk_arm_grid_build(bulk_arm_grid *out, int32_t layout, int32_t frame_count, int32_t top_rung,
                         int32_t first_frame, int32_t run_length, const int64_t *lengths);
// Index of the frame start nearest to position (relative to the run start); ties keep the lower.
int32_t bulk_arm_grid_nearest(const bulk_arm_grid *grid, int64_t position);
// As bulk_frame_index, on the grid; the index is relative to the run.
int bulk_frame_index_grid(int64_t burst_start, int64_t offset, const bulk_arm_grid *grid, int64_t tolerance,
                          int64_t position, int32_t *index);
// Channel time of a chain of count segments: 0, or 500 + 682 per further segment.
uint32_t shortburst_nav_ms(uint16_t count);
// Tolerance in samples of the segment grid k segments from the anchor.
uint64_t sb_grid_tolerance(uint64_t k, uint32_t ppm, uint32_t slack);
// True when position is a whole number (at least 1) of segments from anchor within tolerance.
bool sb_chain_on_grid(uint64_t position, uint64_t anchor, uint32_t ppm, uint32_t slack, int32_t *steps,
                      int64_t *off);
undecoded_keep_verdict undecoded_keep_decide(undecoded_keep_verdict *out, const undecoded_keep_query *q);
// True for the lanes that keep chains: the three announce lanes (0..2) and bulk-announce (3).
bool undecoded_keep_lane(int32_t chain_index);
// "grid", "no_chain", ... ; "unknown" for another value.
const char *undecoded_keep_why_name(int32_t why);
