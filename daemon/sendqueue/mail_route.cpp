/*
 * Chooses who carries a mail: the mail server, the station's net, a gateway heard nearby or a
 * transmission to the addressee. mail_facts_of gathers the state, mail_checks_before_envelope acts
 * on it and may end the send there, and mail_route_fact answers yes-or-no questions for the route
 * choice. When no route fits, mail_route_unsupported deposits, readdresses, holds or fails the
 * mail, and sq->mail.walk remembers the gateways tried so that the next walk of the same send
 * continues from there. An ENDED result means the request has been freed; after the other results
 * the caller still owns it.
 */
#include "daemon/sendqueue/mail_route.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <strings.h>

#include "common/arena.h"
#include "common/log.h"
#include "common/platform.h"
#include "common/text.h"
#include "daemon/air/beacons.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/msg_integrity.h"
#include "daemon/frames/payload_kind.h"
#include "daemon/inet/mail_gateway.h"
#include "daemon/air/client_send_queue.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/nets/mail_held.h"
#include "daemon/air/recent_deliveries.h"
#include "daemon/nets/net_view.h"
#include "daemon/sendqueue/message_lifetime.h"
#include "daemon/sendqueue/sendq_relay_hold.h"
#include "daemon/sendqueue/send_queue.h"
#include "daemon/sendqueue/sendq.h"
#include "daemon/sendqueue/tx_begin.h"
#include "daemon/stationdb/outbox.h"
#include "daemon/stationdb/outbox_handoff.h"
#include "daemon/stationdb/relay_pending.h"
#include "daemon/stationdb/stations.h"
#include "daemon/rules/beacon_convergence.h"
#include "daemon/rules/reply_slots.h"
#include "daemon/nets/nets.h"

