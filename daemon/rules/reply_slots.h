// Reply slots: a mail to several stations airs once and each addressee confirms in a slot of its
// own after the air. The pure rules: the mail's lists tidied, counted and where this station stands
// (mail_list_placement), slot timing, the receiver's key pick, the sender's reply_slot_table with
// the rules for asking the silent ones, and the routes of mails not all confirmed. No state of
// their own; loop or control thread. Mails are decoded payload_mail_record values the caller owns.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/payloads/payload_mail.h"

constexpr int REPLY_LIST_MAX = 16;
constexpr int REPLY_SLOTS_MAX = 8;   // slots a built table uses
constexpr int REPLY_TABLE_MAX = 16;  // slots a table can hold
constexpr uint64_t REPLY_SLOT_MS = 1200;

struct mail_list_placement {
    uint8_t recipients;  // valid entries, "to" first (stops at 255)
    int32_t own_slot;    // position of the own callsign among them, -1 when none
    uint8_t own_mailbox;
    uint8_t others;
    uint8_t broadcast;
};

enum reply_slot_state : uint8_t {
    SLOT_WAITING = 0,
    SLOT_CONFIRMED = 1,
    SLOT_SILENT = 2,
    SLOT_ASKED = 3,
    SLOT_NOT_CONFIRMED = 4,
    SLOT_NOT_ASKED = 5,
};

struct reply_slot_table {
    uint8_t count;
    uint8_t states[REPLY_TABLE_MAX];
    uint8_t heard[REPLY_TABLE_MAX];
    char callsigns[REPLY_TABLE_MAX][11];
    uint8_t ask_numbers[REPLY_TABLE_MAX];  // 0: never asked
    uint8_t asks_made;                     // stops at 255
    uint8_t lapsed_run;                    // how many of the latest asks lapsed
    uint8_t reason_confirmed;
    uint8_t reason_say_again;
    uint8_t reason_fzevra;
};

struct reply_slot_window {
    uint64_t open, key, key_by, end;
};

struct reply_slot_key_input {
    uint64_t now, open, key, key_by;
    uint8_t own_emergency, air_fits, may_key;
};

enum reply_slot_key : int {
    SLOT_KEY_WAIT = 0,
    SLOT_KEY = 1,
    SLOT_KEY_LATE = 2,
    SLOT_KEY_OWN_EMERGENCY = 3,
    SLOT_KEY_AIR_TOO_LONG = 4
};
enum mail_reair_route_kind : int { REAIR_EVERYONE = 0, REAIR_GATEWAY = 1, REAIR_WAIT = 2 };
enum mail_bcast_route_kind : int { BCAST_AIR = 0, BCAST_TO_GATEWAY = 1, BCAST_HOLD = 2, BCAST_ORDINARY = 3 };

// Placement; own may be null. A null mail gives zeros with own_slot -1.
void mail_list_place(mail_list_placement *out, const payload_mail_record *mail, const char *own);
// Removes repeats (and the own callsign when there are other addressees) before the mail is encoded.
void payload_mail_record_tidy(payload_mail_record *mail, const char *own);
// 1 when the encoded mail body decodes with more than one valid recipient.
int reply_slots_mail_to_several(const uint8_t *body, size_t len);
int mail_send_to_everyone(const payload_mail_record *mail, const char *destination);
// Recently heard stations first; entries without a positive time keep their place behind them.
void reply_order_heard_first(uint8_t (*entries)[6], const int64_t *heard_ms, int n);

int reply_slots_count(int n);
int reply_slots_rx_count(bool opener_named, int opener_count, int recipients);
int reply_slots_apply(bool enabled, bool enabled_again, int recipients);
uint64_t reply_slot_first_after_air_ms(bool bulk);
uint64_t reply_slots_span_ms(bool bulk, int slots);
uint64_t reply_slots_end_ms(uint64_t base, int slots, uint64_t slot_ms);
void reply_slot_window_at(reply_slot_window *out, uint64_t base, int index, uint64_t slot_ms);
uint64_t reply_slots_say_again_due_ms(uint64_t end_of_air, int slots, uint64_t extra);
int reply_slot_air_fits(uint64_t air_ms);
int reply_slot_key_pick(const reply_slot_key_input *in);
int reply_slots_airing(uint32_t burst_seq, bool keyed, uint32_t completed_seq);
int reply_slots_holds_broadcast(bool slots_mail, bool all_confirmed, bool repair_window, uint64_t now,
                                uint64_t hold_until);

int reply_slots_table_init(reply_slot_table *t, int n);
// The number of valid recipients (may exceed the table's count of at most 8).
int reply_slots_table_build(reply_slot_table *t, const payload_mail_record *mail, const char *own);
int reply_slots_slots_over(reply_slot_table *t);
int reply_slots_confirm(reply_slot_table *t, int slot, bool force);
int reply_slots_ack(reply_slot_table *t, const char *callsign, bool force);
int reply_slots_next_ask(const reply_slot_table *t);
void reply_slots_asked(reply_slot_table *t, int slot);
void reply_slots_ask_lapsed(reply_slot_table *t, int slot);
void reply_slots_ask_unaired(reply_slot_table *t, int slot);
int reply_slots_finish(reply_slot_table *t);
int reply_slots_all_confirmed(const reply_slot_table *t);
int reply_slots_done_asking(const reply_slot_table *t);
int reply_slots_late(reply_slot_table *t);
int reply_slots_mail_done(bool all_confirmed, bool ended);
uint8_t reply_slots_reair_everyone(const reply_slot_table *t);

int mail_file_pick(const mail_list_placement *p, bool keep);
int mail_reair_route(bool to_several, bool reair_everyone, bool gateway_known);
int mail_bcast_route(bool air_now, bool to_several, bool gateway_known);

const char *reply_slot_state_name(int state);
const char *reply_slot_key_name(int key);
const char *mail_reair_route_name(int route);
const char *mail_bcast_route_name(int route);
