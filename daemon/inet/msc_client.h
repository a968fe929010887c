// The mail-server API: one JSON object posted to "<url>/api" per call ("command" first,
// "req_id" last, numbered 1, 2, 3 ... across the process), signed with the mail key once the
// station is registered, and the calls built on it. Calls block for up to 20 s: they run on the
// internet worker or command threads, never on the event loop. After a failure the reason is in
// msc_last_failure_text / msc_last_http_status of the calling thread (msc_config.h). The config
// is the caller's copy; nothing here keeps state but the atomic request counter.
#pragma once

#include <cstddef>
#include <cstdint>

#include "daemon/inet/msc_config.h"

struct station_manager;

// True for an address the station may send to: https, or http to this computer, and no
// user:password@.
bool msc_url_acceptable(const char *url);
// The next request number (1 first).
uint64_t msc_next_req_id();

// One call; the answer text (heap, the caller frees it, wiping it when it may hold codes) on
// status 200 with "status":"ok", else null. A signed call from an unregistered station, or to an
// address failing msc_url_acceptable, sends nothing.
char *msc_post(const msc_config *cfg, const char *body, bool sign);

struct msc_mail_row {
    int64_t id;
    uint16_t crc16;
    char sender[11];
    char subject[32];
    uint32_t size;
    int32_t state;
    char addressed[97];
};

constexpr int MSC_CHECK_ROWS = 32;

struct msc_check_result {
    int32_t total, unread;
    int32_t station_keys;  // -1 when the answer does not say
    int64_t station_key_newest_ms;
    int count;
    msc_mail_row rows[MSC_CHECK_ROWS];
};

struct msc_topic_row {
    char topic[33];
    int32_t subscribers;
    bool subscribed;
};

struct msc_chat_row {
    int64_t seq;
    char from[11];
    int64_t ts_ms;
    char text[513];
};

// Registers the station's key pair (made on first use) and stores the derived mail key, sealed,
// with its id and mailbox; add_code (may be null) admits this installation to a mailbox that
// already has one.
bool msc_register_with_code(station_manager *sm, msc_config *cfg, const char *add_code);
bool msc_register(station_manager *sm, msc_config *cfg);
bool msc_check(const msc_config *cfg, const char *callsign, msc_check_result *out);
// The mail's blob (heap, the caller frees it) and its length; null when absent or empty.
uint8_t *msc_fetch(const msc_config *cfg, const char *callsign, int64_t id, size_t *len_out, char sender_out[11],
                   uint16_t *crc16_out);
bool msc_ack(const msc_config *cfg, int64_t id);
bool msc_delivered(const msc_config *cfg, const char *callsign, int64_t id);
// crc16 negative: no "crc16" member. count_out: new + smtp_queued.
bool msc_deposit(const msc_config *cfg, const char *sender, const uint8_t *blob, size_t len, int crc16,
                 int *count_out);
bool msc_mail_send(const msc_config *cfg, const uint8_t *blob, size_t len, int *count_out);
// 5 codes ("XXXX-XXXX") into codes, 0 when the server issued none, -1 on failure.
int msc_signin_codes(const msc_config *cfg, bool replace, char codes[5][10], int *codes_left);
// The link's validity in seconds with its 64-hex token and mailbox, or -1.
int msc_signin_link(const msc_config *cfg, char token_out[65], char mailbox_out[11]);
int msc_list_topics(const msc_config *cfg, msc_topic_row *rows, int capacity);
bool msc_list_subscribe(const msc_config *cfg, const char *topic, bool subscribe);
int64_t msc_chat_post(const msc_config *cfg, const char *channel, const char *text);
int msc_chat_fetch(const msc_config *cfg, const char *channel, int64_t after_seq, msc_chat_row *rows, int capacity);

// Registers another station (heard on the air) through this one as its radio gateway ("via"
// "rf_gateway"): signed when this station is registered, unsigned otherwise; nothing is stored.
// The key id and the server's 65-byte public key to pass on; false without a usable key.
bool msc_register_remote(const msc_config *cfg, const char *callsign, const uint8_t pub[65], uint32_t *key_id_out,
                         uint8_t server_pub_out[65]);
// msc_deposit that also counts the mailboxes the mail went to (the "deposited" array).
bool msc_deposit_boxes(const msc_config *cfg, const char *sender, const uint8_t *blob, size_t len, int crc16,
                       int *count_out, int *deposited_out);
// The strings of an answer's "deposited":[...] (0 when absent or empty).
int msc_deposited_count(const char *answer);
// A distress mail; count_out: "new".
bool msc_sos_deposit(const msc_config *cfg, const uint8_t *blob, size_t len, int *count_out);
// The release record for this build: the decoded record (heap, NUL-terminated) and its length,
// the signature text (heap) and the server's time in Unix seconds (0 when absent). The caller
// frees both texts.
bool msc_release_record(const msc_config *cfg, const char *build_hash, const char *version, const char *channel,
                        const char *platform, char **record_out, size_t *len_out, char **sig_out,
                        int64_t *server_time_out);
// Files the mail with that content hash in a folder of the mailbox.
bool msc_mail_move(const msc_config *cfg, const char *content_hash, const char *folder);
