/*
 * Runs the sender's ask for air: it keys a plain RTS or a named ask, and when the CTS grants it,
 * spends the grant on the planned bulk burst or on a long burst. tx_ask_begin opens the exchange,
 * sendq_cts_verdict judges a heard CTS and sendq_ask_send uses the grant. Silence, a refusal, a
 * lapsed grant or a missing QSL parks the exchange in ask_state 2 with a retry time, from which
 * the retry sweep asks again. The state is split between the air's tx_outstanding record and
 * sq->asking, so a change of step has to update both.
 */
#include "daemon/sendqueue/tx_ask.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <iterator>
#include <new>

#include "common/log.h"
#include "common/platform.h"
#include "common/text.h"
#include "daemon/frames/callsign.h"
#include "common/payloads/crc16.h"
#include "daemon/receiver/decode_job.h"
#include "daemon/loop/event_loop.h"
#include "daemon/air/reply_holds.h"
#include "daemon/air/client_send_queue.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/air/nav_book.h"
#include "daemon/loop/rx_route_internal.h"
#include "daemon/loop/loop_tick.h"
#include "daemon/air/outstanding.h"
#include "daemon/air/slot_draw.h"
#include "daemon/air/tx_kind.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/sendqueue/sendq_yield.h"
#include "daemon/sendqueue/sendq_relay_hold.h"
#include "daemon/sendqueue/sendq_relay_for.h"
#include "daemon/sendqueue/seg_tx.h"
#include "daemon/air/send_submit.h"
#include "daemon/sendqueue/sendq.h"
#include "daemon/sendqueue/tx_begin.h"
#include "daemon/sendqueue/tx_longburst.h"
#include "daemon/sendqueue/tx_retry.h"
#include "daemon/stationdb/link_readings.h"
#include "daemon/stationdb/links.h"
#include "daemon/stationdb/outbox.h"
#include "daemon/stationdb/stations.h"
#include "daemon/rules/mac_input.h"
#include "daemon/rules/mac_words.h"
#include "daemon/rules/rts_timing.h"
#include "daemon/rules/link_curves.h"
#include "daemon/tx/transmitter.h"
#include "daemon/tx/tx_build.h"
#include "daemon/tx/tx_playback.h"
#include "daemon/tx/tx_stream.h"

namespace {

constexpr uint32_t k_stagger_tag = 0x72747361;  // "rtsa"
// Bounds the callsigns and the links fetched in the twin search; a twin beyond the first 512 rows
// of either is not found.
constexpr int k_twin_rows = 512;
constexpr uint64_t k_cts_keyoff_yield_ms = 4023;
constexpr uint64_t k_too_weak_stands_ms = 300000;  // as long as a link report counts
constexpr uint64_t k_weak_reask_ms = 20000;        // a "too weak" answer asked again after this and a draw
constexpr uint8_t k_weak_reasks = 2;               // at most so many times an exchange
constexpr uint64_t k_busy_reask_ms = 3000;         // a "not now" to a carry asked again after this and a draw
constexpr uint8_t k_busy_reasks = 2;               // at most so many times an exchange

void mac_log(int level, const char *event, const log_kv *kv, size_t n) {
    log_write_kv(level, LOG_CAT_MAC, event, kv, n);
}

const char *unit_name(uint8_t unit) { return unit == ASK_UNIT_CHUNKS ? "longburst" : "bulk"; }

uint16_t packed_id(const uint8_t *packed) { return crc16(packed, 6); }

// Frees the plan's contents before the struct that holds them. The pointer is nulled, so a second
// call does nothing.
void free_plan(sendq_ask &a) {
    if (!a.plan) return;
    tx_transmission_free(a.plan);
    delete a.plan;
    a.plan = nullptr;
}

// The exchange ends without the grant used: a deferred row keeps the message for a later try.
void default_give_up(sendq *sq, int how) {
    tx_outstanding &x = *air_outstanding(sq->loop);
    char text[200];
    ask_too_slow_note(text, sizeof text, how, sq->asking.key_tries);
    const log_kv kv[] = {log_kv_i32("how", how), log_kv_str("to", x.dest), log_kv_u32("corr_id", x.corr_id)};
    mac_log(LOG_INFO, "tx_ask_given_up", kv, std::size(kv));
    if (x.tx_id) air_outbox_row_update(sq->loop, x.tx_id, OUTBOX_DEFERRED, text, "deferred");
    // The request on the air is freed only when it belongs to this exchange; a different message's
    // request stays where it is.
    if (sq->airing && sq->airing->id == x.tx_id) {
        send_request_free(sq->airing);
        sq->airing = nullptr;
        sq->airing_seq = 0;
    }
    // Comes last, because the log, the outbox row and the airing check above still read the
    // exchange's fields.
    sendq_exchange_clear(sq);
}

// Ends the exchange through the installed hook, or by the default when there is none. The code in
// how tells where it ended: 0 before asking, 1 at the grant, 2 after too many lapsed grants.
void give_up(sendq *sq, int how) {
    sendq_ask &a = sq->asking;
    a.awaiting_reply = 0;
    if (a.ops.ask_late_give_up)
        a.ops.ask_late_give_up(a.ops.ctx, how);
    else
        default_give_up(sq, how);
}

// The figure packs two values: the low 32 bits are milliseconds per frame, the high 32 bits are
// logged as the measured count. Without a hook or a transmitter it is 0.
uint64_t render_figure(sendq *sq, bool bulk) {
    const sendq_ask &a = sq->asking;
    if (a.ops.render_figure) return a.ops.render_figure(a.ops.ctx, bulk);
    transmitter *t = event_loop_get_transmitter(sq->loop);
    return t ? transmitter_render_figure(t, bulk) : 0;
}

// The exchange's lane as an announce-lane index (lanes 1..3 give 0..2, lane 5 gives 3).
int32_t lane_index(int32_t lane) { return lane >= 1 && lane <= 3 ? lane - 1 : lane == 5 ? 3 : -1; }

// What the transmitter now carries for the exchange (withdrawal and completion follow it).
void note_exchange_submit(sendq *sq, int32_t kind) {
    // Reads the transmitter's last submit number, so it has to run straight after the exchange's
    // own submit; another submit in between would tie the exchange to the wrong burst.
    transmitter *t = event_loop_get_transmitter(sq->loop);
    sq->last_submit_seq = transmitter_last_submit_seq(t);
    sq->last_submit_kind = kind;
    sq->exchange_burst_seq = sq->last_submit_seq;
    sq->exchange_burst_kind = kind;
    sq->asking.queued_seq = sq->last_submit_seq;
}

// The retry sweep asks again at due (0: at once).
void arm_reask(tx_outstanding &x, uint64_t due, uint64_t now) {
    // retry_armed and retry_ms are set as a pair, and a due time of 0 becomes now, so an armed
    // retry carries a real clock time.
    x.retry_armed = 1;
    x.retry_ms = due ? due : now;
}

}  // namespace

