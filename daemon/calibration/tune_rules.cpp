/*
 * Decides what a run may do without touching the radio, the clock or the loop. A caller fills a
 * tune_cond, gets the first refusal in table order from tune_refusal, and passes it with the other
 * facts of the moment as a tune_sm_event to tune_sm_step. That function updates the tune_sm and
 * returns the one action the caller must carry out; the outcome comes back as a later event. The
 * hold is a separate value kept beside the state machine, and the name and text functions turn the
 * codes into constant strings.
 */
#include "daemon/calibration/tune_rules.h"

#include <algorithm>
#include <iterator>

namespace {

struct refusal_row {
    int32_t reason;
    const char *name;
    const char *text;
    uint8_t tune_cond::*flag;  // null: tested apart (the hold and the radio rows)
};

// In the order the conditions are tested; a row's place is its reason minus one.
constexpr refusal_row k_refusals[] = {
    {.reason = TUNE_REFUSAL_EMERGENCY_OURS, .name = "emergency_ours", .text = "this station's emergency is open",
     .flag = &tune_cond::emergency_ours},
    {.reason = TUNE_REFUSAL_EMERGENCY_HEARD, .name = "emergency_heard",
     .text = "an emergency was heard and is not acknowledged", .flag = &tune_cond::emergency_heard},
    {.reason = TUNE_REFUSAL_NO_KEYING, .name = "no_keying",
     .text = "nothing keys the radio yet: set up its keying (CAT control or a keying line) in Settings > Radio",
     .flag = &tune_cond::no_keying},
    {.reason = TUNE_REFUSAL_VOX_KEYING, .name = "vox_keying",
     .text = "VOX keying is not supported on HF: set up CAT control or a keying line in Settings > Radio",
     .flag = &tune_cond::vox_keying},
    {.reason = TUNE_REFUSAL_KEYING_LOST, .name = "keying_lost",
     .text = "The radio is not connected (its link was lost): Zevra will not transmit until it is back",
     .flag = &tune_cond::keying_lost},
    {.reason = TUNE_REFUSAL_PTT_STUCK, .name = "ptt_stuck",
     .text = "the radio is stuck transmitting: Zevra keys nothing until it reads receive again",
     .flag = &tune_cond::ptt_stuck},
    {.reason = TUNE_REFUSAL_TX_NOT_OURS, .name = "transmit_not_ours",
     .text = "the radio transmits and Zevra did not key it: nothing is keyed until it reads receive",
     .flag = &tune_cond::tx_not_ours},
    {.reason = TUNE_REFUSAL_KEY_MARK, .name = "key_mark_failed",
     .text = "Zevra cannot write its record of keying the radio, so it keys nothing until it can (see its notice)",
     .flag = &tune_cond::no_key_mark},
    {.reason = TUNE_REFUSAL_NO_AUDIO, .name = "no_audio",
     .text = "no sound device is open: choose one in Settings > Sound devices, or plug it back in",
     .flag = &tune_cond::no_audio},
    {.reason = TUNE_REFUSAL_TX_INHIBIT, .name = "tx_inhibit", .text = "transmitting is inhibited", .flag = nullptr},
    {.reason = TUNE_REFUSAL_LISTEN_ONLY, .name = "listen_only", .text = "the station is set to listen only",
     .flag = &tune_cond::listen_only},
    {.reason = TUNE_REFUSAL_NET_CYCLE, .name = "net_cycle", .text = "this station is in a net that is running",
     .flag = &tune_cond::net_cycle},
    {.reason = TUNE_REFUSAL_OUTBOX_BUSY, .name = "outbox_busy", .text = "this station is sending messages",
     .flag = nullptr},
    {.reason = TUNE_REFUSAL_CALLSIGN, .name = "callsign", .text = "no callsign is set", .flag = nullptr},
    {.reason = TUNE_REFUSAL_NO_RADIO, .name = "no_radio", .text = "the radio is not running", .flag = nullptr},
};

// callsign_valid and radio_running count against a start when they are 0, so a zeroed tune_cond is
// refused, with the callsign as the reason.
bool refuses(const refusal_row &row, const tune_cond &c) {
    switch (row.reason) {
        case TUNE_REFUSAL_TX_INHIBIT:
            return c.tx_inhibited && c.hold != TUNE_HOLD_INHIBITED;  // the tune's own inhibit
        case TUNE_REFUSAL_OUTBOX_BUSY:
            // Once the outbox is held, its traffic waits for the run and no longer refuses it.
            return c.outbox_sending && c.hold == TUNE_HOLD_NONE;
        case TUNE_REFUSAL_CALLSIGN:
            return !c.callsign_valid;
        case TUNE_REFUSAL_NO_RADIO:
            return !c.radio_running;
        default:
            // A row with neither a flag nor a case above would not refuse anything.
            return row.flag && c.*row.flag;
    }
}

const refusal_row *row_of(int32_t reason) {
    for (const refusal_row &row : k_refusals)
        if (row.reason == reason) return &row;
    return nullptr;
}

bool is_emergency(int32_t reason) {
    return reason == TUNE_REFUSAL_EMERGENCY_OURS || reason == TUNE_REFUSAL_EMERGENCY_HEARD;
}

// pending_end may stay stale: it is read while ending is set, and ask_stop and the emergency case
// set the two together.
void clear_flags(tune_sm *sm) {
    sm->on_air = 0;
    sm->ending = 0;
    sm->withdraw_asked = 0;
}

void go_off(tune_sm *sm, int32_t reason, int32_t refusal) {
    sm->state = TUNE_OFF;
    sm->end_reason = reason;
    sm->end_refusal = reason == TUNE_END_REFUSED ? refusal : TUNE_REFUSAL_NONE;
    clear_flags(sm);
}

// Asks the transmitter or rig thread for a stop once; true when this call asked it.
bool ask_stop(tune_sm *sm, int32_t end, int32_t refusal) {
    // The first end asked for stays; a second stop or refusal does not replace it or send another
    // stop.
    if (sm->ending) return false;
    sm->ending = 1;
    sm->pending_end = end;
    sm->end_refusal = end == TUNE_END_REFUSED ? refusal : TUNE_REFUSAL_NONE;
    return true;
}

// A submitted run does not go off when asked to stop: it keeps its state with ending set until a
// tick reports done, because the transmitter or rig thread still has the request.
int32_t step_submitted(tune_sm *sm, const tune_sm_event &ev) {
    switch (ev.kind) {
        case TUNE_EV_STOP:
            return ask_stop(sm, TUNE_END_STOPPED, TUNE_REFUSAL_NONE) ? TUNE_DO_STOP : TUNE_DO_NOTHING;
        case TUNE_EV_EMERGENCY:
            // An emergency replaces an end already pending and sends the stop again, so a run that
            // the operator was stopping ends as an emergency.
            if (!sm->ending) {
                sm->ending = 1;
                sm->end_refusal = TUNE_REFUSAL_NONE;
            }
            sm->pending_end = TUNE_END_EMERGENCY;
            return TUNE_DO_STOP;
        case TUNE_EV_SUBMIT_FAILED:
            sm->state = TUNE_WAITING;
            clear_flags(sm);
            return TUNE_DO_NOTHING;
        case TUNE_EV_TICK:
            break;
        default:
            return TUNE_DO_NOTHING;
    }
    // Stays set when a later tick reports airing 0, so a tone that has aired is not taken for one
    // that did not.
    if (ev.airing) sm->on_air = 1;
    if (ev.done) {
        // The order matters: a stop that was asked for keeps its reason even if the request was
        // also cut, and a cut is looked at before on_air so that it does not count as finished.
        if (sm->ending) go_off(sm, sm->pending_end, sm->end_refusal);
        else if (ev.cut == 2) go_off(sm, TUNE_END_NOT_AIRED, TUNE_REFUSAL_NONE);
        else if (ev.cut == 1) go_off(sm, TUNE_END_CUT_SHORT, TUNE_REFUSAL_NONE);
        else if (sm->on_air) go_off(sm, TUNE_END_FINISHED, TUNE_REFUSAL_NONE);
        else if (ev.not_aired) go_off(sm, TUNE_END_NOT_AIRED, TUNE_REFUSAL_NONE);
        else {
            sm->state = TUNE_WAITING;  // never aired: tried again
            sm->withdraw_asked = 0;
        }
        return TUNE_DO_NOTHING;
    }
    if (ev.refusal != TUNE_REFUSAL_NONE) {
        // Before the tone airs a refusal stops the run; on the air, just those named by
        // tune_refusal_cuts_air do. Going to listen-only in mid-tone, for instance, lets the tone
        // run out.
        bool asked;
        if (is_emergency(ev.refusal)) asked = ask_stop(sm, TUNE_END_EMERGENCY, TUNE_REFUSAL_NONE);
        else if (!sm->on_air || tune_refusal_cuts_air(ev.refusal)) asked = ask_stop(sm, TUNE_END_REFUSED, ev.refusal);
        else asked = false;  // ignored while the tone is on the air
        return asked ? TUNE_DO_STOP : TUNE_DO_NOTHING;
    }
    // A request that has not aired and has a later one behind it is taken back, once per
    // submission. When it then reports done without airing, the run waits for a clear channel
    // again.
    if (!ev.airing && !sm->on_air && !sm->ending && !sm->withdraw_asked && ev.behind) {
        sm->withdraw_asked = 1;
        return TUNE_DO_WITHDRAW;
    }
    return TUNE_DO_NOTHING;
}

}  // namespace

