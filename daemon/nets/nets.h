// The nets part of the daemon: the net record (loop thread) and its published copy, which other
// threads (the control server's "get_net") read whole under the part's lock. Made and released
// by the daemon's nets row, which hands it to the loop (nets_attach); the nets' functions take it.
#pragma once

#include <mutex>

#include "daemon/nets/net_state.h"
#include "daemon/nets/net_view.h"

// The seat's summary read by commands and published on the "net" stream.
struct net_status {
    char nc_callsign[16];
    uint8_t seated;
    uint16_t term;
    uint8_t cycle_seq;
    uint32_t cycle_s;  // 0: no net control known and not seated
    uint32_t live;         // stations net control's last heartbeat counts as heard, itself included
    uint32_t roster_size;  // roster rows not marked left, the own included
    uint64_t anchor_wall_s;
};

struct event_loop;

struct nets {
    event_loop *loop = nullptr;  // the loop that keeps the record (nets_attach); null: none
    net_state state;
    bool listen_only = false;  // the relay policy as last published
    std::mutex published_lock;
    net_named_view published;
    net_status published_status{};
};

// A record with an empty net; null when memory ran out.
nets *nets_create();
// Frees the record (given back by the loop first: nets_attach(loop, nullptr)).
void nets_destroy(nets *n);
// The loop keeps n as its nets' record (main thread, before the run; or a test); null lets go of
// the one it keeps, which stays its owner's. Attaching the kept record again changes nothing;
// another is refused (logged "loop_record_taken") while the loop keeps one.
void nets_attach(event_loop *loop, nets *n);
// The record the loop keeps; null when none (the station runs no nets).
nets *nets_of(event_loop *loop);
// The record's net, and the loop that keeps it; null without a record (or, for the loop, one
// detached).
net_state *nets_state(nets *n);
event_loop *nets_loop(const nets *n);
// Leaves the net's holds where the parts below read them (daemon/air/net_holds.h): the roll call's
// hold, while the station is a member or left with the roll under way. Called wherever the roll's
// hold or the station's number changes, and by the nets' tick. Loop thread; nothing detached.
void nets_publish_holds(nets *n);
// Refreshes the published view from the record (loop thread).
void nets_publish(nets *n);
// A copy of the published view (any thread).
void nets_published_view(nets *n, net_named_view *out);
// The seat's summary as last published (loop thread) and a copy of it (any thread).
void nets_publish_status(nets *n, const net_status *st);
void nets_published_status(nets *n, net_status *out);
