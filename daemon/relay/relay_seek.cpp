/*
 * Sends relay rows only after a drawn wait has run out, so a due row never goes on the air at
 * once. A take call picks the first due row and asks for its draw; the first time this only makes
 * a record in the relay engine, the ticks count that record down, and a later take finds it ready,
 * frees it and hands the row out. The engine's fixed tables key seeking waits by destination and
 * deferred waits by row id, while the rows stay in the station database. Hearing a station feeds
 * the same path by making matching rows due early.
 */
#include "daemon/relay/relay_seek.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>

#include "common/log.h"
#include "common/platform.h"
#include "common/text.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/frames/bulk_grid.h"
#include "daemon/air/outstanding.h"
#include "daemon/air/pacing.h"
#include "daemon/air/slot_draw.h"
#include "daemon/relay/relay_route.h"
#include "daemon/relay/relay_search.h"
#include "daemon/relay/relay_state.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "daemon/stationdb/outbox.h"
#include "daemon/stationdb/relay_pending.h"
#include "daemon/stationdb/stations.h"
#include "daemon/loop/event_loop.h"
#include "daemon/nets/net_line.h"
#include "daemon/nets/nets.h"

namespace {

constexpr int64_t k_heard_here_s = RELAY_HEARD_HERE_S;
// Rows fetched by one database call when a station is heard; it sizes the arrays on the stack.
constexpr int k_heard_batch = 8;
// A row set aside this long comes due when a candidate is heard.
// A row set aside this long comes due when a candidate is heard: past the frames a candidate sends
// for the search itself (its presence for a decline comes forward within it), so that its presence
// telling the addressee is heard now counts.
constexpr uint64_t k_candidate_quiet_ms = 5000;
constexpr uint32_t k_min_slots = 4, k_max_slots = 8, k_crowd = 5;
// A created-before bound no row's creation time is at or below: only rows due by hearing count.
constexpr int64_t k_far_past = INT64_MIN / 4;

void mac_log(const char *event, const log_kv *kv, size_t n) { log_write_kv(LOG_INFO, LOG_CAT_MAC, event, kv, n); }

int64_t wall_s() { return platform_wall_ms() / 1000; }

bool line_held(event_loop *loop, uint64_t now) { return net_line_busy(nets_of(loop), "relay_seek", now); }

// One count-down step of a drawn wait; true when it is spent. The wait pauses while a net holds the line.
bool count_down(event_loop *loop, uint64_t now, uint64_t *wait_ms, uint64_t *last_ms) {
    // A clock at or behind last_ms counts as no time passed; the plain unsigned subtraction would
    // wrap to a huge value and end the wait at once.
    const uint64_t elapsed = now > *last_ms ? now - *last_ms : 0;
    *last_ms = now;
    // last_ms has already moved on, so time spent under a net is dropped and not charged later:
    // with 3000 ms left and a net holding the line for 10 s, 3000 ms are still left when it ends.
    if (line_held(loop, now)) return false;
    if (elapsed < *wait_ms) {
        *wait_ms -= elapsed;
        return false;
    }
    *wait_ms = 0;
    return true;
}

bool same(const char *a, const char *b) { return std::strcmp(a, b) == 0; }

// An empty dest marks a free record. There is at most one record per destination, so all seeking
// rows for one destination share a single wait.
relay_standdown *seek_record(relay_engine *eng, const char *dest) {
    for (relay_standdown &d : eng->standdown)
        if (d.dest[0] && same(d.dest, dest)) return &d;
    return nullptr;
}

// Here crc16 == 0 marks a free record, which is why relay_deferred_draw_done never stores a zero.
// The match itself is by row id, so two deferred rows for one destination wait separately.
relay_deferred_draw *deferred_record(relay_engine *eng, int64_t row_id) {
    for (relay_deferred_draw &d : eng->deferred_draws)
        if (d.crc16 && d.row_id == row_id) return &d;
    return nullptr;
}

int64_t created_bound(int64_t created_before) { return created_before > 0 ? created_before : k_far_past; }

// A due row found is read first and deleted only when it leaves, so a row that keeps waiting for
// its slot costs no write. Dropped when its outbox row is gone (HANDLED); otherwise it waits while
// its draw runs (HANDLED) and is taken once its slot came (SEND).
bool drop_if_owner_gone(event_loop *loop, station_manager *sm, const relay_pending_row &row, const char *place) {
    if (!relay_owner_row_deleted(loop, row.tx_id, row.crc16, place)) return false;
    // The row is deleted by id before any draw is asked for, so a row whose message is gone never
    // uses up a record.
    station_manager_relay_pending_take_id(sm, row.id);
    return true;
}

int take_when_drawn(station_manager *sm, const relay_pending_row &row, bool drawn, relay_pending_row *out) {
    if (!drawn) {
        // A row without a creation time is stamped now as it waits, as putting it back did.
        if (row.created_ms <= 0) station_manager_relay_pending_rearm(sm, &row, row.deadline_ms);
        return RELAY_TAKE_HANDLED;
    }
    // By now the draw record has been freed. If the row can't be taken any more, nothing is sent
    // and *out stays untouched, so callers may read it only after RELAY_TAKE_SEND.
    if (!station_manager_relay_pending_take_id(sm, row.id)) return RELAY_TAKE_NONE;
    *out = row;
    return RELAY_TAKE_SEND;
}

}  // namespace

