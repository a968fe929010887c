/*
 * Every change to the one clip stack ends in apply, except vs_scissor_reset, which empties the
 * stack and leaves the scissor as it was until the next apply.
 */
#include "client/toolkit/vs_clip.h"

#include "client/rl/vcr.h"
#include "client/toolkit/clip_stack.h"
#include "client/toolkit/vcache.h"
#include "client/toolkit/vs_style.h"

namespace {

clip_stack g_clip = {};

void apply() {
    Rectangle r;
    if (!vc_effective(&g_clip, &r)) {
        vcr_EndScissorMode();
        return;
    }
    // The stack stays in toolkit units; position and size are scaled here, each truncated on its
    // own.
    const float k = vs_window_scale();
    vcr_BeginScissorMode(static_cast<int>(r.x * k), static_cast<int>(r.y * k), static_cast<int>(r.width * k),
                         static_cast<int>(r.height * k));
}

}  // namespace

void vs_scissor_reset() { vc_reset(&g_clip); }

void vs_scissor_begin(Rectangle r) {
    vc_push(&g_clip, r);
    apply();
}

void vs_scissor_end() {
    vc_pop(&g_clip);
    apply();
}

void vs_scissor_suspend() {
    vcache_unconfined();
    vc_suspend(&g_clip);
    apply();
}

void vs_scissor_resume() {
    vc_resume(&g_clip);
    apply();
}

void vs_scissor_reapply() { apply(); }
