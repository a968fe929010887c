// The messages model: the chat lines the client shows, newest first (at most 256: lines heard
// from other stations, from get_messages answers and "messages" events, and the operator's own
// lines, shown when typed and later bound to the outbox rows that carry them); whether the mail
// list wants a reload and the mail of one station waited for. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct client_state;

constexpr int CS_MESSAGE_ROWS = 256;
constexpr int64_t MESSAGES_LIST_RETRY_MS = 5000;

struct cs_message_row {
    int64_t id = 0;  // heard lines: the station's message id; own lines: the outbox id once bound
    char sender[16] = {};
    char receiver[16] = {};
    float snr_db = 0;
    int64_t arrived_ms = 0;  // own lines: the send time, later the outbox row's created time
    int64_t written_ms = 0;  // when the sender wrote it; 0 unknown
    int64_t length = 0;
    char body[256] = {};
    bool mine = false;
    bool bind_pending = false;  // an own line not yet bound to its outbox row
    int64_t bind_floor = 0;     // the highest outbox id when the own line was added
    uint32_t echo = 0;          // an own line shown as sent: the mark that takes it back; 0 none
    char content_id[36] = {};
};

struct cs_messages {
    cs_message_row rows[CS_MESSAGE_ROWS];
    int count = 0;      // rows held
    uint32_t gen = 0;   // bumped whenever rows are inserted or sorted again
    bool loaded = false;           // the station's list of chat lines has been read
    uint32_t echo_next = 0;        // the last echo mark given
    // The list is read again: its last answer was missing or damaged (asked at the next line heard
    // or MESSAGES_LIST_RETRY_MS after the last ask, whichever comes first).
    bool list_wanted = false;
    int64_t list_asked_ms = 0;
    char pending_from[17] = {};
    int64_t pending_from_deadline_ms = 0;
};

// Where an applet payload heard on the air goes (sender, addressee, bytes); none until the applet
// runtime installs one.
using messages_applet_sink = void (*)(const char *sender, const char *dst, const uint8_t *bytes, size_t len);
void messages_model_set_applet_sink(messages_applet_sink sink);

cs_messages *messages_model_create();
void messages_model_destroy(cs_messages *m);
bool messages_model_register();
// A row's place in time: when it was written, else when it arrived.
int64_t messages_model_place_ms(const cs_message_row &r);
// Stores a row in its place (newest first; among equal times the latest insert first); the
// oldest falls out of a full table. Null when the row sorts below a full table.
cs_message_row *messages_model_insert(cs_messages *m, const cs_message_row &row);
// An own line shown at once: sender, addressee, text and the station clock's time (below 1: the
// wall clock). A line typed while the newest unwritten line stands up to an hour ahead of that
// time goes 1 ms after it, so it shows on top. It waits to be bound to an outbox row above
// outbox_floor.
cs_message_row *messages_model_add_local(cs_messages *m, const char *sender, const char *dst, const char *text,
                                         int64_t time_ms, int64_t outbox_floor);
// Takes back the own line of that echo mark while no outbox row carries it (the station refused
// the line); false when there is none.
bool messages_model_take_back(cs_messages *m, uint32_t echo);
// Sorts the rows again (time, arrival, id, own first) and bumps gen.
void messages_model_resort(cs_messages *m);
// The mail of one station asked for before the mail list is in ("messages:from=CALL"): the
// callsign (in capitals, at most 16 characters) waited for until deadline_ms; the wait ends when
// the Mail window opens that mail or at its deadline (mail_from_tick, now on the client's clock).
void messages_model_wait_mail_from(cs_messages *m, const char *callsign, int64_t deadline_ms);
void messages_model_mail_from_done(cs_messages *m);
void messages_model_mail_from_tick(cs_messages *m, int64_t now_ms);
// While signed in: asks for the station's list again when its last answer went wrong and the
// retry time has passed since the last ask (now on the client's clock).
void messages_model_tick(client_state *cs, int64_t now_ms);
// True when the bytes are printable text, tabs and line ends, or well-formed UTF-8.
bool messages_model_bytes_are_text(const uint8_t *bytes, size_t len);
// A "messages" event, a get_messages answer, and the answer with the own chat texts from the
// outbox (get_outbox with bodies). A list answer that is missing, refused or holds no list
// leaves the lines as they are and wants the list again.
void messages_model_apply_event(client_state *cs, const char *event);
void messages_model_apply_list(client_state *cs, const char *answer, const char *err);
void messages_model_apply_sent(client_state *cs, const char *answer, const char *err);
// The station's callsign is known: own lines that were read or sent before it ("me") take it, so
// an own line reads the same before a restart and after.
void messages_model_own_callsign(client_state *cs);