// Renders the bulk burst while the ask is still waiting, so that a grant can key it without the
// rendering delay. It is an optional gain: a long burst, a missing plan or a render already held
// simply returns.
void tx_bulk_render_ahead(sendq *sq) {
    sendq_ask &a = sq->asking;
    transmitter *t = event_loop_get_transmitter(sq->loop);
    if (!t || a.ahead_token || !a.plan || a.unit != ASK_UNIT_BULK_FRAMES) return;
    if (a.plan->plan.frame_count > seg_tx_segment_frames()) return;  // the grant goes segmented
    static uint32_t counter;
    // The counter moves on with each attempt, so two renders made for the same corr_id do not
    // start from the same token inputs.
    const uint64_t token = tx_held_token_new(air_outstanding(sq->loop)->corr_id ^ 0x61686564u, ++counter);
    if (transmitter_prerender_transmission(t, a.plan, air_outstanding(sq->loop)->lane, token) != 0) return;
    // Recorded after the prerender was accepted, with the frame count and rung it was made for;
    // sendq_ask_send compares both before it uses the token.
    a.ahead_token = token;
    a.ahead_frames = a.plan->plan.frame_count;
    a.ahead_rung = a.plan->plan.top_rung;
}

// Leaves the fields at values that stand for no render: token 0, and rung -1, which is no planned
// rung. Calling it with nothing held is harmless to the exchange.
void tx_bulk_render_drop(sendq *sq) {
    sendq_ask &a = sq->asking;
    if (a.ahead_token && sq->loop)
        transmitter_prerender_drop(event_loop_get_transmitter(sq->loop), a.ahead_token);
    a.ahead_token = 0;
    a.ahead_frames = 0;
    a.ahead_rung = -1;
}

// Clears what belongs to one exchange. The remembered "too weak" answer, the installed hooks and
// the repair watch are not touched, so they carry over into the next exchange. The plan is owned
// here and is freed with the reset.
void tx_ask_reset(sendq *sq) {
    sendq_ask &a = sq->asking;
    tx_bulk_render_drop(sq);
    free_plan(a);
    a.frames = a.unit = a.named = a.key_tries = a.deadline_lapses = a.silence_left = 0;
    a.parked = a.data_aired = a.refire = a.qsl_reasked = a.weak_reasked = a.busy_reasked = 0;
    a.reask_due_ms = a.grant_deadline_ms = a.queued_seq = 0;
    a.rung_used = -1;
    a.awaiting_reply = 0;
}

// One addressee is remembered at a time; a later answer replaces the earlier one. Noted at 1000000
// ms it stands until 1300000 ms, and at that very millisecond it no longer counts, because the
// check below uses a strict less-than.
void tx_ask_note_too_weak(sendq *sq, const char *from, uint64_t now_ms) {
    if (!sq || !from || !from[0]) return;
    text_copy(sq->asking.too_weak_from, sizeof sq->asking.too_weak_from, from);
    sq->asking.too_weak_until_ms = now_ms + k_too_weak_stands_ms;
}

bool tx_ask_too_weak_stands(const sendq *sq, const char *callsign, uint64_t now_ms) {
    return sq && callsign && callsign[0] && now_ms < sq->asking.too_weak_until_ms &&
           strcasecmp(sq->asking.too_weak_from, callsign) == 0;
}

// Takes ownership of plan, which may be null. The reset comes first and frees the plan held so
// far, so the caller must pass a new one and not the one already stored.
void tx_ask_open(sendq *sq, uint8_t frames, uint8_t unit, bool named, tx_transmission *plan, int32_t rung) {
    tx_ask_reset(sq);
    sendq_ask &a = sq->asking;
    a.frames = frames;
    a.unit = unit;
    a.named = named;
    // The budget of unanswered asks; sendq_ask_park takes one off for a silence.
    a.silence_left = 3;
    a.plan = plan;
    a.rung_used = rung;
}

