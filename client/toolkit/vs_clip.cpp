#include "client/toolkit/vs_clip.h"

#include <cstdio>

#include "client/rl/vcr.h"
#include "client/toolkit/vcache.h"
#include "client/toolkit/vs_style.h"

namespace {

const vs_clip_ops *g_ops = nullptr;

void apply() {
    Rectangle r;
    if (!g_ops || !g_ops->effective(&r)) {
        vcr_EndScissorMode();
        return;
    }
    const float k = vs_window_scale();
    vcr_BeginScissorMode(static_cast<int>(r.x * k), static_cast<int>(r.y * k), static_cast<int>(r.width * k),
                         static_cast<int>(r.height * k));
}

}  // namespace

bool vs_clip_lend(const vs_clip_ops *ops) {
    if (ops && g_ops && ops != g_ops) {
        std::fprintf(stderr, "[vstyle] a second clip stack was offered while one is in use; kept the first.\n");
        return false;
    }
    g_ops = ops;
    return true;
}

void vs_scissor_begin(Rectangle r) {
    if (g_ops) g_ops->push(r);
    apply();
}

void vs_scissor_end() {
    if (g_ops) g_ops->pop();
    apply();
}

void vs_scissor_suspend() {
    vcache_unconfined();
    if (g_ops) g_ops->suspend();
    apply();
}

void vs_scissor_resume() {
    if (g_ops) g_ops->resume();
    apply();
}

void vs_scissor_reapply() { apply(); }
