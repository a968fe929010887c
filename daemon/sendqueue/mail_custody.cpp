#include "daemon/sendqueue/mail_custody.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <iterator>
#include <new>
#include <vector>

#include "common/log.h"
#include "common/platform.h"
#include "common/text.h"
#include "daemon/frames/callsign.h"
#include "common/payloads/payload_mail.h"
#include "daemon/frames/relay_frame.h"
#include "daemon/inet/inet_worker.h"
#include "daemon/inet/mail_gateway.h"
#include "daemon/loop/event_loop.h"
#include "daemon/air/client_send_queue.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/loop/loop_cluster.h"
#include "daemon/loop/mail_taken.h"
#include "daemon/air/slot_draw.h"
#include "daemon/rxsessions/mail_slots.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "daemon/sendqueue/mail_announce.h"
#include "daemon/sendqueue/sendq.h"
#include "daemon/stationdb/cluster_members.h"
#include "daemon/stationdb/mail_store.h"
#include "daemon/stationdb/outbox.h"
#include "daemon/stationdb/outbox_handoff.h"
#include "daemon/stationdb/stations.h"

namespace {

constexpr uint32_t k_jitter_ms = 4000;
constexpr uint32_t k_reanswer_tag = 0x6D746B6E;
constexpr uint32_t k_custody_tag = 0x6D637573;
constexpr uint64_t k_reanswer_guard_ms = 400;
constexpr int64_t k_forward_gateway_seen_ms = 30000;  // a gateway member heard from this lately
constexpr uint64_t k_redraw_add_ms = 250;
constexpr uint64_t k_reanswer_lead_ms = 200;
constexpr int32_t k_outbox_deposited = 7;

struct custody_job {
    event_loop *loop;
    char orig[11];
    char claim[11];  // the sender named to the mail server
    int64_t outbox_id;
    uint16_t crc16;
    bool silent;
    bool always_announce;
    uint64_t since_ms;  // a considered custody: when the request was heard (never 0 then)
    int32_t place;
    int32_t lane_hint;
    std::vector<uint8_t> blob;
};

sendq_custody *custody_of(event_loop *loop) {
    sendq *sq = event_loop_send_side(loop);
    return sq ? &sq->mail.custody : nullptr;
}

// The mail's sender packed (false for a sender that does not pack: the CRC-16 alone names it).
bool pack_orig(const char *orig, uint8_t out[6]) {
    return orig && orig[0] && (callsign_compress(orig, out) || callsign_compress_token(orig, out));
}

bool same_text(const char *a, const char *b) { return strcasecmp(a ? a : "", b ? b : "") == 0; }

// Why the station keys no notice now ("" when it may).
const char *notice_hold(event_loop *loop) {
    if (event_loop_listen_only(loop)) return "listen_only";
    if (event_loop_audio_gone(loop)) return "no_audio";
    if (event_loop_tx_inhibit_phase(loop) != 0) return "inhibit";
    return "";
}

// The air is free for a TAKEN: no exchange, no frame or voice heard, no chain listened to.
bool channel_free(event_loop *loop, uint64_t now) {
    return event_loop_mac_state(loop) == MAC_STATE_IDLE && !rx_air_hold_why(loop, now);
}

void log_orig(const char *event, const char *orig, uint16_t crc16) {
    log_kv kv[] = {log_kv_str("orig", orig), log_kv_hex("crc16", crc16)};
    log_write_kv(LOG_INFO, LOG_CAT_MAIL, event, kv, std::size(kv));
}

void log_ceded(const char *event, uint16_t crc16, const char *to) {
    log_kv kv[] = {log_kv_hex("crc16", crc16), log_kv_str("to", to)};
    log_write_kv(LOG_INFO, LOG_CAT_MAIL, event, kv, std::size(kv));
}

// The TAKEN noted for the mail: by sender and CRC-16, or the CRC-16 alone for a sender that
// does not pack.
bool taken_for(event_loop *loop, const char *orig, uint16_t crc16, el_taken_entry *out) {
    uint8_t packed[6];
    return el_taken_find(loop, pack_orig(orig, packed) ? packed : nullptr, crc16, out);
}

// Submits a TAKEN announce; false when it cannot be packed or submitted.
bool submit_taken(event_loop *loop, const uint8_t orig[6], uint16_t crc16, uint8_t status, bool answer,
                  int32_t place, uint64_t since_ms, int32_t lane_hint, uint64_t air_ms) {
    mail_taken t{.type = MAIL_TYPE_TAKEN, .courier = {}, .mail_crc = crc16, .status = status};
    if (orig) std::memcpy(t.courier, orig, 6);
    uint8_t frame[11] = {};
    if (pack_mail_taken(&t, frame) != 0) return false;
    sendq_mail_announce req{};
    text_copy(req.what, sizeof req.what, "taken", 5);
    std::memcpy(req.orig, t.courier, 6);
    req.crc16 = crc16;
    req.status = status;
    req.answer = answer ? 1 : 0;
    req.place = place;
    req.since_ms = since_ms;
    req.lane_hint = lane_hint;
    req.air_ms = air_ms;
    return sendq_mail_announce_submit(loop, frame, req);
}

void custody_job_run(void *data) {
    auto *j = static_cast<custody_job *>(data);
    event_loop *loop = j->loop;
    uint8_t orig[6];
    const bool packs = pack_orig(j->orig, orig);
    // A plain custody cedes to any TAKEN for the mail; a considered one only to one heard after
    // its request.
    if (el_taken_entry seen{}; el_taken_find(loop, packs ? orig : nullptr, j->crc16, &seen) &&
                               (!j->since_ms || (seen.last_ms ? seen.last_ms : 1) > j->since_ms)) {
        log_ceded(j->since_ms ? "mail_cms_custody_ceded" : "mail_custody_ceded", j->crc16, "rival_taken");
        return;
    }
    int fresh = 0, boxes = 0;
    if (!mailgw_deposit(event_loop_get_mail(loop), j->claim, j->blob.data(), j->blob.size(), j->crc16, &fresh,
                        &boxes)) {
        log_kv kv[] = {log_kv_str("orig", j->orig), log_kv_str("claim", j->claim),
                       log_kv_hex("crc16", j->crc16), log_kv_bool("silent", j->silent)};
        log_write_kv(LOG_WARN, LOG_CAT_MAIL, "mail_custody_deposit_failed", kv, std::size(kv));
        return;
    }
    if (j->outbox_id > 0 && event_loop_get_station_manager(loop))
        station_manager_outbox_set_state(event_loop_get_station_manager(loop), j->outbox_id,
                                         k_outbox_deposited,
                                         "own mail returned by courier: deposited at the CMS");
    if (j->silent) {
        log_kv kv[] = {log_kv_str("orig", j->orig), log_kv_hex("crc16", j->crc16), log_kv_i32("new", fresh)};
        log_write_kv(LOG_INFO, LOG_CAT_MAIL, "mail_overhear_deposited", kv, std::size(kv));
        return;
    }
    if (const char *why = notice_hold(loop); why[0]) {
        log_kv kv[] = {log_kv_str("orig", j->orig), log_kv_hex("crc16", j->crc16), log_kv_i32("new", fresh),
                       log_kv_str("why", why)};
        log_write_kv(LOG_INFO, LOG_CAT_MAIL, "mail_custody_deposited_listen_only", kv, std::size(kv));
        return;
    }
    if (boxes >= 1 && fresh == 0 && !j->since_ms && !j->always_announce) {
        // The server had it in every mailbox already: whoever deposited it says so.
        el_taken_note(loop, packs ? orig : nullptr, j->crc16, platform_time_ms());
        log_kv kv[] = {log_kv_str("why", "already_there"), log_kv_str("orig", j->orig), log_kv_hex("crc16", j->crc16)};
        log_write_kv(LOG_INFO, LOG_CAT_MAIL, "mail_custody_notice_withheld", kv, std::size(kv));
        return;
    }
    const bool sent = j->since_ms ? submit_taken(loop, orig, j->crc16, uint8_t(fresh <= 0 ? 1 : 0), true,
                                                 j->place, j->since_ms, j->lane_hint, 0)
                                  : sendq_custody_key_taken(loop, j->orig, j->crc16, fresh, 0);
    if (!sent) {
        log_kv kv[] = {log_kv_hex("crc16", j->crc16)};
        log_write_kv(LOG_WARN, LOG_CAT_MAIL, "mail_custody_taken_tx_failed", kv, std::size(kv));
        return;
    }
    log_kv kv[] = {log_kv_str("orig", j->orig), log_kv_hex("crc16", j->crc16), log_kv_i32("new", fresh)};
    log_write_kv(LOG_INFO, LOG_CAT_MAIL, "mail_custody_taken", kv, std::size(kv));
}

void custody_job_free(void *data) { delete static_cast<custody_job *>(data); }

// A mail already taken is heard again: the TAKEN once more in a drawn slot, when the last one is
// 15 s old or more and no repeat for this mail is armed. The custody tick sends it when due.
void reanswer_arm(event_loop *loop, const char *orig, const uint8_t *packed, uint16_t crc16,
                  const el_taken_entry &seen, uint64_t now) {
    sendq_custody *c = custody_of(loop);
    if (!c || notice_hold(loop)[0] || seen.last_ms + SENDQ_TAKEN_REANSWER_AFTER_MS > now) return;
    sendq_taken_reanswer *free_slot = nullptr;
    for (sendq_taken_reanswer &s : c->reanswers) {
        if (s.used && s.crc16 == crc16) return;
        if (!s.used && !free_slot) free_slot = &s;
    }
    if (!free_slot) return;
    const int repeat = el_taken_reanswered(loop, packed, crc16);
    if (repeat < 0) return;
    const uint32_t slots = rx_heard_draw_slots(loop, 8);
    const uint32_t d = air_slot_draw(loop, uint32_t(repeat) << 16, crc16 ^ k_reanswer_tag, 1800, 450, slots,
                                    SLOT_DRAW_FLOORED);
    const uint64_t wait = d + k_reanswer_guard_ms;
    const uint64_t base = rx_reply_slots_running(loop, now) ? rx_reply_slots_release_ms(loop, now) : now;
    *free_slot = sendq_taken_reanswer{.used = true, .orig = {}, .crc16 = crc16, .due_ms = base + wait};
    text_copy(free_slot->orig, sizeof free_slot->orig, orig, sizeof free_slot->orig - 1);
    log_kv kv[] = {log_kv_str("orig", orig), log_kv_hex("crc16", crc16), log_kv_u64("wait_ms", wait),
                   log_kv_i32("repeat", repeat)};
    log_write_kv(LOG_INFO, LOG_CAT_MAIL, "mail_taken_reanswer_slotted", kv, std::size(kv));
}

uint32_t even_redraw(event_loop *loop, uint16_t crc16, uint32_t tag, uint64_t now) {
    return air_slot_draw(loop, uint32_t(now), crc16 ^ tag, 450, 0, rx_heard_draw_slots(loop, 12),
                        SLOT_DRAW_EVEN);
}

void reanswer_sweep(event_loop *loop, sendq_custody &c, uint64_t now) {
    for (sendq_taken_reanswer &s : c.reanswers) {
        if (!s.used || s.due_ms > now + k_reanswer_lead_ms) continue;
        const uint64_t air = s.due_ms <= now ? 0 : s.due_ms;
        if (!channel_free(loop, now)) {
            s.due_ms = now + even_redraw(loop, s.crc16, k_reanswer_tag, now) + k_redraw_add_ms;
            continue;
        }
        s.used = false;
        // The station may have turned listen-only, lost its sound or its mail server since.
        if (notice_hold(loop)[0] || !mailgw_deposit_ready(event_loop_get_mail(loop))) continue;
        uint8_t packed[6];
        const bool packs = pack_orig(s.orig, packed);
        el_taken_entry seen{};
        if (!el_taken_find(loop, packs ? packed : nullptr, s.crc16, &seen) ||
            seen.last_ms + SENDQ_TAKEN_REANSWER_AFTER_MS > now)
            continue;
        el_taken_note(loop, seen.orig, s.crc16, now);
        if (submit_taken(loop, seen.orig, s.crc16, 1, false, 0, 0, 0, air))
            log_orig("mail_taken_reanswered", s.orig, s.crc16);
    }
}

void held_answer_sweep(event_loop *loop, sendq_custody &c, uint64_t now) {
    sendq_taken_hold &h = c.hold;
    if (!h.used || h.due_ms > now) return;
    h.used = false;
    submit_taken(loop, h.orig, h.crc16, h.status, true, h.place, h.since_ms, h.lane_hint, 0);
}

// Loads the stored mail of the consideration and decodes it; false when there is none.
bool load_stored(event_loop *loop, uint16_t crc16, const char *orig, std::vector<uint8_t> &blob,
                 payload_mail_record &m, char *sender, size_t sender_cap) {
    station_manager *sm = event_loop_get_station_manager(loop);
    if (!sm) return false;
    const char *from = orig && orig[0] ? orig : nullptr;
    int64_t n = station_manager_mail_for_custody_by_crc16(sm, crc16, from, nullptr, 0, nullptr, 0, nullptr);
    if (n <= 0 && from) {
        from = nullptr;
        n = station_manager_mail_for_custody_by_crc16(sm, crc16, nullptr, nullptr, 0, nullptr, 0, nullptr);
    }
    if (n <= 0) return false;
    blob.assign(size_t(n), 0);
    uint16_t stored_crc = 0;
    const int64_t got = station_manager_mail_for_custody_by_crc16(sm, crc16, from, blob.data(), blob.size(),
                                                                  sender, sender_cap, &stored_crc);
    if (got <= 0 || !sender[0]) return false;
    blob.resize(size_t(got));
    return payload_mail_decode(blob.data(), blob.size(), &m) == 0;
}

// The best gateway member of the station's cluster heard from lately (member id, 17 bytes).
bool gateway_member(event_loop *loop, char member[17]) {
    station_manager *sm = event_loop_get_station_manager(loop);
    char self[17];
    member[0] = 0;
    return sm && el_cluster_member_id(loop, self) &&
           station_manager_cluster_best_gateway(sm, k_forward_gateway_seen_ms, self, member) && member[0];
}

// The forward's minute is over; a cluster clock stepped back ends it too rather than holding the
// one consideration for as long as the step.
bool forward_lapsed(const sendq_custody_consideration &k) {
    const int64_t now = station_manager_cluster_now_ms();
    return now < k.forward_since_ms || now - k.forward_since_ms >= int64_t(SENDQ_CARRY_FORWARD_MS);
}

// The mail goes to that member for deposit; the consideration waits for the member's result
// until the forward lapses.
bool forward_to_member(event_loop *loop, sendq_custody_consideration &k, const char *member,
                       const char *sender, uint16_t crc16, const uint8_t *blob, size_t len, const char *why) {
    if (!el_cluster_dep_send(loop, member, sender, crc16, blob, len)) return false;
    k.active = true;
    k.forward_armed = true;
    k.crc16 = crc16;
    k.forward_since_ms = station_manager_cluster_now_ms();
    text_copy(k.forward_orig, sizeof k.forward_orig, sender, sizeof k.forward_orig - 1);
    log_kv kv[] = {log_kv_str("member", member), log_kv_str("orig", sender), log_kv_hex("crc16", crc16),
                   log_kv_str("why", why)};
    log_write_kv(LOG_INFO, LOG_CAT_MAIL, "mail_cms_forward_armed", kv, std::size(kv));
    return true;
}

void consideration_sweep(event_loop *loop, sendq_custody &c, uint64_t now) {
    sendq_custody_consideration &k = c.cms;
    if (!k.active) return;
    if (k.forward_armed) {
        if (forward_lapsed(k)) {
            log_kv kv[] = {log_kv_hex("crc16", k.crc16)};
            log_write_kv(LOG_INFO, LOG_CAT_MAIL, "mail_cms_forward_lapsed", kv, std::size(kv));
            k = sendq_custody_consideration{};
        }
        return;
    }
    if (now < k.due_ms) return;
    station_manager *sm = event_loop_get_station_manager(loop);
    const char *to = nullptr;
    el_taken_entry seen{};
    if (k.selected)
        to = "selected_relay";
    else if (sm && k.dest[0] && station_manager_heard_here(sm, k.dest, k.since_wall_s - 1) > 0)
        to = "addressee_heard";
    else if (taken_for(loop, k.orig, k.crc16, &seen) && (seen.last_ms ? seen.last_ms : 1) > k.since_ms)
        to = "rival_taken";
    if (to) {
        log_ceded("mail_cms_custody_ceded", k.crc16, to);
        k = sendq_custody_consideration{};
        return;
    }
    const sendq_custody_consideration was = k;
    k = sendq_custody_consideration{};
    std::vector<uint8_t> blob;
    payload_mail_record m{};
    char sender[16] = "";
    if (!load_stored(loop, was.crc16, was.orig, blob, m, sender, sizeof sender)) return;
    if (!mailgw_deposit_ready(event_loop_get_mail(loop))) {
        // A gateway member of the cluster deposits it instead; without one the mail stays with
        // its sender and relays.
        char member[17];
        if (gateway_member(loop, member)) {
            k = was;
            if (!forward_to_member(loop, k, member, sender, was.crc16, blob.data(), blob.size(), ""))
                k = sendq_custody_consideration{};
        }
        return;
    }
    log_kv kv[] = {log_kv_str("orig", sender), log_kv_str("dest", was.dest), log_kv_hex("crc16", was.crc16)};
    log_write_kv(LOG_INFO, LOG_CAT_MAIL, "mail_cms_custody_considered", kv, std::size(kv));
    const sendq_custody_ref ref{.since_ms = was.since_ms, .place = was.place, .lane_hint = was.value};
    sendq_mail_custody_start_as(loop, &m, sender, blob.data(), blob.size(), was.crc16, 0, false, false, &ref);
}

// The request's entry in the table (a new one takes the oldest); the requests counted before.
int note_request(event_loop *loop, sendq_custody &c, const char *orig, uint16_t crc16, uint64_t now,
                 uint8_t *streak) {
    for (sendq_request_answer &e : c.requests) {
        if (!e.last_ms || e.crc16 != crc16 || !same_text(e.orig, orig)) continue;
        // A TAKEN heard for the mail since the last request answered it too.
        if (el_taken_entry t{}; el_taken_find(loop, nullptr, crc16, &t) && t.last_ms > e.last_ms)
            e.answered = 1;
        const int prior = e.requests;
        if (e.requests < 0xFFFF) e.requests++;
        e.streak = e.answered ? 0 : uint8_t(std::min(e.streak + 1, 31));
        e.answered = 0;
        e.last_ms = now;
        *streak = e.streak;
        return prior;
    }
    sendq_request_answer *pick = &c.requests[0];
    for (sendq_request_answer &e : c.requests)
        if (e.last_ms < pick->last_ms) pick = &e;
    *pick = sendq_request_answer{
        .orig = {}, .crc16 = crc16, .requests = 1, .streak = 0, .answered = 0, .last_ms = now};
    text_copy(pick->orig, sizeof pick->orig, orig ? orig : "", sizeof pick->orig - 1);
    *streak = 0;
    return 0;
}

}  // namespace

