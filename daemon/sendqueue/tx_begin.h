// Beginning an own transmission: the MAC's begin action takes the admitted send from the pending
// slot, refuses, holds or drops it where the station may not send it, wraps it in its envelope,
// chooses the mode by the transmission mode table, builds it, submits it to the transmitter and
// opens the exchange. Also the exchange record's open and clear, and the link estimate. Loop
// thread only; the send ends freed, back at the head of the queue, or kept as the last begun send.
#pragma once

#include <cstddef>
#include <cstdint>

struct event_loop;
struct transmitter;
struct tx_sender;
struct tx_shortburst;
struct tx_transmission;
struct sendq;
struct mac_facts;
struct mac_input;
struct send_request;
struct tx_outstanding;

// What an exchange is opened with.
struct tx_begin_record {
    uint16_t crc;
    uint8_t addressee_packed[6];
    char addressee[11];
    uint32_t tx_id;
    uint32_t corr_id;
    uint32_t raw_len;
    uint32_t payload_hash;
    int32_t lane;
    uint8_t shortburst;
    uint8_t ask;
    uint8_t ask_count;
    uint8_t ask_unit;
    int32_t rate;
    uint16_t answer_crc;
    uint8_t ask_again_budget;
    uint32_t carry_serial;
    uint32_t handoff_serial;
    uint8_t ask_as_mail;
    uint8_t ask_named;
    uint8_t tries_before;  // direct tries the send aired before (send_request.tries_aired)
    uint8_t *envelope;  // ownership moves to the exchange
    uint32_t envelope_len;
};

// The MAC state that follows: TX_TRANSMISSION when a transmission was keyed, IDLE otherwise.
uint32_t do_begin_transmission(sendq *sq, uint32_t proposed, const mac_facts *facts, const mac_input *input);

// Opens the exchange (taking the record's envelope) and clears it again.
void sendq_exchange_begin(sendq *sq, tx_begin_record *rec);
void sendq_exchange_clear(sendq *sq);
// 1 when an earlier send of the message (same CRC-16, another outbox row to dest within the last
// day) already answers for this one, logged "tx_ask_earlier_send" with why (for_text); else 0.
int sendq_earlier_send_answers(event_loop *loop, uint64_t tx_id, const char *dest, uint16_t crc16,
                               const char *for_text);
// Whether an own send is owed a named ask before it goes (the addressee may hold the message
// already): ask_kind 1 bulk frames, 2 long-burst chunks, 0 never; logs "tx_ask_named_owed".
bool sendq_send_asks_named(sendq *sq, const send_request *send, uint32_t ask_kind, uint16_t crc16,
                           int relay_for_outcome, const char *to);
// The exchange waits for its reply until at_ms: the planned deadline and the one the loop's tick
// times out. No effect without an exchange.
void sendq_reply_deadline_set(sendq *sq, uint64_t at_ms);

// Releases the entries of the recent own mail table that wait for a pickup of that outbox row
// (every recipient confirmed it); the number released.
int sendq_recent_mail_release(sendq *sq, uint64_t tx_id);

// The link estimate of a station: true with *db (the mean of this station's recent readings of it,
// or the class its report names) and the readings it rests on (a report counts as one); *source
// "none", "heard", "report" or "too_weak_answer"; *heard_age_s -1 when never heard. purpose is
// logged with a forward report. *kept: the readings there are in all (a report, or an addressee's
// "too weak" answer, stands as a judgement of several).
bool sendq_link_estimate_src(event_loop *loop, const char *callsign, const char *purpose, float *db,
                             const char **source, int64_t *heard_age_s, uint32_t *readings = nullptr,
                             uint32_t *kept = nullptr);
bool sendq_link_estimate(event_loop *loop, const char *callsign, const char *purpose, float *db);
// Why a message of frames bulk frames to `to` is refused, in the operator's words with the figure
// measured here and what such a message needs ("the link to N0BBB is too weak ..."); the length.
size_t sendq_link_refusal_text(event_loop *loop, const char *to, uint32_t frames, char *out, size_t size);
// The own exchange's reply window opens: an addressee not heard here within the recent window,
// while another station was, gets two tries in all before the relay search (logged
// "tx_retries_cut_unheard" when the count is cut); the tries counted are those of its send, in
// this exchange and in those of it put back in the queue unaired.
void sendq_retries_cut_unheard(sendq *sq);
// The direct tries of the exchange's send keyed so far, in this exchange and in those of it put
// back in the queue.
uint32_t sendq_tries_keyed(const tx_outstanding *x);

// The station as the sender of an own send: callsign, presence token (the loop's transmit grid
// buffer) and operator mark.
void sendq_own_sender(event_loop *loop, tx_sender *out);
// Submits an own send's short burst or bulk transmission with the send kind tag; the transmitter's
// answer (0 or a failure).
int sendq_submit_send(transmitter *t, const tx_shortburst *sb, const tx_transmission *tx, int32_t lane,
                      uint64_t at);

// Logs "tx_keying".
void sendq_log_tx_keying(const char *frame, const char *to, int32_t lane, int32_t cap_rate, uint32_t env_len,
                         uint32_t corr_id);
