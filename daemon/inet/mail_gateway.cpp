/*
 * Keeps the station's mail in step with its mail server and passes the operator's requests to it.
 * Slow work goes to the inet worker as jobs: each job takes a copy of the configuration, makes its
 * msc_ calls, reports the outcome to mailgw_note_contact and publishes a JSON event through the
 * sink. The contact state kept there decides whether the station counts as online and queues a new
 * probe after a loss. mailgw_init must load the configuration before anything counts as
 * configured, and mailgw_tick drives the periodic checks from the loop thread. A few entry points,
 * such as mailgw_deposit and mailgw_cms_serve, call the server on the caller's own thread.
 */
#include "daemon/inet/mail_gateway.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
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
#include "common/payloads/payload_mail.h"
#include "daemon/inet/inet_worker.h"
#include "daemon/inet/msc_client.h"
#include "daemon/inet/msv_auth.h"
#include "daemon/stationdb/mail_store.h"
#include "daemon/stationdb/messages.h"
#include "daemon/stationdb/station_settings.h"

// Shared between the loop thread, the worker and other callers: the configuration and the sign-in
// link go under mail_mutex, the contact state is atomic, and the tick's schedule has no guard
// because one thread uses it. The pointers are borrowed and must outlive the gateway.
struct mail_gateway {
    station_manager *sm;
    inet_worker *worker;
    const char *(*callsign_fn)(void *ctx);
    const mailgw_sink *sink;
    void *ctx;
    std::mutex mail_mutex;  // guards config
    msc_config config{};
    std::atomic<int64_t> last_reached_ms{0};  // station clock; 0: never reached, or contact lost
    // Wall time of the last answer. It stays set when contact is lost, so mailgw_last_ok_ms looks
    // at last_reached_ms first.
    std::atomic<int64_t> last_ok_wall_ms{0};
    // True from the queuing of a reprobe until it starts, so a burst of failed calls queues one
    // probe and not one each.
    std::atomic<bool> reprobe_pending{false};
    // Set at the first failure of an outage and cleared by the next answer, which gives one log
    // line for the loss and one for the return.
    std::atomic<bool> contact_failed_logged{false};
    // The sign-in link fetched for the operator (under mail_mutex), handed out once.
    char portal_link[352] = "";
    char portal_link_mailbox[11] = "";
    int64_t portal_link_expires_ms = 0;  // wall time; 0: none
    // The tick's schedule (loop thread only; station clock): the next periodic check (0 until the
    // first tick) and the presence beacon the last pre-beacon check was made for.
    uint64_t check_due_ms = 0;
    uint64_t prebeacon_for_ms = 0;
};

