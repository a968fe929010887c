/*
 * Steps the relay waits on each tick and then works through the pending table: held results go out
 * to requesters heard lately, expired rows are renewed or ended, outbox rows stuck in airing are
 * claimed or sent again, and at most one waiting message is retried. Functions that take rows make
 * the caller responsible for them, so each path must re-arm the row, pass it on or let it end on
 * purpose. Progress lives in the station manager's tables and in the engine's sweep state. When
 * the pending table is empty and nothing is airing, the sweep goes quiet until the store's write
 * mark changes.
 */
#include "daemon/relay/relay_sweep.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "common/arena.h"
#include "common/log.h"
#include "common/platform.h"
#include "daemon/air/channel_sense.h"
#include "daemon/air/chain_listen.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/air/outstanding.h"
#include "daemon/air/pacing.h"
#include "daemon/relay/relay_ask.h"
#include "daemon/relay/relay_notes.h"
#include "daemon/relay/relay_result.h"
#include "daemon/relay/relay_route.h"
#include "daemon/relay/relay_seek.h"
#include "daemon/relay/relay_state.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "daemon/sendqueue/sendq.h"
#include "daemon/stationdb/heard_rule.h"
#include "daemon/stationdb/outbox.h"
#include "daemon/stationdb/outbox_handoff.h"
#include "daemon/stationdb/relay_pending.h"
#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/stations.h"
#include "daemon/air/beacons.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/rx_route_state.h"

