/*
 * Breaks text greedily into lines of byte offsets, then answers caret questions by walking those
 * lines with the same measure function. Wrapping has to run first, and the text, width and measure
 * must not change afterwards, or the stored offsets and summed widths no longer match. When a word
 * is cut, one offset is both the end of a line and the start of the next. The prefer_end inputs
 * and at_end outputs carry which of the two places is meant.
 */
#include "client/toolkit/vtl.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

// The lead byte gives the wanted length, and a broken sequence counts as one byte, so a scan moves
// on over malformed text. Only the terminator gives 0.
int vtl_char_len(const char *text, uint64_t off) {
    const unsigned char c = static_cast<unsigned char>(text[off]);
    if (c == 0) return 0;
    int want = c >= 0xF0 && c < 0xF8 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    // Bytes from 0xF8 up were caught by the three-byte case above and are put back to one here.
    if (c >= 0xF8) want = 1;
    // Stops at the first byte that is no continuation, the terminator included, so a character cut
    // off by the end of the text is not read past.
    for (int i = 1; i < want; i++)
        if ((static_cast<unsigned char>(text[off + i]) & 0xC0) != 0x80) return 1;
    return want;
}

// Backs over at most three continuation bytes and accepts the place only if the forward length
// agrees, else steps one byte. For the bytes 61 C3 A9 and off 3, p stops at 1, the length there is
// 2, and 1 is returned.
uint64_t vtl_prev_char(const char *text, uint64_t off) {
    if (off == 0) return 0;
    uint64_t p = off - 1;
    while (p > 0 && off - p < 4 && (static_cast<unsigned char>(text[p]) & 0xC0) == 0x80) p--;
    return vtl_char_len(text, p) == int(off - p) ? p : off - 1;
}

int vtl_wrap(const char *text, float width, vtl_measure_fn measure, void *ctx, vtl_line *lines, int max_lines) {
    if (max_lines < 1 || !text) return 0;
    int n = 0;
    uint64_t p = 0;
    for (;;) {
        vtl_line &l = lines[n];
        l.start = p;
        const bool last = n == max_lines - 1;
        if (text[p] == '\n' || text[p] == 0) {
            l.end = p;
            l.next = text[p] == '\n' ? p + 1 : p;
        } else {
            float w = 0;
            int64_t blank = -1;
            uint64_t q = p;
            bool done = false;
            while (!done) {
                const char c = text[q];
                if (c == 0) {
                    l.end = l.next = q;
                    break;
                }
                if (c == '\n') {
                    l.end = q;
                    l.next = q + 1;
                    break;
                }
                const int len = vtl_char_len(text, q);
                const float cw = measure(text + q, len, ctx);
                // The first character of a line is taken even when wider than the line, so each
                // pass moves forward. With width 30 and 10 per character, "ab cd" overflows at c
                // and breaks at the blank: {0,2,3}, then {3,5,5}.
                const bool fits = w + cw <= width || last || q == p;
                if (!fits) {
                    if (c == ' ') {
                        l.end = q;
                        l.next = q + 1;
                    } else if (blank >= 0) {
                        l.end = uint64_t(blank);
                        l.next = uint64_t(blank) + 1;
                    } else {
                        l.end = l.next = q;
                    }
                    done = true;
                    break;
                }
                // A blank that starts the line is not kept as a break point, since breaking there
                // would leave an empty line.
                if (c == ' ' && q != p) blank = int64_t(q);
                w += cw;
                q += uint64_t(len);
            }
        }
        n++;
        // Tests the byte at end, not at next, so a text ending in a line break gets one more empty
        // line: "a\n" gives {0,1,2} and {2,2,2}.
        if (n >= max_lines || text[l.end] == 0) break;
        p = l.next;
    }
    return n;
}

int vtl_wrap_grow(const char *text, float width, vtl_measure_fn measure, void *ctx, vtl_line **lines, int *cap) {
    if (!text) text = "";
    const uint64_t len = std::strlen(text);
    if (*cap < 1 || !*lines) {
        const int c = *cap < 1 ? 512 : *cap;
        vtl_line *a = static_cast<vtl_line *>(std::realloc(*lines, sizeof(vtl_line) * size_t(c)));
        if (!a) return 0;
        *lines = a;
        *cap = c;
    }
    for (;;) {
        const int n = vtl_wrap(text, width, measure, ctx, *lines, *cap);
        // A full array may mean the text was cut short, so it is doubled and wrapped again from
        // the start. Every line but the last uses up at least one byte, so len + 1 lines are the
        // most there can be.
        if (n < *cap || uint64_t(*cap) > len + 1 || *cap >= (1 << 29)) return n;
        vtl_line *a = static_cast<vtl_line *>(std::realloc(*lines, sizeof(vtl_line) * size_t(*cap) * 2));
        // A failed realloc leaves the old block valid, so *lines and *cap still match and one
        // empty line is reported.
        if (!a) {
            (*lines)[0] = vtl_line{0, 0, 0};
            return 1;
        }
        *lines = a;
        *cap *= 2;
    }
}

