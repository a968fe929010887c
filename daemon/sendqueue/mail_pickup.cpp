/*
 * Runs mailbox pickup over the air from both ends: answering and delivering as a gateway, and
 * asking for the station's own mail. Heard frames enter through the route function; answers wait
 * out a drawn delay until the tick finds the channel free and posts a worker job. That job reads
 * the mailbox and queues a mail under a tag, and the acknowledgement of that tag reports it
 * delivered and starts the next one. The pickup lock guards what jobs and other threads share: the
 * answered ring, the delivery slots and the query state. Answer, volunteer and get state is used
 * here without it.
 */
#include "daemon/sendqueue/mail_pickup.h"
#include "daemon/air/channel_sense.h"
#include "daemon/nets/mail_held.h"
#include "daemon/sendqueue/mail_courier.h"
#include "daemon/sendqueue/pickup_sweep.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <strings.h>
#include <vector>

#include <mbedtls/platform_util.h>

#include "common/arena.h"
#include "common/base64.h"
#include "common/json.h"
#include "common/log.h"
#include "common/platform.h"
#include "common/text.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/msg_integrity.h"
#include "daemon/frames/payload_kind.h"
#include "common/payloads/payload_mailctl.h"
#include "daemon/frames/relay_frame.h"
#include "daemon/inet/inet_worker.h"
#include "daemon/inet/mail_gateway.h"
#include "daemon/inet/msc_client.h"
#include "daemon/rules/announce_route.h"
#include "daemon/air/chain_listen.h"
#include "daemon/loop/event_loop.h"
#include "daemon/air/client_send_queue.h"
#include "daemon/air/send_submit.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/air/recent_deliveries.h"
#include "daemon/air/reply_holds.h"
#include "daemon/loop/loop_cluster.h"
#include "daemon/nets/net_report.h"
#include "daemon/air/slot_draw.h"
#include "daemon/sendqueue/sendq_relay_hold.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "daemon/sendqueue/mail_announce.h"
#include "daemon/sendqueue/mail_control.h"
#include "daemon/sendqueue/mail_held_asks.h"
#include "daemon/sendqueue/send_queue.h"
#include "daemon/sendqueue/sendq.h"
#include "daemon/stationdb/mail_store.h"
#include "daemon/stationdb/outbox.h"
#include "daemon/stationdb/cluster_members.h"
#include "daemon/stationdb/outbox_handoff.h"
#include "daemon/stationdb/relay_pending.h"
#include "daemon/stationdb/stations.h"
#include "daemon/rules/frame_chain.h"
#include "daemon/rules/mac_input.h"
#include "daemon/nets/nets.h"

