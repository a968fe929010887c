// What the distress channel holds that parts below it read instead of asking it: another station's
// emergency is open here (heard, not acknowledged by this station, not cleared), which the
// calibration runs read; and the station is busy relaying or acknowledging another station's
// emergency (a relay of its own on the air, or one due), which the nets read. The channel
// (daemon/emergency) is their one writer and sets them after each of its events and on its tick.
// Kept in the air record; loop thread only.
#pragma once

struct event_loop;

struct air_distress_holds {
    bool heard_open;
    bool own_relay_busy;
};

// Sets the hold (the distress channel only); nothing without a loop.
void air_distress_set_heard_open(event_loop *loop, bool open);
// Another station's emergency is open here; false without a loop or before the channel said so.
bool air_distress_heard_open(event_loop *loop);
// Sets the relay-busy hold (the distress channel only); nothing without a loop.
void air_distress_set_own_relay_busy(event_loop *loop, bool busy);
// Busy relaying or acknowledging another station's emergency; false without a loop or the channel.
bool air_distress_own_relay_busy(event_loop *loop);
