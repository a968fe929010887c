/*
 * Sorts heard relay frames by kind, works out what each means for this station, and decides
 * whether the frame goes on to the MAC. relay_route is the entry: it records evidence first, such
 * as recent requests and inferred links, then calls the handler for the kind, which fills r->facts
 * and usually the heard record read by the MAC's relay actions. For a request, facts are gathered
 * into an array and passed through the answer table, again whenever a new fact is learned. The
 * rings, the watch, the handoff and the heard record live in one route state per loop. Requests
 * declined for an unheard addressee are kept, so that relay_request_dest_heard can act when it
 * appears.
 */
#include "daemon/relay/relay_route.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "common/log.h"
#include "common/platform.h"
#include "common/text.h"
#include "daemon/frames/bulk_grid.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/relay_frame.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "daemon/nets/mail_held_air.h"
#include "daemon/nets/mail_held_fetch.h"
#include "daemon/rules/announce_route.h"
#include "daemon/loop/relay_route_ask.h"
#include "daemon/air/beacons.h"
#include "daemon/air/heard_links.h"
#include "daemon/loop/mac_word.h"
#include "daemon/relay/relay_mail_route.h"
#include "daemon/loop/rx_route_internal.h"
#include "daemon/tx/tx_fzevra.h"
#include "daemon/stationdb/cluster_members.h"
#include "daemon/stationdb/links.h"
#include "daemon/stationdb/messages.h"
#include "daemon/stationdb/relay_pending.h"
#include "daemon/stationdb/station_settings.h"
#include "daemon/stationdb/stations.h"
#include "daemon/rules/frame_chain.h"
#include "daemon/rules/mac_input.h"
#include "daemon/rules/mac_words.h"
#include "daemon/relay/relay_loop_ops.h"
#include "daemon/relay/relay_notes.h"
#include "daemon/relay/relay_search.h"
#include "daemon/relay/relay_seek.h"
#include "daemon/relay/relay_select.h"
#include "daemon/relay/relay_ask.h"
#include "daemon/relay/relay_exec.h"
#include "daemon/relay/relay_state.h"
#include "daemon/sendqueue/mail_courier.h"
#include "daemon/relay/relay_volunteer.h"
#include "daemon/sendqueue/mail_custody.h"
#include "daemon/sendqueue/mail_held_asks.h"
#include "daemon/sendqueue/mail_pickup.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_cluster.h"
#include "daemon/air/recent_deliveries.h"
#include "daemon/nets/nets.h"

