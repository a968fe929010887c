// The four small mail announces a mail gateway role puts on the air (taken, avail, get, qry) and
// the "nomail" note: a request is posted to the loop as a mail-announce message, parked while the
// channel is not free (up to eight, released by the send queue's tick) and built around the
// station's presence token and transmitted on an announce lane. Submitting may happen on any
// thread (it only posts); the handler, the park and the flush run on the loop thread.
#pragma once
#include <cstddef>
#include <cstdint>

struct event_loop;
struct sendq;
struct loop_message;

struct sendq_mail_announce {
    uint8_t frame[11];  // the packed announce frame
    char what[8];       // "taken", "avail", "get", "qry" or "nomail"
    char peer[11];      // the other station ("" for a taken)
    uint8_t orig[6];    // a taken mail's sender, packed
    uint16_t crc16;     // a taken mail's CRC-16
    uint8_t status;     // a taken's status
    uint8_t answer;     // the taken answers a heard request
    int32_t place;      // the answer's drawn place (0: first)
    uint64_t since_ms;  // monotonic time of the request answered
    int32_t lane_hint;  // the request's lane (1..4; 0: none): the answer goes on another
    uint64_t air_ms;    // when to air (0: as soon as possible)
    uint64_t parked_ms;
    uint8_t held_sos, held_chain, held_slots, held_roll;
    uint8_t unread;       // an avail's unread count
    uint16_t units;       // and size in 256-byte units
    uint8_t volunteered;  // an avail sent unasked; a qry's detail flag
    uint8_t detail_next;  // an avail followed by the waiting-mail list
};

constexpr int SENDQ_MAIL_PARK = 8;

struct sendq_mail_park {
    sendq_mail_announce *parked[SENDQ_MAIL_PARK];  // owned, in arrival order
    int count;
};

// Posts a copy of req (with frame) to the loop; false (logged) when the station may not send it
// now (listen-only, a hold that drops or declines its kind, no transmitter) or the post fails.
bool sendq_mail_announce_submit(event_loop *loop, const uint8_t frame[11], const sendq_mail_announce &req);
// The loop handler of the mail-announce message (user: the send queue).
void sendq_mail_announce_handle(event_loop *loop, loop_message *msg, void *user);
// Releases parked requests once the channel is free again (the send queue's tick).
void sendq_mail_announce_flush(sendq *sq, uint64_t now_ms);
// Frees what is parked (the send queue goes).
void sendq_mail_announce_clear(sendq *sq);
