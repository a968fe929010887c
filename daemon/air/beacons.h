// Presence beacons and the holds on voluntary transmissions: the once-per-tick beacon driver, the
// ordered list of holds with their reason words, the redraw of a beacon held past its slot, the
// one-shot beacons ("beacon_now", "released"), the reactive beacon that answers a geopoll and the
// emergency receive hold kept while another station's distress chain is on the air.
// Loop thread only, except air_send_beacon_oneshot (any thread). Times are monotonic ms.
#pragma once
#include <atomic>
#include <cstdint>

#include "daemon/loop/event_loop.h"
#include "daemon/rules/beacon_convergence.h"
#include "daemon/tx/tx_build.h"

struct event_loop;
struct loop_message;

// The reactive beacon: a presence answer to a geopoll, suppressed when enough peers answered first.
struct mac_reactive_beacon {
    uint32_t reason;  // 0: none pending
    uint64_t due_ms;
    int32_t responses;  // peer answers heard for this reason; -1: not counted
    uint8_t max_responses;
    uint8_t lane;  // announce lane 0..2
};

void mac_reactive_beacon_init(mac_reactive_beacon *rb);
bool mac_reactive_beacon_pending(const mac_reactive_beacon *rb);
void mac_reactive_beacon_schedule(mac_reactive_beacon *rb, uint32_t reason, uint64_t base_ms, uint32_t hash);
void mac_reactive_beacon_peer_response_heard(mac_reactive_beacon *rb, uint32_t reason);
// The reason to fire at its due time (the pending state is then cleared), else 0.
uint32_t mac_reactive_beacon_maybe_fire(mac_reactive_beacon *rb, uint64_t now_ms);


struct air_emerg_hold_state {
    uint64_t until_ms;  // 0: no hold
    uint64_t start_ms;
    uint32_t seq;
    uint8_t drill;  // 0 unset, 1 false, 2 true, 3 conflict
    uint64_t last_end_ms;
};

constexpr int AIR_BEACON_LABEL_CHARS = 11;

struct air_beacon_oneshot {
    bool pending;
    tx_beacon beacon;
    char label[AIR_BEACON_LABEL_CHARS + 1];
};

struct air_beacon_state {
    const char *block_reason;  // null: nothing holds voluntary announces
    uint64_t hold_seen_ms;     // 0: no hold recorded
    const char *last_hold_reason;
    uint64_t idle_check_ms;  // next idle-scale check
    air_beacon_oneshot oneshot;
    mac_reactive_beacon reactive;
    air_emerg_hold_state emerg;
    uint64_t soon_ms;  // when a presence was last brought forward (0: never)
    char soon_for[16];  // the station first heard it was brought forward for ("": none, or spent)
    char again_for[16];  // that station heard again by its presence: owed once more ("": none)
    uint64_t again_at;   // when, unless the presence began an exchange of that station's
    uint64_t soon_at;  // the slot it was brought to, applied at the next tick (0: none)
    bool soon_live;    // that presence has not gone out yet: a hold redraws it within seconds
    bool gap_follow;       // it follows the transmission of the station it was brought forward for (fwd_for)
    uint64_t gap_last_ms;  // that station's latest frame heard since (0: none; its first frame was alone)
    uint64_t gap_due_ms;   // the due time it was set to; another due means it went out or was replaced
    uint32_t gap_slot_ms;  // its slot in the gap after that transmission, drawn once
    bool gap_logged;       // its first move past the transmission was logged
    char fwd_for[16];      // the next presence keyed is the one brought forward for that station ("": none)
    char keyed_for[16];    // that presence went out; the station's next transmission is judged ("": none)
    uint64_t keyed_ms;     // when it was admitted to the air
    char first_tx_for[16];  // the station last heard for the first time, until its next transmission
    uint64_t first_tx_last_ms;  // its latest frame heard
    uint64_t relay_soon_ms;  // when the relay last brought it forward (0: never)
    char free_owed_to[16];     // a station told "not now" while ours was busy ("": none)
    uint64_t free_owed_until;  // the presence that says this station is free is owed until then
    beacon_convergence *conv;  // the convergence the beacon driver follows; null: none installed
    beacon_convergence conv_own;  // the station's own record, once started (air_start_convergence)
    uint32_t conv_jitter_seed;  // the jitter's xorshift state, seeded when the record is made
    std::atomic<bool> radio_tuner_hold{false};  // the rig's own tuner runs (the tune run's alone)
};