namespace {

// Remembers a request declined for want of the addressee (the oldest entry replaced).
void note_unserved(event_loop *loop, const char *requester, const char *dest, uint16_t crc16,
                   uint64_t now_ms) {
    el_relay_route_state *st = relay_route_of(loop);
    if (!st || !requester || !dest || !requester[0] || !dest[0]) return;
    // A repeat of the same requester and destination reuses its entry. Otherwise an empty entry or
    // the one heard longest ago is taken: empty entries have heard_ms 0 and so win the comparison.
    el_relay_unserved *slot = &st->unserved[0];
    for (el_relay_unserved &u : st->unserved) {
        if (u.heard_ms && std::strcmp(u.dest, dest) == 0 && std::strcmp(u.requester, requester) == 0) {
            slot = &u;
            break;
        }
        if (!u.heard_ms || u.heard_ms < slot->heard_ms) slot = &u;
    }
    *slot = el_relay_unserved{};
    // Zero marks an empty entry, so a time of 0 is stored as 1. The same substitution is made for
    // the other rings below.
    slot->heard_ms = now_ms ? now_ms : 1;
    slot->crc16 = crc16;
    text_copy(slot->requester, sizeof slot->requester, requester);
    text_copy(slot->dest, sizeof slot->dest, dest);
}

// Stands for no measured level in offers and in the heard record, so it must not be compared as if
// it were a real reading.
constexpr int8_t k_no_snr = -128;
constexpr uint32_t k_helper_window_s = 120;  // without the relay engine's own setting
constexpr uint64_t k_result_wait_ms = 60000;
// 900000 ms is 15 minutes, measured on the wall clock because it is compared with stored reception
// times.
constexpr int64_t k_received_recent_ms = 900000;
constexpr int64_t k_cluster_heard_s = 120;
constexpr int64_t k_cluster_seen_ms = 30000;

int64_t wall_s() { return int64_t(platform_wall_ms() / 1000); }

// The table follows the policy numbers 0 to 3, so a new policy needs its name at the matching
// place. Values such as -1 or 4 give "unknown".
const char *policy_name(int32_t policy) {
    static const char *const names[] = {"listen_only", "relay_off", "announce_only", "allow_bulk"};
    return policy >= 0 && policy < int32_t(std::size(names)) ? names[policy] : "unknown";
}

// The buffer is emptied first, so it holds "" for a zero callsign. Callers that ignore the return
// value depend on that and test the first character.
bool unpack_text(const uint8_t *packed, char *out, size_t cap) {
    out[0] = '\0';
    return !el_packed_is_zero(packed) && callsign_decompress(packed, out, cap) && out[0];
}

// The relay engine lives in the receive sessions; a loop without them has none to ask.
bool has_engine(event_loop *loop) { return relay_engine_of(loop) != nullptr; }

void request_answered(event_loop *loop, uint16_t crc) {
    if (has_engine(loop)) relay_request_answered(loop, crc);
    sendq_mail_request_answered(loop, crc);
}

uint32_t helper_window_s(event_loop *loop) {
    return has_engine(loop) ? relay_helper_heard_window_s(0) : k_helper_window_s;
}

uint64_t result_wait_ms(event_loop *loop, int32_t frames) {
    return has_engine(loop) ? relay_result_wait_for(loop, frames) : k_result_wait_ms;
}

// Without a relay engine there is no record of failed contact, so the station counts as not
// unreached.
bool unreached(event_loop *loop, const char *callsign) {
    return has_engine(loop) && relay_unreached_stale(loop, callsign);
}

// The station a heard offer or result is about: a recent request for that CRC, else the own search.
bool station_for_crc(event_loop *loop, uint16_t crc, uint64_t now, char *out, size_t cap) {
    // Entries past the age limit are skipped, because a 16-bit CRC may by then belong to another
    // message. The ring comes before the own search, so a request heard on the air decides first.
    for (const el_relay_request_seen &e : relay_route_of(loop)->requests) {
        if (e.heard_ms == 0 || e.crc16 != crc || now - e.heard_ms > EL_RELAY_REQUEST_AGE_MS) continue;
        text_copy(out, cap, e.callsign);
        return true;
    }
    el_relay_search_view s{};
    if (relay_search_view_of(loop, &s) && s.crc16 == crc && s.dest[0]) {
        text_copy(out, cap, s.dest);
        return true;
    }
    return false;
}

void link_recorded(event_loop *loop, const char *via, int32_t lane, const char *reporter, const char *subject,
                   bool strong, bool inferred, int32_t snr, const link_record &row) {
    log_link_recorded(via, el_announce_lane_name(lane), reporter, subject, strong, inferred, snr);
    air_links_publish(loop, &row);
}

// Feeds the ring that station_for_crc reads when a later offer or result carries only a CRC. A
// request whose callsign does not unpack leaves the ring unchanged.
void note_request(event_loop *loop, const uint8_t *named, uint16_t crc, uint64_t now) {
    char cs[16];
    if (!unpack_text(named, cs, sizeof cs)) return;
    el_relay_route_state &st = *relay_route_of(loop);
    el_relay_request_seen &e = st.requests[st.request_next];
    e.crc16 = crc;
    e.heard_ms = now ? now : 1;
    text_copy(e.callsign, sizeof e.callsign, cs, sizeof e.callsign - 1);
    st.request_next = uint8_t((st.request_next + 1) % EL_RELAY_RING);
}

// An offer tells how well its sender hears the destination, although the frame itself holds just a
// CRC. The station is looked up from that CRC, and the link is stored with the sender as reporter.
// An unknown CRC, or a sender that is itself the station, records nothing.
void infer_from_offer(event_loop *loop, const announce_route *r, const mac_input *in, const relay_offer &q) {
    station_manager *sm = event_loop_get_station_manager(loop);
    char station[16];
    if (!sm || !in->sender_text[0] || !station_for_crc(loop, q.msg_crc, in->now_ms, station, sizeof station) ||
        el_same_callsign(station, in->sender_text))
        return;
    // The limit is exclusive: 3 dB counts as strong and 2 dB does not.
    const bool strong = q.snr_to_dest_db > 2;
    link_record row{};
    if (station_manager_record_link(sm, in->sender_text, station, strong, q.snr_to_dest_db, 0, (q.offer & 1) != 0,
                                    wall_s(), &row) == 0)
        link_recorded(loop, "offer", r->lane, in->sender_text, station, strong, false, q.snr_to_dest_db, row);
}

// Only a delivered result, status 0, is evidence of a link. It gives no level, so it is recorded
// as a weak, inferred link with 0 for the level.
void infer_from_result(event_loop *loop, const announce_route *r, const mac_input *in, const relay_result &q) {
    station_manager *sm = event_loop_get_station_manager(loop);
    char station[16];
    if (!sm || q.result != 0 || !in->sender_text[0] ||
        !station_for_crc(loop, q.msg_crc, in->now_ms, station, sizeof station) || el_same_callsign(station, in->sender_text))
        return;
    // A delivery needs traffic both ways, so the link is recorded once with each station as
    // reporter. Each direction is published only if its own record succeeds.
    const char *pairs[2][2] = {{in->sender_text, station}, {station, in->sender_text}};
    for (const auto &p : pairs) {
        link_record row{};
        if (station_manager_record_link_inferred(sm, p[0], p[1], false, wall_s(), &row) == 0)
            link_recorded(loop, "result", r->lane, p[0], p[1], false, true, 0, row);
    }
}

// The answer facts of a fetch request (the named station is the origin, the sender asks).
void fetch_facts(event_loop *loop, const mac_input *in, const char *origin, uint8_t *f) {
    station_manager *sm = event_loop_get_station_manager(loop);
    const char *sender = in->sender_text;
    f[RF_FETCH] = 1;
    f[RF_HAVE_STORE] = sm ? 1 : 0;
    f[RF_POLICY] = el_relay_policy_fact(loop);
    f[RF_MAC] = uint8_t(event_loop_mac_state(loop));
    f[RF_REQ_EMPTY] = sender[0] ? 0 : 1;
    f[RF_REQ_IS_US] = el_is_own_callsign(loop, sender) ? 1 : 0;
    // The caller zeroed the array, so without a store the body and hearing facts stay at 0,
    // meaning not held and not heard.
    if (!sm) return;
    // A body is looked up only for another station's request; our own callsign as asker leaves the
    // fact at 0.
    f[RF_FETCH_BODY] = !f[RF_REQ_IS_US] && station_manager_message_len_by_crc16(sm, in->msg_crc, origin, nullptr) > 0;
    f[RF_ASKER_HEARD_HELPER] = station_manager_heard_here(sm, sender, wall_s() - helper_window_s(loop)) > 0;
    f[RF_ASKER_UNREACHED] = unreached(loop, sender) ? 1 : 0;
}

// Groups a body length for the answer table with inclusive upper bounds: 0 gives class 0, 160
// gives 1, 161 and 40960 give 2, and 40961 gives 3. Negative lengths count as no body.
uint8_t held_len_class(int64_t len) { return len <= 0 ? 0 : len <= 160 ? 1 : len <= 40960 ? 2 : 3; }

// The answer facts of any other request, with the relay engine's answer.
// The cluster member that hears the destination, when one does.
struct member_hint {
    char member[17];
    float snr;
    bool gateway;
};

// Fills the facts in order of dependence: the held pair and the hearing of the destination come
// first, because the length, mail and cluster lookups run only when those make them useful. The
// array must arrive zeroed, as skipped facts are left as they are.
void request_facts(event_loop *loop, const mac_input *in, const relay_request &q, const char *requester,
                   const char *dest, uint8_t *f, bool own_dest, member_hint *hint) {
    station_manager *sm = event_loop_get_station_manager(loop);
    f[RF_POLICY] = el_relay_policy_fact(loop);
    f[RF_GW_CLUSTER] = el_mailserver_cluster_gateway_ready(loop) ? 1 : 0;
    f[RF_HAVE_STORE] = sm ? 1 : 0;
    f[RF_MAC] = uint8_t(event_loop_mac_state(loop));
    f[RF_WANT_FWD] = q.want_fwd;
    f[RF_MAIL_OK] = q.mail_ok;
    f[RF_CLEAR_MAIL] = q.clear_mail;
    f[RF_REQ_EMPTY] = requester[0] ? 0 : 1;
    f[RF_REQ_IS_US] = el_is_own_callsign(loop, requester) ? 1 : 0;
    f[RF_DEST_EMPTY] = dest[0] ? 0 : 1;
    f[RF_DEST_IS_US] = own_dest ? 1 : 0;
    if (!sm) return;
    const uint16_t crc = in->msg_crc;
    // For mail addressed to us the question is whether it arrived lately, so either the recent
    // deliveries or the last 15 minutes in the store will do. For another destination a stored
    // message counts at whatever age.
    if (own_dest) {
        f[RF_HOLD_PAIR] =
            rx_delivered_recent_has_crc(air_delivered_recent(loop), in->sender, crc, in->now_ms) ||
            station_manager_received_since_by_crc16(sm, crc, requester, nullptr,
                                                    int64_t(platform_wall_ms()) - k_received_recent_ms);
    } else {
        f[RF_HOLD_PAIR] = station_manager_has_message_by_crc16(sm, crc, requester, dest);
    }
    const bool heard = station_manager_heard_here(sm, dest, wall_s() - helper_window_s(loop)) > 0;
    f[RF_DEST_HEARD_HELPER] = heard ? 1 : 0;
    // Asked only for a station that is heard, so the unreached fact is not set alone. The two
    // together give reachable: heard and unreached still counts as not reachable and opens the
    // cluster lookup below.
    if (heard) f[RF_DEST_UNREACHED] = unreached(loop, dest) ? 1 : 0;
    const bool reachable = heard && !f[RF_DEST_UNREACHED];
    if (f[RF_HOLD_PAIR]) {
        f[RF_HELD_LEN] = held_len_class(station_manager_message_len_by_crc16(sm, crc, requester, nullptr));
        if (f[RF_POLICY] < 3) f[RF_HELD_IS_MAIL] = station_manager_held_is_mail_by_crc16(sm, crc, requester, nullptr);
    }
    // Another cluster member matters only if this station may relay in bulk, cannot reach the
    // destination itself, and has the body or was asked to forward it.
    if (f[RF_POLICY] >= 3 && !reachable && (f[RF_HOLD_PAIR] || f[RF_WANT_FWD])) {
        f[RF_CLUSTER_HEARS] = station_manager_cluster_hears(sm, dest, k_cluster_heard_s, k_cluster_seen_ms,
                                                            hint->member, &hint->snr, &hint->gateway);
        // The hint is reset when no member hears the destination, so nothing the lookup may have
        // written reaches the answer.
        if (!f[RF_CLUSTER_HEARS]) *hint = member_hint{};
    }
}

// The answer is cleared before the table runs, so each new decision replaces the former one
// completely. Anything a caller adds to the answer by hand must therefore be added after the last
// call.
bool decide(event_loop *loop, const uint8_t *facts, el_relay_answer *answer) {
    *answer = el_relay_answer{};
    return has_engine(loop) && relay_answer_of(facts, answer);
}

constexpr uint8_t k_role_holder = 1, k_role_addressee_reack = 10, k_role_addressee_presence = 11;

void answer_log(event_loop *loop, const uint8_t *facts, const el_relay_answer &answer, const char *requester,
                const char *dest, uint16_t crc) {
    // An answer in the holder role is left out of this log.
    if (answer.role != k_role_holder && has_engine(loop)) relay_answer_log_of(facts, requester, dest, crc);
}

// A request this station may relay for but declined because the destination is not heard here
// (yet): the requester may not know this station, and its presence lets it ask again later.
bool declined_curably(const uint8_t *f, const el_relay_answer &answer) {
    if (answer.role != 0 || f[RF_POLICY] < 2 || f[RF_FETCH] || f[RF_REQ_EMPTY] || f[RF_REQ_IS_US] ||
        f[RF_DEST_EMPTY] || f[RF_DEST_IS_US])
        return false;
    // Tells a curable refusal from others: a destination not heard, or heard but unreached, may
    // change. A refusal while it is heard and reachable has another cause, and waiting would not
    // help.
    return !f[RF_DEST_HEARD_HELPER] || f[RF_DEST_UNREACHED];
}

// Declined only because forwarding was not asked for (the answer table's "not_asked_to_forward"):
// bulk relaying allowed, the destination heard here and reachable, the body not held here.
bool forward_unasked(const uint8_t *f, const el_relay_answer &answer) {
    return answer.role == 0 && f[RF_POLICY] >= 3 && !f[RF_FETCH] && !f[RF_WANT_FWD] && !f[RF_HOLD_PAIR] &&
           f[RF_HAVE_STORE] && f[RF_DEST_HEARD_HELPER] && !f[RF_DEST_UNREACHED] && !f[RF_DEST_IS_US] &&
           !f[RF_REQ_IS_US] && !f[RF_REQ_EMPTY] && !f[RF_DEST_EMPTY];
}

// What the MAC executor's relay actions take from the frame just heard.
el_relay_heard &heard_record(event_loop *loop, const announce_route *r, const mac_input *in, uint16_t crc) {
    // There is one record for each loop, overwritten by the next frame that fills it. The
    // reference lets the caller add what is special to its kind, and fields left alone stay zero
    // apart from the level.
    el_relay_heard &h = relay_route_of(loop)->heard;
    h = el_relay_heard{};
    h.kind = r->kind;
    h.crc16 = crc;
    text_copy(h.sender, sizeof h.sender, in->sender_text, sizeof h.sender - 1);
    h.lane = r->lane;
    h.heard_ms = in->now_ms;
    h.snr = k_no_snr;
    return h;
}

// Decides how this station answers a request. The table first runs on the cheap facts; its answer
// can then ask for a further fact, which is looked up and followed by a new run. The final answer
// goes into r->facts and the heard record together with the facts behind it, so that
// relay_request_dest_heard can decide again later without the frame.
void heard_request(event_loop *loop, announce_route *r, mac_input *in) {
    relay_request q{};
    if (unpack_relay_request(r->frame, &q) != 0) return;
    uint8_t f[RF_COUNT] = {};
    el_relay_answer answer{};
    char named[16] = "";
    unpack_text(q.dest, named, sizeof named);
    // In a fetch request the named station is the author of the wanted message, and the sender is
    // the one to be served. That is why the sender appears as both requester and destination in
    // the answer log.
    if (q.for_held) {
        fetch_facts(loop, in, named, f);
        const bool decided = decide(loop, f, &answer);
        r->facts.relay_is_candidate = decided && answer.candidate ? 1 : 0;
        el_relay_heard &h = heard_record(loop, r, in, in->msg_crc);
        h.fetch = true;
        text_copy(h.named, sizeof h.named, named, sizeof h.named - 1);
        std::memcpy(h.facts, f, sizeof h.facts);
        h.answer = answer;
        log_kv kv[] = {log_kv_str("from", in->sender_text),
                       log_kv_str("orig", named),
                       log_kv_hex("crc16", in->msg_crc),
                       log_kv_bool("hold", f[RF_FETCH_BODY] != 0),
                       log_kv_bool("hear", f[RF_ASKER_HEARD_HELPER] != 0),
                       log_kv_str("policy", policy_name(event_loop_relay_policy(loop))),
                       log_kv_bool("candidate", decided && answer.candidate)};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "rx_relay_fetch_request", kv, std::size(kv));
        answer_log(loop, f, answer, in->sender_text, in->sender_text, in->msg_crc);
        return;
    }
    const char *requester = in->sender_text;
    // The requester was told its addressee is heard here and has now asked again, so
    // relay_request_told_tick need not tell it a second time.
    for (el_relay_unserved &u : relay_route_of(loop)->unserved)
        if (u.told_ms && u.crc16 == in->msg_crc && std::strcmp(u.requester, requester) == 0) u.asked = true;
    member_hint hint{};
    request_facts(loop, in, q, requester, named, f, el_is_own_callsign(loop, named), &hint);
    mail_held_refusal_facts(loop, requester, named, in->msg_crc, f);
    // A gateway holding the mail may take it to the mail server instead of a relay carrying it.
    if (f[RF_HAVE_STORE] && sendq_mail_cms_ready(loop)) {
        sendq_mail_request_heard(loop, requester, named, in->msg_crc, r->lane + 1,
                                 sendq_relay_heard_gateways(loop, requester, named));
        // Read after the request was passed to the mail side, since hearing the request may be
        // what arms custody.
        f[RF_CUSTODY_ARMED] = sendq_mail_custody_armed_for(loop, requester, in->msg_crc) ? 1 : 0;
    }
    bool decided = decide(loop, f, &answer);
    // A request that did not ask for forwarding, to a destination heard here: another ask with the
    // flag would have this station forward, so it answers as a forwarder at once.
    if (decided && forward_unasked(f, answer)) {
        // Only the fact is changed, not the request. The log line at the end still reports
        // want_fwd as the requester sent it, so the two can differ for the same request.
        f[RF_WANT_FWD] = 1;
        decided = decide(loop, f, &answer);
        log_kv kv[] = {log_kv_str("dest", named), log_kv_str("requester", requester), log_kv_hex("crc16", in->msg_crc),
                       log_kv_bool("candidate", decided && answer.candidate)};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "relay_request_forward_unasked", kv, std::size(kv));
    }
    // Net control: a mail it holds under another author, or one it may hold for the requester.
    if (decided && answer.hop_scan && has_engine(loop)) {
        // The scan runs only when the table asks for it through hop_scan; its outcome becomes a
        // fact and the table is run once more.
        f[RF_HOP_OF_KEPT] = mail_held_hop_scan(nets_of(loop), requester, named, in->msg_crc) ? 1 : 0;
        decided = decide(loop, f, &answer);
        if (decided && answer.hop_kept) mail_held_declined(requester, named, in->msg_crc, "already_kept");
    }
    if (decided && answer.keep_wait && has_engine(loop)) {
        // This call also hands the request to the held mail side, so it is made only when the
        // table says that keeping or waiting is an option.
        f[RF_HELD_WAIT_KEEPS] =
            mail_held_request_heard(nets_of(loop), requester, named, in->msg_crc, uint32_t(r->lane)) ? 1 : 0;
        decided = decide(loop, f, &answer);
    }
    // Done after the last decide, which would have wiped the name. The member's level and gateway
    // flag travel in the heard record instead.
    if (decided && hint.member[0]) text_copy(answer.member, sizeof answer.member, hint.member);
    r->facts.relay_is_candidate = decided && answer.candidate ? 1 : 0;
    el_relay_heard &h = heard_record(loop, r, in, in->msg_crc);
    text_copy(h.named, sizeof h.named, named, sizeof h.named - 1);
    std::memcpy(h.facts, f, sizeof h.facts);
    h.answer = answer;
    h.member_snr = hint.snr;
    h.member_gateway = hint.gateway;
    if (decided && answer.withhold) {
        log_kv kv[] = {log_kv_str("dest", named), log_kv_str("requester", requester), log_kv_hex("crc16", in->msg_crc),
                       log_kv_str("why", "unreached_since")};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "relay_candidacy_withheld", kv, std::size(kv));
    }
    log_kv kv[] = {log_kv_str("dest", named),
                   log_kv_str("requester", requester),
                   log_kv_hex("crc16", in->msg_crc),
                   log_kv_i32("delivered", answer.delivered),
                   log_kv_bool("hold", f[RF_HOLD_PAIR] != 0),
                   log_kv_bool("hear", f[RF_DEST_HEARD_HELPER] != 0),
                   log_kv_bool("backhaul", f[RF_CLUSTER_HEARS] != 0),
                   log_kv_str("member", answer.member),
                   log_kv_bool("want_fwd", q.want_fwd != 0),
                   log_kv_bool("need_body", answer.need_body),
                   log_kv_bool("mail_ok", q.mail_ok != 0),
                   log_kv_bool("via_cms", answer.via_cms),
                   log_kv_bool("clear_mail", q.clear_mail != 0),
                   log_kv_bool("held", f[RF_HELD_IS_MAIL] != 0),
                   log_kv_bool("for_held", answer.for_held),
                   log_kv_str("policy", policy_name(event_loop_relay_policy(loop))),
                   log_kv_bool("candidate", decided && answer.candidate)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "rx_relay_request", kv, std::size(kv));
    answer_log(loop, f, answer, requester, named, in->msg_crc);
    station_manager_counter_add(event_loop_get_station_manager(loop), "relay_requests_received", 1);
    // Without an engine the request has been logged and counted, but there is nothing that could
    // make or schedule an answer.
    if (!has_engine(loop)) return;
    if (decided && declined_curably(f, answer))
        air_presence_soon_for_relay(loop, in->now_ms, "relay_request_declined", requester);
    // Kept for the moment the addressee is heard. Our own callsign is excluded, as a request for
    // us is not waiting for another station to appear.
    if (decided && !answer.candidate && !f[RF_DEST_HEARD_HELPER] && !el_is_own_callsign(loop, named))
        note_unserved(loop, requester, named, in->msg_crc, in->now_ms);
    relay_seek_ask_heard(loop, requester, named, in->msg_crc, in->now_ms);
    if (decided && (answer.role == k_role_addressee_reack || answer.role == k_role_addressee_presence))
        relay_addressee_answer(loop, answer.role == k_role_addressee_reack, requester, in->msg_crc, r->lane,
                               in->now_ms);
}