bool sendq_mail_addressed_to(const payload_mail_record *m, const uint8_t own[6]) {
    for (int i = 0; m && i < m->to_count; i++)
        if (std::memcmp(m->to[i], own, 6) == 0) return true;
    for (int i = 0; m && i < m->cc_count; i++)
        if (std::memcmp(m->cc[i], own, 6) == 0) return true;
    return false;
}

bool sendq_mail_taken_submit(event_loop *loop, const uint8_t orig[6], uint16_t crc16, uint8_t status) {
    return submit_taken(loop, orig, crc16, status, false, 0, 0, 0, 0);
}

bool sendq_custody_key_taken(event_loop *loop, const char *orig, uint16_t crc16, int new_copies, uint64_t since_ms) {
    uint8_t packed[6] = {};
    pack_orig(orig, packed);
    return submit_taken(loop, packed, crc16, uint8_t(new_copies <= 0 ? 1 : 0), false, 0, since_ms, 0, 0);
}

bool sendq_taken_say(event_loop *loop, const char *orig, uint16_t crc16, uint8_t status, uint64_t since_ms) {
    uint8_t packed[6] = {};
    if (!pack_orig(orig, packed)) return false;
    return submit_taken(loop, packed, crc16, status, since_ms != 0, 0, since_ms, 0, 0);
}

