#include "client/rl/rl_parts.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// The screen is marked in tiles of 16 pixels: a changed piece marks the tiles its box touches, a
// pixel wider on each side (lines and edges that round outwards), and the rectangles come from
// the marked tiles. Finer tiles would cost more rectangles than they save pixels.
constexpr int k_tile = 16;

struct tiles {
    int tw = 0, th = 0, w = 0, h = 0;
    std::vector<uint8_t> on;
    tiles(int sw, int sh) : tw((sw + k_tile - 1) / k_tile), th((sh + k_tile - 1) / k_tile), w(sw), h(sh),
                            on(size_t(std::max(tw, 0)) * size_t(std::max(th, 0)), 0) {}
    void mark(const rlp_piece &p) {
        if (p.x1 <= p.x0 || p.y1 <= p.y0) return;
        const int x0 = std::max(p.x0, 0), y0 = std::max(p.y0, 0);
        const int x1 = std::min(p.x1, w), y1 = std::min(p.y1, h);
        if (x1 <= x0 || y1 <= y0) return;
        for (int ty = y0 / k_tile; ty <= (y1 - 1) / k_tile; ty++)
            for (int tx = x0 / k_tile; tx <= (x1 - 1) / k_tile; tx++) on[size_t(ty) * size_t(tw) + size_t(tx)] = 1;
    }
};

struct run_span {
    uint64_t key;
    int32_t first, end;
    int32_t match = -1;  // the other frame's run of the same key (the same occurrence of it)
};

std::vector<run_span> spans(const rlp_frame *f) {
    std::vector<run_span> s;
    for (int i = 0; i < f->rn; i++) {
        const int32_t end = i + 1 < f->rn ? f->runs[i + 1].first : f->n;
        s.push_back(run_span{f->runs[i].key, f->runs[i].first, end});
    }
    return s;
}

// A box that changed, with the place of its piece in the frame it comes from (the other -1).
struct changed_box {
    rlp_piece box;
    int32_t cur_at = -1, prev_at = -1;
};

struct damage {
    std::vector<changed_box> boxes;
    std::vector<int32_t> prev_of;  // for each piece of cur drawn the same in prev, its index there; else -1
    void cur_piece(const rlp_frame *f, int32_t i) { boxes.push_back(changed_box{f->pieces[i], i, -1}); }
    void prev_piece(const rlp_frame *f, int32_t i) { boxes.push_back(changed_box{f->pieces[i], -1, i}); }
    void cur_span(const rlp_frame *f, const run_span &s) {
        for (int32_t i = s.first; i < s.end; i++) cur_piece(f, i);
    }
    void prev_span(const rlp_frame *f, const run_span &s) {
        for (int32_t i = s.first; i < s.end; i++) prev_piece(f, i);
    }
};

// Two runs of one key: the pieces between their common start and common end changed; the others
// are drawn the same in both.
void match_runs(damage *d, const rlp_frame *a, const run_span &ra, const rlp_frame *b, const run_span &rb) {
    int32_t p = 0;
    const int32_t la = ra.end - ra.first, lb = rb.end - rb.first;
    while (p < la && p < lb && a->pieces[ra.first + p].hash == b->pieces[rb.first + p].hash) p++;
    int32_t s = 0;
    while (s < la - p && s < lb - p && a->pieces[ra.end - 1 - s].hash == b->pieces[rb.end - 1 - s].hash) s++;
    for (int32_t i = 0; i < p; i++) d->prev_of[size_t(rb.first + i)] = ra.first + i;
    for (int32_t i = 0; i < s; i++) d->prev_of[size_t(rb.end - 1 - i)] = ra.end - 1 - i;
    if (la == lb) {
        for (int32_t i = p; i < la - s; i++) {
            if (a->pieces[ra.first + i].hash == b->pieces[rb.first + i].hash) {
                d->prev_of[size_t(rb.first + i)] = ra.first + i;
                continue;
            }
            d->prev_piece(a, ra.first + i);
            d->cur_piece(b, rb.first + i);
        }
        return;
    }
    for (int32_t i = p; i < la - s; i++) d->prev_piece(a, ra.first + i);
    for (int32_t i = p; i < lb - s; i++) d->cur_piece(b, rb.first + i);
}

// Opaque pieces drawn the same in both frames, large enough to hide something (smaller ones are
// not worth looking through).
struct cover {
    rlp_piece box;
    int32_t cur_at, prev_at;
};

