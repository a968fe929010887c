#include "daemon/sendqueue/mail_custody.h"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <vector>

#include "common/log.h"
#include "common/platform.h"
#include "common/text.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/payload_mail.h"
#include "daemon/frames/relay_frame.h"
#include "daemon/inet/inet_worker.h"
#include "daemon/inet/mail_gateway.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/event_loop_state.h"
#include "daemon/loop/loop_cluster.h"
#include "daemon/loop/mail_taken.h"
#include "daemon/loop/slot_draw.h"
#include "daemon/rxsessions/mail_slots.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "daemon/sendqueue/mail_announce.h"
#include "daemon/sendqueue/sendq.h"
#include "daemon/stationdb/cluster_members.h"

namespace {

constexpr uint32_t k_jitter_ms = 4000;
constexpr uint32_t k_reanswer_tag = 0x6D746B6E;
constexpr uint64_t k_reanswer_guard_ms = 400;
constexpr int64_t k_forward_gateway_seen_ms = 30000;  // a gateway member heard from this lately

struct custody_job {
    event_loop *loop;
    char orig[11];
    uint16_t crc16;
    bool silent;
    std::vector<uint8_t> blob;
};

// The mail's sender packed (false for a sender that does not pack: the CRC-16 alone names it).
bool pack_orig(const char *orig, uint8_t out[6]) {
    return orig && orig[0] && (callsign_compress(orig, out) || callsign_compress_token(orig, out));
}

// Why the station keys no notice now ("" when it may).
const char *notice_hold(event_loop *loop) {
    if (event_loop_listen_only(loop)) return "listen_only";
    if (loop->audio_gone.load()) return "no_audio";
    if (loop->tx_inhibit_phase.load() != 0) return "inhibit";
    return "";
}

void log_orig(const char *event, const char *orig, uint16_t crc16) {
    log_kv kv[] = {log_kv_str("orig", orig), log_kv_hex("crc16", crc16)};
    log_write_kv(LOG_INFO, LOG_CAT_MAIL, event, kv, std::size(kv));
}

void custody_job_run(void *data) {
    auto *j = static_cast<custody_job *>(data);
    event_loop *loop = j->loop;
    uint8_t orig[6];
    const bool packs = pack_orig(j->orig, orig);
    if (el_taken_find(loop, packs ? orig : nullptr, j->crc16, nullptr)) {
        log_kv kv[] = {log_kv_hex("crc16", j->crc16), log_kv_str("to", "rival_taken")};
        log_write_kv(LOG_INFO, LOG_CAT_MAIL, "mail_custody_ceded", kv, std::size(kv));
        return;
    }
    int fresh = 0, boxes = 0;
    if (!mailgw_deposit(loop->mail, j->orig, j->blob.data(), j->blob.size(), j->crc16, &fresh, &boxes)) {
        log_kv kv[] = {log_kv_str("orig", j->orig), log_kv_str("claim", j->orig), log_kv_hex("crc16", j->crc16),
                       log_kv_bool("silent", j->silent)};
        log_write_kv(LOG_WARN, LOG_CAT_MAIL, "mail_custody_deposit_failed", kv, std::size(kv));
        return;
    }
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
    if (boxes >= 1 && fresh == 0) {
        // The server had it in every mailbox already: whoever deposited it says so.
        el_taken_note(loop, packs ? orig : nullptr, j->crc16, platform_time_ms());
        log_kv kv[] = {log_kv_str("why", "already_there"), log_kv_str("orig", j->orig), log_kv_hex("crc16", j->crc16)};
        log_write_kv(LOG_INFO, LOG_CAT_MAIL, "mail_custody_notice_withheld", kv, std::size(kv));
        return;
    }
    if (!sendq_custody_key_taken(loop, j->orig, j->crc16, fresh, 0)) {
        log_kv kv[] = {log_kv_hex("crc16", j->crc16)};
        log_write_kv(LOG_WARN, LOG_CAT_MAIL, "mail_custody_taken_tx_failed", kv, std::size(kv));
        return;
    }
    log_kv kv[] = {log_kv_str("orig", j->orig), log_kv_hex("crc16", j->crc16), log_kv_i32("new", fresh)};
    log_write_kv(LOG_INFO, LOG_CAT_MAIL, "mail_custody_taken", kv, std::size(kv));
}

void custody_job_free(void *data) { delete static_cast<custody_job *>(data); }

// A mail already taken is heard again: the TAKEN once more in a drawn slot, when the last one is
// 15 s old or more and no repeat for this mail is armed.
void reanswer(event_loop *loop, const char *orig, const uint8_t *packed, uint16_t crc16,
              const el_taken_entry &seen, uint64_t now) {
    sendq *sq = loop->send_side;
    if (!sq || notice_hold(loop)[0] || seen.last_ms + SENDQ_TAKEN_REANSWER_AFTER_MS > now) return;
    sendq_taken_reanswer *free_slot = nullptr;
    for (sendq_taken_reanswer &s : sq->mail.reanswers) {
        if (s.due_ms > now && s.crc16 == crc16) return;
        if (s.due_ms <= now && !free_slot) free_slot = &s;
    }
    if (!free_slot) return;
    const int repeat = el_taken_reanswered(loop, packed, crc16);
    if (repeat < 0) return;
    const uint32_t slots = rx_heard_draw_slots(loop, 8);
    const uint32_t d = el_slot_draw(loop, uint32_t(repeat) << 16, crc16 ^ k_reanswer_tag, 1800, 450, slots,
                                    SLOT_DRAW_FLOORED);
    const uint64_t wait = d + k_reanswer_guard_ms;
    const uint64_t base = el_reply_slots_running(loop, now) ? el_reply_slots_release_ms(loop, now) : now;
    *free_slot = sendq_taken_reanswer{.crc16 = crc16, .due_ms = base + wait};
    log_kv kv[] = {log_kv_str("orig", orig), log_kv_hex("crc16", crc16), log_kv_u64("wait_ms", wait),
                   log_kv_i32("repeat", repeat)};
    log_write_kv(LOG_INFO, LOG_CAT_MAIL, "mail_taken_reanswer_slotted", kv, std::size(kv));
    mail_taken t{.type = MAIL_TYPE_TAKEN, .courier = {}, .mail_crc = crc16, .status = 0};
    std::memcpy(t.courier, seen.orig, 6);
    uint8_t frame[11] = {};
    if (pack_mail_taken(&t, frame) != 0) return;
    sendq_mail_announce req{};
    text_copy(req.what, sizeof req.what, "taken", 5);
    std::memcpy(req.orig, seen.orig, 6);
    req.crc16 = crc16;
    req.air_ms = base + wait;
    if (sendq_mail_announce_submit(loop, frame, req)) log_orig("mail_taken_reanswered", orig, crc16);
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
    mail_taken t{.type = MAIL_TYPE_TAKEN, .courier = {}, .mail_crc = crc16, .status = status};
    std::memcpy(t.courier, orig, 6);
    uint8_t frame[11] = {};
    if (pack_mail_taken(&t, frame) != 0) return false;
    sendq_mail_announce req{};
    text_copy(req.what, sizeof req.what, "taken", 5);
    std::memcpy(req.orig, t.courier, 6);
    req.crc16 = crc16;
    req.status = t.status;
    return sendq_mail_announce_submit(loop, frame, req);
}

bool sendq_custody_key_taken(event_loop *loop, const char *orig, uint16_t crc16, int new_copies, uint64_t since_ms) {
    mail_taken t{.type = MAIL_TYPE_TAKEN, .courier = {}, .mail_crc = crc16, .status = uint8_t(new_copies <= 0 ? 1 : 0)};
    pack_orig(orig, t.courier);
    uint8_t frame[11] = {};
    if (pack_mail_taken(&t, frame) != 0) return false;
    sendq_mail_announce req{};
    text_copy(req.what, sizeof req.what, "taken", 5);
    std::memcpy(req.orig, t.courier, 6);
    req.crc16 = crc16;
    req.status = t.status;
    req.since_ms = since_ms;
    return sendq_mail_announce_submit(loop, frame, req);
}

bool sendq_taken_say(event_loop *loop, const char *orig, uint16_t crc16, uint8_t status, uint64_t since_ms) {
    mail_taken t{.type = MAIL_TYPE_TAKEN, .courier = {}, .mail_crc = crc16, .status = status};
    if (!pack_orig(orig, t.courier)) return false;
    uint8_t frame[11] = {};
    if (pack_mail_taken(&t, frame) != 0) return false;
    sendq_mail_announce req{};
    text_copy(req.what, sizeof req.what, "taken", 5);
    std::memcpy(req.orig, t.courier, 6);
    req.crc16 = crc16;
    req.status = status;
    req.since_ms = since_ms;
    req.answer = since_ms ? 1 : 0;
    return sendq_mail_announce_submit(loop, frame, req);
}

void sendq_mail_custody_start(event_loop *loop, const payload_mail_record *mail, const char *sender,
                              const uint8_t *blob, size_t len, uint16_t crc16, bool silent) {
    if (!loop || !mail || !sender || !sender[0] || !blob || len == 0 || !mailgw_deposit_ready(loop->mail)) return;
    const uint64_t now = platform_time_ms();
    uint8_t packed[6];
    const bool packs = pack_orig(sender, packed);
    if (el_taken_entry seen{}; el_taken_find(loop, packs ? packed : nullptr, crc16, &seen)) {
        if (!silent) reanswer(loop, sender, packs ? packed : nullptr, crc16, seen, now);
        return;
    }
    uint8_t own[6];
    if (!callsign_compress(loop->callsign, own)) return;
    // Mail for this station is its own to read, and a mail without addressees has nowhere to go.
    if (sendq_mail_addressed_to(mail, own)) return;
    if (mail->to_count == 0 && mail->cc_count == 0 && mail->ext_count == 0) return;
    auto *j = new (std::nothrow) custody_job{.loop = loop, .orig = {}, .crc16 = crc16, .silent = silent, .blob = {}};
    if (!j) return;
    text_copy(j->orig, sizeof j->orig, sender, sizeof j->orig - 1);
    j->blob.assign(blob, blob + len);
    const uint32_t jitter = uint32_t(now % k_jitter_ms);
    if (!inet_worker_post_delayed_onair(mailgw_worker(loop->mail), jitter, custody_job_run, custody_job_free, j)) {
        delete j;
        return;
    }
    log_kv kv[] = {log_kv_str("orig", sender), log_kv_hex("crc16", crc16), log_kv_u32("jitter_ms", jitter),
                   log_kv_bool("silent", silent)};
    log_write_kv(LOG_INFO, LOG_CAT_MAIL, "mail_custody_scheduled", kv, std::size(kv));
}

void sendq_mail_custody_consider(event_loop *loop, const payload_mail_record *mail, const char *sender,
                                 const char *, const uint8_t *body, size_t len, uint16_t crc) {
    sendq_mail_custody_start(loop, mail, sender, body, len, crc, false);
}

void sendq_mail_carry_deposit(event_loop *loop, const payload_mail_record *mail, const char *sender,
                              const uint8_t *body, size_t len, uint16_t crc16) {
    if (!loop || !mail || !sender || !body || len == 0) return;
    if (mailgw_deposit_ready(loop->mail)) {
        sendq_mail_custody_start(loop, mail, sender, body, len, crc16, false);
        return;
    }
    sendq *sq = loop->send_side;
    station_manager *sm = loop->station_manager_h;
    char self[17], member[17] = "";
    if (!sq || !sm || !el_cluster_member_id(loop, self) ||
        !station_manager_cluster_best_gateway(sm, k_forward_gateway_seen_ms, self, member) || !member[0]) {
        log_kv kv[] = {log_kv_str("orig", sender), log_kv_hex("crc16", crc16)};
        log_write_kv(LOG_WARN, LOG_CAT_MAIL, "mail_carry_no_gateway", kv, std::size(kv));
        return;
    }
    const uint64_t now = platform_time_ms();
    sendq_carry_forward &f = sq->mail.forward;
    if (f.armed && now < f.deadline_ms) {
        log_kv kv[] = {log_kv_str("orig", sender), log_kv_hex("crc16", crc16)};
        log_write_kv(LOG_WARN, LOG_CAT_MAIL, "mail_carry_forward_busy", kv, std::size(kv));
        return;
    }
    if (!el_cluster_dep_send(loop, member, sender, crc16, body, len)) return;
    f = sendq_carry_forward{
        .armed = 1, .crc16 = crc16, .orig = {}, .deadline_ms = now + SENDQ_CARRY_FORWARD_MS};
    text_copy(f.orig, sizeof f.orig, sender, sizeof f.orig - 1);
    log_kv kv[] = {log_kv_str("member", member), log_kv_str("orig", sender), log_kv_hex("crc16", crc16),
                   log_kv_str("why", "carry")};
    log_write_kv(LOG_INFO, LOG_CAT_MAIL, "mail_cms_forward_armed", kv, std::size(kv));
}

bool sendq_mail_dep_result_apply(event_loop *loop, const char *sender, uint16_t crc16, bool ok,
                                 int new_count) {
    sendq *sq = loop ? loop->send_side : nullptr;
    if (!sq) return false;
    sendq_carry_forward &f = sq->mail.forward;
    // A forward whose member never answered within the minute has lapsed: the station went on.
    if (!f.armed || f.crc16 != crc16 || platform_time_ms() >= f.deadline_ms) return false;
    char orig[11];
    text_copy(orig, sizeof orig, sender && sender[0] ? sender : f.orig, sizeof orig - 1);
    f = sendq_carry_forward{};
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
