// Held mail kept for the net on the loop: net control holds its own mail to an absent member,
// lists the held mail in the net's held-mail list (posted to the net, advertised by its tag in
// the roll calls, handed to members that ask), members take the list, and the custodian delivers a
// held mail once its addressee is heard. Loop thread.
#pragma once

#include <cstddef>
#include <cstdint>

struct event_loop;
struct net_state;
struct mail_held_row;

// Correlation ids of held-mail sends.
bool el_mail_held_corr_is_ours(uint32_t id);
// The net this station is in whose mail it may hold, or null.
net_state *el_mail_held_net(event_loop *loop);

// Net control keeps its own mail to an absent member instead of sending it: true when held (the
// outbox row is then held and listed).
bool el_mail_held_own(event_loop *loop, int64_t tx_id, uint32_t corr_id, const char *addressee,
                      const uint8_t *body, size_t len);
// The outbox row is held by net control.
bool el_mail_held_own_row_held(event_loop *loop, int64_t tx_id);
// Gives the own held mail back to the send queue (the seat was left); how many were released.
int el_mail_held_own_release(event_loop *loop, const char *why);

// A station was heard (presence or check-in) at heard_ms.
void el_mail_held_presence_heard(event_loop *loop, const char *callsign, uint64_t heard_ms);
// A gateway's presence was heard: a failed close notice may be tried again.
void el_mail_held_gateway_heard(event_loop *loop, uint64_t now_ms);
// Net control's roll call ended: the members that checked in count as heard.
void el_mail_held_roll_done(event_loop *loop, uint64_t now_ms);
// The delivery sweep, at most once a second.
void el_mail_held_slow_sweep(event_loop *loop, uint64_t now_ms);
// The exchange with this correlation id was acknowledged / got no answer; true for held ids.
bool el_mail_held_send_acked(event_loop *loop, uint32_t id);
bool el_mail_held_send_failed(event_loop *loop, uint32_t id);
// The delivery in flight with this id aired whole (the row's aired mark); false when it is not one.
bool el_mail_held_aired_whole(event_loop *loop, uint32_t id);
// A first try of net control's delivery in flight with this id (no earlier airing of the mail).
bool el_mail_held_first_try(event_loop *loop, uint32_t id);
// The author (packed) and CRC-16 of the delivery in flight with this id; false when none.
bool el_mail_held_for_lookup(event_loop *loop, uint32_t id, uint8_t *packed_author, uint16_t *crc16);

// The bytes of a held mail (free() them): its length, 0 when none is found, negative on an error.
int64_t el_mail_held_row_body(event_loop *loop, const mail_held_row &row, uint8_t **out);
// Ends a row (state cleared, the list refreshed) with the reason logged.
void el_mail_held_cleared(event_loop *loop, const mail_held_row &row, const char *reason);
// Forgets the addressee's last hearing: only a later one brings a delivery.
void el_mail_held_heard_forget(event_loop *loop, const char *callsign);

// Asks the send side for a TAKEN notice with that status about the author's mail (since_ms 0: a
// plain notice, else an answer to a request heard then; settles: the list waits for it). Kept with
// the other asks until the caller hands them on (el_mail_held_ask_next); false when none is kept
// (no net, or the asks are full), logged "mail_held_taken_not_queued" then.
bool el_mail_held_taken_say(event_loop *loop, const char *author, uint16_t crc16, uint8_t status,
                            uint64_t since_ms, bool settles);

// The held mail's asks of the send side, made while the nets ran: the code that called into the
// nets takes each (oldest first; false when none is left), has the send side act on it and gives
// the outcome back with el_mail_held_ask_done, which logs as the held mail does:
// "mail_held_deposit_armed" for a carry armed, "mail_held_taken_not_queued" for a notice not
// queued (which also frees the list waiting for it).
struct held_ask;
// A new ask at the end of the net's asks (kind HELD_ASK_*, the rest cleared); null when full.
held_ask *el_mail_held_ask_add(net_state *ns, uint8_t kind, const char *author, uint16_t crc16);
bool el_mail_held_ask_next(event_loop *loop, held_ask *out);
void el_mail_held_ask_done(event_loop *loop, const held_ask &ask, bool ok);

// The held-mail list.
uint8_t el_mail_held_list_tag(event_loop *loop);
void el_mail_held_list_refresh(event_loop *loop, const char *reason);
// A TAKEN answer saying net control holds a mail was queued / aired: the list waits for it.
void el_mail_held_list_taken_pending(event_loop *loop);
void el_mail_held_list_taken_settled(event_loop *loop);
void el_mail_held_list_tick(event_loop *loop, uint64_t now_ms);
// A roll call of net control carried this tag.
void el_mail_held_list_advertised(event_loop *loop, const char *net_control, uint8_t tag, bool from_roll);
// A list document received (direct: addressed to this station) or overheard.
void el_mail_held_list_rx(event_loop *loop, const char *sender, const uint8_t *doc, size_t len, bool direct);
bool el_mail_held_list_can_give(event_loop *loop);
// Hands the stored list to the asker; true when queued.
bool el_mail_held_list_hand(event_loop *loop, const char *asker);
// A net control that lost its seat or merge hands the list to the new net control (when it ever
// held one); true when queued.
bool el_mail_held_list_hand_back(event_loop *loop, const char *new_net_control);
// A net merge was lost: forgets the hand-over and where the list and custody went.
void el_mail_held_custody_drop(event_loop *loop);
// Another member asked for a net document.
void el_mail_held_list_ask_heard(event_loop *loop, const char *asker, uint64_t now_ms);
// A member lacks the advertised list.
bool el_mail_held_list_lacking(event_loop *loop);
// The station keeps held mail for the net (net control, or a member with custodial rows).
bool el_mail_held_custodian(event_loop *loop);