void sendq_mail_custody_start_as(event_loop *loop, const payload_mail_record *mail, const char *sender,
                                 const uint8_t *blob, size_t len, uint16_t crc16, uint32_t delay_ms,
                                 bool silent, bool always_announce, const sendq_custody_ref *ref) {
    if (!loop || !mail || !sender || !sender[0] || !blob || len == 0 ||
        !mailgw_deposit_ready(event_loop_get_mail(loop)))
        return;
    const uint64_t now = platform_time_ms();
    uint8_t packed[6];
    const bool packs = pack_orig(sender, packed);
    if (el_taken_entry seen{}; !ref && el_taken_find(loop, packs ? packed : nullptr, crc16, &seen)) {
        if (!silent) reanswer_arm(loop, sender, packs ? packed : nullptr, crc16, seen, now);
        return;
    }
    uint8_t own[6];
    if (!callsign_compress(event_loop_callsign(loop), own)) return;
    // Mail for this station is its own to read, and a mail without addressees has nowhere to go.
    if (sendq_mail_addressed_to(mail, own)) return;
    if (mail->to_count == 0 && mail->cc_count == 0 && mail->ext_count == 0) return;
    auto *j = new (std::nothrow) custody_job{};
    if (!j) return;
    j->loop = loop;
    text_copy(j->orig, sizeof j->orig, sender, sizeof j->orig - 1);
    text_copy(j->claim, sizeof j->claim, sender, sizeof j->claim - 1);
    j->crc16 = crc16;
    j->silent = silent;
    j->always_announce = always_announce;
    if (ref) {
        j->since_ms = ref->since_ms ? ref->since_ms : 1;
        j->place = ref->place;
        j->lane_hint = ref->lane_hint;
    }
    if (station_manager *sm = event_loop_get_station_manager(loop)) {
        // The station's own mail coming back: a copy already at the server is left alone, and one
        // sent under another name is deposited in the station's own.
        if (const int64_t id = station_manager_outbox_find_payload(sm, blob, len); id > 0) {
            if (station_manager_outbox_get_cms_copy(sm, id) > 0) {
                log_kv kv[] = {log_kv_str("via", sender), log_kv_i64("tx_id", id),
                               log_kv_hex("crc16", crc16)};
                log_write_kv(LOG_INFO, LOG_CAT_MAIL, "mail_custody_own_copy_held", kv, std::size(kv));
                delete j;
                return;
            }
            j->outbox_id = id;
            if (!same_text(sender, event_loop_callsign(loop))) {
                text_copy(j->claim, sizeof j->claim, event_loop_callsign(loop), sizeof j->claim - 1);
                log_kv kv[] = {log_kv_str("via", sender), log_kv_hex("crc16", crc16)};
                log_write_kv(LOG_INFO, LOG_CAT_MAIL, "mail_custody_claim_self", kv, std::size(kv));
            }
        }
    }
    j->blob.assign(blob, blob + len);
    if (!inet_worker_post_delayed_onair(mailgw_worker(event_loop_get_mail(loop)), delay_ms, custody_job_run,
                                        custody_job_free, j)) {
        delete j;
        return;
    }
    log_kv kv[] = {log_kv_str("orig", sender), log_kv_hex("crc16", crc16), log_kv_u32("jitter_ms", delay_ms),
                   log_kv_bool("silent", silent)};
    log_write_kv(LOG_INFO, LOG_CAT_MAIL, "mail_custody_scheduled", kv, std::size(kv));
}

