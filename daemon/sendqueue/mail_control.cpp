/*
 * Exchanges mail-control messages between stations and mail gateways, and keeps a station's wish
 * to register alive until a gateway is heard. A serving gateway turns a register or topics request
 * into a job for the internet worker, which calls the mail server and answers the asker through
 * send_ctl. The asking side notes the gateway first and accepts a registration answer only from a
 * station so noted, within the window. With no gateway in reach the wait's start is kept in memory
 * and in the settings; an ask, a cancel or an online registration ends it. The wait and both
 * tables share one lock.
 */
#include "daemon/sendqueue/mail_control.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>

#include <mbedtls/platform_util.h>

#include "common/base64.h"
#include "common/json.h"
#include "common/log.h"
#include "common/platform.h"
#include "common/text.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/payload_kind.h"
#include "common/payloads/payload_mailctl.h"
#include "daemon/inet/inet_worker.h"
#include "daemon/inet/mail_gateway.h"
#include "daemon/inet/msc_client.h"
#include "daemon/loop/event_loop.h"
#include "daemon/air/client_send_queue.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/nets/net_view.h"
#include "daemon/sendqueue/mail_pickup.h"
#include "daemon/sendqueue/mail_route.h"
#include "daemon/air/send_submit.h"
#include "daemon/sendqueue/sendq.h"
#include "daemon/stationdb/station_settings.h"
#include "daemon/stationdb/stations.h"
#include "daemon/nets/nets.h"

