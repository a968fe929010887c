// The station's link to its mail server: the loaded configuration (under the mail mutex), the
// contact tracking every mail-server request reports into (online while the last answer is less
// than 10 minutes old, a lost contact logged once and reprobed every ZEVRA_MSC_REPROBE_MS), and
// the mail check job: new server mail is stored as if heard on the air, acknowledged, announced,
// and mail heard on the air that the server lacks is copied to it. The daemon owns the record;
// jobs run on the internet worker and take a copy of the configuration. Events reach clients
// through the sink table the daemon gives at creation. Any thread.
#pragma once

#include <cstdint>

#include "daemon/inet/msc_config.h"

struct inet_worker;
struct station_manager;
struct mail_gateway;

struct payload_mail_record;

// How the gateway reaches control clients: a stream event, and an advisory notification.
struct mailgw_sink {
    void (*publish)(void *ctx, const char *stream, const char *json);
    void (*notify)(void *ctx, const char *code, const char *text);
    // A new mail fetched from the server and stored as row id for addressee, before its notice:
    // the daemon announces it to clients as arrived by internet. The record lives for the call
    // only; sender may be empty. May be null.
    void (*fetched)(void *ctx, const payload_mail_record *mail, const char *sender, const char *addressee,
                    int64_t id);
};

// callsign is read through callsign_fn each time (the operator may change it); sink may be null.
mail_gateway *mailgw_create(station_manager *sm, inet_worker *worker, const char *(*callsign_fn)(void *ctx),
                            const mailgw_sink *sink, void *ctx);
void mailgw_destroy(mail_gateway *g);
// (Re)loads the configuration from the settings; logs "mailserver_config".
void mailgw_init(mail_gateway *g);
// A copy of the configuration as it stands.
msc_config mailgw_config(mail_gateway *g);
bool mailgw_configured(mail_gateway *g);
bool mailgw_online(mail_gateway *g);
// Online and serving others (deposit_overheard or serve_heard): what the presence token advertises.
bool mailgw_gateway_ready(mail_gateway *g);
// Copies the mail key out; false when the station holds none.
bool mailgw_our_mailkey(mail_gateway *g, uint8_t out[32]);
// Reports a request's outcome (answered: the server gave an "ok"); a refusal with an HTTP status
// still counts as contact.
void mailgw_note_contact(mail_gateway *g, bool answered);
// Wall time (Unix ms) of the last answer, 0 when none or contact lost.
int64_t mailgw_last_ok_ms(mail_gateway *g);

// What the operator is shown of the link: the configuration's flags, the contact, and the
// fingerprint of the station's public key (the first 8 bytes of the SHA-256 of its 65 bytes, in
// hex; empty without a readable key). Any thread; all zero without a gateway.
struct mailgw_status {
    char url[256];
    bool deposit_overheard, serve_heard, online, relay_check, registered;
    uint32_t key_id;
    char key_mailbox[16];  // the stored registration's mailbox when it is not the callsign's
    bool advertising;      // online and serving others
    int64_t last_ok_ms;    // wall time of the last answer, 0 when none
    bool has_identity;
    char identity_fp[17];
};
void mailgw_status_fill(mail_gateway *g, mailgw_status *out);

// Online with the role of serving heard stations: their server mail may be delivered on the air.
bool mailgw_serve_ready(mail_gateway *g);
// Online with the deposit role on: mail heard on the air may be taken into custody.
bool mailgw_deposit_ready(mail_gateway *g);
// The worker the gateway's jobs run on (null without one).
inet_worker *mailgw_worker(mail_gateway *g);
// Deposits a mail heard on the air for its addressees, naming claim as its sender, and reports
// the contact: true with the new copies and the mailboxes it went to. Blocks for the request
// (the internet worker's thread).
bool mailgw_deposit(mail_gateway *g, const char *claim, const uint8_t *blob, size_t len, uint16_t crc16,
                    int *new_out, int *boxes_out);

// Queue work on the internet worker; false when it could not be queued.
bool mailgw_check_async(mail_gateway *g);
// Registers (code: the 8 normalised characters, or null), then asks for the first sign-in codes.
bool mailgw_register_async(mail_gateway *g, const char *code);
// Asks for five new sign-in codes and keeps them sealed.
bool mailgw_signin_codes_async(mail_gateway *g);
// The internet halves of the operator's requests; each publishes its event on "mailserver":
// "chat_posted", "chat_rows", "list_subscribed", "mail_topics" and "mailserver_portal_link"
// (without the link, which the station keeps once for mailgw_portal_link_take).
bool mailgw_chat_post_async(mail_gateway *g, const char *channel, const char *text);
bool mailgw_chat_fetch_async(mail_gateway *g, const char *channel, int64_t after_seq);
bool mailgw_list_sub_async(mail_gateway *g, const char *topic, bool subscribe);
bool mailgw_topics_async(mail_gateway *g);
bool mailgw_portal_link_async(mail_gateway *g);
// Hands a heard distress call's encoded mail (with its seq and CRC-16) to the server for dispatch:
// false unless online and queued; the job logs "emerg_sos_deposited" or "emerg_sos_deposit_failed"
// and tells clients ("emerg_sos_deposited").
bool mailgw_sos_deposit_async(mail_gateway *g, const uint8_t *blob, size_t len, uint8_t seq, uint16_t crc16);
// Hands out the fetched sign-in link once (url: 352 bytes, mailbox: 11); false when none is
// waiting or it ran out. The link is forgotten either way.
bool mailgw_portal_link_take(mail_gateway *g, char url_out[352], char mailbox_out[11], int *valid_s_out);

// The mail step of the loop's timer tick (loop thread; station clock): forgets an expired sign-in
// link, posts the periodic check (MAILGW_CHECK_FIRST_MS after the first tick, then every
// MAILGW_CHECK_EVERY_MS) and, once per presence beacon due within MAILGW_PREBEACON_AHEAD_MS
// (next_beacon_ms; 0: none), a check just before it, which restarts the period.
void mailgw_tick(mail_gateway *g, uint64_t now_ms, uint64_t next_beacon_ms);
constexpr uint64_t MAILGW_CHECK_FIRST_MS = 3000;
constexpr uint64_t MAILGW_CHECK_EVERY_MS = 300000;
constexpr uint64_t MAILGW_PREBEACON_AHEAD_MS = 15000;

// A mail-server call made for a cluster member without the mail key (op "check", "fetch" or
// "delivered"; "target" and "id" read from the request JSON); the answer JSON goes to out
// ({"ok":false,"code":"cms_result_too_large"} when it does not fit, or a fetched mail is over
// 40960 bytes). 1 when an answer was written, 0 for another op or missing arguments. Blocks for
// the request (any thread but the loop's).
int mailgw_cms_serve(mail_gateway *g, const char *op, const char *request, char *out, size_t size);

// The mail check itself, on the calling thread (the worker runs it).
void mailgw_check_run(mail_gateway *g);
