// The loop's part of the timer tick, the protocol engine's clock: about every 100 ms the MAC's
// tick handler runs the once-a-second housekeeping, the per-tick sweeps of the loop's parts and
// the beacons through the functions below; el_cpu_report writes the
// receive side's CPU report. Loop thread.
#pragma once
#include <cstdint>

struct event_loop;

// The loop's parts of one tick at now_ms, run in this order by the MAC's tick
// (daemon/mac/mac_entry.h), which runs the distress channel's tick, the emergency receive hold's
// and the chain-listen sweeps (daemon/air) between the first two, the lane chains' idle step after
// the sweeps and the calibration runs and the nets after the beacons. First the late-tick check
// and the once-a-second housekeeping: true when the once-a-second part ran. Then the sweeps: the
// attention file and the receive wall's orphan check. The MAC then runs the own exchange's orphan
// check (daemon/air), ends a reply wait that ran out, runs the inhibit's sweep and its own.
bool el_tick_second(event_loop *loop, uint64_t now_ms);
void el_tick_sweeps(event_loop *loop, uint64_t now_ms);
// The mail gateway (told when the next presence beacon is due, 0: none), the cluster gateway and
// the relay's backhaul.
void el_tick_gateways(event_loop *loop, uint64_t now_ms, uint64_t next_beacon_ms);
// Writes one "rx_cpu_report" and schedules the next one 60 s later.
void el_cpu_report(event_loop *loop, const char *why, uint64_t now_ms);
// True when the configured rig file declares the FM class slow_hear and FZevra is active.
bool el_fm_rig_class_refresh(event_loop *loop);
// The VOX leader derived from the rig's key tier, when "vox_from_rig" is set ("keying_from_rig").
void el_rig_derive_tick(event_loop *loop);
// The interface that keys the radio from the audio the station sends (the daemon looks it up
// while the radio is keyed by neither CAT nor a line; name empty or null when none does): its
// lead-in and hang go to the transmitter. When keying from audio turns on or off, logs
// "keying_audio_interface" and, turning on, notifies "key_audio". Loop thread.
void el_key_audio_note(event_loop *loop, const char *name, int32_t lead_in_ms, int32_t hang_ms,
                       const char *confidence);
