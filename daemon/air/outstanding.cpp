/*
 * Holds the state changes of the transmission in progress, kept in a tx_outstanding record and,
 * for a series of chunks, a tx_longburst beside it. A record is seeded from a plan, goes through
 * its ask states, may be parked or repaired, moves on chunk by chunk and is reset at the end. The
 * functions work on the records and times handed to them and read no clock. The records own heap
 * memory, so they must be emptied through the reset functions, and a plan's buffers are moved into
 * them, not shared.
 */
#include "daemon/air/outstanding.h"

#include <cstdlib>
#include <cstring>

#include "common/text.h"
#include "daemon/frames/shortburst_plan.h"

namespace {

// Counted from recorded_ms: a hold recorded at 10000 is valid through 309999 and too old from
// 310000.
constexpr uint64_t DNAK_HOLD_LIFE_MS = 300000;
constexpr uint64_t ORPHAN_PARK_AFTER_MS = 4999;

// Clears everything a new chunk starts without: deadline, parking, resend, aired, ask and repair.
void clear_chunk_state(tx_outstanding *rec) {
    // Only the payload is freed. The origin fields, the envelope and the kept plan stay for the
    // next chunk, while echo_id and repair_budget are left for the caller to set.
    std::free(rec->payload);
    rec->payload = nullptr;
    rec->payload_len = 0;
    rec->deadline_ms = 0;
    rec->parked = rec->parked_by_inhibit = rec->resend_whole = 0;
    rec->resume_ms = 0;
    rec->data_aired = rec->data_aired_at_park = 0;
    rec->aired_count = 0;
    rec->has_ask = rec->ask_kind = rec->ask_state = rec->ask_budget = rec->ask_probe = 0;
    rec->ask_reask = rec->ask_fresh = 0;
    rec->ask_time = 0;
    rec->repair_echo_count = 0;
    std::memset(rec->repair_echoes, 0, sizeof rec->repair_echoes);
    std::memset(rec->repair_state, 0, sizeof rec->repair_state);
    rec->dnak = tx_dnak_hold{};
}

bool asking_stage(const tx_outstanding *rec) {
    return rec->ask_state >= 1 && rec->ask_state <= 3;
}

}  // namespace

void tx_outstanding_reset(tx_outstanding *rec) {
    if (!rec) return;
    std::free(rec->payload);
    std::free(rec->envelope);
    // The frames belong to the record only after tx_outstanding_keep_plan has taken them over.
    if (rec->plan_kept) std::free(rec->plan.frames);
    *rec = tx_outstanding{};
}

void tx_longburst_reset(tx_longburst *lb) {
    if (!lb) return;
    std::free(lb->chunks);
    std::free(lb->buffer);
    *lb = tx_longburst{};
}

void tx_exchange_reset(tx_outstanding *rec, tx_longburst *lb) {
    tx_outstanding_reset(rec);
    tx_longburst_reset(lb);
}

void tx_outstanding_seed(tx_outstanding *rec, tx_plan *plan) {
    if (!rec || !plan) return;
    // This frees whatever the record held, kept frames included, so a plan must be kept after
    // seeding and not before. For the same reason plan must not be the record's own kept copy.
    tx_outstanding_reset(rec);
    rec->active = 1;
    rec->series_chunk = plan->series_chunk;
    if (plan->has_ask) {
        rec->ask_state = 1;
        rec->has_ask = 1;
        rec->ask_kind = plan->ask_kind;
        rec->ask_probe = plan->ask_probe;
    }
    tx_outstanding_set_origin(rec, &plan->origin);
    // Without a burst id the message's CRC serves as the id that answers are expected to echo.
    rec->echo_id = plan->burst_id ? plan->burst_id : plan->origin.crc16;
    rec->repair_budget = plan->repair_budget;
    rec->payload = plan->payload;
    rec->payload_len = plan->payload_len;
    // The payload has changed owner; clearing the plan's pointer keeps it from being freed twice.
    plan->payload = nullptr;
    plan->payload_len = 0;
}

void tx_outstanding_keep_plan(tx_outstanding *rec, tx_plan *plan) {
    if (!rec || !plan) return;
    // Frames from an earlier kept plan are freed before the copy overwrites their only pointer.
    if (rec->plan_kept) std::free(rec->plan.frames);
    rec->plan = *plan;
    rec->plan.payload = nullptr;  // the payload stays the plan's (or the record's, after seed)
    rec->plan.payload_len = 0;
    rec->plan_kept = 1;
    // The record now frees the frames, so the plan must let go of them.
    plan->frames = nullptr;
    plan->frames_len = 0;
}