// The box with a pixel around it (what the tiles mark), less what a cover drawn after its piece
// hides in both frames: false when nothing is left of it.
bool left_over(const changed_box &c, const std::vector<cover> &covers, rlp_piece *out) {
    rlp_piece b = c.box;
    if (b.x1 <= b.x0 || b.y1 <= b.y0) return false;
    b.x0--, b.y0--, b.x1++, b.y1++;
    for (const cover &v : covers) {
        if (c.cur_at >= 0 ? v.cur_at <= c.cur_at : v.prev_at <= c.prev_at) continue;
        const rlp_piece &k = v.box;
        if (k.x1 <= b.x0 || k.x0 >= b.x1 || k.y1 <= b.y0 || k.y0 >= b.y1) continue;
        const bool spans_x = k.x0 <= b.x0 && k.x1 >= b.x1, spans_y = k.y0 <= b.y0 && k.y1 >= b.y1;
        if (spans_x && spans_y) return false;
        // A cover across the whole box one way cuts it down the other.
        if (spans_y) {
            if (k.x0 <= b.x0) b.x0 = k.x1;
            else if (k.x1 >= b.x1) b.x1 = k.x0;
        } else if (spans_x) {
            if (k.y0 <= b.y0) b.y0 = k.y1;
            else if (k.y1 >= b.y1) b.y1 = k.y0;
        }
        if (b.x1 <= b.x0 || b.y1 <= b.y0) return false;
    }
    *out = b;
    return true;
}

int64_t area_of(const rlp_rect &r) { return int64_t(r.w) * r.h; }

rlp_rect unite(const rlp_rect &a, const rlp_rect &b) {
    const int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    const int x1 = std::max(a.x + a.w, b.x + b.w), y1 = std::max(a.y + a.h, b.y + b.h);
    return rlp_rect{x0, y0, x1 - x0, y1 - y0};
}

bool overlap(const rlp_rect &a, const rlp_rect &b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// Rectangles of the marked tiles: runs along each row of tiles, a run that continues one of the
// row above with the same ends joining it.
std::vector<rlp_rect> rects_of(const tiles &t) {
    std::vector<rlp_rect> out;
    std::vector<int> open;  // indices of the rectangles ending at the row above
    for (int ty = 0; ty < t.th; ty++) {
        std::vector<int> now;
        for (int tx = 0; tx < t.tw;) {
            if (!t.on[size_t(ty) * size_t(t.tw) + size_t(tx)]) {
                tx++;
                continue;
            }
            int end = tx;
            while (end < t.tw && t.on[size_t(ty) * size_t(t.tw) + size_t(end)]) end++;
            const rlp_rect r{tx * k_tile, ty * k_tile, (end - tx) * k_tile, k_tile};
            int joined = -1;
            for (int i : open)
                if (out[size_t(i)].x == r.x && out[size_t(i)].w == r.w) joined = i;
            if (joined >= 0) {
                out[size_t(joined)].h += k_tile;
                now.push_back(joined);
            } else {
                out.push_back(r);
                now.push_back(int(out.size()) - 1);
            }
            tx = end;
        }
        open = now;
    }
    for (rlp_rect &r : out) {
        r.w = std::min(r.x + r.w, t.w) - r.x;
        r.h = std::min(r.y + r.h, t.h) - r.y;
    }
    return out;
}

// Joins rectangles until at most max are left, each time the two whose box adds the fewest
// pixels, and again whenever a joined box overlaps another (the result never overlaps).
void merge_down(std::vector<rlp_rect> *rs, int max) {
    if (int(rs->size()) > 64) {
        rlp_rect all = (*rs)[0];
        for (const rlp_rect &r : *rs) all = unite(all, r);
        *rs = {all};
        return;
    }
    for (;;) {
        bool joined = false;
        for (size_t i = 0; i < rs->size() && !joined; i++)
            for (size_t j = i + 1; j < rs->size() && !joined; j++)
                if (overlap((*rs)[i], (*rs)[j])) {
                    (*rs)[i] = unite((*rs)[i], (*rs)[j]);
                    rs->erase(rs->begin() + long(j));
                    joined = true;
                }
        if (joined) continue;
        if (int(rs->size()) <= max) return;
        size_t bi = 0, bj = 1;
        int64_t best = -1;
        for (size_t i = 0; i < rs->size(); i++)
            for (size_t j = i + 1; j < rs->size(); j++) {
                const int64_t extra = area_of(unite((*rs)[i], (*rs)[j])) - area_of((*rs)[i]) - area_of((*rs)[j]);
                if (best < 0 || extra < best) best = extra, bi = i, bj = j;
            }
        (*rs)[bi] = unite((*rs)[bi], (*rs)[bj]);
        rs->erase(rs->begin() + long(bj));
    }
}

}  // namespace

