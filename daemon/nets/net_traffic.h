// Net traffic on the loop: messages and bulletins addressed to the net ("0" and its name) as the
// receive side delivers them, saying them again for members that cannot hear the sender, the
// net control's bulletin with its receipt roll and second round, a member's ask that net control
// send its bulletin, and the tests the relay and overhearing code ask of net traffic. Loop thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "daemon/nets/net_state.h"

struct event_loop;
struct net_op_request;

// A delivered message (after it was stored and published): text says the payload is text-like
// (neither applet nor opaque), bulletin that it is a net bulletin.
void el_net_on_message(event_loop *loop, const char *sender, const char *dest, uint16_t crc16,
                       const uint8_t *body, size_t len, bool text, bool bulletin);

// The say-again slots count down on each net tick; a slot whose wait is over is sent.
void el_net_tick_say_again(event_loop *loop, uint64_t now);
// Sends "[origin] body" to the net; true when queued.
bool net_say_again_now(event_loop *loop, const char *origin, const uint8_t *body, size_t len, const char *why,
                       bool bulletin);

// The operator's net_bulletin: net control sends it, a member asks net control to.
void el_net_bulletin_op(event_loop *loop, const net_op_request *req);
// A member's ask (body 1..199 bytes); false when one is already active or the length is wrong.
bool el_net_bulletin_ask(event_loop *loop, const uint8_t *body, size_t len);
void el_net_tick_bulletin_ask(event_loop *loop, uint64_t now);

// Net control: sends round 1 or 2 of the bulletin held in the record; true when queued.
bool el_net_nc_bulletin_submit(event_loop *loop, int round);
// An own send keyed (its outbox row and message CRC-16).
void el_net_on_own_send_keyed(event_loop *loop, int64_t outbox_id, uint16_t crc16);
void el_net_tick_nc_bulletin(event_loop *loop, uint64_t now);
// The end of a roll this station called: its tag, its called set and who confirmed.
void el_net_nc_bulletin_after_roll(event_loop *loop, uint8_t seq, uint8_t tag, const net_set &called,
                                   const net_set &confirmed);
void el_net_nc_bulletin_abandon(event_loop *loop, const char *why, const char *text);

// The check-in's bulletin bit: one of the bulletins heard from net control folds to the tag.
bool net_bulletin_held(const net_state *ns, uint8_t tag);

// Traffic of a live net (a net address, or a member's traffic while the net is live).
bool el_net_traffic_is_net(event_loop *loop, const char *sender, const char *addressee, uint64_t now);
// The sender is a member of the net this station follows without a number.
bool el_net_foreign_net_traffic(event_loop *loop, const char *sender);
