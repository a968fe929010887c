#include "daemon/sendqueue/mail_courier.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <vector>
#include <strings.h>

#include "common/log.h"
#include "common/platform.h"
#include "common/text.h"
#include "daemon/air/beacons.h"
#include "daemon/air/reply_holds.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/msg_integrity.h"
#include "daemon/frames/payload_kind.h"
#include "common/payloads/payload_mail.h"
#include "daemon/inet/mail_gateway.h"
#include "daemon/loop/event_loop.h"
#include "daemon/air/client_send_queue.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/air/outstanding.h"
#include "daemon/nets/mail_held.h"
#include "daemon/loop/mail_taken.h"
#include "daemon/air/nav_book.h"
#include "daemon/nets/net_report.h"
#include "daemon/air/slot_draw.h"
#include "daemon/loop/mac_word.h"
#include "daemon/rules/mac_words.h"
#include "daemon/sendqueue/message_lifetime.h"
#include "daemon/sendqueue/sendq_relay_hold.h"
#include "daemon/rxsessions/mail_slots.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "daemon/air/send_submit.h"
#include "daemon/sendqueue/sendq.h"
#include "daemon/stationdb/heard_rule.h"
#include "daemon/stationdb/links.h"
#include "daemon/stationdb/mail_store.h"
#include "daemon/stationdb/outbox_handoff.h"
#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/stations.h"
#include "daemon/rules/beacon_convergence.h"
#include "daemon/rules/mac_input.h"
#include "daemon/nets/nets.h"

namespace {

constexpr uint32_t k_slot_ms = 6000;
constexpr uint32_t k_jitter_ms = 3000;
constexpr uint32_t k_min_slots = 8;
constexpr uint32_t k_max_slots = 16;
constexpr uint64_t k_echo_fast_ms = 3000;
constexpr uint64_t k_echo_slow_ms = 22600;
constexpr double k_echo_strong_db = 18.0;
constexpr double k_echo_weak_db = -10.0;
constexpr uint64_t k_echo_ms_per_db = 700;
constexpr uint64_t k_echo_step_ms = 900;

}  // namespace

uint32_t sendq_courier_corr_id(uint32_t h, int slot) {
    return SENDQ_COURIER_ID_BASE | ((h & 0xFFFu) << 8) | (uint32_t(slot) & 0x7u);
}

int sendq_courier_slot_of(uint32_t id) {
    if (id < SENDQ_COURIER_ID_BASE || id > (SENDQ_COURIER_ID_BASE | 0xFFFFFu) || (id & 0xF8u)) return -1;
    return int(id & 0x7u);
}

uint32_t sendq_courier_draw_slots(int heard_here) {
    if (heard_here < 0) return k_min_slots;
    return std::clamp(uint32_t(heard_here), k_min_slots, k_max_slots);
}

uint64_t sendq_courier_draw_ms(uint32_t d, uint32_t slots, int help_mode) {
    const uint32_t w = std::max<uint32_t>(1, help_mode == 0 ? slots : slots / 2);
    uint64_t ms = uint64_t(d % w) * k_slot_ms + (d / w) % k_jitter_ms;
    if (help_mode == 2) ms += uint64_t(w) * k_slot_ms;
    return ms;
}

uint64_t sendq_courier_echo_delay_ms(bool snr_known, double snr_db, uint32_t drawn) {
    uint64_t ms = k_echo_slow_ms;
    if (snr_known) {
        if (snr_db > k_echo_strong_db)
            ms = k_echo_fast_ms;
        else if (snr_db < k_echo_weak_db)
            ms = k_echo_slow_ms;
        else
            ms = uint64_t((k_echo_strong_db - snr_db) * double(k_echo_ms_per_db) + 0.5) + k_echo_fast_ms;
    }
    return ms + uint64_t(drawn & 7u) * k_echo_step_ms;
}