// Returns 0 when the ask is queued, 1 when the message was set aside as too slow to render, and -1
// on failure. From the allocation onward the contents of tx belong to the exchange and the
// caller's struct is left empty, even if a later step fails.
int tx_ask_begin(sendq *sq, tx_begin_record *rec, tx_transmission *tx, uint64_t at) {
    // Allocated before anything changes: on failure the caller still owns tx and no exchange has
    // begun.
    auto *plan = new (std::nothrow) tx_transmission{};
    if (!plan) return -1;
    *plan = *tx;
    *tx = tx_transmission{};
    sendq_exchange_begin(sq, rec);
    tx_ask_open(sq, rec->ask_count, rec->ask_unit, rec->ask_named, plan, rec->rate);
    // Judged before the RTS is keyed, so that no air is asked for that this station could not fill
    // in time. The exchange has already ended when this returns 1.
    if (sendq_ask_set_aside_if_too_slow(sq, "open")) return 1;
    if (sendq_rts_key(sq, at) != 0) {
        sendq_exchange_clear(sq);
        return -1;
    }
    // Done after the ask is queued, so a slow render call does not hold the ask back.
    tx_bulk_render_ahead(sq);
    return 0;
}

// The steps of ask_state: 1 an ask is queued or on the air, 2 it is parked for another try, 3 a
// grant is being used. State 4 is not set here but is what a QSL reask starts from. Pending covers
// 1 and 2, the states before a grant.
bool tx_ask_pending(const sendq *sq) {
    const tx_outstanding &x = *air_outstanding(sq->loop);
    return x.active && sq->asking.frames && (x.ask_state == 1 || x.ask_state == 2);
}

void tx_ask_set_ops(sendq *sq, const sendq_ask_ops *ops) { sq->asking.ops = ops ? *ops : sendq_ask_ops{}; }

// Draws the random part of a repeat's delay, so that stations which collided do not repeat in
// step. Callsign, member salt, corr_id, message crc and try count all enter the hash; since
// key_tries grows with each keyed ask, the next repeat gets a new draw even with the same entropy.
uint32_t sendq_rts_repeat_stagger_ms(sendq *sq, uint32_t entropy) {
    event_loop *loop = sq->loop;
    const tx_outstanding &x = *air_outstanding(sq->loop);
    const uint32_t h = slot_draw_hash(event_loop_callsign(loop), event_loop_member_salt(loop));
    const uint32_t x0 =
        h ^ entropy ^ (x.corr_id << 4) ^ sq->asking.key_tries ^ (uint32_t(x.crc16) << 9) ^ k_stagger_tag;
    uint8_t own[6] = {};
    // An own callsign that does not pack is compared as six zero bytes instead of leftover memory.
    if (!callsign_compress(event_loop_callsign(loop), own)) std::memset(own, 0, sizeof own);
    // Both ends of a crossing pair compare the same two packed callsigns, so the result can differ
    // by side and one of them waits longer.
    const bool yield = rts_crossing_we_yield(own, x.dest_packed);
    return rts_repeat_stagger_ms(slot_draw_mix(x0), yield);
}

// Builds and queues the ask. It returns -1 without touching the ask's state or its try count, so a
// failed call leaves the exchange as it was and the caller decides what becomes of it. Used for
// the first ask; a later one keeps the same frames, unit and lane.
int sendq_rts_key(sendq *sq, uint64_t at_ms) {
    event_loop *loop = sq->loop;
    tx_outstanding &x = *air_outstanding(sq->loop);
    sendq_ask &a = sq->asking;
    transmitter *t = event_loop_get_transmitter(loop);
    if (!x.active || !t || a.frames == 0 || event_loop_listen_only(loop)) return -1;
    tx_sender sender;
    sendq_own_sender(loop, &sender);
    tx_announce ann{};
    bool carried = false;
    int rc;
    // A named ask carries the message's crc16, and for a relayed message the probe as well; a
    // plain RTS gives just the addressee, the frame count and the unit.
    if (a.named) {
        uint8_t probe[TX_AIR_LEN];
        carried = sendq_relay_for_probe_air(sq, x.corr_id, x.carry_serial, x.handoff_serial, probe) == 1;
        rc = tx_transmission_build_ask(&ann, &sender, x.dest_packed, x.crc16, a.frames, a.unit,
                                       carried ? probe : nullptr);
        if (rc == 0) ann.fm_slow = uint8_t(el_fm_slow_hear_cs(loop, x.dest));
    } else {
        rc = tx_transmission_build_rts(&ann, &sender, x.dest_packed, a.frames, a.unit);
    }
    const log_kv fail_kv[] = {log_kv_str("to", x.dest), log_kv_u32("corr_id", x.corr_id)};
    if (rc != 0) {
        mac_log(LOG_WARN, "tx_rts_build_failed", fail_kv, std::size(fail_kv));
        return -1;
    }
    const tx_submit_request req{.kind = TX_SUBMIT_ANNOUNCE,
                                .channel = x.lane,
                                .announce = &ann,
                                .at_ms = at_ms,
                                .sense_mode = TX_SENSE_SEND,
                                .kind_tag = 1 + TX_KIND_ASK};
    rc = transmitter_submit(t, &req);
    if (rc != 0) {
        mac_log(LOG_WARN, "tx_rts_submit_failed", fail_kv, std::size(fail_kv));
        return -1;
    }
    // Stops at 255 instead of wrapping to 0; the count feeds the stagger draw and the give-up
    // note.
    if (a.key_tries < 255) a.key_tries++;
    note_exchange_submit(sq, TX_KIND_ASK);
    // From here a CTS can match: sendq_cts_verdict treats the ask as active in state 1 alone. Any
    // earlier park and grant deadline are dropped, since they belong to the previous try.
    x.ask_state = 1;
    a.parked = 0;
    a.grant_deadline_ms = 0;
    a.awaiting_reply = 1;
    sq->expects_answer = 1;  // the CTS: the reply wait follows the ask's air
    const log_kv kv[] = {log_kv_str("to", x.dest),
                         log_kv_hex("to_id", packed_id(x.dest_packed)),
                         log_kv_u32("frames", a.frames),
                         log_kv_str("unit", unit_name(a.unit)),
                         log_kv_str("ch", rx_lane_name(x.lane)),
                         log_kv_u32("try", a.key_tries),
                         log_kv_u32("corr_id", x.corr_id),
                         log_kv_u32("tx_id", x.tx_id),
                         log_kv_hex("crc16", x.crc16),
                         log_kv_bool("carried", carried)};
    mac_log(LOG_INFO, a.named ? "tx_ask" : "tx_rts", kv, std::size(kv));
    // A message without an outbox row has tx_id 0 and no status to publish.
    if (x.tx_id) {
        char text[64];
        std::snprintf(text, sizeof text, "asking %s", x.dest);
        event_loop_publish_tx_status(loop, x.tx_id, "airing", text);
    }
    return 0;
}

