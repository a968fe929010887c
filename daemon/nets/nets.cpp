// The nets part's record and its published view.
#include "daemon/nets/nets.h"

#include <new>

#include "common/platform.h"

nets *nets_create() {
    nets *n = new (std::nothrow) nets();
    if (!n) return nullptr;
    net_state_init(&n->state);
    net_view_fill(&n->state, false, 0, &n->published);
    return n;
}

void nets_destroy(nets *n) { delete n; }

void nets_publish(nets *n) {
    if (!n) return;
    net_named_view fresh;
    net_view_fill(&n->state, n->listen_only, platform_time_ms(), &fresh);
    std::lock_guard<std::mutex> hold(n->published_lock);
    n->published = fresh;
}

void nets_published_view(nets *n, net_named_view *out) {
    if (!n || !out) return;
    std::lock_guard<std::mutex> hold(n->published_lock);
    *out = n->published;
}

void nets_publish_status(nets *n, const net_status *st) {
    if (!n || !st) return;
    std::lock_guard<std::mutex> hold(n->published_lock);
    n->published_status = *st;
}

void nets_published_status(nets *n, net_status *out) {
    if (!n || !out) return;
    std::lock_guard<std::mutex> hold(n->published_lock);
    *out = n->published_status;
}
