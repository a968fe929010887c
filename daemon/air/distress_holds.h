// What the distress channel holds that parts below it read instead of asking it: another station's
// emergency is open here (heard, not acknowledged by this station, not cleared), the station's own
// distress call is armed, the station's own all clear is still being sent, and the station is busy
// relaying or acknowledging another station's emergency (a relay of its own on the air, or one due).
// The channel (daemon/emergency) is their one writer: it sets the own call's and the all clear's
// holds where their state changes and all of them after each of its events and on its tick; the
// beacons, the presence token, the send gate, the mail slots, the nets and the calibration runs
// read them. Kept in the air record; loop thread only.
#pragma once
#include <cstdint>

struct event_loop;

// One distress frame with its sync on the air.
constexpr uint64_t AIR_DISTRESS_FRAME_MS = 10880;

struct air_distress_holds {
    bool heard_open;
    bool own_relay_busy;
    bool sos_armed;
    bool all_clear_hold;
};

// Set the holds (the distress channel only); nothing without a loop.
void air_distress_set_heard_open(event_loop *loop, bool open);
void air_distress_set_sos_armed(event_loop *loop, bool armed);
void air_distress_set_all_clear_hold(event_loop *loop, bool sending);
// Another station's emergency is open here; false without a loop or before the channel said so.
bool air_distress_heard_open(event_loop *loop);
// Sets the relay-busy hold (the distress channel only); nothing without a loop.
void air_distress_set_own_relay_busy(event_loop *loop, bool busy);
// Busy relaying or acknowledging another station's emergency; false without a loop or the channel.
bool air_distress_own_relay_busy(event_loop *loop);
// The own distress call is armed; false without a loop or the distress channel.
bool air_distress_sos_armed(event_loop *loop);
// The station's own all clear is still being sent; false without a loop or the distress channel.
bool air_distress_all_clear_hold(event_loop *loop);
