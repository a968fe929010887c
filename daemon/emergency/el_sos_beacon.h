// The station's own distress call: armed with a built burst (loop message 27), repeated pass
// after pass on the distress channel until it is stopped (message 28), superseded or
// acknowledged; every choice goes through the SOS table. HF passes repeat every
// ZEVRA_SOS_REPEAT_MIN_MS + U[0, 15 s] (at least 15 s + U[0, 15 s] after any own burst);
// FZevra passes go in bursts of eight. No pass goes while the sound device is gone or
// transmitting is inhibited. A real call abandons the net's running roll call, as a heard one
// does. The tick and completion callbacks run the own all clear's step first. The call survives a
// restart through "emerg_beacon". An HF pass that falls due while a distress burst is being heard
// (as the acknowledgement of this very call) waits for that burst's last frame to be taken, and
// one that falls due while a distress frame is being decoded waits for that decode.
// Posting functions and sos_beacon_view_of: any thread;
// everything else on the event-loop thread.
#pragma once
#include <cstddef>
#include <cstdint>

#include "daemon/emergency/el_fm_gate.h"

struct event_loop;
struct loop_message;
struct station_manager;

// Payload of LOOP_MSG_EMERGENCY_ARM (heap; the handler frees it).
struct sos_arm_request {
    uint8_t seq;
    uint16_t crc16;
    uint8_t count;
    uint8_t frames[165];
    uint64_t started_ms;  // 0 for a new call; the first start of a call brought back after a restart
};

struct sos_beacon {
    bool armed;
    uint8_t call_kind, seq;
    uint16_t crc16;
    uint8_t count;
    uint8_t frames[165];
    uint64_t started_ms;
    uint64_t next_due_ms;
    bool busy_seen;
    uint32_t passes;
    uint64_t pass_tx_seq;
    bool held, hold_no_audio, hold_inhibited;
    bool deposit_done;
    bool fm_active;
    uint32_t fm_burst, fm_pass;
    uint64_t fm_start_ms, fm_next_ms;
    bool fm_pass_pending, fm_one_burst;
    fm_gate_hold fm_gate;
    uint8_t last_tick_row;
    bool resumed;
    bool rx_wait_told;  // "sos_beacon_waits_for_rx" logged for the distress burst heard now
    uint64_t rx_wait_decode_until_ms;  // after that burst, the wait for its last frame ends here
    bool rx_burst_open;                // a distress burst heard has frames still to come
    uint8_t rx_burst_seq;              // that burst's seq
};

// The own call as the loop last published it (on arming, stopping and every tick), for the
// status commands on other threads.
struct sos_beacon_view {
    bool armed = false;
    uint8_t call_kind = 0, seq = 0;
    uint16_t crc16 = 0;
    uint32_t passes = 0;
    uint64_t next_due_ms = 0;  // monotonic time of the next pass
};

struct own_incident {
    bool known;
    uint8_t seq;
    uint16_t crc16;
    uint8_t call_kind;
};

// Stop reasons.
enum sos_stop_reason : uint8_t { SOS_STOP_CANCELED = 0, SOS_STOP_SUPERSEDED = 1, SOS_STOP_ACKNOWLEDGED = 2 };

// 0 posted, -1 no loop, count outside 1..15, no frames, no memory or a refused post.
int sos_beacon_arm(event_loop *loop, uint8_t seq, uint16_t crc16, const uint8_t *frames, int count,
                   uint64_t started_ms);
int sos_beacon_cancel(event_loop *loop);

void handle_emergency_arm(event_loop *loop, loop_message *msg, void *user);
void handle_emergency_dearm(event_loop *loop, loop_message *msg, void *user);
void sos_beacon_dearm(event_loop *loop, uint8_t reason, const char *text);
void sos_beacon_tick(event_loop *loop, uint64_t now_ms);
// A draw U[0, n] from the loop's xorshift32 state (the spacing of distress passes).
uint32_t sos_draw(event_loop *loop, uint32_t n);
void sos_beacon_note_tx_complete(event_loop *loop, uint64_t now_ms);
// A distress frame heard, frame index of count of the burst seq (HF; loop thread): a pass held
// for that burst waits until its last frame is taken.
void sos_beacon_note_heard_frame(event_loop *loop, uint8_t seq, uint8_t index, uint8_t count);
// True when the refused request was the last pass of the call (kept: retried at retry_ms).
bool emerg_sos_own_refused(event_loop *loop, uint64_t tx_seq, uint64_t retry_ms);
void sos_beacon_restore_last_own_incident(event_loop *loop, uint8_t seq, uint16_t crc16, uint8_t call_kind);
bool sos_beacon_real_armed(event_loop *loop);
bool sos_beacon_is_armed(event_loop *loop);
// Any thread: a copy of the published own call; not armed without a loop or distress channel.
sos_beacon_view sos_beacon_view_of(event_loop *loop);
// Writes "emerg_beacon"; false for a null manager or frames or a count outside 1..15.
bool emergency_beacon_record_save(station_manager *sm, uint8_t seq, uint16_t crc16, const uint8_t *frames, int count,
                                  uint8_t call_kind, uint64_t started_ms);
// The repeat and age step of the environment (read once; a bad value keeps the default).
uint64_t sos_repeat_min_ms();
// Where the HF schedule puts the next pass of a call of frames frames (1..15) repeating at
// repeat_min_ms: its start from the end of the pass before, at least *lo_ms and at most *hi_ms
// (the repeat from the pass's start, or the pause after an own burst, whichever is later).
void sos_repeat_gap_ms(uint32_t frames, uint64_t repeat_min_ms, uint32_t *lo_ms, uint32_t *hi_ms);
uint64_t sos_age_step_ms();
