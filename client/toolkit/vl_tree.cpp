/*
 * Keeps the layers of a drawing pass as nodes in a fixed array, with a stack of those now open,
 * and answers which layer may have the pointer. A layer begun or deferred takes the top of the
 * stack as its parent, and vl_close runs the deferred draws before it pops their parent. Pointer
 * questions compare the tree being built with the previous one, because layers still to come are
 * known only from there. Keys, not indices, match a layer between the two.
 */
#include "client/toolkit/vl_tree.h"

#include <cstring>

namespace {

uint64_t sm(uint64_t x) {
    uint64_t z = x + 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

int make(vl_tree *t, uint64_t key, int flags, int parent) {
    // A full array yields -1, which callers have to expect.
    if (t->n >= VL_NODES) return -1;
    const int i = t->n++;
    vl_node &n = t->node[i];
    n = vl_node{};
    n.key = key;
    n.parent = parent;
    n.flags = flags;
    n.z = (flags & VL_POPUP) ? 2 : (flags & VL_MODAL) ? 1 : 0;
    // A layer never ranks below its parent: a plain one inside a popup gets 2, not 0.
    if (parent >= 0 && t->node[parent].z > n.z) n.z = t->node[parent].z;
    n.open_order = -1;
    return i;
}

bool live(const vl_tree *t, int i) { return i >= 0 && i < t->n && !t->node[i].dead; }

}  // namespace

// Only the counts are cleared; make overwrites each old node when its place is used again.
void vl_reset(vl_tree *t) { t->n = t->depth = t->opened = 0; }

// Only the low 16 bits of kind count. Two layers of the same kind under the same parent share a
// key, and vl_find returns the first.
uint64_t vl_key(uint32_t kind, uint64_t parent_key) { return sm(sm(parent_key) ^ (uint64_t(kind & 0xFFFF) << 48)); }

uint64_t vl_key_child(uint64_t parent_key, vl_draw_fn fn) {
    return sm(parent_key ^ sm(uint64_t(reinterpret_cast<uintptr_t>(fn)) + 1));
}

bool vl_open(vl_tree *t, int node) {
    if (node < 0 || node >= t->n || t->depth >= VL_STACK) return false;
    t->stack[t->depth++] = node;
    // The count never goes back when a layer closes, so later layers stay above closed ones.
    t->node[node].open_order = t->opened++;
    return true;
}

int vl_begin(vl_tree *t, uint64_t key, int flags) {
    // Tested before make, so a full stack leaves no unopened node behind. On -1 nothing was
    // pushed, and a vl_end for it would pop the enclosing layer.
    if (t->depth >= VL_STACK) return -1;
    const int i = make(t, key, flags & ~VL_DEFERRED, vl_current(t));
    if (i < 0) return -1;
    vl_open(t, i);
    return i;
}

int vl_current(const vl_tree *t) { return t->depth > 0 ? t->stack[t->depth - 1] : -1; }

void vl_add_rect(vl_tree *t, int node, Rectangle r) {
    if (node < 0 || node >= t->n) return;
    vl_node &n = t->node[node];
    if (n.rect_n < VL_RECTS) n.rect[n.rect_n++] = r;
}

void vl_end(vl_tree *t) {
    if (t->depth > 0) t->depth--;
}

int vl_depth_of(const vl_tree *t, int node) {
    for (int i = 0; i < t->depth; i++)
        if (t->stack[i] == node) return i;
    return -1;
}

// Closes everything above target first, then target itself; a target that is not open changes
// nothing. With A and B open, closing A runs B's deferred draws, then A's.
void vl_close(vl_tree *t, int target, const vl_hooks *h) {
    if (vl_depth_of(t, target) < 0) return;
    while (t->depth > 0) {
        const int a = vl_current(t);
        if (h && h->closing) h->closing(h->ctx, a);
        for (;;) {
            int b = -1;
            // The search starts over after each draw, since a draw may defer more to this layer.
            // The lowest index comes first, so draws run in the order they were deferred.
            for (int i = 0; i < t->n && b < 0; i++) {
                const vl_node &n = t->node[i];
                if ((n.flags & VL_DEFERRED) && n.parent == a && !n.dead && n.open_order < 0) b = i;
            }
            if (b < 0) break;
            // With every place of the stack taken the draw runs inside the layer it was deferred to.
            const bool opened = vl_open(t, b);
            // The order number also marks the node as drawn; without it the search would find the
            // same node forever.
            if (!opened) t->node[b].open_order = t->opened++;
            if (h && h->child) h->child(h->ctx, b, 1);
            if (t->node[b].draw) t->node[b].draw();
            // The draw may already have closed its own layer, hence the check.
            if (opened && vl_depth_of(t, b) >= 0) vl_close(t, b, h);
            if (h && h->child) h->child(h->ctx, b, 0);
        }
        // The layer may have been closed by a deferred draw; pop only what is still A.
        if (vl_current(t) == a) vl_end(t);
        if (a == target || vl_depth_of(t, target) < 0) return;
    }
}

int vl_defer(vl_tree *t, vl_draw_fn fn, int flags) {
    const int parent = vl_current(t);
    if (parent < 0 || !fn) return -1;
    for (int i = 0; i < t->n; i++) {
        vl_node &n = t->node[i];
        if (!(n.flags & VL_DEFERRED) || n.dead || n.open_order >= 0 || n.draw != fn) continue;
        // Deferring the same function again under the same parent returns the waiting node and
        // ignores the new flags. Under another parent the old node dies and a new one is made, so
        // it is drawn once.
        if (n.parent == parent) return i;
        n.dead = 1;
    }
    const int i = make(t, vl_key_child(t->node[parent].key, fn), flags | VL_DEFERRED, parent);
    if (i >= 0) t->node[i].draw = fn;
    return i;
}

int vl_find(const vl_tree *t, uint64_t key) {
    for (int i = 0; i < t->n; i++)
        if (!t->node[i].dead && t->node[i].key == key) return i;
    return -1;
}

int vl_root_of(const vl_tree *t, int node) {
    if (node < 0 || node >= t->n) return -1;
    while (t->node[node].parent >= 0) node = t->node[node].parent;
    return node;
}

bool vl_above(const vl_tree *t, int i, int j) {
    const vl_node &a = t->node[i], &b = t->node[j];
    if (a.z != b.z) return a.z > b.z;
    if (a.open_order >= 0 && b.open_order >= 0) return a.open_order > b.open_order;
    // A layer still waiting is drawn after those already opened, so it is above them.
    if (a.open_order >= 0) return false;
    if (b.open_order >= 0) return true;
    const int pa = a.parent >= 0 ? vl_depth_of(t, a.parent) : -1, pb = b.parent >= 0 ? vl_depth_of(t, b.parent) : -1;
    // Both are waiting. The parent nearer the bottom of the stack closes later, so its child is
    // drawn later and lies above.
    if (pa != pb && t->depth > 0) return pa < pb;
    return i > j;
}

bool vl_covers(const vl_node *n, float x, float y) {
    if (n->flags & VL_MODAL) return true;
    for (int i = 0; i < n->rect_n; i++) {
        const Rectangle &r = n->rect[i];
        if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) return true;
    }
    return false;
}

