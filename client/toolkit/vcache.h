// The window-picture cache. Each window is drawn inside a block whose drawing calls are recorded
// (client/rl/vcr.h); at the block's end the calls are hashed with the block's place on the screen.
// A block that hashed the same for long enough has its picture read from the screen into a
// texture, together with the rectangles of its ring that the window alone decides; later blocks
// with the same hash put those rectangles back instead of drawing. The cache checks itself
// against full draws (always in verify mode, the first 100 reuses and each picture's first reuse
// in mode on) and turns itself off for the run when the driver lacks a function or pictures do
// not match. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/rl/rl.h"

// ---- modes and the frame ----
enum { VCACHE_OFF = 0, VCACHE_ON = 1, VCACHE_VERIFY = 2 };

// Called before every frame. The first non-zero mode looks the driver's functions up; a missing
// one turns the cache off for the run.
void vcache_set_mode(int mode);
int vcache_mode();
// Why the cache turned itself off (null while it may run).
const char *vcache_off_reason();
// Reuses that differed from their full draw in this run.
uint32_t vcache_mismatches();

// Starts a frame whose blocks draw under a camera mapping unit u to pixel u * scale + offset.
void vcache_frame_begin_x(float scale, float off_x, float off_y, int open);
// Ends the frame; forgets blocks not opened for 600 frames.
void vcache_frame_end();

struct vcache_handle {
    int32_t index = -1;
    bool recording = false;
};
// Opens a window's block: key identifies the window (0: never cached), rect is its rectangle in
// units with whatever it draws around itself, live marks content that changes every frame.
vcache_handle vcache_block_begin(uintptr_t key, const char *name, Rectangle rect, bool live);
void vcache_block_end(vcache_handle *h);

// Drawing leaves the window's rectangle (the toolkit suspended its clipping).
void vcache_unconfined();
// A call that cannot be recorded is about to draw: the block is drawn directly from here on.
void vcache_barrier(const char *name);

// Frees every picture and buffer.
void vcache_shutdown();
// The run's statistics on standard output.
void vcache_stats_report();

// ---- the pure parts (tests call them) ----
uint64_t vcc_hash(const void *data, size_t len, uint64_t seed);

struct vcc_rect {
    int32_t x = 0, y = 0, w = 0, h = 0;
};

// The keep decision of one block.
struct vcc_keep {
    uint64_t kept_hash = 0, kept_place = 0;
    uint64_t last_hash = 0, last_place = 0;
    bool has_picture = false;
    int32_t steady = 0;
    int32_t level = 0;
    int32_t reuses = 0;
    int32_t reason = 0;
    uint64_t kept_frame = 0;
};
enum { VCC_DRAW = 0, VCC_DRAW_KEEP = 1, VCC_REUSE = 2 };
// Block ends in a row with unchanged hashes needed before a keep.
int vcc_need(const vcc_keep *k);
int vcc_step(vcc_keep *k, uint64_t frame, uint64_t hash, uint64_t place, int reason);
void vcc_drop(vcc_keep *k, int reason);
void vcc_kept(vcc_keep *k, uint64_t frame, uint64_t hash, uint64_t place, int reason);
// The word of a reason ("?" above 15).
const char *vcc_why_name(int reason);
// Rectangles covering the non-zero bytes of a mask (rows from the top); -1 when more than max.
int vcc_mask_rects(const uint8_t *mask, int w, int h, vcc_rect *out, int max);

constexpr int VCC_REASONS = 16;
constexpr int VCC_PIECES = 24;
constexpr int VCC_SLOTS = 64;

// ---- what tests look at and the seams they use ----
struct vcache_slot_view {
    bool used = false;
    uintptr_t key = 0;
    char name[28] = {};
    vcc_keep keep;
    vcc_rect ring;
    int32_t pieces = 0;
    vcc_rect piece[VCC_PIECES];
    uint64_t last_frame = 0;
    uint32_t reused = 0, drawn = 0, kept = 0, mismatches = 0, live = 0;
    uint32_t because[VCC_REASONS] = {};
    const char *barrier_name[6] = {};
    uint32_t barrier_count[6] = {};
};
// The slot of a key (false when no slot holds it).
bool vcache_slot_of(uintptr_t key, vcache_slot_view *out);
uint64_t vcache_frame_number();
// Run counts: reused, drawn, kept, excused two-way draws, refused keeps, compared windows.
struct vcache_counts {
    uint32_t blocks = 0, reused = 0, drawn = 0, kept = 0, live = 0, cut_short = 0, mismatches = 0, compared = 0,
             excused = 0, refused = 0, mismatched_px = 0;
    uint32_t because[VCC_REASONS] = {};
};
vcache_counts vcache_counts_get();
// Makes the driver look-up miss this function (before the first non-zero mode).
void vcache_test_hide_gl(const char *name);
// Paints one pixel of the kept picture of this key with this colour; false without a picture.
bool vcache_test_spoil(uintptr_t key, int x, int y, Color c);
// The next comparison's first full draw gets this many pixels painted over in one row, as a
// card that draws a window two ways would.
void vcache_test_disturb_next_compare(int pixels);
// Sets how many start-up checks are left (100 at the start of a run).
void vcache_test_startup_checks(int n);
// Forgets everything, the off reason and the driver look-up included (between tests).
void vcache_test_reset();
