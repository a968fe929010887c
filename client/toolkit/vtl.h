// Text layout for the editing widgets: wraps a UTF-8 text into lines for a width with the
// caller's per-character measure, and maps between byte offsets, lines and x positions for the
// caret, clicks and selections. Blanks are kept as typed (a blank at a break belongs to neither
// line). Pure functions; the line arrays belong to the caller.
#pragma once

#include <cstddef>
#include <cstdint>

// One wrapped line: the bytes shown are [start, end); the next line starts at next (after a
// blank or line break the line was broken at; equal to end when a word was cut).
struct vtl_line {
    uint64_t start, end, next;
};

// The width of one character of len bytes.
typedef float (*vtl_measure_fn)(const char *ch, int len, void *ctx);

// Lines written (0 when max_lines < 1); the last line allowed takes the rest of its paragraph.
int vtl_wrap(const char *text, float width, vtl_measure_fn measure, void *ctx, vtl_line *lines, int max_lines);
// The same into a heap array grown as needed (*lines may be null, *cap below 1 starts at 512);
// the caller frees it.
int vtl_wrap_grow(const char *text, float width, vtl_measure_fn measure, void *ctx, vtl_line **lines, int *cap);
int vtl_char_len(const char *text, uint64_t off);
uint64_t vtl_prev_char(const char *text, uint64_t off);
// The line holding an offset; with prefer_end an offset that ends a line belongs to it.
int vtl_line_of(const vtl_line *lines, int n, uint64_t off, bool prefer_end);
float vtl_x_of(const char *text, const vtl_line &line, uint64_t off, vtl_measure_fn measure, void *ctx);
uint64_t vtl_index_at_x(const char *text, const vtl_line *lines, int n, int line, float x, vtl_measure_fn measure,
                        void *ctx, bool *at_end);
uint64_t vtl_index_at_point(const char *text, const vtl_line *lines, int n, float x, float y, float line_h,
                            vtl_measure_fn measure, void *ctx, bool *at_end);
// The caret moved by steps lines (direction -1 up, 1 down) at wanted_x (negative: its own x).
uint64_t vtl_move_lines(const char *text, const vtl_line *lines, int n, uint64_t off, bool prefer_end, int direction,
                        int steps, float wanted_x, vtl_measure_fn measure, void *ctx, bool *at_end);
uint64_t vtl_home(const vtl_line *lines, int n, uint64_t off, bool prefer_end);
uint64_t vtl_end(const vtl_line *lines, int n, uint64_t off, bool prefer_end, bool *at_end);
// The part of a selection on a line; through: the highlight goes on past the line's end.
bool vtl_sel_span(const vtl_line &line, uint64_t sel_start, uint64_t sel_end, uint64_t *from, uint64_t *to,
                  bool *through);