// How long after a request another answer may still meet the requester's offer window.
constexpr uint64_t k_answer_again_ms = RELAY_OFFER_WINDOW_MS - 8000;
// How long a requester told the addressee is heard here is expected to ask again: its set-aside
// message comes due on that presence and waits one seek slot, about 10 s; a later request is an
// ordinary one.
constexpr uint64_t k_told_answer_ms = 120000;
// A telling whose request has not come this long after it is told once more.
constexpr uint64_t k_told_again_ms = 20000;

// Weighs another station's offer twice: against our own armed offer for the same message, which
// may stand down, and against our own search, which may use it. The fact for the MAC is set only
// in the second case.
void heard_offer(event_loop *loop, announce_route *r, mac_input *in) {
    relay_offer q{};
    if (unpack_relay_offer(r->frame, &q) != 0) return;
    const uint16_t crc = q.msg_crc;
    el_relay_offer_view o{};
    // Only an offer still waiting in its place is affected; one already on the air cannot be taken
    // back. The view is a copy, so changes to it count only once relay_offer_update writes them
    // back.
    if (relay_armed_offer_view(loop, &o) && o.crc16 == crc && o.unaired && o.placed) {
        bool stood_down = false;
        // An offer moved ahead of its turn has lost its reason to hurry once another station
        // answers. It returns to its saved place and time, or stands down if no time was saved.
        if (o.moved_ahead) {
            if (o.has_saved_fire) {
                log_kv kv[] = {log_kv_hex("crc16", crc), log_kv_i32("place", o.saved_place)};
                log_write_kv(LOG_INFO, LOG_CAT_MAC, "relay_offer_back_to_place", kv, std::size(kv));
                o.place = o.saved_place;
                o.fire_ms = o.saved_fire_ms;
                o.moved_ahead = false;
            } else {
                log_relay_offer_stood_down(crc, 1, 0, "answered_before_our_turn", "");
                relay_offer_disarm(loop, "answered_before_our_turn");
                stood_down = true;
            }
        }
        // An offer without a level does not count against ours when we have one: heard -128
        // against our own 5 is ignored. If ours has none either, the offer counts.
        const bool counts = q.snr_to_dest_db != k_no_snr || o.own_snr == k_no_snr;
        if (!stood_down && counts) {
            o.offers_heard++;
            // One counted offer is enough when one_enough is set, otherwise two are needed. With
            // two needed, the first only raises offers_heard and our offer stays armed.
            if (o.offers_heard >= (o.one_enough ? 1 : 2)) {
                log_relay_offer_stood_down(crc, o.offers_heard, o.one_enough ? 1 : 0, "offers_enough", "");
                relay_offer_disarm(loop, "offers_enough");
                stood_down = true;
            }
        }
        // Skipped after standing down, so that the stale copy is not written over the offer just
        // disarmed.
        if (!stood_down) relay_offer_update(loop, &o);
    }
    request_answered(loop, crc);
    mail_held_offer_heard(nets_of(loop), crc);
    mail_held_fetch_offer_heard(nets_of(loop), in->sender, crc, q.snr_to_dest_db, q.need_body != 0,
                                in->now_ms);
    el_relay_search_view s{};
    bool for_search = relay_search_view_of(loop, &s) && !s.resolved && !s.held_by_nc && s.crc16 == crc;
    // An offer from a station claiming to hold the body is checked against ours, because a
    // matching CRC alone could mean a different message. Offers that still need the body have
    // nothing to compare.
    if (for_search && !q.need_body && s.body_len > 0) {
        // The comparison caps our length at 65535, the most a 16-bit length can show: a body of
        // 70000 bytes is expected as 65535, and the fingerprint then tells such bodies apart.
        const uint32_t expected = s.body_len > 65535 ? 65535 : s.body_len;
        if (q.body_len != expected || q.body_fp != s.body_fp) {
            log_kv kv[] = {log_kv_str("from", in->sender_text), log_kv_hex("crc16", crc),
                           log_kv_u32("offered_len", q.body_len), log_kv_u32("expected_len", expected),
                           log_kv_hex("offered_fp", q.body_fp), log_kv_hex("expected_fp", s.body_fp),
                           log_kv_bool("ignored", true)};
            log_write_kv(LOG_WARN, LOG_CAT_MAC, "relay_offer_body_mismatch", kv, std::size(kv));
            // The offer is kept out of our search only; the record and the log line below are
            // still made.
            for_search = false;
        }
    }
    r->facts.relay_offer_reaches_dest = for_search ? 1 : 0;
    el_relay_heard &h = heard_record(loop, r, in, crc);
    h.snr = q.snr_to_dest_db;
    h.need_body = q.need_body != 0;
    log_kv kv[] = {log_kv_str("from", in->sender_text), log_kv_hex("crc16", crc),
                   log_kv_i32("snr_to_dest_db", q.snr_to_dest_db), log_kv_bool("need_body", q.need_body != 0),
                   log_kv_bool("for_our_search", for_search)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "rx_relay_offer", kv, std::size(kv));
}

