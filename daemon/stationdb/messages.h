// Received messages in the station database: storing each heard message with its arrival stamp
// and distress fields, lookups by CRC-16 (falling back to stored mail), paged reads and the
// distress marks. Any thread; each call holds the manager's lock. Records are filled into
// caller-owned storage with their texts and bodies in the caller's arena.
#pragma once

#include <cstddef>
#include <cstdint>

struct arena;
struct station_manager;

struct received_message {
    const uint8_t *body;
    int64_t length;
    uint16_t crc16;
    const char *sender;
    const char *receiver;
    const char *orig_cs;  // origin of a relayed message, or null
    int32_t orig_crc16;   // negative for none
    int32_t kind;
    bool is_emergency;
    bool complete;
    const char *band;
    int64_t dial_hz;  // 0 or less: none given
    int32_t channel;  // negative: none
    // Distress fields, stored only when is_emergency is set.
    int32_t emerg_seq;
    double emerg_lat;
    double emerg_lon;
    int32_t emerg_env;
    int32_t emerg_nature;
    int32_t emerg_severity;
    int32_t emerg_pob;
    int32_t emerg_pos_source;
    int32_t emerg_pos_uncertainty;
    int32_t emerg_mobility;
    int32_t emerg_incident_age;
    uint8_t emerg_call_kind;  // 0 to 3
    const char *emerg_identity;
    const char *emerg_detail;
    const char *emerg_via;
    bool has_tick;
    uint8_t tick;
    int64_t first_heard_ms;  // 0 or less: stamped now
    int64_t written_ms;      // 0 or less: none
};

struct message_record {
    int64_t id;
    uint8_t content_id[16];
    uint16_t crc16;
    const char *sender;
    const char *receiver;
    int32_t kind;
    bool is_emergency;
    bool complete;
    int32_t length;
    const uint8_t *body;  // only when asked for
    int32_t body_len;
    char preview[97];  // first 96 bytes, unprintable bytes as '.'
    int64_t first_heard_ms;
    int64_t last_heard_ms;
    const char *band;
    int64_t dial_hz;
    int32_t channel;  // -1 when none
    int32_t emerg_seq;
    double emerg_lat;
    double emerg_lon;
    int32_t emerg_env;
    int32_t emerg_nature;
    int32_t emerg_severity;
    int32_t emerg_pob;
    int32_t emerg_pos_source;
    int32_t emerg_pos_uncertainty;
    int32_t emerg_mobility;
    int32_t emerg_incident_age;
    uint8_t emerg_call_kind;
    const char *emerg_identity;
    const char *emerg_detail;
    const char *emerg_via;
    const char *emerg_ack_by;
    const char *emerg_ack_contact;
    int64_t emerg_ack_ms;
    int64_t emerg_clear_ms;
    int64_t emerg_reopen_ms;
    bool mine;
    int64_t outbox_id;
    int32_t own_state;  // -1 when none
    int32_t own_tries;
    int32_t own_end;
    const char *author;
    bool has_snr;
    double snr_db;
    int32_t tick;  // -1 when none
    int64_t written_ms;
};

enum message_mine_filter { MESSAGES_ANY = 0, MESSAGES_OWN = 1, MESSAGES_RECEIVED = 2 };

struct message_filter {
    int32_t limit;  // 0 or less: 50; never above 500
    int64_t since_ms;
    int64_t until_ms;
    const char *sender;
    const char *receiver;
    bool emergency_only;
    bool complete_only;
    bool with_body;
    int64_t after_id;  // above 0: page forward, oldest first
    int32_t mine;      // message_mine_filter
};

struct qsl_hit {
    bool mail_hit;
    int64_t mail_age_ms;
    bool msg_hit;
    int64_t msg_age_ms;
};

// Per-thread origin of the next mail stored: from the internet, already known to the mail server.
struct rx_origin_mark {
    uint8_t rx_via_inet;
    uint8_t cms_synced;
};

