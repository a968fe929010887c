/*
 * Moves an outgoing message that was cut into short-burst chunks from its first chunk to its last.
 * The position in the series sits in the loop's tx_longburst record, while retries, ask and answer
 * state sit in the loop's outstanding exchange, so both must describe the same chunk. The submit
 * variants meet in submit_chunk, and once the transmitter accepts, chunk_submitted reseeds the
 * exchange for that chunk. do_series_advance then sends a directed series' next chunk, parks it,
 * or ends the series. For a broadcast it only sets a due time, and tx_longburst_bcast_tick submits
 * later.
 */
#include "daemon/sendqueue/tx_longburst.h"

#include <cstdlib>
#include <cstring>
#include <iterator>

#include "common/log.h"
#include "common/platform.h"
#include "daemon/air/beacons.h"
#include "daemon/frames/shortburst_plan.h"
#include "daemon/loop/event_loop.h"
#include "daemon/air/client_send_queue.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/loop/mac_word.h"
#include "daemon/air/outstanding.h"
#include "daemon/air/tx_inhibit.h"
#include "daemon/air/tx_kind.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "daemon/sendqueue/sendq_yield.h"
#include "daemon/sendqueue/sendq_relay_hold.h"
#include "daemon/sendqueue/sendq.h"
#include "daemon/sendqueue/tx_ask.h"
#include "daemon/sendqueue/tx_begin.h"
#include "daemon/sendqueue/tx_repair.h"
#include "daemon/sendqueue/tx_retry.h"
#include "daemon/sendqueue/tx_withdraw.h"
#include "daemon/rules/beacon_convergence.h"
#include "daemon/rules/mac_input.h"
#include "daemon/rules/mac_words.h"
#include "daemon/tx/transmitter.h"
#include "daemon/tx/tx_build.h"
#include "daemon/tx/tx_fzevra.h"
#include "daemon/tx/tx_stream.h"

namespace {

// Each chunk starts with this many retries of its own, so losses on one chunk do not use up those
// of the next. chunk_submitted sets 0 instead where no retry is wanted.
constexpr uint32_t k_chunk_retries = 3;
constexpr uint32_t k_chunk_repair_budget = 3;
// Added to our own render lead when the next broadcast chunk is scheduled, since no
// acknowledgement paces those chunks.
constexpr uint64_t k_bcast_chunk_gap_ms = 150;

void mac_log(int level, const char *event, const log_kv *kv, size_t n) {
    log_write_kv(level, LOG_CAT_MAC, event, kv, n);
}

void log_chunk(int level, const char *event, uint32_t index, uint32_t corr_id) {
    const log_kv kv[] = {log_kv_u32("chunk_idx", index), log_kv_u32("corr_id", corr_id)};
    mac_log(level, event, kv, std::size(kv));
}

void drop_series_render(sendq *sq) {
    tx_longburst &lb = *air_longburst(sq->loop);
    // Token 0 means no rendering is held, so the drop is skipped and calling this twice does no
    // harm.
    if (lb.token) transmitter_prerender_drop(event_loop_get_transmitter(sq->loop), lb.token);
    lb.token = 0;
}

// What a submitted chunk makes of the exchange: its last burst, the key-down and the chunk's seed.
void chunk_submitted(sendq *sq, uint32_t index, int32_t kind) {
    event_loop *loop = sq->loop;
    tx_outstanding &x = *air_outstanding(loop);
    tx_longburst &lb = *air_longburst(loop);
    const uint64_t now = platform_time_ms();
    // The sequence is read back from the transmitter, so this has to run straight after the
    // accepted submit, before anything else is submitted.
    sq->exchange_burst_seq = sq->last_submit_seq =
        transmitter_last_submit_seq(event_loop_get_transmitter(loop));
    sq->exchange_burst_kind = sq->last_submit_kind = kind;
    convergence_on_own_keydown(air_convergence(loop), now);
    // do_series_advance counts on from this value. It is written only after an accepted submit, so
    // a refused chunk does not move the series.
    lb.chunk_index = uint8_t(index);
    // The granted turn keeps its ask: the reply window marks the grant aired.
    const uint8_t has_ask = x.has_ask, ask_kind = x.ask_kind, ask_state = x.ask_state;
    tx_outstanding_chunk_seed(&x, lb.chunk_ids[index], k_chunk_repair_budget);
    // Other kinds keep whatever the seed left in the three ask fields. Only a granted turn gets
    // the saved values back.
    if (kind == TX_KIND_GRANTED) {
        x.has_ask = has_ask;
        x.ask_kind = ask_kind;
        x.ask_state = ask_state;
    }
    // A below-floor probe risks its first chunk once, without retries. Later chunks of the same
    // series get the usual 3.
    x.retries_left = index == 0 && x.below_floor_probe ? 0 : uint8_t(k_chunk_retries);
    x.tries_keyed = 1;
    sq->repair.retx.live = 0;  // a selective record belongs to the chunk it repaired
    // A reserved destination sends no acknowledgement, so the retries just set are taken back and
    // no answer is awaited.
    if (x.dest_reserved) {
        x.retries_left = 0;
        sq->expects_answer = 0;
    } else {
        sq->expects_answer = 1;
        sq->arq = 1;
    }
}

bool series_ready(sendq *sq, uint32_t index) {
    const tx_longburst &lb = *air_longburst(sq->loop);
    // Guards the chunk array: with chunk_count 3, indexes 0 to 2 pass and 3 is refused.
    return lb.active && lb.chunks && event_loop_get_transmitter(sq->loop) && index < lb.chunk_count;
}

}  // namespace

