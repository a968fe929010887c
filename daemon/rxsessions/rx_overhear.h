// Overhearing: sessions for other stations' bursts and for broadcasts not answered, the listen
// hold and the abandoned-airing record the send queue consults, and the recording of complete
// overheard messages (and mails) in the station database with their relay provenance.
// Event-loop thread only; the records live in the loop's receive sessions.
#pragma once
#include <cstddef>
#include <cstdint>

struct event_loop;
struct mac_input;
struct ota_rx_payload;
struct rx_bulk_session;

// Records a complete overheard message (stored once per CRC, sender and addressee).
void record_overheard_message_inner(event_loop *loop, const ota_rx_payload *payload, const char *sender,
                                    const char *addressee, int32_t channel, uint16_t crc);
// Records one overheard mail; origin null and origin_crc -1 when none is known.
void overhear_one_mail(event_loop *loop, const uint8_t *bytes, size_t len, const char *sender,
                       const char *addressee, int32_t channel, uint16_t crc, const char *origin,
                       int32_t origin_crc);