namespace {

// Each kind of message sent here has its own tag, which send_ctl passes along with the submit.
constexpr uint32_t k_tag_get_one = 0x4D400003;
constexpr uint32_t k_tag_register = 0x4D400004;
constexpr uint32_t k_tag_registered = 0x4D400005;
constexpr uint32_t k_tag_topics = 0x4D400006;
constexpr uint32_t k_tag_topics_r = 0x4D400007;
// Holds the start of the wait as decimal wall-clock milliseconds; "0" or no value means that the
// station is not waiting.
constexpr const char k_wait_key[] = "mailserver.register_wait_ms";

// Ignores case. Two empty strings do not match, so a free table entry is not taken for a station
// without a name.
bool same(const char *a, const char *b) { return a && b && a[0] && strcasecmp(a, b) == 0; }

void mlog(int level, const char *event, std::initializer_list<log_kv> kv) {
    log_write_kv(level, LOG_CAT_MAIL, event, kv.begin(), kv.size());
}

// Null without a loop or a send queue. The state lives inside the send queue, so the pointer is
// good only as long as that is.
sendq_mailctl *ctl_of(event_loop *loop) {
    sendq *sq = loop ? event_loop_send_side(loop) : nullptr;
    return sq ? &sq->mail.ctl : nullptr;
}

bool serving(event_loop *loop) { return mailgw_serve_ready(event_loop_get_mail(loop)); }

// Refuses an empty addressee and a length of 0 or less, so callers may pass an encoder's result
// without testing it. True means that the send was accepted for sending, not that it was heard.
bool send_ctl(event_loop *loop, const char *to, const uint8_t *payload, int len, uint32_t tag) {
    return to && to[0] && len > 0 &&
           air_submit_client_send(loop, to, payload, size_t(len), -1, tag, PAYLOAD_KIND_MAILCTL,
                                         nullptr) == 0;
}

// Closes the object that begin opened and frees the builder in any case, so the builder is
// finished after this call. If no text could be built, nothing is published.
void publish(event_loop *loop, json_builder *b) {
    json_builder_object_end(b);
    if (const char *json = json_builder_finish(b)) event_loop_publish(loop, "mailserver", json);
    json_builder_free(b);
}

void begin(json_builder *b, const char *event, size_t capacity = 512) {
    json_builder_create(b, capacity);
    json_builder_object_start(b);
    json_builder_add_string(b, "event", event);
}

// ---- Jobs a gateway runs for a station on the air ----------------------------------------------

struct ota_job {
    // Borrowed, not owned: both runs use the loop on the worker, so it has to outlive the posted
    // jobs. The fields below are copies made at the time of posting, so the run does not depend on
    // the received payload.
    event_loop *loop;
    msc_config config;
    char asker[11];
    uint8_t key[65];
};

// The worker gets this as the job's free function, and post calls it when the worker refuses the
// job. The config copy is wiped before its memory is given back.
void ota_job_free(void *data) {
    auto *j = static_cast<ota_job *>(data);
    mbedtls_platform_zeroize(&j->config, sizeof j->config);
    delete j;
}

bool post(event_loop *loop, void (*run)(void *), const char *asker, const uint8_t *key) {
    inet_worker *w = mailgw_worker(event_loop_get_mail(loop));
    auto *j = w ? new (std::nothrow) ota_job{} : nullptr;
    // Reached without a worker as well as without memory; in both cases nothing was queued and
    // there is nothing to free.
    if (!j) return false;
    j->loop = loop;
    j->config = mailgw_config(event_loop_get_mail(loop));
    text_copy(j->asker, sizeof j->asker, asker, 10);
    // A topics job passes no key and keeps the field zeroed; only the registration run reads it.
    if (key) std::memcpy(j->key, key, sizeof j->key);
    if (inet_worker_post(w, run, ota_job_free, j)) return true;
    ota_job_free(j);
    return false;
}

void register_proxy_run(void *data) {
    auto *j = static_cast<ota_job *>(data);
    uint32_t key_id = 0;
    uint8_t server_pub[65] = {};
    const bool ok = msc_register_remote(&j->config, j->asker, j->key, &key_id, server_pub);
    mailgw_note_contact(event_loop_get_mail(j->loop), ok);
    // The asker gets an answer whether or not the server took the key: on failure the HTTP status
    // is turned into a refusal status and no server key is sent along.
    uint8_t status = MAILCTL_REG_OK;
    if (!ok) {
        status = sendq_register_status_of(msc_last_http_status());
        mlog(LOG_INFO, "mail_register_proxy_refused",
             {log_kv_str("for", j->asker), log_kv_u32("status", status),
              log_kv_str("reason", msc_last_failure_text())});
    }
    uint8_t out[80];
    const int len =
        payload_mailctl_encode_registered(status, key_id, ok ? server_pub : nullptr, out, sizeof out);
    // Logged as proxied only once the answer was accepted for sending; the ok field tells whether
    // the registration itself went through.
    if (!send_ctl(j->loop, j->asker, out, len, k_tag_registered)) return;
    mlog(LOG_INFO, "mail_register_proxied",
         {log_kv_str("for", j->asker), log_kv_bool("ok", ok), log_kv_u32("key_id", key_id)});
}

void topics_run(void *data) {
    auto *j = static_cast<ota_job *>(data);
    msc_topic_row rows[MAILCTL_TOPICS_MAX];
    const int n = msc_list_topics(&j->config, rows, MAILCTL_TOPICS_MAX);
    mailgw_note_contact(event_loop_get_mail(j->loop), n >= 0);
    // Unlike a registration, a failed list is not answered at all. An empty list (n = 0) still is.
    if (n < 0) return;
    mailctl_topic topics[MAILCTL_TOPICS_MAX] = {};
    const int count = std::min(n, MAILCTL_TOPICS_MAX);
    for (int i = 0; i < count; i++) {
        text_copy(topics[i].name, sizeof topics[i].name, rows[i].topic, MAILCTL_TOPIC_NAME_MAX);
        // The count travels in one byte, so it is held to its range: 300 subscribers are sent as
        // 255, where a plain cast would give 44.
        topics[i].subscribers = uint8_t(std::clamp(rows[i].subscribers, 0, 255));
    }
    uint8_t out[300];
    const int len = payload_mailctl_encode_topics_r(topics, count, out, sizeof out);
    if (send_ctl(j->loop, j->asker, out, len, k_tag_topics_r))
        mlog(LOG_INFO, "tx_mailctl_topics_r", {log_kv_str("dest", j->asker), log_kv_i32("n", count)});
}

// ---- Answers heard by the station ---------------------------------------------------------------

void registered_result(event_loop *loop, const char *gateway, bool ok, uint32_t key_id, uint8_t status) {
    json_builder b;
    begin(&b, "mailserver_register_result");
    json_builder_add_string(&b, "via", "radio");
    json_builder_add_string(&b, "gateway", gateway);
    json_builder_add_bool(&b, "ok", ok);
    if (ok) {
        json_builder_add_int64(&b, "key_id", key_id);
    } else {
        char text[320];
        sendq_register_refusal_text(status, gateway, text, sizeof text);
        json_builder_add_string(&b, "reason_text", text);
    }
    publish(loop, &b);
}

// The mail key of this station from the gateway's answer, kept sealed as the internet
// registration keeps it.
bool keep_mailkey(event_loop *loop, const uint8_t server_pub[65], uint32_t key_id) {
    station_manager *sm = event_loop_get_station_manager(loop);
    uint8_t priv[32], pub[65], mailkey[32];
    char mailbox[11] = "";
    if (!sm || !msc_identity(sm, priv, pub)) return false;
    // The mail key is derived here from this station's private key and the server's public key,
    // together with the callsign and key id; only public keys and the key id crossed the air. The
    // private key is wiped as soon as the derivation is done, whether or not it worked.
    bool ok = msc_derive_mailkey(priv, server_pub, event_loop_callsign(loop), key_id, mailkey);
    mbedtls_platform_zeroize(priv, sizeof priv);
    char id_text[16];
    std::snprintf(id_text, sizeof id_text, "%u", key_id);
    // Each step runs only if the one before it succeeded, so a failed derivation or an empty
    // mailbox name writes no setting. The key itself goes through msc_secret_set, the other two
    // are plain settings.
    ok = ok && callsign_mailbox(event_loop_callsign(loop), mailbox, sizeof mailbox) && mailbox[0] &&
         msc_secret_set(sm, "mailserver.mailkey", mailkey, sizeof mailkey) &&
         station_manager_setting_set(sm, "mailserver.key_id", id_text) &&
         station_manager_setting_set(sm, "mailserver.mailbox", mailbox);
    mbedtls_platform_zeroize(mailkey, sizeof mailkey);
    return ok;
}

void registered_rx(event_loop *loop, const char *gateway, const uint8_t *payload, size_t len) {
    uint8_t status = 0, server_pub[65] = {};
    uint32_t key_id = 0;
    if (payload_mailctl_decode_registered(payload, len, &status, &key_id, server_pub) != 0) return;
    mlog(LOG_INFO, "rx_mailctl_registered",
         {log_kv_str("gateway", gateway), log_kv_bool("ok", status == MAILCTL_REG_OK),
          log_kv_u32("key_id", key_id)});
    sendq_mailctl *c = ctl_of(loop);
    // A station that is online and registered with the server already has its key from there, and
    // an answer over the air must not replace it.
    const bool online_registered =
        mailgw_online(event_loop_get_mail(loop)) && mailgw_config(event_loop_get_mail(loop)).registered;
    const char *why = "";
    // Tested before the status and the key are used, so an answer nobody asked for changes no
    // setting and publishes no event; it leaves only log lines.
    if (!c || !sendq_registered_acceptable(c, gateway, platform_time_ms(), online_registered, &why)) {
        mlog(LOG_WARN, "rx_mailctl_registered_dropped",
             {log_kv_str("gateway", gateway), log_kv_str("why", why)});
        return;
    }
    // A refusal returns before keep_mailkey, so a key the station already holds stays as it is.
    if (status != MAILCTL_REG_OK) return registered_result(loop, gateway, false, key_id, status);
    if (!keep_mailkey(loop, server_pub, key_id)) return registered_result(loop, gateway, false, key_id, 0);
    // Runs after the key, key id and mailbox are stored, so that they are in place when the mail
    // side is set up again. The wait ends before the result is published, so a listener sees the
    // end of waiting first.
    mailgw_init(event_loop_get_mail(loop));
    sendq_register_wait_cancel(loop, "registered");
    mlog(LOG_INFO, "mailserver_registered_ota",
         {log_kv_str("via", gateway), log_kv_u32("key_id", key_id), log_kv_str("auth", "pki")});
    registered_result(loop, gateway, true, key_id, 0);
}

void topics_rx(event_loop *loop, const char *gateway, const uint8_t *payload, size_t len) {
    mailctl_topic topics[MAILCTL_TOPICS_MAX];
    int n = 0;
    if (payload_mailctl_decode_topics_r(payload, len, topics, MAILCTL_TOPICS_MAX, &n) != 0) return;
    mlog(LOG_INFO, "rx_mailctl_topics_r", {log_kv_str("gateway", gateway), log_kv_i32("n", n)});
    json_builder b;
    // Starts with twice the usual capacity, as the event carries a whole list of topics.
    begin(&b, "mail_topics", 1024);
    json_builder_add_string(&b, "source", "ota");
    json_builder_add_string(&b, "gateway", gateway);
    json_builder_add_key(&b, "topics");
    json_builder_array_start(&b);
    for (int i = 0; i < n; i++) {
        json_builder_object_start(&b);
        json_builder_add_string(&b, "topic", topics[i].name);
        json_builder_add_int(&b, "subscribers", topics[i].subscribers);
        json_builder_object_end(&b);
    }
    json_builder_array_end(&b);
    publish(loop, &b);
}

void delivered_rx(event_loop *loop, const char *from, const uint8_t *payload, size_t len) {
    uint8_t sender[6], addressee[6];
    uint16_t crc = 0;
    if (payload_mailctl_decode_delivered(payload, len, sender, &crc, addressee) != 0) return;
    char orig[16] = "", to[16] = "";
    callsign_decompress(sender, orig, sizeof orig);
    callsign_decompress(addressee, to, sizeof to);
    // Logged ahead of the net control test, so that the log also shows what a dropped report was
    // about.
    mlog(LOG_INFO, "rx_mailctl_delivered",
         {log_kv_str("from", from), log_kv_str("to", to), log_kv_str("sender", orig),
          log_kv_hex("crc16", crc)});
    // Only the station's net control may close the server's copy of a mail it carried.
    if (!net_is_net_control_cs(nets_state(nets_of(loop)), from)) {
        mlog(LOG_WARN, "rx_mailctl_delivered_dropped",
             {log_kv_str("from", from), log_kv_str("why", "not_net_control")});
        return;
    }
    // The copy is on the server, so closing it needs the internet side online. The mail is named
    // by addressee, sender and CRC, and a callsign that did not unpack would leave that
    // incomplete.
    if (!mailgw_online(event_loop_get_mail(loop)) || !orig[0] || !to[0]) return;
    sendq_mailbox_copy_close(loop, to, orig, crc, 0, "net_control");
}

// ---- The wait ----------------------------------------------------------------------------------

void wait_store(event_loop *loop, int64_t since) {
    // The end of a wait is stored as "0" and not deleted; sendq_register_wait_parse reads that as
    // no wait.
    char text[24];
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(since));
    if (event_loop_get_station_manager(loop))
        station_manager_setting_set(event_loop_get_station_manager(loop), k_wait_key, text);
}