namespace {

// The net carries a mail left at the mail server: a relay-pending seek row for it, due now, so the
// relay engine asks the net for a carrier at once.
void park_in_net_seek(sendq *sq, const send_request *send, uint16_t crc, const uint8_t *body) {
    event_loop *loop = sq->loop;
    relay_settle rec{};
    rec.crc16 = crc;
    text_copy(rec.dest, sizeof rec.dest, send->dst_call, sizeof rec.dest - 1);
    rec.tx_id = send->id;
    rec.corr_id = send->tag;
    rec.body_len = send->body_len;
    rec.body_fp = rx_delivered_recent_hash(body, send->body_len);
    // Relay times run on the platform_time_ms clock, while the heard-here lookups below use
    // wall-clock seconds; the two must not be mixed.
    const uint64_t now = platform_time_ms();
    const int64_t id =
        sendq_relay_park_seek(loop, &rec, now + message_lifetime_deferred_ms(loop, 0), 0, false, false);
    // Only a positive id names a parked row, so a failed park leaves nothing to mark.
    if (id > 0) station_manager_relay_pending_mark_due(event_loop_get_station_manager(loop), id, int64_t(now));
}

constexpr int64_t k_heard_lately_s = 120;
constexpr int k_gw_list = 16;
constexpr float k_gw_floor_db = 3.0f;
// The top byte of SENDQ_DELIVERY_TAG; the two constants must change together.
constexpr uint32_t k_server_delivery_tag = 0x4D;
constexpr const char *k_deposit_prefix = "cms deposit in flight: ";

void mail_log(const char *event, const log_kv *kv, size_t n) { log_write_kv(LOG_INFO, LOG_CAT_MAIL, event, kv, n); }

bool mailserver_online(event_loop *loop) { return mailgw_online(event_loop_get_mail(loop)); }
// The own relay search's hand-off send has started and is not yet settled: the mail is the
// relay's to carry now, so neither the mail server nor a gateway is tried for it.
bool relay_handoff_in_flight(event_loop *loop) {
    // All three must hold: a search that is active but has not started its hand-off still leaves
    // the mail server and the gateways open.
    relay_own_view own;
    return sendq_relay_own_of(loop, &own) && own.search_active && own.handoff_in_flight;
}

bool copy_deposit(event_loop *loop, const send_request *send, const uint8_t *body) {
    return sendq_in_net_copy_deposit(loop, send->id, body, send->body_len);
}
// Same deposit call as in mail_route_unsupported, but with the last argument true; that one passes
// false.
bool own_deposit_first(event_loop *loop, const send_request *send, const uint8_t *body) {
    return sendq_own_mail_deposit(loop, send->id, body, send->body_len, send->dst_call, send->cap_rate,
                                  int32_t(send->kind), true);
}

// The addressee belongs to the station's net (on its roster, heard by a member on another radio
// within the recent-contact window, or any station in a safety-critical net).
bool nets_addressee_in_net(event_loop *loop, const char *callsign, const char **why, const char **net) {
    net_state *ns = nets_state(nets_of(loop));
    if (!ns) return false;
    constexpr uint32_t k_recent_min_s = 1800;
    // The window never drops below 1800 s: a convergence window of 600 gives 1800, one of 2400
    // gives 2400.
    const uint32_t window_s =
        std::max(k_recent_min_s, convergence_recent_window_s(air_convergence(loop), k_recent_min_s));
    if (!net_addressee_in_net(ns, event_loop_callsign(loop), callsign, event_loop_get_station_manager(loop),
                              window_s, platform_wall_ms() / 1000, why))
        return false;
    *net = ns->net_name;
    // net is set only on success and borrows the name from the net state, so it must not be kept
    // beyond that state.
    return true;
}

// The copy is marked left before its job may finish (the job marks it at the server).
bool copy_left(event_loop *loop, station_manager *sm, const send_request *send, const uint8_t *body,
               const mail_facts &f) {
    station_manager_outbox_set_cms_copy(sm, send->id, 1);
    if (f.copy_deposit(loop, send, body)) return true;
    // Nothing was posted, so the mark is taken back; otherwise the next pass would believe a copy
    // waits at the server and skip the deposit.
    station_manager_outbox_set_cms_copy(sm, send->id, 0);
    return false;
}

// Compares the top 8 bits only, so the low 24 may vary: 0x4D000007 >> 24 is 0x4D and matches,
// 0x4E000007 does not.
bool server_delivery(uint32_t corr_id) { return corr_id >> 24 == k_server_delivery_tag; }

bool heard_lately(sendq *sq, const char *call) {
    station_manager *sm = event_loop_get_station_manager(sq->loop);
    // Without a station manager every station counts as not heard.
    return sm && station_manager_heard_here(sm, call, platform_wall_ms() / 1000 - k_heard_lately_s) > 0;
}

// The row deferred; the clients are told the same text.
void defer_row(sendq *sq, uint32_t id, const char *text) {
    station_manager *sm = event_loop_get_station_manager(sq->loop);
    // A send without an outbox row gets no client status either.
    if (!id || !sm) return;
    station_manager_outbox_set_state(sm, id, OUTBOX_DEFERRED, text);
    event_loop_publish_tx_status(sq->loop, id, "deferred", text);
}

// The own mail handed to the mail server: its row is deferred with row_text before the job is
// posted (the job may settle the row at once), and put back as it was when nothing was posted.
template <class Post>
bool deposit_deferred(sendq *sq, uint32_t id, const char *row_text, Post post) {
    station_manager *sm = event_loop_get_station_manager(sq->loop);
    // -1 marks that no earlier state was read; the rollback below then has nothing to restore.
    int32_t was = -1;
    std::string was_error;
    if (sm && id) {
        arena *a = arena_create(4096);
        outbox_item item{};
        if (a && station_manager_outbox_get(sm, id, a, &item) == 1) {
            // The error text is copied into a std::string because the arena given to the read is
            // destroyed before post() runs and the rollback may need the text afterwards.
            was = item.state;
            was_error = item.error ? item.error : "";
        }
        arena_destroy(a);
        station_manager_outbox_set_state(sm, id, OUTBOX_DEFERRED, row_text);
    }
    // From here the job may already have changed the row on another thread, so on success the row
    // is not written again.
    if (post()) return true;
    if (was >= 0)
        station_manager_outbox_set_state(sm, id, was, was_error.empty() ? nullptr : was_error.c_str());
    return false;
}

// A mail to one real station: reserved callsigns and sends with a geographic target do not count.
// The row id is not tested here, so callers that need a row check send->id themselves.
bool directed_mail(const send_request *send) {
    return send->kind == PAYLOAD_KIND_MAIL && send->dst_call[0] && !callsign_str_is_reserved(send->dst_call) &&
           !send->geo_present;
}

}  // namespace