namespace {

constexpr uint32_t k_fnv_offset = 0x811C9DC5u;
constexpr uint32_t k_fnv_prime = 16777619u;
constexpr uint32_t k_avail_tag = 0x6D61766C;  // "mavl"
// answered_lately compares with <=, so 14999 means less than 15 seconds. The check in qry_job_run
// gets the same bound by passing k_cede_ms - 1.
constexpr uint64_t k_answered_ms = 14999;
constexpr uint64_t k_cede_ms = 15000;
constexpr uint64_t k_qry_answer_ms = 30000;
constexpr uint64_t k_get_retry_ms = 12000;
constexpr int64_t k_avail_memory_ms = 600000;
constexpr uint64_t k_delivery_life_ms = 300000;
constexpr int64_t k_heard_window_s = 1800;
constexpr int64_t k_gateway_heard_s = 120;
constexpr uint32_t k_get_recycle_default_ms = 120000;
constexpr uint16_t k_units_max = 65535;

// The whole value must be a decimal number from 1 to 2147483647, otherwise the fallback holds:
// "5000" gives 5000, while "5s", "0", "-1" and an empty or unset variable give the fallback. end
// stays null when nothing was parsed, which the test also rejects.
uint32_t env_ms(const char *name, uint32_t fallback) {
    const char *v = std::getenv(name);
    char *end = nullptr;
    const long long n = v && v[0] ? std::strtoll(v, &end, 10) : 0;
    return (end && *end == '\0' && n >= 1 && n <= 2147483647) ? uint32_t(n) : fallback;
}

uint64_t get_recycle_ms() {
    // Read once, at the first call; a later change of the environment has no effect until a
    // restart.
    static const uint32_t ms = env_ms("ZEVRA_MAIL_GET_RECYCLE_MS", k_get_recycle_default_ms);
    return ms;
}

// 32-bit FNV-1a. Null and the empty string both give the offset basis. Upper and lower case hash
// differently, although same() treats them as equal.
uint32_t fnv1a(const char *s) {
    uint32_t h = k_fnv_offset;
    for (; s && *s; ++s) h = (h ^ uint8_t(*s)) * k_fnv_prime;
    return h;
}

// An empty or null callsign equals nothing, not even another empty one, so unused table entries
// cannot match.
bool same(const char *a, const char *b) { return a && b && a[0] && strcasecmp(a, b) == 0; }

void mlog(int level, const char *event, std::initializer_list<log_kv> kv) {
    log_write_kv(level, LOG_CAT_MAIL, event, kv.begin(), kv.size());
}

sendq_pickup *pickup_of(event_loop *loop) {
    sendq *sq = loop ? event_loop_send_side(loop) : nullptr;
    return sq ? &sq->mail.pickup : nullptr;
}

bool own(event_loop *loop, const char *callsign) { return same(event_loop_callsign(loop), callsign); }

// An own serving gateway (online, with the role of serving heard stations), or failing that a
// member of a cluster whose other live member is a ready gateway: the reads then go through it.
bool serving(event_loop *loop) {
    return mailgw_serve_ready(event_loop_get_mail(loop)) || el_mailserver_cluster_gateway_ready(loop);
}

bool cannot_transmit(event_loop *loop) {
    return event_loop_listen_only(loop) || event_loop_audio_gone(loop) ||
           event_loop_tx_inhibit_phase(loop) != 0;
}

// Counts over the last 30 minutes, by wall-clock seconds rather than the loop's millisecond clock.
// -1 means there is no station database; the slot calculations then fall back to their smallest
// count.
int heard_here(event_loop *loop) {
    station_manager *sm = event_loop_get_station_manager(loop);
    if (!sm) return -1;
    heard_filter f{};
    f.any_group = true;
    return station_manager_heard_here_count(sm, int64_t(platform_wall_ms() / 1000) - k_heard_window_s, &f);
}

// Tries the plain callsign first and the token form second, so an address that does not pack as a
// callsign can still get its six bytes.
bool pack_call(const char *call, uint8_t out[6]) {
    return call && call[0] && (callsign_compress(call, out) || callsign_compress_token(call, out));
}

// The CRC the delivery's relay-for names with the mail's author: the server's when it is the
// author's CRC of these bytes (to the target, or to everyone), else the one over the author, the
// target and the bytes, so that the target can check it and file the mail as the author's. A
// server that keeps no CRC (0) would otherwise make the mail the gateway's own.
uint16_t delivery_crc(const uint8_t orig[6], const char *target, const uint8_t *blob, size_t len,
                      uint16_t server_crc) {
    uint8_t to[6];
    // Without a packed target no CRC can be computed or compared, so the server's value is passed
    // on, even when it is 0.
    if (!pack_call(target, to)) return server_crc;
    const uint16_t direct = msg_integrity_crc(orig, msg_integrity_addressee(callsign_is_reserved(to), to), blob, len);
    if (server_crc != 0 && (server_crc == direct || server_crc == msg_integrity_crc(orig, nullptr, blob, len)))
        return server_crc;
    return direct;
}

// Once the ring is full the oldest entry is overwritten. One station may hold several entries, and
// a match on one is enough for answered_lately. The lock is needed because worker jobs read the
// ring while heard frames add to it.
void note_answered(sendq_pickup *p, const char *callsign, uint64_t now, bool own_answer) {
    std::lock_guard<std::recursive_mutex> hold(p->lock);
    sendq_avail_seen &e = p->answered[p->answered_next];
    text_copy(e.callsign, sizeof e.callsign, callsign, 10);
    e.at_ms = now ? now : 1;
    e.own = own_answer ? 1 : 0;
    p->answered_next = (p->answered_next + 1) % SENDQ_AVAIL_ANSWERED;
}

// Answered lately (within limit ms); others_only: only answers heard from another station.
bool answered_lately(sendq_pickup *p, const char *callsign, uint64_t now, uint64_t limit, bool others_only) {
    std::lock_guard<std::recursive_mutex> hold(p->lock);
    for (const sendq_avail_seen &e : p->answered)
        if (e.callsign[0] && same(e.callsign, callsign) && now - e.at_ms <= limit && !(others_only && e.own))
            return true;
    return false;
}

int volunteer_find(sendq_pickup *p, const char *callsign) {
    for (int i = 0; i < SENDQ_VOLUNTEERS; i++)
        if (p->volunteers[i].callsign[0] && same(p->volunteers[i].callsign, callsign)) return i;
    return -1;
}

// The logged wait follows from the entry's current told count, so callers update the entry before
// they log it.
void volunteer_wait_log(const sendq_volunteer &v, const char *why) {
    mlog(LOG_INFO, "mail_volunteer_wait",
         {log_kv_str("dest", v.callsign), log_kv_u32("told", v.told),
          log_kv_u64("wait_ms", sendq_volunteer_wait_ms(sendq_mail_volunteer_window_ms(), v.told)),
          log_kv_str("why", why)});
}

// The station answered or asked: its volunteer wait is over.
void volunteer_answered(sendq_pickup *p, const char *callsign, const char *why) {
    const int i = volunteer_find(p, callsign);
    // Nothing to end when no wait is running. Otherwise only the wait is cleared: callsign and
    // last_schedule_ms stay, so the spacing between volunteer offers in sendq_mail_presence_heard
    // still holds.
    if (i < 0 || p->volunteers[i].told == 0) return;
    sendq_volunteer &v = p->volunteers[i];
    v.told_value = 0;
    v.told = 0;
    v.value_pending = v.unable = 0;
    v.elsewhere[0] = '\0';
    volunteer_wait_log(v, why);
}

// Drops only volunteer answers that have not yet been handed to a job. An answer to a query the
// station itself sent stays queued, since that station is waiting for it.
void cede_volunteer_answers(sendq_pickup *p, const char *callsign, const char *why) {
    for (sendq_avail_answer &a : p->answers) {
        if (!a.used || !a.volunteer || !same(a.requester, callsign)) continue;
        a.used = false;
        mlog(LOG_INFO, "mail_avail_ceded",
             {log_kv_str("dest", callsign), log_kv_bool("volunteer", true), log_kv_str("why", why)});
    }
}

bool submit_announce(event_loop *loop, const uint8_t frame[11], const char *what, const char *peer) {
    sendq_mail_announce req{};
    text_copy(req.what, sizeof req.what, what, sizeof req.what - 1);
    text_copy(req.peer, sizeof req.peer, peer, 10);
    return sendq_mail_announce_submit(loop, frame, req);
}

// The get frame to the gateway (nothing sent for a gateway that is not a callsign).
void get_send(event_loop *loop, const char *gateway) {
    uint8_t frame[11] = {MAIL_TYPE_GET};
    if (!callsign_compress(gateway, frame + 1)) return;
    // Bit 1 (value 2) stays clear, so a receiver running deliver_job_run applies no size limit and
    // the extra byte has no effect.
    frame[7] = 1;  // flags
    frame[8] = 0;  // extra
    submit_announce(loop, frame, "get", gateway);
}

// Call this after sending a get: that get counts as attempt 1 and the first retry falls due 12
// seconds later. keep_cycles is true only when a recycle sent it, so the pause between rounds goes
// on growing; a fresh offer starts again at the shortest pause.
void get_pending_set(sendq_pickup *p, const char *gateway, uint64_t now, bool keep_cycles) {
    p->get_pending = 1;
    text_copy(p->get_gateway, sizeof p->get_gateway, gateway, 10);
    p->get_attempts = 1;
    if (!keep_cycles) p->get_cycles = 0;
    p->get_recycle_due_ms = 0;
    p->get_deadline_ms = now + k_get_retry_ms;
}

// ---- Jobs on the internet worker ----------------------------------------------------------------

struct pickup_job {
    event_loop *loop;
    msc_config config;
    char target[11];
    uint8_t kind;
    uint8_t volunteer;
    uint32_t flags_word;  // delivery: the GET flags and limit (extra << 16 | flags)
    int64_t server_id;
    // delivery of one named mail (SENDQ_GET_ONE): its CRC-16 and sender ("" any)
    uint16_t one_crc16;
    char one_sender[11];
};

void pickup_job_free(void *data) {
    auto *j = static_cast<pickup_job *>(data);
    mbedtls_platform_zeroize(&j->config, sizeof j->config);
    delete j;
}

// True means queued only. The configuration is copied for the job, and a refused job is freed
// here, so the caller never has anything to release.
bool post_job(event_loop *loop, void (*run)(void *), const char *target, uint8_t kind, uint8_t volunteer,
              uint32_t flags_word, int64_t server_id) {
    inet_worker *w = mailgw_worker(event_loop_get_mail(loop));
    if (!w) return false;
    auto *j = new (std::nothrow) pickup_job{};
    if (!j) return false;
    j->loop = loop;
    j->config = mailgw_config(event_loop_get_mail(loop));
    text_copy(j->target, sizeof j->target, target, 10);
    j->kind = kind;
    j->volunteer = volunteer;
    j->flags_word = flags_word;
    j->server_id = server_id;
    if (inet_worker_post(w, run, pickup_job_free, j)) return true;
    pickup_job_free(j);
    return false;
}

constexpr size_t k_cms_answer_cap = 65536;
// Keeps a relayed mail within the answer buffer: 40960 bytes become 54616 characters in base64,
// which leaves about 10900 of the 65536 for the rest of the JSON.
constexpr size_t k_cms_fetch_max = 40960;

// A mail-server read through the best live gateway member of the cluster (member set to the one
// asked); the verified result text, or empty when there is none or the call failed.
std::string cluster_read(event_loop *loop, const char *op, const char *args, char member[17]) {
    member[0] = '\0';
    station_manager *sm = event_loop_get_station_manager(loop);
    char self[17];
    if (!sm || !el_cluster_member_id(loop, self) ||
        !station_manager_cluster_best_gateway(sm, EL_CLUSTER_GATEWAY_SEEN_MS, self, member) || !member[0])
        return "";
    std::vector<char> out(k_cms_answer_cap);
    if (!el_cluster_cms_call(loop, member, op, args, out.data(), out.size())) return "";
    return out.data();
}

// Called for each object of the "rows" array. Rows beyond the fixed table are dropped. A missing
// field reads as 0 or an empty string, so a row without a state counts as waiting mail.
void take_row(const char *obj, void *ctx) {
    auto *r = static_cast<msc_check_result *>(ctx);
    if (r->count >= MSC_CHECK_ROWS) return;
    msc_mail_row &m = r->rows[r->count++];
    m.id = json_get_int64(obj, "id", 0);
    m.crc16 = uint16_t(json_get_int64(obj, "crc16", 0));
    // A negative size is raised to 0 first; cast directly, it would turn into a huge unsigned
    // number.
    m.size = uint32_t(std::max<int64_t>(0, json_get_int64(obj, "size", 0)));
    m.state = int32_t(json_get_int64(obj, "state", 0));
    const auto text = [obj](const char *key, char *out, size_t size) {
        char *v = json_get_string(obj, key);
        text_copy(out, size, v ? v : "");
        std::free(v);
    };
    text("sender", m.sender, sizeof m.sender);
    text("subject", m.subject, sizeof m.subject);
    text("addressed", m.addressed, sizeof m.addressed);
}

// The target's mailbox at the mail server: with this station's own link when it is online, else
// through a live gateway member of the cluster.
bool check_any(pickup_job *j, msc_check_result *r) {
    // Cleared first, so that the relayed path, which fills in only some fields, starts from zero
    // and a failed read leaves no rows.
    std::memset(r, 0, sizeof *r);
    event_loop *loop = j->loop;
    // Decided when the job runs, not when it was posted, so a link lost or regained in between
    // picks the right path.
    if (mailgw_online(event_loop_get_mail(loop))) {
        const bool ok = msc_check(&j->config, j->target, r);
        mailgw_note_contact(event_loop_get_mail(loop), ok);
        return ok;
    }
    char args[64], member[17];
    std::snprintf(args, sizeof args, "{\"target\":\"%s\"}", j->target);
    const std::string res = cluster_read(loop, "check", args, member);
    if (!member[0]) return false;
    const bool ok = !res.empty() && json_get_bool(res.c_str(), "ok", 0) == 1;
    if (ok) {
        r->total = int32_t(json_get_int64(res.c_str(), "total", 0));
        r->unread = int32_t(json_get_int64(res.c_str(), "unread", 0));
        r->station_keys = -1;
        json_foreach_array_object(res.c_str(), "rows", take_row, r);
    }
    mlog(ok ? LOG_INFO : LOG_WARN, "cms_relay_check",
         {log_kv_str("target", j->target), log_kv_str("via", member), log_kv_bool("ok", ok)});
    return ok;
}

// One mail of the target's mailbox (heap bytes, free() them; null when it cannot be had), like
// the mail server's own fetch: through a live gateway member when this station is not online.
uint8_t *fetch_any(pickup_job *j, int64_t id, size_t *len, char sender[11], uint16_t *crc) {
    event_loop *loop = j->loop;
    if (mailgw_online(event_loop_get_mail(loop))) {
        uint8_t *blob = msc_fetch(&j->config, j->target, id, len, sender, crc);
        mailgw_note_contact(event_loop_get_mail(loop), blob != nullptr);
        return blob;
    }
    char args[96], member[17];
    std::snprintf(args, sizeof args, "{\"target\":\"%s\",\"id\":%lld}", j->target, (long long)id);
    const std::string res = cluster_read(loop, "fetch", args, member);
    if (!member[0]) return nullptr;
    uint8_t *blob = nullptr;
    const int64_t n = res.empty() ? 0 : json_get_int64(res.c_str(), "len", 0);
    const json_value b64 = res.empty() ? json_value{} : json_member(res.c_str(), "blob");
    // The announced length is held to 1..40960 before it sizes an allocation. The buffer has three
    // spare bytes beyond it for the decoder, and a decoded length that differs from the announced
    // one is refused.
    if (json_get_bool(res.c_str(), "ok", 0) == 1 && n >= 1 && n <= int64_t(k_cms_fetch_max) &&
        b64.kind == JSON_KIND_STRING) {
        blob = static_cast<uint8_t *>(std::malloc(size_t(n) + 3));
        if (blob && base64_decode(b64.begin, b64.len, blob, size_t(n) + 3) != n) {
            std::free(blob);
            blob = nullptr;
        }
    }
    if (blob) {
        *len = size_t(n);
        *crc = uint16_t(json_get_int64(res.c_str(), "crc16", 0));
        char *s = json_get_string(res.c_str(), "sender");
        text_copy(sender, 11, s ? s : "", 10);
        std::free(s);
    }
    mlog(blob ? LOG_INFO : LOG_WARN, "cms_relay_fetch",
         {log_kv_str("target", j->target), log_kv_i64("id", id), log_kv_str("via", member),
          log_kv_bool("ok", blob != nullptr)});
    return blob;
}

// Tells the mail server the target has the mail: with the own link, else through a member.
bool delivered_any(pickup_job *j) {
    event_loop *loop = j->loop;
    if (mailgw_online(event_loop_get_mail(loop))) {
        const bool ok = msc_delivered(&j->config, j->target, j->server_id);
        mailgw_note_contact(event_loop_get_mail(loop), ok);
        return ok;
    }
    char args[96], member[17];
    std::snprintf(args, sizeof args, "{\"target\":\"%s\",\"id\":%lld}", j->target, (long long)j->server_id);
    const std::string res = cluster_read(loop, "delivered", args, member);
    return !res.empty() && json_get_bool(res.c_str(), "ok", 0) == 1;
}

// Adds up the waiting rows (state 0) at hand. Mail that the check did not return as a row is not
// counted, even if the unread total includes it.
uint64_t new_bytes(const msc_check_result &r) {
    uint64_t total = 0;
    for (int i = 0; i < r.count; i++)
        if (r.rows[i].state == 0) total += r.rows[i].size;
    return total;
}

void deliver_job_run(void *data);

// Filter for the list pages. The server may go on listing a mail as waiting until
// delivered_job_run has reported it, and this leaves out mail the target has just acknowledged.
bool not_just_delivered(void *ctx, int64_t id) {
    auto *j = static_cast<pickup_job *>(ctx);
    sendq_pickup *p = pickup_of(j->loop);
    std::lock_guard<std::recursive_mutex> hold(p->lock);
    return !mail_just_delivered_has(air_mail_delivered(j->loop), j->target, uint64_t(id), platform_time_ms());
}

// The waiting-mail list, page by page, to the station that asked for it.
void send_list(pickup_job *j, const msc_check_result &r) {
    mail_list pages[SENDQ_MAIL_LIST_PAGES];
    const int n = sendq_mail_list_pages(r, not_just_delivered, j, pages);
    // Each page is its own message, numbered by adding k to the correlation id. A page that cannot
    // be encoded or queued is skipped and the others still go out.
    for (int k = 0; k < n; k++) {
        uint8_t out[129];
        const int len = payload_mail_list_encode(&pages[k], out, sizeof out);
        if (len <= 0) continue;
        if (air_submit_client_send(j->loop, j->target, out, size_t(len), -1, 0x4D500001u + uint32_t(k),
                                          PAYLOAD_KIND_MAILCTL, nullptr) != 0)
            continue;
        mlog(LOG_INFO, "tx_mail_list",
             {log_kv_str("dest", j->target), log_kv_u32("n", pages[k].count), log_kv_i32("page", k),
              log_kv_i32("pages", n), log_kv_u32("unread_total", pages[k].unread_total)});
    }
}

void qry_job_run(void *data) {
    auto *j = static_cast<pickup_job *>(data);
    event_loop *loop = j->loop;
    sendq_pickup *p = pickup_of(loop);
    if (!p) return;
    const uint64_t now = platform_time_ms();
    // Checked again here because other gateways may have answered during the drawn delay. A
    // volunteer answer gives way to any recent answer, this station's own included; a requested
    // one gives way only to an answer from another station.
    if (answered_lately(p, j->target, now, k_cede_ms - 1, !j->volunteer)) {
        mlog(LOG_INFO, "mail_avail_ceded",
             {log_kv_str("dest", j->target), log_kv_bool("volunteer", j->volunteer != 0),
              log_kv_str("why", "")});
        return;
    }
    msc_check_result r;
    if (!check_any(j, &r)) return;
    // A volunteer with nothing to offer announces no mail. The frame submitted is blank, so the
    // request's meaning lies in its what and peer fields alone.
    if (j->volunteer && r.unread == 0) {
        mlog(LOG_INFO, "mail_volunteer_no_mail", {log_kv_str("dest", j->target)});
        uint8_t none[11] = {};
        submit_announce(loop, none, "nomail", j->target);
        return;
    }
    const uint16_t units = sendq_mail_units(new_bytes(r));
    uint8_t frame[11] = {MAIL_TYPE_AVAIL};
    if (!callsign_compress(j->target, frame + 1)) return;
    const bool listed = !j->volunteer && r.unread > 0 && (j->kind & 1);
    // Byte 7 is the unread count, held at 255; bytes 8 and 9 are the size units, low byte first,
    // so 300 units go out as 0x2C 0x01. Byte 10 holds flags: bit 0 marks an answer to a query and
    // bit 1 says a list follows, so a listed answer carries 3. avail_heard reads the same layout.
    frame[7] = uint8_t(std::min(r.unread, 255));
    frame[8] = uint8_t(units & 0xFF);
    frame[9] = uint8_t(units >> 8);
    frame[10] = j->volunteer ? 0 : listed ? 3 : 1;
    sendq_mail_announce req{};
    text_copy(req.what, sizeof req.what, "avail", 5);
    text_copy(req.peer, sizeof req.peer, j->target, 10);
    req.unread = frame[7];
    req.units = units;
    req.volunteered = j->volunteer;
    req.detail_next = listed ? 1 : 0;
    sendq_mail_announce_submit(loop, frame, req);
    // The list is submitted after the announcement, whose bit 1 tells the asking station to wait
    // for it instead of requesting a mail at once.
    if (listed) send_list(j, r);
}

// Fetches the newest waiting mail that qualifies and sends it to the target.
void deliver_job_run(void *data) {
    auto *j = static_cast<pickup_job *>(data);
    event_loop *loop = j->loop;
    sendq_pickup *p = pickup_of(loop);
    if (!p) return;
    msc_check_result r;
    if (!check_any(j, &r)) return;
    const uint16_t flags = uint16_t(j->flags_word & 0xFFFF);
    const uint16_t limit = uint16_t(j->flags_word >> 16);
    // Walks from the last row to the first and queues at most one mail. The acknowledgement of
    // that mail posts the job that looks for the next.
    for (int i = r.count - 1; i >= 0; i--) {
        const msc_mail_row &row = r.rows[i];
        if (row.state != 0) continue;
        bool just = false;
        {
            std::lock_guard<std::recursive_mutex> hold(p->lock);
            just = mail_just_delivered_has(air_mail_delivered(loop), j->target, uint64_t(row.id),
                                           platform_time_ms());
        }
        // The target has acknowledged this mail but the server may not know yet; sending it again
        // would waste airtime, so the search moves on to an older one.
        if (just) {
            mlog(LOG_INFO, "mail_deliver_just_given",
                 {log_kv_str("dest", j->target), log_kv_i64("server_id", row.id)});
            continue;
        }
        // A request for one named mail matches on CRC and, when given, the sender, and ignores the
        // size limit. Otherwise flag 2 turns the limit on, in units of 256 bytes: a limit of 4
        // passes mail of up to 1024 bytes.
        if (flags & SENDQ_GET_ONE) {
            if (row.crc16 != j->one_crc16 || (j->one_sender[0] && !same(row.sender, j->one_sender))) continue;
        } else if ((flags & 2) && uint64_t(row.size) > uint64_t(limit) * 256) {
            continue;
        }
        size_t len = 0;
        char sender[11] = "";
        uint16_t crc = 0;
        uint8_t *blob = fetch_any(j, row.id, &len, sender, &crc);
        // A failed fetch ends the job without trying older mail; the target has to ask again.
        if (!blob) return;
        uint8_t orig[6] = {};
        if (!pack_call(sender[0] ? sender : row.sender, orig)) return std::free(blob);
        sendq_custody_delivery *slot = nullptr;
        uint32_t tag = 0;
        {
            // The duplicate check and the claim of a slot happen under one hold of the lock. The
            // slot is filled before the mail is queued, because the submission needs the tag and
            // the acknowledgement is matched by it.
            std::lock_guard<std::recursive_mutex> hold(p->lock);
            const uint64_t now = platform_time_ms();
            // The same mail is still on its way to the same target, so a repeated get does not
            // queue a second copy. A slot past its five minutes no longer blocks a new send.
            for (const sendq_custody_delivery &d : p->deliveries) {
                if (d.used && d.expires_ms > now && d.server_id == row.id && same(d.target, j->target) &&
                    d.tx_id > 0) {
                    mlog(LOG_INFO, "mail_deliver_already_inflight",
                         {log_kv_str("dest", j->target), log_kv_i64("server_id", row.id),
                          log_kv_i64("tx_id", d.tx_id)});
                    return std::free(blob);
                }
            }
            p->delivery_seq++;
            // An expired slot counts as free, so deliveries that were never acknowledged cannot
            // fill the table for good.
            for (sendq_custody_delivery &d : p->deliveries)
                if (!d.used || d.expires_ms <= now) {
                    slot = &d;
                    break;
                }
            if (!slot) {
                mlog(LOG_WARN, "mail_deliver_slots_full", {log_kv_str("dest", j->target)});
                return std::free(blob);
            }
            // The top byte marks the id as a delivery and the low 24 bits carry the running
            // number, which starts over after 16777216 deliveries. The lookups test the top byte
            // before they search the slots.
            tag = SENDQ_DELIVERY_TAG | (p->delivery_seq & 0xFFFFFF);
            *slot = sendq_custody_delivery{.used = true,
                                           .tag = tag,
                                           .target = {},
                                           .server_id = row.id,
                                           .orig = {},
                                           .crc16 = delivery_crc(orig, j->target, blob, len,
                                                                 crc ? crc : row.crc16),
                                           .get_flags = flags,
                                           .limit = limit,
                                           .expires_ms = now + k_delivery_life_ms,
                                           .tx_id = -1};
            text_copy(slot->target, sizeof slot->target, j->target, 10);
            std::memcpy(slot->orig, orig, 6);
        }
        // The slot also holds -1 until the row id is known, and lookups by tx_id accept only
        // positive ids, so a half-made delivery is not found that way.
        int64_t outbox_id = -1;
        const int rc = air_submit_client_send_id(loop, j->target, blob, len, -1, tag,
                                                        PAYLOAD_KIND_MAIL, nullptr, &outbox_id);
        std::free(blob);
        std::lock_guard<std::recursive_mutex> hold(p->lock);
        // Nothing was queued, so no acknowledgement can come for this tag; the slot is released at
        // once instead of being held until it expires.
        if (rc != 0) {
            slot->used = false;
            mlog(LOG_WARN, "mail_deliver_queue_failed", {log_kv_str("dest", j->target)});
            return;
        }
        slot->tx_id = outbox_id;
        if (event_loop_get_station_manager(loop))
            station_manager_outbox_mark_pickup_delivery(event_loop_get_station_manager(loop), outbox_id);
        mlog(LOG_INFO, "mail_deliver_begin",
             {log_kv_str("dest", j->target), log_kv_str("orig", sender[0] ? sender : row.sender),
              log_kv_i64("server_id", row.id), log_kv_hex("crc16", slot->crc16)});
        return;
    }
    // Reached when no waiting row qualified: the mailbox is empty, or its mail was just given, is
    // too large or is not the one named.
    mlog(LOG_INFO, "mail_deliver_done", {log_kv_str("dest", j->target), log_kv_i32("unread", r.unread)});
}

void delivered_job_run(void *data) {
    auto *j = static_cast<pickup_job *>(data);
    // Reported before the mailbox is read again, so that the next check can already leave this
    // mail out. If the report fails the chain still goes on, and the list of just-delivered mail
    // keeps this one from being sent twice.
    const bool ok = delivered_any(j);
    mlog(ok ? LOG_INFO : LOG_WARN, "mail_delivered_attested",
         {log_kv_str("dest", j->target), log_kv_i64("server_id", j->server_id), log_kv_bool("ok", ok)});
    // The next waiting mail follows, unless only the one mail named was asked for.
    if (!(j->flags_word & SENDQ_GET_ONE)) deliver_job_run(data);
}

// A query that came as mail control: the answer goes back the same way, and the mail follows.
void ctl_qry_job_run(void *data) {
    auto *j = static_cast<pickup_job *>(data);
    event_loop *loop = j->loop;
    msc_check_result r;
    if (!check_any(j, &r)) return;
    uint8_t out[8];
    const int len = payload_mailctl_encode_avail(uint8_t(std::min(r.unread, 255)),
                                                 sendq_mail_units(new_bytes(r)), 1, out, sizeof out);
    if (len > 0 && air_submit_client_send(loop, j->target, out, size_t(len), -1, 0x4D400002u,
                                                 PAYLOAD_KIND_MAILCTL, nullptr) == 0)
        mlog(LOG_INFO, "tx_mailctl_avail", {log_kv_str("dest", j->target), log_kv_i32("unread", r.unread)});
    // A separate job, posted even if the answer above could not be queued. Flags word 1 asks for
    // any waiting mail without a size limit.
    if (r.unread > 0) post_job(loop, deliver_job_run, j->target, 0, 0, 1, 0);
}

struct inet_send_job {
    event_loop *loop;
    msc_config config;
    int64_t tx_id;
    std::vector<uint8_t> blob;
};

void inet_send_job_free(void *data) {
    auto *j = static_cast<inet_send_job *>(data);
    mbedtls_platform_zeroize(&j->config, sizeof j->config);
    delete j;
}

// A failure here is final: the row is marked failed and the user is told, with no attempt over the
// air as own_job_run makes after a failed first try.
void inet_send_job_run(void *data) {
    auto *j = static_cast<inet_send_job *>(data);
    event_loop *loop = j->loop;
    int fresh = 0;
    const bool ok = msc_mail_send(&j->config, j->blob.data(), j->blob.size(), &fresh);
    mailgw_note_contact(event_loop_get_mail(loop), ok);
    station_manager *sm = event_loop_get_station_manager(loop);
    if (ok) {
        if (sm) station_manager_outbox_set_state(sm, j->tx_id, OUTBOX_DEPOSITED, nullptr);
        event_loop_publish_tx_status(loop, uint64_t(j->tx_id), "deposited", nullptr);
        mlog(LOG_INFO, "mail_inet_sent", {log_kv_i64("tx_id", j->tx_id), log_kv_i32("new", fresh)});
        return;
    }
    const char *why = msc_last_failure_text();
    if (sm) station_manager_outbox_set_state(sm, j->tx_id, OUTBOX_FAILED, why);
    event_loop_publish_tx_status(loop, uint64_t(j->tx_id), "failed", why);
    mlog(LOG_WARN, "mail_inet_send_failed", {log_kv_i64("tx_id", j->tx_id), log_kv_str("reason", why)});
    char text[512];
    // The reason stands as a sentence of its own in the middle of the text. A long one is cut to
    // fit the 512 bytes, which loses the closing sentence first.
    std::snprintf(text, sizeof text, "Internet mail not sent: %s It is in the outbox marked failed.", why);
    event_loop_notify(loop, 1, "mail_inet_send_failed", text);
}

// ---- Heard handlers -------------------------------------------------------------------------------

// A gateway answers the own query within its deadline: the station's own periodic sends hold
// until the answer is heard or the query lapses, so as not to key over it.
void qry_wait_publish(event_loop *loop, sendq_pickup *p) {
    uint64_t until = 0;
    {
        std::lock_guard<std::recursive_mutex> hold(p->lock);
        // until stays 0 when no query is open, and publishing 0 ends the hold. The value is copied
        // under the lock and published after its release.
        if (p->qry_pending) until = p->qry_answer_due_ms;
    }
    air_answer_wait_set(loop, AIR_ANSWER_QUERY, until);
}

void qry_heard(event_loop *loop, sendq_pickup *p, const char *station, uint8_t detail) {
    if (!station[0] || own(loop, station)) return;
    // Done before the serving test: a station that asks for its mail is no longer ignoring offers,
    // whether or not this station can answer it now.
    volunteer_answered(p, station, "answered");
    if (!serving(loop)) return;
    sendq_avail_schedule(loop, station, detail, false);
}

// Handles an announcement in two ways. One meant for another station only updates the volunteer
// bookkeeping; one meant for this station is published, remembered and, where fitting, answered
// with a get.
void avail_heard(event_loop *loop, sendq_pickup *p, const char *gateway, const uint8_t *f, uint64_t now) {
    char addressee[16] = "";
    if (!callsign_decompress(f + 1, addressee, sizeof addressee) || !addressee[0]) return;
    const uint8_t unread = f[7];
    const uint16_t units = uint16_t(f[8] | (f[9] << 8));
    const uint8_t flags = f[10];
    const bool solicited = flags & 1;
    // Recorded for every readable announcement, so that an answer of ours still waiting for the
    // same station can give way in qry_job_run.
    note_answered(p, addressee, now, false);
    if (!own(loop, addressee)) {
        // Another gateway volunteered to this station first. Its offer counts as if made here: the
        // wait starts now and our own volunteer answer is dropped, which saves the station a
        // second offer of the same mail.
        if (!solicited && unread > 0) {
            if (!serving(loop)) return;
            // Stands for what was offered, so a repeat can be told from new mail: three unread
            // gives 0x30000. Kind 2 means the same value again and lengthens the wait; kind 1
            // starts it afresh.
            const uint32_t value = unread ? uint32_t(unread) << 16 : units;
            const int i = volunteer_find(p, addressee);
            const int kind = i >= 0 && p->volunteers[i].told && p->volunteers[i].told_value == value ? 2 : 1;
            sendq_volunteer_told(p, addressee, value, kind, true, now);
            cede_volunteer_answers(p, addressee, "rival");
        } else if (solicited) {
            volunteer_answered(p, addressee, "answered");
        }
        return;
    }
    mlog(LOG_INFO, "rx_mail_avail",
         {log_kv_str("gateway", gateway), log_kv_u32("unread", unread), log_kv_u32("units", units),
          log_kv_bool("solicited", solicited)});
    json_builder b;
    json_builder_create(&b, 256);
    json_builder_object_start(&b);
    json_builder_add_string(&b, "event", "mail_avail_ota");
    json_builder_add_string(&b, "gateway", gateway);
    json_builder_add_int(&b, "unread", unread);
    // An upper bound, since units are rounded up: a 300-byte mail is 2 units and shows as 512.
    json_builder_add_int64(&b, "total_bytes", int64_t(units) * 256);
    json_builder_object_end(&b);
    if (const char *json = json_builder_finish(&b)) event_loop_publish(loop, "mailserver", json);
    json_builder_free(&b);
    // This memory is what qry_deadline and the recycle in get_sweep use when they need a gateway
    // to ask without a fresh announcement.
    if (event_loop_get_station_manager(loop))
        station_manager_mail_avail_note(event_loop_get_station_manager(loop), gateway, unread, units);
    // An unrequested offer is followed only when it has mail, no list is coming, and this station
    // has no route to the server of its own, directly or through the cluster.
    if (!solicited) {
        if (unread == 0 || (flags & 2) || mailgw_online(event_loop_get_mail(loop)) ||
            el_mailserver_cluster_gateway_ready(loop))
            return;
        mlog(LOG_INFO, "mail_volunteer_accepted",
             {log_kv_str("gateway", gateway), log_kv_u32("unread", unread)});
    } else {
        {
            std::lock_guard<std::recursive_mutex> hold(p->lock);
            p->qry_pending = 0;
        }
        // Publishes the ended query right away, so the station's own periodic sends need not wait
        // for the next tick.
        qry_wait_publish(loop, p);
        if (unread == 0) {
            mlog(LOG_INFO, "mail_qry_answered",
                 {log_kv_str("gateway", gateway), log_kv_u32("unread", unread)});
            return;
        }
        // A list follows this answer, so no mail is requested automatically here.
        if (flags & 2) {
            mlog(LOG_INFO, "mail_avail_detail_pending",
                 {log_kv_str("gateway", gateway), log_kv_u32("unread", unread)});
            return;
        }
    }
    get_send(loop, gateway);
    get_pending_set(p, gateway, now, false);
}

// Sorts a get by who sent it and whom it names. One between two other stations delays our
// volunteering, one to this station starts a delivery, and our own get heard back is ignored.
void get_heard(event_loop *loop, sendq_pickup *p, const char *requester, const uint8_t *f, uint64_t now) {
    if (!requester[0]) return;
    char gw[16] = "";
    callsign_decompress(f + 1, gw, sizeof gw);
    const bool to_us = own(loop, gw);
    const bool from_us = own(loop, requester);
    if (!from_us && !to_us && serving(loop)) {
        mlog(LOG_INFO, "rx_mail_get_other", {log_kv_str("from", requester), log_kv_str("gateway", gw)});
        const int i = sendq_volunteer_place(p, requester, now);
        sendq_volunteer &v = p->volunteers[i];
        if (v.last_schedule_ms == 0) v.last_schedule_ms = now;
        bool cede = false;
        if (!v.elsewhere[0] || !same(v.elsewhere, gw)) {
            // The station is being served elsewhere, so a wait begins even though the size of its
            // mailbox is unknown here. value_pending makes sendq_mail_volunteer_may_tell take the
            // first value it sees as the one already told.
            v.told = 1;
            v.value_pending = 1;
            v.wait_start_ms = now;
            text_copy(v.elsewhere, sizeof v.elsewhere, gw, 10);
            volunteer_wait_log(v, "asked_elsewhere");
            cede = true;
        } else {
            // A repeated get to the same gateway does not restart the wait; it only cancels our
            // pending offer while that wait still runs.
            cede = v.told &&
                   now < v.wait_start_ms + sendq_volunteer_wait_ms(sendq_mail_volunteer_window_ms(), v.told);
        }
        if (cede) cede_volunteer_answers(p, requester, "asked_elsewhere");
        return;
    }
    if (!from_us) {
        volunteer_answered(p, requester, "answered");
        if (!to_us) return;
    } else if (!to_us) {
        return;
    }
    if (!serving(loop)) return;
    // The limit goes in the upper half and the flags in the lower, as deliver_job_run splits them.
    // Bytes 7 = 3 and 8 = 4 give 0x00040003: flags 3, limit 4, so mail of up to 1024 bytes.
    const uint32_t word = uint32_t(f[8]) << 16 | f[7];
    if (post_job(loop, deliver_job_run, requester, 0, 0, word, 0))
        mlog(LOG_INFO, "rx_mail_get", {log_kv_str("from", requester), log_kv_u32("flags", f[7])});
}

// ---- Sweeps -------------------------------------------------------------------------------------------

// Nothing of ours or another station's on the air: an answer keyed over a frame being received
// (another station's beacon, say) is lost to the station it is for.
bool channel_free(event_loop *loop, uint64_t now) {
    sendq *sq = event_loop_send_side(loop);
    return event_loop_mac_state(loop) == MAC_STATE_IDLE && !air_frame_sense(sq->loop, now) &&
           !air_fm_voice_hold(sq->loop, now) && now >= air_chain_listen_release(loop);
}

void answer_sweep(event_loop *loop, sendq_pickup *p, uint64_t now) {
    for (sendq_avail_answer &a : p->answers) {
        if (!a.used || now < a.due_ms) continue;
        if (channel_free(loop, now)) {
            // Released before the job is posted, so a new query from the same station can be
            // scheduled while the job runs. If this station has stopped serving meanwhile, the
            // answer is dropped.
            a.used = false;
            if (!serving(loop)) continue;
            post_job(loop, qry_job_run, a.requester, a.kind, a.volunteer, 0, 0);
            continue;
        }
        const int heard = heard_here(loop);
        // The channel is busy, so the answer is drawn again instead of going out the moment it
        // clears, where several waiting gateways would collide. Few or unknown neighbours give 4
        // slots, 8 give 8, and 20 are held at 12. The extra 250 ms is the least delay.
        const uint32_t slots = heard < 0 ? 4 : heard < 5 ? 4 : uint32_t(std::min(heard, 12));
        a.due_ms = now +
                   air_slot_draw(loop, uint32_t(now), fnv1a(a.requester) ^ k_avail_tag, 450, 0, slots,
                                SLOT_DRAW_EVEN) +
                   250;
    }
}

// When the gateway's transmission being received here ends (0: none open).
uint64_t delivery_end_ms(event_loop *loop, const char *gateway) {
    uint8_t packed[6];
    if (!callsign_compress(gateway, packed)) return 0;
    uint64_t end = 0;
    if (const rx_bulk_session *b = rx_bulk_get(loop, packed); b && b->active) end = b->burst_end_ms;
    if (const rx_sb_session *s = rx_sb_get(loop, packed); s && s->active)
        end = std::max(end, s->burst_end_ms);
    return end;
}

void get_sweep(event_loop *loop, sendq_pickup *p, uint64_t now) {
    // While the station cannot key, deadlines are left alone and no attempts are used up.
    if (event_loop_audio_gone(loop) || event_loop_tx_inhibit_phase(loop) != 0) return;
    if (p->get_pending && now >= p->get_deadline_ms) {
        // The mail asked for may be arriving right now. The deadline moves to the end of that
        // transmission without counting a try, so a retry is not keyed over it.
        if (const uint64_t until = delivery_end_ms(loop, p->get_gateway); until > now) {
            p->get_deadline_ms = until;
            mlog(LOG_INFO, "mail_get_hold",
                 {log_kv_str("gateway", p->get_gateway), log_kv_str("why", "delivery_in_flight")});
        } else if (p->get_attempts > 2) {
            // Reached after three gets, at 12 s intervals. The pause before the next round doubles
            // each time and stops growing at four doublings: with the default of 120000 ms it runs
            // 2, 4, 8, 16 and then 32 minutes.
            p->get_recycle_due_ms = now + (get_recycle_ms() << std::min(p->get_cycles, 4));
            mlog(LOG_INFO, "mail_get_retry_giveup",
                 {log_kv_str("gateway", p->get_gateway), log_kv_i32("tries", p->get_attempts),
                  log_kv_i32("cycle", p->get_cycles)});
            p->get_cycles++;
            p->get_pending = 0;
        } else {
            p->get_attempts++;
            p->get_deadline_ms = now + k_get_retry_ms;
            mlog(LOG_INFO, "mail_get_retry",
                 {log_kv_str("gateway", p->get_gateway), log_kv_i32("try", p->get_attempts)});
            get_send(loop, p->get_gateway);
        }
        return;
    }
    if (!p->get_pending && p->get_recycle_due_ms && now >= p->get_recycle_due_ms) {
        // Cleared before the lookup: if no gateway announced mail within the last ten minutes, the
        // rounds end here until something new starts them.
        p->get_recycle_due_ms = 0;
        char gw[16] = "";
        if (!event_loop_get_station_manager(loop) ||
            !station_manager_mail_avail_best(event_loop_get_station_manager(loop), k_avail_memory_ms, gw,
                                             sizeof gw))
            return;
        mlog(LOG_INFO, "mail_get_recycle", {log_kv_str("gateway", gw), log_kv_i32("cycle", p->get_cycles)});
        get_send(loop, gw);
        get_pending_set(p, gw, now, true);
    }
}

void qry_deadline(event_loop *loop, sendq_pickup *p, uint64_t now) {
    {
        std::lock_guard<std::recursive_mutex> hold(p->lock);
        // Clearing the flag under the lock makes the fallback below run once per query, and the
        // lock is released before anything is sent.
        if (!p->qry_pending || now <= p->qry_answer_due_ms) return;
        p->qry_pending = 0;
    }
    char gw[16] = "";
    station_manager *sm = event_loop_get_station_manager(loop);
    // First fallback: a gateway that announced mail within the last ten minutes is asked directly,
    // although nobody answered the query.
    if (sm && station_manager_mail_avail_best(sm, k_avail_memory_ms, gw, sizeof gw)) {
        mlog(LOG_INFO, "mail_get_remembered", {log_kv_str("gateway", gw)});
        get_send(loop, gw);
        get_pending_set(p, gw, now, false);
        return;
    }
    const bool relay_check =
        event_loop_get_mail(loop) && mailgw_config(event_loop_get_mail(loop)).relay_check;
    if (!relay_check) return mlog(LOG_INFO, "mail_qry_unanswered", {log_kv_str("ladder", "off")});
    // A gateway heard lately is asked directly with a mail-control query, which the send queue
    // may carry through a relay.
    if (!sendq_mail_gateway_heard(loop, gw, sizeof gw))
        return mlog(LOG_INFO, "mail_qry_unanswered", {log_kv_str("ladder", "no_known_gateway")});
    uint8_t out[8];
    const int len = payload_mailctl_encode_qry(0, 0, out, sizeof out);
    if (len <= 0 || air_submit_client_send(loop, gw, out, size_t(len), -1, 0x4D400001u,
                                                  PAYLOAD_KIND_MAILCTL, nullptr) != 0)
        return;
    mlog(LOG_INFO, "mail_qry_relayed", {log_kv_str("gateway", gw)});
}

// An older deferred send of a mail the addressee just acknowledged is closed as delivered.
bool close_superseded(event_loop *loop, int64_t tx_id, int64_t acked_tx_id, const char *target) {
    station_manager *sm = event_loop_get_station_manager(loop);
    if (!sm) return false;
    arena *a = arena_create(4096);
    outbox_item item{};
    const bool deferred =
        a && station_manager_outbox_get(sm, tx_id, a, &item) == 1 && item.state == OUTBOX_DEFERRED;
    arena_destroy(a);
    if (!deferred) return false;
    static const char k_text[] = "delivered by a later send of the same mail";
    // The waiting relay entry is dropped before the row is marked sent, so the mail is not carried
    // further after the addressee has it.
    station_manager_relay_pending_drop_own(sm, tx_id);
    station_manager_outbox_set_state(sm, tx_id, OUTBOX_SENT, k_text);
    station_manager_outbox_note_reached(sm, tx_id, target, "gateway", "", "");
    event_loop_publish_tx_status(loop, uint64_t(tx_id), "sent", k_text);
    mlog(LOG_INFO, "mail_deliver_superseded",
         {log_kv_str("dest", target), log_kv_i64("tx_id", tx_id), log_kv_i64("acked_tx_id", acked_tx_id)});
    return true;
}

}  // namespace

