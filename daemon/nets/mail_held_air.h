// Held mail as the air sees it: net control hears a member ask who can carry its mail to an
// absent addressee and, unless someone else takes it first, answers that it holds the mail (a
// TAKEN with status 3 after a drawn wait). Selects, offers, results, aborts and TAKEN notices heard
// move the armed answers and the held rows. Loop thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include "daemon/nets/nets.h"

struct event_loop;

constexpr int EL_HELD_ANSWERS = 4;
constexpr uint64_t EL_HELD_WAIT_BASE_MS = 18541;
// What a held-mail delivery needs beyond its opener and bulk frames: the room the slow sweep
// leaves before a heartbeat, and the lead of an overheard delivery's expiry.
constexpr uint64_t EL_HELD_ROOM_EXTRA_MS = 13663;
constexpr uint64_t EL_HELD_OVERHEARD_EXTRA_MS = 5500;

// Air time of a mail delivery of len bytes under the channel profile (1: FZevra, else the HF plan):
// the opener up to the first bulk frame, extra_ms, and one bulk frame per 601 bytes begun.
uint64_t mail_held_air_ms(int32_t profile, size_t len, uint64_t extra_ms);

// Fills the held-mail facts of a relay request's answer facts (the relay fact order): net control,
// deposit ready, who is a member, the addressee heard lately, refused before. These answer for the
// station: they take its loop and read the net the loop keeps when there is one.
void mail_held_refusal_facts(event_loop *loop, const char *author, const char *addressee, uint16_t crc16,
                             uint8_t *facts);
// The word that refuses holding this mail here, null when it may be held.
const char *mail_held_refusal(event_loop *loop, const char *author, const char *addressee, uint16_t crc16);

// A relay request net control may answer by holding: true when answered here (armed, already
// armed or skipped), false when there is nothing to answer or it is refused.
bool mail_held_request_heard(nets *np, const char *author, const char *addressee, uint16_t crc16,
                             uint32_t request_kind);
// A mail held here for that addressee under another author has this CRC-16 with this author.
bool mail_held_hop_scan(nets *np, const char *author, const char *addressee, uint16_t crc16);
// The same scan for a hand-off body: true (logged) when the hop is refused.
bool mail_held_hop_refused(nets *np, const char *author, const char *addressee, uint16_t crc16);
// A hand-off body this station volunteered to hold: true when kept (and said). A body that may
// not be held is remembered, so later requests for it are refused too.
bool mail_held_handed(nets *np, const char *author, const char *addressee, uint16_t crc16,
                      const uint8_t *body, size_t len, bool is_mail);
void mail_held_declined(const char *author, const char *addressee, uint16_t crc16, const char *why);

// What others said about a requested mail.
void mail_held_select_heard(nets *np, uint16_t crc16);
void mail_held_offer_heard(nets *np, uint16_t crc16);
void mail_held_result_heard(nets *np, const char *via, uint16_t crc16, bool failed);
void mail_held_abort_heard(nets *np, const char *sender, uint16_t crc16);
void mail_held_taken_heard(nets *np, const uint8_t *packed_author, uint16_t crc16, uint8_t status,
                           const char *gateway);

// Another station relayed a held mail to its addressee (hop_crc16: what the addressee's
// acknowledgement of that hop carries); the acknowledgement heard clears the rows.
void mail_held_delivery_seen(nets *np, const char *via, const char *addressee, const char *author,
                             uint16_t crc16, uint16_t hop_crc16, const uint8_t *body, size_t len);
void mail_held_ack_heard(nets *np, const char *acker, uint16_t crc16);

// Answers that fell due (the timer tick).
void mail_held_sweep(nets *np, uint64_t now_ms);