void tx_outstanding_chunk_seed(tx_outstanding *rec, uint16_t echo_id, uint32_t repair_budget) {
    if (!rec) return;
    clear_chunk_state(rec);
    rec->active = 1;
    rec->series_chunk = 1;
    rec->echo_id = echo_id;
    rec->repair_budget = repair_budget;
}

int tx_series_advance_parked(tx_outstanding *rec, tx_longburst *series, uint32_t repair_budget) {
    if (!rec || !series || !rec->active || !series->active) return 0;
    // On the last chunk nothing changes and 0 is returned: with 3 chunks, index 0 moves to 1, then
    // 2, and the third call is refused.
    if (series->chunk_index + 1 >= series->chunk_count) return 0;
    series->chunk_index++;
    // The id table is shorter than a series may be; past its end, or where an id is 0, the
    // message's CRC is used.
    uint16_t id = series->chunk_index < TX_SERIES_MAX_CHUNKS ? series->chunk_ids[series->chunk_index] : 0;
    tx_outstanding_chunk_seed(rec, id ? id : rec->crc16, repair_budget);
    // Seeding has just cleared both flags, so they are set after it. The new chunk starts out
    // parked and marked to be sent whole.
    rec->parked = 1;
    rec->resend_whole = 1;
    return 1;
}

void tx_outstanding_origin(tx_origin *out, const tx_outstanding *rec) {
    if (!out) return;
    *out = tx_origin{};
    if (!rec) return;
    out->crc16 = rec->crc16;
    std::memcpy(out->dest_packed, rec->dest_packed, sizeof out->dest_packed);
    text_copy(out->dest, sizeof out->dest, rec->dest);
    out->tx_id = rec->tx_id;
    out->corr_id = rec->corr_id;
    out->body_len = rec->body_len;
    out->body_fp = rec->body_fp;
}

void tx_outstanding_set_origin(tx_outstanding *rec, const tx_origin *origin) {
    if (!rec || !origin) return;
    rec->crc16 = origin->crc16;
    std::memcpy(rec->dest_packed, origin->dest_packed, sizeof rec->dest_packed);
    text_copy(rec->dest, sizeof rec->dest, origin->dest);
    rec->tx_id = origin->tx_id;
    rec->corr_id = origin->corr_id;
    rec->body_len = origin->body_len;
    rec->body_fp = origin->body_fp;
}

// Tells which id was echoed: 1 the current echo id, 2 the message's CRC, 3 a noted repair echo, 0
// none. If echo_id equals crc16 the answer is 1.
int tx_ack_echo_match(uint16_t id, uint16_t crc16, uint16_t echo_id, const uint16_t *ids, int count) {
    // 0 means no id; without this test it would match an echo id that was never set.
    if (id == 0) return 0;
    if (id == echo_id) return 1;
    if (id == crc16) return 2;
    for (int i = 0; ids && i < count && i < TX_REPAIR_ECHOES; ++i)
        if (ids[i] == id) return 3;
    return 0;
}

int tx_outstanding_ack_echo(const tx_outstanding *rec, uint16_t id) {
    if (!rec) return 0;
    return tx_ack_echo_match(id, rec->crc16, rec->echo_id, rec->repair_echoes, rec->repair_echo_count);
}

bool tx_outstanding_ack_echo_ours(const tx_outstanding *rec, uint16_t id) {
    return tx_outstanding_ack_echo(rec, id) != 0;
}

void tx_outstanding_repair_echo_note(tx_outstanding *rec, uint16_t id) {
    if (!rec || id == 0) return;
    for (int i = 0; i < rec->repair_echo_count; ++i)
        if (rec->repair_echoes[i] == id) return;
    // When the table is full the oldest id, at index 0, makes room. An id already noted keeps its
    // place and is not moved to the end.
    if (rec->repair_echo_count == TX_REPAIR_ECHOES) {
        std::memmove(rec->repair_echoes, rec->repair_echoes + 1, (TX_REPAIR_ECHOES - 1) * sizeof(uint16_t));
        rec->repair_echo_count--;
    }
    rec->repair_echoes[rec->repair_echo_count++] = id;
}

bool tx_outstanding_ask_pending(const tx_outstanding *rec) {
    return rec && rec->active && (rec->ask_state == 1 || rec->ask_state == 2);
}