// ---- Rules ------------------------------------------------------------------------------------------

sendq_avail_rank sendq_avail_rank_of(uint32_t j, uint32_t r, uint64_t now_ms, uint32_t gateways, int help) {
    const uint32_t n = gateways + 1;
    uint32_t x = slot_draw_mix(j ^ uint32_t(now_ms / 1000) ^ r ^ k_avail_tag);
    sendq_avail_rank out{};
    out.place = x % n + 1;
    const uint32_t limit = help ? 3 : 6;
    // Only the first six places answer, or the first three when the net splits members from
    // others. Slot -1 tells the caller to stay silent.
    if (out.place > limit) {
        out.slot = -1;
        return out;
    }
    out.slot = int32_t(x % n + (help == 2 ? 3 : 0));
    // The jitter comes from higher bits of the hash than the slot's remainder.
    out.delay_ms = 300 + (x >> 8) % 300 + uint64_t(out.slot) * 1800;
    return out;
}

// Used when few gateways compete: no one is silenced, each draws a slot. Fewer than 7 stations
// heard, or an unknown number, gives 6 slots, 7 gives 7, and more gives 8. With 6 slots mode 0
// spans 300 to 8099 ms, mode 1 the early half up to 3599 ms, and mode 2 the late half from 4800
// ms.
uint64_t sendq_avail_draw_ms(uint32_t j, uint32_t r, int heard, int help) {
    uint32_t slots = heard < 0 ? 6 : heard < 7 ? 6 : uint32_t(std::min(heard, 8));
    const uint32_t x = slot_draw_mix(j ^ r ^ k_avail_tag);
    uint64_t d = 0;
    if (help == 0) {
        d = uint64_t(x % slots) * 1500 + (x / slots) % 300;
    } else {
        const uint32_t half = slots / 2;
        d = uint64_t(x % half) * 1500 + (x / half) % 300 + (help == 2 ? uint64_t(half) * 1500 : 0);
    }
    return 300 + d;
}

