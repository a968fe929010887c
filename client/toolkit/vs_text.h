// The toolkit's text: the font folder and the cache of baked fonts (one per face and pixel size),
// and the primitives every widget uses: draw, measure, word-wrap and fit with an ellipsis, in one
// of the six roles of vs_style.h. Also the text log ("--text-log": every distinct text drawn,
// once) and the capture of a window's visible text. Drawing goes through the recorded calls.
// UI thread only; the fonts belong to this module until vs_fonts_unload.
#pragma once

#include <cstddef>

#include "client/rl/rl.h"

// Finds the font folder and bakes the font of each of the six roles at the effective scale;
// false (with one "[vstyle]" line on standard error, the built-in font from then on) when no
// folder holds the faces. Called at start-up; scale and text-size changes call it again.
bool vs_fonts_load();
// Unloads every baked font (exit, or before baking at a new scale).
void vs_fonts_unload();
// A font folder was found and fonts are loaded on demand.
bool vs_fonts_loaded();
// The folder the faces come from ("" when none was found).
const char *vs_font_dir();
// The baked font of a face at a role size (pixels at UI scale 1), baking it on first use; null
// when text draws in the built-in font (no folder, or the cache is full). A missing face falls
// back to the mono face.
const Font *vs_font_get(int face, int size);

// Draws UTF-8 text with its top-left at toolkit coordinates, snapped to whole device pixels.
void vs_text_r(const char *text, int x, int y, int role, Color colour);
// Width in toolkit units (truncated); 0 for a null text.
int vs_text_w_r(const char *text, int role);
// Draws word-wrapped text; returns the height used. vs_text_wrapped_h: the height alone.
int vs_text_wrapped_r(const char *text, int x, int y, int width, int role, Color colour);
int vs_text_wrapped_h(const char *text, int width, int role);
// Fits text into max_w (see vs_fit_text) with the role's font; returns the result's width.
int vs_text_fit(const char *text, int role, int max_w, char *out, size_t out_size);
// Fits into 512 bytes and draws; returns the width drawn.
int vs_text_fitted(const char *text, int x, int y, int max_w, int role, Color colour);

// The texts drawn since the sum was last taken (each with its place, role and colour) as one
// number, and a fresh start: frames that drew the same texts give the same sum. Texts starting
// inside the rectangle left out (units; none at first) do not count.
uint64_t vs_text_sum_take();
void vs_text_sum_skip(Rectangle r);
// Texts drawn while held (holds nest) do not count; a kept picture of them counts instead a number
// of its own that changes when the picture's content does (vs_text_sum_mix), so a frame that puts
// the picture back sums as one that drew its texts.
void vs_text_sum_hold(bool on);
void vs_text_sum_mix(uint64_t value);

// Opens the text log for appending: every distinct non-empty text drawn from then on is written
// once as a line and flushed at once. False for a null or empty path or a file that cannot be opened.
bool vs_text_log_open(const char *path);
// Keeps what is drawn between a hold and its release out of the text log (passwords, one-time
// codes): drawn for the operator to read, never stored in the clear. Holds nest.
void vs_text_log_hold(bool on);
// Starts collecting drawn text into buf (emptied; texts on one line joined by two blanks, lines
// by a line break, cut to fit); a null buffer or size 0 turns capture off. End returns the length.
void vs_text_capture_begin(char *buf, size_t size);
size_t vs_text_capture_end();
// A hook called at the start of every vs_text_r (null removes it).
typedef void (*vs_text_note_fn)(const char *text, int x, int y, int role);
void vs_text_note_set(vs_text_note_fn hook);
