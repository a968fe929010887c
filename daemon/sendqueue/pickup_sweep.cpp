/*
 * Looks after mail that waits for a gateway. A sweep journals results, does the periodic cluster
 * work, defers mails whose pickup window closed, and then takes the oldest deferred mail as the
 * key to what follows: report it stale, hand it to a gateway member, or start a batch of retries
 * on the air. The retry needs the stamp that sendq_pickup_gateway_heard leaves and a free channel,
 * and the batch uses the stamp up. Due times, the stamp and the log-once flags live in the sendq's
 * pickup_sweep record; now is compared with due times and wall with the rows' times, so the two
 * must not be swapped.
 */
#include "daemon/sendqueue/pickup_sweep.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>

#include "common/arena.h"
#include "common/env_settings.h"
#include "common/log.h"
#include "common/platform.h"
#include "common/text.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/payload_kind.h"
#include "daemon/inet/mail_gateway.h"
#include "daemon/loop/event_loop.h"
#include "daemon/air/client_send_queue.h"
#include "daemon/loop/loop_cluster.h"
#include "daemon/air/pacing.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/air/nav_book.h"
#include "daemon/sendqueue/message_lifetime.h"
#include "daemon/rxsessions/mail_slots.h"
#include "daemon/sendqueue/loop_world.h"
#include "daemon/air/send_submit.h"
#include "daemon/sendqueue/sendq.h"
#include "daemon/stationdb/cluster_journal.h"
#include "daemon/stationdb/cluster_members.h"
#include "daemon/stationdb/heard_rule.h"
#include "daemon/stationdb/outbox.h"
#include "daemon/stationdb/outbox_handoff.h"
#include "daemon/stationdb/stations.h"
#include "daemon/rules/reply_slots.h"

