// The station's one own exchange (tx_outstanding: a message or long-burst chunk followed to its
// acknowledgement, with asks, repairs, a dNAK hold and parking), the own long-burst series
// (tx_longburst) and the too-slow list. The MAC executor fills and steps them; this module gives
// their reset and seeding and the small named queries the tick, inhibit and emitters use.
// Loop thread only; the records live in the air record (air_record.h) and own their heap buffers.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int TX_REPAIR_ECHOES = 4;
constexpr int TX_CALL_CHARS = 10;
constexpr int TOO_SLOW_IDS = 16;
constexpr int TX_SERIES_MAX_CHUNKS = 4;
constexpr size_t TX_REPAIR_SAVE_BYTES = 64;  // the MAC executor's saved repair state, copied as a block
constexpr uint64_t EL_CTS_WAIT_MS = 3000;  // how long an aired ask waits for its CTS

// What a relay row made from the exchange carries.
struct tx_origin {
    uint16_t crc16;
    uint8_t dest_packed[6];
    char dest[TX_CALL_CHARS + 1];
    uint32_t tx_id;  // outbox row id; 0 for none
    uint32_t corr_id;
    uint32_t body_len;
    uint32_t body_fp;
};

// A transmission plan as the MAC executor hands it over. The payload and frame buffer are heap
// blocks owned by the plan until seed or keep_plan takes them.
struct tx_plan {
    uint8_t series_chunk;
    uint8_t has_ask;
    uint8_t ask_kind;  // 1 long-burst chunk, 0 bulk
    uint8_t ask_probe;
    uint16_t burst_id;  // 0: acknowledgements echo the CRC-16
    uint32_t repair_budget;
    tx_origin origin;
    uint8_t *payload;
    size_t payload_len;
    uint8_t *frames;  // rendered frame buffer
    size_t frames_len;
    uint64_t words[4];  // further plan words of the MAC executor
};

struct tx_dnak_hold {
    uint8_t held;  // a repair is owed for a dNAK
    uint16_t crc16;
    uint32_t corr_id;
    uint32_t aired_count;
    uint64_t recorded_ms;
    uint64_t go_ms;
    uint64_t repair_seq;  // transmitter sequence of the queued repair; non-zero = consumed
    uint64_t missing;
    uint32_t round;
    uint8_t saved_repair[TX_REPAIR_SAVE_BYTES];  // the repair state before the hold
    uint8_t saved_echo_count;
    uint16_t saved_echoes[TX_REPAIR_ECHOES];
    uint16_t saved_echo_id;
};

struct tx_outstanding {
    // identity
    uint8_t active;
    uint8_t series_chunk;
    char dest[TX_CALL_CHARS + 1];
    uint8_t dest_packed[6];
    uint16_t crc16;
    uint16_t echo_id;
    uint32_t corr_id;
    uint32_t tx_id;
    uint32_t body_len;
    uint32_t body_fp;
    // payload (owned)
    uint8_t *payload;
    size_t payload_len;
    // timing and parking
    uint64_t deadline_ms;
    uint8_t parked;
    uint64_t resume_ms;  // 0: resume when the MAC executor decides
    uint8_t resend_whole;
    uint8_t parked_by_inhibit;
    uint8_t data_aired_at_park;
    uint8_t data_aired;
    uint32_t aired_count;
    // retries: a short-burst exchange re-keys while retries are left after a silent reply wait
    uint8_t shortburst;
    uint8_t retries_left;
    // The tries keyed in this exchange (its first burst and each retry fired) and those the same
    // send aired in exchanges of it put back in the queue unaired.
    uint8_t tries_keyed, tries_before;
    // ask
    uint8_t has_ask;
    uint8_t ask_kind;
    uint8_t ask_state;  // 0 none, 1 asked, 2 parked (ask again), 3 granted turn waiting, 4 granted turn aired
    uint8_t ask_budget;
    uint8_t ask_probe;
    uint8_t ask_reask;  // the MAC executor's two further ask flags
    uint8_t ask_fresh;
    uint8_t qsl_reasked;
    uint8_t series_out_told;
    uint64_t ask_time;
    uint64_t bulk_token;
    // plan (owns its frame buffer while kept)
    uint8_t plan_kept;
    tx_plan plan;
    // repair
    uint32_t repair_budget;
    uint16_t repair_echoes[TX_REPAIR_ECHOES];
    uint8_t repair_echo_count;
    uint8_t repair_state[TX_REPAIR_SAVE_BYTES];
    tx_dnak_hold dnak;
    // cut on air
    uint8_t cut_on_air;
    uint64_t cut_seq;
    // relay note
    uint8_t relay_note_due;
    uint32_t relay_note_tx_id;
    char relay_note_call[TX_CALL_CHARS + 1];
    // orphan watchdog
    uint64_t orphan_since_ms;  // 0 = not running
    // withdraw: the exchange's queued burst
    uint64_t queued_seq;
    int32_t queued_kind;  // tx_kind index
    // what the send side opened the exchange with and keys it again from
    uint8_t dest_reserved;  // a reserved callsign: the exchange ends when its transmission is done
    int32_t lane;
    int32_t rate;
    uint32_t carry_serial, handoff_serial;
    // An earlier send of the same message to the same station already answers for this one.
    uint8_t earlier_send;
    uint8_t *envelope;  // owned
    uint32_t envelope_len;
    // the send side's retry timing
    uint8_t retry_armed;
    uint64_t retry_ms;  // 0: drawn at the next retry sweep
    uint8_t refused_rekey;
    uint8_t inhibit_hold_logged, pacing_hold_logged;  // the retry sweep's once-per-hold lines
    // Parked because transmitting was blocked: restarted once the station may send again, with a
    // QSL probe first when the data had aired (the addressee may hold it already).
    uint8_t inhibit_restart, inhibit_restart_qsl;
    // A long burst sent although the link is below the floor: its first chunk is a probe (no retries).
    uint8_t below_floor_probe;
    // The reply deadline the send side plans (reply window, probes, repairs); the reply window
    // copies it into deadline_ms, which the tick enforces.
    uint64_t reply_deadline_ms;
};