// Another station was selected for a message we offered to carry: our offer is disarmed.
void dearm_offer_for(event_loop *loop, const char *selected, uint16_t crc) {
    relay_engine *eng = relay_engine_of(loop);
    if (!eng || !eng->volunteer.active || eng->volunteer.crc16 != crc) return;
    relay_volunteer &v = eng->volunteer;
    // Logged before the flags are cleared, as the line reports offer_armed as it stood.
    const log_kv kv[] = {log_kv_str("selected", selected), log_kv_hex("crc16", crc),
                         log_kv_bool("unaired", v.offer_armed)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "relay_offer_dearmed", kv, std::size(kv));
    v.active = false;
    v.offer_armed = false;
}

void heard_select(event_loop *loop, announce_route *r, mac_input *in) {
    request_answered(loop, in->msg_crc);
    mail_held_select_heard(nets_of(loop), in->msg_crc);
    // The select names its relay; it is ours only while our place serves that message and requester.
    char relay[16] = "";
    // A select naming another station frees us from our offer. One whose callsign does not unpack
    // leaves relay empty and disarms nothing, since it shows no other choice.
    const bool names_us = unpack_text(in->addressee, relay, sizeof relay) && el_is_own_callsign(loop, relay);
    if (!names_us && relay[0]) dearm_offer_for(loop, relay, in->msg_crc);
    // Being named is not enough: relay_select_is_ours must also accept this requester and CRC,
    // which keeps a late or repeated select from starting a carry that is no longer ours.
    r->facts.relay_select_for_us =
        names_us && has_engine(loop) && relay_select_is_ours(loop, in->sender_text, in->msg_crc) ? 1 : 0;
    sendq_mail_select_heard(loop, in->msg_crc);
    heard_record(loop, r, in, in->msg_crc);
    log_kv kv[] = {log_kv_str("from", in->sender_text), log_kv_hex("crc16", in->msg_crc),
                   log_kv_bool("for_us", r->facts.relay_select_for_us != 0)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "rx_relay_select", kv, std::size(kv));
}