namespace {

constexpr const char *k_no_pickup = "no pickup: waiting for a gateway";
constexpr const char *k_still_waiting = "still waiting for a gateway; will keep trying";
constexpr const char *k_retrying = "gateway heard; retrying pickup";
constexpr const char *k_queue_full = "pickup retry: runtime queue full";
constexpr int k_cluster_rounds = 8;  // journal entries, escrow copies and releases per sweep
constexpr int k_members = 16;
constexpr uint64_t k_obx_sweep_ms = 30000;
constexpr uint64_t k_obx_transfer_ms = 30000;
constexpr int64_t k_gateway_member_ms = 30000;
constexpr int64_t k_gateway_heard_s = 120;
constexpr uint64_t k_retry_settle_ms = 2000;  // after a gateway's presence, before the retry
constexpr int k_announce_lanes = 3;
constexpr size_t k_scratch_bytes = 256 * 1024;

using scratch_arena = std::unique_ptr<arena, decltype(&arena_destroy)>;
scratch_arena new_scratch() { return scratch_arena(arena_create(k_scratch_bytes), arena_destroy); }

// The whole value must be a decimal number from 1 to 2147483647; an unset or empty variable, 0, or
// a value with trailing text such as 600s gives the fallback.
uint64_t env_ms(const char *name, uint64_t fallback) {
    const char *v = std::getenv(name);
    char *end = nullptr;
    const long long n = v && v[0] ? std::strtoll(v, &end, 10) : 0;
    return (end && *end == '\0' && n >= 1 && n <= 2147483647) ? uint64_t(n) : fallback;
}

void plog(int level, const char *event, std::initializer_list<log_kv> kv) {
    log_write_kv(level, LOG_CAT_MAIL, event, kv.begin(), kv.size());
}

int64_t lifetime_ms(event_loop *loop) { return int64_t(message_lifetime_deferred_ms(loop, 0)); }

bool online(event_loop *loop) { return mailgw_online(event_loop_get_mail(loop)); }

// Another member acting as gateway, seen within max_age_ms.
bool gateway_member(event_loop *loop, station_manager *sm, int64_t max_age_ms, char out[17]) {
    char self[17];
    el_cluster_member_id(loop, self);
    // The own id is passed as the one to leave out, so the daemon does not pick itself; without an
    // id nobody is left out.
    return station_manager_cluster_best_gateway(sm, max_age_ms, self[0] ? self : nullptr, out) && out[0];
}

// A wall clock set back below the creation time gives age 0, not a negative age.
int64_t age_of(const outbox_item &item, int64_t wall) { return std::max<int64_t>(0, wall - item.created_ms); }

// ---- the cluster's steps ----------------------------------------------------------------------

void journal_results(station_manager *sm) {
    for (int i = 0; i < k_cluster_rounds; ++i) {
        // A new arena each round frees the previous row's body and strings, so memory does not
        // grow with the number of rounds.
        scratch_arena a = new_scratch();
        outbox_item item{};
        if (!a || station_manager_outbox_next_unmirrored(sm, a.get(), &item) != 1) return;
        const char *om = item.origin_member ? item.origin_member : "";
        char detail[128];
        std::snprintf(detail, sizeof detail, "{\"om\":\"%s\",\"oid\":%lld,\"st\":%d}", om,
                      static_cast<long long>(item.origin_id), item.state);
        station_manager_journal_append(sm, "obx_result", detail);
        // A row that could not be marked would come back from the next lookup, so the loop ends
        // here and does not journal it again in the same sweep.
        if (!station_manager_outbox_set_mirrored(sm, item.id)) return;
        plog(LOG_INFO, "mail_obx_result_journaled",
             {log_kv_str("om", om), log_kv_i64("oid", item.origin_id), log_kv_i32("st", item.state)});
    }
}

void departed_members(event_loop *loop, station_manager *sm) {
    char self[17];
    el_cluster_member_id(loop, self);
    cluster_member_record members[k_members];
    const int n = station_manager_cluster_members(sm, members, k_members);
    const int64_t now = station_manager_cluster_now_ms();
    for (int i = 0; i < n; ++i) {
        const cluster_member_record &m = members[i];
        // Passed over are this daemon, members with no last-seen time and members seen recently.
        // With the default of 180000 ms, a member seen 179 s ago stays and one seen 180 s ago has
        // departed.
        if ((self[0] && std::strcmp(m.member_id, self) == 0) || m.last_seen_ms <= 0 ||
            now - m.last_seen_ms < sendq_cluster_depart_ms())
            continue;
        const int moved = station_manager_outbox_reclaim_transferred(sm, m.member_id);
        if (moved > 0)
            plog(LOG_WARN, "mail_obx_reclaimed",
                 {log_kv_str("member", m.member_id), log_kv_i32("rows", moved)});
        const int adopted = el_cluster_adopt_departed(loop, m.member_id);
        plog(LOG_WARN, "mail_obx_adopted_departed",
             {log_kv_str("member", m.member_id), log_kv_i32("rows", adopted)});
    }
}

void escrow_offers(event_loop *loop, station_manager *sm, int64_t wall) {
    char self[17], holder[17];
    // Escrow needs both an own member id and a gateway member to hold the copies; one holder
    // serves the whole round of offers.
    if (!el_cluster_member_id(loop, self) || !gateway_member(loop, sm, sendq_cluster_depart_ms(), holder))
        return;
    for (int i = 0; i < k_cluster_rounds; ++i) {
        scratch_arena a = new_scratch();
        outbox_item item{};
        if (!a || station_manager_outbox_next_unescrowed_mail(sm, a.get(), &item) != 1 || !item.body) return;
        // The holder is recorded before the copy is sent, so the next lookup moves on to another
        // row; if recording fails, nothing is sent.
        if (!station_manager_outbox_set_escrow(sm, item.id, holder)) return;
        el_cluster_obx_escrow(loop, holder, item.id, item.client_msg_id, item.dst, item.cap_rate, item.kind,
                              age_of(item, wall), item.body, size_t(item.body_len));
        plog(LOG_INFO, "mail_obx_escrow_offered",
             {log_kv_str("holder", holder), log_kv_i64("tx_id", item.id)});
    }
}

void escrow_releases(event_loop *loop, station_manager *sm) {
    for (int i = 0; i < k_cluster_rounds; ++i) {
        int64_t id = 0;
        char holder[17] = "";
        if (station_manager_outbox_next_escrow_release(sm, &id, holder) != 1) return;
        // Marked first, so the same row is not found again in the next round. A row with no holder
        // is only marked, as there is nobody to tell.
        if (!station_manager_outbox_set_escrow_released(sm, id)) return;
        if (holder[0]) el_cluster_obx_release_send(loop, holder, id);
    }
}

void cluster_housekeeping(sendq_pickup_sweep &s, event_loop *loop, station_manager *sm, uint64_t now,
                          int64_t wall) {
    if (now < s.obx_sweep_due_ms) return;
    // The next due time is set before the work, so the cluster steps run at most once in 30 s
    // however often the sweep is called.
    s.obx_sweep_due_ms = now + k_obx_sweep_ms;
    departed_members(loop, sm);
    escrow_offers(loop, sm, wall);
    escrow_releases(loop, sm);
    // Rows handed to a member come back once they are older than one deferred lifetime, even if
    // that member is still present.
    const int lapsed = station_manager_outbox_reclaim_transferred_lapsed(sm, wall - lifetime_ms(loop));
    if (lapsed > 0) plog(LOG_WARN, "mail_obx_transfer_lapsed", {log_kv_i32("rows", lapsed)});
}

// ---- pickup deadlines ---------------------------------------------------------------------------

// A mail whose window closed unanswered is deferred; one already settled otherwise is left alone.
void pickup_deadlines(sendq *sq, station_manager *sm, uint64_t now) {
    for (sendq_recent_mail &m : sq->recent_mails) {
        // The window is still open at expiry_ms itself; it closes 1 ms later.
        if (!m.in_use || m.expiry_ms >= now) continue;
        // The slot is copied and emptied at once, so it is free again whichever way the rest of
        // this round goes.
        const sendq_recent_mail w = m;
        m = sendq_recent_mail{};
        if (!w.broadcast) continue;
        scratch_arena a = new_scratch();
        outbox_item item{};
        // Only a row still in the sent state is deferred; any other state means the mail was
        // settled in the meantime.
        if (!a || station_manager_outbox_get(sm, int64_t(w.tx_id), a.get(), &item) != 1 ||
            item.state != OUTBOX_SENT)
            continue;
        if (!station_manager_outbox_set_state(sm, item.id, OUTBOX_DEFERRED, k_no_pickup)) continue;
        event_loop_publish_tx_status(sq->loop, w.tx_id, "deferred", k_no_pickup);
        plog(LOG_INFO, "mail_pickup_deferred",
             {log_kv_u64("tx_id", w.tx_id), log_kv_hex("crc16", w.inner_crc)});
    }
}

// ---- the retry after a heard gateway -----------------------------------------------------------

// The oldest deferred pickup past one lifetime: reported stale (or frozen while the channel is
// contended and a gateway is near). True when the sweep stops here.
bool stale_pickup(sendq_pickup_sweep &s, sendq *sq, station_manager *sm, int64_t id, int64_t created,
                  int64_t wall) {
    const int64_t life = lifetime_ms(sq->loop);
    if (created + life >= wall) return false;
    char gw[16] = "";
    heard_filter f{};
    f.gateway_only = true;
    f.order = 1;
    // Contention may be why the mail is late, so with a gateway heard in the last 120 s the mail
    // is not reported stale. Returning true also holds back the hand-over and the retry in this
    // sweep.
    if (message_lifetime_contention_recent(sq->loop, platform_time_ms()) &&
        station_manager_heard_here_best(sm, wall / 1000 - k_gateway_heard_s, &f, gw, sizeof gw)) {
        if (!s.lifetime_frozen) {
            s.lifetime_frozen = 1;
            plog(LOG_INFO, "mail_pickup_lifetime_frozen",
                 {log_kv_i64("tx_id", id), log_kv_str("gateway", gw),
                  log_kv_u32("spacing_ms", sendq_pacing_spacing_ms(sq))});
        }
        return true;
    }
    s.lifetime_frozen = 0;
    // With a lifetime of 4 hours, a mail 9 hours old has passed 2 lifetimes. The status is
    // published again only when this count or the row changes, so at most once per lifetime for
    // one mail.
    const int64_t lifetimes = life > 0 ? (wall - created) / life : 0;
    if (id != s.stale_id || lifetimes != s.stale_lifetimes) {
        s.stale_id = id;
        s.stale_lifetimes = lifetimes;
        plog(LOG_INFO, "mail_pickup_stale", {log_kv_i64("tx_id", id), log_kv_i64("lifetimes", lifetimes)});
        event_loop_publish_tx_status(sq->loop, uint64_t(id), "deferred", k_still_waiting);
    }
    return false;
}

// Without a mail server of its own the daemon hands the oldest waiting mail to a gateway member.
// True when such a member exists (the sweep stops: that member acts).
bool hand_to_member(sendq_pickup_sweep &s, event_loop *loop, station_manager *sm, int64_t id, uint64_t now,
                    int64_t wall) {
    // False here means an offer was made less than 30 s ago; the sweep goes on, and its own later
    // check for a gateway member keeps the retry off the air.
    if (now < s.obx_transfer_due_ms) return false;
    char member[17];
    if (!gateway_member(loop, sm, k_gateway_member_ms, member)) return false;
    scratch_arena a = new_scratch();
    outbox_item item{};
    if (a && station_manager_outbox_get(sm, id, a.get(), &item) == 1 && item.body) {
        el_cluster_obx_send(loop, member, item.id, item.client_msg_id, item.dst, item.cap_rate, item.kind,
                            age_of(item, wall), item.body, size_t(item.body_len));
        s.obx_transfer_due_ms = now + k_obx_transfer_ms;
        plog(LOG_INFO, "mail_obx_transfer_offered", {log_kv_str("member", member), log_kv_i64("tx_id", id)});
    }
    // True even when the row could not be read; the due time moves only after an offer, so the
    // next sweep tries again.
    return true;
}

bool announce_lanes_busy(event_loop *loop, uint64_t now) {
    for (int lane = 0; lane < k_announce_lanes; ++lane)
        if (nav_announce_busy(air_nav(loop), lane, now)) return true;
    return false;
}

enum retry_outcome : int { RETRY_SENT, RETRY_SKIPPED, RETRY_WAITING, RETRY_END };

// One row of the retry batch.
retry_outcome retry_row(sendq *sq, station_manager *sm, int64_t id, const char *gateway, int64_t wall) {
    event_loop *loop = sq->loop;
    scratch_arena a = new_scratch();
    outbox_item item{};
    if (!a || station_manager_outbox_get(sm, id, a.get(), &item) != 1 || !item.body) return RETRY_END;
    if (!sendq_pickup_retry_due(item.attempts, item.updated_ms, wall,
                                env_settings_get().mail_pickup_retry_base_ms))
        return RETRY_WAITING;
    const bool everyone = sendq_pickup_to_everyone(item.dst);
    int route = REAIR_EVERYONE;
    if (everyone) {
        const bool several = reply_slots_mail_to_several(item.body, size_t(item.body_len)) == 1;
        // A mail to several stations that have all confirmed it needs no further airing.
        if (several && rx_reply_slots_all_confirmed(loop, uint32_t(id))) return RETRY_SKIPPED;
        const bool reair_all = several && rx_reply_slots_reair_everyone(loop, uint32_t(id), item.body,
                                                                        size_t(item.body_len)) == 1;
        route = mail_reair_route(several, reair_all, gateway[0] != '\0');
        if (route == REAIR_WAIT) {
            plog(LOG_INFO, "mail_pickup_retry_waits",
                 {log_kv_i64("tx_id", id), log_kv_str("why", "no_gateway")});
            return RETRY_SKIPPED;
        }
    }
    // The row is made pending before it is submitted, and put back to deferred below if the queue
    // refuses it, so it does not stay pending without a send.
    if (!station_manager_outbox_set_state(sm, id, OUTBOX_PENDING, nullptr)) return RETRY_END;
    // A mail for everyone is addressed to the heard gateway when the route says so; in the other
    // cases the row's own addressee is kept.
    const char *to = everyone && route == REAIR_GATEWAY ? gateway : item.dst;
    if (air_resubmit_outbox_retry(loop, id, to, item.cap_rate, item.body, size_t(item.body_len),
                                         PAYLOAD_KIND_MAIL) != 0) {
        station_manager_outbox_set_state(sm, id, OUTBOX_DEFERRED, k_queue_full);
        return RETRY_END;
    }
    event_loop_publish_tx_status(loop, uint64_t(id), "pending", k_retrying);
    plog(LOG_INFO, "mail_pickup_retry",
         {log_kv_i64("tx_id", id),
          log_kv_str("via", item.dst && item.dst[0] ? item.dst : CALLSIGN_BROADCAST)});
    return RETRY_SENT;
}

void retry_batch(sendq_pickup_sweep &s, sendq *sq, station_manager *sm, int64_t first, int64_t first_created,
                 int64_t wall) {
    const uint64_t saved = s.gateway_heard_ms;
    // The stamp is used up before the work, so one heard gateway starts one batch. It is put back
    // below only when nothing was sent, a gateway is known and a row was still waiting for its
    // retry time.
    s.gateway_heard_ms = 0;
    char gw[16] = "";
    heard_filter f{};
    f.gateway_only = true;
    f.order = 1;
    station_manager_heard_here_best(sm, wall / 1000 - k_gateway_heard_s, &f, gw, sizeof gw);
    int sent = 0;
    bool waiting = false;
    int64_t id = first, created = first_created;
    for (int looked = 0; id && looked < SENDQ_PICKUP_BATCH_ROWS; ++looked) {
        const retry_outcome r = retry_row(sq, sm, id, gw, wall);
        if (r == RETRY_END) break;
        if (r == RETRY_WAITING) waiting = true;
        if (r == RETRY_SENT && ++sent >= SENDQ_PICKUP_BATCH_SENDS) break;
        // The walk continues from the creation time and id together, so rows created in the same
        // millisecond can be told apart.
        id = station_manager_outbox_deferred_pickup_next(sm, OUTBOX_KIND_MAIL, created, id, &created);
        // Later rows past their lifetime end the batch. The first row is not tested here, so an
        // overdue oldest mail still gets its retry.
        if (id && created + lifetime_ms(sq->loop) < wall) break;
    }
    if (sent >= 2) {
        plog(LOG_INFO, "mail_pickup_retry_batch", {log_kv_i32("rows", sent)});
        s.nudge_held = 0;
    } else if (sent == 0 && gw[0] && waiting) {
        if (!s.nudge_held) {
            s.nudge_held = 1;
            plog(LOG_INFO, "mail_pickup_nudge_held", {log_kv_str("gateway", gw)});
        }
        s.gateway_heard_ms = saved;
    } else {
        s.nudge_held = 0;
    }
}

}  // namespace

