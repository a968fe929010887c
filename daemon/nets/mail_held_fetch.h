// The held-mail fetch: net control, or the member the held-mail list names custodian, asks the
// air for the body of the first listed mail it lacks (a relay request in its fetch form naming the
// mail's author and CRC-16), selects the best offer by SNR and files the mail when the holder
// carries it here, so that it can deliver every held mail of the net. One fetch at a time; a fetch
// that ended without the mail waits until the author or net control is heard. Loop thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include "daemon/nets/nets.h"

struct event_loop;

constexpr uint64_t HELD_FETCH_OFFER_WINDOW_MS = 24000;
constexpr uint64_t HELD_FETCH_SELECT_AFTER_MS = 2000;
constexpr uint64_t HELD_FETCH_FIXED_MS = 60000;
constexpr uint64_t HELD_FETCH_RETRY_MS = 250;

// Starts a fetch of the first lacking body when the station keeps the net's held mail and no
// fetch runs. why: "seated", "list", "adopted", "heard" or "next"; after_listing: a fetch wanted
// on taking a list starts at once only when the station was listed lately.
void mail_held_fetch_want(nets *np, const char *why, bool after_listing);
// The step (the timer tick).
void mail_held_fetch_tick(nets *np, uint64_t now_ms);
// A relay offer heard; needs_body: the offer's flag that the offerer lacks the body.
void mail_held_fetch_offer_heard(nets *np, const uint8_t *packed_offerer, uint16_t crc16, int8_t snr_db,
                                 bool needs_body, uint64_t now_ms);
// The opening frame of a transmission from this station was heard; it may carry until until_ms.
void mail_held_fetch_opener_heard(nets *np, const uint8_t *packed_station, uint64_t until_ms,
                                  const char *mode);
// While waiting for the selected holder: the addressee of the fetched mail of this author and
// CRC-16 (true), so the receive path files it under that addressee.
bool mail_held_fetch_dest(nets *np, const char *author, uint16_t crc16, char *out, size_t cap);
// A completed message from the receive path: true when it was the fetched mail and is stored.
bool mail_held_fetch_intake(nets *np, const char *author, uint16_t crc16, uint32_t payload_kind,
                            const uint8_t *body, size_t len, int32_t channel);
// A station was heard: a fetch that ended without its mail starts again for its author or net
// control.
void mail_held_fetch_heard(nets *np, const char *callsign);