void log_progress(event_loop *loop, const el_relay_search_view &s, const char *via, int32_t frames, uint64_t wait) {
    log_kv kv[] = {log_kv_str("relay", s.carrier), log_kv_hex("crc16", s.crc16), log_kv_str("dest", s.dest),
                   log_kv_str("via", via),        log_kv_i32("frames", frames), log_kv_u64("wait_ms", wait)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "relay_progress_heard", kv, std::size(kv));
    (void)loop;
}

// Relay-for: true when the frame goes on to the MAC.
void own_mail_carrier_note(event_loop *loop, const char *callsign, uint16_t crc16, uint64_t now) {
    if (!callsign || !callsign[0]) return;
    el_relay_route_state &st = *relay_route_of(loop);
    for (el_own_mail_carrier &e : st.own_carriers)
        if (e.heard_ms && e.crc16 == crc16 && el_same_callsign(e.callsign, callsign)) {
            // A known carrier of the same message only has its time renewed, so repeated frames do
            // not push other carriers out of the ring.
            e.heard_ms = now ? now : 1;
            return;
        }
    el_own_mail_carrier &e = st.own_carriers[st.own_carrier_next];
    e = el_own_mail_carrier{.heard_ms = now ? now : 1, .crc16 = crc16, .callsign = {}};
    text_copy(e.callsign, sizeof e.callsign, callsign, sizeof e.callsign - 1);
    st.own_carrier_next = uint8_t((st.own_carrier_next + 1) % EL_RELAY_RING);
}