int sendq_ask_park(sendq *sq, const char *why) {
    tx_outstanding &x = *air_outstanding(sq->loop);
    sendq_ask &a = sq->asking;
    if (!x.active) return 0;
    const uint64_t now = platform_time_ms();
    uint64_t due = 0, due_ms = 0;
    // Silence is the one reason that costs a try and waits out a stagger. For other reasons due
    // stays 0, which arm_reask turns into now. The ask is parked even when silence_left has
    // reached 0; ending the exchange is not decided here.
    if (std::strcmp(why, "silence") == 0) {
        if (a.silence_left > 0) a.silence_left--;
        due_ms = sendq_rts_repeat_stagger_ms(sq, uint32_t(now));
        due = now + due_ms;
    }
    a.reask_due_ms = due;
    x.ask_state = 2;
    a.parked = 1;
    a.data_aired = 0;
    a.awaiting_reply = 0;
    // Nothing is owed an answer while the ask waits: a beacon keyed meanwhile opens no reply wait.
    sq->expects_answer = 0;
    arm_reask(x, due, now);
    const log_kv kv[] = {log_kv_str("to", x.dest), log_kv_str("why", why), log_kv_u64("due_ms", due_ms),
                         log_kv_u32("corr_id", x.corr_id)};
    mac_log(LOG_INFO, "tx_ask_parked", kv, std::size(kv));
    return 0;
}

namespace {

// Parks the exchange's ask to be asked again after base_ms and the repeat stagger, the row's status
// saying why ("<addressee><said>; asking again shortly").
void park_to_ask_again(sendq *sq, uint64_t base_ms, const char *why, const char *said, uint64_t now_ms) {
    tx_outstanding &x = *air_outstanding(sq->loop);
    sendq_ask &a = sq->asking;
    // The stagger comes on top of the base, so the base is the shortest wait: with base 20000 and
    // a draw of 700 the ask is due 20700 ms from now.
    const uint64_t due_ms = base_ms + sendq_rts_repeat_stagger_ms(sq, uint32_t(now_ms));
    a.reask_due_ms = now_ms + due_ms;
    x.ask_state = 2;
    a.parked = 1;
    a.data_aired = 0;
    a.awaiting_reply = 0;
    // Nothing is owed an answer while the ask waits: a beacon keyed meanwhile opens no reply wait.
    sq->expects_answer = 0;
    arm_reask(x, a.reask_due_ms, now_ms);
    const log_kv pk[] = {log_kv_str("to", x.dest), log_kv_str("why", why), log_kv_u64("due_ms", due_ms),
                         log_kv_u32("corr_id", x.corr_id)};
    mac_log(LOG_INFO, "tx_ask_parked", pk, std::size(pk));
    if (x.tx_id) {
        char text[128];
        std::snprintf(text, sizeof text, "%s%s; asking again shortly", x.dest, said);
        event_loop_publish_tx_status(sq->loop, x.tx_id, "airing", text);
    }
}

}  // namespace

// Decides whether a "too weak" answer deserves another ask. True means the ask is parked and the
// exchange goes on; false leaves it unchanged for the caller to settle.
bool sendq_ask_weak_reask(sendq *sq, uint64_t now_ms) {
    tx_outstanding &x = *air_outstanding(sq->loop);
    sendq_ask &a = sq->asking;
    // Applies to bulk asks of two or more frames. With the limit at 2, the first and second such
    // answers can be asked again and the third returns false; the count starts over with the next
    // tx_ask_reset.
    if (!x.active || a.weak_reasked >= k_weak_reasks || a.unit != ASK_UNIT_BULK_FRAMES || a.frames < 2)
        return false;
    station_manager *sm = event_loop_get_station_manager(sq->loop);
    float db = 0;
    uint32_t readings = 0;
    // Without a reading of the addressee there is nothing to hold against its answer, so it is
    // accepted.
    if (!sm || !station_manager_link_figure(sm, x.dest, now_ms, &db, &readings)) return false;
    // Good: this station hears the addressee where such messages arrive nine times in ten. Each ask
    // gives the addressee one reading more to judge by.
    const float from = link_message_p90_db(a.frames);
    const bool good = db >= from;
    const log_kv kv[] = {log_kv_str("to", x.dest),         log_kv_f3("heard_db", db),
                         log_kv_u32("readings", readings), log_kv_f3("good_from_db", from),
                         log_kv_bool("asks_again", good),  log_kv_u32("corr_id", x.corr_id)};
    mac_log(LOG_INFO, "tx_ask_too_weak_judged", kv, std::size(kv));
    if (!good) return false;
    a.weak_reasked++;
    park_to_ask_again(sq, k_weak_reask_ms, "too_weak_answer", " heard this station too weakly", now_ms);
    return true;
}

