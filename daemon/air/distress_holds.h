// What the distress channel holds that parts below it read instead of asking it: another station's
// emergency is open here (heard, not acknowledged by this station, not cleared). The channel
// (daemon/emergency) is its one writer and sets it after each of its events; the calibration runs
// read it. Kept in the air record; loop thread only.
#pragma once

struct event_loop;

struct air_distress_holds {
    bool heard_open;
};

// Sets the hold (the distress channel only); nothing without a loop.
void air_distress_set_heard_open(event_loop *loop, bool open);
// Another station's emergency is open here; false without a loop or before the channel said so.
bool air_distress_heard_open(event_loop *loop);
