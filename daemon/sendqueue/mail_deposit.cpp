/*
 * Moves mail-server work off the caller's thread. Each public function checks its inputs, packs
 * its own copies of strings and bytes into a heap job, and posts it; a true result means the job
 * was queued, not that the server accepted anything. The matching run function later makes the
 * blocking call, notes whether the server was reached, and records the outcome in the outbox or
 * the log. The ring of failed first deposits is shared by both sides: a job writes it and
 * sendq_cms_first_failed reads it, hence its atomics.
 */
#include "daemon/sendqueue/mail_deposit.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <strings.h>
#include <vector>

#include <mbedtls/platform_util.h>

#include "common/arena.h"
#include "common/log.h"
#include "common/text.h"
#include "daemon/frames/callsign.h"
#include "common/payloads/crypto_keyring.h"
#include "daemon/frames/msg_integrity.h"
#include "daemon/inet/inet_worker.h"
#include "daemon/inet/mail_gateway.h"
#include "daemon/inet/msc_client.h"
#include "daemon/loop/event_loop.h"
#include "daemon/air/client_send_queue.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/air/send_submit.h"
#include "daemon/sendqueue/sendq.h"
#include "daemon/stationdb/mail_store.h"
#include "daemon/stationdb/outbox.h"
#include "daemon/stationdb/outbox_handoff.h"