namespace {

// Ten minutes: an answer at station time 1000000 keeps the station online up to 1599999, and at
// 1600000 it is offline unless another answer came.
constexpr int64_t kOnlineMs = 600000;
constexpr int kSyncBatch = 10;

// The delay before a reprobe, read from the environment once and then fixed for the process. Text
// that is not wholly a number from 1 to 2147483647 gives 60000: "5000" is taken, while "0", "5x"
// and an empty value are not. The result is never 0, so post_gateway_job always takes its delayed
// branch for a reprobe.
uint32_t reprobe_ms() {
    static const uint32_t ms = [] {
        const char *v = getenv("ZEVRA_MSC_REPROBE_MS");
        char *end = nullptr;
        long long n = v && v[0] ? strtoll(v, &end, 10) : 0;
        return (end && *end == '\0' && n >= 1 && n <= 2147483647) ? static_cast<uint32_t>(n) : 60000u;
    }();
    return ms;
}

// Ends what begin_event started: closes the object, hands the text to the sink and frees the
// builder, with or without a sink. The sink gets the text for the length of the call only, as the
// builder goes right after.
void publish(mail_gateway *g, json_builder *b) {
    json_builder_object_end(b);
    const char *json = json_builder_finish(b);
    if (json && g->sink && g->sink->publish) g->sink->publish(g->ctx, "mailserver", json);
    json_builder_free(b);
}

// Creates the builder and leaves its object open for more members. Each call needs one publish on
// the same builder, which closes and frees it.
void begin_event(json_builder *b, const char *event) {
    json_builder_create(b, 512);
    json_builder_object_start(b);
    json_builder_add_string(b, "event", event);
}

// Never null: a missing callback or a null answer becomes an empty callsign. It is also called on
// the worker thread, through register_run, so the callback must allow for that.
const char *own_callsign(mail_gateway *g) {
    const char *c = g->callsign_fn ? g->callsign_fn(g->ctx) : nullptr;
    return c ? c : "";
}

void reprobe_run(void *data);

// A job that needs nothing but the gateway.
bool post_gateway_job(mail_gateway *g, uint32_t delay_ms, inet_job_fn run) {
    // The gateway is not owned by the job, so there is no cleanup and a refused post leaves
    // nothing to free. The job holds a bare pointer, so the gateway must stay alive as long as the
    // worker can still run it. The delay counts on the station's clock, the one the tick uses.
    return delay_ms ? inet_worker_post_delayed_onair(g->worker, delay_ms, run, nullptr, g)
                    : inet_worker_post(g->worker, run, nullptr, g);
}

void reprobe_run(void *data) {
    auto *g = static_cast<mail_gateway *>(data);
    // Cleared before the check: if that check fails too, mailgw_note_contact finds the flag down
    // and queues the next probe. Left set, it would end the probing after one try.
    g->reprobe_pending = false;
    // Some other call has reached the server while this job waited, so there is nothing left to
    // probe.
    if (g->last_reached_ms != 0) return;
    msc_config c = mailgw_config(g);
    bool go = c.registered && c.url[0];
    // The copy holds the mailbox key, so it is wiped once the two facts needed from it are known;
    // mailgw_check_run takes its own copy.
    mbedtls_platform_zeroize(&c, sizeof c);
    if (!go) return;
    log_kv kv[] = {log_kv_str("why", "contact_failed")};
    log_write_kv(LOG_INFO, LOG_CAT_MAIL, "mailserver_reprobe", kv, 1);
    mailgw_check_run(g);
}

void check_job(void *data) { mailgw_check_run(static_cast<mail_gateway *>(data)); }

// Mail heard on the air that the server does not have yet: at most 10 per call.
void sync_local_mail(mail_gateway *g, const msc_config &c) {
    arena *a = arena_create(2 * 1024 * 1024);
    // The texts and payloads of the rows live in this arena, so it is destroyed only after the
    // last deposit and the summary.
    if (!a) return;
    mail_unsynced_row rows[kSyncBatch];
    int n = station_manager_mail_unsynced(g->sm, c.callsign, kSyncBatch, a, rows);
    int stored = 0, already = 0, refused = 0, failed = 0;
    for (int i = 0; i < n; i++) {
        const char *sender = rows[i].originator ? rows[i].originator : "";
        uint8_t packed[6] = {};
        // A sender that does not pack as a callsign is tried as a token. The checksum covers the
        // packed sender as well as the payload, and a mail with no sender passes null instead of
        // six zero bytes.
        if (sender[0] && !callsign_compress(sender, packed)) callsign_compress_token(sender, packed);
        uint16_t crc = msg_integrity_crc(sender[0] ? packed : nullptr, nullptr, rows[i].payload,
                                         static_cast<size_t>(rows[i].payload_len));
        int count = 0;
        bool ok = msc_deposit(&c, sender, rows[i].payload, static_cast<size_t>(rows[i].payload_len), crc, &count);
        mailgw_note_contact(g, ok);
        if (ok) {
            // Mark 1 covers both a mail the server took as new and one it already had; count only
            // decides which total it goes to.
            station_manager_mail_set_synced(g->sm, rows[i].id, 1);
            (count > 0 ? stored : already)++;
        } else if (msc_last_http_status() > 0) {
            // The server answered and said no. Mark 2 settles the row, so one refused mail does
            // not hold up those behind it.
            station_manager_mail_set_synced(g->sm, rows[i].id, 2);
            refused++;
        } else {
            // No HTTP answer at all: the rest would most likely fail the same way, so this row and
            // those after it stay unmarked. With 10 rows and no answer at the fifth, four are
            // settled and six wait for a later check.
            failed = 1;
            break;
        }
    }
    if (n > 0) {
        log_kv kv[] = {log_kv_i32("offered", n), log_kv_i32("stored", stored), log_kv_i32("already_there", already),
                       log_kv_i32("refused", refused), log_kv_i32("failed", failed)};
        log_write_kv(LOG_INFO, LOG_CAT_MAIL, "mail_local_synced", kv, 5);
    }
    arena_destroy(a);
}

// Station keys: a change of the server's count of keys for this mailbox is reported.
void note_station_keys(mail_gateway *g, const msc_check_result &r) {
    // A negative count means the check brought no figure, which must not be taken for a change.
    if (r.station_keys < 0 || !g->sm) return;
    char now[48], was[48] = "";
    // Count and newest time are compared as one text, so a key swapped for another shows up even
    // when the count stays the same.
    snprintf(now, sizeof now, "%d %lld", r.station_keys, static_cast<long long>(r.station_key_newest_ms));
    station_manager_setting_get(g->sm, "mailserver.station_keys_seen", was, sizeof was);
    if (strcmp(now, was) == 0) return;
    station_manager_setting_set(g->sm, "mailserver.station_keys_seen", now);
    // The first figure seen is only stored: there is nothing to compare it with, so no warning
    // goes out.
    if (!was[0]) return;
    long long old_keys = strtoll(was, nullptr, 10);
    const char *blank = strchr(was, ' ');
    long long old_newest = blank ? strtoll(blank + 1, nullptr, 10) : 0;
    // True if a newer key appeared or the count grew. From "3 1000" to "2 2000" it is true, since
    // a new key came although the count fell; from "3 1000" to "2 1000" it is false, as keys only
    // went away.
    bool added = old_newest < r.station_key_newest_ms || old_keys < r.station_keys;
    log_kv kv[] = {log_kv_i64("keys", r.station_keys), log_kv_i64("was", old_keys),
                   log_kv_i64("newest_ms", r.station_key_newest_ms), log_kv_bool("added", added)};
    log_write_kv(LOG_WARN, LOG_CAT_MAIL, "mail_station_keys_changed", kv, 4);
    json_builder b;
    begin_event(&b, "mailserver_station_keys");
    json_builder_add_int64(&b, "keys", r.station_keys);
    json_builder_add_int64(&b, "was", old_keys);
    json_builder_add_int64(&b, "newest_ms", r.station_key_newest_ms);
    json_builder_add_bool(&b, "added", added);
    publish(g, &b);
}

// One listed mail: fetched, stored as if heard, acknowledged. True when it counts as fetched.
bool take_mail(mail_gateway *g, const msc_config &c, const msc_mail_row &row, int *fetch_failed,
               std::string *last_failure) {
    size_t len = 0;
    char sender[11] = "";
    uint16_t crc = 0;
    // On success the blob belongs to this function, which frees it on each way out after this
    // point.
    uint8_t *blob = msc_fetch(&c, nullptr, row.id, &len, sender, &crc);
    if (!blob) {
        (*fetch_failed)++;
        *last_failure = msc_last_failure_text();
        log_kv kv[] = {log_kv_i64("id", row.id), log_kv_str("reason", last_failure->c_str())};
        log_write_kv(LOG_WARN, LOG_CAT_MAIL, "mail_inet_fetch_failed", kv, 2);
        return false;
    }
    payload_mail_record m;
    if (payload_mail_decode(blob, len, &m) != 0) {
        log_kv kv[] = {log_kv_i64("id", row.id)};
        log_write_kv(LOG_WARN, LOG_CAT_MAIL, "mail_inet_decode_failed", kv, 1);
        // A mail that cannot be decoded is not acknowledged and not counted in fetch_failed; the
        // log line is its only trace.
        free(blob);
        return false;
    }
    // The sender that came with the mail itself wins over the one in the listing.
    const char *from = sender[0] ? sender : row.sender;
    char addressee[11];
    msc_addressee_pick(row.addressed, c.callsign, addressee);
    int existed = 0;
    int64_t id = -1;
    if (g->sm) {
        const rx_origin_mark mark{.rx_via_inet = 1, .cms_synced = 1};
        // The mark tells the store that the next insert came over the internet and is already on
        // the server, so sync_local_mail has no need to offer it back. It must be cleared right
        // after the insert, or later mail would carry it too.
        station_manager_rx_origin_set(&mark);
        id = station_manager_mail_insert(g->sm, &m, from, addressee, crc, blob, len, platform_real_wall_ms(), -1,
                                         nullptr, -1, &existed);
        station_manager_rx_origin_clear();
    }
    bool fetched = false;
    // Acknowledged only once it is stored: if the insert fails, or there is no station manager,
    // the id stays -1 and the server is told nothing.
    if (id >= 0) {
        // A failed acknowledgement only changes the log line. The mail is in the store, so it
        // still counts and is still announced.
        if (msc_ack(&c, row.id)) {
            log_kv kv[] = {log_kv_i64("cms_id", row.id), log_kv_i64("id", id)};
            log_write_kv(LOG_INFO, LOG_CAT_MAIL, "mail_inet_acked", kv, 2);
        } else {
            log_kv kv[] = {log_kv_i64("cms_id", row.id)};
            log_write_kv(LOG_WARN, LOG_CAT_MAIL, "mail_inet_ack_failed", kv, 1);
        }
        // The station had this mail already, perhaps heard on the air. It is acknowledged like a
        // new one, but the operator gets no second notice and the function returns false.
        if (existed) {
            log_kv kv[] = {log_kv_i64("id", id)};
            log_write_kv(LOG_INFO, LOG_CAT_MAIL, "mail_inet_dup_folded", kv, 1);
        } else {
            log_kv kv[] = {log_kv_i64("id", id), log_kv_str("from", from), log_kv_str("addressed", addressee),
                           log_kv_hex("crc16", crc)};
            log_write_kv(LOG_INFO, LOG_CAT_MAIL, "mail_inet_fetched", kv, 4);
            if (g->sink && g->sink->fetched) g->sink->fetched(g->ctx, &m, from, addressee, id);
            if (g->sink && g->sink->notify) {
                char text[256];
                if (m.subject && m.subject_len > 0) {
                    // The subject comes with a length and is printed by it, not as a terminated
                    // string. A long one is cut at the end of the buffer.
                    snprintf(text, sizeof text, "New mail from %s: %.*s", from, static_cast<int>(m.subject_len),
                             m.subject);
                } else {
                    snprintf(text, sizeof text, "New mail from %s", from);
                }
                g->sink->notify(g->ctx, "mail_received", text);
            }
            fetched = true;
        }
    }
    free(blob);
    return fetched;
}

// The code is empty when the operator gave none, and register_run then passes null.
struct register_job {
    mail_gateway *g;
    char code[16];
};

// Serves both as the worker's cleanup and for a refused post, so the code is wiped before its
// memory is released either way.
void register_job_free(void *data) {
    auto *j = static_cast<register_job *>(data);
    mbedtls_platform_zeroize(j->code, sizeof j->code);
    delete j;
}

// Keeps five sign-in codes sealed, with the time they were issued.
void store_codes(mail_gateway *g, char codes[5][10]) {
    // The five codes become one text with single blanks between them and none in front. The joined
    // text is wiped after it is sealed, as the codes are secrets.
    std::string joined;
    for (int i = 0; i < 5; i++) joined += std::string(i ? " " : "") + codes[i];
    msc_secret_set(g->sm, "mailserver.signin_codes", reinterpret_cast<const uint8_t *>(joined.data()), joined.size());
    mbedtls_platform_zeroize(joined.data(), joined.size());
    char ms[24];
    snprintf(ms, sizeof ms, "%lld", static_cast<long long>(platform_real_wall_ms()));
    station_manager_setting_set(g->sm, "mailserver.signin_codes_ms", ms);
}

// Asks for sign-in codes and keeps them; publishes "mailserver_signin_codes".
void fetch_codes(mail_gateway *g, const msc_config &c, bool replace) {
    char codes[5][10];
    int left = 0;
    int n = msc_signin_codes(&c, replace, codes, &left);
    mailgw_note_contact(g, n >= 0);
    // Only a full set of five is stored. A smaller count still publishes ok with the number
    // issued, and the stored codes stay as they are.
    if (n == 5 && g->sm) store_codes(g, codes);
    mbedtls_platform_zeroize(codes, sizeof codes);
    json_builder b;
    begin_event(&b, "mailserver_signin_codes");
    // The event says how many codes were issued and never carries the codes themselves.
    json_builder_add_bool(&b, "ok", n >= 0);
    json_builder_add_int(&b, "issued", n > 0 ? n : 0);
    if (n < 0) json_builder_add_string(&b, "reason_text", msc_last_failure_text());
    publish(g, &b);
}

void register_run(void *data) {
    auto *j = static_cast<register_job *>(data);
    mail_gateway *g = j->g;
    msc_config c = mailgw_config(g);
    // The station's callsign may have changed since the configuration was loaded, so registration
    // uses the current one.
    text_copy(c.callsign, sizeof c.callsign, own_callsign(g));
    bool ok = msc_register_with_code(g->sm, &c, j->code[0] ? j->code : nullptr);
    mailgw_note_contact(g, ok);
    // The new key is in the gateway's configuration before the result says so: a client (or a
    // cluster member) that acts on the result finds the station registered and online.
    if (ok) mailgw_init(g);
    json_builder b;
    begin_event(&b, "mailserver_register_result");
    json_builder_add_bool(&b, "ok", ok);
    json_builder_add_string(&b, "via", "internet");
    if (!ok) json_builder_add_string(&b, "reason_text", msc_last_failure_text());
    publish(g, &b);
    // Comes after the result event, so a listener hears first that the registration worked and
    // then, in a second event, how the codes fared.
    if (ok) fetch_codes(g, c, false);
    mbedtls_platform_zeroize(&c, sizeof c);
}

void codes_run(void *data) {
    auto *g = static_cast<mail_gateway *>(data);
    msc_config c = mailgw_config(g);
    if (c.registered && c.url[0]) fetch_codes(g, c, true);
    mbedtls_platform_zeroize(&c, sizeof c);
}

// One operator request on the worker: which, and its texts.
enum request_kind { REQ_CHAT_POST, REQ_CHAT_FETCH, REQ_LIST_SUB, REQ_TOPICS, REQ_PORTAL_LINK };

struct request_job {
    mail_gateway *g;
    request_kind kind;
    std::string name;  // channel or topic
    std::string text;
    int64_t number;  // after_seq, or the subscribe flag
};

void request_job_free(void *data) { delete static_cast<request_job *>(data); }

void add_reason(json_builder *b, bool ok) {
    json_builder_add_bool(b, "ok", ok);
    if (!ok) json_builder_add_string(b, "reason_text", msc_last_failure_text());
}

// Each case makes its call, sets ok and opens its event; the shared tail adds the outcome and
// publishes. A new case must call begin_event as well, since the tail uses the builder whatever
// the case.
void request_run(void *data) {
    auto *j = static_cast<request_job *>(data);
    mail_gateway *g = j->g;
    msc_config c = mailgw_config(g);
    json_builder b;
    bool ok = false;
    switch (j->kind) {
        case REQ_CHAT_POST: {
            int64_t seq = msc_chat_post(&c, j->name.c_str(), j->text.c_str());
            ok = seq >= 0;
            begin_event(&b, "chat_posted");
            json_builder_add_string(&b, "channel", j->name.c_str());
            json_builder_add_int64(&b, "seq", seq);
            break;
        }
        case REQ_CHAT_FETCH: {
            // The rows go on the heap to spare the worker's stack. A fetch brings 50 at most, and
            // a client gets more by asking again after the last seq it saw.
            std::vector<msc_chat_row> rows(50);
            int n = msc_chat_fetch(&c, j->name.c_str(), j->number, rows.data(), static_cast<int>(rows.size()));
            ok = n >= 0;
            begin_event(&b, "chat_rows");
            json_builder_add_string(&b, "channel", j->name.c_str());
            json_builder_add_key(&b, "rows");
            json_builder_array_start(&b);
            // A failed call returns a negative count, so the loop is skipped and the event holds
            // an empty list next to ok false.
            for (int i = 0; i < n; i++) {
                json_builder_object_start(&b);
                json_builder_add_int64(&b, "seq", rows[i].seq);
                json_builder_add_int64(&b, "ts_ms", rows[i].ts_ms);
                json_builder_add_string(&b, "from", rows[i].from);
                json_builder_add_string(&b, "text", rows[i].text);
                json_builder_object_end(&b);
            }
            json_builder_array_end(&b);
            break;
        }
        case REQ_LIST_SUB:
            ok = msc_list_subscribe(&c, j->name.c_str(), j->number != 0);
            begin_event(&b, "list_subscribed");
            json_builder_add_string(&b, "topic", j->name.c_str());
            json_builder_add_bool(&b, "subscribe", j->number != 0);
            break;
        case REQ_TOPICS: {
            msc_topic_row rows[64];
            int n = msc_list_topics(&c, rows, 64);
            ok = n >= 0;
            begin_event(&b, "mail_topics");
            json_builder_add_string(&b, "via", "internet");
            json_builder_add_key(&b, "topics");
            json_builder_array_start(&b);
            for (int i = 0; i < n; i++) {
                json_builder_object_start(&b);
                json_builder_add_string(&b, "topic", rows[i].topic);
                json_builder_add_int(&b, "subscribers", rows[i].subscribers);
                json_builder_add_bool(&b, "subscribed", rows[i].subscribed);
                json_builder_object_end(&b);
            }
            json_builder_array_end(&b);
            break;
        }
        case REQ_PORTAL_LINK: {
            char token[65], mailbox[11];
            int valid = msc_signin_link(&c, token, mailbox);
            ok = valid > 0;
            // The link stays out of the event, which gives only its lifetime;
            // mailgw_portal_link_take hands it out. The lock ends with this block, before publish,
            // so a sink may take the link from inside its callback.
            if (ok) {
                std::lock_guard<std::mutex> hold(g->mail_mutex);
                snprintf(g->portal_link, sizeof g->portal_link, "%s/portal/link/%s", c.url, token);
                text_copy(g->portal_link_mailbox, sizeof g->portal_link_mailbox, mailbox);
                // The lifetime is widened before the multiplication so that it cannot overflow an
                // int: 600 seconds become 600000 ms from now. A link that was not collected is
                // overwritten.
                g->portal_link_expires_ms = platform_real_wall_ms() + int64_t{valid} * 1000;
            }
            mbedtls_platform_zeroize(token, sizeof token);
            begin_event(&b, "mailserver_portal_link");
            if (ok) json_builder_add_int(&b, "valid_s", valid);
            break;
        }
    }
    // Needs to follow the client call with no other in between, since it reads that call's HTTP
    // status.
    mailgw_note_contact(g, ok);
    add_reason(&b, ok);
    publish(g, &b);
    mbedtls_platform_zeroize(&c, sizeof c);
}

// The name and text are copied into the job, so the caller's strings may go once this returns.
// True means queued, not done: the outcome arrives as an event.
bool post_request(mail_gateway *g, request_kind kind, const char *name, const char *text, int64_t number) {
    if (!g || !g->worker) return false;
    auto *j = new (std::nothrow) request_job{g, kind, name ? name : "", text ? text : "", number};
    if (!j) return false;
    // After a successful post the job belongs to the worker and may already be freed; it is
    // deleted here only when the post was refused.
    if (inet_worker_post(g->worker, request_run, request_job_free, j)) return true;
    delete j;
    return false;
}

// A heard distress call handed to the server for dispatch: its encoded mail and reference.
struct sos_deposit_job {
    mail_gateway *g;
    uint8_t seq;
    uint16_t crc16;
    std::vector<uint8_t> blob;
};

void sos_deposit_job_free(void *data) { delete static_cast<sos_deposit_job *>(data); }

void sos_deposit_run(void *data) {
    auto *j = static_cast<sos_deposit_job *>(data);
    msc_config c = mailgw_config(j->g);
    int made = 0;
    const bool ok = msc_sos_deposit(&c, j->blob.data(), j->blob.size(), &made);
    mbedtls_platform_zeroize(&c, sizeof c);
    mailgw_note_contact(j->g, ok);
    // One try per job: a failure is logged and the operator is not notified.
    if (!ok) {
        log_kv kv[] = {log_kv_u32("seq", j->seq), log_kv_hex("crc16", j->crc16)};
        log_write_kv(LOG_WARN, LOG_CAT_MAIL, "emerg_sos_deposit_failed", kv, 2);
        return;
    }
    log_kv kv[] = {log_kv_u32("seq", j->seq), log_kv_hex("crc16", j->crc16), log_kv_i64("new", made)};
    log_write_kv(LOG_INFO, LOG_CAT_MAIL, "emerg_sos_deposited", kv, 3);
    if (j->g->sink && j->g->sink->notify) {
        char text[128];
        // The server reports how many entries it made: 0 means the same call had reached it
        // before, perhaps through another station.
        snprintf(text, sizeof text, "Heard distress call passed to the mailserver for dispatch%s.",
                 made > 0 ? "" : " (it already had it)");
        j->g->sink->notify(j->g->ctx, "emerg_sos_deposited", text);
    }
}

}  // namespace