// Unlike the weak reask this needs no link reading and takes either unit, since a busy station
// says nothing about the path. It has its own count, so the two kinds of reask do not use up each
// other's tries.
bool sendq_ask_busy_reask(sendq *sq, uint64_t now_ms) {
    tx_outstanding &x = *air_outstanding(sq->loop);
    sendq_ask &a = sq->asking;
    if (!x.active || a.frames == 0 || a.busy_reasked >= k_busy_reasks) return false;
    a.busy_reasked++;
    park_to_ask_again(sq, k_busy_reask_ms, "not_now_answer", " is busy", now_ms);
    return true;
}

// Handles a grant that could not be used in time. Lapses are counted across the exchange, because
// parking does not clear deadline_lapses; once ask_lapse_note says the limit is reached, the
// exchange is given up instead of asked again.
void sendq_ask_grant_lapsed(sendq *sq, int lapse, int64_t late_ms) {
    tx_outstanding &x = *air_outstanding(sq->loop);
    sendq_ask &a = sq->asking;
    if (!x.active) return;
    const bool gives_up = ask_lapse_note(&a.deadline_lapses, lapse);
    const uint64_t now = platform_time_ms();
    el_cpu_report(sq->loop, "lapse", now);
    const log_kv kv[] = {log_kv_str("to", x.dest), log_kv_str("why", ask_lapse_name(lapse)),
                         log_kv_i64("late_ms", late_ms), log_kv_u32("corr_id", x.corr_id)};
    if (gives_up) {
        // Logged before give_up, which may clear the exchange whose addressee and corr_id the
        // entry shows.
        mac_log(LOG_INFO, "tx_grant_lapsed", kv, std::size(kv));
        give_up(sq, 2);
        return;
    }
    // A busy channel passes no stagger, as the wait is then set by the lapse rule alone; other
    // lapses add a fresh draw.
    const uint64_t due = ask_lapse_due_ms(
        lapse, now, lapse == ASK_LAPSE_NAV_BUSY ? 0 : sendq_rts_repeat_stagger_ms(sq, uint32_t(now)));
    x.ask_state = 2;
    a.parked = 1;
    a.reask_due_ms = due;
    // The old grant is void: the next burst needs a new CTS, which sets a new deadline.
    a.grant_deadline_ms = 0;
    arm_reask(x, due, now);
    a.awaiting_reply = 0;
    mac_log(LOG_INFO, "tx_grant_lapsed", kv, std::size(kv));
    const log_kv pk[] = {log_kv_str("to", x.dest), log_kv_str("why", "grant_lapsed"),
                         log_kv_u64("due_ms", due - now), log_kv_u32("corr_id", x.corr_id)};
    mac_log(LOG_INFO, "tx_ask_parked", pk, std::size(pk));
}

// Returns true when the exchange has been given up, after which the caller must not go on using
// it. The word in at picks the rule: "open" is the check before asking, other values the check
// with a grant in hand.
bool sendq_ask_set_aside_if_too_slow(sendq *sq, const char *at) {
    const tx_outstanding &x = *air_outstanding(sq->loop);
    const sendq_ask &a = sq->asking;
    if (!x.active || a.frames == 0 || !event_loop_get_transmitter(sq->loop)) return false;
    const bool open = std::strcmp(at, "open") == 0;
    // Only the station's own message is set aside before asking; a carried one is the relay's.
    if (open && (x.carry_serial || x.handoff_serial)) return false;
    const uint64_t figure = render_figure(sq, a.unit == ASK_UNIT_BULK_FRAMES);
    // Before asking, the figure goes through render_floor_ms; at the grant the low 32 bits are
    // taken as they are.
    const uint32_t ms = open ? render_floor_ms(figure, true) : uint32_t(figure);
    if (!ask_render_too_slow(ms, a.unit)) return false;
    const log_kv kv[] = {log_kv_str("to", x.dest),
                         log_kv_u32("ms_per_frame", ms),
                         log_kv_str("unit", unit_name(a.unit)),
                         log_kv_str("at", at),
                         log_kv_u32("measured", uint32_t(figure >> 32)),
                         log_kv_u32("corr_id", x.corr_id)};
    mac_log(LOG_INFO, "tx_ask_too_slow_to_stream", kv, std::size(kv));
    // Code 0 tells that nothing was asked for yet, 1 that a grant goes unused.
    give_up(sq, open ? 0 : 1);
    return true;
}