struct tx_longburst_chunks;  // daemon/tx/tx_build.h

struct tx_longburst {
    uint8_t active;
    uint8_t chunk_count;
    uint8_t broadcast;  // chunks advance at end of air, no acknowledgements
    uint8_t chunk_index;
    uint16_t chunk_ids[TX_SERIES_MAX_CHUNKS];  // burst id of each chunk
    tx_longburst_chunks *chunks;  // owned: each chunk's prepared short burst (the manifest in chunk 0)
    uint8_t *buffer;              // owned: the series body
    size_t buffer_len;
    uint64_t token;  // render-ahead token of the first chunk
    // a broadcast series' next chunk, submitted by the loop's tick once due
    uint8_t bcast_pending;
    uint8_t bcast_index;
    uint64_t bcast_due_ms;
};

struct too_slow_list {
    int64_t ids[TOO_SLOW_IDS];  // 0 = empty
    int32_t write_index;
};

enum tx_dnak_check : int {
    TX_DNAK_NONE = 0,
    TX_DNAK_VALID = 1,
    TX_DNAK_EXCHANGE_ENDED = 2,
    TX_DNAK_AIRED_SINCE = 3,
    TX_DNAK_TOO_OLD = 4,
};

// ---- reset and seed ----
void tx_outstanding_reset(tx_outstanding *rec);
void tx_longburst_reset(tx_longburst *lb);
void tx_exchange_reset(tx_outstanding *rec, tx_longburst *lb);
// Resets the record and fills it from a new plan, taking the plan's payload.
void tx_outstanding_seed(tx_outstanding *rec, tx_plan *plan);
// Keeps a copy of the plan, taking its frame buffer (the caller's plan no longer owns it).
void tx_outstanding_keep_plan(tx_outstanding *rec, tx_plan *plan);
void tx_outstanding_chunk_seed(tx_outstanding *rec, uint16_t echo_id, uint32_t repair_budget);
// 1 when the series had a further chunk and the record now holds it, parked to go whole.
int tx_series_advance_parked(tx_outstanding *rec, tx_longburst *series, uint32_t repair_budget);
void tx_outstanding_origin(tx_origin *out, const tx_outstanding *rec);
void tx_outstanding_set_origin(tx_outstanding *rec, const tx_origin *origin);

// ---- acknowledgement echoes ----
// 1 echo_id, 2 the CRC-16, 3 one of the repair echo ids, else 0 (also for id 0).
int tx_ack_echo_match(uint16_t id, uint16_t crc16, uint16_t echo_id, const uint16_t *ids, int count);
int tx_outstanding_ack_echo(const tx_outstanding *rec, uint16_t id);
bool tx_outstanding_ack_echo_ours(const tx_outstanding *rec, uint16_t id);
void tx_outstanding_repair_echo_note(tx_outstanding *rec, uint16_t id);