void wait_event(event_loop *loop, bool waiting, int64_t since, const char *gateway, const char *why) {
    json_builder b;
    begin(&b, "mailserver_register_waiting");
    json_builder_add_bool(&b, "waiting", waiting);
    json_builder_add_int64(&b, "waiting_since_ms", since);
    if (gateway && gateway[0]) json_builder_add_string(&b, "gateway", gateway);
    if (why && why[0]) json_builder_add_string(&b, "why", why);
    publish(loop, &b);
}

// Ends the wait after asking gateway (how: the way it was found).
void asked_while_waiting(event_loop *loop, sendq_mailctl *c, const char *gateway, const char *how) {
    bool was = false;
    {
        // The lock covers only the look and the reset; the setting and the event follow after it
        // is released. An ask made while no wait was running is logged, but writes no setting and
        // publishes no end of waiting.
        std::lock_guard<std::mutex> hold(c->lock);
        was = c->register_wait_since != 0;
        c->register_wait_since = 0;
    }
    if (was) wait_store(loop, 0);
    mlog(LOG_INFO, "mail_register_ask", {log_kv_str("gateway", gateway), log_kv_str("how", how)});
    if (was) wait_event(loop, false, 0, gateway, "asked");
}

}  // namespace

// ---- Rules --------------------------------------------------------------------------------------