// Only stores the pointers. Until mailgw_init has run there is no loaded configuration to work
// with. Null when memory runs out.
mail_gateway *mailgw_create(station_manager *sm, inet_worker *worker, const char *(*callsign_fn)(void *ctx),
                            const mailgw_sink *sink, void *ctx) {
    auto *g = new (std::nothrow) mail_gateway;
    if (!g) return nullptr;
    g->sm = sm;
    g->worker = worker;
    g->callsign_fn = callsign_fn;
    g->sink = sink;
    g->ctx = ctx;
    return g;
}

// Does not stop the worker, whose queued jobs may still point here. The worker must be stopped
// first.
void mailgw_destroy(mail_gateway *g) {
    if (!g) return;
    mbedtls_platform_zeroize(&g->config, sizeof g->config);
    delete g;
}

// Loads the settings again and replaces the configuration as a whole; also called after a
// registration, on the worker thread. The load runs outside the lock, so readers wait only for the
// copy and see either the old or the new configuration, not a mix.
void mailgw_init(mail_gateway *g) {
    if (!g) return;
    msc_config c;
    msc_config_load(g->sm, own_callsign(g), &c);
    // A registered station with no mailbox name on record gets the one derived from its callsign,
    // and it is saved so that the next load finds it.
    if (c.registered && !c.mailbox[0] && g->sm && callsign_mailbox(c.callsign, c.mailbox, sizeof c.mailbox)) {
        station_manager_setting_set(g->sm, "mailserver.mailbox", c.mailbox);
    }
    {
        std::lock_guard<std::mutex> hold(g->mail_mutex);
        g->config = c;
    }
    log_kv kv[] = {log_kv_str("url", c.url[0] ? c.url : "(unset)"), log_kv_bool("deposit_overheard", c.deposit_overheard),
                   log_kv_bool("serve_heard", c.serve_heard), log_kv_bool("registered", c.registered),
                   log_kv_str("callsign", c.callsign)};
    log_write_kv(LOG_INFO, LOG_CAT_MAIL, "mailserver_config", kv, 5);
    if (c.key_other_mailbox) {
        log_kv other[] = {log_kv_str("key_mailbox", c.mailbox), log_kv_str("callsign", c.callsign)};
        log_write_kv(LOG_WARN, LOG_CAT_MAIL, "mailserver_key_other_mailbox", other, 2);
    }
    mbedtls_platform_zeroize(&c, sizeof c);
}