int sendq_courier_policy(int relay_policy, const char **word) {
    *word = nullptr;
    if (relay_policy == 3) return COURIER_CARRIES;
    if (relay_policy == 0) return COURIER_SILENT;
    *word = relay_policy == 1 ? "relay_off" : relay_policy == 2 ? "announce_only" : "unknown";
    return COURIER_SKIPS;
}

// ---- The courier's slots ------------------------------------------------------------------------

namespace {

constexpr const char *k_everyone = "0CQCQCQ";
constexpr int64_t k_crowd_s = 1800;             // stations counted for the draw; the author's SNR
constexpr int64_t k_addressee_heard_s = 120;    // an addressee heard this lately gets the mail itself
constexpr uint64_t k_presence_quiet_ms = 2000;  // a gateway's own presence this fresh: it is on the air
constexpr uint64_t k_acked_wait_ms = 30000;     // after the gateway's acknowledgement, for its TAKEN
constexpr uint64_t k_rival_step_ms = 3000;
constexpr int k_link_reports = 24;
constexpr int k_announce_lanes = 3;
constexpr size_t k_body_max = 64 * 1024;
constexpr uint8_t k_status_delivered = 2;
constexpr uint8_t k_status_held = 3;

uint64_t env_ms(const char *name, uint64_t fallback) {
    const char *v = std::getenv(name);
    char *end = nullptr;
    const long long n = v && v[0] ? std::strtoll(v, &end, 10) : 0;
    return (end && *end == '\0' && n >= 1 && n <= 2147483647) ? uint64_t(n) : fallback;
}

void clog(int level, const char *event, std::initializer_list<log_kv> kv) {
    log_write_kv(level, LOG_CAT_MAIL, event, kv.begin(), kv.size());
}

sendq_courier *courier_of(event_loop *loop) {
    sendq *sq = event_loop_send_side(loop);
    return sq ? &sq->mail.courier : nullptr;
}

bool pack_author(const char *text, uint8_t out[6]) {
    return text && text[0] && (callsign_compress(text, out) || callsign_compress_token(text, out));
}

bool can_transmit(event_loop *loop) { return !event_loop_listen_only(loop) && !event_loop_audio_gone(loop); }

bool may_carry(event_loop *loop) { return event_loop_relay_policy(loop) == 3 && can_transmit(loop); }

int64_t wall_s() { return platform_wall_ms() / 1000; }

// The draw's slots: stations heard here in the last 30 minutes in any heard group.
uint32_t crowd_slots(event_loop *loop) {
    station_manager *sm = event_loop_get_station_manager(loop);
    if (!sm) return sendq_courier_draw_slots(-1);
    heard_filter f{};
    f.any_group = true;
    return sendq_courier_draw_slots(station_manager_heard_here_count(sm, wall_s() - k_crowd_s, &f));
}

sendq_courier_slot *find_slot(sendq_courier &c, const uint8_t *packed, uint16_t crc16) {
    for (sendq_courier_slot &s : c.slots)
        if (s.active && s.crc16 == crc16 && std::memcmp(s.author_packed, packed, 6) == 0) return &s;
    return nullptr;
}

int free_slot(const sendq_courier &c) {
    for (int i = 0; i < SENDQ_COURIER_SLOTS; ++i)
        if (!c.slots[i].active) return i;
    return -1;
}

// Clears slot i and gives it its author, CRC-16, id and lifetime.
sendq_courier_slot &arm(event_loop *loop, sendq_courier &c, int i, const char *author, const uint8_t *packed,
                        uint16_t crc16, uint64_t now) {
    sendq_courier_slot &s = c.slots[i];
    s = sendq_courier_slot{};
    s.active = true;
    s.crc16 = crc16;
    s.corr_id = sendq_courier_corr_id(
        sendq_courier_station_hash(event_loop_callsign(loop), event_loop_member_salt(loop)), i);
    std::memcpy(s.author_packed, packed, 6);
    text_copy(s.author, sizeof s.author, author, sizeof s.author - 1);
    s.expires_ms = now + message_lifetime_deferred_ms(loop, 0);
    return s;
}

// The single addressee of a mail that names exactly one station and nobody else ("" otherwise).
void single_addressee(const payload_mail_record *m, char *out, size_t cap) {
    out[0] = '\0';
    if (m->to_count == 1 && m->cc_count == 0 && m->ext_count == 0) callsign_decompress(m->to[0], out, cap);
}

bool announce_lanes_busy(event_loop *loop, uint64_t now) {
    for (int lane = 0; lane < k_announce_lanes; ++lane)
        if (nav_announce_busy(air_nav(loop), lane, now)) return true;
    return false;
}

// The most recently heard gateway that is not this station ("" none).
bool recent_gateway(event_loop *loop, char *out, size_t cap) {
    station_manager *sm = event_loop_get_station_manager(loop);
    out[0] = '\0';
    if (!sm) return false;
    heard_filter f{};
    f.gateway_only = true;
    f.order = 1;
    f.exclude_cs = event_loop_callsign(loop);
    const uint32_t window_s = convergence_recent_window_s(air_convergence(loop), uint32_t(k_crowd_s));
    return station_manager_heard_here_best(sm, wall_s() - int64_t(window_s), &f, out, cap) && out[0];
}

// The stored copy of the mail (the author's, by its CRC-16); empty when none.
std::vector<uint8_t> custody_copy(event_loop *loop, const sendq_courier_slot &s) {
    std::vector<uint8_t> body;
    station_manager *sm = event_loop_get_station_manager(loop);
    if (!sm) return body;
    // Read into a scratch buffer left unfilled: zeroing 64 KiB cost more than the read itself.
    const auto scratch = std::make_unique_for_overwrite<uint8_t[]>(k_body_max);
    const int64_t n = station_manager_mail_for_custody_by_crc16(sm, s.crc16, s.author, scratch.get(),
                                                                k_body_max, nullptr, 0, nullptr);
    if (n > 0) body.assign(scratch.get(), scratch.get() + n);
    if (n > 0 || !s.pickup) return body;
    // Held mail no one sent to everyone (net control's own, or a copy kept on the air): the body
    // net control would deliver.
    mail_held_row rows[64];
    const int count = station_manager_mail_held_list(sm, MAIL_HELD, rows, 64);
    for (int i = 0; i < count; i++) {
        if (rows[i].crc16 != s.crc16 || strcasecmp(rows[i].sender_cs, s.author) != 0) continue;
        uint8_t *held = nullptr;
        const int64_t len = mail_held_row_body(loop, rows[i], &held);
        if (len > 0) body.assign(held, held + len);
        std::free(held);
        break;
    }
    return body;
}

void taken_notice(event_loop *loop, const sendq_courier_slot &s, uint8_t status, const char *why) {
    if (!sendq_mail_taken_submit(loop, s.author_packed, s.crc16, status)) {
        clog(LOG_WARN, "mail_courier_taken_tx_failed", {log_kv_hex("crc16", s.crc16)});
        return;
    }
    clog(LOG_INFO, "mail_courier_taken",
         {log_kv_hex("crc16", s.crc16), log_kv_u32("status", status), log_kv_str("why", why)});
}

// A gateway that acknowledged a hand-off keys its TAKEN next: the station's own periodic sends
// hold until it is heard or the wait for it ends, so as not to key over it.
void answer_wait_publish(event_loop *loop, const sendq_courier &c) {
    uint64_t until = 0;
    for (const sendq_courier_slot &s : c.slots)
        if (s.active && s.handoff == 1 && s.acked) until = std::max(until, s.deadline_ms);
    air_answer_wait_set(loop, AIR_ANSWER_COURIER, until);
}

bool sends_with_id(void *user, const send_request *r) { return r->tag == *static_cast<uint32_t *>(user); }

// The hand-off is still on its way: queued, in the MAC's pending slot, the exchange or the search.
bool handoff_alive(event_loop *loop, uint32_t id) {
    if (csq_count_where(air_client_send_queue(loop), sends_with_id, &id) > 0) return true;
    const sendq *sq = event_loop_send_side(loop);
    if (sq && sq->pending && sq->pending->tag == id) return true;
    if (air_outstanding(loop)->active && air_outstanding(loop)->corr_id == id) return true;
    relay_own_view own;
    return sendq_relay_own_of(loop, &own) && own.search_active && own.corr_id == id;
}

// Where a launch goes and what it carries.
struct launch_plan {
    char target[16] = "";
    bool to_addressee = false;
    std::vector<uint8_t> body;
};

// The target (the addressee heard lately, else the gateway heard last) and the stored copy, read
// as one snapshot of the store; false when there is no one to hand the mail to.
bool plan_launch(event_loop *loop, const sendq_courier_slot &s, launch_plan &p) {
    station_manager *sm = event_loop_get_station_manager(loop);
    const bool batch = station_manager_batch_begin(sm);
    if (s.addressee[0] && sm &&
        station_manager_heard_here(sm, s.addressee, wall_s() - k_addressee_heard_s) > 0) {
        text_copy(p.target, sizeof p.target, s.addressee, sizeof p.target - 1);
        p.to_addressee = true;
    } else {
        recent_gateway(loop, p.target, sizeof p.target);
    }
    if (p.target[0]) p.body = custody_copy(loop, s);
    if (batch) station_manager_batch_end(sm);
    return p.target[0] != '\0';
}

// Launches the slot's hand-off as planned; false when the send was refused (tried again later).
bool launch(event_loop *loop, sendq_courier_slot &s, const launch_plan &p, uint64_t now) {
    const char *target = p.target;
    const bool to_addressee = p.to_addressee;
    const std::vector<uint8_t> &body = p.body;
    if (body.empty()) {
        clog(LOG_WARN, "mail_courier_body_missing", {log_kv_hex("crc16", s.crc16)});
        s.active = false;
        return true;
    }
    int64_t outbox_id = 0;
    if (air_submit_client_send_id(loop, target, body.data(), body.size(), -1, s.corr_id,
                                         PAYLOAD_KIND_MAIL, nullptr, &outbox_id) != 0)
        return false;
    if (s.pickup && outbox_id > 0 && event_loop_get_station_manager(loop))
        station_manager_outbox_mark_pickup_delivery(event_loop_get_station_manager(loop), outbox_id);
    s.handoff = 1;
    s.acked = false;
    s.to_addressee = to_addressee;
    text_copy(s.target, sizeof s.target, target, sizeof s.target - 1);
    s.deadline_ms = now + sendq_courier_attempt_ms();
    clog(LOG_INFO, "mail_courier_handoff",
         {log_kv_str("to", target), log_kv_bool("is_dest", to_addressee), log_kv_str("orig", s.author),
          log_kv_hex("crc16", s.crc16)});
    return true;
}

// A station that became a gateway itself takes the mail into its own custody.
void custody_here(event_loop *loop, sendq_courier_slot &s) {
    const std::vector<uint8_t> body = custody_copy(loop, s);
    payload_mail_record m{};
    if (!body.empty() && payload_mail_decode(body.data(), body.size(), &m) == 0)
        sendq_mail_custody_start(loop, &m, s.author, body.data(), body.size(), s.crc16, false);
    s.active = false;
}

// The slot's turn in the sweep; true when it launched.
bool sweep_slot(event_loop *loop, sendq_courier &c, sendq_courier_slot &s, bool launched, uint64_t now) {
    if (now >= s.expires_ms) {
        s.active = false;
        clog(LOG_INFO, "mail_courier_expired", {log_kv_hex("crc16", s.crc16)});
        return false;
    }
    if (s.echo) {
        if (now >= s.echo_due_ms) {
            s.active = false;
            taken_notice(loop, s, s.echo_status, "backprop");
        }
        return false;
    }
    if (!s.pickup && el_taken_find(loop, s.author_packed, s.crc16, nullptr)) {
        s.active = false;
        return false;
    }
    if (s.handoff) {
        if (now < s.deadline_ms) return false;
        if (handoff_alive(loop, s.corr_id)) {
            s.deadline_ms = now + sendq_courier_attempt_ms();
            clog(LOG_INFO, "mail_courier_attempt_extended", {log_kv_hex("crc16", s.crc16)});
        } else {
            s.handoff = 0;
            s.target[0] = '\0';
            s.next_ms = now + sendq_courier_retry_ms();
            clog(LOG_INFO, "mail_courier_attempt_lapsed", {log_kv_hex("crc16", s.crc16)});
        }
        return false;
    }
    if (launched || now < s.next_ms || !may_carry(loop)) return false;
    if (mailgw_deposit_ready(event_loop_get_mail(loop))) {
        custody_here(loop, s);
        return false;
    }
    if (c.gateway_presence_ms && now < c.gateway_presence_ms + k_presence_quiet_ms) return false;
    if (announce_lanes_busy(loop, now)) return false;
    launch_plan p;
    if (!plan_launch(loop, s, p)) return false;
    return launch(loop, s, p, now);
}

// The author hears the station that sent the TAKEN, by the author's own newest link reports.
bool author_hears(event_loop *loop, const char *author, const char *keyer) {
    station_manager *sm = event_loop_get_station_manager(loop);
    if (!sm || !keyer || !keyer[0]) return false;
    link_record links[k_link_reports];
    const int n = station_manager_get_links(sm, author, links, k_link_reports);
    for (int i = 0; i < n; ++i)
        if (links[i].heard_here && strcasecmp(links[i].subject, keyer) == 0) return true;
    return false;
}

uint64_t echo_delay_ms(event_loop *loop, const sendq_courier_slot &s) {
    station_manager *sm = event_loop_get_station_manager(loop);
    bool known = false;
    float snr = 0.0f;
    if (sm && station_manager_heard_here(sm, s.author, wall_s() - k_crowd_s) > 0)
        if (const station_record *r = station_manager_get(sm, s.author)) known = station_link_snr_db(r, &snr);
    const uint32_t h = slot_draw_hash(event_loop_callsign(loop), event_loop_member_salt(loop));
    return sendq_courier_echo_delay_ms(known, snr,
                                       slot_draw_mix(uint32_t(s.crc16) ^ SENDQ_COURIER_ECHO_TAG ^ h));
}

void taken_for_slot(event_loop *loop, sendq_courier &c, int i, uint8_t status, const char *gateway,
                    uint64_t now) {
    sendq_courier_slot &s = c.slots[i];
    if (s.echo) {
        s.active = false;
        clog(LOG_INFO, "mail_courier_echo_ceded", {log_kv_hex("crc16", s.crc16)});
        return;
    }
    const int where = sendq_mail_courier_cancel(loop, i, "taken");
    if (s.to_addressee || !s.target[0] || where == 1 || where == 2) {
        clog(LOG_INFO, "mail_courier_resolved", {log_kv_hex("crc16", s.crc16), log_kv_str("via", "rival")});
        s.active = false;
        return;
    }
    clog(LOG_INFO, "mail_courier_resolved", {log_kv_hex("crc16", s.crc16), log_kv_str("via", "our_handoff")});
    if (author_hears(loop, s.author, gateway)) {
        s.active = false;
        clog(LOG_INFO, "mail_courier_echo_skipped",
             {log_kv_hex("crc16", s.crc16), log_kv_str("why", "orig_hears_keyer")});
        return;
    }
    const uint64_t delay = echo_delay_ms(loop, s);
    s.echo = true;
    s.echo_status = status;
    s.echo_due_ms = now + delay;
    clog(LOG_INFO, "mail_courier_echo_scheduled",
         {log_kv_hex("crc16", s.crc16), log_kv_u64("delay_ms", delay)});
}

}  // namespace