int32_t tune_refusal(const tune_cond *cond) {
    if (!cond) return TUNE_REFUSAL_NO_RADIO;
    for (const refusal_row &row : k_refusals)
        if (refuses(row, *cond)) return row.reason;
    return TUNE_REFUSAL_NONE;
}

const char *tune_refusal_text(int32_t reason) {
    if (reason == TUNE_REFUSAL_NONE) return "";
    const refusal_row *row = row_of(reason);
    return row ? row->text : "refused";
}

const char *tune_refusal_name(int32_t reason) {
    if (reason == TUNE_REFUSAL_NONE) return "none";
    const refusal_row *row = row_of(reason);
    return row ? row->name : "unknown";
}

bool tune_refusal_cuts_air(int32_t reason) {
    return is_emergency(reason) || reason == TUNE_REFUSAL_KEYING_LOST || reason == TUNE_REFUSAL_NO_AUDIO ||
           reason == TUNE_REFUSAL_TX_INHIBIT;
}

int32_t tune_hold_on_press(const tune_cond *cond, bool allow_hold, int32_t *reason) {
    if (!cond) {
        if (reason) *reason = TUNE_REFUSAL_NO_RADIO;
        return TUNE_HOLD_NONE;
    }
    int32_t why = tune_refusal(cond);
    int32_t hold = cond->hold;
    // tune_refusal stops at the first match, so a busy outbox hides the rows after it; those two
    // are tested here by hand. A row added behind the outbox needs a test here too.
    if (why == TUNE_REFUSAL_OUTBOX_BUSY && allow_hold) {
        // Nothing else before the outbox stood in the way: hold it, unless a later row refuses.
        if (!cond->callsign_valid) why = TUNE_REFUSAL_CALLSIGN;
        else if (!cond->radio_running) why = TUNE_REFUSAL_NO_RADIO;
        else {
            why = TUNE_REFUSAL_NONE;
            hold = TUNE_HOLD_HOLDING;
        }
    }
    if (reason) *reason = why;
    return hold;
}

