// What a frame drew, piece by piece, and where the screen differs from the frame shown before:
// the record behind drawing a frame in parts (BeginDrawingParts in rl.h). Every drawing call of
// the client is one piece: a hash of what it gave the screen (its vertices' places, texture
// coordinates and colours, the texture and the version of its content, the primitive kind and
// the scissor, blend and program it drew under) and the box of its vertices. The desktop marks
// runs of pieces with a key (a window, the taskbar), so that pieces added or taken away in one
// run leave the others aligned. Pure functions over the records, which their caller owns; the
// batch renderer (rl_gl.cpp) fills them. UI thread only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// A piece's box: pixels from the screen's top-left, x1 and y1 past its last pixel; empty when x1
// <= x0 or y1 <= y0.
struct rlp_piece {
    uint64_t hash = 0;
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool opaque = false;  // it paints every pixel of its box with an opaque colour
};

// Pieces from first up to the next run's first (or the frame's end).
struct rlp_run {
    uint64_t key = 0;
    int32_t first = 0;
};

// One frame of a screen of w x h pixels; grows as it is filled, freed with rlp_frame_free.
struct rlp_frame {
    rlp_piece *pieces = nullptr;
    int32_t n = 0, cap = 0;
    rlp_run *runs = nullptr;
    int32_t rn = 0, rcap = 0;
    int32_t w = 0, h = 0;
};

struct rlp_rect {
    int32_t x = 0, y = 0, w = 0, h = 0;
};

// Empties the frame for a screen of w x h (its memory kept); it starts in a run of key 0.
void rlp_frame_reset(rlp_frame *f, int w, int h);
void rlp_frame_free(rlp_frame *f);
// Gives back what the frame's arrays grew to beyond its pieces and runs (a larger frame before).
void rlp_frame_shrink(rlp_frame *f);
// Starts a run of this key at the next piece (an empty run before it is dropped).
void rlp_run_begin(rlp_frame *f, uint64_t key);
// A new piece at the end, with an empty box (the program ends when memory runs out).
rlp_piece *rlp_piece_add(rlp_frame *f);

// The rectangles where cur differs from prev, in pixels from the top-left, merged into at most max
// (at least 1); their count. A changed piece counts with its old and its new box; a run of one
// frame without its key in the other counts whole, and so do runs whose order changed. What an
// opaque piece of cur drawn after it covers does not count (a window hidden under another).
// Frames of different sizes, or a prev with no pieces at all, differ on the whole screen.
int rlp_damage(const rlp_frame *prev, const rlp_frame *cur, rlp_rect *out, int max);

// The pixels of the rectangles (which do not overlap).
int64_t rlp_area(const rlp_rect *r, int n);

// Grows an array of the C allocator to hold need items, doubling from first; the program ends,
// saying what it was for, when memory runs out.
template <typename T> void rlp_grow(T **data, int32_t *cap, int32_t need, int32_t first, const char *what) {
    if (need <= *cap) return;
    int32_t c = *cap ? *cap : first;
    while (c < need) c *= 2;
    T *d = static_cast<T *>(std::realloc(static_cast<void *>(*data), size_t(c) * sizeof(T)));
    if (!d) {
        std::fprintf(stderr, "[rl] out of memory for %s (%d); stopping.\n", what, int(c));
        std::abort();
    }
    *data = d;
    *cap = c;
}

// Gives back what an array grew to beyond n items (kept as rlp_grow would size it from first;
// none at all for 0); the larger array stays when the allocator cannot move it.
template <typename T> void rlp_shrink(T **data, int32_t *cap, int32_t n, int32_t first) {
    if (n <= 0) {
        std::free(static_cast<void *>(*data));
        *data = nullptr;
        *cap = 0;
        return;
    }
    int32_t c = first;
    while (c < n) c *= 2;
    if (c >= *cap) return;
    T *d = static_cast<T *>(std::realloc(static_cast<void *>(*data), size_t(c) * sizeof(T)));
    if (!d) return;
    *data = d;
    *cap = c;
}
