/*
 * Turns chat lines into display strings, wraps them and stacks them into a vertical pixel layout,
 * then answers hit tests, scroll anchors and text selection from that layout. ll_layout fills the
 * cache that the lookups read, so it has to run first, and the selection functions need the same
 * line array because they share its indices. Anchors and selections hold key hashes instead of
 * indices, which lets them survive lines being added or dropped. Byte offsets refer to the string
 * ll_display builds.
 */
#include "client/toolkit/ll_model.h"

#include <cstdio>
#include <cstring>

#include "client/toolkit/vui_time.h"

namespace {

uint64_t g_wraps = 0;

int64_t zone_offset_s(int64_t t_s) {
    vui_zone_fn fn = vui_time_zone();
    if (!fn) return 0;
    char name[16];
    return fn(t_s, name, sizeof name);
}

// The day number of a Unix-ms time in the display zone, rounding towards minus infinity.
int64_t local_day(int64_t ms) {
    const int64_t s = ms / 1000 + zone_offset_s(ms / 1000);
    // Plain division would round -1 s up to day 0; this gives -((1 + 86399) / 86400) = -1.
    return s >= 0 ? s / 86400 : -((-s + 86399) / 86400);
}

// The length of text that fits in size - 1 bytes without splitting a UTF-8 character.
size_t utf8_cut(const char *text, size_t len, size_t room) {
    // text[room] is the first byte dropped; if it continues a character, the cut backs up to that
    // character's lead byte. A two-byte character with room 1 yields length 0.
    if (len <= room) return len;
    size_t n = room;
    while (n > 0 && (uint8_t(text[n]) & 0xC0) == 0x80) n--;
    return n;
}

void display_of(const ll_line *l, char *buf, size_t size) { ll_display(l, buf, size); }

}  // namespace

uint64_t ll_wraps() { return g_wraps; }

uint64_t ll_hash(const char *text) {
    uint64_t h = 14695981039346656037ull;
    for (const char *p = text ? text : ""; *p; p++) {
        h ^= uint8_t(*p);
        h *= 1099511628211ull;
    }
    // 0 is reserved for "no key" and "nothing cached", so a real hash never takes that value.
    return h ? h : 1;
}

void ll_hm(int64_t ms, char *buf, size_t size) {
    if (!buf || size == 0) return;
    if (ms <= 0) {
        std::snprintf(buf, size, "--:--");
        return;
    }
    int64_t t = ms / 1000;
    const int64_t off = zone_offset_s(t);
    // The time is positive here, so only a positive offset could overflow; it saturates instead.
    t = off > 0 && t > INT64_MAX - off ? INT64_MAX : t + off;
    vui_format_epoch(t, VUI_T_HM, 1, buf, size);
}

size_t ll_display(const ll_line *l, char *buf, size_t size) {
    if (!buf || size == 0) return 0;
    buf[0] = '\0';
    if (!l) return 0;
    char hm[16];
    ll_hm(l->time, hm, sizeof hm);
    char full[LL_DISPLAY + 128];
    if (l->to[0]) std::snprintf(full, sizeof full, "%s <%s\xE2\x86\x92%s> %s", hm, l->from, l->to, l->text);
    else if (l->from[0]) std::snprintf(full, sizeof full, "%s <%s> %s", hm, l->from, l->text);
    else std::snprintf(full, sizeof full, "%s %s", hm, l->text);
    // Capped at LL_DISPLAY - 1 even for a larger buffer, so offsets agree with the
    // LL_DISPLAY-sized buffers used elsewhere here.
    const size_t room = size - 1 < LL_DISPLAY - 1 ? size - 1 : LL_DISPLAY - 1;
    const size_t n = utf8_cut(full, std::strlen(full), room);
    std::memcpy(buf, full, n);
    buf[n] = '\0';
    return n;
}

bool ll_day_changed(int64_t t1, int64_t t2) {
    if (t1 <= 0 || t2 <= 0) return false;
    return local_day(t1) != local_day(t2);
}