// A copy, so that no one holds the lock during a slow server call. It contains the mailbox key, so
// wipe it after use. The gateway must not be null.
msc_config mailgw_config(mail_gateway *g) {
    std::lock_guard<std::mutex> hold(g->mail_mutex);
    return g->config;
}

bool mailgw_configured(mail_gateway *g) {
    if (!g) return false;
    std::lock_guard<std::mutex> hold(g->mail_mutex);
    return g->config.registered && g->config.url[0];
}

// Configured, and reached within the last ten minutes. A lost contact sets the time to 0, so the
// answer turns false at once and does not wait for the ten minutes to pass.
bool mailgw_online(mail_gateway *g) {
    if (!mailgw_configured(g)) return false;
    int64_t last = g->last_reached_ms;
    return last > 0 && static_cast<int64_t>(platform_time_ms()) - last < kOnlineMs;
}

bool mailgw_gateway_ready(mail_gateway *g) {
    if (!mailgw_online(g)) return false;
    // Taken only after mailgw_online has returned: that call locks the same mutex, which is not
    // recursive, so holding it across the call would deadlock.
    std::lock_guard<std::mutex> hold(g->mail_mutex);
    return g->config.deposit_overheard || g->config.serve_heard;
}

bool mailgw_serve_ready(mail_gateway *g) {
    if (!mailgw_online(g)) return false;
    std::lock_guard<std::mutex> hold(g->mail_mutex);
    return g->config.serve_heard;
}