void sendq_mail_custody_start(event_loop *loop, const payload_mail_record *mail, const char *sender,
                              const uint8_t *blob, size_t len, uint16_t crc16, bool silent) {
    sendq_mail_custody_start_as(loop, mail, sender, blob, len, crc16,
                                uint32_t(platform_time_ms() % k_jitter_ms), silent, false, nullptr);
}

void sendq_mail_custody_consider(event_loop *loop, const payload_mail_record *mail, const char *sender,
                                 const char *, const uint8_t *body, size_t len, uint16_t crc) {
    sendq_mail_custody_start(loop, mail, sender, body, len, crc, false);
}

void sendq_mail_carry_deposit(event_loop *loop, const payload_mail_record *mail, const char *sender,
                              const uint8_t *body, size_t len, uint16_t crc16) {
    if (!loop || !mail || !sender || !body || len == 0) return;
    if (mailgw_deposit_ready(event_loop_get_mail(loop))) {
        // The carrier took the mail off the air for this: deposited at once, and its sender is
        // told even when the server had it everywhere already.
        sendq_mail_custody_start_as(loop, mail, sender, body, len, crc16, 0, false, true, nullptr);
        return;
    }
    sendq_custody *c = custody_of(loop);
    char member[17];
    if (!c || !gateway_member(loop, member)) {
        log_kv kv[] = {log_kv_str("orig", sender), log_kv_hex("crc16", crc16)};
        log_write_kv(LOG_WARN, LOG_CAT_MAIL, "mail_carry_no_gateway", kv, std::size(kv));
        return;
    }
    const uint64_t now = platform_time_ms();
    sendq_custody_consideration &k = c->cms;
    // One consideration at a time; a forward past its deadline is over.
    if (k.active && !(k.forward_armed && forward_lapsed(k))) {
        log_kv kv[] = {log_kv_str("orig", sender), log_kv_hex("crc16", crc16)};
        log_write_kv(LOG_WARN, LOG_CAT_MAIL, "mail_carry_forward_busy", kv, std::size(kv));
        return;
    }
    k = sendq_custody_consideration{};
    text_copy(k.orig, sizeof k.orig, sender, sizeof k.orig - 1);
    k.since_ms = now;
    if (!forward_to_member(loop, k, member, sender, crc16, body, len, "carry"))
        k = sendq_custody_consideration{};
}