namespace {

// The code rate the link is heard at by the grant (the CTS itself was just measured): the plan
// keeps its rate or steps down to that one, when the frames still fit the grant. The rate used.
int32_t rate_at_grant(sendq *sq, tx_transmission *tx, const mac_input *cts) {
    tx_outstanding &x = *air_outstanding(sq->loop);
    const int32_t top = tx->plan.top_rung;
    float db = 0;
    // Rung 0 has nothing below it, and without a link estimate there is no ground to step down;
    // the plan stays as it is.
    if (top <= 0 || !sendq_link_estimate(sq->loop, x.dest, "grant", &db)) return top;
    const int32_t rate = int32_t(link_top_rate(db, uint32_t(top)));
    if (rate >= top) return top;
    tx_transmission lower{};
    // A lower rate needs more frames, and the grant does not grow. If 6 frames were granted, a
    // lower plan of 6 is taken and one of 7 is thrown away for the original. Without a CTS the
    // allowance counts as 0. The work is done on a copy, so a failed replan leaves tx whole.
    if (tx_transmission_plan_copy(tx, &lower) != 0 || tx_transmission_replan_bulk(&lower, 0, rate) != 0 ||
        lower.plan.frame_count > (cts ? cts->cts_frames : 0)) {
        tx_transmission_free(&lower);
        return top;
    }
    const log_kv kv[] = {log_kv_str("to", x.dest),      log_kv_i32("planned", top),
                         log_kv_i32("used", rate),      log_kv_f3("heard_db", db),
                         log_kv_u32("frames_was", tx->plan.frame_count),
                         log_kv_u32("frames", lower.plan.frame_count), log_kv_u32("corr_id", x.corr_id)};
    mac_log(LOG_INFO, "tx_rate_at_grant", kv, std::size(kv));
    // The old contents are freed before the struct is overwritten. The copy then hands lower's
    // buffers to tx, so lower must not be freed on this path.
    tx_transmission_free(tx);
    *tx = lower;
    x.rate = rate;
    return rate;
}

}  // namespace

// Spends a grant: checks that the station and channel can still send, fits the plan to the granted
// rate, and queues the burst with a deadline. The result is the MAC's next state: TX_TRANSMISSION
// when the burst is queued, IDLE when the exchange was set aside or parked again.
uint32_t sendq_ask_send(sendq *sq, const mac_input *cts) {
    event_loop *loop = sq->loop;
    tx_outstanding &x = *air_outstanding(sq->loop);
    sendq_ask &a = sq->asking;
    const uint64_t now = platform_time_ms();
    // The deadline runs from when the CTS was heard, not from now, so time lost before this call
    // shortens what is left. Without a heard time it runs from now.
    const uint64_t start = cts && cts->heard_ms ? cts->heard_ms : now;
    if (!x.active) return MAC_STATE_IDLE;
    // Asked again once the station may send (the retry sweep waits the inhibit out).
    if (event_loop_audio_gone(loop) || event_loop_tx_inhibited(loop)) return sendq_inhibit_park(sq, "grant", false);
    x.ask_state = 3;
    a.grant_deadline_ms = start + EL_ASK_GRANT_KEY_BY_MS;
    if (sendq_ask_set_aside_if_too_slow(sq, "grant")) return MAC_STATE_IDLE;
    const int32_t li = lane_index(x.lane);
    // Just lanes 1 to 3 have an announce reservation to look at here; lane 5 gives index 3 and an
    // unknown lane -1, and both count as not busy.
    const bool ann_busy = li >= 0 && li < 3 && nav_announce_busy(air_nav(sq->loop), li, start);
    const bool bulk_busy = nav_bulk_busy(air_nav(sq->loop), start);
    // A channel reserved by others counts as a lapse, so it is asked again later but also moves
    // the exchange towards giving up.
    if (ask_grant_held(a.unit, bulk_busy, ann_busy)) {
        sendq_ask_grant_lapsed(sq, ASK_LAPSE_NAV_BUSY, 0);
        return MAC_STATE_IDLE;
    }
    const char *mode = a.unit == ASK_UNIT_CHUNKS ? "longburst" : "bulk";
    bool ok = false;
    transmitter *t = event_loop_get_transmitter(loop);
    if (a.unit == ASK_UNIT_BULK_FRAMES && a.plan && t) {
        tx_transmission tx{};
        // Works on a copy, because a.plan must survive: if this burst goes unanswered, the reask
        // is sent from the same plan.
        if (tx_transmission_plan_copy(a.plan, &tx) == 0 && tx.payload_len) {
            const int32_t top = a.plan->plan.top_rung;
            const uint32_t frames_was = tx.plan.frame_count;
            int32_t used = top;
            // In this profile the CTS itself names the highest rung the addressee will take, and
            // the plan is cut to it when it was above. With an asked rung of 3 and a ceiling of 1
            // the burst is replanned at 1; a ceiling of 3 changes nothing.
            if (channel_plan_profile() == 1 && cts && cts->cts_verdict == CTS_GO && cts->cts_ceiling < top) {
                int32_t ceiling = cts->cts_ceiling;
                bool replanned = tx_transmission_replan_bulk(&tx, 1, ceiling) == 0;
                // A ceiling of 0 that cannot be planned is tried once more at 1. The rung used is
                // then read back from the plan, so the log shows what the plan holds and not what
                // was wished for.
                if (!replanned && ceiling == 0) replanned = tx_transmission_replan_bulk(&tx, 1, ceiling = 1) == 0;
                used = tx.plan.top_rung;
                const log_kv kv[] = {log_kv_str("to", x.dest),
                                     log_kv_i32("asked", top),
                                     log_kv_i32("granted", cts->cts_ceiling),
                                     log_kv_i32("used", used),
                                     log_kv_bool("replanned", replanned),
                                     log_kv_u32("frames_was", frames_was),
                                     log_kv_u32("frames", tx.plan.frame_count),
                                     log_kv_u32("corr_id", x.corr_id)};
                mac_log(LOG_INFO, "tx_fm_ceiling", kv, std::size(kv));
            }
            // The other profiles have no ceiling to follow and go by this station's own estimate
            // of the link.
            if (channel_plan_profile() != 1) used = rate_at_grant(sq, &tx, cts);
            a.rung_used = used;
            // The burst rendered ahead keys at once when the grant takes the same frames and rung.
            uint64_t token = 0;
            // Both must match: a burst rendered for 4 frames at rung 2 does not fit a grant
            // replanned to 5 frames at rung 1. With token 0 the burst is rendered from tx.
            if (a.ahead_token && used == a.ahead_rung && tx.plan.frame_count == a.ahead_frames) token = a.ahead_token;
            a.ahead_token = 0;  // used, or no longer the grant's
            if (!token) tx_bulk_render_drop(sq);
            ok = seg_tx_submit_head(sq, &tx, x.lane, 0, a.grant_deadline_ms, TX_SENSE_GRANT, token) == 0;
        }
        tx_transmission_free(&tx);
    } else if (a.unit == ASK_UNIT_CHUNKS && t) {
        ok = tx_longburst_submit_granted(sq, a.grant_deadline_ms) == 0;
    }
    if (!ok) {
        const log_kv kv[] = {log_kv_str("mode", mode), log_kv_u32("corr_id", x.corr_id)};
        mac_log(LOG_WARN, "tx_submit_failed", kv, std::size(kv));
        // Back in the parked state before escalating, so the exchange is not left looking as if
        // its grant were in use.
        x.ask_state = 2;
        return do_relay_escalate(sq, "grant_submit_failed");
    }
    a.queued_seq = sq->exchange_burst_seq;
    // The burst is out for keying, so the wait is now for the addressee's answer to the data and
    // no longer for a CTS.
    sq->expects_answer = 1;
    sq->arq = 1;
    a.awaiting_reply = 1;
    if (a.unit == ASK_UNIT_CHUNKS)
        sendq_log_tx_keying("SB_OPENER+SB", x.dest, x.lane, -1, x.envelope_len, x.corr_id);
    else
        sendq_log_tx_keying("OPENER+BULK", x.dest, x.lane, a.rung_used, x.envelope_len, x.corr_id);
    return MAC_STATE_TX_TRANSMISSION;
}