void tx_longburst_open(sendq *sq, tx_longburst_chunks *chunks, const uint8_t *body, size_t len,
                       bool broadcast) {
    tx_longburst &lb = *air_longburst(sq->loop);
    // Resets first, so nothing of an earlier series mixes with the fields filled below.
    tx_longburst_reset(&lb);
    lb.active = 1;
    lb.broadcast = broadcast ? 1 : 0;
    lb.chunks = chunks;
    lb.chunk_count = chunks->chunk_count;
    // The second bound keeps the loop within TX_SERIES_MAX_CHUNKS whatever the plan's count says.
    // Each id is the chunk's CRC, which chunk_submitted later seeds into the exchange.
    for (uint32_t i = 0; i < lb.chunk_count && i < TX_SERIES_MAX_CHUNKS; i++)
        lb.chunk_ids[i] = chunks->chunk[i].crc;
    // The copy serves selective repair, which cuts the current chunk's bytes out of it. An empty
    // body or a failed allocation leaves it null: the prepared chunks can still air, and the
    // selective repair then returns -1.
    lb.buffer = len ? static_cast<uint8_t *>(std::malloc(len)) : nullptr;
    if (lb.buffer) {
        std::memcpy(lb.buffer, body, len);
        lb.buffer_len = len;
    }
}

void tx_longburst_clear(sendq *sq) {
    // Comes before the reset, while the record still holds the token that names the rendering.
    drop_series_render(sq);
    tx_bulk_render_drop(sq);
    tx_longburst_reset(air_longburst(sq->loop));
}

namespace {

// Submits chunk index as kind, the request made by request(exchange): refused for a listen-only
// station, logged when the transmitter refuses, noted in the exchange when taken.
template <class Request>
int submit_chunk(sendq *sq, uint32_t index, int32_t kind, Request request) {
    if (!series_ready(sq, index)) return -1;
    event_loop *loop = sq->loop;
    const tx_outstanding &x = *air_outstanding(loop);
    // Checked before the request is built, so a listen-only station hands nothing to the
    // transmitter and the series record stays untouched.
    if (event_loop_listen_only(loop)) {
        log_chunk(LOG_INFO, "tx_longburst_chunk_abandoned_listen_only", index, x.corr_id);
        return -1;
    }
    transmitter *t = event_loop_get_transmitter(loop);
    tx_submit_request req = request(x);
    // Shifted by one, so a kind of 0 still gives a nonzero tag.
    req.kind_tag = 1 + kind;
    const int rc = transmitter_submit(t, &req);
    if (rc != 0) {
        log_chunk(LOG_WARN, "tx_longburst_chunk_submit_failed", index, x.corr_id);
        return -1;
    }
    // Reached only on acceptance. After a refusal the exchange still describes the chunk before,
    // and the caller decides whether to end the series.
    chunk_submitted(sq, index, kind);
    return 0;
}

}  // namespace