// Collects what the checks need, but is not a pure read: mail_held_own may take the mail into the
// held store. Call it once for a pass and act on the result.
mail_facts mail_facts_of(sendq *sq, const send_request *send) {
    mail_facts f{};
    f.server_online = mailserver_online(sq->loop);
    f.handoff_in_flight = relay_handoff_in_flight(sq->loop);
    // A delivery from the server is known by its tag before its slot learns the row.
    f.custody_delivery = server_delivery(send->tag) || sendq_mail_tx_is_custody_delivery(sq->loop, send->id);
    f.server_first_failed = sendq_cms_first_failed(sq->loop, send->id);
    f.in_net = nets_addressee_in_net(sq->loop, send->dst_call, &f.in_net_why, &f.net);
    // With the server offline both deposit pointers stay null, which is why the users test them
    // before calling.
    if (f.server_online) {
        f.copy_deposit = copy_deposit;
        f.own_deposit = own_deposit_first;
    }
    // Holding the mail changes its row, so it is asked only of a mail that would be held.
    f.held_takes_own = send->id && directed_mail(send) && !f.handoff_in_flight &&
                       mail_held_own(nets_of(sq->loop), send->id, send->tag, send->dst_call,
                                     send_request_body(send), send->body_len);
    return f;
}

bool held_mail_holds_row(event_loop *loop, uint32_t tx_id) { return mail_held_own_row_held(loop, tx_id); }

