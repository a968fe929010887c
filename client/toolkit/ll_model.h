// The line log's model: the display text of a chat or event line, its day, the layout of up to
// 512 lines (wraps cached by the display text's hash and the wrap width, dropped when the font
// changes), hit testing, anchors that keep a line in place while the log grows, and the text
// selection across lines with its copy text. Pure computation on the caller's records, except
// that times are shown in the display zone of vui_time.h. UI thread (or any, with no zone set).
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/toolkit/chat_wrap.h"

enum { LL_MAX = 512, LL_ROWS = 16, LL_DISPLAY = 472 };

struct ll_line {
    char key[128];  // unique per line; names it across frames
    int64_t time;   // Unix ms; 0 or negative: no time
    char from[24];
    char to[24];
    char text[400];
    uint8_t mine, to_me, known, dim;
    int32_t star;  // -1 no star, 0 not a favourite, 1 a favourite
    char mark_label[32];
    int32_t mark_tone;  // 1 dim, 2 ok, 3 warn, 4 bad, else the text colour
    char mark_tip[160];
    char detail[160];      // added to the time's tooltip
    char button_label[36];  // empty: no button
};

struct ll_params {
    float width;   // wrap width, px
    float indent;  // rows after the first start this far in
    int32_t row_h;
    int32_t sep_h;
    int32_t mark_h;
    int32_t gap;
    uint8_t show_days;
    const char *new_mark_key;  // may be null
    int32_t font_gen;
    vtl_measure_fn measure;
    void *measure_ctx;
};

struct ll_layout_cache {
    int32_t n;
    uint64_t key_hash[LL_MAX];
    int32_t rows[LL_MAX];
    chat_seg spans[LL_MAX][LL_ROWS];
    uint8_t day_sep[LL_MAX];
    int32_t block_top[LL_MAX + 1];  // entry n: the total height
    int32_t text_top[LL_MAX];
    int32_t mark_line;  // -1 none
    int32_t total_h;
    uint64_t text_hash[LL_MAX];
    int32_t wrap_w[LL_MAX];
    int32_t font_gen;
};

struct ll_anchor {
    uint64_t key;  // 0 none
    int32_t offset;  // from the line's text top
};

struct ll_sel {
    uint8_t active;
    uint64_t anchor_key, anchor_off;
    uint64_t cursor_key, cursor_off;
};

// The width a line's button takes (its label's width plus padding).
typedef float (*ll_button_w_fn)(const char *label, void *ctx);

// 64-bit FNV-1a of the text; never 0 (0 means no line).
uint64_t ll_hash(const char *text);
// "HH:MM <from→to> text" (names as the line has them) in the display zone, cut at a whole
// character; the length written.
size_t ll_display(const ll_line *l, char *buf, size_t size);
// Two positive Unix-ms times fall on different days of the display zone.
bool ll_day_changed(int64_t t1, int64_t t2);
void ll_layout(ll_layout_cache *c, const ll_line *lines, int count, const ll_params *p, ll_button_w_fn button_w,
               void *bctx);
// The line whose text block holds y (relative to the content top) and its row; -1 on a
// separator or mark band or below the log.
int ll_hit(const ll_layout_cache *c, int y, int row_h, int *row);
// For drags: above the log the first line, in a band the line before it, below the last line.
int ll_hit_clamped(const ll_layout_cache *c, int y, int row_h, int *row);
int ll_find(const ll_layout_cache *c, uint64_t key);
ll_anchor ll_anchor_at(const ll_layout_cache *c, int y);
int ll_anchor_scroll(const ll_layout_cache *c, ll_anchor a, int fallback);
// The byte offset in a row's span nearest to x from the row's start.
uint64_t ll_offset_at(const char *display, chat_seg span, float x, vtl_measure_fn measure, void *ctx);
bool ll_sel_range(ll_sel *s, const ll_layout_cache *c, const ll_line *lines, int *l0, uint64_t *o0, int *l1,
                  uint64_t *o1);
void ll_sel_all(ll_sel *s, const ll_layout_cache *c, const ll_line *lines);
// The selection's text (every line without one), lines joined by "\n"; the length copied.
size_t ll_sel_text(ll_sel *s, const ll_layout_cache *c, const ll_line *lines, char *buf, size_t size, bool *ranged);
// How many lines the layouts wrapped so far (a font change wraps every line again once).
uint64_t ll_wraps();
// The "HH:MM" of a time in the display zone ("--:--" without one).
void ll_hm(int64_t ms, char *buf, size_t size);
