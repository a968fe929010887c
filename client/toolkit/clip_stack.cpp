/*
 * Stores each pushed rectangle already cut to the one below, so the top entry alone is the clip in
 * force and a pop needs no new calculation. Suspend copies the stack aside and leaves an empty one
 * for pushes in between; resume overwrites whatever those left.
 */
#include "client/toolkit/clip_stack.h"

#include <algorithm>
#include <cstring>


void vc_reset(clip_stack *s) { std::memset(s, 0, sizeof *s); }

void vc_push(clip_stack *s, Rectangle r) {
    if (s->depth >= VC_DEPTH) {
        s->over++;
        return;
    }
    if (s->depth > 0) {
        const Rectangle &top = s->rects[s->depth - 1];
        const float left = std::max(r.x, top.x), up = std::max(r.y, top.y);
        const float right = std::min(r.x + r.width, top.x + top.width);
        const float down = std::min(r.y + r.height, top.y + top.height);
        // x 0 to 100 cut with 80 to 150 gives x 80 and width 20; without overlap the width is 0,
        // not negative.
        r = Rectangle{left, up, right > left ? right - left : 0.0f, down > up ? down - up : 0.0f};
    }
    s->rects[s->depth++] = r;
}

int vc_pop(clip_stack *s) {
    // Pushes beyond the limit came last, so they are popped first: after 18 pushes the first two
    // pops still return 16.
    if (s->over > 0)
        s->over--;
    else if (s->depth > 0)
        s->depth--;
    return s->depth;
}

bool vc_effective(const clip_stack *s, Rectangle *out) {
    if (s->depth <= 0) return false;
    if (out) *out = s->rects[s->depth - 1];
    return true;
}

void vc_suspend(clip_stack *s) {
    if (s->suspended) return;
    std::memcpy(s->saved, s->rects, sizeof s->rects);
    s->saved_depth = s->depth;
    s->saved_over = s->over;
    s->depth = 0;
    s->over = 0;
    s->suspended = true;
}

void vc_resume(clip_stack *s) {
    if (!s->suspended) return;
    std::memcpy(s->rects, s->saved, sizeof s->rects);
    s->depth = s->saved_depth;
    s->over = s->saved_over;
    s->saved_depth = 0;
    s->saved_over = 0;
    s->suspended = false;
}