// Rounds up to units of 256 bytes: 0 gives 0, 1 and 256 give 1, 257 gives 2. Totals too large for
// 16 bits are held at 65535 instead of wrapping round to a small number.
uint16_t sendq_mail_units(uint64_t total) {
    if (total + 255 >= 16777216) return k_units_max;
    return uint16_t((total + 255) / 256);
}

// Takes waiting rows from the last to the first, so the newest survive when they do not all fit.
// out must have room for SENDQ_MAIL_LIST_PAGES pages. A null keep accepts every waiting row.
int sendq_mail_list_pages(const msc_check_result &r, bool (*keep)(void *, int64_t), void *ctx,
                          mail_list *out) {
    const msc_mail_row *rows[SENDQ_MAIL_LIST_PAGES * MAIL_LIST_MAX];
    int n = 0;
    for (int i = r.count - 1; i >= 0 && n < int(std::size(rows)); i--)
        if (r.rows[i].state == 0 && (!keep || keep(ctx, r.rows[i].id))) rows[n++] = &r.rows[i];
    // An empty mailbox still gives one page with no entries, so the asking station gets an answer.
    const int pages = n == 0 ? 1 : (n + MAIL_LIST_MAX - 1) / MAIL_LIST_MAX;
    for (int k = 0; k < pages; k++) {
        mail_list &l = out[k];
        l = mail_list{};
        l.unread_total = uint8_t(std::min(r.unread, 255));
        // The high half holds the number of pages and the low half the index from 0: the second of
        // three pages is 0x31. sendq_mail_list_rx splits it the same way.
        l.page = uint8_t(pages * 16 + k);
        for (int e = k * MAIL_LIST_MAX; e < n && e < (k + 1) * MAIL_LIST_MAX; e++) {
            mail_list_entry &m = l.entries[l.count++];
            m.crc16 = rows[e]->crc16;
            m.units = sendq_mail_units(rows[e]->size);
            pack_call(rows[e]->sender, m.from);
            text_copy(m.subj, sizeof m.subj, rows[e]->subject, MAIL_LIST_SUBJ_MAX);
            m.subj_len = uint8_t(std::strlen(m.subj));
        }
    }
    return pages;
}

