// The rules the operator's tune, key test, rig-tuner run and self test share: which condition
// refuses a start (first in a fixed order), how a busy outbox is held back for a tune, the state
// machine that carries one run from waiting for a clear channel to its end, the end reasons with
// their texts, and when to read the radio's meters while the tone is on the air. Pure functions
// without input or output; the event loop gathers the conditions and carries out the results.
#pragma once

#include <cstdint>

enum tune_refusal_reason : int32_t {
    TUNE_REFUSAL_NONE = 0,
    TUNE_REFUSAL_EMERGENCY_OURS = 1,
    TUNE_REFUSAL_EMERGENCY_HEARD = 2,
    TUNE_REFUSAL_NO_KEYING = 3,
    TUNE_REFUSAL_VOX_KEYING = 4,
    TUNE_REFUSAL_KEYING_LOST = 5,
    TUNE_REFUSAL_PTT_STUCK = 6,
    TUNE_REFUSAL_TX_NOT_OURS = 7,
    TUNE_REFUSAL_KEY_MARK = 8,
    TUNE_REFUSAL_NO_AUDIO = 9,
    TUNE_REFUSAL_TX_INHIBIT = 10,
    TUNE_REFUSAL_LISTEN_ONLY = 11,
    TUNE_REFUSAL_NET_CYCLE = 12,
    TUNE_REFUSAL_OUTBOX_BUSY = 13,
    TUNE_REFUSAL_CALLSIGN = 14,
    TUNE_REFUSAL_NO_RADIO = 15,
};

enum tune_hold : int32_t {
    TUNE_HOLD_NONE = 0,
    TUNE_HOLD_HOLDING = 1,    // a tune was accepted while the station was sending: its traffic waits
    TUNE_HOLD_INHIBITED = 2,  // that tune aired and put the station on transmit inhibit
};

// The conditions of a start, one byte each.
struct tune_cond {
    uint8_t emergency_ours = 0;
    uint8_t emergency_heard = 0;
    uint8_t vox_keying = 0;
    uint8_t no_keying = 0;
    uint8_t keying_lost = 0;
    uint8_t ptt_stuck = 0;    // the radio still transmits after the station's unkey
    uint8_t tx_not_ours = 0;  // the radio transmits and the station did not key it
    uint8_t no_key_mark = 0;  // the station cannot record on the disk that it keys the radio
    uint8_t no_audio = 0;
    uint8_t tx_inhibited = 0;
    uint8_t listen_only = 0;
    uint8_t net_cycle = 0;
    uint8_t outbox_sending = 0;
    int32_t hold = 0;
    uint8_t callsign_valid = 0;
    uint8_t radio_running = 0;
};

enum tune_sm_state : int32_t { TUNE_OFF = 0, TUNE_WAITING = 1, TUNE_SUBMITTED = 2 };

enum tune_end_reason : int32_t {
    TUNE_END_NONE = 0,
    TUNE_END_FINISHED = 1,
    TUNE_END_STOPPED = 2,
    TUNE_END_EMERGENCY = 3,
    TUNE_END_REFUSED = 4,
    TUNE_END_NOT_AIRED = 5,
    TUNE_END_CUT_SHORT = 6,
};

struct tune_sm {
    int32_t state = 0;
    uint32_t secs = 0;
    uint8_t on_air = 0;
    uint8_t ending = 0;  // a stop was asked; the run waits for it to finish
    int32_t pending_end = 0;
    uint8_t withdraw_asked = 0;
    int32_t end_reason = 0;
    int32_t end_refusal = 0;
};

enum tune_sm_event_kind : int32_t {
    TUNE_EV_START = 0,
    TUNE_EV_STOP = 1,
    TUNE_EV_EMERGENCY = 2,
    TUNE_EV_TICK = 3,
    TUNE_EV_SUBMIT_FAILED = 4,
};

struct tune_sm_event {
    int32_t kind = 0;
    int32_t secs = 0;     // start only
    int32_t refusal = 0;  // at a start or a tick
    uint8_t free = 0;     // a clear channel was found now
    uint8_t airing = 0;   // on the air now
    uint8_t done = 0;     // the transmitter or rig thread has finished with the request
    uint8_t behind = 0;   // a later request was submitted after this one
    uint8_t not_aired = 0;  // a finished request that did not air ends the run
    // The request ended before its end: 1 after part of it aired, 2 with nothing of it aired.
    uint8_t cut = 0;
};

enum tune_step_result : int32_t {
    TUNE_DO_NOTHING = 0,
    TUNE_DO_SUBMIT = 1,
    TUNE_DO_STOP = 2,
    TUNE_DO_WITHDRAW = 3,
};

enum tune_meter_mode_kind : int32_t { TUNE_METER_NONE = 0, TUNE_METER_READS = 1, TUNE_METER_QUIET = 2 };

// The first condition that refuses a start; TUNE_REFUSAL_NO_RADIO without a record.
int32_t tune_refusal(const tune_cond *cond);
const char *tune_refusal_text(int32_t reason);
const char *tune_refusal_name(int32_t reason);
// The reasons that also end a run already on the air.
bool tune_refusal_cuts_air(int32_t reason);
// A press of Tune: the hold after it, and the refusal in *reason. A busy outbox is held instead
// of refusing when allow_hold is set and nothing else stands in the way.
int32_t tune_hold_on_press(const tune_cond *cond, bool allow_hold, int32_t *reason);
int32_t tune_hold_on_keyed(int32_t hold);
int32_t tune_hold_on_end(int32_t hold, bool aired);
const char *tune_hold_name(int32_t hold);
// 1 to 30 s as asked, more gives 30, 0 or less gives 20.
uint32_t tune_clamp_s(int32_t secs);

void tune_sm_init(tune_sm *sm);
int32_t tune_sm_step(tune_sm *sm, const tune_sm_event *ev);
const char *tune_state_name(const tune_sm *sm);
const char *tune_end_name(int32_t reason);
const char *tune_end_text(const tune_sm *sm);

int32_t tune_meter_mode(bool has_alc, bool has_po, int32_t key_check_ms);
const char *tune_meter_mode_name(int32_t mode);
int32_t tune_meter_gap_ms(int32_t ms);
int32_t tune_meter_ack_wait_ms(int32_t poll_ms);
bool tune_meter_read_due(int32_t mode, bool tone_on_air, bool ending, bool read_outstanding, int64_t since_last_ms,
                         int32_t poll_ms);