int32_t tune_hold_on_keyed(int32_t hold) { return hold == TUNE_HOLD_HOLDING ? TUNE_HOLD_INHIBITED : hold; }

// An inhibited hold outlasts the run, so the waiting traffic does not start when the tone ends.
int32_t tune_hold_on_end(int32_t hold, bool aired) {
    return hold == TUNE_HOLD_HOLDING && !aired ? TUNE_HOLD_NONE : hold;
}

const char *tune_hold_name(int32_t hold) {
    switch (hold) {
        case TUNE_HOLD_NONE: return "none";
        case TUNE_HOLD_HOLDING: return "holding";
        case TUNE_HOLD_INHIBITED: return "inhibited";
        default: return "unknown";
    }
}

uint32_t tune_clamp_s(int32_t secs) {
    if (secs <= 0) return 20;
    return uint32_t(std::min(secs, 30));
}

void tune_sm_init(tune_sm *sm) {
    if (sm) *sm = tune_sm{};
}

// A start with 45 s gives WAITING with secs 30; a tick with free gives SUBMITTED and
// TUNE_DO_SUBMIT; a tick with airing sets on_air; a tick with done gives OFF with
// TUNE_END_FINISHED. The state is already SUBMITTED when TUNE_DO_SUBMIT is returned, so a caller
// that cannot submit must send TUNE_EV_SUBMIT_FAILED.
int32_t tune_sm_step(tune_sm *sm, const tune_sm_event *ev) {
    if (!sm || !ev) return TUNE_DO_NOTHING;
    switch (sm->state) {
        case TUNE_OFF:
            if (ev->kind != TUNE_EV_START) return TUNE_DO_NOTHING;
            if (ev->refusal != TUNE_REFUSAL_NONE) {
                go_off(sm, TUNE_END_REFUSED, ev->refusal);
                return TUNE_DO_NOTHING;
            }
            sm->state = TUNE_WAITING;
            sm->secs = tune_clamp_s(ev->secs);
            sm->end_reason = TUNE_END_NONE;
            sm->end_refusal = TUNE_REFUSAL_NONE;
            clear_flags(sm);
            return TUNE_DO_NOTHING;
        case TUNE_WAITING:
            // Nothing is submitted yet, so the run ends at once with no stop to carry out. A
            // refusal is tested before free, so a tick with both ends the run.
            if (ev->kind == TUNE_EV_STOP) go_off(sm, TUNE_END_STOPPED, TUNE_REFUSAL_NONE);
            else if (ev->kind == TUNE_EV_EMERGENCY) go_off(sm, TUNE_END_EMERGENCY, TUNE_REFUSAL_NONE);
            else if (ev->kind == TUNE_EV_TICK && ev->refusal != TUNE_REFUSAL_NONE)
                go_off(sm, is_emergency(ev->refusal) ? TUNE_END_EMERGENCY : TUNE_END_REFUSED, ev->refusal);
            else if (ev->kind == TUNE_EV_TICK && ev->free) {
                sm->state = TUNE_SUBMITTED;
                clear_flags(sm);
                return TUNE_DO_SUBMIT;
            }
            return TUNE_DO_NOTHING;
        case TUNE_SUBMITTED:
            return step_submitted(sm, *ev);
        default:
            return TUNE_DO_NOTHING;
    }
}