// A relay-for frame announces that its sender is about to send another station's message. The
// handler notes the carrier, leaves a note on the lane for the opener that follows, and returns
// true only for a real announcement not tied to our own search. Probes and our own search are
// dealt with here and return false.
bool heard_relay_for(event_loop *loop, announce_route *r, mac_input *in) {
    relay_for q{};
    if (unpack_relay_for(r->frame, &q) != 0) return false;
    const uint64_t now = in->now_ms;
    el_mac_note_traffic_frame(loop, now);
    relay_for_note(loop, in->sender, now);
    sendq_mail_get_delivery_in_flight(loop, in->sender_text, now);
    sendq_mail_courier_rival_for_heard(loop, q.dest, q.msg_crc);
    // One note is kept for each lane and replaced by the next relay-for there. relay_for_take
    // reads it when the opener comes, to learn the origin behind the carrier.
    if (rx_sessions *rs = rx_sessions_of(loop); rs && r->lane >= 0 && r->lane < RX_RELAY_FOR_LANES) {
        rx_relay_for_note &p = rs->relay_for[r->lane];
        p = rx_relay_for_note{.active = true, .probe = q.probe != 0, .sender = {}, .origin = {}, .crc16 = q.msg_crc,
                               .heard_ms = now};
        std::memcpy(p.sender, in->sender, 6);
        std::memcpy(p.origin, q.dest, 6);
    }
    char origin[16] = "";
    unpack_text(q.dest, origin, sizeof origin);
    if (!q.probe && el_is_own_callsign(loop, origin))
        own_mail_carrier_note(loop, in->sender_text, q.msg_crc, now);
    el_relay_search_view s{};
    if (el_is_own_callsign(loop, origin) && relay_search_view_of(loop, &s) && s.crc16 == q.msg_crc &&
        s.carrier_known) {
        // The carrier is at work on our message, so the wait for its result starts anew from now.
        // -1 stands for a frame count that is not known yet.
        const uint64_t wait = result_wait_ms(loop, -1);
        relay_search_result_wait(loop, now, now + wait, "relay_for");
        log_progress(loop, s, "relay_for", -1, wait);
        if (!q.probe) relay_search_carrier_seen(loop, in->sender_text, q.msg_crc, now);
        return false;
    }
    if (q.probe) {
        log_kv kv[] = {log_kv_str("relay", in->sender_text), log_kv_str("orig", origin), log_kv_hex("crc16", q.msg_crc)};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "rx_relay_for_probe", kv, std::size(kv));
        return false;
    }
    el_relay_watch &w = relay_route_of(loop)->watch;
    // All four parts must agree for the frame to count as a repeat; an expired watch starts again
    // with a count of 1.
    const bool same = w.active && now < w.deadline_ms && el_same_callsign(w.carrier, in->sender_text) &&
                      el_same_callsign(w.origin, origin) && w.crc16 == q.msg_crc;
    if (same) {
        // The deadline is only ever moved later, so a repeat cannot shorten a wait that already
        // runs longer.
        if (w.deadline_ms < now + EL_RELAY_WATCH_MS) w.deadline_ms = now + EL_RELAY_WATCH_MS;
        w.repeat = true;
        w.last_ms = now;
        w.count++;
    } else {
        w = el_relay_watch{.active = true, .repeat = false, .carrier = {}, .origin = {}, .crc16 = q.msg_crc,
                           .deadline_ms = now + EL_RELAY_WATCH_MS, .first_ms = now, .last_ms = now, .count = 1};
        text_copy(w.carrier, sizeof w.carrier, in->sender_text, sizeof w.carrier - 1);
        text_copy(w.origin, sizeof w.origin, origin, sizeof w.origin - 1);
    }
    log_kv kv[] = {log_kv_str("relay", in->sender_text), log_kv_str("orig", origin), log_kv_hex("crc16", q.msg_crc)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "rx_relay_for", kv, std::size(kv));
    return true;
}

void heard_handoff(event_loop *loop, announce_route *r, mac_input *in) {
    relay_handoff q{};
    if (unpack_relay_handoff(r->frame, &q) != 0) return;
    const uint64_t now = in->now_ms;
    char to[16] = "";
    unpack_text(q.to, to, sizeof to);
    el_relay_offer_view o{};
    // The CRC alone could match another requester's message, so the handoff must also come from
    // the station our offer was made to.
    const bool ours = relay_armed_offer_view(loop, &o) && o.crc16 == q.msg_crc &&
                      el_same_callsign(o.requester, in->sender_text);
    bool go_on = false, need_body = false, select_heard = false;
    // Two ways lead on: the select was heard and the handoff is expected, or the select was
    // missed. In the second case our offer must be on the air, must need the body, must have no
    // transfer running and must name the same destination; the offer is then moved to awaiting the
    // handoff.
    if (ours && o.awaiting_handoff) {
        go_on = true;
        select_heard = true;
    } else if (ours && o.need_body && !o.unaired && !o.transfer && el_same_callsign(o.dest, to)) {
        go_on = true;
        need_body = true;
        relay_offer_await_handoff(loop, now, "handoff");
    }
    if (!go_on) {
        log_kv kv[] = {log_kv_str("from", in->sender_text), log_kv_hex("crc16", q.msg_crc),
                       log_kv_bool("awaiting", ours && o.awaiting_handoff)};
        log_write_kv(LOG_DEBUG, LOG_CAT_MAC, "rx_relay_handoff_ignored", kv, std::size(kv));
        return;
    }
    el_relay_handoff &h = relay_route_of(loop)->handoff;
    h = el_relay_handoff{.active = true, .need_body = need_body, .sender_packed = {}, .sender = {}, .to = {},
                         .crc16 = q.msg_crc, .deadline_ms = now + EL_RELAY_WATCH_MS};
    std::memcpy(h.sender_packed, in->sender, 6);
    text_copy(h.sender, sizeof h.sender, in->sender_text, sizeof h.sender - 1);
    text_copy(h.to, sizeof h.to, to, sizeof h.to - 1);
    // Set after the handoff record is filled, so whatever looks at the hold finds the matching
    // sender and deadline.
    el_relay_handoff_hold(loop, true);
    log_kv kv[] = {log_kv_str("from", in->sender_text), log_kv_str("dest", to), log_kv_hex("crc16", q.msg_crc),
                   log_kv_bool("select_heard", select_heard)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "rx_relay_handoff", kv, std::size(kv));
}

void heard_result(event_loop *loop, announce_route *r, mac_input *in) {
    relay_result q{};
    if (unpack_relay_result(r->frame, &q) != 0) return;
    const uint16_t crc = q.msg_crc;
    mail_held_result_heard(nets_of(loop), in->sender_text, crc, q.result != 0);
    sendq_mail_held_asks_run(loop);
    request_answered(loop, crc);
    // Worked out before the delivery is noted below. A result for us is left to the MAC to
    // resolve, and only a delivered one for others is noted at once.
    const bool for_us = relay_result_concerns_us(loop, crc, q.result, in->sender_text);
    r->facts.relay_result_for_us = for_us ? 1 : 0;
    heard_record(loop, r, in, crc).status = q.result;
    if (q.result == 0 && !for_us && has_engine(loop)) relay_note_delivered(loop, crc, in->sender_text);
    el_relay_offer_view o{};
    // The message has arrived, so an offer of ours that is still waiting would only take air time.
    // A failed result leaves the offer armed.
    if (q.result == 0 && relay_armed_offer_view(loop, &o) && o.crc16 == crc && o.unaired) {
        log_relay_offer_stood_down(crc, -1, 0, "reported_delivered", in->sender_text);
        relay_offer_disarm(loop, "reported_delivered");
    }
    log_kv kv[] = {log_kv_str("relay", in->sender_text), log_kv_hex("crc16", crc), log_kv_u32("status", q.result),
                   log_kv_bool("for_us", for_us)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "rx_relay_result", kv, std::size(kv));
}

}  // namespace

// A heard value of -1 means that offers were not what decided it, as when a result reported the
// delivery.
void log_relay_offer_stood_down(uint16_t crc16, int32_t heard, int32_t old_hearing, const char *why,
                                const char *by) {
    log_kv kv[] = {log_kv_hex("crc16", crc16), log_kv_i32("heard", heard), log_kv_i32("old_hearing", old_hearing),
                   log_kv_str("why", why), log_kv_str("by", by ? by : "")};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "relay_offer_stood_down", kv, std::size(kv));
}

// The search and the volunteer are put into their cleared state before first use. No loop exists
// for them at this point, hence the null arguments, and a failed allocation gives null.
el_relay_route_state *relay_route_create() {
    el_relay_route_state *st = new (std::nothrow) el_relay_route_state{};
    if (!st) return nullptr;
    relay_search_clear(nullptr, &st->engine);
    relay_volunteer_clear(&st->engine, nullptr);
    return st;
}

void relay_route_destroy(el_relay_route_state *st) { delete st; }

// Looks the record up without offering a way to make it, so a tick or a take that finds none has
// nothing to do and returns.
el_relay_route_state *relay_route_made(event_loop *loop) {
    return static_cast<el_relay_route_state *>(event_loop_record(loop, EL_RECORD_RELAY));
}