namespace {

// Sizes of the stack arrays and so the most rows one pass handles; what does not fit is left for a
// later sweep.
constexpr int k_requesters = 8, k_held_rows = 8, k_expired_rows = 16, k_airing_rows = 4;

void mac_log(int level, const char *event, const log_kv *kv, size_t n) { log_write_kv(level, LOG_CAT_MAC, event, kv, n); }

// Hearing times and outbox ages are compared with the wall clock, while row deadlines are compared
// with the now passed in by the tick. The two must not be mixed.
int64_t wall_s() { return platform_wall_ms() / 1000; }

uint64_t lifetime(event_loop *loop) { return message_lifetime_deferred_ms(loop, 0); }

const char *role_name(int32_t role) {
    return role == RELAY_DEFERRED ? "deferred" : role == RELAY_SEEKING ? "seeking" : "held";
}

bool heard_here(station_manager *sm, const char *dest) {
    // A null or empty dest counts as not heard, so rows without a destination never take the paths
    // for a heard one.
    return dest && dest[0] && station_manager_heard_here(sm, dest, wall_s() - int64_t(RELAY_HEARD_HERE_S)) > 0;
}

bool exchange_active(event_loop *loop) { return tx_outstanding_is_active(air_outstanding(loop)); }

// The state and kind of an outbox row; false when it is not there.
bool outbox_facts(station_manager *sm, int64_t id, int32_t *state, int32_t *kind, int32_t *cms_copy) {
    // The item is read into a temporary arena that is gone on return, so only its integers are
    // copied out. A failed arena gives the same false as a missing row. Each out pointer may be
    // null.
    arena *a = arena_create(0);
    outbox_item item{};
    const bool found = a && station_manager_outbox_get(sm, id, a, &item) > 0;
    arena_destroy(a);
    if (!found) return false;
    if (state) *state = item.state;
    if (kind) *kind = item.kind;
    if (cms_copy) *cms_copy = item.cms_copy;
    return true;
}

void rearm(station_manager *sm, const relay_pending_row &row, int64_t deadline) {
    station_manager_relay_pending_rearm(sm, &row, deadline);
}

// ---- Held results ----------------------------------------------------------------------------

void air_held_results(event_loop *loop, station_manager *sm, uint64_t now) {
    // Checked before anything is taken, so no rows leave the table while this station cannot
    // transmit.
    if (relay_cannot_air(loop)) return;
    // Only requesters heard lately are listed, so unheard ones do not crowd out one that is heard.
    char requesters[k_requesters][16];
    const int n = station_manager_relay_pending_held_requesters_heard(sm, RELAY_HEARD_HERE_S, requesters,
                                                                      k_requesters);
    for (int i = 0; i < n; ++i) {
        relay_pending_row rows[k_held_rows];
        // A result that does not go out is put back with its old deadline, so failed attempts do
        // not lengthen its life.
        const int got = station_manager_relay_pending_take_held_for(sm, requesters[i], rows, k_held_rows);
        for (int k = 0; k < got; ++k) {
            const relay_pending_row &r = rows[k];
            if (do_relay_emit_result(loop, r.crc16, uint8_t(r.status), now, requesters[i]))
                relay_log_tx_relay_result(requesters[i], r.crc16, r.status, true, false);
            else
                rearm(sm, r, r.deadline_ms);
        }
    }
}

// ---- Expired rows ----------------------------------------------------------------------------

void publish_still_trying(event_loop *loop, const relay_pending_row &r) {
    // Without an outbox id there is no message of this station to report on.
    if (r.tx_id <= 0) return;
    const char *text = "still seeking a relay; will keep trying";
    // Declared outside the branch that fills it, because text may still point at it when the
    // status is published.
    char waiting[96];
    if (r.role == RELAY_DEFERRED) {
        text = "delivery still unconfirmed; will keep trying";
    } else if (r.peer_cs[0]) {
        std::snprintf(waiting, sizeof waiting, "waiting to hear %s; will keep trying", r.dest_cs);
        text = waiting;
    }
    event_loop_publish_tx_status(loop, uint64_t(r.tx_id), "deferred", text);
}

// Decides what becomes of a row whose deadline has passed. The order matters: a held result simply
// ends, a deleted owner stops everything, a busy channel buys more time, and only then may a
// message be closed. Whatever is left gets a new lifetime.
void settle_expired(event_loop *loop, station_manager *sm, const relay_pending_row &r, uint64_t now) {
    // A held result belongs to another station's request, so no outbox row is touched; returning
    // without a re-arm is what drops it.
    if (r.role == RELAY_HELD) {
        const log_kv kv[] = {log_kv_str("to", r.peer_cs), log_kv_hex("crc16", r.crc16)};
        mac_log(LOG_INFO, "relay_result_hold_expired", kv, std::size(kv));
        return;
    }
    if (relay_owner_row_deleted(loop, r.tx_id, r.crc16, "lapse")) return;
    const int64_t renewed = int64_t(now + lifetime(loop));
    // This comes before the branches that close a message: while the destination is heard and
    // contention is recent, the delay is put down to the busy channel, and even a chat message is
    // renewed instead of given up.
    if (heard_here(sm, r.dest_cs) && message_lifetime_contention_recent(loop, now)) {
        rearm(sm, r, renewed);
        const log_kv kv[] = {log_kv_str("dest", r.dest_cs), log_kv_hex("crc16", r.crc16),
                             log_kv_str("role", role_name(r.role)),
                             log_kv_u64("spacing_ms", air_pacing(loop)->backoff_ms)};
        mac_log(LOG_INFO, "relay_lifetime_frozen", kv, std::size(kv));
        return;
    }
    // kind and cms_copy mean something only when have_row is true; a row without an outbox entry
    // falls through to the renewal at the end.
    int32_t kind = 0, cms_copy = 0;
    const bool have_row = r.tx_id > 0 && outbox_facts(sm, r.tx_id, nullptr, &kind, &cms_copy);
    const uint32_t tx = uint32_t(r.tx_id > 0 ? r.tx_id : 0);
    // A copy already waits at the mailserver, so the end of the search over the air is recorded as
    // deposited and not as a failure. This holds for seeking rows only; deferred ones go on to the
    // checks below.
    if (have_row && r.role == RELAY_SEEKING && cms_copy == CMS_COPY_LEFT) {
        const log_kv kv[] = {log_kv_str("to", r.dest_cs), log_kv_u32("tx_id", tx), log_kv_hex("crc16", r.crc16),
                             log_kv_str("why", "lifetime")};
        log_write_kv(LOG_INFO, LOG_CAT_MAIL, "mail_in_net_air_ended", kv, std::size(kv));
        relay_row_state(loop, tx, OUTBOX_DEPOSITED,
                        "left at the mailserver for pickup; no station in the net carried it over the air",
                        "deposited");
        return;
    }
    // Chat text is the kind that ends with its lifetime, and the sender is told. Other kinds are
    // renewed below, so for them a passed deadline only causes a log line and a status update.
    if (have_row && kind == OUTBOX_KIND_TEXT) {
        const log_kv kv[] = {log_kv_str("dest", r.dest_cs), log_kv_u32("tx_id", tx), log_kv_hex("crc16", r.crc16),
                             log_kv_str("role", role_name(r.role))};
        mac_log(LOG_INFO, "chat_gave_up", kv, std::size(kv));
        relay_row_state(loop, tx, OUTBOX_EXPIRED,
                        "chat message not delivered: no answer within its lifetime; not retried", "expired");
        chat_not_delivered_notify(loop, tx, r.dest_cs, "tx_expired", nullptr);
        return;
    }
    // Renewed without a limit on the number of times; the message ends only through one of the
    // branches above or by being settled elsewhere.
    rearm(sm, r, renewed);
    const log_kv kv[] = {log_kv_str("dest", r.dest_cs), log_kv_hex("crc16", r.crc16),
                         log_kv_str("role", role_name(r.role))};
    mac_log(LOG_INFO, "relay_lifetime_stale", kv, std::size(kv));
    if (have_row) publish_still_trying(loop, r);
}

// ---- Airing watchdog -------------------------------------------------------------------------

// Logs "outbox_airing_owned" at most once per watchdog period for the same row and owner.
void log_owned(uint32_t *last_id, uint64_t *last_wall, const outbox_stale_entry &e, const char *by, uint64_t period) {
    const uint64_t wall = platform_wall_ms();
    // The clock may be set back; wall >= *last_wall then fails and the line is logged, where the
    // unsigned subtraction alone would give a huge number.
    if (*last_id == uint32_t(e.id) && wall >= *last_wall && wall - *last_wall < period) return;
    *last_id = uint32_t(e.id);
    *last_wall = wall;
    const log_kv kv[] = {log_kv_i64("id", e.id), log_kv_str("by", by), log_kv_str("dst", e.dst)};
    mac_log(LOG_INFO, "outbox_airing_owned", kv, std::size(kv));
}

// Looks for outbox rows that have been airing longer than the watchdog period. A row is left alone
// while the running exchange or the own search carries its id; otherwise nobody will finish it,
// and it is queued again.
void airing_watchdog(event_loop *loop, station_manager *sm, relay_engine *eng, uint64_t now) {
    const uint64_t period = relay_airing_watchdog_ms();
    const int64_t before = platform_wall_ms() - int64_t(period);
    outbox_stale_entry rows[k_airing_rows];
    const int n = station_manager_outbox_list_airing_stale(sm, before, rows, k_airing_rows);
    relay_sweep_state &w = eng->sweep;
    for (int i = 0; i < n; ++i) {
        const outbox_stale_entry &e = rows[i];
        if (exchange_active(loop) && int64_t(air_outstanding(loop)->tx_id) == e.id) {
            // Exchange and search each remember their own last id and time, so two owned rows do
            // not keep resetting each other's log limit.
            log_owned(&w.owned_exchange_id, &w.owned_exchange_wall_ms, e, "exchange", period);
        } else if (eng->search.active && int64_t(eng->search.tx_id) == e.id) {
            log_owned(&w.owned_search_id, &w.owned_search_wall_ms, e, "relay_search", period);
        } else {
            const log_kv kv[] = {log_kv_i64("tx_id", e.id), log_kv_str("dst", e.dst)};
            mac_log(LOG_WARN, "outbox_airing_orphan_reparked", kv, std::size(kv));
            // Starts over at step 0 with a full lifetime. If the resubmit is refused the row is
            // marked failed, because left in airing it would be found again on every sweep.
            if (!relay_pending_rekey_direct(loop, e.id, e.dst, 0, now + lifetime(loop),
                                            relay_seek_cooldown_period_ms(), 0, false, false,
                                            "airing_orphan_rekey_direct"))
                relay_row_state(loop, uint32_t(e.id), OUTBOX_FAILED, "transmission owner lost and re-key failed",
                                "failed");
        }
    }
}

// ---- Seek ------------------------------------------------------------------------------------

// Whether the air allows this station to seek now.
bool may_seek(event_loop *loop, station_manager *sm, relay_engine *eng, uint64_t now) {
    // The holds that keep a draw in eng->sweep come after the plain checks, so they are not
    // consulted while the MAC is busy, a search is running or the station cannot transmit.
    if (event_loop_mac_state(loop) != MAC_STATE_IDLE || eng->search.active || relay_cannot_air(loop)) return false;
    // 0 means no other station has been heard yet; seeking then would call into an empty channel.
    const uint64_t peer = el_rx_route_of(loop)->last_peer_frame_ms;
    if (!peer || !station_manager_heard_counts_ms(sm, int64_t(peer))) return false;
    if (relay_result_listen_hold(loop, now)) return false;
    if (air_emerg_rx_hold_drawn(loop, now, &eng->sweep.emerg_draw, "relay_seek")) return false;
    if (air_chain_listen_hold_drawn(loop, now, &eng->sweep.chain_draw, "relay_seek")) return false;
    if (air_frame_sense(loop, now) || air_fm_voice_hold(loop, now)) return false;
    return tx_pacing_gate_open(air_pacing(loop), now);
}

// A taken row whose message was cancelled, sent or otherwise settled is asked for no more.
bool drop_settled(station_manager *sm, const relay_pending_row &r, const char *at) {
    // False means "keep going": a row without an outbox id, or whose outbox entry cannot be read,
    // is not treated as settled.
    if (r.tx_id <= 0) return false;
    int32_t state = -1;
    if (!outbox_facts(sm, r.tx_id, &state, nullptr, nullptr)) return false;
    // These three are the states in which a message still waits for delivery; in any other state
    // the taken row is let go.
    if (state == OUTBOX_PENDING || state == OUTBOX_AIRING || state == OUTBOX_DEFERRED) return false;
    const log_kv kv[] = {log_kv_i64("tx_id", r.tx_id), log_kv_hex("crc16", r.crc16),
                         log_kv_str("state", sm_outbox_state_name(state)), log_kv_str("at", at)};
    mac_log(LOG_INFO, "relay_dropped_row_settled", kv, std::size(kv));
    return true;
}

// Handles one taken seeking row. A row with peer_cs set is only tried directly; one without it is
// tried directly if the destination is heard, parked if this station is alone, and otherwise asked
// for again through relays.
void seek_row_given(event_loop *loop, station_manager *sm, const relay_pending_row &r, uint64_t now, uint64_t m) {
    if (drop_settled(sm, r, "seek")) return;
    const char *d = r.dest_cs;
    const bool heard_mark = r.heard_ms != 0;
    // The deadline is clamped at 0 before the cast, as -1 would become 18446744073709551615 and
    // never expire. If the direct send is refused the row goes back with its old deadline, and no
    // relay is asked.
    if (r.peer_cs[0]) {
        // Held for a direct retry once the destination is heard.
        if (!(r.tx_id > 0 && d[0] &&
              relay_pending_rekey_direct(loop, r.tx_id, d, r.crc16, uint64_t(std::max<int64_t>(r.deadline_ms, 0)), m,
                                         r.status + 1, heard_mark, true, "relay_seek_rekey_direct")))
            rearm(sm, r, r.deadline_ms);
        return;
    }
    // Read once, so the direct try and the test for being alone work from the same answer. A heard
    // destination whose direct send is refused, or blocked by a running exchange, drops through to
    // the relay request at the end.
    const bool dest_heard = heard_here(sm, d);
    if (dest_heard && !exchange_active(loop) && r.tx_id > 0 &&
        relay_pending_rekey_direct(loop, r.tx_id, d, r.crc16, uint64_t(std::max<int64_t>(r.deadline_ms, 0)), m,
                                   r.status + 1, heard_mark, false, "relay_seek_rekey_direct"))
        return;
    if (!dest_heard && relay_alone(loop, d, now)) {
        const log_kv kv[] = {log_kv_str("dest", d), log_kv_hex("crc16", r.crc16), log_kv_i64("tx_id", r.tx_id),
                             log_kv_i32("status", r.status)};
        mac_log(LOG_INFO, "relay_seek_waits_alone", kv, std::size(kv));
        // Put back with the same status and deadline: with nobody around to ask, no step is used
        // up, but the lifetime runs on.
        station_manager_relay_pending_seek_ex(sm, r.crc16, d, r.tx_id, r.deadline_ms, r.status, r.heard_spent,
                                              r.body_len, r.body_fp, false);
        if (r.tx_id > 0) {
            const std::string note = relay_alone_note(loop, d, false, nullptr);
            relay_row_state(loop, uint32_t(r.tx_id), OUTBOX_DEFERRED, note.c_str(), "deferred");
        }
        return;
    }
    relay_reask_row(loop, &r, now, false, "seek_retry");
}

// Rows created after this bound are due only by hearing: the cool-down is over, and another
// station was heard since the row was set aside.
int64_t created_bound(event_loop *loop, uint64_t now, uint64_t m) {
    // With now 10000 and m 4000 the bound is 6000. A last peer frame at 5000 lowers it to 4999, so
    // a row set aside in the very millisecond of that frame does not count as having heard someone
    // since. A frame at 8000 leaves 6000. When now is not past m the bound is 0.
    int64_t bound = now > m ? int64_t(now - m) : 0;
    const uint64_t peer = el_rx_route_of(loop)->last_peer_frame_ms;
    if (peer && bound >= int64_t(peer)) bound = int64_t(peer) - 1;
    return bound;
}

// Tries three sources in turn and stops at the first that yields work: seeking rows, deferred rows
// for a direct retry, deferred rows for a new relay request. One pass thus starts at most one
// transmission.
void seek(event_loop *loop, station_manager *sm, uint64_t now) {
    const uint64_t m = relay_seek_cooldown_period_ms();
    const int64_t bound = created_bound(loop, now, m);
    relay_pending_row row{};
    const int taken = relay_seek_take_due(loop, now, m, bound, &row);
    if (taken == RELAY_TAKE_SEND) return seek_row_given(loop, sm, row, now, m);
    // RELAY_TAKE_HANDLED means the take already dealt with a row, which uses up this pass.
    // Deferred rows also wait while an exchange is running.
    if (taken == RELAY_TAKE_HANDLED || exchange_active(loop)) return;
    const int retry = relay_deferred_take_due(loop, now, m, bound, false, &row);
    if (retry == RELAY_TAKE_SEND) {
        if (drop_settled(sm, row, "rekey")) return;
        // The next step is status + 1; on refusal the row returns with its status unchanged, so
        // the step is not lost.
        if (!relay_pending_rekey_direct(loop, row.tx_id, row.dest_cs, row.crc16,
                                        uint64_t(std::max<int64_t>(row.deadline_ms, 0)), m, row.status + 1,
                                        row.heard_ms != 0, false, "relay_deferred_rekey_direct"))
            rearm(sm, row, row.deadline_ms);
        return;
    }
    if (retry == RELAY_TAKE_HANDLED) return;
    if (relay_deferred_take_due(loop, now, m, bound, true, &row) != RELAY_TAKE_SEND) return;
    if (!drop_settled(sm, row, "reask")) relay_reask_row(loop, &row, now, true, "deferred_reask");
}

}  // namespace