void ll_layout(ll_layout_cache *c, const ll_line *lines, int count, const ll_params *p, ll_button_w_fn button_w,
               void *bctx) {
    if (!c || !p) return;
    if (p->font_gen != c->font_gen) {
        // A text hash of 0 matches no line, which forces each slot to wrap again with the new
        // font.
        for (int i = 0; i < LL_MAX; i++) c->text_hash[i] = 0, c->wrap_w[i] = -1;
        c->font_gen = p->font_gen;
    }
    const int n = !lines ? 0 : count < 0 ? 0 : count > LL_MAX ? LL_MAX : count;
    c->n = n;
    const uint64_t mark_key = p->new_mark_key && p->new_mark_key[0] ? ll_hash(p->new_mark_key) : 0;
    c->mark_line = -1;
    int32_t y = 2;
    int64_t last_time = 0;
    char disp[LL_DISPLAY];
    for (int i = 0; i < n; i++) {
        const ll_line &l = lines[i];
        c->key_hash[i] = ll_hash(l.key);
        c->block_top[i] = y;
        c->day_sep[i] = 0;
        // A line without a time gets no separator and leaves last_time alone, so the next dated
        // line is compared with the last dated one.
        if (l.time > 0) {
            if (p->show_days && (last_time <= 0 || ll_day_changed(l.time, last_time))) {
                c->day_sep[i] = 1;
                y += p->sep_h;
            }
            last_time = l.time;
        }
        if (mark_key && i >= 1 && c->mark_line < 0 && c->key_hash[i] == mark_key) {
            c->mark_line = i;
            y += p->mark_h;
        }
        c->text_top[i] = y;
        float w = p->width;
        if (l.button_label[0] && button_w) w -= button_w(l.button_label, bctx) + 6;
        display_of(&l, disp, sizeof disp);
        const uint64_t h = ll_hash(disp);
        // The cache is per index, not per key: when lines shift, a slot wraps again unless its new
        // text and whole-pixel width equal the old ones.
        if (h != c->text_hash[i] || int32_t(w) != c->wrap_w[i]) {
            g_wraps++;
            int rows = chat_wrap(disp, w, p->indent, p->measure, p->measure_ctx, c->spans[i], LL_ROWS);
            // Every line keeps at least one row, since the hit tests use rows - 1 as a row index.
            if (rows < 1) {
                c->spans[i][0] = chat_seg{0, std::strlen(disp)};
                rows = 1;
            }
            c->rows[i] = rows;
            c->text_hash[i] = h;
            c->wrap_w[i] = int32_t(w);
        }
        y += c->rows[i] * p->row_h + p->gap;
    }
    // The extra entry at n marks the end of the last block.
    c->block_top[n] = y;
    c->total_h = y;
}

int ll_hit(const ll_layout_cache *c, int y, int row_h, int *row) {
    if (!c || row_h < 1) return -1;
    for (int i = 0; i < c->n; i++) {
        // Earlier lines were already ruled out, so y lies in the gap, separator or mark above this
        // line, or above the first line.
        if (y < c->text_top[i]) return -1;
        const int bottom = c->text_top[i] + c->rows[i] * row_h;
        if (y < bottom) {
            int r = (y - c->text_top[i]) / row_h;
            if (r >= c->rows[i]) r = c->rows[i] - 1;
            if (row) *row = r;
            return i;
        }
    }
    return -1;
}

int ll_hit_clamped(const ll_layout_cache *c, int y, int row_h, int *row) {
    if (!c || c->n < 1) return -1;
    if (y < c->text_top[0]) {
        if (row) *row = 0;
        return 0;
    }
    // A miss leaves *row unwritten, so each path below sets it.
    const int hit = ll_hit(c, y, row_h, row);
    if (hit >= 0) return hit;
    if (y < c->total_h) {
        // In a band or gap: the line before it, its last row.
        int i = c->n - 1;
        while (i > 0 && c->text_top[i] > y) i--;
        if (row) *row = c->rows[i] - 1;
        return i;
    }
    if (row) *row = c->rows[c->n - 1] - 1;
    return c->n - 1;
}

// Returns the first match when keys repeat; -1 also covers a key whose line is gone.
int ll_find(const ll_layout_cache *c, uint64_t key) {
    if (!c || key == 0) return -1;
    for (int i = 0; i < c->n; i++)
        if (c->key_hash[i] == key) return i;
    return -1;
}

ll_anchor ll_anchor_at(const ll_layout_cache *c, int y) {
    ll_anchor a{0, 0};
    if (!c || c->n < 1) return a;
    int i = 0;
    while (i + 1 < c->n && c->block_top[i + 1] <= y) i++;
    a.key = c->key_hash[i];
    // Measured from the text, not the block, so it is negative inside a separator or mark:
    // text_top 120 and y 105 give -15. If the text later moves to 300, ll_anchor_scroll returns
    // 285.
    a.offset = y - c->text_top[i];
    return a;
}