// Stores one received message; the new row id, or -1.
int64_t station_manager_record_message(station_manager *sm, const received_message *msg);
// A strictly rising arrival stamp for a message heard at t (restarts when the clock went back
// by more than an hour); t itself without a manager.
int64_t station_manager_arrival_place(station_manager *sm, int64_t t_ms);

void station_manager_rx_origin_set(const rx_origin_mark *mark);
void station_manager_rx_origin_clear();
// rx_via_inet in the low byte, cms_synced in the high byte.
uint16_t station_manager_rx_origin_get();

int64_t station_manager_message_total(station_manager *sm);
// Received rows with the same body (by its MD5); 0 for a null body with a nonzero length.
int64_t station_manager_message_count(station_manager *sm, const uint8_t *body, int64_t length);

// Lookups by CRC-16 among complete received messages, then stored mail payloads. A null or empty
// callsign matches any.
// Copies the newest body; bytes copied, 0 when none, -1 for a short buffer or a failure.
int station_manager_get_message_by_crc16(station_manager *sm, uint16_t crc, const char *from, const char *to,
                                         uint8_t *buf, size_t cap, int32_t *kind_out);
int64_t station_manager_message_len_by_crc16(station_manager *sm, uint16_t crc, const char *from,
                                             const char *to);
// The tick 0..255 of the newest complete received message, else -1.
int station_manager_message_tick_by_crc16(station_manager *sm, uint16_t crc, const char *from,
                                          const char *to);
// The origin of a relayed message; true when a non-empty origin callsign was copied.
bool station_manager_message_orig_by_crc16(station_manager *sm, uint16_t crc, const char *from,
                                           const char *to, char *buf, size_t size, int32_t *orig_crc_out);
bool station_manager_has_message_by_crc16(station_manager *sm, uint16_t crc, const char *from,
                                          const char *to);
bool station_manager_received_since_by_crc16(station_manager *sm, uint16_t crc, const char *from,
                                             const char *to, int64_t since_ms);
bool station_manager_held_is_mail_by_crc16(station_manager *sm, uint16_t crc, const char *from,
                                           const char *to);
bool station_manager_qsl_store_hit(station_manager *sm, uint16_t crc, const char *from, const char *to,
                                   int64_t now_ms, qsl_hit *out);
// Mail to everyone whose To or Cc list names the addressee (compared by mailbox name).
bool station_manager_qsl_store_hit_listed(station_manager *sm, uint16_t crc, const char *from,
                                          const char *addressee, int64_t now_ms, qsl_hit *out);

// Distress marks on the rows of one call; rows changed, or -1.
int station_manager_mark_emergency_cleared(station_manager *sm, int32_t seq, uint16_t crc, int64_t clear_ms,
                                           int64_t reopen_ms);
int station_manager_set_emergency_call_kind(station_manager *sm, int32_t seq, uint16_t crc, int32_t kind);
int station_manager_mark_emergency_acked(station_manager *sm, int32_t seq, uint16_t crc, const char *by,
                                         const char *contact, int64_t ack_ms);

// Pages of messages (a null filter reads all, newest first); rows read or -1.
int station_manager_get_messages(station_manager *sm, const message_filter *filter, arena *a,
                                 message_record *out, int n);
// 1 found, 0 not, -1 on failure; the body is copied.
int station_manager_get_message_by_id(station_manager *sm, int64_t id, arena *a, message_record *out);
// The received copies of one text, newest first; rows read or -1.
int station_manager_get_message_thread(station_manager *sm, const uint8_t content_id[16], arena *a,
                                       message_record *out, int n);
typedef void (*message_tick_fn)(void *user, const char *sender, uint16_t crc16, uint8_t tick,
                                int64_t first_heard_ms);
// Each received message with a tick heard at or after since_ms, oldest first; calls or -1.
int station_manager_ticked_since(station_manager *sm, int64_t since_ms, message_tick_fn fn, void *user);