// More stations heard lately means more slots, so that their draws collide less: 3 heard gives 4
// slots, 6 gives 6, and 12 gives 8.
uint32_t relay_seek_slots(event_loop *loop) {
    station_manager *sm = event_loop_get_station_manager(loop);
    if (!sm) return k_min_slots;
    const int heard = station_manager_heard_here_count(sm, wall_s() - int64_t(RELAY_COUNT_WINDOW_S), nullptr);
    return heard < int(k_crowd) ? k_min_slots : std::min(uint32_t(heard), k_max_slots);
}

uint64_t relay_seek_draw(event_loop *loop, uint32_t count, uint16_t crc16) {
    // count sits above the 16 bits of crc16, so the two do not overlap: count 2 with crc16 0x1234
    // gives 0x00021234. A row whose step has grown therefore feeds the draw a different value than
    // on its last try.
    return air_slot_draw(loop, (count << 16) ^ crc16, RELAY_SEEK_TAG, RELAY_SEEK_UNIT_MS, RELAY_SEEK_JITTER_MS,
                        relay_seek_slots(loop), SLOT_DRAW_FLOORED);
}

// Each record moves through waiting for until, drawing and ready, at most one stage per call, so
// even a very short wait needs a second tick before it is ready.
bool relay_seek_stand_tick(event_loop *loop, uint64_t now) {
    relay_engine *eng = relay_engine_of(loop);
    if (!eng) return false;
    station_manager *sm = event_loop_get_station_manager(loop);
    bool became_ready = false;
    for (relay_standdown &d : eng->standdown) {
        if (!d.dest[0]) continue;
        if (d.ready) {
            // A ready record whose destination has no seeking row left would never be collected by
            // a take and would block its place in the table for good.
            if (!station_manager_relay_pending_seeking_for(sm, d.dest, nullptr)) d = relay_standdown{};
        } else if (d.drawing) {
            // Row existence is not looked up while the wait runs. If the row goes meanwhile, the
            // record still becomes ready and the next tick frees it.
            if (count_down(loop, now, &d.wait_ms, &d.last_ms)) {
                d.drawing = false;
                d.ready = true;
                became_ready = true;
            }
        } else if (now >= d.until) {
            if (!station_manager_relay_pending_seeking_for(sm, d.dest, nullptr)) {
                d = relay_standdown{};
                continue;
            }
            // The wait is drawn here and not when the record is made, so the slot count reflects
            // the stations heard at this moment. last_ms must start at now, or the first step
            // would charge time from before the draw.
            d.drawing = true;
            d.last_ms = now;
            d.wait_ms = relay_seek_draw(loop, d.count, d.crc16);
            const log_kv kv[] = {log_kv_str("dest", d.dest), log_kv_hex("crc16", d.crc16),
                                 log_kv_u64("wait_ms", d.wait_ms)};
            mac_log("relay_seek_redrawn", kv, std::size(kv));
        }
    }
    return became_ready;
}

bool relay_deferred_draw_tick(event_loop *loop, uint64_t now) {
    relay_engine *eng = relay_engine_of(loop);
    if (!eng) return false;
    station_manager *sm = event_loop_get_station_manager(loop);
    bool became_ready = false;
    for (relay_deferred_draw &d : eng->deferred_draws) {
        if (!d.crc16) continue;
        // Unlike the seek tick, the row is looked up on each tick, whatever the stage, because the
        // record belongs to that one row. A row that was taken, deleted or given another role
        // frees its record here.
        if (!station_manager_relay_pending_has_id(sm, d.row_id, RELAY_DEFERRED)) {
            d = relay_deferred_draw{};
        } else if (d.drawing && count_down(loop, now, &d.wait_ms, &d.last_ms)) {
            d.drawing = false;
            d.ready = true;
            became_ready = true;
        }
    }
    return became_ready;
}