namespace {

constexpr int32_t k_copy_at_server = 2;
constexpr int32_t k_copy_closing = 3;

void mlog(int level, const char *event, std::initializer_list<log_kv> kv) {
    log_write_kv(level, LOG_CAT_MAIL, event, kv.begin(), kv.size());
}

// Needs both a gateway that reports online and a worker to run the job. A null loop gives false,
// so callers that test this first may use the loop afterwards.
bool online(event_loop *loop) {
    return loop && mailgw_online(event_loop_get_mail(loop)) && mailgw_worker(event_loop_get_mail(loop));
}

sendq_deposits *deposits_of(event_loop *loop) {
    sendq *sq = loop ? event_loop_send_side(loop) : nullptr;
    return sq ? &sq->mail.deposits : nullptr;
}

// What every job starts with: the loop and a copy of the configuration (wiped when freed).
struct job_head {
    event_loop *loop;
    msc_config config;
};

// Used as the worker's free callback, which is why it takes void*. Job must carry a job_head named
// head. The configuration is wiped before the delete, while the memory still belongs to the job.
template <class Job>
void job_free(void *data) {
    auto *j = static_cast<Job *>(data);
    mbedtls_platform_zeroize(&j->head.config, sizeof j->head.config);
    delete j;
}

// Takes ownership of j whatever the result: the worker frees it after a successful post, and a
// refused job is freed here. Callers must not touch j afterwards. The configuration is copied now,
// so a later change does not reach a job already queued.
template <class Job>
bool post(event_loop *loop, Job *j, void (*run)(void *)) {
    j->head = job_head{loop, mailgw_config(event_loop_get_mail(loop))};
    if (inet_worker_post(mailgw_worker(event_loop_get_mail(loop)), run, job_free<Job>, j)) return true;
    job_free<Job>(j);
    return false;
}

// ---- In-net copy ---------------------------------------------------------------------------------

struct copy_job {
    job_head head;
    char own[11];
    int64_t tx_id;
    uint16_t crc16;
    std::vector<uint8_t> blob;
};

void copy_job_run(void *data) {
    auto *j = static_cast<copy_job *>(data);
    event_loop *loop = j->head.loop;
    int fresh = 0;
    const bool ok = msc_deposit(&j->head.config, j->own, j->blob.data(), j->blob.size(), j->crc16, &fresh);
    mailgw_note_contact(event_loop_get_mail(loop), ok);
    // A failed deposit leaves the copy state as it was: the mail still airs.
    if (ok && event_loop_get_station_manager(loop))
        station_manager_outbox_set_cms_copy(event_loop_get_station_manager(loop), j->tx_id, k_copy_at_server);
    mlog(ok ? LOG_INFO : LOG_WARN, ok ? "mail_in_net_copy_deposited" : "mail_in_net_copy_failed",
         {log_kv_i64("tx_id", j->tx_id), log_kv_hex("crc16", j->crc16), log_kv_i32("new", fresh)});
}

// ---- Close of a copy ----------------------------------------------------------------------------

struct close_job {
    job_head head;
    char orig[11];
    char to[11];
    int64_t tx_id;
    uint16_t crc16;
    uint16_t alt_crc16;  // 0: none
    char why[24];
};

bool same_call(const char *a, const char *b) { return a && b && a[0] && strcasecmp(a, b) == 0; }

// The server closes a mail by its row id, which the caller does not know. The job therefore lists
// the mailbox of to, finds the row by CRC and sender, and reports that id as delivered.
void close_job_run(void *data) {
    auto *j = static_cast<close_job *>(data);
    event_loop *loop = j->head.loop;
    msc_check_result r;
    const bool listed = msc_check(&j->head.config, j->to, &r);
    mailgw_note_contact(event_loop_get_mail(loop), listed);
    bool found = false, closed = false;
    // listed is tested before r.count, so the result is read only after a successful check.
    for (int i = 0; listed && i < r.count; i++) {
        const msc_mail_row &row = r.rows[i];
        // The nonzero test keeps an absent alternative from matching a row whose own CRC is 0.
        const bool crc = row.crc16 == j->crc16 || (j->alt_crc16 != 0 && row.crc16 == j->alt_crc16);
        if (!crc || !same_call(row.sender, j->orig)) continue;
        // The first matching row ends the search, even when its id is not positive; such a row is
        // logged as not found and nothing is closed.
        found = row.id > 0;
        if (found) {
            closed = msc_delivered(&j->head.config, j->to, row.id);
            mailgw_note_contact(event_loop_get_mail(loop), closed);
        }
        break;
    }
    mlog(LOG_INFO, "mail_in_net_copy_closed",
         {log_kv_i64("tx_id", j->tx_id), log_kv_str("to", j->to), log_kv_str("orig", j->orig),
          log_kv_hex("crc16", j->crc16), log_kv_bool("listed", listed), log_kv_bool("found", found),
          log_kv_bool("closed", closed), log_kv_str("why", j->why)});
}

// Asks only for a worker, not for the online state. The overheard path and the sweep test online
// themselves before they come here.
bool close_post(event_loop *loop, const char *to, const char *orig, int64_t tx_id, uint16_t crc16,
                uint16_t alt_crc16, const char *why) {
    if (!loop || !mailgw_worker(event_loop_get_mail(loop)) || !to || !to[0] || !orig || !orig[0])
        return false;
    auto *j = new (std::nothrow) close_job{};
    if (!j) return false;
    // The limit of 10 characters leaves room for the terminator in the 11-byte fields.
    text_copy(j->to, sizeof j->to, to, 10);
    text_copy(j->orig, sizeof j->orig, orig, 10);
    j->tx_id = tx_id;
    j->crc16 = crc16;
    j->alt_crc16 = alt_crc16;
    text_copy(j->why, sizeof j->why, why && why[0] ? why : "in_net_copy");
    return post(loop, j, close_job_run);
}

// ---- Own mail ----------------------------------------------------------------------------------

struct own_job {
    job_head head;
    char own[11];
    int64_t tx_id;
    uint16_t crc16;
    bool first;
    char dst[11];
    int32_t cap_rate;
    int32_t kind;
    std::vector<uint8_t> blob;
};

// Keeps the last eight ids in a ring: the ninth failure gets index 8, and 8 % 8 overwrites slot 0.
// The counter may wrap, since 2^32 is a multiple of 8 and the slot order carries on unbroken.
// own_job_run calls this before it queues the mail again, so a check made during that send already
// sees the failed try.
void first_failed_note(event_loop *loop, int64_t tx_id) {
    sendq_deposits *d = deposits_of(loop);
    if (!d) return;
    const uint32_t at = d->first_failed_next.fetch_add(1);
    d->first_failed[at % SENDQ_FIRST_FAILED].store(tx_id);
}

// Three outcomes: deposited, failed for good (not a first try), or put back on the air after a
// failed first try. dst, cap_rate and kind serve only that last case.
void own_job_run(void *data) {
    auto *j = static_cast<own_job *>(data);
    event_loop *loop = j->head.loop;
    station_manager *sm = event_loop_get_station_manager(loop);
    int fresh = 0;
    const bool ok = msc_deposit(&j->head.config, j->own, j->blob.data(), j->blob.size(), j->crc16, &fresh);
    mailgw_note_contact(event_loop_get_mail(loop), ok);
    const auto kv = {log_kv_i64("tx_id", j->tx_id), log_kv_hex("crc16", j->crc16), log_kv_i32("new", fresh)};
    if (ok) {
        static const char k_text[] = "cms fallback: deposited for pickup";
        if (sm) station_manager_outbox_set_state(sm, j->tx_id, OUTBOX_DEPOSITED, k_text);
        event_loop_publish_tx_status(loop, uint64_t(j->tx_id), "deposited", k_text);
        log_write_kv(LOG_INFO, LOG_CAT_MAIL, "mail_cms_fallback_deposited", kv.begin(), kv.size());
        return;
    }
    if (!j->first) {
        if (sm) station_manager_outbox_set_state(sm, j->tx_id, OUTBOX_FAILED, "cms fallback deposit failed");
        log_write_kv(LOG_WARN, LOG_CAT_MAIL, "mail_cms_fallback_failed", kv.begin(), kv.size());
        return;
    }
    // The first try failed: the mail goes on the air after all, and is not offered to the
    // server first again.
    first_failed_note(loop, j->tx_id);
    log_write_kv(LOG_WARN, LOG_CAT_MAIL, "mail_cms_fallback_failed", kv.begin(), kv.size());
    static const char k_airing[] = "mailserver deposit failed - sending over the air";
    // Pending is written before the submission, so a refused submission can overwrite it with
    // failed; the other way round the row would be left pending with nothing queued.
    if (sm) station_manager_outbox_set_state(sm, j->tx_id, OUTBOX_PENDING, k_airing);
    if (air_submit_outbox_pending(loop, j->tx_id, j->dst, j->cap_rate, j->blob.data(), j->blob.size(),
                                         uint32_t(j->kind)) != 0) {
        if (sm)
            station_manager_outbox_set_state(sm, j->tx_id, OUTBOX_FAILED,
                                             "mailserver deposit failed and the re-send could not be queued");
        return;
    }
    // An empty destination gets a readable name in the log only; the submission above was given
    // the empty string.
    mlog(LOG_INFO, "mail_cms_first_failed_airing",
         {log_kv_i64("tx_id", j->tx_id), log_kv_str("to", j->dst[0] ? j->dst : "0CQCQCQ")});
    event_loop_publish_tx_status(loop, uint64_t(j->tx_id), "pending", k_airing);
}

// ---- Mirror move --------------------------------------------------------------------------------

struct move_job {
    job_head head;
    char hash[65];
    char folder[36];
};

// The outcome goes to the log alone, because the poster has long since returned.
void move_job_run(void *data) {
    auto *j = static_cast<move_job *>(data);
    const bool ok = msc_mail_move(&j->head.config, j->hash, j->folder);
    mailgw_note_contact(event_loop_get_mail(j->head.loop), ok);
    mlog(ok ? LOG_INFO : LOG_DEBUG, "mail_move_mirrored",
         {log_kv_str("folder", j->folder), log_kv_bool("ok", ok)});
}

}  // namespace