// Tries the ways to avoid a direct transmission in a fixed order: a server copy with the net asked
// to carry it, then a plain server deposit, then the held store. A step that cannot be carried out
// falls through to the next, and MAIL_CHECK_GO means none took the mail.
int mail_checks_before_envelope(sendq *sq, send_request *send, const uint8_t *body, const mail_facts &f) {
    if (send->kind != PAYLOAD_KIND_MAIL || !send->id || send->geo_present) return MAIL_CHECK_GO;
    const bool directed = directed_mail(send);
    // Both destinations must be empty; a mail to a reserved destination is neither directed nor
    // broadcast and passes unchecked.
    const bool broadcast = !send->dst_call[0] && !send->dst_reserved[0];
    if (!directed && !broadcast) return MAIL_CHECK_GO;
    event_loop *loop = sq->loop;
    station_manager *sm = event_loop_get_station_manager(loop);
    const bool handoff = f.handoff_in_flight;
    // A mail that came from the server must not be deposited there again, and one whose earlier
    // server attempt failed goes on to the other ways instead of repeating it.
    const bool server_checks = !handoff && sm && f.server_online && !f.custody_delivery && !f.server_first_failed;
    // False for a broadcast as well, so the in-net branch below concerns directed mail only.
    const bool not_heard = directed && !heard_lately(sq, send->dst_call);
    bool air_again = false;
    // A listen-only station skips the net branch, but can still reach the server deposit further
    // down.
    if (server_checks && not_heard && !event_loop_listen_only(loop)) {
        const char *why = f.in_net_why, *net = f.net;
        if (f.in_net) {
            arena *a = arena_create(4096);
            outbox_item item{};
            // The flag was set by copy_left on an earlier pass, so the server already has its copy
            // and a second one is not left.
            const bool copy = a && station_manager_outbox_get(sm, send->id, a, &item) == 1 && item.cms_copy;
            arena_destroy(a);
            if (copy) {
                const log_kv kv[] = {log_kv_str("to", send->dst_call), log_kv_u32("tx_id", send->id)};
                mail_log("tx_mail_in_net_air_again", kv, std::size(kv));
                // Bypasses the deposit below, so that only the held store can still stop the mail
                // from going on the air.
                air_again = true;
            } else if (uint8_t own[6], addr[6]; callsign_compress(event_loop_callsign(loop), own) &&
                                                callsign_compress(send->dst_call, addr) && f.copy_deposit &&
                                                copy_left(loop, sm, send, body, f)) {
                // Computed over the packed sender, the packed addressee and the body; a callsign
                // that cannot be packed fails the condition above and the mail falls through to
                // the server deposit.
                const uint16_t crc = msg_integrity_crc(own, addr, body, send->body_len);
                park_in_net_seek(sq, send, crc, body);
                const log_kv kv[] = {log_kv_str("to", send->dst_call), log_kv_u32("tx_id", send->id),
                                     log_kv_hex("crc16", crc), log_kv_str("why", why ? why : ""),
                                     log_kv_str("net", net ? net : "")};
                mail_log("tx_mail_in_net_air", kv, std::size(kv));
                defer_row(sq, send->id,
                          "copy left at the mailserver; asking the net to carry it over the air");
                // Freed last, since the seek row, the log and the deferral all read the request or
                // its body.
                send_request_free(send);
                return MAIL_CHECK_ENDED;
            }
        }
    }
    const char *cms_text = broadcast ? "we have internet - depositing the pickup at the CMS"
                                     : "addressee not heard lately - depositing at the CMS";
    char cms_row[200];
    std::snprintf(cms_row, sizeof cms_row, "%s%s", k_deposit_prefix, cms_text);
    // The order of the conditions matters: deposit_deferred changes the row and posts the job, so
    // it must stay last, after every test that could rule the deposit out.
    if (server_checks && !air_again && (broadcast || not_heard) && f.own_deposit &&
        deposit_deferred(sq, send->id, cms_row, [&] { return f.own_deposit(loop, send, body); })) {
        const log_kv kv[] = {log_kv_str("to", broadcast ? "" : send->dst_call), log_kv_u32("tx_id", send->id),
                             log_kv_str("reason", broadcast ? "own_pickup_broadcast" : "addressee_not_heard_lately")};
        mail_log("tx_mail_cms_first", kv, std::size(kv));
        // deposit_deferred writes only the row, so the clients are told here, without the prefix
        // that the row text carries.
        event_loop_publish_tx_status(loop, send->id, "deferred", cms_text);
        send_request_free(send);
        return MAIL_CHECK_ENDED;
    }
    // The hold itself was made while mail_facts_of ran; what is left is to release the request.
    if (directed && !handoff && f.held_takes_own) {
        send_request_free(send);
        return MAIL_CHECK_ENDED;
    }
    return MAIL_CHECK_GO;
}

// Answers one numbered question of the route choice with 1 or 0; unknown numbers give 0.
uint8_t mail_route_fact(sendq *sq, int fact, const send_request *send, bool directed) {
    // mail_route_unsupported raises walks, so the first pass sees true and a rewalk of the same
    // send sees false. A walk left over from another send does not count.
    const bool first_walk = !(sq->mail.walk.active && sq->mail.walk.send_id == send->id && sq->mail.walk.walks > 0);
    if (fact == 7) {  // mail_first
        return first_walk && directed && send->id && send->kind == PAYLOAD_KIND_MAIL &&
               !server_delivery(send->tag) && !relay_handoff_in_flight(sq->loop);
    }
    if (fact == 8) {  // gateway_known
        if (mailserver_online(sq->loop)) return 1;
        char gw[11];
        // The tx_id of -1 keeps this mere question out of the log. A broadcast passes "" because a
        // null addressee would end the pick at once.
        return uint8_t(mail_gw_pick(sq, directed ? send->dst_call : "", nullptr, 0, -1, gw));
    }
    return 0;
}

