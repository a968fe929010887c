// The layer tree of one frame: each window, popup, sheet and modal opens a layer with a stable
// 64-bit key, declares the rectangles it covers and closes it; draws deferred to a layer run when
// it closes, above everything it drew. The next frame asks last frame's finished tree (with the
// layers drawn so far) whether the pointer reaches a layer. Fixed arrays; UI thread only.
#pragma once

#include <cstdint>

#include "client/rl/rl.h"

enum { VL_NODES = 160, VL_STACK = 16, VL_RECTS = 4 };
enum { VL_COVERS = 1, VL_MODAL = 2, VL_POPUP = 4, VL_DEFERRED = 8 };

typedef void (*vl_draw_fn)();

struct vl_node {
    uint64_t key;
    int32_t parent;
    int32_t flags;
    int32_t z;
    int32_t open_order;  // -1 until opened
    vl_draw_fn draw;
    int32_t rect_n;
    Rectangle rect[VL_RECTS];
    uint8_t dead;
};

struct vl_tree {
    vl_node node[VL_NODES];
    int32_t n;
    int32_t stack[VL_STACK];
    int32_t depth;
    int32_t opened;
};

// Called before a node leaves the stack, and around each deferred draw (begin 1, then 0).
struct vl_hooks {
    void (*closing)(void *ctx, int node);
    void (*child)(void *ctx, int node, int begin);
    void *ctx;
};

void vl_reset(vl_tree *t);
uint64_t vl_key(uint32_t kind, uint64_t parent_key);
uint64_t vl_key_child(uint64_t parent_key, vl_draw_fn fn);
// A new layer under the current one, opened; -1 when 16 are open or 160 nodes exist.
int vl_begin(vl_tree *t, uint64_t key, int flags);
int vl_current(const vl_tree *t);
void vl_add_rect(vl_tree *t, int node, Rectangle r);
// Closes the node and every layer opened inside it, running their deferred draws first.
void vl_close(vl_tree *t, int node, const vl_hooks *hooks);
// A draw run when the innermost open layer closes; the same function once per layer and frame,
// moved when deferred again from another layer. -1 when no layer is open, fn is null or full.
int vl_defer(vl_tree *t, vl_draw_fn fn, int flags);
bool vl_open(vl_tree *t, int node);
void vl_end(vl_tree *t);
int vl_depth_of(const vl_tree *t, int node);
int vl_find(const vl_tree *t, uint64_t key);
int vl_root_of(const vl_tree *t, int node);
bool vl_above(const vl_tree *t, int i, int j);
bool vl_covers(const vl_node *n, float x, float y);
int vl_top_at(const vl_tree *t, float x, float y);
// Whether the current layer may take the pointer at the point.
bool vl_allows(const vl_tree *prev, const vl_tree *cur, float x, float y);
bool vl_under_modal(const vl_tree *prev, const vl_tree *cur);