// The wait doubles with each unanswered offer, up to four times the window. With the default of 15
// minutes, a told count of 0 or 1 waits 15 minutes, 2 waits 30, and 3 or more waits 60.
uint64_t sendq_volunteer_wait_ms(uint64_t window_ms, uint8_t told) {
    const int shift = told == 0 ? 0 : std::min(told - 1, 2);
    return window_ms << shift;
}

uint64_t sendq_mail_qry_interval_ms() {
    static const uint32_t ms = env_ms("ZEVRA_MAIL_QRY_MIN_INTERVAL_MS", 60000);
    return ms;
}

uint64_t sendq_mail_volunteer_window_ms() {
    static const uint32_t ms = env_ms("ZEVRA_MAIL_VOLUNTEER_WINDOW_MS", 900000);
    return ms;
}

// ---- Volunteer table -----------------------------------------------------------------------------

int sendq_volunteer_place(sendq_pickup *p, const char *callsign, uint64_t now) {
    if (const int i = volunteer_find(p, callsign); i >= 0) return i;
    const uint64_t window = sendq_mail_volunteer_window_ms();
    int pick = -1, oldest = 0;
    for (int i = 0; i < SENDQ_VOLUNTEERS && pick < 0; i++) {
        const sendq_volunteer &v = p->volunteers[i];
        if (!v.callsign[0] || (v.told == 0 && v.last_schedule_ms + window <= now)) pick = i;
        if (v.last_schedule_ms < p->volunteers[oldest].last_schedule_ms) oldest = i;
    }
    if (pick < 0) pick = oldest;
    p->volunteers[pick] = sendq_volunteer{};
    text_copy(p->volunteers[pick].callsign, sizeof p->volunteers[pick].callsign, callsign, 10);
    return pick;
}