bool sendq_mail_dep_result_apply(event_loop *loop, const char *sender, uint16_t crc16, bool ok,
                                 int new_count) {
    sendq_custody *c = custody_of(loop);
    if (!c) return false;
    sendq_custody_consideration &k = c->cms;
    // A forward whose member never answered within the minute has lapsed: the station went on.
    if (!k.active || !k.forward_armed || k.crc16 != crc16 || forward_lapsed(k)) return false;
    char orig[11];
    text_copy(orig, sizeof orig, sender && sender[0] ? sender : k.forward_orig, sizeof orig - 1);
    k = sendq_custody_consideration{};
    if (!ok) {
        log_orig("mail_cms_forward_failed", orig, crc16);
        return true;
    }
    if (!sendq_custody_key_taken(loop, orig, crc16, new_count, 0)) {
        log_kv kv[] = {log_kv_hex("crc16", crc16)};
        log_write_kv(LOG_WARN, LOG_CAT_MAIL, "mail_cms_forward_taken_tx_failed", kv, std::size(kv));
        return true;
    }
    log_kv kv[] = {log_kv_str("orig", orig), log_kv_hex("crc16", crc16), log_kv_i32("new", new_count)};
    log_write_kv(LOG_INFO, LOG_CAT_MAIL, "mail_cms_forward_taken", kv, std::size(kv));
    return true;
}
sendq_custody_draw sendq_custody_rank(uint16_t crc16, uint32_t own_hash, int gateways, uint8_t streak,
                                      int prior) {
    sendq_custody_draw d{};
    if (gateways <= 3) {
        d.wait_ms = 3000 + 500 * (slot_draw_mix(crc16 ^ k_custody_tag ^ own_hash) % 3);
        return d;
    }
    // Among many gateways only the first six places answer; repeated unanswered requests narrow
    // the range so that someone answers at last.
    const uint32_t f = uint32_t(gateways) + 1;
    d.range = std::min<uint32_t>(f, 6);
    if (streak < 31) d.range = std::max(d.range, f >> streak);
    const uint32_t h = slot_draw_mix(crc16 ^ (uint32_t(prior) << 16) ^ k_custody_tag ^ own_hash);
    const uint32_t p = h % d.range;
    static constexpr int32_t k_early[] = {0, 1, 3};
    d.place = int32_t(p) + 1;
    d.rank = p <= 5 ? k_early[p / 2] : -1;
    if (d.rank >= 0) d.wait_ms = 3000 + 2000 * uint64_t(d.rank) + ((h >> 8) % 400);
    return d;
}