// Goes back to state 2 without parking the record; has_ask and ask_kind are kept, so the
// render-ahead checks still see the same kind of ask.
void tx_outstanding_ask_restart(tx_outstanding *rec) {
    if (!rec || !rec->active) return;
    rec->ask_state = 2;
    rec->ask_time = 0;
    rec->ask_probe = 1;
    rec->ask_reask = 1;
    rec->ask_fresh = 1;
}

// Also returns to state 2, but parks the record with the given resume time and clears the mark for
// a whole resend.
void tx_outstanding_grant_lapse(tx_outstanding *rec, uint64_t resume_ms) {
    if (!rec || !rec->active) return;
    rec->ask_state = 2;
    rec->ask_time = 0;
    rec->parked = 1;
    rec->resume_ms = resume_ms;
    rec->resend_whole = 0;
}

// Covers asks of kind 1 within a series that is not a broadcast; tx_bulk_ask_renders_ahead covers
// kind 0 with a kept plan. As the kinds exclude each other, at most one of the two grant key
// tokens is nonzero for a record.
bool tx_ask_renders_ahead(const tx_outstanding *rec, const tx_longburst *lb) {
    return rec && lb && rec->active && lb->active && !lb->broadcast && rec->has_ask && rec->ask_kind == 1 &&
           asking_stage(rec);
}

bool tx_bulk_ask_renders_ahead(const tx_outstanding *rec) {
    return rec && rec->active && rec->plan_kept && rec->has_ask && rec->ask_kind == 0 && asking_stage(rec);
}

uint64_t tx_grant_key_token(const tx_outstanding *rec, const tx_longburst *lb) {
    return tx_ask_renders_ahead(rec, lb) ? lb->token : 0;
}

uint64_t tx_bulk_grant_key_token(const tx_outstanding *rec) {
    return tx_bulk_ask_renders_ahead(rec) ? rec->bulk_token : 0;
}

uint64_t tx_held_token_new(uint32_t series, uint32_t index) {
    // The series fills the upper 32 bits and the index the lower. Index 0 is stored as 1 so that
    // the token is never 0, which the grant key functions use for none: series 2 with index 0
    // gives 0x200000001.
    return (uint64_t(series) << 32) | (index ? index : 1u);
}

// Only asks; it does not mark qsl_reasked itself.
bool tx_outstanding_qsl_reask_available(const tx_outstanding *rec) {
    return rec && rec->active && !rec->series_chunk && !rec->qsl_reasked && rec->has_ask && rec->ask_state == 4 &&
           rec->ask_kind == 0;
}

bool tx_series_went_out_whole(tx_outstanding *rec, const tx_longburst *lb) {
    if (!rec || !lb || rec->series_out_told) return false;
    // Index 2 of 3 is the last chunk, since 2 + 1 < 3 is false.
    if (lb->chunk_index + 1 < lb->chunk_count || rec->ask_state != 4 || rec->ask_kind != 1) return false;
    // Makes the answer true once per record; moving to another chunk does not clear the mark, a
    // reset does.
    rec->series_out_told = 1;
    return true;
}

void tx_outstanding_repair_forget(tx_outstanding *rec) {
    if (!rec) return;
    std::memset(rec->repair_state, 0, sizeof rec->repair_state);
    rec->repair_echo_count = 0;
    std::memset(rec->repair_echoes, 0, sizeof rec->repair_echoes);
    // Dropping held is enough, as the hold's other fields count only while it is set.
    rec->dnak.held = 0;
    rec->echo_id = rec->crc16;
}

int tx_outstanding_sb_dnak_verdict(tx_outstanding *rec, uint16_t missing, uint32_t size) {
    if (!rec) return 0;
    // Clamped before narrowing: a budget of 256 would otherwise turn into 0.
    uint8_t budget = rec->repair_budget > 255 ? 255 : uint8_t(rec->repair_budget);
    int verdict = shortburst_repair_verdict(size, missing, budget);
    // Only verdict 1 uses up one of the repairs.
    if (verdict == 1 && rec->repair_budget > 0) rec->repair_budget--;
    return verdict;
}