// Records an offer the station has now been told of. kind 0 is the first, 1 a changed mailbox, and
// 2 the same again. Only kind 2 raises the count, which lengthens the wait; the others put it back
// to 1.
void sendq_volunteer_told(sendq_pickup *p, const char *callsign, uint32_t value, int kind, bool rival,
                          uint64_t now) {
    sendq_volunteer &v = p->volunteers[sendq_volunteer_place(p, callsign, now)];
    if (v.last_schedule_ms == 0) v.last_schedule_ms = now;
    v.told = kind == 2 ? uint8_t(std::min(v.told + 1, 255)) : 1;
    const char *why = "unanswered";
    if (rival) {
        // After a rival's offer the wait counts from when it was heard. After our own it counts
        // from when the offer was scheduled, the time sendq_mail_volunteer_may_tell measures by.
        v.wait_start_ms = now;
        v.told_value = value;
        v.value_pending = 0;
        why = "rival";
    } else {
        v.told_value = value;
        v.elsewhere[0] = '\0';
        v.wait_start_ms = v.last_schedule_ms;
        v.value_pending = v.unable = 0;
        why = kind == 0 ? "first" : kind == 1 ? "new_mail" : "unanswered";
    }
    volunteer_wait_log(v, why);
}

bool sendq_avail_schedule(event_loop *loop, const char *requester, uint8_t kind, bool volunteer) {
    sendq_pickup *p = pickup_of(loop);
    if (!p || !requester || !requester[0]) return false;
    sendq_avail_answer *slot = nullptr;
    for (sendq_avail_answer &a : p->answers)
        if (a.used && same(a.requester, requester)) slot = &a;
    // One answer is kept per requester. A real query may replace a pending volunteer offer, but an
    // offer never replaces or delays an answer already due, and a repeated query does not draw
    // again.
    if (slot && (volunteer || !slot->volunteer)) return true;
    if (!slot)
        for (sendq_avail_answer &a : p->answers)
            if (!a.used) {
                slot = &a;
                break;
            }
    if (!slot) return false;
    const uint64_t now = platform_time_ms();
    // The net's help mode for the requester's mail: members of a live net are served in their half.
    const int h = net_help_mode(nets_of(loop), requester, requester, now);
    const int g = sendq_relay_heard_gateways(loop, requester, nullptr);
    const uint32_t j = slot_draw_hash(event_loop_callsign(loop), event_loop_member_salt(loop));
    const uint32_t r = fnv1a(requester);
    const char *group = h == 0 ? "all" : h == 1 ? "early" : "late";
    uint64_t delay = 0;
    // With this station counted, five or more gateways are ranked so that some stay silent; up to
    // four simply draw a slot each.
    if (g + 1 > 4) {
        const sendq_avail_rank rank = sendq_avail_rank_of(j, r, now, uint32_t(g), h);
        mlog(LOG_INFO, "mail_avail_rank",
             {log_kv_str("requester", requester), log_kv_bool("volunteer", volunteer),
              log_kv_i32("gateways", g), log_kv_u32("place", rank.place), log_kv_i32("slot", rank.slot),
              log_kv_str("group", group), log_kv_bool("silent", rank.slot < 0)});
        // Returns before the slot is written, so a volunteer offer already pending for this
        // requester stays as it was.
        if (rank.slot < 0) return false;
        delay = rank.delay_ms;
    } else {
        const int heard = heard_here(loop);
        delay = sendq_avail_draw_ms(j, r, heard, h);
        // For the log line only. It has to follow the slot rule of sendq_avail_draw_ms, or the log
        // would describe a draw that did not happen.
        const uint32_t slots = heard < 0 ? 6 : heard < 7 ? 6 : uint32_t(std::min(heard, 8));
        log_kv kv[] = {log_kv_str("kind", "floored_half"), log_kv_hex("hash", j),
                       log_kv_hex("tag", k_avail_tag),     log_kv_hex("entropy", r),
                       log_kv_u32("unit_ms", 1200),        log_kv_u32("jitter_ms", 300),
                       log_kv_u32("slots", slots),         log_kv_i32("mode", h),
                       log_kv_u64("result", delay - 300),  log_kv_u64("now_ms", now)};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "slot_draw", kv, std::size(kv));
    }
    *slot = sendq_avail_answer{
        .used = true, .volunteer = uint8_t(volunteer), .kind = kind, .requester = {}, .due_ms = now + delay};
    text_copy(slot->requester, sizeof slot->requester, requester, 10);
    if (h == 2) mlog(LOG_INFO, "mail_avail_members_first", {log_kv_str("requester", requester)});
    return true;
}