// Lays our ask and the heard CTS side by side in plain records and leaves the judgement to
// cts_verdict. Nothing in the exchange is changed.
uint32_t sendq_cts_verdict(sendq *sq, const mac_input *cts, int32_t li, const char **name) {
    const tx_outstanding &x = *air_outstanding(sq->loop);
    const sendq_ask &a = sq->asking;
    rts_own_ask ask{};
    // A CTS heard while the ask is parked or its grant is already in use is judged as if no ask
    // were open.
    ask.active = x.active && x.ask_state == 1;
    std::memcpy(ask.asked, x.dest_packed, 6);
    uint8_t own[6];
    // The CTS names the asker by a 16-bit crc of the packed callsign; an own callsign that does
    // not pack is given as 0.
    ask.own_crc = callsign_compress(event_loop_callsign(sq->loop), own) ? packed_id(own) : 0;
    ask.count = a.frames;
    ask.unit = a.unit;
    ask.lane = lane_index(x.lane);
    rts_heard_cts heard{};
    std::memcpy(heard.sender, cts->sender, 6);
    heard.asker_crc = cts->cts_named_crc;
    heard.granted = cts->cts_frames;
    heard.level = cts->cts_heard;
    heard.unit = cts->cts_unit;
    heard.rung_ceiling = cts->cts_ceiling;
    return cts_verdict(&ask, &heard, li, name);
}

// Looks for a different known station whose packed callsign has the same 16-bit id as the
// addressee. An ask that names its addressee by that id could then be taken up by the wrong one.
// On success out holds the twin's callsign; otherwise it is not written.
bool sendq_rts_twin_known(sendq *sq, const uint8_t *packed, char *out, size_t size) {
    event_loop *loop = sq->loop;
    station_manager *sm = event_loop_get_station_manager(loop);
    if (!sm || !packed) return false;
    char dst[16] = "";
    if (!callsign_decompress(packed, dst, sizeof dst)) dst[0] = 0;
    const uint16_t id = packed_id(packed);
    auto candidate = [&](const char *c) {
        // The addressee and this station are ruled out by text first, without regard to case,
        // before the cost of packing.
        if (!c[0] || strcasecmp(c, dst) == 0 || strcasecmp(c, event_loop_callsign(loop)) == 0) return false;
        uint8_t p[6];
        if (!callsign_compress(c, p) || callsign_is_reserved(p)) return false;
        // Equal packed bytes are the same station spelled another way, not a twin; a twin has
        // different bytes and an equal id.
        if (std::memcmp(p, packed, 6) == 0 || packed_id(p) != id) return false;
        text_copy(out, size, c, size ? size - 1 : 0);
        return true;
    };
    // Taken from the heap, as the callsigns alone are 512 times 16, or 8192 bytes. If either
    // allocation fails the search is skipped and the answer is that no twin is known.
    auto *calls = new (std::nothrow) char[k_twin_rows][16];
    auto *links = new (std::nothrow) link_record[k_twin_rows];
    bool found = false;
    if (calls && links) {
        const int n = station_manager_get_callsigns(sm, calls, k_twin_rows);
        for (int i = 0; i < n && !found; i++) found = candidate(calls[i]);
        // The link table is read just when the callsigns gave no match; both ends of a link are
        // tried, since a station may be known from another's report alone.
        const int m = found ? 0 : station_manager_get_links(sm, nullptr, links, k_twin_rows);
        for (int i = 0; i < m && !found; i++) found = candidate(links[i].reporter) || candidate(links[i].subject);
    }
    delete[] calls;
    delete[] links;
    return found;
}

