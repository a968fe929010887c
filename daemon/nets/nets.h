// The nets part of the daemon: the net record (loop thread) and its published copy, which other
// threads (the control server's "get_net") read whole under the part's lock. Made and released
// by the daemon's nets row.
#pragma once

#include <mutex>

#include "daemon/nets/net_state.h"
#include "daemon/nets/net_view.h"

struct nets {
    net_state state;
    bool listen_only = false;  // the relay policy as last published
    std::mutex published_lock;
    net_named_view published;
};

// A record with an empty net; null when memory ran out.
nets *nets_create();
void nets_destroy(nets *n);
// Refreshes the published view from the record (loop thread).
void nets_publish(nets *n);
// A copy of the published view (any thread).
void nets_published_view(nets *n, net_named_view *out);