bool mailgw_deposit_ready(mail_gateway *g) {
    if (!mailgw_online(g)) return false;
    std::lock_guard<std::mutex> hold(g->mail_mutex);
    return g->config.deposit_overheard;
}

inet_worker *mailgw_worker(mail_gateway *g) { return g ? g->worker : nullptr; }

// Calls the server on the caller's thread and may take as long as the network does. The two counts
// are optional and are written on failure too.
bool mailgw_deposit(mail_gateway *g, const char *claim, const uint8_t *blob, size_t len, uint16_t crc16,
                    int *new_out, int *boxes_out) {
    if (!g || !claim || !blob || !len) return false;
    msc_config c = mailgw_config(g);
    int fresh = 0, boxes = 0;
    const bool ok = msc_deposit_boxes(&c, claim, blob, len, crc16, &fresh, &boxes);
    mbedtls_platform_zeroize(&c, sizeof c);
    mailgw_note_contact(g, ok);
    if (new_out) *new_out = fresh;
    if (boxes_out) *boxes_out = boxes;
    return ok;
}

// On false the output buffer is left as it was.
bool mailgw_our_mailkey(mail_gateway *g, uint8_t out[32]) {
    if (!g || !out) return false;
    std::lock_guard<std::mutex> hold(g->mail_mutex);
    if (!g->config.registered) return false;
    memcpy(out, g->config.mailkey, 32);
    return true;
}

