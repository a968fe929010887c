// What the station's net holds that parts below it read instead of asking it: a roll call of the
// net holds the channel until its end (while the station is a member, or it left with the roll
// under way). The nets (daemon/nets) are its one writer: they set it where the roll's hold or the
// station's place in the net changes; the beacons, the voluntary transmissions behind them, the
// parked retries and the mail notices read it. Kept in the air record; loop thread only.
#pragma once

#include <cstdint>

struct event_loop;

struct air_net_holds {
    uint64_t roll_until_ms;  // monotonic ms; 0: no roll call holds the channel
};

// Sets the roll call's hold to last until until_ms (0 ends it); the nets only. Nothing without a loop.
void air_set_net_roll_hold(event_loop *loop, uint64_t until_ms);
// A roll call of the station's net holds the channel at now_ms; false without a loop or a net.
bool air_net_roll_hold(event_loop *loop, uint64_t now_ms);
// When the roll call's hold ends (monotonic ms; 0: none, or no loop).
uint64_t air_net_roll_hold_end(event_loop *loop);