void rlp_frame_reset(rlp_frame *f, int w, int h) {
    f->n = 0;
    f->rn = 0;
    f->w = w;
    f->h = h;
    rlp_run_begin(f, 0);
}

void rlp_frame_free(rlp_frame *f) {
    std::free(f->pieces);
    std::free(f->runs);
    *f = rlp_frame{};
}

void rlp_frame_shrink(rlp_frame *f) {
    rlp_shrink(&f->pieces, &f->cap, f->n, 4096);
    rlp_shrink(&f->runs, &f->rcap, f->rn, 64);
}

void rlp_run_begin(rlp_frame *f, uint64_t key) {
    if (f->rn > 0 && f->runs[f->rn - 1].first == f->n) {
        f->runs[f->rn - 1].key = key;
        return;
    }
    rlp_grow(&f->runs, &f->rcap, f->rn + 1, 64, "a frame's runs");
    f->runs[f->rn++] = rlp_run{key, f->n};
}

rlp_piece *rlp_piece_add(rlp_frame *f) {
    if (f->rn == 0) rlp_run_begin(f, 0);
    rlp_grow(&f->pieces, &f->cap, f->n + 1, 4096, "a frame's pieces");
    rlp_piece *p = &f->pieces[f->n++];
    *p = rlp_piece{};
    return p;
}

int rlp_damage(const rlp_frame *prev, const rlp_frame *cur, rlp_rect *out, int max) {
    if (max < 1 || cur->w <= 0 || cur->h <= 0) return 0;
    if (!prev || prev->n == 0 || prev->w != cur->w || prev->h != cur->h) {
        out[0] = rlp_rect{0, 0, cur->w, cur->h};
        return 1;
    }
    damage d;
    d.prev_of.assign(size_t(cur->n), -1);
    std::vector<run_span> a = spans(prev), b = spans(cur);
    // Runs matched by key, the n-th of a key in one frame with the n-th in the other.
    for (size_t j = 0; j < b.size(); j++) {
        for (size_t i = 0; i < a.size(); i++) {
            if (a[i].match >= 0 || a[i].key != b[j].key) continue;
            a[i].match = int32_t(j);
            b[j].match = int32_t(i);
            break;
        }
    }
    int32_t last = -1;
    for (const run_span &s : b) {
        if (s.match < 0) {
            d.cur_span(cur, s);
            continue;
        }
        const run_span &o = a[size_t(s.match)];
        // A run drawn now before one it followed: its pixels lie over or under the other's now.
        if (s.match < last) {
            d.prev_span(prev, o);
            d.cur_span(cur, s);
            continue;
        }
        last = s.match;
        match_runs(&d, prev, o, cur, s);
    }
    for (const run_span &s : a)
        if (s.match < 0) d.prev_span(prev, s);
    std::vector<cover> covers;
    for (int32_t k = 0; k < cur->n; k++) {
        const rlp_piece &p = cur->pieces[k];
        if (p.opaque && d.prev_of[size_t(k)] >= 0 && int64_t(p.x1 - p.x0) * (p.y1 - p.y0) >= 64 * 64)
            covers.push_back(cover{p, k, d.prev_of[size_t(k)]});
    }
    tiles t(cur->w, cur->h);
    for (const changed_box &c : d.boxes) {
        rlp_piece left;
        if (left_over(c, covers, &left)) t.mark(left);
    }
    std::vector<rlp_rect> rs = rects_of(t);
    merge_down(&rs, max);
    const int n = int(std::min(rs.size(), size_t(max)));
    for (int i = 0; i < n; i++) out[i] = rs[size_t(i)];
    return n;
}

int64_t rlp_area(const rlp_rect *r, int n) {
    int64_t a = 0;
    for (int i = 0; i < n; i++) a += area_of(r[i]);
    return a;
}
