// Asking for a relay: the requester side of the relay engine up to the first offer. An own send
// that got no answer escalates into a relay request on the air, is kept as a seeking row (nobody
// else to ask), or fails with an operator note; the operator can ask for a relay too. Called by the
// MAC executor's relay actions and the exchange's end on the event-loop thread; the records are
// the loop's relay engine (relay_state.h) and the station database's outbox and relay-pending rows.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct event_loop;
struct relay_pending_row;

// What an unanswered own send brings to the escalation (filled by the send side from its exchange).
struct relay_ask_input {
    char dest[11];
    uint16_t crc16;
    uint32_t tx_id;  // outbox row, 0 none
    uint32_t corr_id;
    uint32_t body_len, body_fp;
    uint32_t send_mark;  // the relay engine's mark of this send, 0 none
    bool shortburst;
    bool dnak_heard;  // the destination heard us but could not read the message
    bool part_aired;  // a long burst not at its last part, or an ask still waiting for its grant
    int32_t outbox_kind;  // payload kind of the outbox row (4 mail), 0 unknown
    uint32_t frames;      // bulk frames the message takes at rate 1/2 (0: a short burst)
    // Its repairs at the floor rate stopped gaining: the direct link cannot carry it, so a relay
    // is its one way on, and without one it ends refused, never deferred for another direct try.
    bool floor_failed;
};

// Ends an own message whose repairs failed at the floor rate: its row fails with the refusal and
// the figure measured here ("refused: the link to ... , <tail>"), and the operator is told.
void relay_refuse_weak_link(event_loop *loop, uint32_t tx_id, const char *dest, uint32_t frames,
                            const char *tail);

// The kind of an unanswered send, as logged.
enum relay_send_kind : int32_t {
    RELAY_SEND_FETCH = 0,
    RELAY_SEND_HELD_ROW = 1,
    RELAY_SEND_HELD_MAIL = 2,
    RELAY_SEND_HANDOFF = 3,
    RELAY_SEND_CARRY = 4,
    RELAY_SEND_OWN = 5,
    RELAY_SEND_NONE = 6,
};
const char *relay_send_kind_name(int32_t kind);
int32_t ask_send_kind(event_loop *loop, const relay_ask_input *in);

// What the escalation decided: the MAC state to take and whether the exchange stays (parked while
// transmitting is inhibited); otherwise the caller clears its exchange.
struct relay_escalation {
    uint32_t state;
    bool keep_exchange;
};
relay_escalation do_relay_escalate(event_loop *loop, const relay_ask_input *in, uint64_t now);

// The addressee heard our ask too weakly for bulk (a CTS granting nothing): an own send is queued
// again for an ordinary retry, or failed when it cannot be; any other kind escalates.
relay_escalation relay_ask_too_weak(event_loop *loop, const relay_ask_input *in, uint64_t now);
// The addressee answered our ask that it is busy: each kind of send is ended its own way; an own
// send waits as a seeking row until the addressee is heard again.
relay_escalation do_ask_set_aside(event_loop *loop, const relay_ask_input *in, uint64_t now);
// This computer could not start a granted send in time (how: 2 repeated lapses, 1 too slow on a
// grant, 0 too slow before asking; lapses: grants that lapsed; prepared: the data was rendered
// while asking): an own send is kept as a seeking row and the operator told once per row; other
// kinds end as when set aside.
relay_escalation do_ask_late_give_up(event_loop *loop, const relay_ask_input *in, int how, uint32_t lapses,
                                     bool prepared, uint64_t now);
// Puts an outbox row back to pending and queues it again for an ordinary send to dest; false
// (the row keeps its state) when the row has no body or the queue refused it.
bool relay_row_resubmit(event_loop *loop, int64_t tx_id, const char *dest);

// The operator's request for a relay of that message: `state` when a request went out, else 0.
uint32_t do_relay_request_broadcast(event_loop *loop, uint32_t state, const char *dest, uint16_t crc16,
                                    uint64_t now);

// Queues a relay request on an announce lane labelled RELAY_SEARCH; true with the lane and the
// transmitter's sequence. Refused for a crc16 of 0 and without a transmitter.
bool relay_request_emit(event_loop *loop, const uint8_t *dest_packed, uint16_t crc16, bool want_fwd, bool mail_ok,
                        bool clear_mail, uint64_t now, int32_t *lane, uint64_t *seq);

// Opens the own relay search for the message (settling a previous search first).
void relay_orig_arm(event_loop *loop, const relay_ask_input *origin, int32_t lane, uint64_t seq, uint64_t now,
                    uint64_t deadline, int32_t status);

// Asks again for a relay-pending row (origin "seek_retry" or "deferred_reask"; bump counts one more
// attempt on its outbox row): a request on the air with the row's search open and the MAC in RELAY.
// False when the destination does not pack or the request was not queued: the row is put back.
bool relay_reask_row(event_loop *loop, const relay_pending_row *row, uint64_t now, bool bump, const char *origin);
// The outbox body is a mail whose flags byte has the tag bit (0x20) set.
bool relay_row_is_clear_mail(const uint8_t *body, size_t len);

// Parks the searched message as handed to its relay (a deferred row), then closes the search.
void do_relay_defer(event_loop *loop, uint64_t now);
// A hand-off to the chosen relay that was refused, had no row or went unanswered: the message seeks
// a relay again after a growing wait (a seeking row, the row deferred), and the search closes.
void relay_handoff_failed_reseek(event_loop *loop, uint64_t now);
// Closes the search, failing the message ("no relay volunteered").
void do_relay_giveup(event_loop *loop);

// Notes that dest did not answer us (empty destinations are ignored).
void relay_unreached_mark(event_loop *loop, const char *dest);
// Whether dest, noted as not answering us, still counts as unreached when a helper hears a request
// for it: not heard since the note, or heard speaking without hearing us ("relay_unreached_held").
// A report that dest heard us after the note clears the note.
bool relay_unreached_stale(event_loop *loop, const char *dest);
// True when nobody but dest can be asked: the station listened a whole recent-contact window and
// heard no other station in it.
bool relay_alone(event_loop *loop, const char *dest, uint64_t now);
// The operator note of a message kept because nobody else was heard; dest_heard tells whether
// the destination itself is heard here.
std::string relay_alone_note(event_loop *loop, const char *dest, bool dnak_heard, bool *dest_heard);

// The start of a message for an operator note: blanks for control runs, at most 24 bytes, cut at a
// blank or a whole UTF-8 character with "..." when more follows.
std::string relay_body_snippet(const uint8_t *body, size_t len);
// "Not delivered to D: 'snippet' (reason). Send as mail?" to the operator (severity 2) under code.
// A null reason is told from the outbox row's age; an empty one reads "not delivered".
void chat_not_delivered_notify(event_loop *loop, uint32_t tx_id, const char *dest, const char *code,
                               const char *reason);

// The engine's common outcome of an outbox row: its state and note, published on tx_status.
void relay_row_state(event_loop *loop, uint32_t tx_id, int32_t state, const char *note, const char *status);
// The relay policy forbids or the station may not transmit now: the word to log ("listen_only",
// "no_audio", "inhibit"), or null when it may.
const char *relay_cannot_air(event_loop *loop);
// Audio gone or transmitting inhibited: "no_audio" or "inhibit"; null when the station may transmit.
const char *relay_may_not_transmit(event_loop *loop);