int vl_top_at(const vl_tree *t, float x, float y) {
    int top = -1;
    for (int i = 0; i < t->n; i++) {
        const vl_node &n = t->node[i];
        if (n.dead || !(n.flags & (VL_COVERS | VL_MODAL)) || !vl_covers(&n, x, y)) continue;
        if (top < 0 || vl_above(t, i, top)) top = i;
    }
    return top;
}

bool vl_allows(const vl_tree *prev, const vl_tree *cur, float x, float y) {
    const int c = vl_current(cur);
    if (c < 0) return true;
    for (int i = 0; i < cur->n; i++) {
        const vl_node &n = cur->node[i];
        if (i == c || n.dead || !(n.flags & (VL_COVERS | VL_MODAL))) continue;
        if (vl_covers(&n, x, y) && vl_above(cur, i, c)) return false;
    }
    // This tree cannot show layers that are yet to be drawn, so the previous one decides the rest.
    const int top = vl_top_at(prev, x, y);
    if (top < 0) return true;
    const int was = vl_find(prev, cur->node[c].key);
    if (was >= 0) return was == top;
    // A layer new to this tree has no earlier place to compare, so its rank decides: a new popup
    // (2) passes over an earlier modal (1).
    return cur->node[c].z >= prev->node[top].z;
}

bool vl_under_modal(const vl_tree *prev, const vl_tree *cur) {
    const int c = vl_current(cur);
    if (c < 0) return false;
    for (int i = 0; i < cur->n; i++)
        if (i != c && live(cur, i) && (cur->node[i].flags & VL_MODAL) && vl_above(cur, i, c)) return true;
    const int was = vl_find(prev, cur->node[c].key);
    for (int i = 0; i < prev->n; i++) {
        if (!live(prev, i) || !(prev->node[i].flags & VL_MODAL)) continue;
        // A modal layer is not above itself, so the layer needs no exception here when it was
        // modal before.
        if (was >= 0 ? vl_above(prev, i, was) : cur->node[c].z < prev->node[i].z) return true;
    }
    return false;
}
