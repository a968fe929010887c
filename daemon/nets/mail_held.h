// Held mail kept for the net on the loop: net control holds its own mail to an absent member,
// lists the held mail in the net's held-mail list (posted to the net, advertised by its tag in
// the roll calls, handed to members that ask), members take the list, and the custodian delivers a
// held mail once its addressee is heard. Loop thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include "daemon/nets/nets.h"

struct event_loop;
struct net_state;
struct mail_held_row;

// Correlation ids of held-mail sends.
bool mail_held_corr_is_ours(uint32_t id);
// The net this station is in whose mail it may hold, or null.
net_state *mail_held_net(nets *np);

// Net control keeps its own mail to an absent member instead of sending it: true when held (the
// outbox row is then held and listed).
bool mail_held_own(nets *np, int64_t tx_id, uint32_t corr_id, const char *addressee, const uint8_t *body,
                   size_t len);
// The outbox row is held by net control (read from the station's outbox: a net need not be kept).
bool mail_held_own_row_held(event_loop *loop, int64_t tx_id);
// Gives the own held mail back to the send queue (the seat was left); how many were released.
int mail_held_own_release(nets *np, const char *why);

// A station was heard (presence or check-in) at heard_ms.
void mail_held_presence_heard(nets *np, const char *callsign, uint64_t heard_ms);
// A gateway's presence was heard: a failed close notice may be tried again.
void mail_held_gateway_heard(nets *np, uint64_t now_ms);
// Net control's roll call ended: the members that checked in count as heard.
void mail_held_roll_done(nets *np, uint64_t now_ms);
// The delivery sweep, at most once a second.
void mail_held_slow_sweep(nets *np, uint64_t now_ms);
// The exchange with this correlation id was acknowledged / got no answer; true for held ids.
bool mail_held_send_acked(nets *np, uint32_t id);
bool mail_held_send_failed(nets *np, uint32_t id);
// The delivery in flight with this id aired whole (the row's aired mark); false when it is not one.
bool mail_held_aired_whole(nets *np, uint32_t id);
// A first try of net control's delivery in flight with this id (no earlier airing of the mail).
bool mail_held_first_try(nets *np, uint32_t id);
// The author (packed) and CRC-16 of the delivery in flight with this id; false when none.
bool mail_held_for_lookup(nets *np, uint32_t id, uint8_t *packed_author, uint16_t *crc16);

// The bytes of a held mail (free() them), read from the station's outbox or the copy heard: its
// length, 0 when none is found, negative on an error.
int64_t mail_held_row_body(event_loop *loop, const mail_held_row &row, uint8_t **out);
// Ends a row (state cleared, the list refreshed) with the reason logged.
void mail_held_cleared(nets *np, const mail_held_row &row, const char *reason);
// Forgets the addressee's last hearing: only a later one brings a delivery.
void mail_held_heard_forget(nets *np, const char *callsign);

// Asks the send side for a TAKEN notice with that status about the author's mail (since_ms 0: a
// plain notice, else an answer to a request heard then; settles: the list waits for it). Kept with
// the other asks until the caller hands them on (mail_held_ask_next); false when none is kept
// (no net, or the asks are full), logged "mail_held_taken_not_queued" then.
bool mail_held_taken_say(nets *np, const char *author, uint16_t crc16, uint8_t status, uint64_t since_ms,
                         bool settles);

// The held mail's asks of the send side, made while the nets ran: the code that called into the
// nets takes each (oldest first; false when none is left), has the send side act on it and gives
// the outcome back with mail_held_ask_done, which logs as the held mail does:
// "mail_held_deposit_armed" for a carry armed, "mail_held_taken_not_queued" for a notice not
// queued (which also frees the list waiting for it).
struct held_ask;
// A new ask at the end of the net's asks (kind HELD_ASK_*, the rest cleared); null when full.
held_ask *mail_held_ask_add(net_state *ns, uint8_t kind, const char *author, uint16_t crc16);
bool mail_held_ask_next(nets *np, held_ask *out);
void mail_held_ask_done(nets *np, const held_ask &ask, bool ok);

// The held-mail list.
uint8_t mail_held_list_tag(nets *np);
void mail_held_list_refresh(nets *np, const char *reason);
// A TAKEN answer saying net control holds a mail was queued / aired: the list waits for it.
void mail_held_list_taken_pending(nets *np);
void mail_held_list_taken_settled(nets *np);
void mail_held_list_tick(nets *np, uint64_t now_ms);
// A roll call of net control carried this tag.
void mail_held_list_advertised(nets *np, const char *net_control, uint8_t tag, bool from_roll);
// A list document received (direct: addressed to this station) or overheard.
void mail_held_list_rx(nets *np, const char *sender, const uint8_t *doc, size_t len, bool direct);
bool mail_held_list_can_give(nets *np);
// Hands the stored list to the asker; true when queued.
bool mail_held_list_hand(nets *np, const char *asker);
// A net control that lost its seat or merge hands the list to the new net control (when it ever
// held one); true when queued.
bool mail_held_list_hand_back(nets *np, const char *new_net_control);
// A net merge was lost: forgets the hand-over and where the list and custody went.
void mail_held_custody_drop(nets *np);
// Another member asked for a net document.
void mail_held_list_ask_heard(nets *np, const char *asker, uint64_t now_ms);
// A member lacks the advertised list.
bool mail_held_list_lacking(nets *np);
// The station keeps held mail for the net (net control, or a member with custodial rows).
bool mail_held_custodian(nets *np);