int ll_anchor_scroll(const ll_layout_cache *c, ll_anchor a, int fallback) {
    const int i = ll_find(c, a.key);
    if (i < 0) return fallback;
    const int s = c->text_top[i] + a.offset;
    // Only the top is bounded here; the result can exceed the largest useful scroll position.
    return s > 0 ? s : 0;
}

uint64_t ll_offset_at(const char *display, chat_seg span, float x, vtl_measure_fn measure, void *ctx) {
    if (!display || !measure) return span.start;
    float at = 0;
    uint64_t p = span.start;
    while (p < span.end) {
        const int len = vtl_char_len(display, p);
        if (len < 1) break;
        const float w = measure(display + p, len, ctx);
        // The nearer character edge wins: with 8-pixel characters, x = 3 gives the offset before
        // the first and x = 5 the one after it.
        if (x < at + w / 2) return p;
        at += w;
        p += uint64_t(len);
    }
    return span.end;
}

bool ll_sel_range(ll_sel *s, const ll_layout_cache *c, const ll_line *lines, int *l0, uint64_t *o0, int *l1,
                  uint64_t *o1) {
    if (!s || !c || !lines || !s->active) return false;
    const int a = ll_find(c, s->anchor_key), b = ll_find(c, s->cursor_key);
    if (a < 0 || b < 0) {
        // An endpoint's line has left the layout, so the selection is dropped for good, not just
        // for this call.
        s->active = 0;
        return false;
    }
    char disp[LL_DISPLAY];
    uint64_t ao = s->anchor_off, bo = s->cursor_off;
    const uint64_t alen = ll_display(&lines[a], disp, sizeof disp), blen = ll_display(&lines[b], disp, sizeof disp);
    // The line's text may have become shorter since the offset was stored.
    if (ao > alen) ao = alen;
    if (bo > blen) bo = blen;
    // An empty selection reports no range but stays active, so moving the cursor can still extend
    // it.
    if (a == b && ao == bo) return false;
    // Outputs run top to bottom whichever way the user dragged: anchor (5, 3) and cursor (2, 7)
    // give (2, 7) to (5, 3).
    const bool anchor_first = a < b || (a == b && ao < bo);
    if (l0) *l0 = anchor_first ? a : b;
    if (o0) *o0 = anchor_first ? ao : bo;
    if (l1) *l1 = anchor_first ? b : a;
    if (o1) *o1 = anchor_first ? bo : ao;
    return true;
}

void ll_sel_all(ll_sel *s, const ll_layout_cache *c, const ll_line *lines) {
    if (!s || !c || !lines || c->n < 1) return;
    char disp[LL_DISPLAY];
    s->anchor_key = c->key_hash[0];
    s->anchor_off = 0;
    s->cursor_key = c->key_hash[c->n - 1];
    s->cursor_off = ll_display(&lines[c->n - 1], disp, sizeof disp);
    s->active = 1;
}

// Copies the selected text, or every line when there is no range, joined by newlines; ranged tells
// the two cases apart.
size_t ll_sel_text(ll_sel *s, const ll_layout_cache *c, const ll_line *lines, char *buf, size_t size, bool *ranged) {
    if (!buf || size == 0) return 0;
    buf[0] = '\0';
    if (!c || !lines || c->n < 1) return 0;
    int l0 = 0, l1 = c->n - 1;
    uint64_t o0 = 0, o1 = UINT64_MAX;
    const bool r = ll_sel_range(s, c, lines, &l0, &o0, &l1, &o1);
    if (ranged) *ranged = r;
    if (!r) l0 = 0, o0 = 0, l1 = c->n - 1, o1 = UINT64_MAX;
    size_t used = 0;
    char disp[LL_DISPLAY];
    for (int i = l0; i <= l1; i++) {
        const size_t len = ll_display(&lines[i], disp, sizeof disp);
        const size_t from = i == l0 ? (o0 < len ? o0 : len) : 0;
        // The UINT64_MAX default is cut to the line's length here, meaning "to the end".
        const size_t to = i == l1 ? (o1 < len ? o1 : len) : len;
        const char *piece = disp + from;
        size_t plen = to > from ? to - from : 0;
        if (i > l0) {
            // The newline needs a byte besides the terminator, which also keeps the room computed
            // below from wrapping around.
            if (used + 1 >= size) break;
            buf[used++] = '\n';
        }
        const size_t room = size - 1 - used;
        const size_t take = utf8_cut(piece, plen, room);
        std::memcpy(buf + used, piece, take);
        used += take;
        // Stops at the first piece that does not fit, so the result is a prefix without holes.
        if (take < plen) break;
    }
    buf[used] = '\0';
    return used;
}
