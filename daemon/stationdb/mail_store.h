// The mail store: received mail with its address lists, body, attachments and on-air payload,
// the mailbox lists (all, ours, others), the copy-to-server queue, net control's held mail and
// the gateways' unread-mail announcements. Any thread; each call holds the manager's lock.
// Records and lists live in the caller's arena; payload copies marked "heap" are the caller's
// to free().
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/payloads/payload_mail.h"

struct arena;
struct station_manager;

enum mail_scope : int32_t { MAIL_SCOPE_ALL = 0, MAIL_SCOPE_OURS = 1, MAIL_SCOPE_OTHERS = 2 };
enum mail_held_state : int32_t { MAIL_HELD = 0, MAIL_HELD_TAKEN = 1, MAIL_HELD_CLEARED = 2 };
enum mail_sync_state : int32_t { MAIL_SYNC_TODO = 0, MAIL_SYNC_DONE = 1, MAIL_SYNC_NEVER = 2 };

struct mail_attachment_info {
    int32_t idx;
    const char *name;
    int32_t mime_code;
    int32_t data_len;
};

struct mail_record {
    int64_t id;
    int64_t received_ms;
    int64_t written_ms;
    int32_t crc16;
    const char *sender_cs;
    const char *addressee_cs;
    int32_t version;
    int32_t flags;
    const char *to_list_json;
    const char *cc_list_json;
    bool has_in_reply_to;
    int32_t in_reply_to_crc16;
    const char *from_display;  // null when absent
    const char *author;
    const char *position;
    const char *subject;
    const uint8_t *body;  // null when empty
    int32_t body_len;
    int32_t attachment_count;
    int32_t zevra_channel;
    bool read;
    const char *folder;
    const char *profile;
    int64_t dial_hz;
    const mail_attachment_info *attachments;  // null when none
};

struct mail_summary {
    int64_t id;
    int64_t received_ms;
    int64_t written_ms;
    const char *sender_cs;
    const char *addressee_cs;
    const char *subject;
    int32_t body_len;
    int32_t attachment_count;
    bool read;
    int32_t crc16;              // -1 when none
    int32_t in_reply_to_crc16;  // -1 when none
    const char *folder;
    const char *author;
    const char *position;
};

struct mail_held_row {
    int64_t id;
    char recipient_cs[16];
    char sender_cs[16];
    uint16_t crc16;
    int32_t state;
    int64_t tx_id;
    char deposit_gw[16];
    int32_t close_owed;
    char how[16];
    int32_t aired;
    char net_name[16];
};

struct mail_unsynced_row {
    int64_t id;
    const char *originator;  // orig_cs when set, else sender_cs; null when neither
    const uint8_t *payload;
    int64_t payload_len;
};

// Stores a received mail (all or nothing); the row id, or -1. The same payload from the same
// sender again gives the stored id with *existed_out = 1.
int64_t station_manager_mail_insert(station_manager *sm, const payload_mail_record *mail, const char *sender,
                                    const char *addressee, uint16_t crc16, const uint8_t *payload,
                                    size_t payload_len, int64_t received_ms, int32_t zevra_channel,
                                    const char *orig_cs, int32_t orig_crc16, int *existed_out);
// 1 found, 0 no such mail, -1 on failure.
int station_manager_mail_get(station_manager *sm, int64_t id, arena *a, mail_record *out);
int station_manager_mail_get_attachment(station_manager *sm, int64_t mail_id, int32_t idx, arena *a,
                                        const char **name_out, int32_t *mime_out, const uint8_t **data_out,
                                        int32_t *len_out);
// A heap copy of the payload (free() it), or null.
uint8_t *station_manager_mail_payload_copy(station_manager *sm, int64_t id, size_t *size_out);
typedef bool (*mail_payload_match_fn)(const uint8_t *payload, size_t size, void *user);
// The first of the 64 newest payloads from callsign (sender or origin) that fn accepts, as a heap
// copy in *out; its size, 0 when none, -1 on failure.
int64_t station_manager_mail_payload_from(station_manager *sm, const char *callsign, mail_payload_match_fn fn,
                                          void *user, uint8_t **out);
// The newest payload under this CRC (from sender when given); its length, 0 when none, -1 on
// failure or a short buffer. A null buffer asks for the length only.
int64_t station_manager_mail_for_custody_by_crc16(station_manager *sm, uint16_t crc16, const char *sender,
                                                  uint8_t *buf, size_t cap, char *origin_out,
                                                  size_t origin_cap, uint16_t *crc_out);
// Newest first; 0 or -1. Rows are in the arena (null and count 0 when none).
int station_manager_mail_list(station_manager *sm, int limit, int64_t since_ms, int offset, arena *a,
                              mail_summary **rows_out, int *count_out);
int station_manager_mail_list_scoped(station_manager *sm, int limit, int64_t since_ms, int offset,
                                     int32_t scope, const char *callsign, arena *a, mail_summary **rows_out,
                                     int *count_out);

int station_manager_mail_set_read(station_manager *sm, int64_t id, bool read);
int station_manager_mail_set_folder(station_manager *sm, int64_t id, const char *folder);
int station_manager_mail_delete(station_manager *sm, int64_t id);
int station_manager_mail_prune(station_manager *sm, int64_t before_ms);
bool station_manager_mail_set_synced(station_manager *sm, int64_t id, int32_t value);
// Received mail still to be copied to the mail server for this station, in id order.
int station_manager_mail_unsynced(station_manager *sm, const char *callsign, int n, arena *a,
                                  mail_unsynced_row *rows);

int station_manager_mail_avail_note(station_manager *sm, const char *gateway, int32_t unread, int32_t units);
bool station_manager_mail_avail_best(station_manager *sm, int64_t max_age_ms, char *buf, size_t cap);

int station_manager_mail_held_put(station_manager *sm, const char *recipient, const char *sender,
                                  uint16_t crc16, const char *net_name, const char *how, int64_t tx_id);
int station_manager_mail_held_find(station_manager *sm, const char *recipient, const char *sender,
                                   uint16_t crc16, int32_t *state_out);
int station_manager_mail_held_count(station_manager *sm, int32_t state);
int station_manager_mail_held_list(station_manager *sm, int32_t max_state, mail_held_row *rows, int n);
// The rows that still owe their deposit gateway a close notice, oldest first, at most n.
int station_manager_mail_held_close_owed(station_manager *sm, mail_held_row *rows, int n);
int station_manager_mail_held_withdraw(station_manager *sm, const char *sender, uint16_t crc16);
bool station_manager_mail_held_note_aired(station_manager *sm, const char *recipient, const char *sender,
                                          uint16_t crc16);
bool station_manager_mail_held_set_how(station_manager *sm, const char *recipient, const char *sender,
                                       uint16_t crc16, const char *how);
bool station_manager_mail_held_set_own(station_manager *sm, const char *recipient, const char *sender,
                                       uint16_t crc16, int64_t tx_id);
// A negative state or close_owed and a null gateway keep their values; true when the row exists.
bool station_manager_mail_held_set(station_manager *sm, const char *recipient, const char *sender,
                                   uint16_t crc16, int32_t state, const char *deposit_gw, int32_t close_owed);

// Packed callsigns as a JSON list; its length, or -1 when it does not fit in cap.
int sm_format_cs_list_json(const uint8_t *packed, uint8_t count, char *out, size_t cap);