uint8_t sendq_register_status_of(int http) {
    // For example 409 gives ALREADY, 503 or a negative status gives UNREACHABLE, and 401 or 500
    // gives REFUSED. The asker's wording depends on it: unreachable suggests another gateway,
    // already points to the mailbox's owner.
    if (http == 409) return MAILCTL_REG_ALREADY;
    if (http < 0 || http == 404 || http == 502 || http == 503) return MAILCTL_REG_UNREACHABLE;
    return MAILCTL_REG_REFUSED;
}

void sendq_register_refusal_text(uint8_t status, const char *gateway, char *out, size_t size) {
    const char *format = nullptr;
    switch (status) {
        case MAILCTL_REG_OK:
            // The text for a failure on this station's side, after the server had accepted the
            // key.
            format =
                "%s passed on the mail server's answer, but this station could not derive or keep its "
                "mailbox "
                "key (see the station's log).";
            break;
        case MAILCTL_REG_ALREADY:
            format =
                "Through %s, the mail server refused this station's key: the mailbox already belongs to a "
                "different station key. The request is kept: the mailbox's owner can approve it in the mail "
                "portal (Key requests), then ask again.";
            break;
        case MAILCTL_REG_UNREACHABLE:
            format =
                "%s could not reach a mail server, so nothing was registered. Ask again, or ask another "
                "gateway.";
            break;
        default:
            // Also covers a status this station does not know, since the value comes from another
            // station's message.
            format = "Through %s, the mail server did not accept this station's key.";
            break;
    }
    // Every format above takes exactly one string, the gateway; a new text has to keep to that, as
    // the arguments are fixed here. A text longer than size is cut.
    std::snprintf(out, size, format, gateway ? gateway : "");
}