int vtl_line_of(const vtl_line *lines, int n, uint64_t off, bool prefer_end) {
    for (int i = 0; i < n; i++)
        if (lines[i].next > off || (prefer_end && lines[i].end == off)) return i;
    return n > 0 ? n - 1 : 0;
}

float vtl_x_of(const char *text, const vtl_line &line, uint64_t off, vtl_measure_fn measure, void *ctx) {
    float w = 0;
    for (uint64_t q = line.start; q < line.end && q < off;) {
        const int len = vtl_char_len(text, q);
        if (len == 0) break;
        w += measure(text + q, len, ctx);
        q += uint64_t(len);
    }
    return w;
}

uint64_t vtl_index_at_x(const char *text, const vtl_line *lines, int n, int line, float x, vtl_measure_fn measure,
                        void *ctx, bool *at_end) {
    if (at_end) *at_end = false;
    if (n < 1) return 0;
    line = std::clamp(line, 0, n - 1);
    const vtl_line &l = lines[line];
    float w = 0;
    for (uint64_t q = l.start; q < l.end;) {
        const int len = vtl_char_len(text, q);
        if (len == 0) break;
        const float cw = measure(text + q, len, ctx);
        // The middle of a character decides: with characters 10 wide, x 14 lies left of the second
        // one's middle at 15 and gives its offset.
        if (x < w + cw / 2) return q;
        w += cw;
        q += uint64_t(len);
    }
    if (at_end) *at_end = l.end == l.next;
    return l.end;
}

uint64_t vtl_index_at_point(const char *text, const vtl_line *lines, int n, float x, float y, float line_h,
                            vtl_measure_fn measure, void *ctx, bool *at_end) {
    const int line = line_h > 0 ? int(std::floor(y / line_h)) : 0;
    return vtl_index_at_x(text, lines, n, line, x, measure, ctx, at_end);
}

uint64_t vtl_move_lines(const char *text, const vtl_line *lines, int n, uint64_t off, bool prefer_end, int direction,
                        int steps, float wanted_x, vtl_measure_fn measure, void *ctx, bool *at_end) {
    if (at_end) *at_end = false;
    if (n < 1) return 0;
    const int cur = vtl_line_of(lines, n, off, prefer_end);
    if (wanted_x < 0) wanted_x = vtl_x_of(text, lines[cur], off, measure, ctx);
    if (steps < 1) steps = 1;
    const int target = cur + (direction < 0 ? -steps : steps);
    // Moving above the first line goes to the start of the text, and moving below the last goes to
    // that line's end, whatever wanted_x is.
    if (target < 0) return 0;
    if (target >= n) {
        if (at_end) *at_end = lines[n - 1].end == lines[n - 1].next;
        return lines[n - 1].end;
    }
    return vtl_index_at_x(text, lines, n, target, wanted_x, measure, ctx, at_end);
}

uint64_t vtl_home(const vtl_line *lines, int n, uint64_t off, bool prefer_end) {
    return n < 1 ? 0 : lines[vtl_line_of(lines, n, off, prefer_end)].start;
}

uint64_t vtl_end(const vtl_line *lines, int n, uint64_t off, bool prefer_end, bool *at_end) {
    if (at_end) *at_end = false;
    if (n < 1) return 0;
    const vtl_line &l = lines[vtl_line_of(lines, n, off, prefer_end)];
    if (at_end) *at_end = l.end == l.next;
    return l.end;
}

bool vtl_sel_span(const vtl_line &line, uint64_t s0, uint64_t s1, uint64_t *from, uint64_t *to, bool *through) {
    const uint64_t f = std::max(s0, line.start);
    // The outer max keeps the span from turning negative when the selection misses the line.
    const uint64_t t = std::max(f, std::min(line.end, s1));
    // True when the blank or line break dropped after the line is selected too. An empty line
    // {4,4,5} in a selection 0 to 9 has no bytes to mark but still returns true through this.
    const bool th = line.end < line.next && s0 <= line.end && line.end < s1;
    if (from) *from = f;
    if (to) *to = t;
    if (through) *through = th;
    return f < t || th;
}