// Hands over the functions that make and destroy the record, so the state can come into being on
// first use and be freed through the loop.
el_relay_route_state *relay_route_of(event_loop *loop) {
    const auto make = [](event_loop *) -> void * { return relay_route_create(); };
    const auto destroy = [](void *rec) { relay_route_destroy(static_cast<el_relay_route_state *>(rec)); };
    return static_cast<el_relay_route_state *>(event_loop_record_of(loop, EL_RECORD_RELAY, make, destroy));
}

void relay_for_note(event_loop *loop, const uint8_t *packed_callsign, uint64_t now_ms) {
    char cs[16];
    if (!loop || !packed_callsign || !unpack_text(packed_callsign, cs, sizeof cs)) return;
    el_relay_route_state &st = *relay_route_of(loop);
    for (el_relay_carrier_seen &e : st.carriers) {
        if (e.heard_ms != 0 && el_same_callsign(e.callsign, cs)) {
            e.heard_ms = now_ms ? now_ms : 1;
            return;
        }
    }
    el_relay_carrier_seen &e = st.carriers[st.carrier_next];
    e.heard_ms = now_ms ? now_ms : 1;
    text_copy(e.callsign, sizeof e.callsign, cs, sizeof e.callsign - 1);
    st.carrier_next = uint8_t((st.carrier_next + 1) % EL_RELAY_RING);
}

// Links an opener to the relay-for frame heard just before it on the same lane. The note must come
// from the same sender, must not be a probe and must be younger than FRAME_CHAIN_BIND_FRESH_MS.
bool relay_for_take(event_loop *loop, int32_t lane, const uint8_t *sender, uint64_t now_ms, uint8_t *origin,
                    uint16_t *crc16) {
    rx_sessions *rs = rx_sessions_of(loop);
    if (!rs || !sender || lane < 0 || lane >= RX_RELAY_FOR_LANES) return false;
    rx_relay_for_note &p = rs->relay_for[lane];
    const bool fresh = p.active && !p.probe && now_ms >= p.heard_ms && now_ms - p.heard_ms < FRAME_CHAIN_BIND_FRESH_MS &&
                       std::memcmp(p.sender, sender, 6) == 0;
    if (!fresh) return false;
    if (origin) std::memcpy(origin, p.origin, 6);
    if (crc16) *crc16 = p.crc16;
    // The note serves one opener only; a second opener on the lane is not taken for the same
    // carried message.
    p.active = false;
    return true;
}

// A probe should not be followed by data, so an opener from the same sender within
// SB_TRANSMISSION_GAP_MS is logged as a warning. The probe note is spent either way, also when the
// opener comes later and nothing is logged.
void relay_for_probe_then_opener(event_loop *loop, int32_t lane, const uint8_t *sender, uint64_t now_ms) {
    rx_sessions *rs = rx_sessions_of(loop);
    if (!rs || !sender || lane < 0 || lane >= RX_RELAY_FOR_LANES) return;
    rx_relay_for_note &p = rs->relay_for[lane];
    if (!p.active || !p.probe || std::memcmp(p.sender, sender, 6) != 0) return;
    if (now_ms >= p.heard_ms && now_ms - p.heard_ms <= SB_TRANSMISSION_GAP_MS) {
        char relay[16] = "";
        unpack_text(sender, relay, sizeof relay);
        log_kv kv[] = {log_kv_str("relay", relay), log_kv_hex("crc16", p.crc16)};
        log_write_kv(LOG_WARN, LOG_CAT_MAC, "rx_relay_for_probe_then_opener", kv, std::size(kv));
    }
    p.active = false;
}

bool relay_for_carrier_recent(event_loop *loop, const char *callsign, uint64_t now_ms) {
    if (!loop || !callsign || !*callsign) return false;
    for (const el_relay_carrier_seen &e : relay_route_of(loop)->carriers)
        if (e.heard_ms != 0 && el_same_callsign(e.callsign, callsign) && now_ms - e.heard_ms <= EL_RELAY_REQUEST_AGE_MS)
            return true;
    return false;
}

bool relay_result_concerns_us(event_loop *loop, uint16_t crc16, uint8_t status, const char *sender) {
    if (!loop || !sender) return false;
    const bool delivered = status == 0;
    // Cleared when our search has a chosen carrier and another station reports a failure, which is
    // not the word we wait for. The deferred rows are still checked after that, as the sender may
    // carry the message for one of them.
    bool step2 = true;
    el_relay_search_view s{};
    if (relay_search_view_of(loop, &s) && s.crc16 == crc16) {
        if (!s.carrier_known) {
            // No relay is chosen yet, so only a station that was handed the message earlier can
            // speak for it, and only to report a delivery.
            if (delivered && has_engine(loop) && relay_handed_to(loop, s.tx_id, sender)) return true;
        } else if (el_same_callsign(s.carrier, sender)) {
            return true;
        } else if (!delivered) {
            step2 = false;
        }
    }
    if (step2 && delivered && relay_handed_on(loop, crc16, sender)) return true;
    return station_manager_relay_pending_has_deferred(event_loop_get_station_manager(loop), crc16, sender);
}

// Data from our chosen carrier shows that it is working, so the wait for its result is prolonged.
// Frames from other stations, or without a known carrier, change nothing.
void relay_carrier_data_heard(event_loop *loop, const announce_route *r, const mac_input *in) {
    el_relay_search_view s{};
    if (!loop || !r || !in || !relay_search_view_of(loop, &s) || !s.carrier_known ||
        !el_same_callsign(s.carrier, in->sender_text))
        return;
    const uint64_t now = in->now_ms;
    if (r->kind == FC_BULK_OPENER || r->kind == FC_BULK_SB_OPENER) {
        char to[16] = "";
        // The carrier may be sending to somebody else; only an opener addressed to our destination
        // restarts the wait.
        if (!unpack_text(in->addressee, to, sizeof to) || !el_same_callsign(to, s.dest)) return;
        // A bulk opener tells how many frames follow, which sizes the wait; the other kind passes
        // -1 for an unknown count.
        const int32_t frames = r->kind == FC_BULK_OPENER ? int32_t(in->frame_count) : -1;
        const uint64_t wait = result_wait_ms(loop, frames);
        relay_search_result_wait(loop, now, now + wait, "data_opener");
        log_progress(loop, s, "data_opener", frames, wait);
    } else if (r->kind == FC_SHORTBURST_DATA || r->kind == FC_BULK_LONGBURST) {
        relay_result_listen_more(loop, now, "data");
    }
}

bool relay_own_mail_carrier(event_loop *loop, const char *callsign, uint16_t crc16, uint64_t now_ms) {
    if (!loop || !callsign || !callsign[0]) return false;
    const uint64_t life = message_lifetime_deferred_ms(loop, 0);
    // A time of 0 is stored as 1, so an entry noted at 0 and asked for at 0 must pass: 1 <= 0 + 1
    // holds, and the min turns 0 - 1 into 0 rather than a huge unsigned number.
    for (const el_own_mail_carrier &e : relay_route_of(loop)->own_carriers)
        if (e.heard_ms && e.crc16 == crc16 && el_same_callsign(e.callsign, callsign) &&
            e.heard_ms <= now_ms + 1 && now_ms - std::min(now_ms, e.heard_ms) <= life)
            return true;
    return false;
}