int tx_longburst_submit_chunk_by(sendq *sq, uint32_t index, uint64_t at, uint64_t key_by) {
    // Chunk 0 opens the series and senses the channel first. Chunks 1 and up go as a continuation
    // with no sensing.
    const int32_t kind = index == 0 ? TX_KIND_SEND : TX_KIND_CONTINUE;
    return submit_chunk(sq, index, kind, [&](const tx_outstanding &x) {
        return tx_submit_request{.kind = TX_SUBMIT_SHORTBURST,
                                 .channel = x.lane,
                                 .shortburst = &air_longburst(sq->loop)->chunks->chunk[index],
                                 .at_ms = at,
                                 .by_ms = key_by,
                                 .sense_mode = index == 0 ? TX_SENSE_SEND : TX_SENSE_NONE};
    });
}

int tx_longburst_submit_chunk_at(sendq *sq, uint32_t index, uint64_t at) {
    return tx_longburst_submit_chunk_by(sq, index, at, 0);
}

int tx_longburst_submit_chunk(sendq *sq, uint32_t index) {
    return tx_longburst_submit_chunk_by(sq, index, 0, 0);
}

int tx_longburst_submit_granted(sendq *sq, uint64_t key_by) {
    tx_longburst &lb = *air_longburst(sq->loop);
    const uint64_t token = tx_grant_key_token(air_outstanding(sq->loop), &lb);
    // Without a usable rendering chunk 0 goes as an ordinary opening send, still bound by key_by.
    if (!token) return tx_longburst_submit_chunk_by(sq, 0, 0, key_by);
    // The request is built only after submit_chunk's readiness and listen-only checks, so a
    // refusal there leaves the token in the record.
    return submit_chunk(sq, 0, TX_KIND_GRANTED, [&](const tx_outstanding &x) {
        lb.token = 0;  // the transmitter takes the rendering or forgets it
        return tx_submit_request{.kind = TX_SUBMIT_SHORTBURST,
                                 .channel = x.lane,
                                 .shortburst = &lb.chunks->chunk[0],
                                 .by_ms = key_by,
                                 .sense_mode = TX_SENSE_SEND,
                                 .prerendered = token};
    });
}

int tx_longburst_advance_parked(sendq *sq) {
    tx_outstanding &x = *air_outstanding(sq->loop);
    // Nothing below runs when there is no next chunk, so the exchange keeps its retry state.
    if (!tx_series_advance_parked(&x, air_longburst(sq->loop), k_chunk_repair_budget)) return 0;
    x.retries_left = uint8_t(k_chunk_retries);
    x.tries_keyed = 0;  // the sweep keys the chunk
    // Parked to go whole: the retry sweep keys the new chunk.
    x.retry_armed = 1;
    x.retry_ms = 0;
    // The new chunk has not aired yet, so there is nothing to be answered.
    sq->expects_answer = 0;
    return 1;
}

