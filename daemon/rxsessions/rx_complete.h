// Completion of received bursts: joins a finished bulk or short burst from the in-flight table,
// checks it against its CRC-16, unwraps it and hands it back (a message to deliver or to record
// as overheard, or the long-burst series it is a chunk of); and claims bulk containers heard
// without an opener. Called by the MAC executor at a lane's end, by overhearing and by the orphan
// sweep, on the event-loop thread. Each completion closes its session; the result is an rx_code,
// counting a message handed back as delivered.
//
// A complete message is not delivered here: it waits in the sessions' record as an rx_handback
// until the caller above (the MAC) takes it with rx_handback_take, delivers it or records it as
// overheard, and turns the code into RX_NONE when the store failed. They are taken in the order
// they were handed back.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "daemon/frames/ota_envelope.h"
#include "daemon/loop/link_note.h"

struct event_loop;
struct link_note;
struct rx_bulk_session;
struct rx_sb_session;

int rx_bulk_complete(event_loop *loop, rx_bulk_session *s);
int rx_shortburst_complete(event_loop *loop, rx_sb_session *s);
// Delivers a whole short burst, or feeds it to the sender's long-burst series when it is a
// chunk. crc_addressee is the addressee that goes into the CRC (null: broadcast). The relay-for
// details of a kept partial (kept_link) take precedence over the session's.
int sb_deliver_or_feed_series(event_loop *loop, const char *sender_text, const uint8_t *sender,
                              const uint8_t *crc_addressee, const char *addressee_text, const uint8_t *bytes,
                              size_t size, bool to_reserved, bool is_chunk, bool overheard, uint16_t crc,
                              const rx_sb_session *session, const link_note *kept_link);
// A bulk container rebuilt without an opener: delivered as broadcast when exactly one station
// heard lately passes its CRC; true when delivered.
bool rx_orphan_bulk_deliver(event_loop *loop, const uint8_t *container, size_t size, uint32_t frames,
                            uint64_t anchor_ms);
// A checked, unwrapped message handed back to the caller. When anchored, a broadcast's reply
// slots are anchored at anchor_ms on the lane while it is delivered (rx_reply_slots_anchor), and
// cleared after; link carries the relay-for details attributed during delivery.
struct rx_handback {
    bool series_superseded = false;  // no message: the sender's long-burst series was superseded
    bool overheard = false;          // for another station: recorded, not delivered
    bool repeat = false;             // a whole repeat of a mail delivered here: answered, not delivered again
    uint32_t kind = 0;
    std::vector<uint8_t> body;
    message_meta meta{};
    uint8_t has_tick = 0;
    uint8_t tick = 0;
    uint8_t sender[6]{};
    char sender_text[16] = "";
    char addressee[16] = "";
    int32_t channel = 0;
    uint16_t crc = 0;
    bool to_reserved = false;
    link_note link{};
    bool anchored = false;
    bool anchor_bulk = false;
    uint64_t anchor_ms = 0;
    int32_t anchor_lane = -1;
    int32_t anchor_slots = -1;
};
// Moves the oldest result waiting into out; false when none waits.
bool rx_handback_take(event_loop *loop, rx_handback *out);
// The payload view of a result (its body stays owned by the result).
ota_rx_payload rx_handback_payload(const rx_handback *r);
// Copies relay-for details into the loop's attribution record for the relaying sender.
void rx_attribution_set(event_loop *loop, const uint8_t *sender, const char *sender_text,
                        const link_note *rf);
// Hands an unwrapped body back for delivery, with its relay-for details; the rx_code it will have
// when the store takes it.
struct ota_rx_payload;
int rx_deliver_unwrapped(event_loop *loop, const ota_rx_payload *payload, const uint8_t *sender,
                         const char *sender_text, const char *addressee_text, int32_t channel, uint16_t crc,
                         bool to_reserved, const link_note *rf);