// out needs room for every stand-down record, since no size is passed to limit the copying.
int relay_seek_stood_down(event_loop *loop, char (*out)[16]) {
    relay_engine *eng = relay_engine_of(loop);
    if (!eng || !out) return 0;
    int n = 0;
    for (const relay_standdown &d : eng->standdown)
        if (d.dest[0] && !d.ready) text_copy(out[n++], 16, d.dest);
    return n;
}

// Called once per take attempt for a due row. The first call claims a free record and answers 0,
// later calls answer 0 while the wait runs, and the call after it is ready answers 1 and frees the
// record, so one wait pays for one send.
int relay_seek_draw_done(event_loop *loop, const relay_pending_row *row, uint64_t now) {
    relay_engine *eng = relay_engine_of(loop);
    if (!eng || !row) return 0;
    if (relay_standdown *d = seek_record(eng, row->dest_cs)) {
        if (!d->ready) return 0;
        *d = relay_standdown{};
        return 1;
    }
    for (relay_standdown &d : eng->standdown) {
        if (d.dest[0]) continue;
        d = relay_standdown{};
        text_copy(d.dest, sizeof d.dest, row->dest_cs);
        d.crc16 = row->crc16;
        // With until set to now, the next relay_seek_stand_tick already draws the wait.
        d.until = now;
        // The offset keeps a seeking row apart from a deferred row with the same crc16 and status:
        // status 2 gives 258 here but 2 in relay_deferred_draw_done, so they do not feed the same
        // value to the draw.
        d.count = uint32_t(row->status) + 256;
        break;
    }
    return 0;
}

int relay_seek_take_due(event_loop *loop, uint64_t now, uint64_t cooldown_ms, int64_t created_before,
                        relay_pending_row *out) {
    relay_engine *eng = relay_engine_of(loop);
    station_manager *sm = event_loop_get_station_manager(loop);
    if (!eng || !sm || !out) return RELAY_TAKE_NONE;
    // With every record in use only a destination whose wait is over can be taken: a new one
    // would find no record and go straight back.
    char names[RELAY_STANDDOWN_ENTRIES][16];
    int n = 0;
    bool full = true;
    for (const relay_standdown &d : eng->standdown) full = full && d.dest[0];
    // The list changes meaning with full. While a record is free it holds the destinations still
    // waiting, which the query must pass over; once all are in use it holds the ready ones, the
    // only destinations that may be taken.
    for (const relay_standdown &d : eng->standdown)
        if (d.dest[0] && d.ready == full) text_copy(names[n++], 16, d.dest);
    // All records are still counting down, so no row could move on and the database is not asked.
    if (full && n == 0) return RELAY_TAKE_NONE;
    const bool direct_held = tx_outstanding_is_active(air_outstanding(loop));
    const int64_t before = created_bound(created_before);
    relay_pending_row row{};
    if (!station_manager_relay_pending_first_seek(sm, int64_t(now), int64_t(cooldown_ms), before, names, n, full,
                                                  direct_held, &row))
        return RELAY_TAKE_NONE;
    if (drop_if_owner_gone(loop, sm, row, "seek")) return RELAY_TAKE_HANDLED;
    return take_when_drawn(sm, row, relay_seek_draw_done(loop, &row, now) != 0, out);
}

// Works like relay_seek_draw_done but per row, and the wait is drawn here at once, without a stage
// that waits for the tick.
int relay_deferred_draw_done(event_loop *loop, const relay_pending_row *row, uint64_t now) {
    relay_engine *eng = relay_engine_of(loop);
    if (!eng || !row) return 0;
    if (relay_deferred_draw *d = deferred_record(eng, row->id)) {
        if (!d->ready) return 0;
        *d = relay_deferred_draw{};
        return 1;
    }
    for (relay_deferred_draw &d : eng->deferred_draws) {
        if (d.crc16) continue;
        d = relay_deferred_draw{};
        // A zero crc16 would make the record look free, so 0xFFFF stands in for it. Only the
        // record is changed: the draw and the log below still use the row's own value.
        d.crc16 = row->crc16 ? row->crc16 : 0xFFFF;
        d.row_id = row->id;
        text_copy(d.peer, sizeof d.peer, row->peer_cs);
        d.drawing = true;
        d.last_ms = now;
        d.step = row->status;
        d.wait_ms = relay_seek_draw(loop, uint32_t(row->status), row->crc16);
        const log_kv kv[] = {log_kv_str("dest", row->dest_cs), log_kv_hex("crc16", row->crc16),
                             log_kv_u64("wait_ms", d.wait_ms)};
        mac_log("relay_deferred_redrawn", kv, std::size(kv));
        break;
    }
    return 0;
}

