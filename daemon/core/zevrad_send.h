// The send helpers the operating commands call: data to a station or an area, and the one-shot
// announce, geopoll and APRS position beacons. Each logs in category proto_tx and hands the send
// to the event loop through its queue. Control server thread; 0 when handed to the loop,
// SEND_QUEUE_FULL (send_queue.h) when the queue has no place for it, -1 otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

struct zevrad_daemon;

// The longest message body one transmission can carry: a burst of the most frames at the fastest
// rate of the channel plan in use, less the envelope's head and tick bytes.
size_t zevrad_send_max_bytes(void);

int zevrad_send_data(zevrad_daemon *d, const char *dst, const uint8_t *bytes, size_t len, uint32_t kind);
// As zevrad_send_data; *outbox_id (may be null) is set to -1 first, then to the outbox row the send
// wrote; *why (may be null) names the cause of a failure as the send queue's submit does.
int zevrad_send_data_tx(zevrad_daemon *d, const char *dst, const uint8_t *bytes, size_t len, uint32_t kind,
                        int64_t *outbox_id, const char **why = nullptr);
// area: the geo_address the geocast goes to.
int zevrad_send_geocast(zevrad_daemon *d, const void *area, const uint8_t *bytes, size_t len, uint32_t kind);
int zevrad_send_announce(zevrad_daemon *d);
// area: a geographic address of 16 bytes whose first 32-bit word is its address type.
int zevrad_send_geopoll(zevrad_daemon *d, const void *area);
int zevrad_send_aprs_pos(zevrad_daemon *d, double lat, double lon, double course_deg, double speed_kmh,
                         char symbol, bool course_speed_given);