uint64_t sendq_courier_initial_delay_ms() {
    static const uint64_t ms = env_ms("ZEVRA_MAIL_COURIER_INITIAL_DELAY_MS", 24000);
    return ms;
}

uint64_t sendq_courier_attempt_ms() {
    static const uint64_t ms = env_ms("ZEVRA_MAIL_COURIER_ATTEMPT_MS", 180000);
    return ms;
}

uint64_t sendq_courier_retry_ms() {
    static const uint64_t ms = env_ms("ZEVRA_MAIL_COURIER_RETRY_MS", 60000);
    return ms;
}

uint32_t sendq_courier_station_hash(const char *callsign, uint32_t salt) {
    uint32_t h = 0x9DC5;
    for (const char *p = callsign; p && *p; p++) h = ((h ^ uint8_t(*p)) * 403u) & 0xFFFFu;
    if (salt) h = ((h ^ salt) * 403u) & 0xFFFFu;
    return h & 0xFFFu;
}

void sendq_mail_courier_consider(event_loop *loop, const payload_mail_record *mail, const char *author,
                                 const char *transmit_address, const uint8_t *, size_t, uint16_t crc16) {
    sendq_courier *c = courier_of(loop);
    if (!c || !mail || !author || !author[0] || crc16 == 0) return;
    if (!transmit_address || strcasecmp(transmit_address, k_everyone) != 0) return;
    if (strcasecmp(author, event_loop_callsign(loop)) == 0) return;
    if (mailgw_deposit_ready(event_loop_get_mail(loop))) return;
    station_manager *sm = event_loop_get_station_manager(loop);
    if (sm && station_manager_is_caps_inet(sm, author)) {
        clog(LOG_INFO, "mail_courier_skip_gateway_orig",
             {log_kv_str("orig", author), log_kv_hex("crc16", crc16)});
        return;
    }
    const char *word = nullptr;
    const int policy = sendq_courier_policy(event_loop_relay_policy(loop), &word);
    if (policy == COURIER_SILENT || !can_transmit(loop)) return;
    if (policy == COURIER_SKIPS) {
        clog(LOG_INFO, "mail_courier_skip_policy", {log_kv_hex("crc16", crc16), log_kv_str("policy", word)});
        return;
    }
    uint8_t packed[6], own[6];
    if (!pack_author(author, packed) || el_taken_find(loop, packed, crc16, nullptr)) return;
    if (callsign_compress(event_loop_callsign(loop), own) && sendq_mail_addressed_to(mail, own)) return;
    if (find_slot(*c, packed, crc16)) return;
    const int i = free_slot(*c);
    if (i < 0) {
        clog(LOG_INFO, "mail_courier_slots_full", {log_kv_hex("crc16", crc16)});
        return;
    }
    const uint64_t now = platform_time_ms();
    sendq_courier_slot &s = arm(loop, *c, i, author, packed, crc16, now);
    single_addressee(mail, s.addressee, sizeof s.addressee);
    const int help = net_help_mode(nets_of(loop), author, s.addressee, now);
    if (help == 2)
        clog(LOG_INFO, "mail_courier_members_first",
             {log_kv_str("orig", author), log_kv_hex("crc16", crc16)});
    const uint32_t drawn = air_slot_draw(loop, crc16, SENDQ_COURIER_TAG, 3000, 3000, crowd_slots(loop),
                                        SLOT_DRAW_FLOORED_HALF, help == 1 || help == 2 ? help : 0);
    s.next_ms = now + sendq_courier_initial_delay_ms() + drawn;
    if (rx_reply_slots_running(loop, now))
        s.next_ms = std::max(s.next_ms, rx_reply_slots_release_ms(loop, now));
    clog(LOG_INFO, "mail_courier_armed",
         {log_kv_str("orig", author), log_kv_hex("crc16", crc16),
          log_kv_str("dest", s.addressee[0] ? s.addressee : "(fanout)")});
}