bool sendq_registered_acceptable(sendq_mailctl *c, const char *gateway, uint64_t now, bool registered_online,
                                 const char **why) {
    const char *unused = nullptr;
    // w stands for the caller's pointer or, when why is null, for a local one, so the code below
    // can set the cause without testing for null each time.
    const char *&w = why ? *why : unused;
    if (registered_online) {
        w = "registered_online";
        return false;
    }
    std::lock_guard<std::mutex> hold(c->lock);
    // The gateway must be in the table and its ask younger than the window; an ask exactly
    // SENDQ_REG_WINDOW_MS old no longer counts.
    for (const sendq_reg_seen &e : c->asked)
        if (same(e.callsign, gateway) && now - e.at_ms < SENDQ_REG_WINDOW_MS) {
            w = "";
            return true;
        }
    w = "not_asked";
    return false;
}

// Allows one proxied registration per asker within the window and notes it at once, so an attempt
// that later fails at the server counts too.
bool sendq_register_proxy_allowed(sendq_mailctl *c, const char *asker, uint64_t now) {
    std::lock_guard<std::mutex> hold(c->lock);
    sendq_reg_seen *pick = &c->proxied[0];
    for (sendq_reg_seen &e : c->proxied) {
        if (same(e.callsign, asker)) {
            // A refused repeat leaves at_ms alone, so asking over and over does not push the end
            // of the window further away.
            if (now - e.at_ms < SENDQ_REG_WINDOW_MS) return false;
            pick = &e;
            break;
        }
        // Prefers a free entry, else the oldest. With times 100, 50 and then a free entry, pick
        // moves from the first to the second to the third and stays there. The loop still runs on,
        // because the asker's own entry may come later and takes precedence.
        if (!e.callsign[0] ? pick->callsign[0] : (pick->callsign[0] && e.at_ms < pick->at_ms)) pick = &e;
    }
    text_copy(pick->callsign, sizeof pick->callsign, asker, 10);
    pick->at_ms = now;
    return true;
}