// True lets the frame go on to the MAC; false means that it was dealt with here or has missing
// arguments. Kinds not listed pass through untouched.
bool relay_route(event_loop *loop, announce_route *r, mac_input *in) {
    if (!loop || !r || !in) return false;
    const uint64_t now = in->now_ms;
    switch (r->kind) {
        case FC_RELAY_REQUEST: {
            relay_request q{};
            // The ring keeps the station that a later offer will be about. For a fetch that is the
            // asking sender, as the message travels to it; for other requests it is the named
            // destination.
            if (unpack_relay_request(r->frame, &q) == 0)
                note_request(loop, q.for_held ? in->sender : q.dest, q.msg_crc, now);
            heard_request(loop, r, in);
            return true;
        }
        case FC_RELAY_OFFER: {
            relay_offer q{};
            if (unpack_relay_offer(r->frame, &q) == 0) infer_from_offer(loop, r, in, q);
            heard_offer(loop, r, in);
            return true;
        }
        case FC_RELAY_SELECT:
            heard_select(loop, r, in);
            return true;
        case FC_RELAY_FOR:
            return heard_relay_for(loop, r, in);
        case FC_RELAY_HANDOFF:
            heard_handoff(loop, r, in);
            return false;
        case FC_RELAY_RESULT: {
            relay_result q{};
            if (unpack_relay_result(r->frame, &q) == 0) infer_from_result(loop, r, in, q);
            heard_result(loop, r, in);
            return true;
        }
        case FC_MAIL_TAKEN:
            relay_mail_route(loop, r, in, relay_mail_facts_of(loop, in));
            return false;
        case FC_MAIL_QRY:
        case FC_MAIL_AVAIL:
        case FC_MAIL_GET:
            el_mac_note_traffic_frame(loop, in->now_ms);
            sendq_mail_pickup_route(loop, r, in);
            return false;
        default:
            return true;
    }
}

// Answers whether this request is the one our telling was meant to bring. The entry is cleared
// even when it is too old, so a telling is used up by the first matching request: told at 10000, a
// request at 130000 is fresh and one at 130001 is not.
bool relay_request_told_take(event_loop *loop, const char *requester, uint16_t crc16, uint64_t now_ms) {
    el_relay_route_state *st = relay_route_made(loop);
    if (!st || !requester || !requester[0]) return false;
    for (el_relay_unserved &u : st->unserved) {
        if (!u.told_ms || u.crc16 != crc16 || std::strcmp(u.requester, requester) != 0) continue;
        const bool fresh = now_ms >= u.told_ms && now_ms - u.told_ms <= k_told_answer_ms;
        u = el_relay_unserved{};
        return fresh;
    }
    return false;
}

void relay_request_told_tick(event_loop *loop, uint64_t now_ms) {
    el_relay_route_state *st = relay_route_made(loop);
    if (!st || !has_engine(loop)) return;
    for (el_relay_unserved &u : st->unserved) {
        if (!u.told_ms || u.retold || u.asked || now_ms < u.told_ms + k_told_again_ms) continue;
        // Marked before the age test, so each telling is repeated at most once. Told at 0, it is
        // repeated by the first tick from 20000 up to 120000; a first tick after that only sets
        // the mark.
        u.retold = true;
        if (now_ms - u.told_ms > k_told_answer_ms) continue;
        const log_kv kv[] = {log_kv_str("dest", u.dest), log_kv_str("requester", u.requester),
                             log_kv_hex("crc16", u.crc16), log_kv_u64("after_ms", now_ms - u.told_ms)};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "relay_dest_heard_told_again", kv, std::size(kv));
        air_presence_soon_for_relay(loop, now_ms, "relay_dest_heard_again", u.requester);
    }
}

// Acts on declined requests when their addressee is heard at last. Older ones lead to a telling,
// so that the requester asks again; the latest one, if still within its window, is decided anew
// and can be answered directly.
void relay_request_dest_heard(event_loop *loop, const char *callsign, uint64_t now_ms) {
    if (!loop || !callsign || !callsign[0] || !has_engine(loop)) return;
    // A request declined for want of this addressee, past its offer window: its requester is told
    // (it hears this station soon, and its message set aside asks again).
    for (el_relay_unserved &u : relay_route_of(loop)->unserved) {
        if (!u.heard_ms || u.told_ms || std::strcmp(u.dest, callsign) != 0 || now_ms < u.heard_ms) continue;
        const uint64_t age = now_ms - u.heard_ms;
        // Too old to be of use to the requester, so the entry is freed instead of told.
        if (age > EL_RELAY_REQUEST_AGE_MS) {
            u = el_relay_unserved{};
            continue;
        }
        if (age <= k_answer_again_ms) continue;  // the request's own window: answered again below
        const log_kv kv[] = {log_kv_str("dest", u.dest), log_kv_str("requester", u.requester),
                             log_kv_hex("crc16", u.crc16), log_kv_u64("after_ms", age)};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "relay_dest_heard_told", kv, std::size(kv));
        air_presence_soon_for_relay(loop, now_ms, "relay_dest_heard", u.requester);
        u.told_ms = now_ms ? now_ms : 1;  // kept: the request this telling brings is answered early
    }
    el_relay_heard &h = relay_route_of(loop)->heard;
    // Only the frame heard last can be answered again, and only if it was a declined request for
    // this station that is still in its window. If the destination was already heard then, the
    // refusal had another cause. A busy MAC is not disturbed.
    if (h.kind != FC_RELAY_REQUEST || h.fetch || h.answer.candidate || std::strcmp(h.named, callsign) != 0 ||
        now_ms < h.heard_ms || now_ms - h.heard_ms > k_answer_again_ms || h.facts[RF_DEST_HEARD_HELPER] ||
        event_loop_mac_state(loop) != MAC_STATE_IDLE)
        return;
    // Worked on as a copy, so the record keeps its former facts and answer unless the new decision
    // makes this station a candidate.
    uint8_t f[RF_COUNT];
    std::memcpy(f, h.facts, sizeof f);
    // Hearing the destination was the missing fact. The other stored facts are reused as gathered,
    // except for the unreached fact, which is looked up now.
    f[RF_DEST_HEARD_HELPER] = 1;
    f[RF_DEST_UNREACHED] = unreached(loop, callsign) ? 1 : 0;
    el_relay_answer answer{};
    bool decided = decide(loop, f, &answer);
    if (decided && forward_unasked(f, answer)) {
        f[RF_WANT_FWD] = 1;
        decided = decide(loop, f, &answer);
    }
    if (!decided || !answer.candidate) return;
    std::memcpy(h.facts, f, sizeof h.facts);
    h.answer = answer;
    const log_kv kv[] = {log_kv_str("dest", h.named), log_kv_str("requester", h.sender), log_kv_hex("crc16", h.crc16),
                         log_kv_u64("after_ms", now_ms - h.heard_ms)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "relay_request_answered_again", kv, std::size(kv));
    answer_log(loop, f, answer, h.sender, h.named, h.crc16);
    // Reads the heard record updated just above, so the new facts and answer must be in place
    // first. The MAC state is set only if scoring moved it out of idle.
    const uint32_t state = relay_score_heard_request(loop, MAC_STATE_IDLE);
    if (state != MAC_STATE_IDLE) el_mac_state_set(loop, state, "RX_PRESENCE", "RELAY_REQUEST_ANSWERED_AGAIN");
}