bool sendq_mail_courier_carry_held(event_loop *loop, const char *author, uint16_t crc16) {
    sendq_courier *c = courier_of(loop);
    uint8_t packed[6];
    if (!c || !may_carry(loop) || !pack_author(author, packed) || find_slot(*c, packed, crc16)) return false;
    const int i = free_slot(*c);
    if (i < 0) return false;
    const uint64_t now = platform_time_ms();
    sendq_courier_slot &s = arm(loop, *c, i, author, packed, crc16, now);
    s.pickup = true;
    if (const std::vector<uint8_t> body = custody_copy(loop, s); !body.empty())
        s.msg_crc = msg_integrity_crc(packed, nullptr, body.data(), body.size());
    const uint32_t drawn =
        air_slot_draw(loop, crc16, SENDQ_COURIER_TAG, 3000, 3000, crowd_slots(loop), SLOT_DRAW_FLOORED);
    s.next_ms = now + sendq_courier_initial_delay_ms() + drawn;
    clog(LOG_INFO, "mail_courier_armed",
         {log_kv_str("orig", author), log_kv_hex("crc16", crc16),
          log_kv_str("dest", "(gateway: held by net control)")});
    return true;
}

void sendq_mail_courier_sweep(event_loop *loop, uint64_t now) {
    sendq_courier *c = courier_of(loop);
    if (!c || !event_loop_get_station_manager(loop)) return;
    bool launched = false;
    for (sendq_courier_slot &s : c->slots)
        if (s.active && sweep_slot(loop, *c, s, launched, now)) launched = true;
    answer_wait_publish(loop, *c);
}