// True tells the caller to leave the RTS out. The text and corr_id serve the log entry; the
// decision rests on the packed callsign.
bool sendq_rts_ask_skip_twin(sendq *sq, const uint8_t *packed, const char *text, uint32_t corr_id) {
    char twin[16];
    if (!packed || !sendq_rts_twin_known(sq, packed, twin, sizeof twin)) return false;
    const log_kv kv[] = {log_kv_str("to", text ? text : ""), log_kv_hex("to_id", packed_id(packed)),
                         log_kv_str("why", "same_id_pair"), log_kv_str("twin", twin), log_kv_u32("corr_id", corr_id)};
    mac_log(LOG_INFO, "tx_rts_skipped", kv, std::size(kv));
    return true;
}

// Allows one such reask per exchange: qsl_reasked is set by do_qsl_reask and cleared by
// tx_ask_reset. It applies to bulk messages in ask_state 4.
bool tx_qsl_reask_available(const sendq *sq) {
    const tx_outstanding &x = *air_outstanding(sq->loop);
    const sendq_ask &a = sq->asking;
    return x.active && a.frames && !a.qsl_reasked && x.ask_state == 4 && a.unit == ASK_UNIT_BULK_FRAMES;
}

uint32_t do_qsl_reask(sendq *sq, const mac_input *input) {
    // Taken first, so that the same state is returned whether or not there is an exchange to ask
    // again for.
    const uint32_t state = sendq_rx_result(sq);
    tx_outstanding &x = *air_outstanding(sq->loop);
    sendq_ask &a = sq->asking;
    if (!x.active) return state;
    const uint64_t now = platform_time_ms();
    const uint64_t t = input && input->time_ms ? input->time_ms : now;
    // Segments still to be sent and any render held ahead belong to the old grant and go before
    // the state changes. The plan itself stays for the new ask.
    seg_tx_abort(sq);
    tx_bulk_render_drop(sq);
    // Asked again from the start, as a plain RTS: the addressee did not answer the named one.
    x.ask_state = 2;
    a.parked = 1;
    a.reask_due_ms = t;
    const bool named = false;
    a.named = 0;
    a.qsl_reasked = 1;
    a.awaiting_reply = 0;
    x.retry_armed = 1;
    // A time of 0 is replaced by 1, so that the armed retry has a nonzero due time that has
    // already passed.
    x.retry_ms = t ? t : 1;
    x.refused_rekey = 0;
    // The old reply deadline must go along with expects_answer, or the wait for the burst's answer
    // would run on into the new ask.
    x.reply_deadline_ms = 0;
    sq->expects_answer = 0;
    air_arq_grade_clear(sq->loop);
    const log_kv kv[] = {log_kv_str("to", x.dest), log_kv_hex("crc16", x.crc16), log_kv_bool("named", named),
                         log_kv_u32("corr_id", x.corr_id)};
    mac_log(LOG_INFO, "tx_qsl_reask", kv, std::size(kv));
    return state;
}

void sendq_rts_tx_complete(sendq *sq) {
    event_loop *loop = sq->loop;
    transmitter *t = event_loop_get_transmitter(loop);
    sendq_ask &a = sq->asking;
    if (!t) return;
    const uint64_t done = transmitter_completed_seq(t);
    // Submit numbers are compared with the last completed one, so a completion noticed late still
    // counts. The watch is dropped below whether or not the burst was keyed, and is reported once
    // at most.
    if (a.repair_watch_seq && a.repair_watch_seq <= done) {
        const uint64_t keyed = transmitter_keyed_ms(t, a.repair_watch_seq);
        if (keyed && keyed >= a.repair_told_ms) {
            // Lateness is counted from 2000 ms: a repair keyed 2350 ms after it was told logs
            // late_ms 350, one keyed after 1800 ms logs -200.
            const int64_t go_to_key = int64_t(keyed - a.repair_told_ms);
            const log_kv kv[] = {log_kv_str("to", air_outstanding(sq->loop)->dest),
                                 log_kv_i64("go_to_key_ms", go_to_key),
                                 log_kv_i64("late_ms", go_to_key - 2000),
                                 log_kv_u32("corr_id", air_outstanding(sq->loop)->corr_id)};
            log_write_kv(LOG_INFO, LOG_CAT_ARQ, "darq_repair_keyup", kv, std::size(kv));
        }
        a.repair_watch_seq = 0;
    }
    sendq_reply_grant &gr = sq->answering.grant;
    if (gr.cts_seq && gr.cts_seq <= done) {
        const bool keyed = transmitter_keyed_ms(t, gr.cts_seq) != 0;
        // Cleared before the yield is considered, so one CTS is handled once. A CTS that completed
        // without being keyed starts no quiet time, as nobody heard a grant.
        gr.cts_seq = 0;
        const uint64_t now = platform_time_ms();
        // Extends the quiet time but does not shorten it: a yield already running past now plus
        // 4023 ms is left alone. The quiet leaves room for the granted station's burst to begin.
        if (gr.active && keyed && air_reply_yield_until(sq->loop) < now + k_cts_keyoff_yield_ms)
            sendq_yield(sq, k_cts_keyoff_yield_ms, "cts_keyoff", gr.peer_text);
    }
}
