// The rich list: the client's conversation list of up to 512 rows (a round picture with a glyph,
// a bold title, a preview, a time label, an unread badge, a link text, a coloured mark, a reason
// for dimmed rows, section headers), and a compact variant whose texts roll sideways while the
// pointer rests on a row. Keyboard steps, the picked and the right-clicked row. The model
// (rich_ functions) lays out rows, hits, steps, labels times and rolls texts. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/rl/rl.h"
#include "client/toolkit/vui.h"
#include "client/toolkit/vui_scroll.h"

enum { RICH_MAX = 512 };

struct rich_row {
    const char *icon;  // glyph name
    const char *title;
    const char *preview;
    int64_t time;  // Unix ms; 0 or negative: no label
    int32_t unread;
    uint8_t dim;
    const char *reason;  // dim rows only
    const char *section;  // a header band above the row
    uint8_t muted;
    const char *link;
    const char *mark_label;
    int32_t mark_tone;  // 1 dim, 2 ok, 3 warn, 4 bad, else the text colour
};

struct rich_item {
    uint8_t has_header;
    int32_t extra_lines;  // 0, 1 or 2
};

struct rich_layout_rec {
    int32_t n;
    int32_t block_top[RICH_MAX + 1];  // entry n: the total height
    int32_t row_top[RICH_MAX];
    int32_t total_h;
};

// Zero-initialise.
struct vui_rich_list_state {
    vui_scroll scroll;
    int32_t roll_row;  // hovered row + 1; 0 none
    double roll_t0;    // seconds of the client's clock when the pointer came to it
};

// Returns the height of the last row (0 without rows).
int rich_layout(rich_layout_rec *l, const rich_item *items, int count, int header_h, int base_h, int extra_h);
// The row whose body (below its header) holds y, else -1.
int rich_hit(const rich_layout_rec *l, int y);
// The row a key moves to (direction 1 down, -1 up); -1 without rows.
int rich_step(int count, int current, int direction);
// "HH:MM" earlier today, "3 Mar" this year, "Mar 2023" before; "" without a time.
void rich_time_label(int64_t time_ms, int64_t now_ms, char *buf, size_t size);
// The left shift of a text of text_w in a cell of cell_w, t seconds after the pointer came.
float rich_roll_px(float text_w, float cell_w, double t);
bool rich_rolling(float text_w, float cell_w, double t);

int vui_rich_list_row_h();
// Low 32 bits: the row picked this frame; high 32 bits: the row right-clicked; -1 for none.
int64_t vui_rich_list(vui_widget_id id, Rectangle r, vui_rich_list_state *st, const rich_row *rows, int count,
                      int selected, int64_t now_ms);
int64_t vui_rich_list_compact(vui_widget_id id, Rectangle r, vui_rich_list_state *st, const rich_row *rows, int count,
                              int selected, int64_t now_ms);
// The picked and right-clicked rows of a result.
inline int vui_rich_picked(int64_t v) { return int32_t(uint32_t(uint64_t(v) & 0xFFFFFFFFu)); }
inline int vui_rich_right(int64_t v) { return int32_t(uint32_t(uint64_t(v) >> 32)); }