// crc_out is written only on success, so callers must test the result before using it. It must not
// be null.
bool sendq_deposit_crc(const char *sender, const uint8_t *blob, size_t len, uint16_t *crc_out) {
    uint8_t own[6];
    if (!sender || !callsign_compress(sender, own)) return false;
    *crc_out = msg_integrity_crc(own, nullptr, blob, len);
    return true;
}

bool sendq_in_net_copy_deposit(event_loop *loop, int64_t tx_id, const uint8_t *blob, size_t len) {
    uint16_t crc = 0;
    // The order matters: online rejects a null loop before event_loop_callsign is called with it.
    if (!blob || !len || !online(loop) || !sendq_deposit_crc(event_loop_callsign(loop), blob, len, &crc))
        return false;
    auto *j = new (std::nothrow) copy_job{};
    if (!j) return false;
    text_copy(j->own, sizeof j->own, event_loop_callsign(loop), 10);
    j->tx_id = tx_id;
    j->crc16 = crc;
    j->blob.assign(blob, blob + len);
    // After post the job may already have run and been freed, so the log line below uses the local
    // values, not j.
    if (!post(loop, j, copy_job_run)) return false;
    mlog(LOG_INFO, "mail_in_net_copy_scheduled", {log_kv_i64("tx_id", tx_id), log_kv_hex("crc16", crc)});
    return true;
}

bool sendq_mailbox_copy_close(event_loop *loop, const char *to, const char *orig, uint16_t crc16,
                              uint16_t alt_crc16, const char *why) {
    return close_post(loop, to, orig, 0, crc16, alt_crc16, why);
}

bool sendq_mail_overheard_delivery(event_loop *loop, const char *sender, const char *addressee,
                                   uint16_t crc16, uint16_t extra) {
    const bool on = online(loop);
    // With a callsign missing nothing is closed, yet the online answer is returned, so true does
    // not prove that a close was posted.
    if (!on || !sender || !sender[0] || !addressee || !addressee[0]) return on;
    return sendq_mailbox_copy_close(loop, addressee, sender, crc16, extra, "overheard_delivery");
}