bool tx_dnak_hold_record(tx_outstanding *rec, uint64_t missing, uint32_t round, uint64_t now, uint64_t go_ms) {
    if (!rec) return false;
    // Read before the hold is cleared below; it tells the caller that an earlier hold was
    // replaced.
    bool had = rec->dnak.held != 0;
    tx_dnak_hold &h = rec->dnak;
    h = tx_dnak_hold{};
    // The repair state before the hold, so that an unaired repair can be put back.
    std::memcpy(h.saved_repair, rec->repair_state, sizeof h.saved_repair);
    h.saved_echo_count = rec->repair_echo_count;
    std::memcpy(h.saved_echoes, rec->repair_echoes, sizeof h.saved_echoes);
    h.saved_echo_id = rec->echo_id;
    h.held = 1;
    h.crc16 = rec->crc16;
    h.corr_id = rec->corr_id;
    h.aired_count = rec->aired_count;
    h.recorded_ms = now;
    h.go_ms = go_ms;
    h.missing = missing;
    h.round = round;
    // Must come after the copy above, or the saved state would be all zeros. The echoes and
    // echo_id stay in force.
    std::memset(rec->repair_state, 0, sizeof rec->repair_state);
    return had;
}

int tx_dnak_hold_check(const tx_outstanding *rec, uint64_t now) {
    // A hold whose repair already carries a sequence number is no longer waiting, so it counts as
    // none until tx_outstanding_repark_unaired clears that number.
    if (!rec || !rec->dnak.held || rec->dnak.repair_seq) return TX_DNAK_NONE;
    // The hold is tied to the message it was recorded for, so a record since seeded with another
    // message cannot use it. This is tested before aired_count, which means something only within
    // the same exchange.
    if (!rec->active || rec->crc16 != rec->dnak.crc16 || rec->corr_id != rec->dnak.corr_id)
        return TX_DNAK_EXCHANGE_ENDED;
    if (rec->aired_count != rec->dnak.aired_count) return TX_DNAK_AIRED_SINCE;
    return now < rec->dnak.recorded_ms + DNAK_HOLD_LIFE_MS ? TX_DNAK_VALID : TX_DNAK_TOO_OLD;
}

const char *tx_dnak_hold_check_name(int state) {
    switch (state) {
        case TX_DNAK_NONE: return "none";
        case TX_DNAK_VALID: return "valid";
        case TX_DNAK_EXCHANGE_ENDED: return "exchange_ended";
        case TX_DNAK_AIRED_SINCE: return "aired_since";
        case TX_DNAK_TOO_OLD: return "too_old";
        default: return "?";
    }
}

// A go time of 0 means none was set and never lapses.
bool tx_dnak_hold_go_lapsed(const tx_dnak_hold *hold, uint64_t now) {
    return hold && hold->go_ms != 0 && now >= hold->go_ms;
}

const char *tx_outstanding_repark_unaired(tx_outstanding *rec, uint64_t seq) {
    if (!rec) return "reparked";
    rec->parked = 1;
    rec->resume_ms = 0;
    // An ask still in state 1 moves to state 2 and gives up one from ask_budget, if any is left.
    if (rec->ask_state == 1) {
        rec->ask_state = 2;
        if (rec->ask_budget > 0) rec->ask_budget--;
    }
    tx_dnak_hold &h = rec->dnak;
    // The burst that did not air was this hold's repair: the repair state from before the hold
    // comes back, and clearing repair_seq lets tx_dnak_hold_check consider the hold again. This
    // path returns before resend_whole is set. A seq of 0 matches no repair.
    if (h.held && seq != 0 && h.repair_seq == seq) {
        std::memcpy(rec->repair_state, h.saved_repair, sizeof rec->repair_state);
        rec->repair_echo_count = h.saved_echo_count;
        std::memcpy(rec->repair_echoes, h.saved_echoes, sizeof rec->repair_echoes);
        rec->echo_id = h.saved_echo_id;
        h.repair_seq = 0;
        return "reparked_repair";
    }
    rec->resend_whole = 1;
    return "reparked";
}

bool tx_outstanding_is_active(const tx_outstanding *rec) {
    return rec && rec->active;
}

bool tx_longburst_is_active(const tx_longburst *lb) {
    return lb && lb->active;
}

bool tx_outstanding_deadline_elapsed(const tx_outstanding *rec, uint64_t now) {
    // A newly seeded record has deadline 0 and so counts as elapsed until a deadline is set.
    return rec && rec->active && now >= rec->deadline_ms;
}

bool tx_wait_reply_orphaned(bool in_wait_reply, const tx_outstanding *rec) {
    return in_wait_reply && !tx_outstanding_is_active(rec);
}

bool tx_begin_seeds_exchange(bool a, bool b, bool c) {
    return a && !b && !c;
}

bool tx_outstanding_reply_may_clear_arq_grade(const tx_outstanding *rec) {
    return !tx_outstanding_is_active(rec);
}