uint64_t sendq_pickup_window_ms() {
    // Read once, at the first call; a change to the environment after that has no effect.
    static const uint64_t ms = env_ms("ZEVRA_MAIL_PICKUP_WINDOW_MS", 600000);
    return ms;
}

int64_t sendq_cluster_depart_ms() {
    static const int64_t ms = int64_t(env_ms("ZEVRA_CLUSTER_DEPART_MS", 180000));
    return ms;
}

// The wait doubles with each attempt and stops growing at 32 times the base. With a base of 60000
// ms, 1 attempt waits 60000, 3 attempts 240000, and 6 or more 1920000, counted from the row's last
// update. A row with no attempts is due at once.
bool sendq_pickup_retry_due(int32_t attempts, int64_t updated_ms, int64_t wall_ms, uint64_t base_ms) {
    if (attempts <= 0) return true;
    const int shift = std::min(attempts, 6) - 1;
    return wall_ms >= updated_ms + int64_t(base_ms << shift);
}

bool sendq_pickup_to_everyone(const char *dst) {
    return !dst || !dst[0] || std::strcmp(dst, CALLSIGN_BROADCAST) == 0;
}

void sendq_pickup_gateway_heard(event_loop *loop, uint64_t now_ms) {
    if (!loop || !event_loop_send_side(loop)) return;
    // 0 stands for no gateway heard, so a time of 0 is stored as 1. The courier gets its own
    // stamp, which the pickup batch does not clear.
    event_loop_send_side(loop)->pickup_sweep.gateway_heard_ms = now_ms ? now_ms : 1;
    event_loop_send_side(loop)->mail.courier.gateway_presence_ms = now_ms ? now_ms : 1;
}