// The rig's own tuner runs (set by the tune run): voluntary beacons wait. Any thread.
void air_set_radio_tuner_hold(event_loop *loop, bool on);

// The beacon convergence record the beacon driver follows (the daemon's; null: none, no beacon is
// driven). Loop thread, or before the run.
void air_set_convergence(event_loop *loop, beacon_convergence *conv);
// Starts the station's own convergence record at now_ms (listening first) with its jitter (each
// interval moved by up to a fifth either way) and installs it.
void air_start_convergence(event_loop *loop, uint64_t now_ms);
// The beacon convergence in use; null: none installed.
beacon_convergence *air_convergence(event_loop *loop);
// The convergence phase for the status commands: false without a convergence record. Any thread
// (a plain read that may be a moment old).
bool air_convergence_phase(event_loop *loop, uint32_t *phase_out);
// The recent-contact window in seconds, at least min_s (min_s without a convergence record).
uint32_t air_recent_window_s(event_loop *loop, uint32_t min_s);
// A frame heard from another station: the MAC's word notes it and the convergence hears it
// (logged "mac_converged" when that settles it).
void air_note_peer_frame(event_loop *loop, uint64_t now_ms);

// Payload of LOOP_MSG_BEACON_ONESHOT (heap, owned by the handler).
struct air_beacon_oneshot_msg {
    tx_beacon beacon;
    char label[AIR_BEACON_LABEL_CHARS + 1];
};

// A station that may not know this one (heard here for the first time, or asking for a relay that
// this station declined for a reason another ask would cure): the convergence's next presence
// beacon comes forward to a slot drawn 2 to 8 s from now, at most once a minute and not while
// our own exchange is on the air, and then goes through the usual holds and the announce gate. True when it was brought forward (logged
// "presence_soon" with why and the station).
bool air_presence_soon(event_loop *loop, uint64_t now_ms, const char *why, const char *callsign);
// A station heard for the second time by its presence: as air_presence_soon, but when the minute's
// quiet was started for this very station on its first hearing, the presence is owed once more
// whatever the quiet (the first may have been lost under a station we cannot hear) and the minute
// runs on from its start. The owed one is brought forward 1.5 s later, at a beacon tick, unless a
// frame of an exchange of that station followed its presence meanwhile (an offer or an ask is
// answered within seconds, and our presence would cover the answer). True when owed or brought
// forward.
bool air_presence_soon_heard_again(event_loop *loop, uint64_t now_ms, const char *callsign);
// A frame of an exchange heard from the station: a presence owed to it again is not brought forward.
void air_presence_again_exchange_heard(event_loop *loop, const char *callsign);
// A frame heard from a station: while a presence brought forward for it has not gone out, its
// transmission goes on, and the presence moves past it, into the quiet after it (2 to 3.5 s after
// its last frame: past an answer it may await, before its earliest retry at 5 s), where the
// announce gate, anchored on that very transmission, does not hold it again.
void air_presence_sender_heard(event_loop *loop, const char *callsign, uint64_t now_ms);
// The first frame heard of a station after our presence brought forward for it went out: when its
// transmission began while ours was on the air (or too soon after its start for
// the station to have sensed it), the station was sending and cannot have heard ours, and the
// presence is brought forward once more, whatever the minute's quiet, into the quiet after this
// transmission. head: the frame heads its transmission (a presence); otherwise at least one frame
// before it was missed, as a rule under our own. True when brought forward again (logged
// "presence_soon_met_transmission").
bool air_presence_met_transmission(event_loop *loop, const char *callsign, uint64_t now_ms, bool head);
// A station heard for the first time; air_presence_second_transmission then tells, once, whether a
// later frame of the station begins its second transmission heard (named: a presence or a net
// frame, which heads one; otherwise a frame more than a frame gap after its previous one): the
// frames of its first, a presence and its chain, are all one hearing.
void air_presence_first_heard(event_loop *loop, const char *callsign, uint64_t now_ms);
bool air_presence_second_transmission(event_loop *loop, const char *callsign, uint64_t now_ms, bool named);
// The same for the relay (a request declined for want of its addressee; that addressee heard since):
// its own quiet of 15 s instead of the minute's, which it neither waits on nor starts. A candidate
// whose first presence was lost (two fresh stations keyed at once) must be heard by the addressee,
// whose answer it waits on, while the requester still waits on its offer.
bool air_presence_soon_for_relay(event_loop *loop, uint64_t now_ms, const char *why, const char *callsign);
// An asker was told "not now" because this station was busy: once its own exchange is over and
// the MAC idle, its presence comes forward once as air_presence_soon brings it
// ("free_after_not_now"), so the asker, who waits to hear it, asks again within seconds. Owed for
// 10 minutes at most.
void air_presence_owe_when_free(event_loop *loop, const char *asker, uint64_t now_ms);
// Every tick: whether the convergence's presence beacon is due and nothing holds it. The MAC's
// tick routes it as a TICK with a clear channel; CONV_DUE_NONE when none is.
int beacon_driver_tick_at(event_loop *loop, uint64_t now_ms);
// What other parts answer the voluntary announce's checks (a radio tune, a net's roll call, the
// distress channel's all-clear hold); air_beacon_facts_of asks them.
struct air_beacon_facts {
    bool radio_tune = false;     // a tune keys the rig through write-only CAT
    bool sos_all_clear = false;  // the hold after the own all-clear
    bool roll_hold = false;      // a net's roll call holds the channel
};
air_beacon_facts air_beacon_facts_of(event_loop *loop, uint64_t now_ms);
// The first hold of a voluntary announce in their order, up to (not including) the announce slot;
// null when none holds. The send side and the distress channel are asked through their tables.
const char *air_beacon_hold_reason(event_loop *loop, uint64_t now_ms, const air_beacon_facts &f);
// True when a voluntary announce may go now, else false with the reason kept (air_beacon_block_reason).
bool air_voluntary_beacon_clear(event_loop *loop, uint64_t now_ms);
// The same checks without the announce gate (the operator's beacon-now).
bool air_voluntary_beacon_clear_unslotted(event_loop *loop, uint64_t now_ms);
const char *air_beacon_block_reason(const event_loop *loop);  // null when clear
// The gated lane pick: true with slot_out = lane + 1.
bool air_voluntary_beacon_pick(event_loop *loop, uint64_t now_ms, int32_t *slot_out);
// One redraw step of the presence beacon (due: 1 due, 2 fallback); true when it may go now.
bool presence_redraw_admits(event_loop *loop, uint64_t now_ms, int due, const char *reason);