// ---- Own query and GET -------------------------------------------------------------------------------

int sendq_mail_qry_send(event_loop *loop, uint32_t since, uint8_t detail, uint32_t *ago_s, uint32_t *wait_s) {
    sendq_pickup *p = pickup_of(loop);
    if (!p) return SENDQ_QRY_FAILED;
    const uint64_t now = platform_time_ms();
    const uint64_t interval = sendq_mail_qry_interval_ms();
    // Held through the submission, so two threads cannot both pass the interval test and send a
    // query each.
    std::lock_guard<std::recursive_mutex> hold(p->lock);
    if (p->qry_last_ms && now < p->qry_last_ms + interval) {
        // Both are rounded up to whole seconds: with a 60 s interval and a last query 20.5 s ago,
        // the caller is told 21 s ago and 40 s to wait.
        const uint64_t ago = now - p->qry_last_ms, left = p->qry_last_ms + interval - now;
        if (ago_s) *ago_s = uint32_t((ago + 999) / 1000);
        if (wait_s) *wait_s = uint32_t((left + 999) / 1000);
        mlog(LOG_INFO, "mail_qry_throttled", {log_kv_u32("retry_in_s", uint32_t((left + 999) / 1000))});
        return SENDQ_QRY_THROTTLED;
    }
    mail_qry q{.type = MAIL_TYPE_QUERY, .since_zevra_s = since, .detail = uint8_t(detail & 1)};
    uint8_t frame[11] = {};
    if (pack_mail_qry(&q, frame) != 0) return SENDQ_QRY_FAILED;
    sendq_mail_announce req{};
    text_copy(req.what, sizeof req.what, "qry", 3);
    req.volunteered = uint8_t(detail & 1);
    if (!sendq_mail_announce_submit(loop, frame, req)) return SENDQ_QRY_FAILED;
    // Set only once the announcement was accepted, so a failed try does not start the interval.
    // Since 0 in qry_last_ms means no query yet, a clock reading of 0 is stored as 1.
    p->qry_pending = 1;
    p->qry_last_ms = now ? now : 1;
    p->qry_answer_due_ms = now + k_qry_answer_ms;
    return SENDQ_QRY_SENT;
}

// Looks back 120 seconds and leaves out this station itself. out is emptied first, so it must not
// be null, and it stays empty when there is no station database.
bool sendq_mail_gateway_heard(event_loop *loop, char *out, size_t size) {
    out[0] = '\0';
    station_manager *sm = loop ? event_loop_get_station_manager(loop) : nullptr;
    if (!sm) return false;
    heard_filter f{};
    f.gateway_only = true;
    f.exclude_cs = event_loop_callsign(loop);
    f.order = 1;
    f.any_group = true;
    return station_manager_heard_here_best(sm, int64_t(platform_wall_ms() / 1000) - k_gateway_heard_s, &f,
                                           out, size);
}

void sendq_mail_get_delivery_in_flight(event_loop *loop, const char *station, uint64_t now) {
    sendq_pickup *p = pickup_of(loop);
    if (!p || !p->get_pending || !same(p->get_gateway, station)) return;
    // The awaited mail has begun to arrive, so the deadline moves 12 s on. The attempt count is
    // left alone, since nothing went unanswered.
    p->get_deadline_ms = now + k_get_retry_ms;
    mlog(LOG_INFO, "mail_get_hold",
         {log_kv_str("gateway", p->get_gateway), log_kv_str("why", "relay_for_decoded")});
}

void sendq_mail_get_have_it(event_loop *loop, const char *station) {
    sendq_pickup *p = pickup_of(loop);
    if (!p || !p->get_pending || !same(p->get_gateway, station)) return;
    mlog(LOG_INFO, "mail_get_cleared", {log_kv_str("gateway", p->get_gateway), log_kv_str("why", "have_it")});
    // All three are reset, so neither a retry nor a later round follows for mail already held.
    p->get_pending = 0;
    p->get_cycles = 0;
    p->get_recycle_due_ms = 0;
}

// Unlike sendq_mail_get_have_it this does not ask which gateway the get was for, so it ends
// whatever get is open.
void sendq_mail_get_clear(event_loop *loop) {
    sendq_pickup *p = pickup_of(loop);
    if (!p) return;
    p->get_pending = 0;
    p->get_cycles = 0;
    p->get_recycle_due_ms = 0;
}

// ---- Heard ---------------------------------------------------------------------------------------------

void sendq_mail_pickup_route(event_loop *loop, announce_route *route, mac_input *in) {
    sendq_pickup *p = pickup_of(loop);
    if (!p || !route || !in || !route->frame) return;
    const char *sender = in->sender_text;
    switch (route->kind) {
        case FC_MAIL_QRY: {
            mail_qry q{};
            if (unpack_mail_qry(route->frame, &q) == 0) qry_heard(loop, p, sender, q.detail);
            break;
        }
        case FC_MAIL_AVAIL:
            // The sender is tested here for announcements only; the query and get handlers reject
            // an empty one themselves.
            if (sender[0]) avail_heard(loop, p, sender, route->frame, in->now_ms);
            break;
        case FC_MAIL_GET:
            get_heard(loop, p, sender, route->frame, in->now_ms);
            break;
        default:
            break;
    }
}

void sendq_mail_list_rx(event_loop *loop, const char *gateway, const uint8_t *payload, size_t len) {
    if (!loop || !payload) return;
    const char *gw = gateway ? gateway : "";
    mail_list l{};
    if (payload_mail_list_decode(payload, len, &l) != 0) {
        mlog(LOG_WARN, "rx_mail_list_bad", {log_kv_str("from", gw), log_kv_u64("len", len)});
        return;
    }
    // Undoes the packing of sendq_mail_list_pages: 0x31 reads as index 1 of 3 pages.
    const int page = l.page & 0x0F, pages = l.page >> 4;
    mlog(LOG_INFO, "rx_mail_list",
         {log_kv_str("gateway", gw), log_kv_u32("n", l.count), log_kv_i32("page", page),
          log_kv_i32("pages", pages), log_kv_u32("unread_total", l.unread_total)});
    json_builder b;
    json_builder_create(&b, 2048);
    json_builder_object_start(&b);
    json_builder_add_string(&b, "event", "mail_list_ota");
    json_builder_add_string(&b, "gateway", gw);
    json_builder_add_int(&b, "unread_total", l.unread_total);
    json_builder_add_int(&b, "page", page);
    json_builder_add_int(&b, "pages", pages);
    json_builder_add_key(&b, "entries");
    json_builder_array_start(&b);
    // The list is only logged and published; no get is sent from here. Both bounds are tested, so
    // a count larger than the table cannot read past it.
    for (int i = 0; i < l.count && i < MAIL_LIST_MAX; i++) {
        const mail_list_entry &e = l.entries[i];
        char sender[16] = "";
        callsign_decompress(e.from, sender, sizeof sender);
        mlog(LOG_INFO, "rx_mail_list_entry",
             {log_kv_str("from", sender), log_kv_hex("crc16", e.crc16), log_kv_u32("units", e.units),
              log_kv_str("subj", e.subj)});
        json_builder_object_start(&b);
        json_builder_add_string(&b, "from", sender);
        json_builder_add_int(&b, "crc16", e.crc16);
        json_builder_add_int64(&b, "bytes", int64_t(e.units) * 256);
        json_builder_add_string(&b, "subject", e.subj);
        json_builder_object_end(&b);
    }
    json_builder_array_end(&b);
    json_builder_object_end(&b);
    if (const char *json = json_builder_finish(&b)) event_loop_publish(loop, "mailserver", json);
    json_builder_free(&b);
}

void sendq_mail_presence_heard(event_loop *loop, const char *station, bool gateway) {
    // Runs ahead of every return below, so whoever waits to register hears of each station whether
    // or not pickup takes an interest in it.
    sendq_register_wait_heard(loop, station, gateway);
    sendq_pickup *p = pickup_of(loop);
    if (!p || !station || !station[0] || own(loop, station)) return;
    if (gateway) sendq_pickup_gateway_heard(loop, platform_time_ms());
    if (gateway || !serving(loop)) return;
    const uint64_t now = platform_time_ms();
    if (answered_lately(p, station, now, k_answered_ms, false)) return;
    const bool unable = cannot_transmit(loop);
    if (const int i = volunteer_find(p, station); i >= 0) {
        const sendq_volunteer &v = p->volunteers[i];
        // One offer per window and station. The exception is an offer scheduled while this station
        // could not transmit: once it can, a new one is allowed without waiting out the window.
        if (v.last_schedule_ms && now < v.last_schedule_ms + sendq_mail_volunteer_window_ms() &&
            (unable || !v.unable))
            return;
    }
    if (sendq_avail_schedule(loop, station, 0, true)) {
        // The time is noted only when an answer was really scheduled. After standing back the
        // station's entry is not touched, so the next time it is heard another try is possible.
        sendq_volunteer &v = p->volunteers[sendq_volunteer_place(p, station, now)];
        v.last_schedule_ms = now ? now : 1;
        v.unable = unable ? 1 : 0;
        mlog(LOG_INFO, "mail_volunteer_scheduled", {log_kv_str("dest", station)});
    } else {
        mlog(LOG_INFO, "mail_volunteer_stood_back", {log_kv_str("dest", station)});
    }
}