void sendq_mail_pickup_sweep(sendq *sq, uint64_t now, int64_t wall) {
    if (!sq || !sq->loop || !event_loop_get_station_manager(sq->loop)) return;
    event_loop *loop = sq->loop;
    station_manager *sm = event_loop_get_station_manager(loop);
    sendq_pickup_sweep &s = sq->pickup_sweep;
    char self[17];
    const bool c = el_cluster_member_id(loop, self);
    journal_results(sm);
    if (c) cluster_housekeeping(s, loop, sm, now, wall);
    // Runs before the lookup of the oldest deferred mail, so a mail deferred just now can already
    // be considered in this sweep.
    pickup_deadlines(sq, sm, now);
    int64_t created = 0;
    const int64_t oldest =
        station_manager_outbox_deferred_pickup_oldest(sm, OUTBOX_KIND_MAIL, INT64_MIN, &created);
    if (!oldest) {
        // With nothing waiting the stamp is dropped, so an old sighting cannot start a retry for a
        // mail deferred later.
        s.gateway_heard_ms = 0;
        s.nudge_held = 0;
        return;
    }
    if (stale_pickup(s, sq, sm, oldest, created, wall)) return;
    // Tried before the stamp is looked at, since a hand-over to a member needs no gateway heard on
    // the air.
    if (c && !online(loop) && hand_to_member(s, loop, sm, oldest, now, wall)) return;
    if (!s.gateway_heard_ms || !station_manager_heard_counts_ms(sm, int64_t(s.gateway_heard_ms))) return;
    // The returns from here on leave the stamp in place, so a closed gate or a busy lane only puts
    // the retry off to a later sweep.
    if (!tx_pacing_gate_open(air_pacing(sq->loop), now)) return;
    char member[17];
    if (c && !online(loop) && gateway_member(loop, sm, k_gateway_member_ms, member)) return;
    // A gateway heard at 5000 allows the retry from 7000 on, provided no announce lane is busy
    // then.
    if (now < s.gateway_heard_ms + k_retry_settle_ms || announce_lanes_busy(loop, now)) return;
    retry_batch(s, sq, sm, oldest, created, wall);
}