void tx_longburst_render_ahead(sendq *sq) {
    event_loop *loop = sq->loop;
    transmitter *t = event_loop_get_transmitter(loop);
    tx_longburst &lb = *air_longburst(loop);
    const tx_outstanding &x = *air_outstanding(loop);
    if (!t || !lb.chunks || !tx_ask_renders_ahead(&x, &lb)) return;
    // A positive state means the earlier rendering is still of use. Keeping it lets this be called
    // repeatedly without rendering the same chunk again.
    if (lb.token && transmitter_prerender_state(t, lb.token) > 0) return;
    // Feeds each new token, so two renderings under the same corr_id are told apart. Like the rest
    // it relies on running on the loop thread only.
    static uint32_t counter;
    const uint64_t token = tx_held_token_new(x.corr_id, ++counter);
    // The token is stored only when the transmitter took the job. Otherwise the old value stays,
    // and a later call tries again.
    if (transmitter_prerender_shortburst(t, &lb.chunks->chunk[0], x.lane, token) == 0) lb.token = token;
}

uint32_t tx_outstanding_sb_last_burst_len(const sendq *sq) {
    const sendq_retx_state &r = sq->repair.retx;
    // A live repair is asked first because it aired after the chunk or burst it repairs, so its
    // segments are what the addressee last had a chance to hear.
    if (r.live) {
        uint32_t sum = 0;
        for (uint32_t i = 0; i < r.seg_count; i++) sum += r.segs[i].len;
        return sum;
    }
    const tx_longburst &lb = *air_longburst(sq->loop);
    if (lb.active) {
        const size_t cap = shortburst_cap_bytes();
        // Each chunk but the last fills the cap. With a cap of 100 and a body of 250 bytes, chunk
        // 1 counts 100, chunk 2 starts at 200 and counts 50, and a chunk 3 would start past the
        // end and count 0.
        const size_t off = cap * lb.chunk_index;
        if (off >= lb.buffer_len) return 0;
        return uint32_t(lb.buffer_len - off < cap ? lb.buffer_len - off : cap);
    }
    // The burst airs the envelope; an exchange without one counts its body.
    const tx_outstanding &x = *air_outstanding(sq->loop);
    return x.envelope_len ? x.envelope_len : x.body_len;
}

uint32_t do_series_advance(sendq *sq, const mac_input *input) {
    event_loop *loop = sq->loop;
    tx_outstanding &x = *air_outstanding(loop);
    tx_longburst &lb = *air_longburst(loop);
    // An input without a time falls back to the clock, so the broadcast due time below never
    // starts from 0.
    const uint64_t now = input && input->time_ms ? input->time_ms : platform_time_ms();
    if (!lb.active) {
        const log_kv kv[] = {log_kv_u32("corr_id", x.corr_id)};
        mac_log(LOG_WARN, "mac_series_advance_no_series", kv, std::size(kv));
        sendq_exchange_clear(sq);
        return MAC_STATE_IDLE;
    }
    const uint32_t next = lb.chunk_index + 1u;
    // chunk_index is the chunk that just finished. With chunk_count 3 and chunk_index 2, next is
    // 3, so there is nothing left to send and both the series and the exchange are closed.
    if (next >= lb.chunk_count) {
        const log_kv kv[] = {log_kv_u32("next_idx", next), log_kv_u32("chunk_count", lb.chunk_count)};
        mac_log(LOG_WARN, "mac_series_advance_end_of_series", kv, std::size(kv));
        tx_longburst_clear(sq);
        sendq_exchange_clear(sq);
        return MAC_STATE_IDLE;
    }
    // The acknowledgement came while a copy of this exchange was still queued. The parked path
    // withdraws that copy before it moves on, where a direct submit would leave the old chunk in
    // the queue beside the new one.
    if (!x.dest_reserved && sendq_tx_exchange_queued(sq, nullptr))
        return do_series_advance_parked(sq, MAC_STATE_TX_TRANSMISSION);
    {
        const log_kv kv[] = {log_kv_u32("chunk_idx", lb.chunk_index),
                             log_kv_u32("chunk_count", lb.chunk_count), log_kv_str("from", x.dest),
                             log_kv_u32("next_idx", next), log_kv_u32("corr_id", x.corr_id)};
        mac_log(LOG_INFO, "tx_longburst_chunk_acked", kv, std::size(kv));
    }
    // Only schedules. With now at 10000 and a render lead of 200, the chunk is due at 10350, and
    // the tick submits it.
    if (x.dest_reserved) {
        lb.bcast_index = uint8_t(next);
        lb.bcast_pending = 1;
        lb.bcast_due_ms = now + tx_render_own_lead_ms() + k_bcast_chunk_gap_ms;
        return MAC_STATE_TX_TRANSMISSION;
    }
    // Tested before the submit, because a submit that fails ends the whole series, while a blocked
    // transmitter only calls for parking.
    if (sendq_transmit_blocked(loop)) return sendq_inhibit_park(sq, "series_next", false);
    if (tx_longburst_submit_chunk(sq, next) == 0) return MAC_STATE_TX_TRANSMISSION;
    tx_longburst_clear(sq);
    sendq_exchange_clear(sq);
    return MAC_STATE_IDLE;
}