void mailgw_status_fill(mail_gateway *g, mailgw_status *out) {
    *out = mailgw_status{};
    if (!g) return;
    msc_config c = mailgw_config(g);
    text_copy(out->url, sizeof out->url, c.url);
    out->deposit_overheard = c.deposit_overheard;
    out->serve_heard = c.serve_heard;
    out->online = mailgw_online(g);
    out->relay_check = c.relay_check;
    out->registered = c.registered;
    out->key_id = c.key_id;
    if (c.key_other_mailbox) text_copy(out->key_mailbox, sizeof out->key_mailbox, c.mailbox);
    // The station advertises its mail service only while the server is within reach and at least
    // one of the two services is switched on.
    out->advertising = out->online && (c.deposit_overheard || c.serve_heard);
    out->last_ok_ms = mailgw_last_ok_ms(g);
    mbedtls_platform_zeroize(&c, sizeof c);
    std::string pub;
    if (g->sm) station_manager_setting_get_text(g->sm, "mailserver.pubkey", &pub);
    out->has_identity = !pub.empty();
    // The fingerprint is of the key itself (its 65 bytes), not of the text it is kept in.
    uint8_t key[65], digest[32];
    // The text must decode to exactly 65 bytes; otherwise has_identity stays true and the
    // fingerprint stays empty. The first 8 of the 32 digest bytes give 16 hex digits.
    if (!pub.empty() && base64_decode(pub.data(), pub.size(), key, sizeof key) == int64_t(sizeof key) &&
        msv_auth_sha256(key, sizeof key, digest))
        msv_auth_hex(digest, 8, out->identity_fp);
}

int64_t mailgw_last_ok_ms(mail_gateway *g) { return g && g->last_reached_ms ? g->last_ok_wall_ms.load() : 0; }

// Takes the outcome of the client call just made. A refusal with an HTTP status still proves the
// server alive, so it goes on to the success part below; only a call with no HTTP answer counts as
// lost contact.
void mailgw_note_contact(mail_gateway *g, bool answered) {
    if (!g) return;
    if (!answered) {
        int status = msc_last_http_status();
        if (status > 0) {
            log_kv kv[] = {log_kv_i64("http", status)};
            log_write_kv(LOG_INFO, LOG_CAT_MAIL, "mailserver_op_refused_still_alive", kv, 1);
        } else {
            if (!g->contact_failed_logged.exchange(true)) {
                // Reads last_reached_ms before it is set to 0 below, so the log shows whether this
                // failure is what ended the advertising.
                log_kv kv[] = {log_kv_bool("advertising_stopped", g->last_reached_ms != 0)};
                log_write_kv(LOG_WARN, LOG_CAT_MAIL, "mailserver_contact_failed", kv, 1);
            }
            g->last_reached_ms = 0;
            if (g->worker && !g->reprobe_pending.exchange(true)) {
                // A refused post puts the flag back, or no later failure could queue a probe.
                if (!post_gateway_job(g, reprobe_ms(), reprobe_run)) g->reprobe_pending = false;
            }
            return;
        }
    }
    if (g->contact_failed_logged.exchange(false)) {
        log_kv kv[] = {log_kv_bool("advertising", true)};
        log_write_kv(LOG_INFO, LOG_CAT_MAIL, "mailserver_contact_restored", kv, 1);
    }
    int64_t now = static_cast<int64_t>(platform_time_ms());
    // 0 is reserved for no contact, so an answer at station time 0 is kept as 1.
    g->last_reached_ms = now > 0 ? now : 1;
    g->last_ok_wall_ms = platform_real_wall_ms();
}

// Runs on the worker, from check_job or reprobe_run. The order is: list, note the contact, compare
// the station keys, fetch new mail, offer local mail, then one summary event.
void mailgw_check_run(mail_gateway *g) {
    msc_config c = mailgw_config(g);
    if (!c.registered || !c.url[0]) return;
    msc_check_result r;
    bool ok = msc_check(&c, nullptr, &r);
    mailgw_note_contact(g, ok);
    json_builder b;
    if (!ok) {
        begin_event(&b, "mailserver_checked");
        json_builder_add_bool(&b, "ok", false);
        json_builder_add_int(&b, "unread", 0);
        json_builder_add_int(&b, "total", 0);
        json_builder_add_int(&b, "fetched", 0);
        json_builder_add_string(&b, "reason_text", msc_last_failure_text());
        json_builder_add_int(&b, "http_status", msc_last_http_status());
        publish(g, &b);
        // The log uses -1 for an unknown unread count, where the event has 0.
        log_kv kv[] = {log_kv_bool("ok", false), log_kv_i32("unread", -1), log_kv_i32("fetched", 0)};
        log_write_kv(LOG_WARN, LOG_CAT_MAIL, "mailserver_checked", kv, 3);
        mbedtls_platform_zeroize(&c, sizeof c);
        return;
    }
    note_station_keys(g, r);
    int fetched = 0, fetch_failed = 0;
    std::string last_failure;
    for (int i = 0; i < r.count; i++) {
        // Only rows in state 0 are fetched; the others still count in the totals the server gave.
        if (r.rows[i].state != 0) continue;
        if (take_mail(g, c, r.rows[i], &fetch_failed, &last_failure)) fetched++;
    }
    if (g->sm) sync_local_mail(g, c);
    begin_event(&b, "mailserver_checked");
    json_builder_add_bool(&b, "ok", true);
    // The counts come from the listing, made before the fetches: with three unread mails, all
    // taken, the event says unread 3 and fetched 3.
    json_builder_add_int(&b, "unread", r.unread);
    json_builder_add_int(&b, "total", r.total);
    json_builder_add_int(&b, "fetched", fetched);
    if (fetch_failed) {
        json_builder_add_int(&b, "fetch_failed", fetch_failed);
        // The saved reason is used because sync_local_mail has made client calls since and may
        // have replaced the client's own text.
        json_builder_add_string(&b, "reason_text", last_failure.c_str());
    }
    publish(g, &b);
    log_kv kv[] = {log_kv_bool("ok", true), log_kv_i32("unread", r.unread), log_kv_i32("fetched", fetched)};
    log_write_kv(LOG_INFO, LOG_CAT_MAIL, "mailserver_checked", kv, 3);
    mbedtls_platform_zeroize(&c, sizeof c);
}