// Any thread: posts a copy of the built beacon with its label; 0, or -1 when it was not posted.
int air_send_beacon_oneshot(event_loop *loop, const tx_beacon *beacon, const char *label);
void handle_beacon_oneshot(event_loop *loop, loop_message *msg, void *user);
// Loop message 20, the operator's beacon-now (no payload).
void handle_beacon_now(event_loop *loop, loop_message *msg, void *user);
// Stores a one-shot directly (loop thread), replacing a pending one (logged).
void air_beacon_oneshot_store(event_loop *loop, const tx_beacon *beacon, const char *label);
void beacon_oneshot_tick(event_loop *loop, uint64_t now_ms);

// The emergency receive hold: a distress chain frame index of count heard (or the FM form with
// frames and an explicit hold) sets or extends it; drill 0 unset, 1 false, 2 true, 3 conflict.
void air_emerg_rx_hold_note(event_loop *loop, uint32_t seq, uint8_t drill, uint32_t index, uint32_t count,
                           uint64_t now_ms);
void air_emerg_rx_hold_note_fm(event_loop *loop, uint32_t seq, uint8_t drill, uint32_t frames, uint64_t hold_ms,
                              uint64_t now_ms);
// True while the hold lasts; ends it when due.
bool air_emerg_rx_hold(event_loop *loop, uint64_t now_ms);
bool air_emerg_rx_hold_drawn(event_loop *loop, uint64_t now_ms, el_hold_draw *draw, const char *what);
// True when a roll-call slot at slot_ms falls inside the running or the last hold.
bool air_emerg_rx_hold_slot(event_loop *loop, uint64_t now_ms, uint64_t slot_ms);
// The reactive beacon in the air record (loop thread); null without a loop.
mac_reactive_beacon *air_reactive_beacon(event_loop *loop);
