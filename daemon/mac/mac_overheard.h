// The MAC's record of complete overheard messages: each stored once per CRC, sender and
// addressee with its relay provenance, mails offered to custody or carried to the mail server,
// net orders judged, and another station's internet answer noted. Event-loop thread only; called
// by the MAC with the receive sessions' completed messages (mac_deliver.h).
#pragma once
#include <cstddef>
#include <cstdint>

struct event_loop;
struct ota_rx_payload;

// Records a complete overheard message (stored once per CRC, sender and addressee).
void mac_record_overheard(event_loop *loop, const ota_rx_payload *payload, const char *sender,
                          const char *addressee, int32_t channel, uint16_t crc);
// Records one overheard mail; origin null and origin_crc -1 when none is known.
void mac_overhear_one_mail(event_loop *loop, const uint8_t *bytes, size_t len, const char *sender,
                           const char *addressee, int32_t channel, uint16_t crc, const char *origin,
                           int32_t origin_crc);