uint32_t do_series_advance_parked(sendq *sq, uint32_t state) {
    const tx_outstanding &x = *air_outstanding(sq->loop);
    const tx_longburst &lb = *air_longburst(sq->loop);
    if (lb.active && lb.chunk_index + 1u < lb.chunk_count) {
        const log_kv kv[] = {log_kv_u32("chunk_idx", lb.chunk_index),
                             log_kv_u32("chunk_count", lb.chunk_count),
                             log_kv_str("from", x.dest),
                             log_kv_u32("next_idx", lb.chunk_index + 1u),
                             log_kv_bool("parked", true),
                             log_kv_u32("corr_id", x.corr_id)};
        mac_log(LOG_INFO, "tx_longburst_chunk_acked", kv, std::size(kv));
        uint64_t seq = 0;
        // The queued copy belongs to the chunk just acknowledged, so it is withdrawn before the
        // exchange turns to the next one.
        if (sendq_tx_exchange_queued(sq, &seq)) sendq_tx_withdraw(sq, seq, SENDQ_WITHDRAW_CHUNK_ACK);
        tx_longburst_advance_parked(sq);
    } else {
        const log_kv kv[] = {log_kv_u32("corr_id", x.corr_id)};
        mac_log(LOG_WARN, "mac_series_advance_no_series", kv, std::size(kv));
    }
    return state;
}

uint32_t sendq_series_settled_state(sendq *sq, uint32_t proposed) {
    transmitter *t = event_loop_get_transmitter(sq->loop);
    // The transmission state holds only while a burst is waiting to air. With none pending, the
    // receive result decides the state instead.
    if (proposed == MAC_STATE_TX_TRANSMISSION && (!t || !transmitter_tx_pending(t)))
        return sendq_rx_result(sq);
    return proposed;
}

void tx_longburst_bcast_tick(sendq *sq, uint64_t now) {
    if (!sq || !sq->loop) return;
    event_loop *loop = sq->loop;
    tx_longburst &lb = *air_longburst(loop);
    if (!lb.active || !lb.broadcast || !lb.bcast_pending || now < lb.bcast_due_ms) return;
    transmitter *t = event_loop_get_transmitter(loop);
    // bcast_pending stays set, so the chunk is tried again on a later tick.
    if (!t || transmitter_tx_pending(t)) return;
    // Blocked between two chunks: the broadcast is handed over for requeueing as a whole and no
    // chunk is submitted on this tick.
    if (sendq_transmit_blocked(loop)) {
        rx_sessions_hold_note(loop);
        air_inhibit_requeue_broadcast(loop, "between_chunks");
        return;
    }
    // Cleared before the submit so that one due time gives one attempt. The next advance sets it
    // again, and a failed attempt ends the series below.
    lb.bcast_pending = 0;
    if (tx_longburst_submit_chunk(sq, lb.bcast_index) == 0) return;
    tx_longburst_clear(sq);
    sendq_exchange_clear(sq);
    el_mac_state_set(loop, MAC_STATE_IDLE, "TICK", "SERIES_ADVANCE");
}