int relay_deferred_take_due(event_loop *loop, uint64_t now, uint64_t cooldown_ms, int64_t created_before,
                            bool reask, relay_pending_row *out) {
    relay_engine *eng = relay_engine_of(loop);
    station_manager *sm = event_loop_get_station_manager(loop);
    if (!eng || !sm || !out) return RELAY_TAKE_NONE;
    int64_t ids[RELAY_DEFERRED_DRAWS];
    int n = 0;
    bool full = true;
    for (const relay_deferred_draw &d : eng->deferred_draws) full = full && d.crc16;
    // As in relay_seek_take_due, these are the rows to pass over while a record is free, and the
    // only rows allowed when none is.
    for (const relay_deferred_draw &d : eng->deferred_draws)
        if (d.crc16 && d.ready == full) ids[n++] = d.row_id;
    if (full && n == 0) return RELAY_TAKE_NONE;
    relay_pending_row row{};
    if (!station_manager_relay_pending_first_deferred(sm, int64_t(now), int64_t(cooldown_ms),
                                                      created_bound(created_before), k_heard_here_s, !reask, ids, n,
                                                      full, &row))
        return RELAY_TAKE_NONE;
    if (drop_if_owner_gone(loop, sm, row, reask ? "reask" : "rekey")) return RELAY_TAKE_HANDLED;
    return take_when_drawn(sm, row, relay_deferred_draw_done(loop, &row, now) != 0, out);
}

bool relay_heard_tx_first(event_loop *loop, const char *callsign, uint64_t frame_ms, bool force) {
    relay_engine *eng = relay_engine_of(loop);
    if (!eng || !callsign || !callsign[0]) return false;
    relay_first_frame *oldest = &eng->first_frames[0];
    for (relay_first_frame &e : eng->first_frames) {
        if (e.callsign[0] && same(e.callsign, callsign)) {
            // heard_ms moves with each frame, so the gap is measured from the last frame and not
            // from the start of the transmission: a long run of closely spaced frames counts as
            // first only once. A frame time earlier than the stored one also counts as a new
            // start, which keeps the subtraction from wrapping.
            const bool first = force || frame_ms < e.heard_ms || frame_ms - e.heard_ms > SB_TRANSMISSION_GAP_MS;
            e.heard_ms = frame_ms;
            return first;
        }
        // Prefers the first free entry, else the one heard longest ago. The whole table is
        // searched before an entry is reused, since the callsign may stand behind a free one. A
        // station pushed out counts as a first hearing when it is heard again.
        if (!e.callsign[0] ? oldest->callsign[0] : (oldest->callsign[0] && e.heard_ms < oldest->heard_ms))
            oldest = &e;
    }
    text_copy(oldest->callsign, sizeof oldest->callsign, callsign);
    oldest->heard_ms = frame_ms;
    return true;
}

void relay_seek_dest_heard(event_loop *loop, const char *callsign, uint64_t now) {
    relay_engine *eng = relay_engine_of(loop);
    station_manager *sm = event_loop_get_station_manager(loop);
    if (!eng || !sm || !callsign || !callsign[0] || same(callsign, rx_own_callsign(loop))) return;
    const uint64_t cooldown = relay_seek_cooldown_period_ms();
    relay_pending_row rows[k_heard_batch];
    int got;
    do {
        // A full batch means there may be more, so the call is repeated. This ends only because
        // rows already returned do not come back for the same hearing; a change to that query must
        // keep this. Exactly 8 matching rows cost a second call that finds none.
        got = station_manager_relay_pending_dest_heard(sm, callsign, int64_t(now), int64_t(cooldown), rows,
                                                       k_heard_batch);
        for (int i = 0; i < got; ++i) {
            const relay_pending_row &r = rows[i];
            const bool seek = r.role == RELAY_SEEKING;
            // A ready wait is spent: the early-due row draws afresh.
            if (seek) {
                for (relay_standdown &d : eng->standdown)
                    if (d.dest[0] && d.ready && same(d.dest, callsign)) d = relay_standdown{};
            } else if (relay_deferred_draw *d = deferred_record(eng, r.id); d && d->ready) {
                *d = relay_deferred_draw{};
            }
            const int32_t step = std::max(r.status, 0);
            // The time left until the row would have come due by age alone, for the log. The
            // cooldown doubles per step up to 32 times: step 3 waits 8 cooldowns, steps 5 and 9
            // both wait 32. It is negative when that time has already passed.
            const int64_t step_in = r.created_ms + int64_t(cooldown << std::min(step, 5)) - int64_t(now);
            const log_kv kv[] = {log_kv_str("dest", callsign),
                                 log_kv_hex("crc16", r.crc16),
                                 log_kv_str("row", seek ? "seek" : "deferred"),
                                 log_kv_i32("step", r.status),
                                 log_kv_i64("set_aside_ms", int64_t(now) - r.created_ms),
                                 log_kv_i64("step_in_ms", step_in),
                                 log_kv_bool("direct_only", seek && r.peer_cs[0])};
            mac_log("relay_due_dest_heard", kv, std::size(kv));
        }
    } while (got == k_heard_batch);
}