bool sendq_mail_cms_ready(event_loop *loop) {
    return loop &&
           (mailgw_deposit_ready(event_loop_get_mail(loop)) || el_mailserver_cluster_gateway_ready(loop));
}

void sendq_mail_request_heard(event_loop *loop, const char *orig, const char *dest, uint16_t crc16,
                              int32_t lane, int gateways) {
    sendq_custody *c = custody_of(loop);
    station_manager *sm = loop ? event_loop_get_station_manager(loop) : nullptr;
    if (!c || !sm || !sendq_mail_cms_ready(loop)) return;
    const uint64_t now = platform_time_ms();
    if (el_taken_entry seen{};
        taken_for(loop, orig, crc16, &seen) && seen.last_ms + SENDQ_TAKEN_REANSWER_AFTER_MS > now)
        return;
    if (c->cms.active) return;
    const char *from = orig && orig[0] ? orig : nullptr;
    if (station_manager_mail_for_custody_by_crc16(sm, crc16, from, nullptr, 0, nullptr, 0, nullptr) <= 0 &&
        (!from ||
         station_manager_mail_for_custody_by_crc16(sm, crc16, nullptr, nullptr, 0, nullptr, 0, nullptr) <= 0))
        return;
    uint8_t streak = 0;
    const int prior = note_request(loop, *c, orig, crc16, now, &streak);
    const uint32_t own = slot_draw_hash(rx_own_callsign(loop), event_loop_member_salt(loop));
    const sendq_custody_draw d = sendq_custody_rank(crc16, own, gateways, streak, prior);
    if (d.range) {
        log_kv draw[] = {log_kv_str("kind", "place"),
                         log_kv_hex("hash", own),
                         log_kv_hex("tag", k_custody_tag),
                         log_kv_hex("entropy", streak),
                         log_kv_u32("unit_ms", 0),
                         log_kv_u32("jitter_ms", 0),
                         log_kv_u32("slots", uint32_t(gateways)),
                         log_kv_i32("mode", 0),
                         log_kv_u32("result", uint32_t(d.place)),
                         log_kv_u64("now_ms", now)};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "slot_draw", draw, std::size(draw));
        log_kv kv[] = {log_kv_str("dest", dest ? dest : ""), log_kv_hex("crc16", crc16),
                       log_kv_i32("gateways", gateways),     log_kv_u32("repeats", streak),
                       log_kv_u32("range", d.range),         log_kv_i32("place", d.place),
                       log_kv_i32("slot", d.rank),           log_kv_bool("silent", d.rank < 0)};
        log_write_kv(LOG_INFO, LOG_CAT_MAIL, "mail_cms_custody_rank", kv, std::size(kv));
    }
    if (d.rank < 0) {
        // Too far down the rank to answer: leave the mail at the server quietly instead.
        if (!mailgw_deposit_ready(event_loop_get_mail(loop))) return;
        std::vector<uint8_t> blob;
        payload_mail_record m{};
        char sender[16] = "";
        if (load_stored(loop, crc16, orig, blob, m, sender, sizeof sender))
            sendq_mail_custody_start_as(loop, &m, sender, blob.data(), blob.size(), crc16,
                                        uint32_t(now % k_jitter_ms), true, false, nullptr);
        return;
    }
    const int32_t place = d.place;
    const uint64_t wait = d.wait_ms;
    sendq_custody_consideration &k = c->cms;
    k = sendq_custody_consideration{};
    k.active = true;
    k.crc16 = crc16;
    text_copy(k.orig, sizeof k.orig, orig ? orig : "", sizeof k.orig - 1);
    text_copy(k.dest, sizeof k.dest, dest ? dest : "", sizeof k.dest - 1);
    k.place = place;
    k.value = lane;
    k.since_ms = now;
    k.since_wall_s = platform_wall_ms() / 1000;
    k.due_ms = now + wait;
    log_kv kv[] = {log_kv_str("dest", k.dest), log_kv_hex("crc16", crc16), log_kv_i32("place", place),
                   log_kv_u64("wait_ms", wait)};
    log_write_kv(LOG_INFO, LOG_CAT_MAIL, "mail_cms_custody_armed", kv, std::size(kv));
}

