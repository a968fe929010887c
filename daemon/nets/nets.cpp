// The nets part's record and its published view.
#include "daemon/nets/nets.h"

#include <new>

#include "common/platform.h"
#include "daemon/air/net_holds.h"
#include "daemon/loop/event_loop.h"

nets *nets_create() {
    nets *n = new (std::nothrow) nets();
    if (!n) return nullptr;
    net_state_init(&n->state);
    // Fills the published copy at once, so a reader that comes before the first nets_publish gets
    // the empty net's view. No lock is needed while nobody else has the record.
    net_view_fill(&n->state, false, 0, &n->published);
    return n;
}

void nets_destroy(nets *n) { delete n; }

void nets_attach(event_loop *loop, nets *n) {
    if (!loop) return;
    if (!n) {
        if (nets *kept = nets_of(loop)) {
            event_loop_release_record(loop, EL_RECORD_NETS, kept);
            kept->loop = nullptr;
            // Clears the hold left with the parts below; with no record attached,
            // nets_publish_holds would no longer update it.
            air_set_net_roll_hold(loop, 0);
        }
        return;
    }
    // The loop pointer is set only once the loop has accepted the record, and before the holds go
    // out, since nets_publish_holds does nothing without it.
    if (nets_of(loop) != n && event_loop_keep_record(loop, EL_RECORD_NETS, n, nullptr)) {
        n->loop = loop;
        nets_publish_holds(n);
    }
}

nets *nets_of(event_loop *loop) { return static_cast<nets *>(event_loop_record(loop, EL_RECORD_NETS)); }

net_state *nets_state(nets *n) { return n ? &n->state : nullptr; }

event_loop *nets_loop(const nets *n) { return n ? n->loop : nullptr; }

void nets_publish_holds(nets *n) {
    if (!n || !n->loop) return;
    const net_state &ns = n->state;
    // Hands down the deadline, not a verdict, so the reader compares it with its own clock; 0
    // means no hold.
    air_set_net_roll_hold(n->loop, ns.own_number != 0 || ns.roll_hold_left ? ns.roll_hold_until : 0);
}

void nets_publish(nets *n) {
    if (!n) return;
    // Built outside the lock, which then covers just the copy and keeps readers waiting briefly.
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