// Picks its entry as the proxy table does, but does not refuse: asking the same gateway again
// restarts its window.
void sendq_register_asked(sendq_mailctl *c, const char *gateway, uint64_t now) {
    std::lock_guard<std::mutex> hold(c->lock);
    sendq_reg_seen *pick = &c->asked[0];
    for (sendq_reg_seen &e : c->asked) {
        if (same(e.callsign, gateway)) {
            pick = &e;
            break;
        }
        if (!e.callsign[0] ? pick->callsign[0] : (pick->callsign[0] && e.at_ms < pick->at_ms)) pick = &e;
    }
    text_copy(pick->callsign, sizeof pick->callsign, gateway, 10);
    pick->at_ms = now;
}

int64_t sendq_register_wait_parse(const char *text) {
    if (!text || !text[0]) return 0;
    char *end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    // The whole text must be a positive number: "1500" gives 1500, while "12x", "-5" and "0" all
    // give 0, which means no wait.
    return (end && *end == '\0' && v > 0) ? int64_t(v) : 0;
}

// ---- On the air ---------------------------------------------------------------------------------

void sendq_mailctl_rx(event_loop *loop, const char *from, const uint8_t *payload, size_t len) {
    if (!loop || !payload || len == 0) return;
    const char *who = from ? from : "";
    // The first byte tells the type. A mail list goes to its own reader before the common decode
    // below.
    if (payload[0] == MAILCTL_MAIL_LIST) return sendq_mail_list_rx(loop, who, payload, len);
    uint8_t unread = 0, packed[6] = {};
    uint16_t units = 0, crc = 0;
    const int type = payload_mailctl_decode(payload, len, nullptr, &unread, &units, nullptr, packed, &crc);
    // Requests to a gateway (query, get one, register, topics) are logged by any station but acted
    // on only while it is serving. The answers are handled without that test.
    switch (type) {
        case MAILCTL_QRY:
            mlog(LOG_INFO, "rx_mailctl_qry", {log_kv_str("from", who)});
            if (serving(loop)) sendq_mail_ctl_qry_post(loop, who);
            return;
        case MAILCTL_AVAIL: {
            mlog(LOG_INFO, "rx_mailctl_avail", {log_kv_str("gateway", who), log_kv_u32("unread", unread)});
            json_builder b;
            begin(&b, "mail_avail_ota");
            json_builder_add_string(&b, "gateway", who);
            json_builder_add_int(&b, "unread", unread);
            // The size travels in units of 256 bytes, so 3 units are published as 768 bytes.
            json_builder_add_int64(&b, "total_bytes", int64_t(units) * 256);
            return publish(loop, &b);
        }
        case MAILCTL_GET_ONE: {
            char sender[16] = "";
            callsign_decompress(packed, sender, sizeof sender);
            mlog(LOG_INFO, "rx_mailctl_get_one",
                 {log_kv_str("from", who), log_kv_str("sender", sender), log_kv_hex("crc16", crc)});
            if (serving(loop)) sendq_mail_get_one_post(loop, who, crc, sender);
            return;
        }
        case MAILCTL_REGISTER: {
            uint8_t key[65];
            // The common decode has no place for the key, so the payload is decoded a second time
            // for it.
            if (payload_mailctl_decode_register(payload, len, key) != 0) {
                mlog(LOG_WARN, "rx_mailctl_register_bad", {log_kv_str("from", who)});
                return;
            }
            mlog(LOG_INFO, "rx_mailctl_register", {log_kv_str("from", who)});
            // Comes before the limit is asked, so a station that is not serving does not use up
            // the asker's window.
            if (!serving(loop)) return;
            sendq_mailctl *c = ctl_of(loop);
            if (!c || !sendq_register_proxy_allowed(c, who, platform_time_ms())) {
                mlog(LOG_WARN, "mail_register_proxy_limited", {log_kv_str("for", who)});
                return;
            }
            // The mail server is called on the internet worker, so the receive path does not wait
            // for it; the answer is sent from the job.
            post(loop, register_proxy_run, who, key);
            return;
        }
        case MAILCTL_REGISTERED:
            return registered_rx(loop, who, payload, len);
        case MAILCTL_TOPICS_REQ:
            mlog(LOG_INFO, "rx_mailctl_topics", {log_kv_str("from", who)});
            if (serving(loop)) post(loop, topics_run, who, nullptr);
            return;
        case MAILCTL_TOPICS_R:
            return topics_rx(loop, who, payload, len);
        case MAILCTL_DELIVERED:
            return delivered_rx(loop, who, payload, len);
        default:
            mlog(LOG_WARN, "rx_mailctl_unknown_op", {log_kv_str("from", who), log_kv_u64("len", len)});
            return;
    }
}