// Last check before a volunteer offer is aired. It sets told_kind to 0 when no wait is running, 1
// when the mailbox differs from what was told, and 2 for the same value again, which is refused
// until the wait is over.
bool sendq_mail_volunteer_may_tell(event_loop *loop, const sendq_mail_announce &req, int *told_kind) {
    sendq_pickup *p = pickup_of(loop);
    *told_kind = 0;
    if (!p) return true;
    const int i = volunteer_find(p, req.peer);
    if (i < 0) return true;
    sendq_volunteer &v = p->volunteers[i];
    const uint32_t value = req.unread ? uint32_t(req.unread) << 16 : req.units;
    // The wait began with a get to another gateway, before the mailbox value was known. Taking the
    // present value as the one told makes this offer a repeat, so it is held back.
    if (v.told && v.value_pending) {
        v.told_value = value;
        v.value_pending = 0;
    }
    const uint64_t w = sendq_volunteer_wait_ms(sendq_mail_volunteer_window_ms(), v.told);
    if (v.told == 0) return true;
    *told_kind = 1;
    if (value != v.told_value) return true;
    *told_kind = 2;
    // Measured at the time the offer was scheduled, not at the present, so the short delay before
    // airing does not change the verdict. With a told count of 2 and the default window, the two
    // times must lie 30 minutes apart.
    if (v.last_schedule_ms >= v.wait_start_ms && v.last_schedule_ms - v.wait_start_ms >= w) return true;
    const uint64_t end = v.wait_start_ms + w;
    mlog(LOG_INFO, "mail_volunteer_held",
         {log_kv_str("dest", req.peer), log_kv_u32("told", v.told), log_kv_u64("wait_ms", w),
          log_kv_u64("left_ms", end > v.last_schedule_ms ? end - v.last_schedule_ms : 0)});
    return false;
}

void sendq_mail_avail_aired(event_loop *loop, const sendq_mail_announce &req) {
    sendq_pickup *p = pickup_of(loop);
    if (!p) return;
    const uint64_t now = platform_time_ms();
    // Marked as our own, so it does not make our requested answers give way, only later volunteer
    // ones. Answers to queries stop here and leave the volunteer table alone.
    note_answered(p, req.peer, now, true);
    if (!req.volunteered) return;
    int kind = 0;
    const int i = volunteer_find(p, req.peer);
    if (i >= 0 && p->volunteers[i].told) {
        const uint32_t value = req.unread ? uint32_t(req.unread) << 16 : req.units;
        kind = value == p->volunteers[i].told_value ? 2 : 1;
    }
    sendq_volunteer_told(p, req.peer, req.unread ? uint32_t(req.unread) << 16 : req.units, kind, false, now);
}

void sendq_mail_nomail(event_loop *loop, const char *peer) {
    sendq_pickup *p = pickup_of(loop);
    if (p && peer && peer[0]) volunteer_answered(p, peer, "no_mail");
}

// Needs a configured gateway and a worker, but not the online state; a server that cannot be
// reached shows up later as a failed row. The bytes are copied, so the caller's buffer may go
// after the call.
bool sendq_mail_inet_send(event_loop *loop, int64_t tx_id, const uint8_t *blob, size_t len) {
    if (!loop || !blob || len == 0 || tx_id <= 0 || !mailgw_configured(event_loop_get_mail(loop)))
        return false;
    inet_worker *w = mailgw_worker(event_loop_get_mail(loop));
    if (!w) return false;
    auto *j = new (std::nothrow) inet_send_job{loop, mailgw_config(event_loop_get_mail(loop)), tx_id, {}};
    if (!j) return false;
    j->blob.assign(blob, blob + len);
    if (!inet_worker_post(w, inet_send_job_run, inet_send_job_free, j)) {
        inet_send_job_free(j);
        return false;
    }
    mlog(LOG_INFO, "mail_inet_send_scheduled", {log_kv_i64("tx_id", tx_id), log_kv_u64("len", len)});
    return true;
}

// ---- Sweeps and settlement -----------------------------------------------------------------------------

void sendq_mail_pickup_tick(sendq *sq, uint64_t now) {
    if (!sq || !sq->loop) return;
    sendq_in_net_copy_sweep(sq, now);  // first: a copy delivered is closed before new work
    sendq_pickup *p = &sq->mail.pickup;
    answer_sweep(sq->loop, p, now);
    get_sweep(sq->loop, p, now);
    sendq_mail_custody_tick(sq->loop, now);
    // Comes before the publishing below, so a query that lapses in this pass ends the hold on the
    // station's own sends in the same pass.
    qry_deadline(sq->loop, p, now);
    qry_wait_publish(sq->loop, p);  // the query may have been sent from a command thread
    sendq_mailctl_tick(sq, now);
}

// Offers the acknowledged id to each mail role in turn; 0 means the send carried none. The held
// mail may leave asks behind while it handles the id, so they are handed on last.
void sendq_mail_roles_acked(event_loop *loop, uint32_t corr_id) {
    if (!corr_id) return;
    sendq_mail_send_acked(loop, corr_id);
    sendq_mail_courier_send_acked(loop, corr_id);
    mail_held_send_acked(nets_of(loop), corr_id);
    sendq_mail_held_asks_run(loop);
}

bool sendq_mail_send_acked(event_loop *loop, uint32_t tag) {
    sendq_pickup *p = pickup_of(loop);
    if (!p || (tag & 0xFF000000u) != SENDQ_DELIVERY_TAG) return false;
    sendq_custody_delivery got{};
    {
        std::lock_guard<std::recursive_mutex> hold(p->lock);
        sendq_custody_delivery *slot = nullptr;
        for (sendq_custody_delivery &d : p->deliveries)
            if (d.used && d.tag == tag) slot = &d;
        if (!slot) return false;
        // Copied and released before the search below, so the loop cannot meet the acknowledged
        // delivery itself and the values outlive the slot.
        got = *slot;
        slot->used = false;
        // Earlier sends of the same mail to the same target have become pointless. Those whose
        // rows are deferred are closed and their slots freed; others keep their slots.
        for (sendq_custody_delivery &d : p->deliveries)
            if (d.used && d.server_id == got.server_id && same(d.target, got.target) && d.tx_id > 0 &&
                close_superseded(loop, d.tx_id, got.tx_id, got.target))
                d.used = false;
        // Noted before the job is posted, so the search for the next mail already skips this one
        // even if the server still lists it.
        mail_just_delivered_note(air_mail_delivered(loop), got.target, uint64_t(got.server_id),
                                 platform_time_ms());
    }
    // The original flags and limit travel with the job, so the next mail is chosen under the same
    // terms as the first, and a request for one named mail ends here.
    post_job(loop, delivered_job_run, got.target, 0, 0, uint32_t(got.limit) << 16 | got.get_flags,
             got.server_id);
    return true;
}

bool sendq_mail_ctl_qry_post(event_loop *loop, const char *requester) {
    return loop && requester && requester[0] && post_job(loop, ctl_qry_job_run, requester, 0, 0, 0, 0);
}

// Builds the job by hand because post_job has no parameters for the CRC and the sender. A null or
// empty sender accepts the CRC from anyone.
bool sendq_mail_get_one_post(event_loop *loop, const char *requester, uint16_t crc16, const char *sender) {
    if (!loop || !requester || !requester[0]) return false;
    inet_worker *w = mailgw_worker(event_loop_get_mail(loop));
    auto *j = w ? new (std::nothrow) pickup_job{} : nullptr;
    if (!j) return false;
    j->loop = loop;
    j->config = mailgw_config(event_loop_get_mail(loop));
    text_copy(j->target, sizeof j->target, requester, 10);
    j->flags_word = 1 | SENDQ_GET_ONE;
    j->one_crc16 = crc16;
    text_copy(j->one_sender, sizeof j->one_sender, sender ? sender : "", 10);
    if (inet_worker_post(w, deliver_job_run, pickup_job_free, j)) return true;
    pickup_job_free(j);
    return false;
}

bool sendq_mail_delivery_slot_of(event_loop *loop, uint64_t corr_id, uint8_t *packed_author, uint16_t *crc16) {
    sendq_pickup *p = pickup_of(loop);
    // The mask looks only at bits 24 to 31, so the last test is needed to refuse ids with higher
    // bits set, which the cast to 32 bits would otherwise cut down to a matching tag.
    if (!p || (corr_id & 0xFF000000u) != SENDQ_DELIVERY_TAG || corr_id > 0xFFFFFFFFu) return false;
    std::lock_guard<std::recursive_mutex> hold(p->lock);
    for (const sendq_custody_delivery &d : p->deliveries) {
        if (!d.used || d.tag != uint32_t(corr_id)) continue;
        if (packed_author) std::memcpy(packed_author, d.orig, 6);
        if (crc16) *crc16 = d.crc16;
        return true;
    }
    return false;
}

// Returns 0 when there is no match, which the acknowledgement path also treats as no id. Unlike
// the two lookups around it, this one skips deliveries that have expired.
uint32_t sendq_mail_delivery_corr_of(event_loop *loop, int64_t tx_id, uint64_t now_ms) {
    sendq_pickup *p = pickup_of(loop);
    if (!p || tx_id <= 0) return 0;
    std::lock_guard<std::recursive_mutex> hold(p->lock);
    for (const sendq_custody_delivery &d : p->deliveries)
        if (d.used && d.tx_id == tx_id && d.expires_ms >= now_ms) return d.tag;
    return 0;
}

// Expiry is not tested: a delivery counts until it is acknowledged, closed as superseded, or its
// slot is taken for another.
bool sendq_mail_tx_is_custody_delivery(event_loop *loop, int64_t tx_id) {
    sendq_pickup *p = pickup_of(loop);
    if (!p || tx_id <= 0) return false;
    std::lock_guard<std::recursive_mutex> hold(p->lock);
    for (const sendq_custody_delivery &d : p->deliveries)
        if (d.used && d.tx_id == tx_id) return true;
    return false;
}