int sendq_mail_courier_cancel(event_loop *loop, int i, const char *why) {
    sendq_courier *c = courier_of(loop);
    if (!c || i < 0 || i >= SENDQ_COURIER_SLOTS) return 0;
    sendq_courier_slot &s = c->slots[i];
    if (s.handoff != 1 || s.corr_id == 0) return 0;
    uint32_t id = s.corr_id;
    int where = 0;
    send_request *taken[2] = {};
    const size_t n = csq_pop_where(air_client_send_queue(loop), sends_with_id, &id, taken, 2);
    for (size_t k = 0; k < n; ++k) send_request_free(taken[k]);
    sendq *sq = event_loop_send_side(loop);
    if (n > 0) {
        where = 1;
    } else if (air_outstanding(loop)->active && air_outstanding(loop)->corr_id == id) {
        if (event_loop_mac_state(loop) == MAC_STATE_TX_TRANSMISSION && sq) {
            mac_facts mf{};
            mf.event = MAC_EV_CANCEL;
            mac_input in{};
            in.time_ms = platform_time_ms();
            in.tx_id = air_outstanding(loop)->tx_id;
            sendq_route(loop, &mf, &in);
            where = 2;
        } else {
            tx_exchange_reset(air_outstanding(loop), air_longburst(loop));
            if (event_loop_mac_state(loop) == MAC_STATE_WAIT_REPLY)
                el_mac_state_set(loop, MAC_STATE_IDLE, "COURIER", "CANCEL");
            where = 3;
        }
    } else if (relay_own_view own; sendq_relay_own_of(loop, &own) && own.search_active && own.corr_id == id) {
        if (sq) sq->handback.search_taken = true;  // the relay engine ends the search
        if (event_loop_mac_state(loop) == MAC_STATE_RELAY)
            el_mac_state_set(loop, MAC_STATE_IDLE, "COURIER", "CANCEL");
        clog(LOG_INFO, "relay_search_closed_courier_taken", {log_kv_hex("crc16", s.crc16)});
        where = 3;
    }
    s.handoff = 0;
    if (where == 0) return 0;
    if (where == 1 || where == 2) s.target[0] = '\0';
    static const char *const names[] = {"", "queued", "airing", "wait_reply"};
    clog(LOG_INFO, "mail_courier_handoff_canceled",
         {log_kv_hex("crc16", s.crc16), log_kv_str("where", names[where]), log_kv_str("why", why)});
    return where;
}