bool sendq_mailctl_get_one_send(event_loop *loop, const char *gateway, const char *sender, uint16_t crc16) {
    uint8_t packed[6], out[16];
    if (!loop || !gateway || !gateway[0] || !sender || !sender[0]) return false;
    // The sender may be a callsign or a name that only the token form can pack; one that fits
    // neither is not sent.
    if (!callsign_compress(sender, packed) && !callsign_compress_token(sender, packed)) return false;
    const int len = payload_mailctl_encode_get_one(packed, crc16, out, sizeof out);
    if (!send_ctl(loop, gateway, out, len, k_tag_get_one)) return false;
    mlog(LOG_INFO, "tx_mailctl_get_one",
         {log_kv_str("gateway", gateway), log_kv_str("sender", sender), log_kv_hex("crc16", crc16)});
    return true;
}

bool sendq_mailctl_topics_send(event_loop *loop, const char *gateway) {
    uint8_t out[4];
    if (!loop) return false;
    const int len = payload_mailctl_encode_topics_req(out, sizeof out);
    // A null or empty gateway needs no test of its own here, send_ctl refuses it.
    if (!send_ctl(loop, gateway, out, len, k_tag_topics)) return false;
    mlog(LOG_INFO, "tx_mailctl_topics", {log_kv_str("gateway", gateway)});
    return true;
}

bool sendq_mailctl_register_send(event_loop *loop, const char *gateway) {
    sendq_mailctl *c = ctl_of(loop);
    if (!c || !gateway || !gateway[0] || !event_loop_get_station_manager(loop)) return false;
    uint8_t priv[32], pub[65], out[80];
    if (!msc_identity(event_loop_get_station_manager(loop), priv, pub)) return false;
    // Only the public key goes on the air, so the private one is wiped as soon as the identity has
    // been read.
    mbedtls_platform_zeroize(priv, sizeof priv);
    const int len = payload_mailctl_encode_register(pub, out, sizeof out);
    // Noted before the send: the answer may come before the submit returns.
    sendq_register_asked(c, gateway, platform_time_ms());
    if (!send_ctl(loop, gateway, out, len, k_tag_register)) return false;
    mlog(LOG_INFO, "tx_mailctl_register", {log_kv_str("gateway", gateway)});
    return true;
}

// ---- The wait ----------------------------------------------------------------------------------

void sendq_register_wait_load(event_loop *loop) {
    sendq_mailctl *c = ctl_of(loop);
    if (!c) return;
    char text[24] = "";
    if (event_loop_get_station_manager(loop))
        station_manager_setting_get(event_loop_get_station_manager(loop), k_wait_key, text, sizeof text);
    // A missing or unreadable setting gives 0. The stored value replaces the one in memory without
    // an event, and the log line appears only when a wait was really taken up again.
    const int64_t since = sendq_register_wait_parse(text);
    bool resumed = false;
    {
        std::lock_guard<std::mutex> hold(c->lock);
        resumed = c->register_wait_since == 0 && since > 0;
        c->register_wait_since = since;
    }
    if (resumed) mlog(LOG_INFO, "mail_register_wait_resumed", {log_kv_i64("since_ms", since)});
}

// Takes the lock itself. The mutex is not recursive, so a caller must not already hold it.
int64_t sendq_register_waiting_since(event_loop *loop) {
    sendq_mailctl *c = ctl_of(loop);
    if (!c) return 0;
    std::lock_guard<std::mutex> hold(c->lock);
    return c->register_wait_since;
}

