// The transmitter: the one object between the protocol engine and the audio thread. The event
// loop submits built records; each becomes a request with the next sequence number on a bounded
// queue; the transmitter's encoder thread renders them one at a time into the single ready burst,
// which the audio thread keys and plays (tx_playback.h). Completions and key-up refusals go back
// to the loop through the table it lends (tx_loop_ops). Submissions copy what they are given: the caller
// keeps its records. Created and destroyed by the daemon (main thread); every call accepts null.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "daemon/tx/tx_build.h"

struct event_loop;
struct transmitter;
struct tx_tune_sweep;

// Whether a destination (packed 6-byte callsign) needs the long FM lead; 1 yes, 0 no.
typedef uint8_t (*transmitter_slow_hearer_fn)(void *user, const uint8_t *packed);

struct transmitter_config {
    int32_t settle_ms = 0;     // key-up settle (reported only); negative becomes 0
    int32_t tail_ms = 0;       // key-down tail (reported only); negative becomes 0
    uint64_t queue_depth = 0;  // request queue slots; 0 means 16
    transmitter_slow_hearer_fn slow_hearer = nullptr;
    void *slow_hearer_user = nullptr;
};

// Key-up sense modes, chosen by the submitter and handed back to the audio thread.
enum tx_sense_mode : uint32_t {
    TX_SENSE_NONE = 0,
    TX_SENSE_SEND = 1,
    TX_SENSE_OFFER = 2,
    TX_SENSE_TUNE = 3,
    TX_SENSE_GRANT = 4,
    TX_SENSE_REPLY_LATE = 5,  // never submitted: a reply that missed its slot senses as ordinary
};

enum tx_priority : int32_t {
    TX_PRIORITY_ORDINARY = 0,
    TX_PRIORITY_EMERGENCY = 1,
    TX_PRIORITY_REPLY = 2,
};

// A single request: raw 11-byte emergency frames on a lane (not clamped).
struct tx_single_block {
    int32_t lane;
    uint32_t priority;
    const uint8_t *bytes;
    uint64_t byte_count;
};

// Payload of loop message type 12 (malloc'd; its handler frees it).
struct tx_refusal {
    uint64_t seq;
    uint32_t lane;
    uint32_t mode;  // the burst's sense mode, or 5 for a reply past its sense_after_ms
    uint8_t late;
    uint32_t late_ms;
    uint8_t late_at_ready;
    uint8_t inhibit;
    uint8_t no_audio;
    int32_t priority;
    uint8_t tune;
    uint32_t kind_tag;
    uint8_t radio_tune;
};

// The event loop's two reports, lent by the loop's part: a burst done (kind_tag, status) and a
// refusal handed over (false: not taken, the caller frees it). Each waits while keep_waiting holds
// and the loop's queue is full. Installed once per process and emptied (null) at the lender's
// stop; another while one is installed is refused (false, logged). Without it nothing is reported.
struct tx_loop_ops {
    void (*burst_done)(event_loop *loop, int32_t kind_tag, int status, const std::atomic<bool> *keep_waiting);
    bool (*refused)(event_loop *loop, tx_refusal *refusal, const std::atomic<bool> *keep_waiting);
};
bool transmitter_install_loop_ops(const tx_loop_ops *ops);

// A new transmitter with its encoder thread running, or null (logged).
transmitter *transmitter_create(event_loop *loop, const transmitter_config *config);
// Stops and joins the encoder, frees every queued request (no reports) and the record.
void transmitter_destroy(transmitter *t);

// ---- Submission (event-loop thread) -------------------------------------------------------------