void sendq_mail_courier_taken_heard(event_loop *loop, const uint8_t *packed, uint16_t crc16, uint8_t status,
                                    const char *gateway) {
    sendq_courier *c = courier_of(loop);
    if (!c || !packed) return;
    const uint64_t now = platform_time_ms();
    for (int i = 0; i < SENDQ_COURIER_SLOTS; ++i) {
        const sendq_courier_slot &s = c->slots[i];
        if (!s.active || std::memcmp(s.author_packed, packed, 6) != 0) continue;
        if (s.crc16 != crc16 && !(s.pickup && s.msg_crc == crc16)) continue;
        if (s.pickup && status == k_status_held) continue;
        taken_for_slot(loop, *c, i, status, gateway, now);
    }
    answer_wait_publish(loop, *c);
}

void sendq_mail_courier_rival_for_heard(event_loop *loop, const uint8_t *packed, uint16_t crc16) {
    sendq_courier *c = courier_of(loop);
    if (!c || !packed) return;
    const uint64_t now = platform_time_ms();
    const uint32_t h = slot_draw_hash(event_loop_callsign(loop), event_loop_member_salt(loop));
    for (int i = 0; i < SENDQ_COURIER_SLOTS; ++i) {
        sendq_courier_slot &s = c->slots[i];
        if (!s.active || s.echo || s.crc16 != crc16 || std::memcmp(s.author_packed, packed, 6) != 0) continue;
        sendq_mail_courier_cancel(loop, i, "rival_for");
        const uint32_t step = slot_draw_mix(uint32_t(crc16) ^ SENDQ_COURIER_RIVAL_TAG ^ h) & 7u;
        s.next_ms = now + sendq_courier_retry_ms() + uint64_t(step) * k_rival_step_ms;
        clog(LOG_INFO, "mail_courier_deferred_rival", {log_kv_hex("crc16", crc16)});
    }
    answer_wait_publish(loop, *c);
}