const char *tune_state_name(const tune_sm *sm) {
    if (!sm || sm->state == TUNE_OFF) return "off";
    // A submitted run whose tone has not started still shows as waiting.
    if (sm->state == TUNE_SUBMITTED && sm->on_air) return "on_air";
    return "waiting";
}

const char *tune_end_name(int32_t reason) {
    static const char *const names[] = {"none", "finished", "stopped", "emergency", "refused", "not_aired", "cut_short"};
    return reason >= 0 && reason < int32_t(std::size(names)) ? names[reason] : "unknown";
}

const char *tune_end_text(const tune_sm *sm) {
    if (!sm) return "";
    switch (sm->end_reason) {
        case TUNE_END_FINISHED: return "the tune ran its length";
        case TUNE_END_STOPPED: return "the tune was stopped";
        case TUNE_END_EMERGENCY: return "an emergency ended the tune";
        case TUNE_END_REFUSED: return tune_refusal_text(sm->end_refusal)[0] ? tune_refusal_text(sm->end_refusal) : "refused";
        case TUNE_END_NOT_AIRED: return "the radio did not transmit";
        case TUNE_END_CUT_SHORT: return "the radio stopped transmitting before the end";
        default: return "";
    }
}

int32_t tune_meter_mode(bool has_alc, bool has_po, int32_t key_check_ms) {
    if (!has_alc && !has_po) return TUNE_METER_NONE;
    // A key check time of 0 or more selects the quiet mode, in which tune_meter_read_due asks for
    // no reads.
    return key_check_ms >= 0 ? TUNE_METER_QUIET : TUNE_METER_READS;
}

const char *tune_meter_mode_name(int32_t mode) {
    if (mode == TUNE_METER_READS) return "reads";
    if (mode == TUNE_METER_QUIET) return "quiet";
    return "none";
}

int32_t tune_meter_gap_ms(int32_t ms) { return std::max(ms, 300); }

// Allows four polls and 1.5 s more: 500 ms gives 3500 ms. Without a poll time it is 1900 ms, the
// value for a poll of 100 ms.
int32_t tune_meter_ack_wait_ms(int32_t poll_ms) { return poll_ms <= 0 ? 1900 : 4 * poll_ms + 1500; }

bool tune_meter_read_due(int32_t mode, bool tone_on_air, bool ending, bool read_outstanding, int64_t since_last_ms,
                         int32_t poll_ms) {
    if (mode != TUNE_METER_READS || !tone_on_air || ending || read_outstanding) return false;
    // The gap follows the poll time but not below 300 ms: a poll of 200 ms waits 300, one of 1000
    // ms waits 1000.
    return since_last_ms >= std::max<int64_t>(std::max(poll_ms, 0), 300);
}
