// A nets record for a test: made empty, handed to a loop with nets_attach(loop, x.rec) and given
// back with nets_attach(loop, nullptr) before it goes; reads as the net_state it holds. evening()
// makes it the folder's usual net: W1AW is member 3 of net EVENING, run by K7NC (1), with N0BBB
// as 2 unless asked without.
#pragma once

#include <cstring>

#include "daemon/nets/net_state.h"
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
    void evening(bool with_n0bbb = true) const {
        net_state *ns = get();
        net_state_init(ns);
        net_name_pack("EVENING", &ns->net_packed);
        std::strcpy(ns->net_name, "EVENING");
        std::strcpy(ns->nc_callsign, "K7NC");
        net_roster_put(ns, "K7NC", 1, 0);
        if (with_n0bbb) net_roster_put(ns, "N0BBB", 2, 0);
        net_roster_put(ns, "W1AW", 3, 0);
        ns->own_number = 3;
    }
};