bool sendq_mail_courier_send_acked(event_loop *loop, uint32_t id) {
    sendq_courier *c = courier_of(loop);
    const int i = sendq_courier_slot_of(id);
    if (!c || i < 0) return false;
    sendq_courier_slot &s = c->slots[i];
    if (!s.active || s.corr_id != id || s.handoff != 1) return false;
    if (!s.to_addressee) {
        s.acked = true;
        s.deadline_ms = platform_time_ms() + k_acked_wait_ms;
        answer_wait_publish(loop, *c);
        clog(LOG_INFO, "mail_courier_handoff_acked",
             {log_kv_str("gateway", s.target), log_kv_hex("crc16", s.crc16)});
        return true;
    }
    s.active = false;
    clog(LOG_INFO, "mail_courier_delivered_direct",
         {log_kv_str("dest", s.target), log_kv_hex("crc16", s.crc16)});
    taken_notice(loop, s, k_status_delivered, "delivered_direct");
    return true;
}

bool sendq_mail_courier_for_lookup(event_loop *loop, uint32_t id, uint8_t *packed, uint16_t *crc16) {
    sendq_courier *c = courier_of(loop);
    const int i = sendq_courier_slot_of(id);
    if (!c || i < 0) return false;
    const sendq_courier_slot &s = c->slots[i];
    if (!s.active || s.corr_id != id) return false;
    if (packed) std::memcpy(packed, s.author_packed, 6);
    // Held mail goes to the gateway as mail to everyone: its relay-for names the CRC the gateway
    // can check without knowing the addressee, the one its TAKEN will name.
    if (crc16) *crc16 = s.pickup && s.msg_crc ? s.msg_crc : s.crc16;
    return true;
}
