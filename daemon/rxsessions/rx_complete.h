// Completion of received bursts: joins a finished bulk or short burst from the in-flight table,
// checks it against its CRC-16, unwraps it and hands it on (delivery by kind, the overheard
// record, or the long-burst series it is a chunk of); and claims bulk containers heard without
// an opener. Called by the MAC executor at a lane's end, by overhearing and by the orphan sweep,
// on the event-loop thread. Each completion closes its session; the result is an rx_code.
#pragma once
#include <cstddef>
#include <cstdint>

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
// Copies relay-for details into the loop's attribution record for the relaying sender.
void rx_attribution_set(event_loop *loop, const uint8_t *sender, const char *sender_text,
                        const link_note *rf);
// Delivers an unwrapped body by kind under the zero receive-origin mark, with relay-for details
// attributed for the call; the rx_code (RX_NONE when the store failed).
struct ota_rx_payload;
int rx_deliver_unwrapped(event_loop *loop, const ota_rx_payload *payload, const uint8_t *sender,
                         const char *sender_text, const char *addressee_text, int32_t channel, uint16_t crc,
                         bool to_reserved, const link_note *rf);
