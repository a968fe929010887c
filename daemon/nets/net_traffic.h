// Net traffic on the loop: messages and bulletins addressed to the net ("0" and its name) as the
// receive side delivers them, saying them again for members that cannot hear the sender, the
// net control's bulletin with its receipt roll and second round, a member's ask that net control
// send its bulletin, and the tests the relay and overhearing code ask of net traffic. Loop thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "daemon/nets/net_state.h"
#include "daemon/nets/nets.h"

struct event_loop;
struct net_op_request;

// A delivered message (after it was stored and published): text says the payload is text-like
// (neither applet nor opaque), bulletin that it is a net bulletin.
void net_on_message(nets *np, const char *sender, const char *dest, uint16_t crc16, const uint8_t *body,
                    size_t len, bool text, bool bulletin);

// The say-again slots count down on each net tick; a slot whose wait is over is sent.
void net_tick_say_again(nets *np, uint64_t now);
// Sends "[origin] body" to the net; true when queued.
bool net_say_again_now(nets *np, const char *origin, const uint8_t *body, size_t len, const char *why,
                       bool bulletin);

// The operator's net_bulletin: net control sends it, a member asks net control to.
void net_bulletin_op(nets *np, const net_op_request *req);
// A member's ask (body 1..200 bytes, as net control's own bulletin); false when one is already
// active or the length is wrong.
bool net_bulletin_ask(nets *np, const uint8_t *body, size_t len);
void net_tick_bulletin_ask(nets *np, uint64_t now);

// Net control: sends round 1 or 2 of the bulletin held in the record; true when queued.
bool net_nc_bulletin_submit(nets *np, int round);
// An own send keyed (its outbox row, message CRC-16 and destination).
void net_on_own_send_keyed(nets *np, int64_t outbox_id, uint16_t crc16, const char *dst);
// The end of an own airing (loop thread): after a member's message to its safety-critical net the
// station keeps off the air while net control says it again, so that it hears it (and its next
// beacon does not key over it).
void net_traffic_own_aired(nets *np, uint64_t now);
void net_tick_nc_bulletin(nets *np, uint64_t now);
// The end of a roll this station called: its tag, its called set and who confirmed.
void net_nc_bulletin_after_roll(nets *np, uint8_t seq, uint8_t tag, const net_set &called,
                                const net_set &confirmed);
void net_nc_bulletin_abandon(nets *np, const char *why, const char *text);

// The check-in's bulletin bit: one of the bulletins heard from net control folds to the tag.
bool net_bulletin_held(const net_state *ns, uint8_t tag);

// Traffic of a live net (a net address, or a member's traffic while the net is live).
bool net_traffic_is_net(nets *np, const char *sender, const char *addressee, uint64_t now);
// The sender is a member of the net this station follows without a number.
bool net_foreign_net_traffic(nets *np, const char *sender);