bool relay_pending_rekey_direct(event_loop *loop, int64_t tx_id, const char *dest, uint16_t crc16,
                                uint64_t deadline, uint64_t, int32_t status, bool heard, bool direct_only,
                                const char *word) {
    relay_engine *eng = relay_engine_of(loop);
    station_manager *sm = event_loop_get_station_manager(loop);
    // The id must fit 32 bits because the memo below stores it that way; a larger one would be cut
    // to another message's id.
    if (!eng || !sm || !rx_sessions_of(loop) || !sendq_of_loop(loop) || tx_id <= 0 || tx_id > int64_t(UINT32_MAX) ||
        !dest || !dest[0])
        return false;
    // On false nothing was queued and the row is still the caller's to re-arm, ask for again or
    // fail. On true the message is back in the send path.
    if (!relay_row_resubmit(loop, tx_id, dest)) return false;
    // Carries the deadline, next step and hearing mark over to the new attempt. The engine has a
    // single memo, so another call replaces it.
    eng->rekey = relay_rekey_memo{.set = true, .tx_id = uint32_t(tx_id), .deadline = deadline, .status = status,
                                  .heard = heard};
    const log_kv kv[] = {log_kv_str("dest", dest),          log_kv_hex("crc16", crc16),
                         log_kv_i64("tx_id", tx_id),        log_kv_i32("next_step", status),
                         log_kv_bool("by_hearing", heard),  log_kv_bool("direct_only", direct_only)};
    mac_log(LOG_INFO, word ? word : "relay_rekey_direct", kv, std::size(kv));
    return true;
}