void sendq_in_net_copy_sweep(sendq *sq, uint64_t now) {
    event_loop *loop = sq ? sq->loop : nullptr;
    station_manager *sm = loop ? event_loop_get_station_manager(loop) : nullptr;
    sendq_deposits &d = sq->mail.deposits;
    if (!sm || now < d.copy_sweep_due_ms) return;
    // Set before the online test, so a pass made offline also uses up the interval. A sweep at
    // 20000 sets the next one to 25000.
    d.copy_sweep_due_ms = now + SENDQ_COPY_SWEEP_MS;
    if (!online(loop)) return;
    int64_t id = 0;
    char dst[16] = "";
    if (!station_manager_outbox_next_cms_copy_close(sm, &id, dst)) return;
    // Marked first, so a row that cannot be read is not taken again.
    station_manager_outbox_set_cms_copy(sm, id, k_copy_closing);
    arena *a = arena_create(4096);
    outbox_item item{};
    uint16_t crc = 0;
    // The item's strings and body lie in the arena. close_post copies what it needs into the job,
    // so the arena can be destroyed right after.
    if (a && station_manager_outbox_get(sm, id, a, &item) == 1 && item.body && item.body_len > 0 &&
        sendq_deposit_crc(event_loop_callsign(loop), item.body, size_t(item.body_len), &crc))
        close_post(loop, item.dst ? item.dst : dst, event_loop_callsign(loop), id, crc, 0, "in_net_copy");
    arena_destroy(a);
}

bool sendq_own_mail_deposit(event_loop *loop, int64_t tx_id, const uint8_t *blob, size_t len,
                            const char *addressee, int32_t cap_rate, int32_t kind, bool first) {
    uint16_t crc = 0;
    if (!blob || !len || !online(loop) || !sendq_deposit_crc(event_loop_callsign(loop), blob, len, &crc))
        return false;
    auto *j = new (std::nothrow) own_job{};
    if (!j) return false;
    text_copy(j->own, sizeof j->own, event_loop_callsign(loop), 10);
    j->tx_id = tx_id;
    j->crc16 = crc;
    j->first = first;
    // The addressee may be null or empty; the deposit itself does not use it, only a later
    // submission to the air.
    text_copy(j->dst, sizeof j->dst, addressee ? addressee : "", 10);
    j->cap_rate = cap_rate;
    j->kind = kind;
    j->blob.assign(blob, blob + len);
    if (!post(loop, j, own_job_run)) return false;
    mlog(LOG_INFO, "mail_cms_fallback_scheduled", {log_kv_i64("tx_id", tx_id), log_kv_hex("crc16", crc)});
    return true;
}

// Scans the whole ring. An id pushed out by eight later failures is no longer reported.
bool sendq_cms_first_failed(event_loop *loop, int64_t tx_id) {
    const sendq_deposits *d = deposits_of(loop);
    if (!d || tx_id <= 0) return false;
    for (const std::atomic<int64_t> &id : d->first_failed)
        if (id.load() == tx_id) return true;
    return false;
}

bool sendq_mirror_move(event_loop *loop, int64_t mail_id, const char *folder) {
    // Needs a configured gateway and a worker, not the online state, so the job can be queued
    // while the server is out of reach and then simply log a failure.
    if (!loop || !folder || !folder[0] || !mailgw_configured(event_loop_get_mail(loop)) ||
        !mailgw_worker(event_loop_get_mail(loop)) || !event_loop_get_station_manager(loop))
        return false;
    size_t size = 0;
    uint8_t *payload =
        station_manager_mail_payload_copy(event_loop_get_station_manager(loop), mail_id, &size);
    if (!payload) return false;
    uint8_t digest[32];
    const bool hashed = crypto_sha256(payload, size, digest) == 0;
    // Freed before the hash result is tested, so neither return leaks the payload.
    std::free(payload);
    if (!hashed) return false;
    auto *j = new (std::nothrow) move_job{};
    if (!j) return false;
    static const char k_hex[] = "0123456789abcdef";
    // Writes the high half of each byte first: 0x3A becomes "3a". The 64 digits leave hash[64] at
    // the zero set by the job's value initialisation, which ends the string.
    for (int i = 0; i < 32; i++) {
        j->hash[2 * i] = k_hex[digest[i] >> 4];
        j->hash[2 * i + 1] = k_hex[digest[i] & 15];
    }
    text_copy(j->folder, sizeof j->folder, folder, 35);
    return post(loop, j, move_job_run);
}