int tx_outstanding_arq_grade_after_reply(const tx_outstanding *rec, int grade) {
    // The grade survives only while an exchange is active; otherwise it falls to 0.
    return tx_outstanding_is_active(rec) ? grade : 0;
}

bool tx_longburst_end_of_air_ends(const tx_longburst *lb) {
    return lb && lb->active && lb->broadcast;
}

// Narrower than tx_longburst_end_of_air_ends, which also holds for the last chunk of a broadcast.
bool tx_longburst_end_of_air_advances(const tx_longburst *lb) {
    return tx_longburst_end_of_air_ends(lb) && lb->chunk_index + 1 < lb->chunk_count;
}

// Returns 0 when nothing is being timed, 1 while the time without progress runs and 2 when it has
// just parked the record. Started at 10000, it still gives 1 at 14999 and parks at 15000.
int tx_outstanding_orphan_step(tx_outstanding *rec, bool progressed, uint64_t now) {
    if (!rec) return 0;
    if (progressed) {
        rec->orphan_since_ms = 0;
        return 0;
    }
    if (rec->orphan_since_ms == 0) {
        rec->orphan_since_ms = now ? now : 1;  // 0 means "not running"
        return 1;
    }
    if (now - rec->orphan_since_ms > ORPHAN_PARK_AFTER_MS) {
        rec->parked = 1;
        rec->resume_ms = 0;
        // Stops the timer, so a further call without progress starts a full new period.
        rec->orphan_since_ms = 0;
        return 2;
    }
    return 1;
}

int tx_outstanding_relay_delivered(const tx_outstanding *rec, int is_delivered, uint16_t crc16, bool match,
                                   uint32_t flags) {
    if (is_delivered != 1 || !rec || !rec->active || !rec->tx_id || rec->crc16 != crc16 || !match) return 0;
    // 1 needs both flag bit 0 and a parked record; any other match gives 2.
    return (flags & 1u) && rec->parked ? 1 : 2;
}

void tx_outstanding_relay_note(tx_outstanding *rec, const char *relay) {
    if (!rec || !rec->active || !rec->tx_id) return;
    rec->relay_note_due = 1;
    // The note remembers its message, so it is not due once the record carries a different tx_id.
    rec->relay_note_tx_id = rec->tx_id;
    text_copy(rec->relay_note_call, sizeof rec->relay_note_call, relay);
}

bool tx_outstanding_relay_note_due(const tx_outstanding *rec) {
    return rec && rec->relay_note_due && rec->relay_note_tx_id == rec->tx_id;
}

uint8_t tx_outstanding_rekey_lane_held(int lane, const uint8_t *map_a, const uint8_t *map_b) {
    if (lane < 0 || lane > 2) return 0;
    uint8_t held = map_a ? map_a[lane] : 0;
    // map_a takes precedence; map_b is read only where map_a is absent or has 0 for the lane.
    return held ? held : (map_b ? map_b[lane] : 0);
}

bool tx_burst_withdrawable(bool in_tx_transmission, bool keyed_now, uint64_t refusable_seq,
                           uint64_t last_submitted_seq, uint64_t last_completed_seq, uint64_t key_down_ms) {
    // The burst must be the only one not completed: with 7 completed and 8 submitted last, 8 can
    // be withdrawn, but not once 9 is submitted.
    return in_tx_transmission && !keyed_now && refusable_seq != 0 && refusable_seq == last_submitted_seq &&
           refusable_seq == last_completed_seq + 1 && key_down_ms == 0;
}

bool too_slow_told_first(too_slow_list *list, int64_t id) {
    // 0 marks an empty slot, so ids of 0 or less are not recorded and count as first each time.
    if (!list || id <= 0) return true;
    for (int64_t v : list->ids)
        if (v == id) return false;
    // The second remainder brings a negative index into range: -1 becomes TOO_SLOW_IDS - 1. Once
    // the ring is full, each new id replaces the one at the write position.
    int32_t at = ((list->write_index % TOO_SLOW_IDS) + TOO_SLOW_IDS) % TOO_SLOW_IDS;
    list->ids[at] = id;
    list->write_index = (at + 1) % TOO_SLOW_IDS;
    return true;
}

void too_slow_told_forget(too_slow_list *list, int64_t id) {
    if (!list) return;
    // The emptied slot is not refilled early; write_index goes on in its own order.
    for (int64_t &v : list->ids)
        if (v == id) v = 0;
}