// What a submission carries: each kind reads one record of the request (named beside it).
enum tx_submit_kind : uint32_t {
    TX_SUBMIT_SINGLE = 0,      // .single: raw 11-byte frames on the block's own lane and priority
    TX_SUBMIT_TRANSMISSION,    // .transmission: opener and bulk frames
    TX_SUBMIT_SHORTBURST,      // .shortburst
    TX_SUBMIT_REPLY,           // .announce with reply priority
    TX_SUBMIT_SLOT_REPLY,      // .announce with reply priority, in a reply slot
    TX_SUBMIT_ANNOUNCE,        // .announce
    TX_SUBMIT_TURN_ANNOUNCE,   // .announce that ends a turn
    TX_SUBMIT_BEACON,          // .beacon; with .answer set it answers a poll with reply priority
    TX_SUBMIT_TUNE,            // .beacon's frame, then .seconds (> 0) of tone
    TX_SUBMIT_TUNE_SWEEP,      // .beacon's frame, then the tone .sweep (tx_tune_sweep_valid)
    TX_SUBMIT_KEY_TEST,        // keyed silence of .ms (1 to 30000)
    TX_SUBMIT_EMERG_CHAIN,     // .chain
    TX_SUBMIT_DISTRESS_CHAIN,  // .chain of a distress call
    TX_SUBMIT_TURN_CHAIN,      // .chain that ends a turn
    TX_SUBMIT_KIND_COUNT
};

// One submission. Times are platform_time_ms; 0 means none.
struct tx_submit_request {
    tx_submit_kind kind = TX_SUBMIT_SINGLE;
    int32_t channel = 0;  // plan slot: 1, 2, 3 and 5 stay, any other becomes 1 (a single block has its lane)
    const tx_single_block *single = nullptr;
    const tx_transmission *transmission = nullptr;
    const tx_shortburst *shortburst = nullptr;
    const tx_announce *announce = nullptr;
    const tx_beacon *beacon = nullptr;
    const tx_chain *chain = nullptr;
    const tx_tune_sweep *sweep = nullptr;
    uint32_t seconds = 0;
    uint32_t ms = 0;
    uint8_t answer = 0;
    uint64_t at_ms = 0;           // keys no earlier
    uint64_t by_ms = 0;           // dropped when it cannot key by then
    uint64_t sense_after_ms = 0;  // keyed later, a reply senses as late
    uint32_t sense_mode = TX_SENSE_NONE;
    uint64_t prerendered = 0;  // the token of a render started ahead (tx_stream.h); 0 none
    int32_t kind_tag = 0;      // carried in its reports: 1 + the tx_kind index, 0 none
    // A net turn keyed in the slot the net gave it (as the turn kinds are): no listen hold keeps
    // it back, for held it would miss its slot.
    bool turn = false;
};

// Queues a copy of the request's record (the caller keeps its own): 0 queued, -1 refused (no or a
// bad record, the queue full, the encoder stopped); transmitter_last_submit_seq then names it.
int transmitter_submit(transmitter *t, const tx_submit_request *req);

// ---- Sequence numbers and marks ----------------------------------------------------------------

// fn(user, seq, is_sweep) just before each submission is queued, with the number it will get.
typedef void (*transmitter_submit_observer_fn)(void *user, uint64_t seq, uint8_t is_sweep);
void transmitter_set_submit_observer(transmitter *t, transmitter_submit_observer_fn fn, void *user);
uint64_t transmitter_last_submit_seq(transmitter *t);
uint64_t transmitter_last_refusable_seq(transmitter *t);  // last submitted with sense mode 1 or 4
uint64_t transmitter_completed_seq(transmitter *t);       // every number at or below has completed
bool transmitter_tx_pending(transmitter *t);              // completed_seq < submit_seq
// Pending emergency numbers (oldest first, at most 32 kept); how many were copied.
int transmitter_emergency_pending(transmitter *t, uint64_t *out, int cap);

// Cut marks (any thread). A withdrawn request is dropped until it is keyed; an aborted one also
// on the air. cut_on_air returns the number on the air (0 none) and its tag.
void transmitter_withdraw(transmitter *t, uint64_t seq);
void transmitter_abort_active(transmitter *t, bool finish_frame);
void transmitter_abort_through(transmitter *t, uint64_t seq);
uint64_t transmitter_cut_on_air(transmitter *t, int32_t *tag_out);

uint64_t transmitter_get_frames_tx(transmitter *t);  // frames keyed since start
void transmitter_scratch_stats(transmitter *t, uint64_t *reserved_out, uint64_t *peak_out,
                               uint64_t *grown_out);
