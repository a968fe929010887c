// The station's half of the Inhibit switch: soft and hard presses, the busy facts a soft press waits
// on, the cut of the burst on the air, the parking of the own exchange and the requeue of cut
// broadcasts as pending outbox rows, operator relay requests kept while transmit is held, and the
// listening time drawn when the hold ends. Loop thread only; the held-request count is atomic
// because the control thread reads it.
#pragma once
#include <atomic>
#include <cstdint>

#include "daemon/loop/event_loop.h"

struct event_loop;
struct loop_message;

constexpr int AIR_INHIBIT_HELD_SLOTS = 4;

struct air_inhibit_held_request {
    char dest[11];   // up to 10 characters
    uint16_t crc16;  // 0: slot free
};

struct air_inhibit_state {
    // The hold itself, written here alone and published on the loop's inhibit word at each change.
    // Seeded from that word when the air record is made (the launch hold).
    bool inhibited, soft;
    int32_t source;  // 0 none, 1 launch, 2 operator or other, 3 tune
    int32_t setter;  // 0 none, 1 launch, 2 other
    uint64_t soft_press_ms;
    uint64_t release_ms;  // no own transmission starts before this after a hold
    air_inhibit_held_request held[AIR_INHIBIT_HELD_SLOTS];
    std::atomic<int32_t> held_count;
    uint64_t lone_bcast_seq;    // transmitter sequence of the last lone broadcast burst
    uint32_t lone_bcast_tx_id;  // its outbox row; 0: none
    bool release_presence_armed;  // a "released" presence beacon waits in the one-shot slot
    // Counted by the inhibit alone, for the calibration runs to compare on their tick: the
    // operator's presses to hold transmit (a run stops), and the operator's changes of the hold
    // (a run's outbox hold ends).
    uint32_t operator_presses;
    uint32_t operator_changes;
    uint64_t set_ms, lifted_ms;  // when the hold last began (the launch hold: the loop's start) and ended
    std::atomic<bool> quiet_release;  // the next release skips its listening time (any thread sets it)
    el_hook_fn hook;  // told when the hold begins or ends (the daemon's notices); null: none
    void *hook_user;
    // What the inhibit decided for the send queue, carried out by the send queue's next step
    // (sendq_inhibit_take) and cleared there: the parked exchange's segmented send is aborted; no
    // own exchange begins before drain_until (0: nothing to take).
    bool seg_abort_due;
    uint64_t drain_until;
};

// When the hold was last lifted (0: never).
uint64_t air_inhibit_lifted_ms(event_loop *loop);
// The next release of the hold skips its listening time (any thread).
void air_quiet_release(event_loop *loop);
// Installs the hook told when the hold begins or ends. Before the run.
void air_set_inhibit_hook(event_loop *loop, el_hook_fn hook, void *user);

// The four busy facts, one byte each lowest first: tx pending, receiving, granted, exchange.
uint32_t air_busy_facts(event_loop *loop);

// The operator's press (on) or release; hard asks for an immediate stop with the burst on the air cut.
void air_inhibit_press(event_loop *loop, bool on, bool hard);
// Holds transmit, or frees it, at once and without a press: no soft wait, listening time, hook or
// log; the phase is left as it is. The state of a station whose hold began, or ended, long before.
void air_inhibit_hold_at_once(event_loop *loop, bool on);
// Sets the phase the emitters and the send side read (0 free, 1 soft, 2 inhibited) alone.
void air_inhibit_set_phase(event_loop *loop, int32_t phase);
// The hold (operator, launch or tune) is on: true without a loop. The soft hold (voluntary
// transmissions wait) is on: false without a loop. Loop thread; other threads read the loop's word.
bool air_inhibited(event_loop *loop);
bool air_inhibit_soft(event_loop *loop);
// Takes the hold as the loop's word shows it (the launch hold, before any change). Once, when the
// air record is made.
void air_inhibit_seed(event_loop *loop, air_inhibit_state *st);

// Every tick: turns a soft inhibit hard once nothing is busy, else releases one held relay request.
void air_inhibit_tick(event_loop *loop, uint64_t now_ms);

// Keeps a relay request for the release: true when kept, false when four other requests are held.
bool air_inhibit_hold_relay_request(event_loop *loop, const char *dest, uint16_t crc16);

// Called when a hold starts and when a hard hold ends (origin: 1 launch, 2 operator, 3 tune).
void air_inhibit_hold_begins(event_loop *loop, uint64_t now_ms);
void air_inhibit_hold_ends(event_loop *loop, uint64_t now_ms, int32_t origin);

// Parks the outstanding exchange (why is logged; spend_ask spends one of its ask budget): gives
// the MAC state to store, RX_TRANSMISSION while a reception is active, else IDLE.
uint32_t air_inhibit_park_exchange(event_loop *loop, const char *why, bool spend_ask);
// Sets an outbox row pending and queues it again without waiting: the row id when queued; 0 for
// an id not above 0, no station database or a row that cannot be read; when the loop's queue
// refuses it the row fails with a text telling the operator to send it again (0).
uint32_t air_inhibit_requeue_row(event_loop *loop, int64_t tx_id);
// Requeues the running long-burst broadcast: true when one was requeued.
bool air_inhibit_requeue_broadcast(event_loop *loop, const char *why);
// The send side tells which burst carries a lone broadcast and its outbox row (0: none).
void air_inhibit_note_lone_broadcast(event_loop *loop, uint64_t seq, uint32_t tx_id);

// Slots of a release draw: 4 with at most 4 stations heard here in the last 1800 s (or no station
// database), else their count up to 12.
uint32_t air_release_slots(event_loop *loop);
// Draws the listening time after a hold and raises the release time: gives the release time.
uint64_t air_release_listen(event_loop *loop, uint64_t now_ms);
// No own transmission starts before this after a hold (0 without a loop).
uint64_t air_inhibit_release_ms(event_loop *loop);
// The transmit hold set or lifted at once by the daemon, the tune or the launch: source "launch",
// "tune", or another name (null: the operator).
void air_set_tx_inhibit(event_loop *loop, bool on, const char *source);
// LOOP_MSG_TX_INHIBIT, the operator's press (air_handlers_install installs it).
void handle_tx_inhibit(event_loop *loop, loop_message *msg, void *user);
// The inhibit's part of LOOP_MSG_RELAY_REQUEST, whose handler is the MAC's: a request the transmit
// inhibit keeps back is held (released by its sweep), else it is made ready for the MAC
// (el_force_relay_route).
void air_handle_relay_request(event_loop *loop, loop_message *msg, void *user);
// The reply wait is over and kind (a tx_kind index) is what the MAC's time-out would transmit: a
// kind that may not go now parks the exchange, as does a cut by the inhibit (it resumes after the
// release listen), and the MAC state becomes the parked one; true then. False: the reply timed
// out, for the MAC's time-out to handle.
bool air_reply_wait_park(event_loop *loop, uint64_t now_ms, int32_t kind);
// The sound device's state as the audio thread reports it (the daemon hands it in once a second):
// transmissions wait while it is gone and, once it is back, wait out a release listen. Logs
// "tx_held_no_audio" when it changes. Loop thread; a hold (gone) may also be noted from any thread.
void air_audio_device_note(event_loop *loop, bool gone, uint64_t now_ms);
// Operator relay requests kept until transmit is allowed again (0 without a loop); any thread.
int air_relay_requests_held(event_loop *loop);
// The transmit-hold record in the air record (loop thread); null without a loop.
air_inhibit_state *air_inhibit(event_loop *loop);
