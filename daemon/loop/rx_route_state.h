// The receive side's part of the event loop's record: the frame-chain binding of each announce
// lane, the peer and traffic times, the own-callsign alarm, the tables the loop asks and the timer
// tick's counters. Embedded in event_loop (event_loop_state.h); loop thread only.
#pragma once
#include <atomic>
#include <cstdint>

#include "daemon/frames/geo_address.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/loop/mac_word.h"
#include "daemon/rules/mac_input.h"

constexpr int EL_CHAIN_LANES = 4;           // ANNOUNCE_0..2 and BULK_ANN
constexpr int EL_CTS_FIELDS_LEN = 14;       // the CTS details a binding carries to its followers

// The details of a heard CTS that the frames after it are read against.
struct el_cts_fields {
    uint16_t named_crc;  // CRC-16 of the packed callsign of the station granted
    uint8_t frames;
    uint8_t unit;
    uint8_t heard;
    uint8_t ceiling;
    uint8_t present;
};

// A frame the chain dropped for want of its sender (no binding, or off the bound station's grid),
// kept a few seconds in case its own presence, decoded late beside it, comes after it.
struct el_lane_held {
    bool used;
    uint8_t frame[11];
    mac_lane_result lane_result;
    int32_t rx_lane;
    float freq_hz, conf, snr_db;
    uint64_t sync_abs, end_abs;
    uint64_t heard_ms;
};

// One announce lane's frame chain: the station the lane's current chain belongs to.
struct el_lane_chain {
    uint32_t chain_state;  // frame_chain_state
    uint8_t bound[6];      // packed callsign of the bound station
    uint64_t chain_ms;     // last frame attributed to the chain
    uint64_t grid_anchor;  // sync of the frame that anchored the grid
    bool has_grid;
    bool cts_bound;
    el_cts_fields cts;
    uint32_t run;  // frames attributed since the anchor was set
    uint64_t undecoded_log_ms;
    uint32_t undecoded_skipped;
    el_lane_held held;
};

struct el_own_cs_alarm {
    int64_t count;         // hearings of the own callsign by presence or net
    uint64_t last_alarm_ms;  // 0: never
};

struct el_tick_state {
    uint64_t last_tick_ms;  // 0 before the first tick
    uint64_t late_ticks;
    uint64_t last_second_ms;
    uint32_t second_runs;  // once-a-second runs modulo 3
    uint64_t next_cpu_report_ms;
    uint64_t cpu_raw_ms;
    uint64_t cpu_us;
    bool cpu_reported;
    char rig_ini[161];   // rig file name last seen
    bool rig_ini_seen;
    bool fm_slow_hear, fm_squelch_ungated, slow_hear_in_force, fm_ofdm_capable;
    bool keyed_from_audio;
    bool keying_lost;  // the rig thread has lost the means to key
};

struct el_rx_route {
    el_lane_chain lanes[EL_CHAIN_LANES];
    uint64_t last_peer_frame_ms;
    uint64_t last_traffic_frame_ms;
    el_own_cs_alarm own_cs_alarm;
    el_mac_route_fn mac_route = nullptr;  // the MAC's door; null: no MAC
    el_chain_step_fn chain_step = nullptr;  // the lane frame-chain table the MAC set; null: the own
    std::atomic<bool> operator_present{false};  // set by the MAC
    mac_input forced_relay{};  // a client's relay request made ready for the MAC
    bool forced_relay_ready = false;
    bool relay_answers = false;  // the relay engine answers relay requests: written by the relay engine
    bool relay_handoff = false;  // a hand-off of ours is under way: written by the relay engine
    el_tick_state tick;
    bool sessions_open = false;  // a receive session is open: written by the receive sessions
    int32_t exchange_lane;  // announce lane index + 1 of the own exchange; 0: none
    bool exchange_ask_named;
    // The geo area heard last, given to the next broadcast delivered before it lapses.
    geo_address geocast_area;
    bool geocast_bound;
    uint64_t geocast_until_ms;
};

struct event_loop;
// The loop's receive-side record (loop thread); null without a loop.
el_rx_route *el_rx_route_of(event_loop *loop);
const el_rx_route *el_rx_route_of(const event_loop *loop);