void relay_pending_sweep(event_loop *loop, uint64_t now) {
    relay_engine *eng = relay_engine_of(loop);
    station_manager *sm = event_loop_get_station_manager(loop);
    if (!eng || !sm) return;
    relay_sweep_state &w = eng->sweep;
    // Quiet means the last sweep found nothing that could become due with time alone; new work has
    // to be written to the store first, which changes the mark.
    if (w.quiet && station_manager_write_mark(sm) == w.quiet_mark) return;
    // One read of the table's shape spares the queries with nothing to find on most ticks.
    const uint64_t m = relay_seek_cooldown_period_ms();
    // The same bound feeds the summary and, computed again, the takes in seek, so a row counted as
    // due here is judged by the same rule there.
    const int64_t bound = created_bound(loop, now, m);
    relay_pending_summary sum{};
    // With no usable bound a value far below any real time is passed, so no row counts as past its
    // cool-down. If the summary fails, known is false and every step runs its own query.
    const bool known = station_manager_relay_pending_summary(sm, int64_t(now), int64_t(m),
                                                             bound > 0 ? bound : INT64_MIN / 4, &sum);
    // Held results go first: one whose deadline has just passed still gets a try before the expiry
    // step below can drop it.
    if (!known || sum.held) air_held_results(loop, sm, now);
    // first_deadline_ms is looked at only when the table has rows.
    if (!known || (sum.deferred + sum.held + sum.seeking && sum.first_deadline_ms <= int64_t(now))) {
        relay_pending_row expired[k_expired_rows];
        const int n = station_manager_relay_pending_take_expired(sm, int64_t(now), expired, k_expired_rows);
        for (int i = 0; i < n; ++i) settle_expired(loop, sm, expired[i], now);
    }
    airing_watchdog(loop, sm, eng, now);
    if (may_seek(loop, sm, eng, now) && (!known || sum.deferred_due + sum.seeking_due)) seek(loop, sm, now);
    // Airing rows prevent quiet although they are not in the pending table: they grow stale merely
    // by ageing, with no write that would wake the sweep for the watchdog.
    w.quiet = known && sum.deferred + sum.held + sum.seeking == 0 && station_manager_outbox_airing_count(sm) == 0;
    if (w.quiet) w.quiet_mark = station_manager_write_mark(sm);
}

void relay_pending_tick(event_loop *loop, uint64_t now) {
    if (!relay_engine_of(loop)) return;
    relay_seek_stand_tick(loop, now);
    relay_deferred_draw_tick(loop, now);
    relay_request_told_tick(loop, now);
    // The sweep runs after the waits stepped, so a wait that just ended is taken in this same tick.
    relay_pending_sweep(loop, now);
}
