// A nets record for a test: made empty, handed to a loop with nets_attach(loop, x.rec) and given
// back with nets_attach(loop, nullptr) before it goes; reads as the net_state it holds.
#pragma once

#include "daemon/nets/nets.h"

struct TestNets {
    nets *rec = nets_create();
    TestNets() = default;
    TestNets(const TestNets &) = delete;
    TestNets &operator=(const TestNets &) = delete;
    ~TestNets() { nets_destroy(rec); }
    net_state *get() const { return &rec->state; }
    net_state *operator->() const { return get(); }
    net_state &operator*() const { return *get(); }
};