bool mailgw_check_async(mail_gateway *g) { return g && g->worker && post_gateway_job(g, 0, check_job); }

bool mailgw_register_async(mail_gateway *g, const char *code) {
    if (!g || !g->worker) return false;
    auto *j = new (std::nothrow) register_job{g, {}};
    if (!j) return false;
    if (code) text_copy(j->code, sizeof j->code, code);
    if (inet_worker_post(g->worker, register_run, register_job_free, j)) return true;
    // The refused job is still ours, and this way of freeing it also wipes the code.
    register_job_free(j);
    return false;
}

bool mailgw_signin_codes_async(mail_gateway *g) { return g && g->worker && post_gateway_job(g, 0, codes_run); }

void mailgw_tick(mail_gateway *g, uint64_t now_ms, uint64_t next_beacon_ms) {
    if (!g) return;
    {
        std::lock_guard<std::mutex> hold(g->mail_mutex);
        // A link nobody collected is wiped once its time is up, so it does not stay in memory
        // until the next request.
        if (g->portal_link_expires_ms != 0 && platform_real_wall_ms() >= g->portal_link_expires_ms) {
            mbedtls_platform_zeroize(g->portal_link, sizeof g->portal_link);
            mbedtls_platform_zeroize(g->portal_link_mailbox, sizeof g->portal_link_mailbox);
            g->portal_link_expires_ms = 0;
        }
    }
    if (g->check_due_ms == 0) {
        // The first tick only sets the time, so start-up is not loaded with a check.
        g->check_due_ms = now_ms + MAILGW_CHECK_FIRST_MS;
    } else if (now_ms >= g->check_due_ms) {
        // Moved on before the post and whatever its result: if the queue is full, the check is
        // skipped until the next period and not tried again on each tick.
        g->check_due_ms = now_ms + MAILGW_CHECK_EVERY_MS;
        mailgw_check_async(g);
    }
    // Fresh mail just before the station announces itself: what it then says about its mail holds.
    if (next_beacon_ms != 0 && next_beacon_ms != g->prebeacon_for_ms &&
        next_beacon_ms <= now_ms + MAILGW_PREBEACON_AHEAD_MS) {
        // Remembered before the attempt, so each beacon time gets one try however many ticks fall
        // in the window. The next try comes when the beacon has a new time.
        g->prebeacon_for_ms = next_beacon_ms;
        if (mailgw_configured(g) && mailgw_check_async(g)) {
            // This check stands in for the periodic one, which is put off by a full period so that
            // two do not come close together.
            g->check_due_ms = now_ms + MAILGW_CHECK_EVERY_MS;
            // A beacon time already past is logged as 0, since the unsigned difference would wrap
            // to a huge number.
            const log_kv kv[] = {log_kv_u64("beacon_in_ms", next_beacon_ms > now_ms ? next_beacon_ms - now_ms : 0)};
            log_write_kv(LOG_INFO, LOG_CAT_MAIL, "mailserver_prebeacon_check", kv, 1);
        }
    }
}

bool mailgw_chat_post_async(mail_gateway *g, const char *channel, const char *text) {
    return mailgw_configured(g) && post_request(g, REQ_CHAT_POST, channel, text, 0);
}

bool mailgw_chat_fetch_async(mail_gateway *g, const char *channel, int64_t after_seq) {
    return mailgw_configured(g) && post_request(g, REQ_CHAT_FETCH, channel, nullptr, after_seq);
}

bool mailgw_list_sub_async(mail_gateway *g, const char *topic, bool subscribe) {
    return mailgw_configured(g) && post_request(g, REQ_LIST_SUB, topic, nullptr, subscribe ? 1 : 0);
}

bool mailgw_topics_async(mail_gateway *g) { return mailgw_configured(g) && post_request(g, REQ_TOPICS, nullptr, nullptr, 0); }

bool mailgw_portal_link_async(mail_gateway *g) { return post_request(g, REQ_PORTAL_LINK, nullptr, nullptr, 0); }

bool mailgw_sos_deposit_async(mail_gateway *g, const uint8_t *blob, size_t len, uint8_t seq, uint16_t crc16) {
    // mailgw_online is false for a null gateway, so it must stay ahead of the read of the worker.
    if (!blob || len == 0 || !mailgw_online(g) || !g->worker) return false;
    auto *j = new (std::nothrow) sos_deposit_job{g, seq, crc16, {}};
    if (!j) return false;
    try {
        // Copying may run out of memory; that is turned into a plain refusal, so the caller sees
        // no exception.
        j->blob.assign(blob, blob + len);
    } catch (...) {
        delete j;
        return false;
    }
    if (!inet_worker_post(g->worker, sos_deposit_run, sos_deposit_job_free, j)) {
        delete j;
        return false;
    }
    // Logs from the parameters and not from the job, which the worker may have run and freed by
    // now.
    log_kv kv[] = {log_kv_u32("seq", seq), log_kv_hex("crc16", crc16)};
    log_write_kv(LOG_INFO, LOG_CAT_MAIL, "emerg_sos_deposit_scheduled", kv, 2);
    return true;
}

