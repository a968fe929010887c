// A real receiver lent to a test's loop, so the channel sense reads its detector and squelch;
// taken back and freed when the holder goes.
#pragma once
#include "daemon/loop/event_loop.h"
#include "daemon/receiver/receiver.h"
#include "daemon/receiver/receiver_internal.h"

struct LoopReceiver {
    event_loop *loop = nullptr;
    receiver *rx = nullptr;
    // Null rx when the receiver could not be made (the test asserts on it).
    explicit LoopReceiver(event_loop *l) : loop(l) {
        receiver_config c{};
        c.sample_rate = 12000.0f;
        rx = receiver_create(&c);
        if (rx) event_loop_set_receiver(loop, rx);
    }
    ~LoopReceiver() {
        if (!rx) return;
        event_loop_set_receiver(loop, nullptr);
        receiver_destroy(rx);
    }
    LoopReceiver(const LoopReceiver &) = delete;
    LoopReceiver &operator=(const LoopReceiver &) = delete;
};