// Picks the gateway with the best link estimate among those heard within 120 s, leaving out the
// addressee, this station and those in tried. Returns 1 with the callsign in out, which needs room
// for 11 bytes, or 0 with out untouched.
int mail_gw_pick(sendq *sq, const char *addressee, const char (*tried)[11], int tried_count, int64_t tx_id,
                 char *out) {
    station_manager *sm = event_loop_get_station_manager(sq->loop);
    if (!sm || !addressee) return 0;
    heard_filter filter{};
    filter.gateway_only = true;
    station_record rows[k_gw_list];
    const int n = station_manager_heard_here_list(sm, platform_wall_ms() / 1000 - k_heard_lately_s, &filter, rows,
                                                  k_gw_list);
    int too_weak = 0, best = -1, unmeasured = -1;
    float best_db = 0.0f;
    for (int i = 0; i < n; i++) {
        const char *c = rows[i].callsign;
        if (!c[0] || strcasecmp(c, addressee) == 0 || strcasecmp(c, event_loop_callsign(sq->loop)) == 0)
            continue;
        bool was_tried = false;
        for (int k = 0; k < tried_count && tried; k++) was_tried = was_tried || strcasecmp(c, tried[k]) == 0;
        if (was_tried) continue;
        float db = 0.0f;
        if (!sendq_link_estimate_src(sq->loop, c, "gateway", &db, nullptr, nullptr)) {
            // The first gateway without an estimate is kept as a fallback, for use only when no
            // measured one reaches the floor.
            if (unmeasured < 0) unmeasured = i;
            continue;
        }
        if (db < k_gw_floor_db) {
            too_weak++;
            continue;
        }
        // A strict comparison, so on equal estimates the earlier one in the list stays.
        if (best < 0 || db > best_db) {
            best = i;
            best_db = db;
        }
    }
    // With estimates of 2.5, 4.5 and 6 dB the 6 dB gateway wins. With only 2.5 dB and an
    // unmeasured one, the first is too weak and the unmeasured one is taken.
    const int pick = best >= 0 ? best : unmeasured;
    if (tx_id != -1) {
        const log_kv kv[] = {log_kv_i64("tx_id", tx_id), log_kv_i32("heard", n), log_kv_i32("too_weak", too_weak),
                             log_kv_str("gateway", pick >= 0 ? rows[pick].callsign : ""),
                             log_kv_bool("measured", best >= 0), log_kv_f3("est_db", best >= 0 ? best_db : -99.0)};
        log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "tx_mode_mail_gateway_pick", kv, std::size(kv));
    }
    if (pick < 0) return 0;
    text_copy(out, 11, rows[pick].callsign, 10);
    return 1;
}

