// Asking for the channel before a long own transmission: keys the RTS (or the ASK that names the
// message) of the outstanding exchange, staggers its repeats, parks it, lapses grants that cannot
// be used, sets it aside when this computer renders too slowly, sends the granted data on a CTS,
// skips the RTS when the addressee's 16-bit id is shared, and watches key-up timing when our own
// transmissions complete. Called by the begin step, the MAC executor and the loop's sweeps; loop
// thread only. The ask record lives in the send side's record and owns the plan kept for the grant.
#pragma once

#include <cstddef>
#include <cstdint>

struct sendq;
struct mac_input;
struct tx_transmission;
struct tx_begin_record;

// The ask of the outstanding exchange (reset whenever the exchange opens or ends) and the watches
// that outlive it. The parts of the relay engine and the mail roles it needs are reached through
// the ops; an empty slot answers as if that part were absent.
struct sendq_ask_ops {
    void *ctx;
    // Gives up an ask whose grant could not be used (how: 2 repeated lapses, 1 too slow on a grant,
    // 0 too slow before asking). Empty: the exchange ends and the row fails.
    void (*ask_late_give_up)(void *ctx, int how);
    // The render figure (ms per frame low, renders measured high); empty: the transmitter's.
    uint64_t (*render_figure)(void *ctx, bool bulk);
};

struct sendq_ask {
    // per exchange
    uint8_t frames;        // frames (or chunks) asked for
    uint8_t unit;          // ask_unit
    uint8_t named;         // an ASK naming the message, not a plain RTS
    uint8_t key_tries;
    uint8_t deadline_lapses;
    uint8_t silence_left;  // repeats left after silence
    uint8_t parked;
    uint8_t data_aired;
    uint8_t refire;  // asked again whole after a DNAK answered the ask: the pacing hold is not waited
    uint8_t qsl_reasked;  // the unanswered granted turn was asked for again once
    uint8_t weak_reasked;  // "too weak" answers asked again after a short wait
    uint8_t busy_reasked;  // "not now" answers to a carried message asked again after a short wait

    uint64_t reask_due_ms;
    uint64_t grant_deadline_ms;
    uint64_t queued_seq;       // transmitter sequence of the keyed ask or granted data
    tx_transmission *plan;     // owned: the bulk to send on a grant
    int32_t rung_used;
    // The grant's bulk rendered ahead while the ask waits (token 0: none): used when the grant
    // keys the same frames at the same rung.
    uint64_t ahead_token;
    uint32_t ahead_frames;
    int32_t ahead_rung;
    // outliving the exchange
    uint8_t awaiting_reply;
    // The last station that answered an ask for bulk "too weak" (measured by it below the link
    // table's bulk threshold), and until when that answer stands for how it hears this station.
    char too_weak_from[11];
    uint64_t too_weak_until_ms;
    uint64_t repair_watch_seq;  // 0: none
    uint64_t repair_told_ms;
    sendq_ask_ops ops;
};

constexpr uint32_t EL_RTS_REPEAT_PITCH_MS = 2541;
constexpr uint64_t EL_ASK_GRANT_KEY_BY_MS = 2000;

// The addressee answered the ask for bulk "too weak": until the answer is 300 s old, the link
// estimate to it counts below the bulk threshold (sendq_link_estimate_src).
void tx_ask_note_too_weak(sendq *sq, const char *from, uint64_t now_ms);
// True while such an answer from callsign stands.
bool tx_ask_too_weak_stands(const sendq *sq, const char *callsign, uint64_t now_ms);
// Frees the kept plan and clears the per-exchange part (the watches and ops stay).
void tx_ask_reset(sendq *sq);
// Opens the ask of a just-opened exchange: frames in the unit, an ASK when named; takes the plan.
void tx_ask_open(sendq *sq, uint8_t frames, uint8_t unit, bool named, tx_transmission *plan, int32_t rung);
void tx_ask_set_ops(sendq *sq, const sendq_ask_ops *ops);
// The begin step's ask: opens the exchange from rec (taking its envelope) with the bulk tx kept
// for the grant (taken: tx is left empty), then sets the ask aside when this computer is too slow
// or keys it at `at`. 0 keyed; 1 set aside (the exchange was given up); -1 not keyed (cleared).
int tx_ask_begin(sendq *sq, tx_begin_record *rec, tx_transmission *tx, uint64_t at);

// Renders the kept bulk ahead of its grant (one segment at most; nothing when one is ahead already).
void tx_bulk_render_ahead(sendq *sq);
// Drops the rendered-ahead bulk and forgets its token.
void tx_bulk_render_drop(sendq *sq);
// The exchange's ask is keyed and waiting for its grant, or parked (asked again by the sweep).
bool tx_ask_pending(const sendq *sq);
// Keys the RTS or ASK at at_ms (0: now). 0 on success, -1 when nothing could be keyed (logged).
int sendq_rts_key(sendq *sq, uint64_t at_ms);
uint32_t sendq_rts_repeat_stagger_ms(sendq *sq, uint32_t entropy);
// Parks the ask: "silence" staggers the re-ask, any other why asks again at once. Always 0.
int sendq_ask_park(sendq *sq, const char *why);
// A "too weak" answer from an addressee this station's own readings hear well enough for the
// message (where such messages arrive nine times in ten): the answer may rest on a reading taken in
// a fade or on too few readings, so the ask is parked and asked again, twice at most, after a short
// drawn wait, before the operator is told. True when parked so.
bool sendq_ask_weak_reask(sendq *sq, uint64_t now_ms);
// A "not now" answer to a message this station carries for another: the addressee is busy for the
// moment (receiving, in an exchange of its own, or keeping the air for another pair), so the ask is
// parked and asked again, twice at most, after a short drawn wait; the carry is not given up for
// it. True when parked so.
bool sendq_ask_busy_reask(sendq *sq, uint64_t now_ms);
// A grant that cannot be used (lapse: ask_lapse_kind): re-asked at its due time, or given up after
// the third deadline lapse.
void sendq_ask_grant_lapsed(sendq *sq, int lapse, int64_t late_ms);
// True (after giving the ask up) when this computer renders too slowly for the asked unit; at is
// "open" (before keying) or "grant" (on the CTS).
bool sendq_ask_set_aside_if_too_slow(sendq *sq, const char *at);
// Sends the granted data on the heard CTS (null: none); the MAC state to enter.
uint32_t sendq_ask_send(sendq *sq, const mac_input *cts);
// The verdict on a heard CTS (cts_verdict_code) for an announce lane index; *name its reason.
uint32_t sendq_cts_verdict(sendq *sq, const mac_input *cts, int32_t lane_index, const char **name);
// Another known station shares the CRC-16 id of the packed callsign: true with its text in out.
bool sendq_rts_twin_known(sendq *sq, const uint8_t *packed, char *out, size_t size);
// True (logged "tx_rts_skipped") when the RTS must be skipped because of such a twin.
bool sendq_rts_ask_skip_twin(sendq *sq, const uint8_t *packed, const char *text, uint32_t corr_id);
// A granted bulk turn aired and went unanswered, and has not been asked for again yet.
bool tx_qsl_reask_available(const sendq *sq);
// QSL_REASK: asks again for the channel whose granted turn went unanswered (the retry sweep keys
// the ask at the input's time); the receive result.
uint32_t do_qsl_reask(sendq *sq, const mac_input *input);
// A transmission of the station completed: the repair key-up and CTS key-off watches.
void sendq_rts_tx_complete(sendq *sq);