bool mailgw_portal_link_take(mail_gateway *g, char url_out[352], char mailbox_out[11], int *valid_s_out) {
    if (!g || !url_out || !mailbox_out || !valid_s_out) return false;
    std::lock_guard<std::mutex> hold(g->mail_mutex);
    // Less than a second left is reported as 1, because a valid link must not look expired: 400 ms
    // gives 1 and 2500 ms gives 2.
    int64_t left_ms = g->portal_link_expires_ms - platform_real_wall_ms();
    bool ok = g->portal_link_expires_ms != 0 && left_ms > 0;
    if (ok) {
        text_copy(url_out, 352, g->portal_link);
        text_copy(mailbox_out, 11, g->portal_link_mailbox);
        *valid_s_out = static_cast<int>(left_ms / 1000 > 0 ? left_ms / 1000 : 1);
    }
    // Wiped whatever the outcome, so a second call returns false until a new link is fetched.
    mbedtls_platform_zeroize(g->portal_link, sizeof g->portal_link);
    mbedtls_platform_zeroize(g->portal_link_mailbox, sizeof g->portal_link_mailbox);
    g->portal_link_expires_ms = 0;
    return ok;
}

namespace {

// A limit on the raw bytes. Base64 makes four characters of each three bytes, so 40960 bytes
// become 54616 characters before the rest of the answer is added.
constexpr size_t kCmsFetchMax = 40960;
// A complete answer in itself, used when the real one cannot be built or does not fit the caller's
// buffer.
constexpr char kCmsTooLarge[] = "{\"ok\":false,\"code\":\"cms_result_too_large\"}";

// The answer of one served call (heap), or null for an operation this station does not serve.
std::string cms_answer(mail_gateway *g, const msc_config &c, const std::string &op, const char *request) {
    std::string target_text = json_string_text(json_member(request, "target"));
    // An absent or empty target becomes null, which is also what the station's own check passes.
    const char *target = target_text.empty() ? nullptr : target_text.c_str();
    int64_t id = json_get_int64(request, "id", 0);
    json_builder b;
    json_builder_create(&b, 1024);
    json_builder_object_start(&b);
    if (op == "check") {
        msc_check_result r;
        bool ok = msc_check(&c, target, &r);
        mailgw_note_contact(g, ok);
        json_builder_add_bool(&b, "ok", ok);
        if (ok) {
            json_builder_add_int(&b, "total", r.total);
            json_builder_add_int(&b, "unread", r.unread);
            json_builder_add_key(&b, "rows");
            json_builder_array_start(&b);
            for (int i = 0; i < r.count; i++) {
                const msc_mail_row &m = r.rows[i];
                json_builder_object_start(&b);
                json_builder_add_int64(&b, "id", m.id);
                json_builder_add_int(&b, "crc16", m.crc16);
                json_builder_add_string(&b, "sender", m.sender);
                json_builder_add_string(&b, "subject", m.subject);
                json_builder_add_string(&b, "addressed", m.addressed);
                json_builder_add_int64(&b, "size", m.size);
                json_builder_add_int(&b, "state", m.state);
                json_builder_object_end(&b);
                json_builder_append_comma(&b);  // the array's closing bracket drops the last one
            }
            json_builder_array_end(&b);
        }
    } else if (op == "fetch") {
        size_t len = 0;
        char sender[11] = "";
        uint16_t crc = 0;
        uint8_t *blob = msc_fetch(&c, target, id, &len, sender, &crc);
        mailgw_note_contact(g, blob != nullptr);
        // An empty mail counts as a failed fetch here, although the server was reached and the
        // contact is noted as good.
        if (!blob || len == 0) {
            json_builder_add_bool(&b, "ok", false);
        } else if (len > kCmsFetchMax) {
            json_builder_add_bool(&b, "ok", false);
            json_builder_add_string(&b, "code", "cms_result_too_large");
        } else {
            std::vector<char> b64(base64_encoded_size(len));
            bool encoded = base64_encode(blob, len, b64.data(), b64.size()) > 0;
            json_builder_add_bool(&b, "ok", encoded);
            if (encoded) {
                json_builder_add_string(&b, "sender", sender);
                json_builder_add_int(&b, "crc16", crc);
                json_builder_add_int64(&b, "len", static_cast<int64_t>(len));
                json_builder_add_string(&b, "blob", b64.data());
            }
        }
        free(blob);
    } else if (op == "delivered") {
        // Without a target nothing is sent, so there is no contact to report.
        bool ok = target && msc_delivered(&c, target, id);
        if (target) mailgw_note_contact(g, ok);
        json_builder_add_bool(&b, "ok", ok);
    } else {
        // An empty string tells mailgw_cms_serve that the operation is unknown; the other branches
        // return at least an object with ok in it.
        json_builder_free(&b);
        return "";
    }
    json_builder_object_end(&b);
    const char *text = json_builder_finish(&b);
    // Copied before the builder is freed, since the text goes with it.
    std::string answer = text ? text : kCmsTooLarge;
    json_builder_free(&b);
    return answer;
}

}  // namespace

// Calls the server on the caller's thread. Returns 1 when an answer was written, even one with ok
// false, and 0 for a bad argument or an unknown operation, with the buffer untouched.
int mailgw_cms_serve(mail_gateway *g, const char *op, const char *request, char *out, size_t size) {
    if (!g || !op || !request || !out || size == 0) return 0;
    msc_config c = mailgw_config(g);
    std::string answer = cms_answer(g, c, op, request);
    mbedtls_platform_zeroize(&c, sizeof c);
    const bool served = !answer.empty();
    // The comparison leaves room for the terminator: with a buffer of 1024, an answer of 1023
    // characters fits and one of 1024 is replaced. Half a JSON text would be useless to the
    // reader, so a long answer is not cut.
    if (served) text_copy(out, size, answer.size() < size ? answer.c_str() : kCmsTooLarge);
    const log_kv kv[] = {log_kv_str("op", op), log_kv_bool("served", served)};
    log_write_kv(LOG_INFO, LOG_CAT_MAIL, "cms_serve_relayed", kv, 2);
    return served ? 1 : 0;
}
