// The toolkit's text rules that need no window: fitting a text into a width with an ellipsis
// (callsigns keep their end), word wrapping, the callsign shape, the set of characters baked into
// every font and the contrast of two colours. Widths come from the caller's measure function, so
// the text module drives these with its fonts and tests with a fixed-width measure.
// Pure functions; callers own every buffer. Any thread, though the toolkit calls them on the UI one.
#pragma once

#include <cstddef>
#include <cstdint>

// The width of a text in toolkit units, as the caller measures it; ctx is the caller's.
typedef int (*vs_measure_fn)(const char *text, void *ctx);
// Draws one wrapped line with its top at y (relative to the wrapped block's top); ctx is the caller's.
typedef void (*vs_wrap_draw_fn)(const char *line, int y, void *ctx);

// The ellipsis ("…", three bytes) that marks a cut text.
extern const char k_vs_ellipsis[4];

// Fits text into max_w: the whole text when it fits (and is shorter than the buffer), else a
// callsign keeps its end ("…-5") and any other text its start ("Hello…"). Writes the result
// into out (always terminated when out_size > 0) and returns its width; 0 and an empty result
// when nothing fits or an argument is missing.
int vs_fit_text(const char *text, int max_w, vs_measure_fn measure, void *ctx, char *out, size_t out_size);

// True when the text is shaped like a callsign: a base call (prefix, digit, 1..4 letters) with
// an optional portable prefix or suffix ("EA/DL1ABC", "DL1ABC/P") and an optional station
// number ("-5", "-12").
bool vs_looks_like_call(const char *text);

// Word-wraps text into width: a line break ends a line, an empty line takes half a line height,
// blanks between words collapse, and a word wider than the width breaks between characters.
// Calls draw (when set) for every line and returns the height used; 0 for a null text or a
// width of 0 or less.
int vs_wrap(const char *text, int width, int line_h, vs_measure_fn measure, void *mctx, vs_wrap_draw_fn draw,
            void *dctx);

// The characters baked into every font atlas: printable ASCII, 35 symbols (dashes, quotes,
// bullets, arrows, box and shape glyphs), then U+00A0..U+017F. 354 in all.
enum { VS_BAKED_COUNT = 354 };
bool vs_codepoint_baked(int cp);
// Writes at most max code points of the baked set in their order; returns how many.
int vs_baked_codepoints(int *out, int max);
// True when every character of the UTF-8 text is baked; false for a malformed sequence or a
// control character; true for a null text.
bool vs_text_all_baked(const char *text);

// The contrast ratio of two 0xRRGGBB colours, 1.0 to 21.0.
double vs_contrast(uint32_t rgb_a, uint32_t rgb_b);