// Called when the route choice found nothing for this send. REWALK asks the caller to choose again
// with the changed dst_call, ENDED means the mail is deferred and the request freed, and FAIL
// leaves the request as it is.
int mail_route_unsupported(sendq *sq, send_request *send, const uint8_t *body, bool directed, uint32_t row_id,
                           size_t env_len) {
    sendq_mail_walk &w = sq->mail.walk;
    // The state serves one send at a time: another id wipes the walks, the tried gateways and the
    // rerouted mark.
    if (!(w.active && w.send_id == send->id)) w = sendq_mail_walk{1, send->id, 0, {}, 0, 0};
    w.walks++;
    const bool mail = send->kind == PAYLOAD_KIND_MAIL && send->id;
    station_manager *sm = event_loop_get_station_manager(sq->loop);
    const bool plain_broadcast = !directed && !send->dst_reserved[0] && !send->geo_present;
    if (!directed && !w.rerouted) {
        // Only a mail to everyone, stopped at row 12 or 15, may go to a gateway instead; other
        // undirected sends fail here.
        if (!(plain_broadcast && mail && (row_id == 12 || row_id == 15) && w.attempts < MAIL_GW_ATTEMPTS))
            return MAIL_UNSUP_FAIL;
        char gw[11] = "";
        const bool picked = mail_gw_pick(sq, "", w.tried, w.attempts, send->id, gw) == 1;
        const int route = mail_bcast_route(false, reply_slots_mail_to_several(body, send->body_len) != 0, picked);
        const log_kv kv[] = {log_kv_u32("tx_id", send->id), log_kv_u64("env_len", env_len),
                             log_kv_str("route", mail_bcast_route_name(route)), log_kv_str("gateway", gw)};
        mail_log("tx_mail_too_big_to_broadcast", kv, std::size(kv));
        if (route == BCAST_TO_GATEWAY) {
            char text[64];
            std::snprintf(text, sizeof text, "sent to gateway %s for deposit", gw);
            event_loop_publish_tx_status(sq->loop, send->id, "airing", text);
            text_copy(w.tried[w.attempts++], 11, gw, 10);
            // The outbox row still has no destination. Without this mark the next failure would
            // find it empty below and turn the send back into a broadcast, rather than try another
            // gateway.
            w.rerouted = 1;
            text_copy(send->dst_call, sizeof send->dst_call, gw, sizeof send->dst_call - 1);
            return MAIL_UNSUP_REWALK;
        }
        if (route == BCAST_HOLD && sm) {
            defer_row(sq, send->id,
                      "too large to send to everyone at once; held until a gateway is heard to deposit it");
            send_request_free(send);
            return MAIL_UNSUP_ENDED;
        }
        return MAIL_UNSUP_FAIL;
    }
    if (directed && !w.rerouted) {
        if (!mail) return MAIL_UNSUP_FAIL;
        if (sm) {
            arena *a = arena_create(4096);
            outbox_item item{};
            // An unreadable row does not count as lacking a destination; the mail then stays
            // directed.
            const bool no_dst = a && station_manager_outbox_get(sm, send->id, a, &item) == 1 && (!item.dst || !item.dst[0]);
            arena_destroy(a);
            if (no_dst) {
                const log_kv kv[] = {log_kv_u64("env_len", env_len), log_kv_u32("tx_id", send->id)};
                log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "tx_mode_directed_fallback_broadcast", kv, std::size(kv));
                // Allows the fallback to everyone just once: if the broadcast finds no route
                // either, the next call skips both blocks and fails.
                w.rerouted = 1;
                send->dst_call[0] = 0;
                return MAIL_UNSUP_REWALK;
            }
        }
    } else if (!directed) {
        return MAIL_UNSUP_FAIL;
    }
    // A directed mail: the mail server first, then up to three gateways.
    if (!mail || server_delivery(send->tag) || relay_handoff_in_flight(sq->loop)) return MAIL_UNSUP_FAIL;
    // The server is asked only before the first gateway hand-off; once attempts is 1 or more, a
    // rewalk goes straight to the next gateway.
    if (w.attempts == 0 && mailserver_online(sq->loop) &&
        deposit_deferred(sq, send->id, "cms deposit in flight: no path to the addressee", [&] {
            return sendq_own_mail_deposit(sq->loop, send->id, body, send->body_len, send->dst_call,
                                          send->cap_rate, PAYLOAD_KIND_MAIL, false);
        })) {
        event_loop_publish_tx_status(sq->loop, send->id, "deferred", "no path to addressee - depositing at the CMS");
        send_request_free(send);
        return MAIL_UNSUP_ENDED;
    }
    // Also keeps the index written into w.tried below MAIL_GW_ATTEMPTS.
    if (w.attempts >= MAIL_GW_ATTEMPTS) return MAIL_UNSUP_FAIL;
    char gw[11];
    if (mail_gw_pick(sq, send->dst_call, w.tried, w.attempts, send->id, gw) != 1) return MAIL_UNSUP_FAIL;
    const log_kv kv[] = {log_kv_str("gateway", gw), log_kv_u32("tx_id", send->id)};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "tx_mode_directed_mail_gateway_handoff", kv, std::size(kv));
    // Noted before the rewalk, so that if this gateway has no usable route either, the next pick
    // passes over it.
    text_copy(w.tried[w.attempts++], 11, gw, 10);
    // Only the request is readdressed; the outbox row keeps the real addressee.
    text_copy(send->dst_call, sizeof send->dst_call, gw, sizeof send->dst_call - 1);
    return MAIL_UNSUP_REWALK;
}
