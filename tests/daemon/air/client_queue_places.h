// The places of a loop's client send queue, for tests that make the real queue refuse a send or
// read how many sends it took. Test thread only.
#pragma once

#include <cstddef>
#include <vector>

#include "daemon/air/client_send_queue.h"
#include "daemon/loop/event_loop.h"
#include "daemon/air/send_submit.h"

// Holds every free place of the loop's client send queue until it goes, so the queue refuses.
struct ClientQueueFull {
    client_send_queue *q;
    std::vector<send_request *> held;
    explicit ClientQueueFull(event_loop *loop) : q(air_client_send_queue(loop)) {
        while (held.size() < SEND_QUEUE_CAP) {
            send_request *r = send_request_create("X1XXX", 0, nullptr, 0);
            if (!r || !csq_reserve(q, r, SEND_QUEUE_CAP)) {
                send_request_free(r);
                break;
            }
            held.push_back(r);
        }
    }
    ~ClientQueueFull() {
        for (send_request *r : held) {
            csq_release(q, r);
            send_request_free(r);
        }
    }
    ClientQueueFull(const ClientQueueFull &) = delete;
    ClientQueueFull &operator=(const ClientQueueFull &) = delete;
};

// The places in use (reserved or queued).
inline size_t client_queue_used(event_loop *loop) { return SEND_QUEUE_CAP - ClientQueueFull(loop).held.size(); }