void relay_carrier_heard(event_loop *loop, const char *callsign, uint64_t now) {
    station_manager *sm = event_loop_get_station_manager(loop);
    if (!relay_engine_of(loop) || !sm || !callsign || !callsign[0] || same(callsign, rx_own_callsign(loop))) return;
    relay_pending_row rows[k_heard_batch];
    const int got = station_manager_relay_pending_carrier_heard(sm, callsign, int64_t(now), k_heard_here_s, rows,
                                                                k_heard_batch);
    for (int i = 0; i < got; ++i) {
        const log_kv kv[] = {log_kv_str("relay", callsign), log_kv_str("dest", rows[i].dest_cs),
                             log_kv_hex("crc16", rows[i].crc16)};
        mac_log("relay_receipt_ask_due", kv, std::size(kv));
    }
}

bool relay_owner_row_deleted(event_loop *loop, int64_t tx_id, uint16_t crc16, const char *place) {
    station_manager *sm = event_loop_get_station_manager(loop);
    // Without a positive tx_id there is no outbox row to miss, and without a database nothing can
    // be looked up. Both answer false, so the relay row is kept.
    if (tx_id <= 0 || !sm || station_manager_outbox_exists(sm, tx_id)) return false;
    const log_kv kv[] = {log_kv_i64("tx_id", tx_id), log_kv_hex("crc16", crc16), log_kv_str("at", place ? place : "")};
    mac_log("relay_dropped_row_deleted", kv, std::size(kv));
    return true;
}

bool relay_seek_heard_tx_first(event_loop *loop, const station_record *record, uint64_t now, bool force) {
    return record && relay_heard_tx_first(loop, record->callsign, now, force);
}

void relay_candidate_heard(event_loop *loop, const char *callsign, uint64_t now) {
    station_manager *sm = event_loop_get_station_manager(loop);
    if (!relay_engine_of(loop) || !sm || !callsign || !callsign[0] || same(callsign, rx_own_callsign(loop)))
        return;
    // Noted before the rows are looked up, and its answer is enough to end the back-off below even
    // when no stored row comes due.
    const bool told = relay_search_heard_note(loop, callsign, now);
    relay_pending_row rows[k_heard_batch];
    const int got = station_manager_relay_pending_candidate_heard(
        sm, callsign, int64_t(now), int64_t(k_candidate_quiet_ms), k_heard_here_s, rows, k_heard_batch);
    for (int i = 0; i < got; ++i) {
        const log_kv kv[] = {log_kv_str("candidate", callsign), log_kv_str("dest", rows[i].dest_cs),
                             log_kv_hex("crc16", rows[i].crc16),
                             log_kv_i64("set_aside_ms", int64_t(now) - rows[i].created_ms)};
        mac_log("relay_due_candidate_heard", kv, std::size(kv));
    }
    // The empty search these rows came from was counted as contention; the candidate heard clearly
    // since (telling us it now hears the addressee, as a rule) answers it, so the re-ask it invites
    // is not held by that back-off for another 15 s.
    if (got > 0 || told) tx_pacing_note_success_logged(air_pacing(loop), now, "relay_candidate_heard");
}

// One hearing can serve several roles, since the same station may be a destination, a carrier and
// a candidate for different rows, so all four run and none cuts the others short.
void relay_seek_station_heard(event_loop *loop, const station_record *record, uint64_t now) {
    if (!record) return;
    relay_seek_dest_heard(loop, record->callsign, now);
    relay_carrier_heard(loop, record->callsign, now);
    relay_candidate_heard(loop, record->callsign, now);
    relay_request_dest_heard(loop, record->callsign, now);
}