bool sendq_mail_custody_armed_for(event_loop *loop, const char *orig, uint16_t crc16) {
    const sendq_custody *c = custody_of(loop);
    return c && c->cms.active && !c->cms.selected && !c->cms.forward_armed && c->cms.crc16 == crc16 &&
           same_text(c->cms.orig, orig);
}

void sendq_mail_abort_heard(event_loop *loop, const char *orig, uint16_t crc16) {
    sendq_custody *c = custody_of(loop);
    if (!c || !c->cms.active || c->cms.forward_armed || c->cms.crc16 != crc16 ||
        !same_text(c->cms.orig, orig))
        return;
    c->cms = sendq_custody_consideration{};
    log_ceded("mail_cms_custody_ceded", crc16, "sender_aborted");
}

void sendq_mail_select_heard(event_loop *loop, uint16_t crc16) {
    sendq_custody *c = custody_of(loop);
    if (!c || !c->cms.active || c->cms.crc16 != crc16) return;
    c->cms.selected = true;
    log_ceded("mail_cms_custody_ceded", crc16, "selected_relay");
}

void sendq_mail_request_answered(event_loop *loop, uint16_t crc16) {
    sendq_custody *c = custody_of(loop);
    if (!c) return;
    for (sendq_request_answer &e : c->requests)
        if (e.last_ms && e.crc16 == crc16) e.answered = 1;
}