// ---- ask and grant ----
bool tx_outstanding_ask_pending(const tx_outstanding *rec);
void tx_outstanding_ask_restart(tx_outstanding *rec);
void tx_outstanding_grant_lapse(tx_outstanding *rec, uint64_t resume_ms);
bool tx_ask_renders_ahead(const tx_outstanding *rec, const tx_longburst *lb);
bool tx_bulk_ask_renders_ahead(const tx_outstanding *rec);
uint64_t tx_grant_key_token(const tx_outstanding *rec, const tx_longburst *lb);  // 0 for none
uint64_t tx_bulk_grant_key_token(const tx_outstanding *rec);                     // 0 for none
uint64_t tx_held_token_new(uint32_t series, uint32_t index);
bool tx_outstanding_qsl_reask_available(const tx_outstanding *rec);
// True once, when the series' last chunk has gone out with its ask in stage 4.
bool tx_series_went_out_whole(tx_outstanding *rec, const tx_longburst *lb);

// ---- repair and dNAK hold ----
void tx_outstanding_repair_forget(tx_outstanding *rec);
// The short-burst repair verdict (shortburst_repair_verdict) for a message of size bytes with
// the record's budget; a whole resend (1) spends one of the budget.
int tx_outstanding_sb_dnak_verdict(tx_outstanding *rec, uint16_t missing, uint32_t size);
// Records a dNAK hold for the current exchange; gives whether a hold was already recorded.
bool tx_dnak_hold_record(tx_outstanding *rec, uint64_t missing, uint32_t round, uint64_t now, uint64_t go_ms);
int tx_dnak_hold_check(const tx_outstanding *rec, uint64_t now);  // tx_dnak_check
const char *tx_dnak_hold_check_name(int state);
bool tx_dnak_hold_go_lapsed(const tx_dnak_hold *hold, uint64_t now);
// The exchange's bursts never aired: parks it; gives "reparked_repair" or "reparked".
const char *tx_outstanding_repark_unaired(tx_outstanding *rec, uint64_t seq);

// ---- other queries ----
bool tx_outstanding_is_active(const tx_outstanding *rec);
bool tx_longburst_is_active(const tx_longburst *lb);
bool tx_outstanding_deadline_elapsed(const tx_outstanding *rec, uint64_t now);
bool tx_wait_reply_orphaned(bool in_wait_reply, const tx_outstanding *rec);
bool tx_begin_seeds_exchange(bool a, bool b, bool c);
bool tx_outstanding_reply_may_clear_arq_grade(const tx_outstanding *rec);
int tx_outstanding_arq_grade_after_reply(const tx_outstanding *rec, int grade);
bool tx_longburst_end_of_air_ends(const tx_longburst *lb);
bool tx_longburst_end_of_air_advances(const tx_longburst *lb);
// 0 progress (watchdog stopped), 1 watching, 2 parked after more than 4999 ms without progress.
int tx_outstanding_orphan_step(tx_outstanding *rec, bool progressed, uint64_t now);
int tx_outstanding_relay_delivered(const tx_outstanding *rec, int is_delivered, uint16_t crc16, bool match,
                                   uint32_t flags);
void tx_outstanding_relay_note(tx_outstanding *rec, const char *relay);
bool tx_outstanding_relay_note_due(const tx_outstanding *rec);
uint8_t tx_outstanding_rekey_lane_held(int lane, const uint8_t *map_a, const uint8_t *map_b);
bool tx_burst_withdrawable(bool in_tx_transmission, bool keyed_now, uint64_t refusable_seq,
                           uint64_t last_submitted_seq, uint64_t last_completed_seq, uint64_t key_down_ms);
// True (and remembered) the first time id is told; ids not above 0 are always first.
bool too_slow_told_first(too_slow_list *list, int64_t id);
void too_slow_told_forget(too_slow_list *list, int64_t id);

struct event_loop;
// The station's own exchange, long burst and too-slow notes, kept in the air record (loop thread);
// null without a loop.
tx_outstanding *air_outstanding(event_loop *loop);
tx_longburst *air_longburst(event_loop *loop);
too_slow_list *air_too_slow(event_loop *loop);
// Forgets the ARQ grade kept between replies.
void air_arq_grade_clear(event_loop *loop);