// Returns 0 when a gateway was asked, 1 when the station now waits for one, and -1 on failure.
// gateway_out, when given, needs room for 11 bytes and is empty unless a gateway was asked.
int sendq_register_ask(event_loop *loop, char *gateway_out) {
    if (gateway_out) gateway_out[0] = '\0';
    sendq_mailctl *c = ctl_of(loop);
    if (!c) return -1;
    char gw[16] = "";
    if (sendq_mail_gateway_heard(loop, gw, sizeof gw)) {
        // A failed send returns before asked_while_waiting, so a wait that was already running
        // goes on.
        if (!sendq_mailctl_register_send(loop, gw)) {
            mlog(LOG_WARN, "mail_register_ask_failed", {log_kv_str("gateway", gw)});
            return -1;
        }
        asked_while_waiting(loop, c, gw, "heard_recently");
        if (gateway_out) text_copy(gateway_out, 11, gw, 10);
        return 0;
    }
    int64_t since = 0;
    bool started = false;
    {
        std::lock_guard<std::mutex> hold(c->lock);
        started = c->register_wait_since == 0;
        // Wall clock and not platform_time_ms, since the value is stored and must still make sense
        // after a restart. A second ask keeps the first start: waiting since 1000 and asked again
        // at 5000, it still reports 1000 and does not write the setting again, though the event is
        // published anew.
        if (started) c->register_wait_since = int64_t(platform_wall_ms());
        since = c->register_wait_since;
    }
    if (started) wait_store(loop, since);
    mlog(LOG_INFO, "mail_register_wait", {log_kv_i64("since_ms", since)});
    wait_event(loop, true, since, nullptr, "no_gateway_heard");
    return 1;
}

void sendq_register_wait_heard(event_loop *loop, const char *callsign, bool gateway) {
    sendq_mailctl *c = ctl_of(loop);
    // Our own callsign is left out so that the station does not ask itself. Without a wait,
    // hearing a gateway starts nothing.
    if (!c || !gateway || !callsign || !callsign[0] || same(event_loop_callsign(loop), callsign) ||
        sendq_register_waiting_since(loop) == 0)
        return;
    // The wait is ended only after the send was accepted; after a failure it stays, and the next
    // gateway heard is asked.
    if (!sendq_mailctl_register_send(loop, callsign)) {
        mlog(LOG_WARN, "mail_register_ask_failed", {log_kv_str("gateway", callsign)});
        return;
    }
    asked_while_waiting(loop, c, callsign, "first_heard");
}

bool sendq_register_wait_cancel(event_loop *loop, const char *why) {
    sendq_mailctl *c = ctl_of(loop);
    if (!c) return false;
    {
        std::lock_guard<std::mutex> hold(c->lock);
        // Test and reset happen under one lock, so of two calls at the same time only one stores,
        // publishes and returns true.
        if (c->register_wait_since == 0) return false;
        c->register_wait_since = 0;
    }
    wait_store(loop, 0);
    mlog(LOG_INFO, "mail_register_wait_ended", {log_kv_str("why", why ? why : "")});
    wait_event(loop, false, 0, nullptr, why);
    return true;
}

void sendq_mailctl_tick(sendq *sq, uint64_t) {
    event_loop *loop = sq ? sq->loop : nullptr;
    // Only a registration that reaches the mail server ends it: a key got over the air earlier
    // may be what the operator means to replace.
    if (!loop || !event_loop_get_mail(loop) || sendq_register_waiting_since(loop) == 0 ||
        !mailgw_online(event_loop_get_mail(loop)))
        return;
    // The config is a full copy, so it is wiped once the one flag is read. The tests above keep
    // the copy from being made on ticks without a wait or without the server.
    msc_config cfg = mailgw_config(event_loop_get_mail(loop));
    const bool registered = cfg.registered;
    mbedtls_platform_zeroize(&cfg, sizeof cfg);
    if (registered) sendq_register_wait_cancel(loop, "registered");
}