bool sendq_taken_answer_hold(event_loop *loop, const uint8_t orig[6], uint16_t crc16, uint8_t status,
                             int32_t place, uint64_t since_ms, int32_t lane_hint, uint64_t now) {
    sendq_custody *c = custody_of(loop);
    if (!c || c->hold.used) return false;
    const uint64_t ms = even_redraw(loop, crc16, k_custody_tag, now) + k_redraw_add_ms;
    c->hold = sendq_taken_hold{.used = true,
                               .orig = {},
                               .crc16 = crc16,
                               .status = status,
                               .place = place,
                               .since_ms = since_ms,
                               .due_ms = now + ms,
                               .lane_hint = lane_hint};
    std::memcpy(c->hold.orig, orig, 6);
    log_kv kv[] = {log_kv_hex("crc16", crc16), log_kv_u64("ms", ms)};
    log_write_kv(LOG_INFO, LOG_CAT_MAIL, "mail_cms_answer_wait", kv, std::size(kv));
    return true;
}

void sendq_mail_custody_tick(event_loop *loop, uint64_t now) {
    sendq_custody *c = custody_of(loop);
    if (!c) return;
    consideration_sweep(loop, *c, now);
    held_answer_sweep(loop, *c, now);
    reanswer_sweep(loop, *c, now);
}
